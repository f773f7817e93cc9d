// The GPS fix list page and the drawer's GPS actions on the real controller and fix store, the
// position source a test one; the edit form's current-position row. Each page saves a screenshot.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QQmlListReference>

#include "core/geo/gpslocation.h"
#include "core/qthelper-gps.h"
#include "core/webrequest.h"
#include "qt-models/gpslistmodel.h"
#include "pages_fixture.h"
#include "support/testpositionsource.h"
#include "webservice_helpers.h"

namespace
{

// Catches the URLs the pages open; no browser starts.
class MapCatcher : public QObject
{
	Q_OBJECT
      public:
	MapCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
	~MapCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
	QList<QUrl> opened;
      public slots:
	void open(const QUrl &url) { opened << url; }
};

// Whether a button of the action is laid out in view (a header lays its buttons out after a
// change of state).
bool action_button_shown(QQuickItem *root, QObject *action)
{
	if (root->isVisible() && root->width() > 0 && root->property("action").value<QObject *>() == action)
		return true;
	for (QQuickItem *child : root->childItems())
		if (action_button_shown(child, action))
			return true;
	return false;
}

std::unique_ptr<QSettings> fix_store()
{
	QSettings native(QSettings::NativeFormat, QSettings::UserScope, "org.tolvenmarkdivelog",
			 "tolvenmarklocation");
	return std::make_unique<QSettings>(native.fileName(), QSettings::IniFormat);
}

void store_fixes(const QList<gpsTracker> &fixes)
{
	auto s = fix_store();
	s->clear();
	s->setValue("count", fixes.count());
	for (int i = 0; i < fixes.count(); i++) {
		s->setValue(QStringLiteral("gpsFix%1_time").arg(i), (qlonglong)fixes[i].when);
		s->setValue(QStringLiteral("gpsFix%1_lat").arg(i), fixes[i].latitude.udeg);
		s->setValue(QStringLiteral("gpsFix%1_lon").arg(i), fixes[i].longitude.udeg);
		s->setValue(QStringLiteral("gpsFix%1_name").arg(i), fixes[i].name);
	}
}

class GpsPages : public Details
{
      protected:
	void SetUp() override
	{
		Details::SetUp();
		GpsLocation::setSourceFactory(TestPositionSource::factory());
	}
	void TearDown() override
	{
		Details::TearDown();
		GpsLocation::setSourceFactory({});
		fix_store()->clear();
	}
	// The drawer's entry of that text below the GPS entry.
	void trigger_gps(const QString &text)
	{
		QObject *gps = action("gpsAction");
		ASSERT_NE(gps, nullptr);
		QQmlListReference children(gps, "children");
		for (int i = 0; i < children.count(); i++)
			if (children.at(i)->property("text").toString() == text) {
				QMetaObject::invokeMethod(children.at(i), "trigger");
				return;
			}
		FAIL() << "no GPS action " << text.toStdString();
	}
	QQuickItem *list() const { return h->find_item("gpsListView"); }
	int shown_rows() const { return list() ? list()->property("count").toInt() : -1; }
	QQuickItem *row(int i) const
	{
		QQuickItem *item = nullptr;
		QMetaObject::invokeMethod(list(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item),
					  Q_ARG(int, i));
		return item;
	}
	QString row_text(int i, const char *name) const
	{
		QQuickItem *t = item_named(row(i), name);
		return t ? t->property("text").toString() : QStringLiteral("<none>");
	}
	// The first button of the row's actions, in the visual tree below the row.
	static QQuickItem *tool_button(QQuickItem *item)
	{
		if (!item)
			return nullptr;
		if (QByteArray(item->metaObject()->className()).contains("ToolButton"))
			return item;
		for (QQuickItem *child : item->childItems())
			if (QQuickItem *found = tool_button(child))
				return found;
		return nullptr;
	}
	QObject *row_action(int i, const char *name) const
	{
		return row(i) ? row(i)->findChild<QObject *>(name) : nullptr;
	}
	QString role(int i, const char *name) const
	{
		QAbstractItemModel *m = h->models().gpsProxy;
		return m->index(i, 0).data(m->roleNames().key(name)).toString();
	}
};

TEST_F(GpsPages, TheListShowsTheFixesNewestFirstAndDeletesAndMapsThem)
{
	store_fixes({stored_fix(T + 600, 27123456, 34456789, "Blue Hole buoy"),
		     stored_fix(T + 86400, -8654321, 115123456),
		     stored_fix(T + 2 * 86400, 12500000, -70250000, "Harbour <b>east</b>")});
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	trigger_gps("Show GPS fixes");
	QQuickItem *gpsPage = h->find_item("gpsList");
	ASSERT_NE(gpsPage, nullptr);
	ASSERT_TRUE(settled(gpsPage));
	EXPECT_EQ(gpsPage->property("title").toString(), "GPS Fixes");
	ASSERT_TRUE(wait_for([&] { return shown_rows() == 3 && row(2); }));

	const qint64 newestFirst[] = {T + 2 * 86400, T + 86400, T + 600};
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(role(i, "when").toLongLong(), newestFirst[i]);
		EXPECT_EQ(row_text(i, "gpsFixDate"), role(i, "date"));
		EXPECT_EQ(row_text(i, "gpsFixName"), role(i, "name"));
		EXPECT_EQ(row_text(i, "gpsFixLatitude"), role(i, "latitude"));
		EXPECT_EQ(row_text(i, "gpsFixLongitude"), role(i, "longitude"));
		for (const char *caption : {"Date: ", "Name: ", "Latitude: ", "Longitude: "})
			EXPECT_TRUE(text_shown(row(i), caption)) << caption;
	}
	EXPECT_EQ(row_text(0, "gpsFixName"), "Harbour <b>east</b>");
	EXPECT_EQ(row_text(1, "gpsFixLatitude"), "-8.654321");
	EXPECT_FALSE(item_named(gpsPage, "gpsListEmpty")->isVisible());
	ASSERT_FALSE(save_screenshot(w->contentItem(), "GpsList").isEmpty());

