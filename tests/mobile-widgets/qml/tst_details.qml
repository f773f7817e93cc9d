import QtQuick 2.12
import QtTest 1.2

// The dive view on wrapper-shaped records: stars, plain texts, the profile and the map.
Item {
	id: root
	width: 480
	height: 800

	// what the window gives its pages
	QtObject {
		id: tolvenmarkTheme
		property int regularPointSize: 10
		property int titlePointSize: 15
		property int smallPointSize: 8
		property color primaryColor: "#3F51B5"
		property color primaryTextColor: "#FFFFFF"
		property color darkerPrimaryColor: "#303F9f"
		property color darkerPrimaryTextColor: "#ECECEC"
		property color textColor: "#212121"
	}
	property var opened: []
	function showMap(location) {
		opened = opened.concat([location])
	}

	TestCase {
		name: "DiveView"
		when: windowShown

		function dive(overrides) {
			var d = { id: 42, number: 7, location: "Reef <b>x</b>", date: "2017-03-15", time: "10:20",
				  depth: "18.5 m", duration: "40:00 min", rating: 3, visibility: 5, noDive: false,
				  gps: "27.123456 34.456789", gps_decimal: "27.123456 34.456789", suit: "7mm",
				  airTemp: "28.0 °C", waterTemp: "26.0 °C", getCylinder: "AL80", sumWeight: "6.0 kg",
				  sac: "15.2 l/min", divemaster: "Bo", buddy: "Ann", notes: "one<br>two &lt;i&gt;" }
			for (var k in overrides)
				d[k] = overrides[k]
			return d
		}
		function makeView(data) {
			var component = Qt.createComponent("qrc:///qml/DiveDetailsView.qml")
			compare(component.status, Component.Ready, component.errorString())
			var view = createTemporaryObject(component, root, { width: 480, diveData: data })
			verify(view)
			return view
		}
		function starFiles(view, name) {
			var row = findChild(view, name).item
			var files = []
			for (var i = 0; i < row.children.length; i++) {
				var s = row.children[i].source
				if (s !== undefined)
					files.push(String(s).replace(/.*\//, ""))
			}
			return files
		}

		function test_stars_data() {
			return [
				{ tag: "none", value: 0, filled: 0 },
				{ tag: "three", value: 3, filled: 3 },
				{ tag: "four", value: 4, filled: 4 },
				{ tag: "five", value: 5, filled: 5 },
			]
		}
		function test_stars(data) {
			var view = makeView(dive({ rating: data.value, visibility: data.value }))
			var expected = []
			for (var i = 0; i < 5; i++)
				expected.push(i < data.filled ? "ic_star.svg" : "ic_star_border.svg")
			compare(starFiles(view, "ratingStars"), expected)
			compare(starFiles(view, "visibilityStars"), expected)
		}

		function test_profile_gets_the_dive_and_hides_without_one() {
			var view = makeView(dive({}))
			var profile = findChild(view, "detailsProfile")
			verify(profile)
			compare(profile.diveId, "42")
			verify(profile.visible)
			verify(!findChild(view, "noProfileText").visible)
			compare(findChild(view, "profileFrame").height, findChild(view, "profileFrame").width * 0.75)

			var empty = makeView(dive({ noDive: true }))
			verify(!findChild(empty, "detailsProfile").visible)
			verify(findChild(empty, "noProfileText").visible)
			compare(findChild(empty, "noProfileText").text, "No profile to show")
		}

		function test_texts_are_plain_and_the_escaped_notes_styled() {
			var view = makeView(dive({}))
			compare(findChild(view, "detailsLocation").textFormat, Text.PlainText)
			compare(findChild(view, "detailsDate").text, "2017-03-15 10:20")
			compare(findChild(view, "detailsDepth").text, "18.5 m / 40:00 min")
			compare(findChild(view, "detailsNumber").text, "#7")
			compare(findChild(view, "notesValue").text, "one<br>two &lt;i&gt;")
			compare(findChild(view, "notesValue").textFormat, Text.StyledText)
		}

		function test_map_only_with_a_position() {
			root.opened = []
			var view = makeView(dive({}))
			var button = findChild(view, "mapItButton")
			verify(button.enabled)
			mouseClick(button)
			compare(root.opened, ["27.123456 34.456789"])
			var none = makeView(dive({ gps: "", gps_decimal: "" }))
			verify(!findChild(none, "mapItButton").enabled)
			mouseClick(findChild(none, "detailsLocation"))
			compare(root.opened.length, 1)
		}
	}
}
