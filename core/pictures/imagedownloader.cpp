#include "core/pictures/imagedownloader.h"
#include "core/platform.h"

#include <stdlib.h>

#include <atomic>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QImageReader>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent>

#include "core/dive.h"
#include "core/git/git-format.h"
#include "core/pictures/picturehashes.h"
#include "core/pref.h"
#include "core/qthelper-net.h"
#include "core/webrequest.h"

QSet<QString> queuedPictures;
QMutex pictureQueueMutex;

namespace
{

std::atomic<qint64> max_bytes{50 * 1024 * 1024};
std::atomic<int> transfer_timeout_ms{30000};
// A picture larger than this is not decoded: a small hostile file could ask for gigabytes.
const qint64 max_pixels = 100 * 1000 * 1000;
const int max_redirects = 5;

// Only explicit web addresses are fetched: a bare file name must not become a host name, and
// no other scheme (file:, ftp:, ...) may read anything on our behalf.
bool fetchable(const QUrl &url)
{
	QString scheme = url.scheme().toLower();
	return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

// Loopback, link-local, private, shared and unique-local addresses, and those that are no
// destination at all.
bool local_address(const QHostAddress &address)
{
	bool v4 = false;
	quint32 a = address.toIPv4Address(&v4);
	if (v4) {
		quint8 b0 = a >> 24, b1 = (a >> 16) & 0xff;
		return b0 == 0 || b0 == 10 || b0 == 127 || b0 >= 224 || (b0 == 169 && b1 == 254) ||
		       (b0 == 172 && (b1 & 0xf0) == 16) || (b0 == 192 && b1 == 168) ||
		       (b0 == 100 && (b1 & 0xc0) == 64);
	}
	Q_IPV6ADDR b = address.toIPv6Address();
	bool unspecified = true;
	for (int i = 0; i < 15; i++)
		unspecified = unspecified && b[i] == 0;
	return (unspecified && b[15] <= 1) || (b[0] & 0xfe) == 0xfc || b[0] == 0xff ||
	       (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0);
}

// The cloud server the user configured may live on their own network.
bool is_cloud_host(const QUrl &url)
{
	QUrl cloud = QUrl::fromUserInput(
	    QString::fromUtf8(default_prefs.cloud_base_url ? default_prefs.cloud_base_url : ""));
	return cloud.isValid() && !cloud.host().isEmpty() && cloud.scheme() == url.scheme() &&
	       cloud.host() == url.host() && cloud.port(-1) == url.port(-1);
}

QUrl fetchable_url(const QString &text)
{
	QString t = text.trimmed();
	if (!t.startsWith("http://", Qt::CaseInsensitive) && !t.startsWith("https://", Qt::CaseInsensitive))
		return QUrl();
	QUrl url = QUrl::fromUserInput(t);
	return fetchable(url) ? url : QUrl();
}

QImage decode(const QByteArray &data)
{
	QBuffer buffer;
	buffer.setData(data);
	buffer.open(QIODevice::ReadOnly);
	QImageReader reader(&buffer);
	QSize size = reader.size();
	if (size.isValid() && qint64(size.width()) * size.height() > max_pixels)
		return QImage();
	return reader.read();
}

// Queue key: the file name, or for a picture without one its hash (a NUL first, so that it can
// never equal a file name).
QString queue_key(const struct picture *picture)
{
	if (picture->filename)
		return QString::fromUtf8(picture->filename);
	return QString(QChar(0)) + QString::fromUtf8(picture->hash ? picture->hash : "");
}

} // namespace

// A name in a log, or a redirect, must not make us fetch from this machine or its network: the
// names the host resolves to are checked (as close to the fetch as we can get).
bool pictureDestinationAllowed(const QUrl &url)
{
	if (!fetchable(url))
		return false;
	if (is_cloud_host(url))
		return true;
	QHostAddress literal;
	QList<QHostAddress> addresses;
	if (literal.setAddress(url.host())) {
		addresses.append(literal);
	} else {
		QHostInfo info = QHostInfo::fromName(url.host());
		if (info.error() != QHostInfo::NoError)
			return false;
		addresses = info.addresses();
	}
	if (addresses.isEmpty())
		return false;
	for (const QHostAddress &address : addresses) {
		if (local_address(address))
			return false;
	}
	return true;
}

void setPictureDownloadLimits(qint64 maxBytes, int transferTimeoutMs)
{
	max_bytes = maxBytes;
	transfer_timeout_ms = transferTimeoutMs;
}

QUrl cloudImageURL(const char *hash)
{
	return QUrl::fromUserInput(
	    QString::fromUtf8(default_prefs.cloud_base_url ? default_prefs.cloud_base_url : "") + "images/" +
	    QString::fromUtf8(hash ? hash : ""));
}

ImageDownloader::ImageDownloader(struct picture *picture) : picture(picture)
{
	connect(&manager, &QNetworkAccessManager::finished, this, &ImageDownloader::saveImage);
}

ImageDownloader::~ImageDownloader()
{
	picture_free(picture);
}

void ImageDownloader::load(bool fromHash)
{
	loadFromHash = fromHash;
	retryFromName = false;
	QUrl url;
	if (fromHash) {
		// The hash becomes part of the address: only a real hash may.
		if (git_safe_picture_hash(picture->hash))
			url = fetchable_url(cloudImageURL(picture->hash).toString());
	} else if (picture->filename) {
		url = fetchable_url(QString::fromUtf8(picture->filename));
	}
	if (url.isValid() && pictureDestinationAllowed(url))
		fetch(url);
	if (retryFromName)
		load(false);
}

// Waits on an event loop of this worker thread until the reply has finished. The transfer
// timeout ends a silent server; the overall limit ends one that drips its answer.
void ImageDownloader::fetch(const QUrl &url)
{
	QNetworkRequest request(url);
	char *ua = tolvenmark_user_agent();
	request.setRawHeader("User-Agent", ua);
	free(ua);
	// pictures are compressed already
	ask_uncompressed(request);
	int timeout = transfer_timeout_ms;
	request.setTransferTimeout(timeout);
	request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
			     QNetworkRequest::UserVerifiedRedirectPolicy);
	request.setMaximumRedirectsAllowed(max_redirects);

