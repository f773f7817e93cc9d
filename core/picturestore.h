// The local picture store: the folder of local picture copies named by their content hash, and the
// hash file beside it.
#ifndef CORE_PICTURESTORE_H
#define CORE_PICTURESTORE_H

struct picture;

// The hash file path and the local picture folder (with a trailing "/"); caller frees.
char *hashfile_name_string(void);
char *picturedir_string(void);
// Whether the local copy named by the picture's hash exists and has that hash.
bool picture_exists(struct picture *picture);
// Stores data as the local copy named by the hash and the extension of the picture's file name.
void savePictureLocal(struct picture *picture, const unsigned char *data, int len);

#endif
