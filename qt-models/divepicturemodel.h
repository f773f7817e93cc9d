#ifndef QT_MODELS_DIVEPICTUREMODEL_H
#define QT_MODELS_DIVEPICTUREMODEL_H

// The pictures of the displayed dive for the profile: one row per picture with its thumbnail and
// its offset from the dive start. Column 0 shows the picture (file name, thumbnail, full path),
// column 1 its stored file name and, in the user role, its offset in seconds. Rows follow the
// first appearance of each file name; a name listed twice counts twice but has one entry, so
// the rows past the entries answer nothing.
#include <QAbstractTableModel>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct picture;

struct PhotoHelper {
	QImage image; // null while the picture cannot be loaded
	int offsetSeconds = 0;
};

typedef struct picture *picturepointer;
typedef QPair<picturepointer, QImage> SPixmap;

// The thumbnail of one picture, from the process-wide cache or scaled from the picture store's
// image; runs on pool threads and only reads the picture.
SPixmap scaleImages(picturepointer picture);
// The pool the models make thumbnails on. Each decoder holds a picture's rows while it reads: a
// few at a time, whatever the number of cores.
class QThreadPool;
QThreadPool *thumbnailPool();

class DivePictureModel : public QAbstractTableModel
{
	Q_OBJECT
      public:
	static DivePictureModel *instance();
	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	int columnCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	// Refills the rows at once; the thumbnails not in the cache follow as they are made on the
	// thumbnail pool, each announced as a change of its rows.
	virtual void updateDivePictures();
	void updateDivePicturesWhenDone(QList<QFuture<void>> futures);
	// Removes the first picture named fileUrl from the selected dive; with last, shows the
	// selected dive again and marks the log changed (a caller removing several passes last once).
	void removePicture(const QString &fileUrl, bool last);

      protected:
	DivePictureModel() = default;
	// Empty the rows and the entries: announced as a removal, or as a reset.
	void clearRows();
	void resetRows();
	// Lists the pictures; the thumbnails are made from copies, so the pictures may go meanwhile.
	void showPictures(const QList<picturepointer> &pictures);
	void thumbnailMade(const QString &name, const QImage &image, int rows);

	int numberOfPictures = 0;
	// Changes with every refill and emptying: a thumbnail made for earlier rows is not shown.
	int rowsGeneration = 0;
	QHash<QString, PhotoHelper> stringPixmapCache;

      private:
	QStringList rowNames; // the keys of stringPixmapCache in row order
};

#endif
