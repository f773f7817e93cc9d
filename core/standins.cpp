// Temporary definitions of functions whose modules are not built yet. Each one goes away when
// its real module lands; check here before adding a name.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QLocale>
#include <QRegularExpression>
#include <QtGlobal>
#include <string>

#include "core/errorhelper.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/standins.h"
#include "core/dive.h"

// Temporary (picture store): the hash file path.
char *hashfile_name_string(void)
{
	return strdup((std::string(system_default_directory()) + "/hashes").c_str());
}

// Temporary (picture store): the local picture folder, with a trailing "/".
char *picturedir_string(void)
{
	return strdup((std::string(system_default_directory()) + "/picturedata/").c_str());
}

// Temporary (picture store): no hashes are known until the picture store lands.
char *hashstring(const char *)
{
	return strdup("");
}

// Temporary (picture store): hashing in the background; nothing to cache without the store.
void cache_picture(struct picture *)
{
}

// Temporary (picture store): the EXIF capture time of a picture file; 0 means unknown.
int64_t picture_get_timestamp(const char *)
{
	return 0;
}

// Temporary (picture store): the position from a picture's EXIF header; none known yet.
void picture_load_exif_data(struct picture *)
{
}


// Temporary (picture store): the local copy's path, or "" when hash or extension could not be a
// plain file name in the picture folder.
static QString local_picture_path(const struct picture *picture)
{
	QString hash = QString::fromUtf8(picture->hash ? picture->hash : "");
	QString name = QString::fromUtf8(picture->filename ? picture->filename : "");
	QString ext = name.contains('.') ? name.section('.', -1) : QString();
	static const QRegularExpression hashRe("^[0-9a-fA-F]{40}$"), extRe("^[A-Za-z0-9]{0,8}$");
	if (!hashRe.match(hash).hasMatch() || !extRe.match(ext).hasMatch())
		return QString();
	char *dir = picturedir_string();
	QString path = QString::fromUtf8(dir) + hash + (ext.isEmpty() ? QString() : "." + ext);
	free(dir);
	return path;
}

// Temporary (picture store): the local copy exists and its SHA-1 is the hash.
bool picture_exists(struct picture *picture)
{
	QString path = local_picture_path(picture);
	QFile f(path);
	if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
		return false;
	QByteArray sum = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
	return QString::fromLatin1(sum).compare(QString::fromUtf8(picture->hash), Qt::CaseInsensitive) == 0;
}

// Temporary (picture store): writes the local copy atomically.
void savePictureLocal(struct picture *picture, const unsigned char *data, int len)
{
	QString path = local_picture_path(picture);
	if (path.isEmpty() || len < 0)
		return;
	char *dir = picturedir_string();
	QDir().mkpath(QString::fromUtf8(dir));
	free(dir);
	QSaveFile f(path);
	if (f.open(QIODevice::WriteOnly) && f.write((const char *)data, len) == len)
		f.commit();
}

// Temporary (Bluetooth serial transport): no table yet.
struct dc_custom_io_t *qt_serial_ops_standin(void)
{
	return nullptr;
}
