// The thumbnail of a picture taken during the dive, at its time on the profile: enlarged with the
// shared close button while the pointer is over it, opened in the desktop's viewer on a left
// click.
#ifndef PROFILE_WIDGET_DIVEPICTUREITEM_H
#define PROFILE_WIDGET_DIVEPICTUREITEM_H

#include <QString>

#include "profile-widget/divepixmapitem.h"

class QGraphicsRectItem;
class CloseButtonItem;

class DivePictureItem : public DivePixmapItem
{
	Q_OBJECT
	Q_PROPERTY(qreal scale WRITE setScale READ scale)
      public:
	explicit DivePictureItem(QObject *parent = nullptr);
	~DivePictureItem() override;
	void setPixmap(const QPixmap &pix);
	// The one close button once a pointer entered a picture, else none.
	static CloseButtonItem *closeButton();

      public slots:
	void settingsChanged();
	void removePicture();
	void setFileUrl(const QString &s);

      protected:
	void hoverEnterEvent(QGraphicsSceneHoverEvent *event) override;
	void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;
	void mousePressEvent(QGraphicsSceneMouseEvent *event) override;

      private:
	QString fileUrl;
	QGraphicsRectItem *canvas;
	QGraphicsRectItem *shadow;
};

#endif
