/*
 * Links picture records to the files behind them: it finds the local copy of a picture, checks and
 * stores its bytes, and reads capture time and position from its EXIF header. Names and hashes are
 * resolved through the maps of picturehashes.h, so a downloaded picture is read from where its
 * content was last recorded. A picture saved here enters those maps once its file is complete. The
 * functions returning char * hand out a strdup() copy that the caller frees.
 */
#include "core/pictures/picturestore.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtConcurrent>

#include "core/dive.h"
#include "core/errorhelper.h"
#include "core/pictures/exif.h"
#include "core/readfile.h"
#include "core/git/git-format.h"
#include "core/pictures/picturehashes.h"
#include "core/platform.h"
#include "core/pref.h"

char *hashstring(const char *filename)
{
	QMutexLocker locker(&hashOfMutex);
	return strdup(hashOf.value(QString::fromUtf8(filename)).toHex().constData());
}

char *hashfile_name_string(void)
{
	return strdup(hashfile_name().toUtf8().constData());
}

char *picturedir_string(void)
{
	return strdup(picturedir().toUtf8().constData());
}

void cache_picture(struct picture *picture)
{
	if (haveHash(QString::fromUtf8(picture->filename)))
		return;
	// The worker gets its own copy, which hashPicture() frees, so the caller's record may go away
	// meanwhile.
	QtConcurrent::run(pictureThreadPool(), hashPicture, clone_picture(picture));
}

bool picture_exists(struct picture *picture)
{
	QString local = fileFromHash(picture->hash);
	// The file is read again instead of relying on the map, so for a picture with a hash, a file
	// since changed or deleted gives false. The comparison ignores case.
	QByteArray digest = hashFile(local).toHex();
	return qstricmp(digest.constData(), picture->hash ? picture->hash : "") == 0;
}

char *local_file_path(struct picture *picture)
{
	if (!picture->hash || !*picture->hash) {
		// hashFile() records the name under its digest, so the lookup below finds it. If the file
		// cannot be read the hash becomes "", and the file name itself is returned.
		QByteArray digest = hashFile(QString::fromUtf8(picture->filename));
		free(picture->hash);
		picture->hash = strdup(digest.toHex().constData());
	}
	QString local = fileFromHash(picture->hash);
	if (local.isEmpty())
		local = QString::fromUtf8(picture->filename);
	return strdup(local.toLocal8Bit().constData());
}

// The hash and the extension become a file name in the picture folder, so both must be plain:
// 40 hexadecimal digits, and 1 to 8 letters or digits.
void savePictureLocal(struct picture *picture, const unsigned char *data, int len)
{
	const char *name = picture->filename ? picture->filename : "";
	const char *dot = strrchr(name, '.');
	const char *ext = dot ? dot + 1 : name;
	if (!git_safe_picture_hash(picture->hash) || !git_safe_picture_extension(ext) || len < 0 ||
	    (len > 0 && !data)) {
		report_error("Picture '%s' not stored: unusable hash or file name", name);
		return;
	}
	// fromRawData() does not copy, so data must stay valid until the write is done.
	QByteArray bytes = QByteArray::fromRawData((const char *)data, len);
	QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
	if (qstricmp(digest.toHex().constData(), picture->hash) != 0) {
		report_error("Picture '%s' not stored: its data does not match its hash", name);
		return;
	}
	QString dir = picturedir();
	if (make_private_path(QFile::encodeName(dir).constData()) != 0)
		return;
	QString path = dir + QString::fromLatin1(picture->hash) + "." + QString::fromLatin1(ext);
	// picturedir() ends in "/", so the right side is the folder itself, and a path leading
	// anywhere else is refused.
	if (QFileInfo(path).absolutePath() != QFileInfo(dir).absolutePath())
		return;
	QSaveFile file(path);
	if (!file.open(QIODevice::WriteOnly))
		return;
	if (file.write(bytes) == bytes.size() && file.commit())
		add_hash(path, digest);
}

