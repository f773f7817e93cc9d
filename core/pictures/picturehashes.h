// The process-wide maps between picture file names and the SHA-1 of their content, and the
// hashing that fills them on Qt's worker pool. Digests are the 20 raw bytes; picture records and
// file names carry their 40-digit lower-case hexadecimal form.
#ifndef CORE_PICTURES_PICTUREHASHES_H
#define CORE_PICTURES_PICTUREHASHES_H

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QStringList>

struct picture;
class QThreadPool;

// All three are guarded by hashOfMutex.
extern QHash<QString, QByteArray> hashOf;	   // file name or path -> digest
extern QHash<QByteArray, QString> localFilenameOf; // digest -> local file holding it
extern QHash<QString, QImage> thumbnailCache;	   // picture file name -> thumbnail
extern QMutex hashOfMutex;

// The file's digest, recorded for it; null when it cannot be read.
QByteArray hashFile(const QString &filename);
// Records the digest for the file and the file for the digest; an empty digest is ignored.
void add_hash(const QString &filename, const QByteArray &hash);
// Records the digest for the picture's file name and gives the picture its hexadecimal form.
void learnHash(struct picture *picture, const QByteArray &hash);
bool haveHash(const QString &filename);
// The local file known to hold the name's content, else the name itself.
QString localFilePath(const QString &originalFilename);
// The local file recorded for a hexadecimal hash: empty for none or "", null when unknown.
QString fileFromHash(const char *hash);
// Worker tasks; each owns and frees its picture copy.
void updateHash(struct picture *picture);
// Hashes a picture added to a dive; a hash that differs from the one it carried marks the log
// changed.
void hashPicture(struct picture *picture);
// Hashes a picture that is only being shown: the maps learn its hash, the log stays as it was.
void hashShownPicture(struct picture *picture);
// The pool of the background hashing and fetching of pictures; waited for at exit.
QThreadPool *pictureThreadPool();
// "*." and each image format Qt can read.
QStringList imageExtensionFilters();
// Hashes the image files of dir, and of its subfolders down to max_recursions levels (a negative
// count has no limit), in parallel; returns when all are done.
void learnImages(const QDir &dir, int max_recursions);
QString hashfile_name();
// The local picture folder, with a trailing "/".
QString picturedir();
void read_hashes();
void write_hashes();

#endif
