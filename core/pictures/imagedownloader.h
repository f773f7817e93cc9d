// Fetching pictures that are not on this machine: from the picture's own web address or from the
// cloud image store by content hash. A fetched picture lands in the cache folder under the SHA-1
// of its bytes and is recorded in the picture maps, so later lookups find the local copy.
#ifndef CORE_PICTURES_IMAGEDOWNLOADER_H
#define CORE_PICTURES_IMAGEDOWNLOADER_H

#include <QImage>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

struct picture;
class QNetworkReply;

// Keys of the pictures whose fetch was started in this run (their file name, or the hash for a
// picture without one); guarded by pictureQueueMutex, which is also held for the whole fetch.
extern QSet<QString> queuedPictures;
extern QMutex pictureQueueMutex;

// The picture's place in the cloud image store, from the built-in cloud address.
QUrl cloudImageURL(const char *hash);

// Worker task: fetches the picture once per run; owns and frees the copy.
void loadPicture(struct picture *picture, bool fromHash);

// Whether a picture may be fetched from there: a web address whose host is the configured cloud
// server or resolves to public addresses only.
bool pictureDestinationAllowed(const QUrl &url);

// Limits of every fetch: a larger body is dropped, a transfer silent for longer is given up.
// The defaults are 50 MiB and 30 s.
void setPictureDownloadLimits(qint64 maxBytes, int transferTimeoutMs);

class ImageDownloader : public QObject
{
	Q_OBJECT
      public:
	// Takes over the picture copy.
	explicit ImageDownloader(struct picture *picture);
	~ImageDownloader() override;
	// Returns when the fetch, and a fallback from the file name, has finished.
	void load(bool fromHash);

      private slots:
	void saveImage(QNetworkReply *reply);

      private:
	void fetch(const QUrl &url);

	struct picture *picture;
	QNetworkAccessManager manager;
	bool loadFromHash = false;
	bool retryFromName = false;
};

// The image of a dive's picture as found on this machine (null when it is not here yet); starts
// the hashing or fetching in the background and never waits for it. With a side, a picture file
// larger than side x side is decoded at that size (aspect kept) and never whole.
class SHashedImage : public QImage
{
      public:
	explicit SHashedImage(struct picture *picture, int side = 0);
	~SHashedImage() override = default;
};

#endif
