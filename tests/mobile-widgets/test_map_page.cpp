// The map page on the real window: one marker per site at its position, the selected one marked,
// raised and named, a tap selecting its site. The map service is one that needs no network.
#include <gtest/gtest.h>

#include <QGeoCoordinate>
#include <QQmlListReference>
#include <QSignalSpy>

#include "pages_fixture.h"
#include "qt-models/maplocationmodel.h"

namespace
{

class MapPage : public Details
{
      protected:
	void TearDown() override
	{
		// the page goes before the model it shows
		h.reset();
		Details::TearDown();
	}
	QQuickItem *open(int width = 480, int height = 800)
	{
		if (!start(width, height) || !wait_for([&] { return overlay_gone(); }))
			return nullptr;
		QObject *stack = h->window()->property("stackView").value<QObject *>();
		QVariantMap properties{{"mapModel", QVariant::fromValue<QObject *>(&model)},
				       {"pluginName", QStringLiteral("itemsoverlay")}};
		QVariant pushed;
		QMetaObject::invokeMethod(stack, "push", Q_RETURN_ARG(QVariant, pushed),
					  Q_ARG(QVariant, QUrl(QStringLiteral("qrc:/qml/MapPage.qml"))),
					  Q_ARG(QVariant, properties));
		QQuickItem *page = pushed.value<QQuickItem *>();
		if (!page || !settled(page))
			return nullptr;
		map = item_named(page, "map");
		return page;
	}
	QList<QQuickItem *> markers() const { return items_named(map, "mapMarker", false); }
	QQuickItem *marker(quint32 uuid) const
	{
		for (QQuickItem *m : markers())
			if (m->property("uuid").toUInt() == uuid)
				return m;
		return nullptr;
	}
	// Where the marker's tip stands, and where the map puts its coordinate, in the map's pixels.
	QPointF tip(QQuickItem *m) const { return m->mapToItem(map, m->property("anchorPoint").toPointF()); }
	QPointF onMap(const QGeoCoordinate &c) const
	{
		QPointF p;
		QMetaObject::invokeMethod(map, "fromCoordinate", Q_RETURN_ARG(QPointF, p),
					  Q_ARG(QGeoCoordinate, c), Q_ARG(bool, false));
		return p;
	}

