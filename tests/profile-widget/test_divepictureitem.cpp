// Pictures on the profile: frame and shadow, the one close button that follows the pointer and
// removes the picture it sits on, and the click that opens a picture, only when its file is one.
#include "profile-widget/divepictureitem.h"

#include <gtest/gtest.h>

#include <QBrush>
#include <QDesktopServices>
#include <QFile>
#include <QGraphicsRectItem>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QImage>
#include <QPen>
#include <QPixmap>
#include <QThreadPool>
#include <QUrl>

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/metrics.h"
#include "core/pictures/picturehashes.h"
#include "profile-widget/closebuttonitem.h"
#include "profile-widget/diverectitem.h"
#include "support/profilescene.h"
#include "support/tempdir.h"
#include "support/testdive.h"

// Stands in for the desktop: collects the addresses it is asked to open.
class UrlCatcher : public QObject
{
	Q_OBJECT
      public:
	// Addresses in the order they were requested; tests clear it between clicks so that each check
	// sees only its own.
	QList<QUrl> opened;
      public slots:
	// QDesktopServices calls this by its name through the meta-object, so it has to remain a slot
	// and keep the name given to setUrlHandler.
	void open(const QUrl &url) { opened.append(url); }
};

namespace
{

// The fill is needed because a new QPixmap has undefined contents.
QPixmap pixmap(int width, int height)
{
	QPixmap p(width, height);
	p.fill(Qt::darkCyan);
	return p;
}

class Pictures : public ProfileSceneTest
{
      protected:
	// The preference is set before any picture exists, since an item reads it when made. The
	// handler diverts file addresses to the catcher, so that a click starts no desktop program.
	Pictures()
	{
		prefs.show_pictures_in_profile = true;
		QDesktopServices::setUrlHandler("file", &catcher, "open");
	}
	// The handler is removed first, while the catcher still exists. Dives are deleted from index 0
	// until none is left, and the selection globals are reset because they would refer to deleted
	// dives. The changed mark is cleared last, after the steps that may set it.
	~Pictures() override
	{
		QDesktopServices::unsetUrlHandler("file");
		while (get_dive(0))
			delete_single_dive(0);
		selected_dive = -1;
		amount_selected = 0;
		clear_dive(&displayed_dive);
		pictureThreadPool()->waitForDone();
		mark_divelist_changed(false);
	}

	// The scene owns the returned item, though a test may delete it earlier, which also takes it
	// out of the scene. The default 400 by 300 size is what the frame and button positions in the
	// tests are worked out from.
	DivePictureItem *addPicture(const QString &name, const QPointF &pos, QSize size = QSize(400, 300))
	{
		auto *item = new DivePictureItem();
		item->setPixmap(pixmap(size.width(), size.height()));
		item->setFileUrl(name);
		item->setPos(pos);
		scene.addItem(item);
		return item;
	}
	// Sends the event straight to the item, with no hit testing, so enter and leave can be given
	// in an order of the test's choosing.
	void hover(DivePictureItem *item, QEvent::Type type)
	{
		QGraphicsSceneHoverEvent event(type);
		event.setWidget(view.viewport());
		scene.sendEvent(item, &event);
	}
	// Also bypasses hit testing and sends no release, so whatever a test sees afterwards was done
	// on the press alone.
	void press(QGraphicsItem *item, Qt::MouseButton button)
	{
		QGraphicsSceneMouseEvent event(QEvent::GraphicsSceneMousePress);
		event.setWidget(view.viewport());
		event.setButton(button);
		event.setButtons(button);
		scene.sendEvent(item, &event);
	}
	// Where the item's middle is shown, as a scene position for a pointer over the view.
	QPointF shownCentre(const QGraphicsItem *item) const
	{
		// Pictures ignore the view's transformation, so mapping through the scene alone would miss
		// where they are drawn. The centre is taken to view pixels first, rounded to a whole pixel
		// and then mapped back to the scene.
		const QPointF device =
		    item->deviceTransform(view.viewportTransform()).map(item->boundingRect().center());
		return view.mapToScene(device.toPoint());
	}
	// Follows the linked list of the selected dive in order. A dive must be selected first, as the
	// result of get_dive is used without a null check.
	std::vector<std::string> selectedNames() const
	{
		std::vector<std::string> names;
		for (const struct picture *p = get_dive(selected_dive)->picture_list; p; p = p->next)
			names.push_back(p->filename);
		return names;
	}