	// the map action opens the fix's position
	MapCatcher maps;
	QObject *map = row_action(1, "gpsMapAction");
	ASSERT_NE(map, nullptr);
	QMetaObject::invokeMethod(map, "trigger");
	ASSERT_TRUE(wait_for([&] { return !maps.opened.isEmpty(); }));
	EXPECT_EQ(maps.opened.first(), PageHelper().mapUrl("-8.654321 115.123456"));

	// delete through the row's own button, as a tap does: the fix leaves the store and the list,
	// and the row that goes with it breaks nothing of the button's handler
	QQuickItem *button = tool_button(row(0));
	ASSERT_NE(button, nullptr);
	QMetaObject::invokeMethod(button, "clicked");
	ASSERT_TRUE(wait_for([&] { return fix_store()->value("count").toInt() == 2; }));
	EXPECT_TRUE(log_since(firstRow).contains("delete this!"));
	EXPECT_FALSE(log_since(firstRow).join(QLatin1Char('\n')).contains("TypeError"))
	    << log_since(firstRow).join(QLatin1Char('\n')).toStdString();
	EXPECT_FALSE(fix_store()->contains("gpsFix2_time"));
	ASSERT_TRUE(wait_for([&] { return shown_rows() == 2; }));
	EXPECT_EQ(role(0, "when").toLongLong(), T + 86400);

	// clearing the cache empties the list, which says so
	trigger_gps("Clear GPS cache");
	EXPECT_EQ(fix_store()->value("count", 0).toInt(), 0);
	EXPECT_EQ(manager->locationService()->getGpsNum(), 0);
	ASSERT_TRUE(wait_for([&] { return shown_rows() == 0; }));
	EXPECT_TRUE(item_named(gpsPage, "gpsListEmpty")->isVisible());
	EXPECT_TRUE(item_named(gpsPage, "gpsListEmpty")->property("text").toString().contains("Turn on"));
	ASSERT_FALSE(save_screenshot(w->contentItem(), "GpsList-empty").isEmpty());
}

TEST_F(GpsPages, APhoneSizedWindowShowsWholeRows)
{
	store_fixes({stored_fix(T + 600, 27123456, 34456789, "A rather long name for a mooring buoy"),
		     stored_fix(T + 86400, -8654321, -115123456)});
	QQuickWindow *w = start(360, 640);
	ASSERT_NE(w, nullptr);
	trigger_gps("Show GPS fixes");
	QQuickItem *gpsPage = h->find_item("gpsList");
	ASSERT_TRUE(settled(gpsPage));
	ASSERT_TRUE(wait_for([&] { return shown_rows() == 2 && row(1); }));
	// every value stands inside the row's text area, clear of the swipe actions, and whole
	for (int i = 0; i < 2; i++)
		for (const char *name : {"gpsFixDate", "gpsFixName", "gpsFixLatitude", "gpsFixLongitude"}) {
			QQuickItem *t = item_named(row(i), name);
			ASSERT_NE(t, nullptr);
			QQuickItem *grid = t->parentItem();
			const QRectF r = t->mapRectToItem(grid, QRectF(0, 0, t->width(), t->height()));
			EXPECT_GE(r.left(), 0) << name;
			EXPECT_LE(r.right(), grid->width() + 0.5) << name;
			EXPECT_LE(t->property("contentWidth").toReal(), t->width() + 0.5) << name;
		}
	ASSERT_FALSE(save_screenshot(w->contentItem(), "GpsList-phone").isEmpty());
	manager->setTheme("Dark");
	ASSERT_FALSE(save_screenshot(w->contentItem(), "GpsList-phone-dark").isEmpty());
}

