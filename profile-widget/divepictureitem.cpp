#include "profile-widget/divepictureitem.h"

#include <QBrush>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QMimeDatabase>
#include <QPen>
#include <QPointer>
#include <QUrl>

#include "core/pictures/picturehashes.h"
#include "core/pref.h"
#include "profile-widget/animationfunctions.h"
#include "profile-widget/closebuttonitem.h"
#include "qt-models/divepicturemodel.h"

namespace
{

// Shared by every picture; gone with the scene it was first put into, and then made again.
QPointer<CloseButtonItem> button;

// Picture names come from the log, which may come from the cloud or a foreign file: only a
// plain, non-executable file whose content is a picture or a video is handed to the desktop,
// never a script, a program, a launcher or a web address. A drawing (SVG) can carry scripts.
bool isViewable(const QString &path)
{
	const QFileInfo info(path);
	if (path.isEmpty() || !info.isAbsolute() || !info.isFile())
		return false;
	const QFileInfo target(info.canonicalFilePath());
	if (!target.isFile() || target.isExecutable())
		return false;
	const QMimeType type =
	    QMimeDatabase().mimeTypeForFile(target.filePath(), QMimeDatabase::MatchContent);
	if (type.inherits("image/svg+xml"))
		return false;
	return type.name().startsWith("image/") || type.name().startsWith("video/");
}

// The picture's own file, else the local copy the picture store knows for its name.
QString viewablePath(const QString &name)
{
	if (isViewable(name))
		return QFileInfo(name).absoluteFilePath();
	const QString local = localFilePath(name);
	if (local != name && isViewable(local))
		return QFileInfo(local).absoluteFilePath();
	return QString();
}

void detachButton()
{
	button->setParentItem(nullptr);
	Animations::hide(button);
	// Faded out, it still takes clicks: those must not remove the picture it left.
	button->disconnect();
}

} // namespace

DivePictureItem::DivePictureItem(QObject *parent)
    : DivePixmapItem(parent), canvas(new QGraphicsRectItem(this)), shadow(new QGraphicsRectItem(this))
{
	setFlag(ItemIgnoresTransformations);
	setAcceptHoverEvents(true);
	setScale(0.2);
	settingsChanged();

	canvas->setPen(Qt::NoPen);
	canvas->setBrush(QColor(Qt::white));
	canvas->setFlag(ItemStacksBehindParent);
	canvas->setZValue(-1);

	shadow->setPos(5, 5);
	shadow->setPen(Qt::NoPen);
	shadow->setBrush(QColor(Qt::lightGray));
	shadow->setFlag(ItemStacksBehindParent);
	shadow->setZValue(-2);
}

DivePictureItem::~DivePictureItem()
{
	// Not with this picture: the button serves the next one.
	if (button && button->parentItem() == this)
		detachButton();
}

CloseButtonItem *DivePictureItem::closeButton()
{
	return button;
}

void DivePictureItem::setPixmap(const QPixmap &pix)
{
	DivePixmapItem::setPixmap(pix);
	const QRectF r = boundingRect();
	const QRectF frame(-10, -10, r.width() + 20, r.height() + 20);
	canvas->setRect(frame);
	shadow->setRect(frame);
}

void DivePictureItem::setFileUrl(const QString &s)
{
	fileUrl = s;
}

void DivePictureItem::settingsChanged()
{
	setVisible(prefs.show_pictures_in_profile);
}

void DivePictureItem::removePicture()
{
	DivePictureModel::instance()->removePicture(fileUrl, true);
}

void DivePictureItem::hoverEnterEvent(QGraphicsSceneHoverEvent *)
{
	Animations::scaleTo(this, 1.0);
	setZValue(5);
	if (!button) {
		button = new CloseButtonItem();
		button->setScale(0.2);
		button->setZValue(7);
		if (scene())
			scene()->addItem(button);
	}
	button->setParentItem(this);
	const QRectF own = boundingRect();
	const QRectF icon = button->boundingRect();
	button->setPos(own.width() - icon.width() * 0.2, own.height() - icon.height() * 0.2);
	button->setOpacity(0);
	button->show();
	Animations::show(button);
	button->disconnect();
	connect(button, &CloseButtonItem::clicked, this, &DivePictureItem::removePicture);
}

void DivePictureItem::hoverLeaveEvent(QGraphicsSceneHoverEvent *)
{
	Animations::scaleTo(this, 0.2);
	setZValue(0);
	// The pointer may already have entered the next picture, which now holds the button.
	if (button && button->parentItem() == this)
		detachButton();
}

void DivePictureItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
	if (event->button() != Qt::LeftButton)
		return;
	const QString path = viewablePath(fileUrl);
	if (!path.isEmpty())
		QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