	UrlCatcher catcher;
	TempDir dir;
};

TEST_F(Pictures, AThumbnailSitsOnAWhiteFrameOverAGreyShadow)
{
	DivePictureItem *item = addPicture("/photos/a.png", QPointF(20, 30));
	QGraphicsRectItem *canvas = nullptr, *shadow = nullptr;
	// No hover has taken place on this item, so the close button is not among its children and
	// each child must be a rectangle. The z value tells them apart: -1 is the frame, anything else
	// the shadow.
	for (QGraphicsItem *child : item->childItems()) {
		auto *rect = dynamic_cast<QGraphicsRectItem *>(child);
		ASSERT_NE(rect, nullptr);
		(rect->zValue() == -1 ? canvas : shadow) = rect;
	}
	ASSERT_TRUE(canvas && shadow);
	// The frame adds 10 on each side, making 400 x 300 into 420 x 320. The shadow has the same
	// size but is moved by 5 both ways. Mapping to the parent lets the offset come from either the
	// rectangle or its position.
	EXPECT_EQ(canvas->mapRectToParent(canvas->rect()), QRectF(-10, -10, 420, 320));
	EXPECT_EQ(shadow->mapRectToParent(shadow->rect()), QRectF(-5, -5, 420, 320));
	EXPECT_EQ(canvas->brush().color(), QColor(Qt::white));
	EXPECT_EQ(shadow->brush().color(), QColor("#c0c0c0"));
	EXPECT_EQ(shadow->zValue(), -2);
	for (QGraphicsRectItem *r : {canvas, shadow}) {
		EXPECT_EQ(r->pen().style(), Qt::NoPen);
		EXPECT_TRUE(r->flags() & QGraphicsItem::ItemStacksBehindParent);
	}
	// At rest a 400 by 300 pixmap is shown as 80 by 60 pixels, and zooming the view does not
	// change that.
	EXPECT_DOUBLE_EQ(item->scale(), 0.2);
	EXPECT_TRUE(item->flags() & QGraphicsItem::ItemIgnoresTransformations);
	EXPECT_TRUE(item->isVisible());

	// The switch is read when the picture is made, and again on a settings change.
	prefs.show_pictures_in_profile = false;
	DivePictureItem *hidden = addPicture("/photos/b.png", QPointF(60, 30));
	EXPECT_FALSE(hidden->isVisible());
	prefs.show_pictures_in_profile = true;
	hidden->settingsChanged();
	EXPECT_TRUE(hidden->isVisible());
}

// Thumbnails as the model makes them, one under the pointer with its close button.
TEST_F(Pictures, Screenshot)
{
	// Integer arithmetic gives landscape and portrait thumbnails with sides in the ratio 4 to 3.
	const int side = defaultIconMetrics().sz_pic;
	addPicture("/photos/a.png", QPointF(20, 40), QSize(side, side * 3 / 4));
	addPicture("/photos/b.png", QPointF(30, 40), QSize(side * 3 / 4, side));
	DivePictureItem *c = addPicture("/photos/c.png", QPointF(55, 40), QSize(side, side * 3 / 4));
	hover(c, QEvent::GraphicsSceneHoverEnter);
	EXPECT_FALSE(save_scene_screenshot(scene, "DivePictureItem").isEmpty());
}

TEST_F(Pictures, TheOneCloseButtonFollowsThePointerAndRemovesThatPicture)
{
	// Real pictures: a press that went on to the picture beneath would open it.
	const QString pathA = QString::fromStdString(dir.file("A.png"));
	const QString pathB = QString::fromStdString(dir.file("B.png"));
	QImage image(16, 16, QImage::Format_RGB32);
	image.fill(Qt::blue);
	ASSERT_TRUE(image.save(pathA, "PNG") && image.save(pathB, "PNG"));
	TestDive d(1600000000, 1800, 20000);
	// Each picture is put at the head of the list, so adding B and then A leaves the order A, B.
	// strdup makes a copy that outlives the temporary UTF-8 buffer.
	for (const QString &name : {pathB, pathA}) {
		struct picture *p = alloc_picture();
		p->filename = strdup(name.toUtf8().constData());
		p->offset.seconds = 60;
		p->next = d->picture_list;
		d->picture_list = p;
	}
	// After release the dive belongs to the dive list, which the fixture's destructor empties.
	// Selecting it lets selectedNames find it, and the copy to displayed_dive is made once both
	// pictures are linked in.
	struct dive *dive = d.release();
	add_single_dive(-1, dive);
	select_dive(0);
	copy_dive(dive, &displayed_dive);

	DivePictureItem *a = addPicture(pathA, QPointF(20, 30));
	DivePictureItem *b = addPicture(pathB, QPointF(60, 30));
	hover(a, QEvent::GraphicsSceneHoverEnter);
	CloseButtonItem *button = DivePictureItem::closeButton();
	ASSERT_NE(button, nullptr);
	EXPECT_EQ(button->parentItem(), a);
	// At once, as animations are off.
	EXPECT_DOUBLE_EQ(a->scale(), 1.0);
	// The hovered picture rises above its neighbours, which stay at 0.
	EXPECT_EQ(a->zValue(), 5);
	EXPECT_DOUBLE_EQ(button->opacity(), 1.0);
	EXPECT_EQ(button->zValue(), 7);
	EXPECT_DOUBLE_EQ(button->scale(), 0.2);

	// Leaving undoes the enlargement and detaches the button, but does not destroy it: the next
	// hover must give the same pointer.
	hover(a, QEvent::GraphicsSceneHoverLeave);
	EXPECT_DOUBLE_EQ(a->scale(), 0.2);
	EXPECT_EQ(a->zValue(), 0);
	EXPECT_EQ(button->parentItem(), nullptr);
	EXPECT_DOUBLE_EQ(button->opacity(), 0.0);
	hover(b, QEvent::GraphicsSceneHoverEnter);
	EXPECT_EQ(DivePictureItem::closeButton(), button);
	EXPECT_EQ(button->parentItem(), b);
	const QRectF icon = button->boundingRect();
	// The button sits inside the bottom right corner, allowing for its 0.2 scale. An icon 100
	// wide, for example, would start at x 400 - 20 = 380.
	EXPECT_EQ(button->pos(), QPointF(400 - icon.width() * 0.2, 300 - icon.height() * 0.2));

	// A press on the button, delivered where the view shows it, removes B and opens nothing.
	sendMouse(QEvent::GraphicsSceneMousePress, shownCentre(button));
	sendMouse(QEvent::GraphicsSceneMouseRelease, shownCentre(button));
	EXPECT_EQ(selectedNames(), std::vector<std::string>{pathA.toStdString()});
	EXPECT_TRUE(catcher.opened.isEmpty());
	EXPECT_TRUE(unsaved_changes());

	// The picture goes with its row; the button stays for the next one.
	delete b;
	// Deleting a graphics item deletes its children, so the button must have left B before B goes.
	// The assertion stops the test before a missing button is used.
	ASSERT_EQ(DivePictureItem::closeButton(), button);
	EXPECT_EQ(button->parentItem(), nullptr);
	// A stray click on the faded button removes nothing.
	press(button, Qt::LeftButton);
	EXPECT_EQ(selectedNames(), std::vector<std::string>{pathA.toStdString()});
}

TEST_F(Pictures, LeavingAPictureAfterEnteringTheNextKeepsTheButtonOnTheNext)
{
	// The pictures are only two units apart, and the second is entered before the first is left.
	// The late leave for A must not take the button away, because by then it belongs to B.
	DivePictureItem *a = addPicture("/photos/A.png", QPointF(20, 30));
	DivePictureItem *b = addPicture("/photos/B.png", QPointF(22, 30));
	hover(a, QEvent::GraphicsSceneHoverEnter);
	hover(b, QEvent::GraphicsSceneHoverEnter);
	hover(a, QEvent::GraphicsSceneHoverLeave);
	EXPECT_EQ(DivePictureItem::closeButton()->parentItem(), b);
	EXPECT_DOUBLE_EQ(DivePictureItem::closeButton()->opacity(), 1.0);
}

TEST_F(Pictures, AClickOpensOnlyAPlainPictureOrVideoFile)
{
	const QString png = QString::fromStdString(dir.file("reef.png"));
	QImage image(16, 16, QImage::Format_RGB32);
	image.fill(Qt::blue);
	ASSERT_TRUE(image.save(png, "PNG"));
	// The same bytes are written again as program.png, so the execute permission set below is the
	// only thing that can make it be refused.
	const std::string pngBytes = read_file(png.toStdString());
	// The length is given because the header contains zero bytes, at which a plain C string would
	// end. It is 24: an 8 byte RIFF header and the 16 bytes its size field announces.
	write_file(dir.file("clip.avi"), std::string("RIFF\x10\0\0\0AVI LIST\x04\0\0\0hdrl", 24));
	// This and the launcher, page and drawing files are text under a .png name, so a check of the
	// extension alone would let them open.
	write_file(dir.file("script.png"), "#!/bin/sh\necho hi\n");
	write_file(dir.file("program.png"), pngBytes);
	chmod(dir.file("program.png").c_str(), 0755);
	write_file(dir.file("launcher.png"), "[Desktop Entry]\nType=Application\nExec=sh\n");
	write_file(dir.file("page.png"), "<!DOCTYPE html><html><body><script>1</script></body></html>\n");
	write_file(
	    dir.file("drawing.png"),
	    "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"><script>1</script></svg>\n");
	// An ordinary blocking open of a pipe that has no writer would hang, so the item has to handle
	// this name without waiting on it.
	mkfifo(dir.file("pipe.png").c_str(), 0600);

	// The name must be an absolute local path. The good picture is refused when written as a file
	// address, and so are a bare relative name, an empty one and a directory.
	const struct {
		QString name;
		bool opens;
	} cases[] = {
	    {png, true},
	    {QString::fromStdString(dir.file("clip.avi")), true},
	    {QString::fromStdString(dir.file("script.png")), false},
	    {QString::fromStdString(dir.file("program.png")), false},
	    {QString::fromStdString(dir.file("launcher.png")), false},
	    {QString::fromStdString(dir.file("page.png")), false},
	    {QString::fromStdString(dir.file("drawing.png")), false},
	    {QString::fromStdString(dir.file("pipe.png")), false},
	    {QString::fromStdString(dir.file("missing.png")), false},
	    {QString::fromStdString(dir.path()), false},
	    {QUrl::fromLocalFile(png).toString(), false},
	    {"http://127.0.0.1:9/reef.png", false},
	    {"reef.png", false},
	    {"", false},
	};
	for (const auto &c : cases) {
		catcher.opened.clear();
		DivePictureItem *item = addPicture(c.name, QPointF(20, 30));
		press(item, Qt::LeftButton);
		if (c.opens)
			EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(c.name)})
			    << c.name.toStdString();
		else
			EXPECT_TRUE(catcher.opened.isEmpty()) << c.name.toStdString();
		// Other buttons do nothing, whatever the file.
		catcher.opened.clear();
		// The list was emptied again, so the address from the left click is not counted against
		// these buttons.
		press(item, Qt::RightButton);
		press(item, Qt::MiddleButton);
		EXPECT_TRUE(catcher.opened.isEmpty()) << c.name.toStdString();
		delete item;
	}
}

TEST_F(Pictures, RectanglesAnimateThroughTheirProperties)
{
	DiveRectItem rect;
	// setProperty is used because animations reach the item by property name. An undeclared name
	// would merely create a dynamic property, so the real getters are checked. Setting x alone
	// turns (5, 6) into (7, 6).
	rect.setProperty("rect", QRectF(1, 2, 3, 4));
	rect.setProperty("pos", QPointF(5, 6));
	rect.setProperty("x", 7.0);
	EXPECT_EQ(rect.rect(), QRectF(1, 2, 3, 4));
	EXPECT_EQ(rect.pos(), QPointF(7, 6));
	EXPECT_EQ(rect.property("y").toDouble(), 6.0);
}

} // namespace

#include "test_divepictureitem.moc"
