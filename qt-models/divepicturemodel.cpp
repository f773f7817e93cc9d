#include "qt-models/divepicturemodel.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QThreadPool>
#include <algorithm>
#include <QImageReader>
#include <QUrl>
#include <QtConcurrent>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "core/dive.h"
#include "core/divelist.h"
#include "core/pictures/imagedownloader.h"
#include "core/metrics.h"
#include "core/pictures/picturehashes.h"

namespace
{

// Holds the picture maps' lock around a look-up or insertion of a thumbnail. Qt's library is built
// without ThreadSanitizer, which then misses the order the lock gives when threads contend for
// it: state it.
class CacheLock
{
      public:
	CacheLock()
	{
		hashOfMutex.lock();
#if defined(__SANITIZE_THREAD__)
		__tsan_acquire(&thumbnailCache);
#endif
	}
	~CacheLock()
	{
#if defined(__SANITIZE_THREAD__)
		__tsan_release(&thumbnailCache);
#endif
		hashOfMutex.unlock();
	}
	CacheLock(const CacheLock &) = delete;
	CacheLock &operator=(const CacheLock &) = delete;
};

// A picture larger than this gets no thumbnail: a small hostile file could ask for gigabytes.
const qint64 maxPixels = 100 * 1000 * 1000;

// A name that leads to something other than a plain file (a pipe would block the reader for
// ever) or to an image too large to decode is not handed to the image loader.
bool unsafeToLoad(const QString &path)
{
	if (path.isEmpty())
		return false;
	const QFileInfo info(path);
	if (!info.exists())
		return false;
	if (!info.isFile())
		return true;
	const QSize size = QImageReader(path).size();
	return size.isValid() && qint64(size.width()) * size.height() > maxPixels;
}

// The files the picture store tries for the picture, in its order.
bool anyUnsafeToLoad(const struct picture *picture, const QString &name)
{
	const QUrl local = QUrl::fromUserInput(localFilePath(name));
	return (local.isLocalFile() && unsafeToLoad(local.toLocalFile())) ||
	       unsafeToLoad(fileFromHash(picture->hash)) || unsafeToLoad(name);
}

QString nameOf(const struct picture *picture)
{
	return QString::fromUtf8(picture->filename ? picture->filename : "");
}

} // namespace

QThreadPool *thumbnailPool()
{
	static QThreadPool *pool = [] {
		auto *p = new QThreadPool;
		p->setMaxThreadCount(std::min(2, std::max(1, QThread::idealThreadCount())));
		atexit([] { thumbnailPool()->waitForDone(); });
		return p;
	}();
	return pool;
}

SPixmap scaleImages(picturepointer picture)
{
	const QString key = nameOf(picture);
	SPixmap result(picture, QImage());
	{
		CacheLock lock;
		const QImage cached = thumbnailCache.value(key);
		if (!cached.isNull()) {
			result.second = cached;
			return result;
		}
	}
	if (anyUnsafeToLoad(picture, key))
		return result;
	// Not under the lock: the store takes it itself while it loads.
	const int side = defaultIconMetrics().sz_pic;
	const SHashedImage image(picture, side);
	if (image.isNull())
		return result; // not cached, so that a later refill tries again
	result.second = image.scaled(side, side, Qt::KeepAspectRatio, Qt::FastTransformation);
	CacheLock lock;
	thumbnailCache.insert(key, result.second);
	return result;
}

DivePictureModel *DivePictureModel::instance()
{
	static DivePictureModel *self = new DivePictureModel;
	return self;
}

int DivePictureModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : numberOfPictures;
}

int DivePictureModel::columnCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : 2;
}

