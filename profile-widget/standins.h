// Stand-ins with the real names for the picture model and the picture marker, which land later:
// only what the profile view asks of them. Each goes when its real class arrives; nothing else may
// grow here.
#ifndef PROFILE_WIDGET_STANDINS_H
#define PROFILE_WIDGET_STANDINS_H

#include <QAbstractTableModel>
#include <QString>

#include "profile-widget/divepixmapitem.h"

// The pictures of the displayed dive: none yet.
class DivePictureModel : public QAbstractTableModel
{
	Q_OBJECT
      public:
	static DivePictureModel *instance();
	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	int columnCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	virtual void updateDivePictures();

	// How often the pictures were asked to refresh.
	int updateCalls = 0;

      private:
	DivePictureModel() = default;
};

// A picture's thumbnail on the profile.
class DivePictureItem : public DivePixmapItem
{
	Q_OBJECT
      public:
	explicit DivePictureItem(QObject *parent = nullptr);

      public slots:
	void setFileUrl(const QString &s) { fileUrl = s; }

      private:
	QString fileUrl;
};

#endif
