/*
 * Remembers the SHA-1 digest of each file name's content and a local file for each digest, and
 * keeps both between runs. hashFile() digests a file and records both directions; localFilePath()
 * then goes from a name over its digest to a local copy, while fileFromHash() starts at the
 * digest. The worker tasks feed the same maps from picture copies that they free. Functions here
 * lock hashOfMutex themselves and it is not recursive, so a caller must not hold it.
 */
#include "core/pictures/picturehashes.h"

#include <stdlib.h>
#include <string.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QtConcurrent>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/platform.h"

QHash<QString, QByteArray> hashOf;
QHash<QByteArray, QString> localFilenameOf;
QHash<QString, QImage> thumbnailCache;
QMutex hashOfMutex;

// The mutex is not held while the file is read.
QByteArray hashFile(const QString &filename)
{
	QFile file(filename);
	if (filename.isEmpty() || !file.open(QIODevice::ReadOnly))
		return QByteArray();
	QCryptographicHash hash(QCryptographicHash::Sha1);
	// A read error part way yields no digest, so the hash of half a file is not recorded.
	if (!hash.addData(&file))
		return QByteArray();
	QByteArray result = hash.result();
	add_hash(filename, result);
	return result;
}

void add_hash(const QString &filename, const QByteArray &hash)
{
	if (hash.isEmpty())
		return;
	QMutexLocker locker(&hashOfMutex);
	hashOf[filename] = hash;
	// Of several files with the same content, the one recorded last is the one looked up.
	localFilenameOf[hash] = filename;
}

void learnHash(struct picture *picture, const QByteArray &hash)
{
	if (hash.isEmpty())
		return;
	{
		QMutexLocker locker(&hashOfMutex);
		// Only this direction is recorded: the picture's name may be a web address, so it is not
		// entered as a local file holding the digest.
		hashOf[QString::fromUtf8(picture->filename)] = hash;
	}
	free(picture->hash);
	picture->hash = strdup(hash.toHex().constData());
}

bool haveHash(const QString &filename)
{
	QMutexLocker locker(&hashOfMutex);
	return hashOf.contains(filename);
}

QString localFilePath(const QString &originalFilename)
{
	QMutexLocker locker(&hashOfMutex);
	auto hash = hashOf.constFind(originalFilename);
	if (hash != hashOf.constEnd()) {
		auto local = localFilenameOf.constFind(*hash);
		if (local != localFilenameOf.constEnd())
			return *local;
	}
	return originalFilename;
}

QString fileFromHash(const char *hash)
{
	if (!hash || !*hash)
		return QString(0, QChar()); // empty, not null: there is no hash to look up
	QByteArray digest = QByteArray::fromHex(hash);
	QMutexLocker locker(&hashOfMutex);
	return localFilenameOf.value(digest);
}

void updateHash(struct picture *picture)
{
	// When the file cannot be read the digest is empty, and learnHash() then leaves the picture's
	// hash as it was.
	learnHash(picture, hashFile(fileFromHash(picture->hash)));
	picture_free(picture);
}

// A worker still running while the hash maps and the log are torn down at exit would touch freed
// memory, so the program waits for this pool at exit.
QThreadPool *pictureThreadPool()
{
	static QThreadPool *pool = [] {
		auto *p = new QThreadPool;
		// Exit handlers and the destructors of statics run in reverse order. A pool first used
		// after start-up registers its handler later than the maps were built, so the wait comes
		// before their destruction.
		atexit([] { pictureThreadPool()->waitForDone(); });
		return p;
	}();
	return pool;
}

// Whether the picture copy now carries a hash other than the one it came with.
static bool learnHashOfFile(struct picture *picture)
{
	// A copy of the text is needed, because learnHash() frees the old string.
	QByteArray before(picture->hash ? picture->hash : "");
	learnHash(picture, hashFile(localFilePath(QString::fromUtf8(picture->filename))));
	return picture->hash && *picture->hash && before != picture->hash;
}

void hashPicture(struct picture *picture)
{
	if (learnHashOfFile(picture))
		mark_divelist_changed(true);
	picture_free(picture);
}

void hashShownPicture(struct picture *picture)
{
	learnHashOfFile(picture);
	picture_free(picture);
}

QStringList imageExtensionFilters()
{
	QStringList filters;
	for (const QByteArray &format : QImageReader::supportedImageFormats())
		filters.append("*." + QString::fromLatin1(format));
	return filters;
}

// Each folder once, by its canonical path, so that a link back up the tree ends the walk.
static void collectImages(const QDir &dir, int max_recursions, const QStringList &filters,
			  QSet<QString> &seen, QStringList &files)
{
	QString canonical = dir.canonicalPath();
	if (canonical.isEmpty() || seen.contains(canonical))
		return;
	seen.insert(canonical);
	// Zero stops the descent: 1 covers the direct subfolders, and a negative count moves away from
	// zero and so sets no limit.
	if (max_recursions != 0) {
		for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted))
			collectImages(QDir(dir.filePath(sub)), max_recursions - 1, filters, seen, files);
	}
	// Name filters ignore case by default in QDir, so "*.jpg" also finds IMG.JPG.
	for (const QFileInfo &file : dir.entryInfoList(filters, QDir::Files, QDir::Unsorted))
		files.append(file.absoluteFilePath());
}

void learnImages(const QDir &dir, int max_recursions)
{
	QSet<QString> seen;
	QStringList files;
	collectImages(dir, max_recursions, imageExtensionFilters(), seen, files);
	QtConcurrent::blockingMap(files, [](const QString &file) { hashFile(file); });
}

QString hashfile_name()
{
	return QFile::decodeName(system_default_directory()) + "/hashes";
}

QString picturedir()
{
	return QFile::decodeName(system_default_directory()) + "/picturedata/";
}

void read_hashes()
{
	QMutexLocker locker(&hashOfMutex);
	QFile file(hashfile_name());
	if (file.open(QIODevice::ReadOnly)) {
		// A damaged file changes nothing.
		QHash<QByteArray, QString> files;
		QHash<QString, QByteArray> hashes;
		QHash<QString, QImage> thumbnails;
		QDataStream stream(&file);
		// The order of the three maps must match write_hashes().
		stream >> files >> hashes >> thumbnails;
		if (stream.status() == QDataStream::Ok) {
			localFilenameOf = files;
			hashOf = hashes;
			thumbnailCache = thumbnails;
		} else {
			qDebug() << "damaged hash file" << file.fileName();
		}
	}
	localFilenameOf.remove(QByteArray());
	// haveHash() asks just whether a name is present, so an entry with an empty digest would keep
	// cache_picture() from hashing that file.
	for (auto it = hashOf.begin(); it != hashOf.end();) {
		if (it->isEmpty())
			it = hashOf.erase(it);
		else
			++it;
	}
}

void write_hashes()
{
	QMutexLocker locker(&hashOfMutex);
	QSaveFile file(hashfile_name());
	if (file.open(QIODevice::WriteOnly)) {
		QDataStream stream(&file);
		stream << localFilenameOf << hashOf << thumbnailCache;
		// The old file stays in place until commit() replaces it, and after a failed write
		// commit() leaves it there.
		file.commit();
	} else {
		qDebug() << "cannot open" << file.fileName();
	}
}