TEST_F(GpsPages, ApplyGivesPositionsAndTheEditFormTakesTheCurrentOne)
{
	// one fix during the oldest dive, whose site has no position; a recent one for the edit form
	const qint64 now = QDateTime::currentSecsSinceEpoch();
	store_fixes({stored_fix(T + 600, 27500000, 34250000), stored_fix(now - 100, 11000000, 22000000)});
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return overlay_gone() && entry(2) != nullptr; }));
	ASSERT_TRUE(manager->locationServiceAvailable());
	const QString before = wrapper(2)->gps();
	EXPECT_TRUE(before.isEmpty());
	trigger("applyGpsAction");
	const char *expected = printGPSCoords(27500000, 34250000);
	ASSERT_TRUE(wait_for([&] { return wrapper(2) && wrapper(2)->gps() == QString::fromUtf8(expected); }));
	free((void *)expected);
	// the dive that had a position keeps it
	EXPECT_EQ(get_dive_site_for_dive(get_dive(1))->latitude.udeg, 27123456);

	// the edit form: the row shows while the service is available and fills the coordinates
	ASSERT_TRUE(wait_for([&] { return entry(2) != nullptr; }));
	h->click(entry(2));
	ASSERT_TRUE(wait_for([&] { return depth() == 2 && h->find_item("DiveDetails")->isVisible(); }));
	ASSERT_TRUE(settled(h->find_item("DiveDetails")));
	QMetaObject::invokeMethod(details, "startEditMode");
	QQuickItem *box = h->find_item("gpsCheckbox");
	ASSERT_NE(box, nullptr);
	ASSERT_TRUE(wait_for([&] { return box->isVisible(); }));
	box->setProperty("checked", true);
	const char *current = printGPSCoords(11000000, 22000000);
	EXPECT_EQ(h->find_item("gpsInput")->property("text").toString(), QString::fromUtf8(current));
	free((void *)current);
	// the source fails: the service is gone and so is the row
	TestPositionSource::last->fail();
	EXPECT_FALSE(manager->locationServiceAvailable());
	EXPECT_FALSE(box->isVisible());
	EXPECT_FALSE(h->find_item("gpsCheckboxCaption")->isVisible());
}

// Apply GPS fixes while the edit form is open gives the dive's site a position: saving the form,
// whose coordinates the diver left alone, keeps it, in the log and in the commit.
TEST_F(GpsPages, ApplyDuringAnEditKeepsThePositionItGave)
{
	store_fixes({stored_fix(T + 600, 27500000, 34250000)});
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return overlay_gone() && entry(2) != nullptr; }));
	h->click(entry(2));
	ASSERT_TRUE(wait_for([&] { return depth() == 2 && h->find_item("DiveDetails")->isVisible(); }));
	ASSERT_TRUE(settled(h->find_item("DiveDetails")));
	QMetaObject::invokeMethod(details, "startEditMode");
	ASSERT_EQ(details->property("state").toString(), "edit");
	ASSERT_EQ(details->property("gps").toString(), "");
	trigger("applyGpsAction");
	struct dive *d = get_dive(0);
	ASSERT_NE(get_dive_site_for_dive(d), nullptr);
	ASSERT_EQ(get_dive_site_for_dive(d)->latitude.udeg, 27500000);
	details->setProperty("notes", "Fix applied meanwhile");
	QMetaObject::invokeMethod(details, "saveData");
	d = get_dive(0);
	EXPECT_STREQ(d->notes, "Fix applied meanwhile");
	struct dive_site *ds = get_dive_site_for_dive(d);
	ASSERT_NE(ds, nullptr);
	EXPECT_STREQ(ds->name, "Quarry");
	EXPECT_EQ(ds->latitude.udeg, 27500000);
	EXPECT_EQ(ds->longitude.udeg, 34250000);
	int status = 0;
	run_command("git -C '" + nocloud_repo() + "' grep -q -F 'gps 27.500000 34.250000' master", &status);
	EXPECT_EQ(status, 0);
	// the view's actions are back for the dive saved
	EXPECT_TRUE(wait_for(
	    [&] { return action_button_shown(w->contentItem(), action("deleteDiveAction")); }, 10000));
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DiveDetails-saved-after-apply").isEmpty());
}

