#include "core/picturestore.h"

#include <stdlib.h>
#include <string.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <string>

#include "core/dive.h"
#include "core/platform.h"

// The hash file path.
char *hashfile_name_string(void)
{
	return strdup((std::string(system_default_directory()) + "/hashes").c_str());
}

// The local picture folder, with a trailing "/".
char *picturedir_string(void)
{
	return strdup((std::string(system_default_directory()) + "/picturedata/").c_str());
}

// The local copy's path, or "" when hash or extension could not be a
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

// The local copy exists and its SHA-1 is the hash.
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
