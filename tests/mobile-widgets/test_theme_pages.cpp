// Every page in every theme on one window the size of a phone: a screenshot per page and theme,
// the contrast of what the diver reads against what lies behind it (each page's header title and
// actions, the stars, the drawer, the download page's pop-up lists with their current items, the
// notices, the profile's labels, what is typed into the text fields, text selected in them and a
// site name completed in the location) measured on the rendered picture, and the touch size of the
// program's own controls and the header actions.
#include "core/download/connectionlistmodel.h"
#include "core/download/downloadlists.h"
#include "mobile-widgets/qmlprofile.h"
#include "pages_fixture.h"
#include "profile-widget/divetextitem.h"
#include "profile-widget/profilewidget2.h"

#include <QHash>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlProperty>
#include <cmath>

namespace
{

double channel(double c)
{
	c /= 255.0;
	return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb c)
{
	return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The contrast ratio of two colours as the web's accessibility guidelines define it: 1 to 21.
double contrast(QRgb a, QRgb b)
{
	double la = luminance(a), lb = luminance(b);
	return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a region of the picture shows: the colour most of it has (what lies behind), and of the
// other pixels the one that stands out most from it (the glyphs' ink).
struct Ink {
	QRgb background = 0;
	QRgb ink = 0;
	double ratio = 1;
};

Ink ink_in(const QImage &image, const QRectF &area)
{
	const QRect r = area.toAlignedRect().intersected(image.rect());
	QHash<QRgb, int> counts;
	for (int y = r.top(); y <= r.bottom(); y++)
		for (int x = r.left(); x <= r.right(); x++)
			counts[image.pixel(x, y) | 0xff000000]++;
	Ink result;
	int most = 0;
	for (auto it = counts.cbegin(); it != counts.cend(); ++it)
		if (it.value() > most) {
			most = it.value();
			result.background = it.key();
		}
	result.ink = result.background;
	for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
		const double ratio = contrast(it.key(), result.background);
		if (ratio > result.ratio) {
			result.ratio = ratio;
			result.ink = it.key();
		}
	}
	return result;
}

std::string describe(const Ink &ink)
{
	return QStringLiteral("%1 on %2 (%3:1)")
	    .arg(QColor(ink.ink).name(), QColor(ink.background).name())
	    .arg(ink.ratio, 0, 'f', 2)
	    .toStdString();
}

QRectF scene_rect(QQuickItem *item)
{
	return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Every shown item below root that matches.
void gather(QQuickItem *root, const std::function<bool(QQuickItem *)> &match, QList<QQuickItem *> &found)
{
	if (!root->isVisible() || root->opacity() <= 0)
		return;
	if (match(root))
		found << root;
	for (QQuickItem *child : root->childItems())
		gather(child, match, found);
}

QList<QQuickItem *> shown_items(QQuickItem *root, const std::function<bool(QQuickItem *)> &match)
{
	QList<QQuickItem *> found;
	if (root)
		gather(root, match, found);
	return found;
}

// Text readable at a glance: the guidelines' 4.5:1 for text; 3:1 for icons and symbols. The grey
// of the secondary texts (dates, numbers) is 4:1 on the light themes' background.
constexpr double TEXT_CONTRAST = 4.5;
constexpr double SECONDARY_CONTRAST = 3.5;
constexpr double ICON_CONTRAST = 3.0;
// A finger needs about 7 mm.
constexpr double TOUCH_MM = 7.0;

class ThemedPages : public Details
{
      protected:
	void SetUp() override
	{
		Details::SetUp();
		fill_computer_list();
		connectionListModel.removeAllAddresses();
		for (const char *address : {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS0"})
			connectionListModel.addAddress(address);
	}
	QImage shoot(const QString &name)
	{
		const QImage image = take_screenshot(h->window()->contentItem(), name);
		EXPECT_FALSE(image.isNull()) << name.toStdString();
		return image;
	}
	qreal grid_unit() const
	{
		QQmlExpression unit(qmlContext(h->window()), h->window(), "Kirigami.Units.gridUnit");
		return unit.evaluate().toReal();
	}
	// as the pages see the screen
	qreal pixels_per_mm() const { return page_item("ThemeTest")->property("density").toReal(); }
	QQuickItem *page_item(const char *name) const { return h->find_item(name); }
	// The header's title of the page: the shown text equal to the page's title nearest the top.
	QQuickItem *header_title(QQuickItem *page) const
	{
		const QString title = page->property("title").toString();
		QQuickItem *best = nullptr;
		for (QQuickItem *t : shown_items(h->window()->contentItem(), [&](QQuickItem *i) {
			     return i->property("text").toString() == title &&
				    i->metaObject()->indexOfProperty("color") >= 0;
		     }))
			if (!best || scene_rect(t).top() < scene_rect(best).top())
				best = t;
		return best;
	}
	// The header's buttons of the page's main, left and right actions.
	QList<QObject *> page_actions(QQuickItem *page) const
	{
		QObject *actions = page->property("actions").value<QObject *>();
		QList<QObject *> wanted;
		for (const char *which : {"main", "left", "right"})
			if (QObject *a = actions->property(which).value<QObject *>())
				wanted << a;
		return wanted;
	}
	QList<QQuickItem *> header_buttons(QQuickItem *page, const QRectF &titleRect) const
	{
		const QList<QObject *> wanted = page_actions(page);
		const QRectF band(0, titleRect.top(), h->window()->width(), titleRect.height());
		return shown_items(h->window()->contentItem(), [&](QQuickItem *i) {
			QObject *a = i->property("action").value<QObject *>();
			return a && wanted.contains(a) && scene_rect(i).intersects(band);
		});
	}
	bool at_top()
	{
		return wait_for([&] { return depth() == 1; });
	}
	void back_to_top()
	{
		QMetaObject::invokeMethod(h->window(), "returnTopPage");
		ASSERT_TRUE(at_top());
	}
	bool push(const std::function<void()> &open, const char *name)
	{
		open();
		return wait_for([&] { return depth() == 2 && page_item(name)->isVisible(); }) &&
		       settled(page_item(name));
	}

	// The header lays the page's actions out after the page slid in or changed its state.
	QImage shoot_page(QQuickItem *page, const QString &name)
	{
		const int actions = page_actions(page).size();
		EXPECT_TRUE(wait_for([&] {
			QQuickItem *title = header_title(page);
			return title && header_buttons(page, scene_rect(title)).size() == actions;
		})) << name.toStdString();
		return shoot(name);
	}
	// The page's title and its header actions stand out from the header; the actions are big
	// enough for a finger.
	void check_header(const QImage &image, QQuickItem *page, const QString &where)
	{
		SCOPED_TRACE(where.toStdString() + " header");
		QQuickItem *title = header_title(page);
		ASSERT_NE(title, nullptr);
		const QRectF titleRect = scene_rect(title);
		const Ink ink = ink_in(image, titleRect);
		EXPECT_GE(ink.ratio, TEXT_CONTRAST) << describe(ink);
		const QList<QQuickItem *> buttons = header_buttons(page, titleRect);
		EXPECT_EQ(buttons.size(), page_actions(page).size());
		for (QQuickItem *button : buttons) {
			const QString text =
			    button->property("action").value<QObject *>()->property("text").toString();
			SCOPED_TRACE(text.toStdString());
			const Ink icon = ink_in(image, scene_rect(button));
			EXPECT_GE(icon.ratio, ICON_CONTRAST) << describe(icon);
			EXPECT_GE(button->height() / pixels_per_mm(), TOUCH_MM) << button->height() << " px";
			EXPECT_GE(button->width() / pixels_per_mm(), TOUCH_MM) << button->width() << " px";
		}
	}
	// The program's own controls on the page are as big as a finger needs.
	void check_controls(QQuickItem *page, const QString &where)
	{
		const QList<QQuickItem *> controls = shown_items(page, [](QQuickItem *i) {
			return QString::fromLatin1(i->metaObject()->className()).startsWith("Tvmk");
		});
		for (QQuickItem *c : controls) {
			SCOPED_TRACE(where.toStdString() + " " + c->metaObject()->className() + " " +
				     c->property("text").toString().toStdString());
			// the area that takes the touch, and what the diver sees of a button
			QList<QQuickItem *> parts{c};
			if (QQuickItem *background = c->property("background").value<QQuickItem *>())
				parts << background;
			for (QQuickItem *part : parts) {
				EXPECT_GE(part->height() / pixels_per_mm(), TOUCH_MM)
				    << part->height() << " px";
				EXPECT_GE(part->height(), 2 * grid_unit() - 0.5) << part->height() << " px";
			}
		}
	}
	// Each shown text of a list's entries stands out from what lies behind it.
	void check_texts(const QImage &image, const QList<QQuickItem *> &texts, const QString &where,
			 double least = TEXT_CONTRAST)
	{
		EXPECT_FALSE(texts.isEmpty()) << where.toStdString();
		for (QQuickItem *t : texts) {
			SCOPED_TRACE(where.toStdString() + " " +
				     t->property("text").toString().toStdString());
			const Ink ink = ink_in(image, scene_rect(t));
			EXPECT_GE(ink.ratio, least) << describe(ink);
		}
	}
	// What the diver types stands out from the field: every shown text field below root that
	// holds text and lies in the window.
	void check_fields(const QImage &image, QQuickItem *root, const QString &where, int atLeast)
	{
		const QRectF window(QPointF(0, 0), h->window()->size());
		const QList<QQuickItem *> fields = shown_items(root, [&](QQuickItem *i) {
			const bool input = i->inherits("QQuickTextInput"),
				   edit = i->inherits("QQuickTextEdit");
			const QString shown = i->property(input ? "displayText" : "text").toString();
			return (input || edit) && !shown.isEmpty() && window.contains(scene_rect(i));
		});
		EXPECT_GE(fields.size(), atLeast) << where.toStdString();
		check_texts(image, fields, where + " field");
	}
	// Where a letter of a text field or area stands, in the window. A text input leaves its
	// padding out of the rectangle of a position, though not out of its cursor's.
	static QRectF letter_at(QQuickItem *field, int position)
	{
		auto rectangle = [&](int at) {
			QRectF r;
			QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, r),
						  Q_ARG(int, at));
			return r;
		};
		const QPointF padding = field->property("cursorRectangle").toRectF().topLeft() -
					rectangle(field->property("cursorPosition").toInt()).topLeft();
		return field->mapRectToScene(rectangle(position).translated(padding));
	}
	// The field's selection (on one line) is shown and its letters stand out from it; what was
	// typed before it stands out from the field.
	void check_selected(const QImage &image, QQuickItem *field)
	{
		const int from = field->property("selectionStart").toInt();
		const int to = field->property("selectionEnd").toInt();
		ASSERT_LT(from, to);
		const QRectF first = letter_at(field, from), last = letter_at(field, to);
		ASSERT_EQ(first.top(), last.top()) << "a selection on one line";
		// inside the selection's edges, and short of the cursor after its last letter: what lies
		// around it would pass for ink
		const QRectF selected =
		    QRectF(first.topLeft(), QPointF(last.left(), first.bottom())).adjusted(1, 1, -3, -1);
		const Ink ink = ink_in(image, selected);
		EXPECT_EQ(QColor(ink.background), field->property("selectionColor").value<QColor>())
		    << "the selection is shown: " << describe(ink);
		EXPECT_GE(ink.ratio, TEXT_CONTRAST) << "selected " << describe(ink);
		if (from > 0) {
			const QRectF typed =
			    QRectF(letter_at(field, 0).topLeft(), QPointF(first.left(), first.bottom()))
				.adjusted(1, 1, -1, -1);
			const Ink rest = ink_in(image, typed);
			EXPECT_GE(rest.ratio, TEXT_CONTRAST) << "typed " << describe(rest);
		}
	}
	// Letters from..to of a field selected as a double-click or select-all leaves them, measured on
	// the picture; the field gives its focus up again.
	void check_selection(QQuickItem *field, int from, int to, const QString &shot)
	{
		SCOPED_TRACE(shot.toStdString());
		ASSERT_NE(field, nullptr);
		field->forceActiveFocus();
		QMetaObject::invokeMethod(field, "select", Q_ARG(int, from), Q_ARG(int, to));
		ASSERT_TRUE(wait_for([&] {
			return field->hasActiveFocus() && field->property("selectionStart").toInt() == from &&
			       field->property("selectionEnd").toInt() == to;
		}));
		check_selected(shoot(shot), field);
		field->setFocus(false);
	}
	// What the diver types into the location is completed to the first known site it begins: the
	// rest of the name, selected, reads before it is confirmed.
	void check_completion(QQuickItem *field, const QString &typed, const QString &site,
			      const QString &shot)
	{
		SCOPED_TRACE(shot.toStdString());
		ASSERT_NE(field, nullptr);
		field->forceActiveFocus();
		QMetaObject::invokeMethod(field, "selectAll");
		h->type_text(typed);
		ASSERT_TRUE(wait_for([&] {
			return field->property("text").toString() == site &&
			       field->property("selectedText").toString() == site.mid(typed.size());
		})) << field->property("text").toString().toStdString();
		check_selected(shoot(shot), field);
		field->setFocus(false);
	}
	// Every text field and area the pages made so far, shown or not, selects in colours that read:
	// a field the pictures do not reach keeps them too.
	void check_selection_colours(const QString &where)
	{
		QList<QQuickItem *> fields;
		QStringList names;
		std::function<void(QQuickItem *)> walk = [&](QQuickItem *i) {
			const bool text = i->inherits("QQuickTextInput") || i->inherits("QQuickTextEdit");
			// a read-only field's text is still selected with the keys; the inputs inside the
			// style's spin boxes and closed combo boxes take no selection
			const bool field = i->inherits("QQuickTextField") || i->inherits("QQuickTextArea");
			const bool selectable =
			    i->isEnabled() && (field || !i->property("readOnly").toBool() ||
					       i->property("selectByMouse").toBool());
			if (text && selectable) {
				fields << i;
				names << i->objectName();
			}
			for (QQuickItem *child : i->childItems())
				walk(child);
		};
		walk(h->window()->contentItem());
		for (const char *name : {"emailField", "passwordField", "locationInput", "weightInput",
					 "notesInput", "distanceThresholdField"})
			EXPECT_TRUE(names.contains(name)) << where.toStdString() << " " << name;
		for (QQuickItem *f : fields) {
			SCOPED_TRACE(where.toStdString() + " " + f->objectName().toStdString() + " " +
				     f->metaObject()->className());
			const QColor selection = f->property("selectionColor").value<QColor>();
			const QColor selected = f->property("selectedTextColor").value<QColor>();
			EXPECT_EQ(selection.alpha(), 255) << selection.name(QColor::HexArgb).toStdString();
			EXPECT_GE(contrast(selected.rgb(), selection.rgb()), TEXT_CONTRAST)
			    << selected.name().toStdString() << " on " << selection.name().toStdString();
		}
	}
	// A combo box's pop-up list, opened as a finger would.
	void check_popup(const char *boxName, const QString &shot)
	{
		SCOPED_TRACE(boxName);
		QQuickItem *box = h->find_item(boxName);
		ASSERT_NE(box, nullptr);
		QObject *popup = box->property("popup").value<QObject *>();
		// the software renderer draws no shader effects: the pop-up's shadow layer would hide
		// its background
		QQmlProperty(popup->property("background").value<QQuickItem *>(), "layer.enabled")
		    .write(false);
		h->click(box);
		ASSERT_TRUE(wait_for([&] { return popup->property("opened").toBool(); }));
		QQuickItem *list = popup->property("contentItem").value<QQuickItem *>();
		const QRectF inside = scene_rect(list);
		const QList<QQuickItem *> texts = shown_items(list, [&](QQuickItem *i) {
			return !i->property("text").toString().isEmpty() &&
			       i->metaObject()->indexOfProperty("color") >= 0 &&
			       inside.contains(scene_rect(i));
		});
		check_texts(shoot(shot), texts, shot);
		QMetaObject::invokeMethod(popup, "close");
		ASSERT_TRUE(wait_for([&] { return !popup->property("visible").toBool(); }));
	}
	// Each label of the profile stands out from what lies behind it. The profile paints itself
	// into a picture of its size on the screen; a label is where the picture changes when that
	// label alone is hidden, and what lies behind it the colour most of that place has without
	// it. The glyphs' colour is the label's own: a curve crossing the label is no ink of it.
	void check_profile_labels(QQuickItem *item, const QString &where)
	{
		auto *profile = qobject_cast<QMLProfile *>(item);
		ASSERT_NE(profile, nullptr);
		const double dpr = profile->devicePixelRatio();
		const QSize size = (QSizeF(profile->width(), profile->height()) * dpr).toSize();
		auto paint = [&] {
			QImage image(size, QImage::Format_RGB32);
			image.fill(Qt::white);
			QPainter painter(&image);
			profile->paint(&painter);
			return image;
		};
		const QImage shown = paint();
		EXPECT_TRUE(shown.save(screenshot_dir() + "/Profile-" + where + ".png"));
		int measured = 0;
		for (QGraphicsItem *i : profile->profileWidget()->scene()->items()) {
			auto *label = dynamic_cast<DiveTextItem *>(i);
			if (!label || !label->isVisible() || label->text().isEmpty())
				continue;
			label->setVisible(false);
			const QImage hidden = paint();
			label->setVisible(true);
			QRect drawn;
			for (int y = 0; y < shown.height(); y++)
				for (int x = 0; x < shown.width(); x++)
					if (shown.pixel(x, y) != hidden.pixel(x, y))
						drawn |= QRect(x, y, 1, 1);
			if (drawn.isEmpty())
				continue;
			SCOPED_TRACE(where.toStdString() + " profile label " + label->text().toStdString());
			auto *glyphs = qgraphicsitem_cast<QGraphicsPathItem *>(label->childItems().value(1));
			ASSERT_NE(glyphs, nullptr);
			Ink ink = ink_in(hidden, drawn);
			ink.ink = glyphs->brush().color().rgb();
			ink.ratio = contrast(ink.ink, ink.background);
			EXPECT_GE(ink.ratio, TEXT_CONTRAST) << describe(ink);
			measured++;
		}
		EXPECT_GT(measured, 0) << where.toStdString();
	}
	QObject *entry_of(const char *parent, const char *text) const
	{
		for (QObject *child : action(parent)->findChildren<QObject *>())
			if (child->property("text").toString() == text)
				return child;
		return nullptr;
	}
	void visit(const QString &theme, const char *name, const std::function<void()> &open,
		   const std::function<void(const QImage &)> &more = nullptr)
	{
		const QString where = QString::fromLatin1(name) + "-" + theme;
		SCOPED_TRACE(where.toStdString());
		if (open) {
			ASSERT_TRUE(push(open, name));
		}
		QQuickItem *page = page_item(name);
		const QImage image = shoot_page(page, where);
		check_header(image, page, where);
		check_controls(page, where);
		if (more)
			more(image);
		back_to_top();
	}
};

TEST_F(ThemedPages, EveryPageIsReadableInEveryThemeAndItsControlsFitAFinger)
{
	QQuickWindow *w = start(720, 1280);
	ASSERT_NE(w, nullptr);
	// pictures are taken at rest: the framework's slides and fades need not take their time
	QQmlExpression quick(qmlContext(w), w,
			     "Kirigami.Units.longDuration = Kirigami.Units.veryLongDuration = "
			     "Kirigami.Units.shortDuration = Kirigami.Units.veryShortDuration = 1");
	quick.evaluate();
	ASSERT_FALSE(quick.hasError()) << quick.error().toString().toStdString();
	ASSERT_TRUE(wait_for([&] { return overlay_gone() && entry(1) != nullptr; }));
	// the dive shown at two levels: its profile labels the deepest points below the line and the
	// shallowest between them on the depth fill
	struct dive *twoLevels = get_dive_by_uniq_id(wrapper(1)->id());
	ASSERT_NE(twoLevels, nullptr);
	free(twoLevels->dc.sample);
	twoLevels->dc.sample = nullptr;
	twoLevels->dc.samples = twoLevels->dc.alloc_samples = 0;
	add_profile(&twoLevels->dc,
		    {{0, 0}, {240, 18500}, {900, 9000}, {1500, 16000}, {2100, 5000}, {2400, 0}});
	manager->setDeveloper(true);
	for (const QString theme : {"Blue", "Pink", "Dark"}) {
		SCOPED_TRACE(theme.toStdString());
		manager->setTheme(theme);
		ASSERT_EQ(h->find_object("tolvenmarkTheme")->property("currentTheme").toString(), theme);

		visit(
		    theme, "DiveDetails", [&] { h->click(entry(1)); },
		    [&](const QImage &image) {
			    for (const char *name : {"ratingStars", "visibilityStars"}) {
				    SCOPED_TRACE(name);
				    const Ink ink = ink_in(image, scene_rect(item_named(view(1), name)));
				    EXPECT_GE(ink.ratio, ICON_CONTRAST) << describe(ink);
			    }
			    check_controls(view(1), "view");
			    // the profile has its own colours, the same in every theme
			    if (theme == "Blue")
				    check_profile_labels(item_named(view(1), "detailsProfile"),
							 "DiveDetails");

			    // the edit form of the same dive
			    QMetaObject::invokeMethod(details, "startEditMode");
			    QQuickItem *form = h->find_item("diveDetailsEditScroll");
			    ASSERT_TRUE(wait_for([&] { return form->isVisible() && form->scale() == 1.0; }));
			    const QString where = "DiveDetailsEdit-" + theme;
			    const QImage edit = shoot_page(page_item("DiveDetails"), where);
			    check_header(edit, page_item("DiveDetails"), where);
			    check_texts(edit,
					{h->find_item("editHeading"), h->find_item("dateInput"),
					 h->find_item("locationInput")},
					where);
			    check_fields(edit, form, where, 2);
			    check_controls(form, where);
			    // the known sites are "Coral <b>Garden</b>" and "Quarry"
			    check_completion(h->find_item("locationInput"), "Qu", "Quarry",
					     where + "-completion");
			    check_selection(h->find_item("buddyInput"), 0, 3, where + "-buddy-selected");
			    check_selection(h->find_item("notesInput"), 0, 6, where + "-notes-selected");
			    QMetaObject::invokeMethod(details, "endEditMode");
			    ASSERT_TRUE(wait_for([&] { return !form->isVisible(); }));
		    });
		// after the details: the dive shown there is the list's current entry
		visit(theme, "DiveList", nullptr, [&](const QImage &image) {
			ASSERT_TRUE(entry(1)->property("isCurrent").toBool());
			for (int row : {0, 1}) {
				SCOPED_TRACE(row);
				check_texts(image, {in_entry(row, "locationText")}, "entry");
				check_texts(image, {in_entry(row, "dateText"), in_entry(row, "numberText")},
					    "entry", SECONDARY_CONTRAST);
			}
		});
		{
			// the notices over the list: an offer with its button, a message, a progress text
			const QString where = "Notices-" + theme;
			QMetaObject::invokeMethod(h->window(), "offerUndo", Q_ARG(QVariant, "Dive deleted"),
						  Q_ARG(QVariant, QVariant()));
			manager->setNotificationText("Cannot reach the cloud server, working offline");
			gitProgressCB("Sync with cloud storage");
			QQuickItem *notices = h->find_item("notices");
			ASSERT_TRUE(wait_for([&] { return text_shown(notices, "Sync with cloud storage"); }));
			const QImage image = shoot(where);
			const QList<QQuickItem *> texts = shown_items(notices, [](QQuickItem *i) {
				return i->objectName() == "noticeText" || i->objectName() == "noticeButton";
			});
			EXPECT_EQ(texts.size(), 4);
			check_texts(image, texts, where);
			check_controls(notices, where);
			for (const char *notice : {"offerNotice", "messageNotice", "progressNotice"})
				QMetaObject::invokeMethod(h->find_item(notice), "hide");
		}
		visit(
		    theme, "Settings", [&] { trigger("settingsAction"); },
		    [&](const QImage &image) {
			    check_fields(image, page_item("Settings"), "Settings-" + theme, 2);
			    QQuickItem *distance = h->find_item("distanceThresholdField");
			    check_selection(distance, 0, distance->property("length").toInt(),
					    "Settings-selected-" + theme);
		    });
		visit(
		    theme, "DownloadFromDiveComputer", [&] { trigger("downloadAction"); },
		    [&](const QImage &) {
			    check_popup("vendorBox", "DownloadFromDiveComputer-vendors-" + theme);
			    // the chosen connection is the current item, in the accent colour
			    h->find_item("connectionBox")->setProperty("currentIndex", 1);
			    check_popup("connectionBox", "DownloadFromDiveComputer-connections-" + theme);
			    // the products' list is drawn as the vendors' is: once, where it was unreadable
			    if (theme == "Dark") {
				    h->find_item("vendorBox")->setProperty("currentIndex", 0);
				    check_popup("productBox", "DownloadFromDiveComputer-products-" + theme);
			    }
		    });
		visit(theme, "About", [&] { trigger("aboutAction"); });
		visit(theme, "Log",
		      [&] { QMetaObject::invokeMethod(entry_of("developerAction", "App log"), "trigger"); });
		visit(theme, "ThemeTest", [&] {
			QMetaObject::invokeMethod(entry_of("developerAction", "Theme information"),
						  "trigger");
		});

		// the start page asks for the account over the list
		ASSERT_TRUE(settled(page));
		manager->setCredentialStatus(QMLManager::CS_UNKNOWN);
		ASSERT_TRUE(wait_for([&] { return startPage->opacity() == 1.0; }));
		{
			// what the diver types into the sign-in form
			h->find_item("emailField")->setProperty("text", "diver@example.com");
			h->find_item("passwordField")->setProperty("text", "secret");
			const QString where = "StartPage-" + theme;
			const QImage start = shoot_page(page, where);
			check_header(start, page, where);
			check_texts(start, {h->find_item("explanationText")}, where);
			check_fields(start, startPage, where, 2);
			check_controls(startPage, where);
			check_selection(h->find_item("emailField"), 0, 5, where + "-selected");
		}
		manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
		ASSERT_TRUE(wait_for([&] { return overlay_gone(); }));

		// the drawer in the theme's drawer colour, its entries readable
		QObject *drawer = h->find_object("globalDrawer");
		QMetaObject::invokeMethod(drawer, "open");
		ASSERT_TRUE(wait_for([&] { return drawer->property("position").toReal() == 1.0; }));
		const QImage image = shoot("GlobalDrawer-" + theme);
		QQuickItem *drawerItem = drawer->property("contentItem").value<QQuickItem *>();
		const QList<QQuickItem *> entries = shown_items(drawerItem, [](QQuickItem *i) {
			const QString text = i->property("text").toString();
			return (text == "Dive management" || text == "Settings" || text == "About") &&
			       i->metaObject()->indexOfProperty("color") >= 0;
		});
		check_texts(image, entries, "drawer");
		for (QQuickItem *e : entries)
			EXPECT_EQ(QColor(ink_in(image, scene_rect(e)).background),
				  theme_colour("drawerColor"))
			    << e->property("text").toString().toStdString();
		QMetaObject::invokeMethod(drawer, "close");
		ASSERT_TRUE(wait_for([&] {
			return drawer->property("position").toReal() == 0.0 &&
			       !drawer->property("visible").toBool();
		}));
		check_selection_colours(theme);
	}
}

} // namespace
