// The picture store for the procedural code: content hashes of picture files, the local folder
// of picture copies named by their hash, the capture time and position read from a picture's
// EXIF header, and three small file helpers. Texts returned are new heap texts the caller frees.
#ifndef CORE_PICTURES_PICTURESTORE_H
#define CORE_PICTURES_PICTURESTORE_H

#include <stdint.h>

struct picture;

// The hexadecimal hash known for the file name, "" when none is known.
char *hashstring(const char *filename);
// The hash file path and the local picture folder (with a trailing "/"), UTF-8.
char *hashfile_name_string(void);
char *picturedir_string(void);
// Hashes the picture's file in the background unless its name already has a hash.
void cache_picture(struct picture *picture);
// Whether the local file known for the picture's hash still has that hash; true without a hash.
bool picture_exists(struct picture *picture);
// The local file holding the picture's content, else its own file name (local 8-bit encoding).
char *local_file_path(struct picture *picture);
// Stores data as the local copy named by the picture's hash and the extension of its file name,
// when the data has that hash.
void savePictureLocal(struct picture *picture, const unsigned char *data, int len);
// The capture time of the picture file in seconds since 1970 (wall-clock time taken as UTC); 0
// when unknown.
int64_t picture_get_timestamp(const char *filename);
// Sets the picture's position from its EXIF header; unchanged when there is none.
void picture_load_exif_data(struct picture *picture);
// Renames a folder to the first free "<old_path>.<n>"; the new path, or "" when that failed.
char *move_away(const char *old_path);
// The text after the last "/".
char *get_file_name(const char *path);
// Copies source to dir followed directly by name, replacing a file of that name.
void copy_image_and_overwrite(const char *source, const char *dir, const char *name);

#endif