	MapLocationModel model;
	QQuickItem *map = nullptr;
};

TEST_F(MapPage, OneMarkerPerSiteTheSelectedOneRaisedATapSelects)
{
	model.addList(
	    {new MapLocation(11, QGeoCoordinate(27.10, 34.20), "Blue Hole"),
	     new MapLocation(12, QGeoCoordinate(27.40, 33.90), QStringLiteral("Ras Mohammed – Shark Reef")),
	     new MapLocation(13, QGeoCoordinate(26.90, 34.60), "Thistlegorm"),
	     // out of range: no position
	     new MapLocation(14, QGeoCoordinate(95.0, 200.0), "Nowhere")});
	QQuickWindow *w = nullptr;
	QQuickItem *page = open();
	ASSERT_NE(page, nullptr);
	w = h->window();
	ASSERT_NE(map, nullptr);
	ASSERT_TRUE(wait_for([&] { return markers().size() == 4; }));
	// on a loaded machine the map may still be laying itself out when its markers are made
	auto in_place = [&] {
		for (int row = 0; row < 3; row++) {
			QQuickItem *m = marker(model.get(row)->uuid());
			if (!m || (tip(m) - onMap(model.get(row)->coordinate())).manhattanLength() > 1.0)
				return false;
		}
		return true;
	};
	EXPECT_TRUE(wait_for(in_place));

	// every marker with a position stands where the map puts it, and on the page
	const QRectF shown = map->mapRectToScene(QRectF(0, 0, map->width(), map->height()));
	for (int row = 0; row < 3; row++) {
		MapLocation *location = model.get(row);
		QQuickItem *m = marker(location->uuid());
		ASSERT_NE(m, nullptr) << row;
		EXPECT_TRUE(m->isVisible()) << row;
		EXPECT_EQ(m->property("coordinate").value<QGeoCoordinate>(), location->coordinate());
		const QPointF at = tip(m), expected = onMap(location->coordinate());
		EXPECT_NEAR(at.x(), expected.x(), 1.0) << row;
		EXPECT_NEAR(at.y(), expected.y(), 1.0) << row;
		EXPECT_TRUE(shown.contains(m->mapToScene(m->property("anchorPoint").toPointF()))) << row;
	}
	EXPECT_FALSE(marker(14)->isVisible());
	EXPECT_FALSE(item_named(page, "mapEmpty")->isVisible());

	// selected from outside: marked, raised above the others and named
	model.setSelectedUuid(12, false);
	ASSERT_TRUE(wait_for([&] { return marker(12)->property("selected").toBool(); }));
	for (quint32 other : {11u, 13u}) {
		EXPECT_FALSE(marker(other)->property("selected").toBool());
		EXPECT_GT(marker(12)->z(), marker(other)->z());
		QQuickItem *name = marker(other) ? item_named(marker(other), "mapMarkerName") : nullptr;
		ASSERT_NE(name, nullptr) << other;
		EXPECT_FALSE(name->isVisible());
	}
	QQuickItem *name = item_named(marker(12), "mapMarkerName");
	EXPECT_TRUE(name->isVisible());
	EXPECT_EQ(name->property("text").toString(), QStringLiteral("Ras Mohammed – Shark Reef"));
	EXPECT_TRUE(
	    item_named(marker(12), "mapMarkerPin")->property("source").toString().endsWith("selected.svg"));
	EXPECT_GT(item_named(marker(12), "mapMarkerPin")->width(),
		  item_named(marker(11), "mapMarkerPin")->width());
	ASSERT_FALSE(save_screenshot(w->contentItem(), "MapPage").isEmpty());

	// a tap on a marker selects its site as a tap
	QSignalSpy located(&model, &MapLocationModel::selectedLocationChanged);
	h->click(item_named(marker(13), "mapMarkerPin"));
	ASSERT_TRUE(wait_for([&] { return located.count() == 1; }));
	EXPECT_EQ(model.selectedUuid(), 13u);
	EXPECT_EQ(located[0][0].value<MapLocation *>(), model.get(2));
	EXPECT_TRUE(wait_for([&] { return marker(13)->property("selected").toBool(); }));
	EXPECT_FALSE(marker(12)->property("selected").toBool());
	// the map follows the tapped site
	EXPECT_TRUE(wait_for([&] {
		const QPointF centre(map->width() / 2, map->height() / 2);
		return (tip(marker(13)) - centre).manhattanLength() < 2;
	}));
}

// Whatever loads the page, the map reaches no redirect server and no tile server in clear.
TEST_F(MapPage, TheMapPluginAsksForTilesOverHttpsOnly)
{
	ASSERT_NE(open(), nullptr);
	QObject *plugin = map->property("plugin").value<QObject *>();
	ASSERT_NE(plugin, nullptr);
	QQmlListReference parameters(plugin, "parameters");
	QVariantMap given;
	for (int i = 0; i < parameters.count(); i++)
		given[parameters.at(i)->property("name").toString()] = parameters.at(i)->property("value");
	EXPECT_TRUE(given.value("osm.mapping.providersrepository.disabled").toBool());
	int hosts = 0;
	for (auto it = given.cbegin(); it != given.cend(); ++it)
		if (it.key().endsWith(".host")) {
			hosts++;
			EXPECT_TRUE(it.value().toString().startsWith("https://")) << it.key().toStdString();
		}
	EXPECT_EQ(hosts, 1);
}

TEST_F(MapPage, NoSitesOnAPhone)
{
	QQuickItem *page = open(360, 640);
	ASSERT_NE(page, nullptr);
	QQuickItem *empty = item_named(page, "mapEmpty");
	ASSERT_NE(empty, nullptr);
	EXPECT_TRUE(empty->isVisible());
	EXPECT_EQ(markers().size(), 0);
	ASSERT_FALSE(save_screenshot(h->window()->contentItem(), "MapPage-empty-phone").isEmpty());
	// markers that come later show up, and the note goes
	model.add(new MapLocation(21, QGeoCoordinate(-8.27, 115.59), "Tulamben"));
	ASSERT_TRUE(wait_for([&] { return markers().size() == 1; }));
	EXPECT_FALSE(empty->isVisible());
	EXPECT_TRUE(markers().first()->isVisible());
	model.setSelectedUuid(21, false);
	ASSERT_TRUE(wait_for([&] { return markers().first()->property("selected").toBool(); }));
	ASSERT_FALSE(save_screenshot(h->window()->contentItem(), "MapPage-phone").isEmpty());
}

} // namespace