// The EXIF header of the picture's local file; false when the file or the header cannot be read.
static bool read_exif(const char *filename, easyexif::EXIFInfo &exif)
{
	QByteArray path = localFilePath(QString::fromUtf8(filename)).toLocal8Bit();
	struct memblock mem;
	if (readfile(path.constData(), &mem) <= 0)
		return false;
	// The parser takes a 32-bit length. A larger file is cut to its first UINT32_MAX bytes; a bare
	// cast would turn 4294967297 into 1.
	uint32_t len = mem.size > UINT32_MAX ? UINT32_MAX : (uint32_t)mem.size;
	int code = exif.parseFrom((const unsigned char *)mem.buffer, len);
	free(mem.buffer);
	return code == easyexif::PARSE_EXIF_SUCCESS;
}

int64_t picture_get_timestamp(const char *filename)
{
	easyexif::EXIFInfo exif;
	return read_exif(filename, exif) ? exif.epoch() : 0;
}

void picture_load_exif_data(struct picture *picture)
{
	easyexif::EXIFInfo exif;
	if (!read_exif(picture->filename, exif))
		return;
	// A damaged header can hold any number; only a position on the globe is taken.
	double latitude = exif.GeoLocation.Latitude, longitude = exif.GeoLocation.Longitude;
	// Written as a negated <= so that NaN, which fails the comparison, is refused too.
	if (!(fabs(latitude) <= 90) || !(fabs(longitude) <= 180))
		return;
	// Stored in millionths of a degree: 54.5 becomes 54500000, and the largest value, 180000000,
	// fits a 32-bit int.
	picture->latitude.udeg = (int)lrint(latitude * 1000000);
	picture->longitude.udeg = (int)lrint(longitude * 1000000);
}

// Any entry of that name, also a plain file or a dangling link, makes the name taken.
static bool path_taken(const QByteArray &path)
{
	struct stat st;
	return lstat(path.constData(), &st) == 0;
}

char *move_away(const char *old_path)
{
	if (verbose > 1)
		qDebug() << "move away" << old_path;
	QByteArray candidate;
	for (int n = 1;; n++) {
		// Counts up to the first free name: with log.1 taken, log becomes log.2.
		candidate = QByteArray(old_path) + "." + QByteArray::number(n);
		if (!path_taken(candidate))
			break;
	}
	if (verbose > 1)
		qDebug() << "renaming to" << candidate;
	if (tolvenmark_rename(old_path, candidate.constData()) == 0)
		return strdup(candidate.constData());
	if (verbose)
		qDebug() << "rename of" << old_path << "to" << candidate << "failed";
	// The empty string tells the caller that the rename failed.
	return strdup("");
}

char *get_file_name(const char *path)
{
	const char *slash = path ? strrchr(path, '/') : nullptr;
	// The path /a/b.jpg gives b.jpg, a name without a slash is returned whole, and a null path
	// gives "".
	return strdup(slash ? slash + 1 : path ? path : "");
}

// The target is replaced only once the whole source has been copied, so a source that cannot be
// read leaves it as it was.
void copy_image_and_overwrite(const char *source, const char *dir, const char *name)
{
	QString from = QFile::decodeName(source);
	// No separator is added between the two, so dir has to end in "/".
	QString target = QFile::decodeName(dir) + QFile::decodeName(name);
	QFile in(from);
	QSaveFile out(target);
	bool ok = in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly);
	while (ok && !in.atEnd()) {
		QByteArray chunk = in.read(1 << 16);
		// An empty chunk before the end of the file means a failed read; it ends the loop and
		// leads to cancelWriting().
		ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
	}
	if (ok && in.error() == QFile::NoError) {
		ok = out.commit();
	} else {
		ok = false;
		out.cancelWriting();
	}
	if (!ok)
		qDebug() << "copy of" << from << "to" << target << "failed";
}
