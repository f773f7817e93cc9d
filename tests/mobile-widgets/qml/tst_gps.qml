import QtQuick 2.12
import QtTest 1.2

// The GPS fix list page's rows and swipe actions, on a stand-in controller and fix list.
Item {
	id: root
	width: 480
	height: 800

	// what the window gives its pages
	QtObject {
		id: tolvenmarkTheme
		property int regularPointSize: 10
		property int smallPointSize: 8
		property color primaryColor: "#3F51B5"
		property color backgroundColor: "#eff0f1"
		property color textColor: "#212121"
	}
	QtObject {
		id: manager
		property var deleted: []
		function deleteGpsFix(when) {
			deleted = deleted.concat([when])
			for (var i = 0; i < gpsModel.count; i++)
				if (gpsModel.get(i).when === when)
					gpsModel.remove(i)
		}
	}
	// newest first, as the window's proxy hands it over
	ListModel {
		id: gpsModel
	}
	property var opened: []
	function showMap(location) {
		opened = opened.concat([location])
	}

	TestCase {
		name: "GpsList"
		when: windowShown

		function init() {
			gpsModel.clear()
			gpsModel.append({ when: 1489659600, date: "2017-03-16 10:20", name: "Harbour",
					  latitude: "12.500000", longitude: "-70.250000" })
			gpsModel.append({ when: 1489486800, date: "2017-03-14 10:20", name: "",
					  latitude: "-8.654321", longitude: "115.123456" })
			manager.deleted = []
			root.opened = []
		}
		function makePage() {
			var component = Qt.createComponent("qrc:///qml/GpsList.qml")
			compare(component.status, Component.Ready, component.errorString())
			var page = createTemporaryObject(component, root, { width: 480, height: 800 })
			verify(page)
			return page
		}
		function row(page, i) {
			var view = findChild(page, "gpsListView")
			tryVerify(function() { return view.itemAtIndex(i) !== null })
			return view.itemAtIndex(i)
		}
		function action(item, name) {
			for (var i = 0; i < item.actions.length; i++)
				if (item.actions[i].objectName === name)
					return item.actions[i]
			return null
		}

		function test_rows_show_each_fix() {
			var page = makePage()
			compare(page.objectName, "gpsList")
			compare(page.title, "GPS Fixes")
			compare(findChild(page, "gpsListView").count, 2)
			compare(findChild(row(page, 0), "gpsFixDate").text, "2017-03-16 10:20")
			compare(findChild(row(page, 0), "gpsFixName").text, "Harbour")
			compare(findChild(row(page, 1), "gpsFixLatitude").text, "-8.654321")
			compare(findChild(row(page, 1), "gpsFixLongitude").text, "115.123456")
			verify(!findChild(page, "gpsListEmpty").visible)
		}
		function test_delete_passes_the_fix_time() {
			var page = makePage()
			// the deletion follows the action's handler, which the refill must not pull away
			action(row(page, 1), "gpsDeleteAction").trigger()
			tryCompare(manager, "deleted", [1489486800])
			tryCompare(findChild(page, "gpsListView"), "count", 1)
			action(row(page, 0), "gpsDeleteAction").trigger()
			tryCompare(manager, "deleted", [1489486800, 1489659600])
			tryVerify(function() { return findChild(page, "gpsListEmpty").visible })
		}
		function test_map_opens_latitude_and_longitude() {
			var page = makePage()
			action(row(page, 1), "gpsMapAction").trigger()
			compare(root.opened, ["-8.654321 115.123456"])
		}
	}
}
