import QtQuick 2.14
import QtTest 1.2
import "qrc:/qml"

// The details page's edit form and its delete action, on wrapper-shaped dives and a controller that
// records what the page asks of it.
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
		property color lightPrimaryColor: "#C5CAE9"
		property color backgroundColor: "#eff0f1"
		property color textColor: "#212121"
		property color secondaryTextColor: "#757575"
		property color drawerColor: "#FFFFFF"
		property color selectionColor: primaryColor
		property color selectedTextColor: primaryTextColor
	}
	QtObject {
		id: stackView
		property int pops: 0
		function pop() {
			pops++
		}
	}
	property var notifications: []
	function showPassiveNotification(message, timeout, actionText, callBack) {
		notifications.push({ message: message, timeout: timeout, actionText: actionText, callBack: callBack })
	}
	function showMap(location) {}
	function offerUndo(text, undo) {
		showPassiveNotification(text, 8000, "Undo", undo)
	}

	QtObject {
		id: manager
		property bool locationServiceAvailable: false
		property int selectedDiveTimestamp: 0
		property var commits: []
		property var log: []
		property var aborted: []
		property var deleted: []
		property var undone: []
		property var removed: null
		// a deletion refused while the log is read or synced: the row stays
		property bool refuses: false
		function commitChanges(diveId, date, location, gps, duration, depth, airtemp, watertemp, suit, buddy,
				       diveMaster, weight, notes, startpressure, endpressure, gasmix, cylinder, rating,
				       visibility) {
			commits.push(Array.prototype.slice.call(arguments))
			return Number(diveId)
		}
		function appendTextToLog(text) {
			log.push(text)
		}
		function addDiveAborted(id) {
			aborted.push(id)
		}
		function getGpsFromSiteName(name) {
			return name === "Quarry" ? "50.100000 8.200000" : ""
		}
		function getCurrentPosition() {
			return "1.000000 2.000000"
		}
		// the form's weight and gas mix, which the controller takes from the dive
		function formWeight(id) {
			return diveModel.get(diveModel.getIdxForId(id)).dive.sumWeight
		}
		function formGasMix(id) {
			return diveModel.get(diveModel.getIdxForId(id)).dive.firstGas
		}
		// the log's hint lists, as the controller builds them once for a form
		function hintLists(newDive) {
			return { suits: ["5mm", "7mm wet", "Drysuit"], buddies: ["Ann", "Bo", "Cy", "Multiple Buddies"],
				 divemasters: ["Bo"], locations: ["Lake", "Quarry", "Reef"], cylinders: ["AL80", "D12", "HP100"] }
		}
		// dive 5 came from a dive computer, the others were added by hand
		function profileEditable(id) {
			return id !== 50
		}
		// the list row goes and comes back as the controller's would
		function deleteDive(id) {
			deleted.push(id)
			if (refuses)
				return false
			var index = diveModel.getIdxForId(id)
			removed = { index: index, dive: JSON.parse(JSON.stringify(diveModel.get(index).dive)) }
			diveModel.remove(index)
			return true
		}
		// the values the form opened with
		property var opened: null
		function formOpened(id, values) {
			opened = values
		}
		function formClosed() {}
		function dropHeldForm() {}
		signal heldFormDue()
		signal heldFormSaved(int savedId)
		function undoDelete(id) {
			undone.push(id)
			if (!removed || removed.dive.id !== id)
				return false
			diveModel.insert(removed.index, { dive: removed.dive })
			removed = null
			return true
		}
	}

	// wrapper-shaped records: the page reads the same names from the controller's dive wrapper
	function dive(number, overrides) {
		var d = { id: number * 10, number: number, timestamp: 1489486800 + number * 86400,
			  date: "2017-03-1" + (number - 4), time: "10:20", location: "", gps: "", gps_decimal: "",
			  duration: "40:00 min", depth: "18.5 m", airTemp: "28.0 °C", waterTemp: "26.0 °C",
			  suit: "", buddy: "", divemaster: "", notes: "", sumWeight: "4.0 kg", singleWeight: true,
			  startPressure: "200 bar", endPressure: "50 bar", firstGas: "EAN32", getCylinder: "",
			  sac: "", rating: 3, visibility: 4, noDive: true }
		for (var k in overrides)
			d[k] = overrides[k]
		return d
	}
	readonly property var dives: [
		dive(7, { location: "Reef", suit: "7mm wet", buddy: "Ann, Bo", singleWeight: false, sumWeight: "6.0 kg",
			  notes: "Turtle &lt;b&gt;<br>second line", getCylinder: "AL80", gps: "27.123456 34.456789",
			  gps_decimal: "27.123456 34.456789" }),
		dive(6, { location: "Quarry", buddy: "Cy", divemaster: "Bo" }),
		dive(5, { location: "Lake" })
	]

	ListModel {
		id: diveModel
		dynamicRoles: true
		function getIdxForId(id) {
			for (var i = 0; i < count; i++)
				if (get(i).dive.id === id)
					return i
			return -1
		}
		function getDiveId(index) {
			return index >= 0 && index < count ? get(index).dive.id : -1
		}
		function at(index) {
			return index >= 0 && index < count ? get(index).dive : null
		}
		// as the controller's model finds a dive again: by id, else by its start time
		function diveKey(index) {
			var d = get(index).dive
			return { id: d.id, identity: "0", timestamp: d.timestamp }
		}
		function rowOfDive(key) {
			var row = getIdxForId(key.id)
			for (var i = 0; row < 0 && i < count; i++)
				if (get(i).dive.timestamp === key.timestamp)
					row = i
			return row
		}
		function rowClosestTo(timestamp) {
			var best = -1
			for (var i = 0; i < count; i++)
				if (best < 0 || Math.abs(get(i).dive.timestamp - timestamp) <
						 Math.abs(get(best).dive.timestamp - timestamp))
					best = i
			return best
		}
	}

	DiveDetails {
		id: detailsWindow
		width: root.width
		height: root.height
	}

	function reset() {
		detailsWindow.state = "view"
		if (diveModel.count !== 3) {
			diveModel.clear()
			for (var i = 0; i < dives.length; i++)
				diveModel.append({ dive: dives[i] })
		}
		manager.commits = []
		manager.log = []
		manager.aborted = []
		manager.deleted = []
		manager.undone = []
		manager.removed = null
		manager.refuses = false
		stackView.pops = 0
		root.notifications = []
	}

	TestCase {
		name: "EditForm"
		when: windowShown

		function init() {
			root.reset()
		}
		function field(name) {
			var item = findChild(detailsWindow, name)
			verify(item, name)
			return item
		}
		function edit(index) {
			detailsWindow.showDiveIndex(index)
			findChild(detailsWindow, "saveEditAction").trigger()
			compare(detailsWindow.state, "edit")
			// the form grows in
			tryCompare(findChild(detailsWindow, "diveDetailsEditScroll"), "scale", 1)
		}
		function typeInto(item, text) {
			item.forceActiveFocus()
			item.selectAll()
			keyClick(Qt.Key_Delete)
			for (var i = 0; i < text.length; i++)
				keyClick(text[i])
		}

		function test_opening_fills_the_form_from_the_dive() {
			edit(0)
			compare(manager.log, ["save/edit button triggered"])
			compare(field("editHeading").text, "Dive 7")
			compare(field("dateInput").text, "2017-03-13 10:20")
			compare(field("locationInput").text, "Reef")
			compare(field("gpsInput").text, "27.123456 34.456789")
			compare(field("depthInput").text, "18.5 m")
			compare(field("suitInput").text, "7mm wet")
			compare(field("suitInput").currentIndex, 1)
			compare(field("cylinderInput").text, "AL80")
			compare(field("gasmixInput").text, "EAN32")
			compare(field("ratingBox").value, 3)
			compare(field("visibilityBox").value, 4)
			verify(String(field("notesInput").text).indexOf("Turtle &lt;b&gt;") >= 0)
			// several buddies are one placeholder, several weight systems a read-only text
			compare(field("buddyInput").text, "Multiple Buddies")
			compare(field("weightInput").text, "cannot edit multiple weight systems")
			verify(field("weightInput").readOnly)
			// the position row only with a position source
			verify(!field("gpsCheckbox").visible)
		}

		function test_a_recorded_profile_keeps_depth_and_duration_read_only() {
			edit(2)
			verify(field("depthInput").readOnly)
			verify(field("durationInput").readOnly)
			verify(field("profileHint").visible)
			detailsWindow.endEditMode()
			edit(1)
			verify(!field("depthInput").readOnly)
			verify(!field("durationInput").readOnly)
			verify(!field("profileHint").visible)
		}

		function test_a_single_weight_is_editable_and_one_buddy_its_own_hint() {
			edit(1)
			compare(field("weightInput").text, "4.0 kg")
			verify(!field("weightInput").readOnly)
			compare(field("buddyInput").text, "Cy")
			compare(field("buddyInput").currentIndex, 2)
			compare(field("divemasterInput").text, "Bo")
			compare(field("suitInput").text, "")
			compare(field("suitInput").currentIndex, -1)
		}

		function test_validators_data() {
			return [
				{ tag: "ean lower", field: "gasmixInput", typed: "ean32", shown: "ean32" },
				{ tag: "air", field: "gasmixInput", typed: "AIR", shown: "AIR" },
				{ tag: "oxygen", field: "gasmixInput", typed: "100", shown: "100" },
				{ tag: "trimix", field: "gasmixInput", typed: "21/35", shown: "21/35" },
				{ tag: "ean100", field: "gasmixInput", typed: "EAN100", shown: "EAN100" },
				{ tag: "ean four digits", field: "gasmixInput", typed: "EAN3232", shown: "EAN32" },
				{ tag: "three digits", field: "gasmixInput", typed: "321", shown: "32" },
				{ tag: "depth minus", field: "depthInput", typed: "-12 m", shown: "12 m" },
				{ tag: "duration minus", field: "durationInput", typed: "-45", shown: "45" },
			]
		}
		function test_validators(data) {
			edit(1)
			var item = field(data.field)
			typeInto(item, data.typed)
			compare(item.text, data.shown)
		}

		function test_hint_fields_complete_and_follow_the_page() {
			edit(1)
			var suit = field("suitInput")
			typeInto(suit, "Dr")
			tryCompare(suit, "text", "Drysuit")
			compare(detailsWindow.suitText, "Drysuit")
			compare(detailsWindow.suitIndex, 2)
			// what the window does when a dive is added
			detailsWindow.suitModel = ["Shorty"]
			detailsWindow.suitIndex = -1
			compare(suit.text, "")
			detailsWindow.suitText = "Hood"
			compare(suit.text, "Hood")
		}

		function test_a_known_site_brings_its_position() {
			edit(0)
			var location = field("locationInput")
			typeInto(location, "Quarry")
			location.editingFinished()
			compare(field("gpsInput").text, "50.100000 8.200000")
			// a new name keeps the coordinates
			typeInto(location, "Wreck")
			location.editingFinished()
			compare(field("gpsInput").text, "50.100000 8.200000")
		}

		function test_the_current_position_with_a_position_source() {
			manager.locationServiceAvailable = true
			edit(1)
			var box = field("gpsCheckbox")
			verify(box.visible)
			verify(!box.checked)
			mouseClick(box)
			verify(detailsWindow.gpsCheckbox)
			compare(field("gpsInput").text, "1.000000 2.000000")
			manager.locationServiceAvailable = false
			// opening the form again clears the box
			findChild(detailsWindow, "cancelEditAction").trigger()
			edit(1)
			verify(!box.checked)
		}

		function test_save_hands_the_19_fields_in_order() {
			edit(0)
			typeInto(field("depthInput"), "21 m")
			typeInto(field("suitInput"), "5mm")
			field("ratingBox").increase()
			field("notesInput").text = "Seal"
			findChild(detailsWindow, "saveEditAction").trigger()
			compare(detailsWindow.state, "view")
			compare(manager.commits.length, 1)
			var args = manager.commits[0]
			compare(args.length, 19)
			var notes = args[12]
			args[12] = "<notes>"
			compare(args, ["70", "2017-03-13 10:20", "Reef", "27.123456 34.456789", "40:00 min", "21 m",
				       "28.0 °C", "26.0 °C", "5mm", "Multiple Buddies", "", "cannot edit multiple weight systems",
				       "<notes>", "200 bar", "50 bar", "EAN32", "AL80", 4, 4])
			// the text area's rich text
			verify(notes.indexOf("<html>") >= 0 && notes.indexOf("Seal") >= 0, notes)
			compare(detailsWindow.currentIndex, 0)
			tryCompare(findChild(detailsWindow, "diveDetailsEditScroll"), "visible", false)
		}

		function test_cancel_and_back_key() {
			edit(1)
			findChild(detailsWindow, "cancelEditAction").trigger()
			compare(detailsWindow.state, "view")
			compare(manager.commits.length, 0)
			compare(manager.aborted, [])

			// edit: back ends editing and stays on the page
			edit(1)
			detailsWindow.forceActiveFocus()
			keyPress(Qt.Key_Back)
			keyRelease(Qt.Key_Back)
			compare(detailsWindow.state, "view")
			compare(stackView.pops, 0)

			// add: the new dive is given up, the page goes
			detailsWindow.state = "add"
			detailsWindow.dive_id = 99
			detailsWindow.forceActiveFocus()
			keyPress(Qt.Key_Back)
			keyRelease(Qt.Key_Back)
			compare(detailsWindow.state, "view")
			compare(manager.aborted, [99])
			compare(stackView.pops, 1)

			detailsWindow.state = "add"
			detailsWindow.dive_id = 98
			findChild(detailsWindow, "cancelEditAction").trigger()
			compare(manager.aborted, [99, 98])
		}

		function test_actions_follow_the_state() {
			detailsWindow.showDiveIndex(0)
			var actions = detailsWindow.actions
			compare(actions.main.icon.name, "document-edit")
			compare(actions.right.text, "Delete dive")
			verify(actions.left !== null)
			edit(0)
			compare(actions.main.icon.name, "document-save")
			compare(actions.right.text, "Cancel edit")
			compare(actions.left, null)
		}

		function test_no_current_page_no_form() {
			diveModel.clear()
			detailsWindow.startEditMode()
			compare(detailsWindow.state, "view")
			compare(manager.log, ["DiveDetails trying to access undefined currentItem.modelData"])
		}
	}

	TestCase {
		name: "DeleteUndo"
		when: windowShown

		function init() {
			root.reset()
		}

		function test_delete_shows_undo_that_restores_the_index() {
			detailsWindow.showDiveIndex(1)
			findChild(detailsWindow, "deleteDiveAction").trigger()
			// not while the action's handler runs: its control may go with the page's changes
			compare(manager.deleted, [])
			tryCompare(manager, "deleted", [60])
			compare(stackView.pops, 1)
			compare(diveModel.count, 2)
			compare(root.notifications.length, 1)
			var n = root.notifications[0]
			compare(n.message, "Dive deleted")
			verify(n.timeout >= 8000)
			compare(n.actionText, "Undo")
			detailsWindow.showDiveIndex(0)
			n.callBack()
			compare(manager.undone, [60])
			compare(diveModel.count, 3)
			compare(detailsWindow.currentIndex, 1)
			compare(detailsWindow.currentDive.id, 60)
		}

		function test_a_refused_deletion_offers_no_undo_and_keeps_the_page() {
			detailsWindow.showDiveIndex(1)
			manager.refuses = true
			findChild(detailsWindow, "deleteDiveAction").trigger()
			tryCompare(manager, "deleted", [60])
			wait(50)
			compare(stackView.pops, 0)
			compare(root.notifications, [])
			compare(diveModel.count, 3)
			compare(detailsWindow.currentDive.id, 60)
		}

		function test_a_refused_undo_leaves_the_pager() {
			detailsWindow.showDiveIndex(2)
			findChild(detailsWindow, "deleteDiveAction").trigger()
			tryCompare(manager, "deleted", [50])
			manager.removed = null
			detailsWindow.showDiveIndex(0)
			root.notifications[0].callBack()
			compare(manager.undone, [50])
			compare(detailsWindow.currentIndex, 0)
		}
	}

	// The list read again under the page, as a sync does: every dive comes back with a new id.
	TestCase {
		name: "Reload"
		when: windowShown

		function init() {
			root.reset()
		}
		function cleanup() {
			diveModel.clear()
		}
		function reload(numbers) {
			diveModel.clear()
			for (var i = 0; i < dives.length; i++) {
				if (numbers.indexOf(dives[i].number) < 0)
					continue
				var d = JSON.parse(JSON.stringify(dives[i]))
				d.id += 1
				diveModel.append({ dive: d })
			}
		}

		function test_the_page_keeps_its_dive_under_its_new_id() {
			detailsWindow.showDiveIndex(1)
			reload([7, 6, 5])
			tryCompare(detailsWindow, "currentIndex", 1)
			tryVerify(function() { return detailsWindow.currentDive && detailsWindow.currentDive.id === 61 })
			compare(detailsWindow.title, "Quarry")
			compare(root.notifications, [])
			findChild(detailsWindow, "deleteDiveAction").trigger()
			tryCompare(manager, "deleted", [61])
		}

		function test_a_dive_gone_gives_way_to_the_closest_and_the_diver_is_told() {
			detailsWindow.showDiveIndex(1)
			reload([7, 5])
			tryVerify(function() { return detailsWindow.currentDive && detailsWindow.currentDive.number === 7 })
			compare(root.notifications.length, 1)
			verify(root.notifications[0].message.indexOf("no longer in the dive log") >= 0)
			findChild(detailsWindow, "deleteDiveAction").trigger()
			tryCompare(manager, "deleted", [71])
		}

		function test_an_open_edit_follows_its_dive_or_closes_when_it_is_gone() {
			detailsWindow.showDiveIndex(1)
			findChild(detailsWindow, "saveEditAction").trigger()
			compare(detailsWindow.state, "edit")
			reload([7, 6, 5])
			tryCompare(detailsWindow, "dive_id", 61)
			compare(detailsWindow.state, "edit")
			reload([7, 5])
			tryCompare(detailsWindow, "state", "view")
			compare(root.notifications.length, 1)
			verify(root.notifications[0].message.indexOf("the edit was not saved") >= 0)
			compare(manager.commits, [])
		}
	}
}