QVariant DivePictureModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() >= numberOfPictures || index.row() >= rowNames.size())
		return QVariant();
	const QString &name = rowNames.at(index.row());
	if (index.column() == 0) {
		switch (role) {
		case Qt::DisplayRole:
			return QFileInfo(name).fileName();
		case Qt::DecorationRole:
			return stringPixmapCache.value(name).image;
		case Qt::ToolTipRole:
			return name;
		case Qt::DisplayPropertyRole:
			return QFileInfo(name).filePath();
		}
	} else if (index.column() == 1) {
		switch (role) {
		case Qt::DisplayRole:
			return name;
		case Qt::UserRole:
			return stringPixmapCache.value(name).offsetSeconds;
		}
	}
	return QVariant();
}

void DivePictureModel::updateDivePictures()
{
	clearRows();
	if (!get_dive(0))
		return;
	QList<picturepointer> pictures;
	for (struct picture *picture = displayed_dive.picture_list; picture; picture = picture->next)
		pictures.append(picture);
	showPictures(pictures);
}

void DivePictureModel::updateDivePicturesWhenDone(QList<QFuture<void>> futures)
{
	for (QFuture<void> &future : futures)
		future.waitForFinished();
	updateDivePictures();
}

void DivePictureModel::removePicture(const QString &fileUrl, bool last)
{
	struct dive *selected = get_dive(selected_dive);
	if (!selected)
		return;
	dive_remove_picture(fileUrl.toUtf8().constData());
	if (!last)
		return;
	copy_dive(selected, &displayed_dive);
	updateDivePictures();
	mark_divelist_changed(true);
}

void DivePictureModel::clearRows()
{
	rowsGeneration++;
	if (numberOfPictures == 0) {
		stringPixmapCache.clear();
		rowNames.clear();
		return;
	}
	// The count changes between the announcement and its end, so views never see rows vanish
	// unannounced.
	beginRemoveRows(QModelIndex(), 0, numberOfPictures - 1);
	numberOfPictures = 0;
	stringPixmapCache.clear();
	rowNames.clear();
	endRemoveRows();
}

void DivePictureModel::resetRows()
{
	rowsGeneration++;
	beginResetModel();
	numberOfPictures = 0;
	stringPixmapCache.clear();
	rowNames.clear();
	endResetModel();
}

void DivePictureModel::showPictures(const QList<picturepointer> &pictures)
{
	if (pictures.isEmpty())
		return;
	// The sizes come from the font, which only this thread may ask for.
	(void)defaultIconMetrics();
	QList<const struct picture *> toMake;
	for (const struct picture *picture : pictures) {
		const QString name = nameOf(picture);
		if (!stringPixmapCache.contains(name)) {
			rowNames.append(name);
			CacheLock lock;
			stringPixmapCache[name].image = thumbnailCache.value(name);
			if (stringPixmapCache[name].image.isNull())
				toMake.append(picture);
		}
		stringPixmapCache[name].offsetSeconds = picture->offset.seconds;
	}
	beginInsertRows(QModelIndex(), 0, pictures.size() - 1);
	numberOfPictures = pictures.size();
	endInsertRows();
	// A picture decodes for seconds: the interface never waits for one.
	const int rows = ++rowsGeneration;
	for (const struct picture *picture : toMake) {
		const QString name = nameOf(picture);
		auto *made = new QFutureWatcher<QImage>(this);
		connect(made, &QFutureWatcher<QImage>::finished, this, [this, made, name, rows] {
			made->deleteLater();
			thumbnailMade(name, made->result(), rows);
		});
		struct picture *copy = clone_picture(picture);
		made->setFuture(QtConcurrent::run(thumbnailPool(), [copy] {
			const QImage image = scaleImages(copy).second;
			picture_free(copy);
			return image;
		}));
	}
}

void DivePictureModel::thumbnailMade(const QString &name, const QImage &image, int rows)
{
	if (rows != rowsGeneration || image.isNull() || !stringPixmapCache.contains(name))
		return;
	stringPixmapCache[name].image = image;
	for (int row = 0; row < numberOfPictures && row < rowNames.size(); row++)
		if (rowNames.at(row) == name)
			emit dataChanged(index(row, 0), index(row, 0), {Qt::DecorationRole});
}