	QEventLoop loop;
	QNetworkReply *reply = manager.get(request);
	qint64 cap = max_bytes;
	connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &to) {
		if (pictureDestinationAllowed(to))
			emit reply->redirectAllowed();
		else
			reply->abort();
	});
	connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cap](qint64 received, qint64 total) {
		if (received > cap || total > cap)
			reply->abort();
	});
	connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
	QTimer limit;
	limit.setSingleShot(true);
	connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
	limit.start(4 * timeout);
	if (!reply->isFinished())
		loop.exec();
}

void ImageDownloader::saveImage(QNetworkReply *reply)
{
	QByteArray data;
	QImage image;
	if (reply->error() == QNetworkReply::NoError) {
		data = reply->readAll();
		if (data.size() <= max_bytes)
			image = decode(data);
	}
	QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
	// Bytes fetched by hash must be the bytes of that hash; anything else belongs to another
	// picture.
	if (!image.isNull() && loadFromHash && digest.toHex() != QByteArray(picture->hash).toLower())
		image = QImage();
	reply->deleteLater();
	if (image.isNull()) {
		if (loadFromHash)
			retryFromName = true;
		return;
	}
	QString dir = QStandardPaths::standardLocations(QStandardPaths::CacheLocation).value(0);
	if (dir.isEmpty() || make_private_path(QFile::encodeName(dir).constData()) != 0)
		return;
	QString path = dir + "/" + QString::fromLatin1(digest.toHex());
	QSaveFile file(path);
	if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
		qDebug() << "cannot store downloaded picture" << path;
		return;
	}
	add_hash(path, digest);
	learnHash(picture, digest);
}

void loadPicture(struct picture *picture, bool fromHash)
{
	if (!picture)
		return;
	QMutexLocker locker(&pictureQueueMutex);
	QString key = queue_key(picture);
	if (queuedPictures.contains(key)) {
		picture_free(picture);
		return;
	}
	queuedPictures.insert(key);
	ImageDownloader download(picture);
	download.load(fromHash);
}

namespace
{

// A thumbnail of a picture at the pixel limit decoded whole takes hundreds of megabytes: the
// reader scales while it decodes.
QImage readImage(const QString &path, int side)
{
	QImageReader reader(path);
	const QSize size = reader.size();
	if (side > 0 && size.isValid() && (size.width() > side || size.height() > side))
		reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
	return reader.read();
}

} // namespace

SHashedImage::SHashedImage(struct picture *picture, int side) : QImage()
{
	if (!picture)
		return;
	QString name = picture->filename ? QString::fromUtf8(picture->filename) : QString();
	QUrl url = QUrl::fromUserInput(localFilePath(name));
	if (url.isLocalFile())
		QImage::operator=(readImage(url.toLocalFile(), side));
	if (!isNull()) {
		// A diver who only looks at a dive's pictures has changed nothing in the log.
		QtConcurrent::run(pictureThreadPool(), hashShownPicture, clone_picture(picture));
		return;
	}
	QString f = fileFromHash(picture->hash);
	if (f.isNull())
		f = name;
	if (f.isNull()) {
		QtConcurrent::run(pictureThreadPool(), loadPicture, clone_picture(picture), true);
		return;
	}
	if (!f.isEmpty())
		QImage::operator=(readImage(f, side));
	if (!isNull())
		QtConcurrent::run(pictureThreadPool(), updateHash, clone_picture(picture));
	else
		QtConcurrent::run(pictureThreadPool(), loadPicture, clone_picture(picture), false);
}