class GpsDownload : public GpsPages
{
      protected:
	void SetUp() override
	{
		GpsPages::SetUp();
		trust_test_certificate(true);
		reset_web_server();
		set_web_wait_ms(WebWait::Service, loaded_machine_web_wait_ms);
		seeded_log();
	}
	void TearDown() override
	{
		set_web_wait_ms(WebWait::Service, 0);
		GpsPages::TearDown();
	}
	QObject *gps_action(const char *name) const { return h->find_object(name); }
	// Whether a visible item of the window shows the text (a passive notice, say).
	static bool shows(QQuickItem *item, const QString &text)
	{
		if (!item || !item->isVisible())
			return false;
		if (item->property("text").toString() == text)
			return true;
		for (QQuickItem *child : item->childItems())
			if (shows(child, text))
				return true;
		return false;
	}
};

TEST_F(GpsDownload, TheDiverIsToldWhatCameOfIt)
{
	CloudServer &server = web_server();
	server.set_state("gps-fixes", R"({"download": "ok", "dives": [
		{"date": "2019-8-1", "time": "06:05:00", "name": "boat", "latitude": "27.5", "longitude": "34.25"},
		{"date": "2019-8-2", "time": "07:08:09", "name": "shore", "latitude": "27.25", "longitude": "34"}]})");
	QSettings().setValue("LocationService/webservice_url", QString::fromStdString(server.base()));
	QSettings().setValue("tolvenmark_webservice_uid", "abc123");
	load_stored_settings();
	QQuickWindow *w = start(360, 640);
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return overlay_gone() && rows() == 3; }));
	ASSERT_TRUE(gps_action("gpsDownloadAction")->property("enabled").toBool());
	trigger_gps("Download GPS data");
	EXPECT_EQ(manager->notificationText(), "2 GPS fixes downloaded");
	EXPECT_TRUE(wait_for([&] { return shows(w->contentItem(), "2 GPS fixes downloaded"); }));
	EXPECT_EQ(server.count("/api/dive/get/"), 1);
	EXPECT_EQ(manager->locationService()->getGpsNum(), 2);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "GpsDownload-done").isEmpty());

	QSettings().setValue("LocationService/webservice_url", refusing_address());
	trigger_gps("Download GPS data");
	const QString refused = "GPS fixes not downloaded: Connection refused";
	EXPECT_EQ(manager->notificationText(), refused);
	// after the notice before it
	EXPECT_TRUE(wait_for([&] { return shows(w->contentItem(), refused); }, 15000));
	EXPECT_FALSE(log_since(firstRow).join(QLatin1Char('\n')).contains("abc123"));
	ASSERT_FALSE(save_screenshot(w->contentItem(), "GpsDownload-refused").isEmpty());
}

// No cloud account and no id: the service could not know the diver, so it is not offered and
// not asked; the empty list says why the location service cannot run here.
TEST_F(GpsDownload, WithoutAnIdTheServiceIsNotAsked)
{
	CloudServer &server = web_server();
	QSettings().setValue("LocationService/webservice_url", QString::fromStdString(server.base()));
	GpsLocation::setSourceFactory(
	    TestPositionSource::factory(QGeoPositionInfoSource::NoPositioningMethods));
	QQuickWindow *w = start(360, 640);
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return overlay_gone(); }));
	ASSERT_EQ(manager->credentialStatus(), QMLManager::CS_NOCLOUD);
	EXPECT_FALSE(gps_action("gpsDownloadAction")->property("enabled").toBool());
	EXPECT_FALSE(gps_action("gpsUploadAction")->property("enabled").toBool());
	manager->downloadGpsData();
	EXPECT_TRUE(manager->notificationText().contains("sign in to the cloud"));
	EXPECT_TRUE(server.requests().empty());

	trigger_gps("Show GPS fixes");
	QQuickItem *gpsPage = h->find_item("gpsList");
	ASSERT_NE(gpsPage, nullptr);
	ASSERT_TRUE(settled(gpsPage));
	QQuickItem *empty = item_named(gpsPage, "gpsListEmpty");
	EXPECT_TRUE(empty->isVisible());
	EXPECT_TRUE(empty->property("text").toString().contains("no position source"));
	ASSERT_FALSE(save_screenshot(w->contentItem(), "GpsList-no-source").isEmpty());
}

} // namespace

#include "test_gps_pages.moc"
