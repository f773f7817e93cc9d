import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import org.kde.kirigami 2.10 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0

// The details page: a pager of dive views over the dive list, and the form that edits or adds a
// dive. The form's values live here so the window can fill them when a dive is added.
Kirigami.Page {
	id: detailsWindow
	objectName: "DiveDetails"
	// the pager's dive is not the one being added
	title: state !== "add" && currentDive ? currentDive.location : qsTr("Dive details")
	topPadding: Kirigami.Units.gridUnit * 2
	leftPadding: 0
	rightPadding: 0
	bottomPadding: 0
	background: Rectangle {
		color: tolvenmarkTheme.backgroundColor
	}
	state: "view"
	states: [
		State { name: "view" },
		State {
			name: "edit"
			PropertyChanges { target: detailsEditScroll; visible: true; scale: 1 }
		},
		State {
			name: "add"
			PropertyChanges { target: detailsEditScroll; visible: true; scale: 1 }
		}
	]
	transitions: [
		Transition {
			from: "view"
			to: "*"
			SequentialAnimation {
				PropertyAnimation { target: detailsEditScroll; property: "visible"; duration: 10 }
				NumberAnimation {
					target: detailsEditScroll
					property: "scale"
					duration: 400
					easing.type: Easing.InOutQuad
				}
			}
		},
		Transition {
			from: "*"
			to: "view"
			SequentialAnimation {
				NumberAnimation {
					target: detailsEditScroll
					property: "scale"
					duration: 400
					easing.type: Easing.InOutQuad
				}
				PropertyAnimation { target: detailsEditScroll; property: "visible"; duration: 10 }
			}
		}
	]
	onStateChanged: {
		if (state !== "view")
			scrollFormToTop.restart()
	}

	property alias currentIndex: diveDetailsListView.currentIndex
	property alias currentItem: diveDetailsListView.currentItem
	property alias pager: diveDetailsListView
	property int dive_id
	property int number
	property string date
	property string location
	property var locationModel: []
	property string gps
	property string duration
	property string depth
	property string airtemp
	property string watertemp
	property string notes
	property string weight
	property string startpressure
	property string endpressure
	property string gasmix
	property int suitIndex: -1
	property string suitText
	property var suitModel: []
	property int buddyIndex: -1
	property string buddyText
	property var buddyModel: []
	property int divemasterIndex: -1
	property string divemasterText
	property var divemasterModel: []
	property int cylinderIndex: -1
	property string cylinderText
	property var cylinderModel: []
	property bool gpsCheckbox: false
	property int rating: 0
	property int visibility: 0
	// depth and duration of a dive recorded by a dive computer come from its profile
	property bool profileEditable: true

	// set once the page has been visible: from then on its pages keep their views
	property bool everShown: false
	onVisibleChanged: if (visible) everShown = true

	// The dive the page shows, as a rebuilt list finds it again (DiveListSortModel.diveKey): a sync
	// that read the log again, Apply GPS fixes or a download taken in. Rows move and run-time ids
	// change with such a rebuild, so the pager's index alone would name another dive.
	property var heldDive: null
	// The list was emptied since the page last found its dive: a dive missing now went with a reload.
	property bool listRebuilt: false
	// The form's save waits for the sync with the cloud to end: the form stays, and saves again then.
	property bool saveHeld: false

	// The held dive while the pager shows it, else null: every action of the page is this dive's.
	readonly property var currentDive: currentItem && currentItem.modelData && currentItem.modelData.dive &&
					   heldDive && currentItem.modelData.dive.id === heldDive.id ? currentItem.modelData.dive : null

	actions.main: saveEditAction
	actions.right: state === "view" ? deleteAction : cancelAction
	actions.left: state === "view" && currentDive && currentDive.gps !== "" ? mapAction : null

	property QtObject saveEditAction: Kirigami.Action {
		objectName: "saveEditAction"
		icon.name: detailsWindow.state === "view" ? "document-edit" : "document-save"
		onTriggered: {
			manager.appendTextToLog("save/edit button triggered")
			if (detailsWindow.state === "view")
				detailsWindow.startEditMode()
			else
				detailsWindow.saveData()
		}
	}

	property QtObject deleteAction: Kirigami.Action {
		objectName: "deleteDiveAction"
		icon.name: "trash-empty"
		text: qsTr("Delete dive")
		enabled: detailsWindow.currentDive !== null
		// At a phone's width this may be an entry of the header's menu, which the page's changed
		// actions make anew: the deletion waits until the entry's handler has returned.
		onTriggered: Qt.callLater(detailsWindow.deleteDive, detailsWindow.currentDive.id)
	}

	property QtObject cancelAction: Kirigami.Action {
		objectName: "cancelEditAction"
		icon.name: "dialog-cancel"
		text: qsTr("Cancel edit")
		onTriggered: detailsWindow.cancelEdit()
	}

	property QtObject mapAction: Kirigami.Action {
		objectName: "showOnMapAction"
		icon.name: "gps"
		text: qsTr("Show on map")
		onTriggered: {
			if (detailsWindow.currentDive)
				showMap(detailsWindow.currentDive.gps_decimal)
		}
	}

	function deleteDive(deletedId) {
		var held = heldDive
		// the diver's own deletion: nothing to follow
		heldDive = null
		// refused while the log is read or synced: the controller said why, and the dive stays
		if (!manager.deleteDive(deletedId)) {
			heldDive = held
			return
		}
		stackView.pop()
		offerUndo(qsTr("Dive deleted"), function() {
			// during the deletion's sync the dive comes back once the sync is done
			var index = manager.undoDelete(deletedId) ? diveModel.getIdxForId(deletedId) : -1
			if (index >= 0)
				detailsWindow.showDiveIndex(index)
		})
	}

	function showDiveIndex(index) {
		holdRow(index)
		diveDetailsListView.currentIndex = index
		diveDetailsListView.positionViewAtIndex(index, ListView.Beginning)
	}

	function holdRow(index) {
		var key = index >= 0 ? diveModel.diveKey(index) : null
		heldDive = key && key.id !== undefined ? key : null
		if (heldDive)
			manager.selectedDiveTimestamp = heldDive.timestamp
	}

	// After the list changed: the held dive again, wherever it is now; a dive gone gives way to the
	// one closest in time, and a diver looking at it is told.
	function followHeldDive() {
		// a dive being added is the form's until it is saved, numbered after dives taken in
		// meanwhile; an empty list may be a log still read
		if (state === "add")
			number = manager.getNumber(String(dive_id))
		if (state === "add" || !heldDive || diveModel.rowCount() === 0)
			return
		var rebuilt = listRebuilt
		listRebuilt = false
		var formHeld = state === "edit" && dive_id === heldDive.id
		var row = diveModel.rowOfDive(heldDive)
		if (row >= 0) {
			if (row !== currentIndex || !currentDive || currentDive.id !== diveModel.getDiveId(row))
				showDiveIndex(row)
			else
				holdRow(row)
			if (formHeld)
				dive_id = heldDive.id
			return
		}
		var timestamp = heldDive.timestamp
		if (formHeld) {
			// a save that waits is the controller's: it finds the dive by identity once the
			// sync is over, or says that it is gone
			if (saveHeld)
				return
			endEditMode()
			showPassiveNotification(qsTr("The dive being edited is no longer in the dive log: the edit was not saved"), 8000)
		} else if (rebuilt && visible) {
			showPassiveNotification(qsTr("The dive shown is no longer in the dive log: the one closest in time is shown"), 5000)
		}
		showDiveIndex(diveModel.rowClosestTo(timestamp))
	}
	Connections {
		target: diveModel
		function onRowsRemoved() {
			if (diveModel.rowCount() === 0)
				detailsWindow.listRebuilt = true
			Qt.callLater(detailsWindow.followHeldDive)
		}
		function onRowsInserted() { Qt.callLater(detailsWindow.followHeldDive) }
		function onModelReset() {
			detailsWindow.listRebuilt = true
			Qt.callLater(detailsWindow.followHeldDive)
		}
		function onLayoutChanged() { Qt.callLater(detailsWindow.followHeldDive) }
	}
	// a job that leaves the list as it was still may have brought dives that hold the added
	// dive's number: it is worked out again once the log is back
	Connections {
		target: manager
		function onLogLoadingChanged() {
			if (detailsWindow.state === "add" && !manager.logLoading)
				detailsWindow.number = manager.getNumber(String(detailsWindow.dive_id))
		}
	}

	// the text at a hint position, none for -1
	function hintAt(list, index) {
		return list && index >= 0 && index < list.length ? String(list[index]) : ""
	}
	function hintIndex(list, text) {
		return list ? list.indexOf(text) : -1
	}

	function startEditMode() {
		// the pager's page may still show a row the list has just dropped
		if (!currentDive || diveModel.getIdxForId(currentDive.id) < 0) {
			manager.appendTextToLog("DiveDetails trying to access undefined currentItem.modelData")
			return
		}
		var dive = currentDive
		// While a sync's job holds the log's tables, the hints are those kept when it began: the
		// form takes the dive's own texts, which a hint list kept earlier may not hold.
		var busy = manager.logLoading
		// Each list once: a list is built from every dive of the log.
		var hints = manager.hintLists(false)
		dive_id = dive.id
		number = dive.number
		date = dive.date + " " + dive.time
		locationModel = hints.locations
		location = dive.location
		gps = dive.gps
		gpsCheckbox = false
		duration = dive.duration
		depth = dive.depth
		profileEditable = manager.profileEditable(dive.id)
		airtemp = dive.airTemp
		watertemp = dive.waterTemp
		suitModel = hints.suits
		suitIndex = hintIndex(suitModel, dive.suit)
		suitText = busy ? dive.suit : hintAt(suitModel, suitIndex)
		buddyModel = hints.buddies
		// several buddies are edited as one placeholder that saving leaves alone
		var buddy = dive.buddy.indexOf(",") > 0 ? qsTr("Multiple Buddies") : dive.buddy
		buddyIndex = hintIndex(buddyModel, buddy)
		buddyText = busy ? buddy : hintAt(buddyModel, buddyIndex)
		divemasterModel = hints.divemasters
		divemasterIndex = hintIndex(divemasterModel, dive.divemaster)
		divemasterText = busy ? dive.divemaster : hintAt(divemasterModel, divemasterIndex)
		notes = dive.notes
		weight = dive.singleWeight ? manager.formWeight(dive.id) : "cannot edit multiple weight systems"
		startpressure = dive.startPressure
		endpressure = dive.endPressure
		gasmix = manager.formGasMix(dive.id)
		cylinderModel = hints.cylinders
		cylinderIndex = hintIndex(cylinderModel, dive.getCylinder)
		cylinderText = busy ? dive.getCylinder : hintAt(cylinderModel, cylinderIndex)
		rating = dive.rating
		visibility = dive.visibility
		state = "edit"
		// a save writes only what the diver changes from here
		manager.formOpened(String(dive_id), formValues())
	}

	function formValues() {
		return [date, location, gps, duration, depth, airtemp, watertemp, suitText, buddyText, divemasterText,
			weight, notes, startpressure, endpressure, gasmix, cylinderText, rating, visibility]
	}

	// A save that syncs may read the log anew: every run-time id changes and the form's id may name
	// another dive, so the page goes by the id the controller found the saved dive under; -2 when
	// nothing was saved yet (a sync makes the save wait, a read refuses it).
	function commitForm() {
		return manager.commitChanges(String(dive_id), date, location, gps, duration, depth, airtemp,
					     watertemp, suitText, buddyText, divemasterText, weight, notes,
					     startpressure, endpressure, gasmix, cylinderText, rating, visibility)
	}

	function saveData() {
		var savedId = commitForm()
		// Nothing taken: the form keeps every value. A sync makes the save wait for its end, a read
		// refuses it; the controller says which.
		if (savedId < -1) {
			saveHeld = manager.savesWait
			return
		}
		formSaved(savedId)
	}

	function formSaved(savedId) {
		saveHeld = false
		manager.formClosed()
		state = "view"
		Qt.inputMethod.hide()
		// the edit may have moved the dive in the list, or it is a new one
		var index = diveModel.getIdxForId(savedId)
		if (index < 0)
			return
		dive_id = savedId
		currentIndex = index
		// its page shows it again, profile included
		if (currentItem && currentItem.diveView) {
			currentItem.diveView.profile.diveId = String(savedId)
			currentItem.diveView.profile.update()
		}
		showDiveIndex(index)
	}

	// The controller holds the save that waits for the sync: it takes what was typed meanwhile
	// before it saves, and says when the save is made.
	Connections {
		target: manager
		function onHeldFormDue() {
			if (detailsWindow.saveHeld && detailsWindow.state !== "view")
				detailsWindow.commitForm()
		}
		function onHeldFormSaved(savedId) {
			if (detailsWindow.saveHeld)
				detailsWindow.formSaved(savedId)
		}
	}

	// The diver drops the form, also a save that waits.
	function cancelEdit() {
		if (saveHeld) {
			manager.dropHeldForm()
			saveHeld = false
			showPassiveNotification(state === "add" ? qsTr("The dive being added was not saved")
								 : qsTr("The edit was not saved"), "short")
		}
		endEditMode()
	}

	// Leaving the form: a save that waits keeps what the form holds now and is saved once the sync
	// is over, else what was typed is dropped.
	function endEditMode() {
		if (saveHeld)
			commitForm()
		else if (state === "add")
			manager.addDiveAborted(dive_id)
		manager.formClosed()
		saveHeld = false
		state = "view"
		focus = false
		Qt.inputMethod.hide()
	}

	Keys.onReleased: {
		if (event.key !== Qt.Key_Back)
			return
		if (state === "edit") {
			endEditMode()
			event.accepted = true
		} else if (state === "add") {
			endEditMode()
			stackView.pop()
			event.accepted = true
		} else {
			// not consumed: the window's page row sees it too
			stackView.pop()
		}
	}

	ListView {
		id: diveDetailsListView
		objectName: "diveDetailsPager"
		anchors.fill: parent
		visible: detailsWindow.state === "view"
		model: diveModel
		currentIndex: -1
		orientation: ListView.Horizontal
		snapMode: ListView.SnapOneItem
		highlightRangeMode: ListView.StrictlyEnforceRange
		boundsBehavior: Flickable.StopAtBounds
		maximumFlickVelocity: width * 5
		clip: true
		onMovementEnded: {
			currentIndex = indexAt(contentX + 1, 1)
			detailsWindow.holdRow(currentIndex)
		}
		delegate: Flickable {
			id: internalScrollView
			objectName: "diveDetailsPage" + index
			width: ListView.view ? ListView.view.width : 0
			height: ListView.view ? ListView.view.height : 0
			contentHeight: viewLoader.height
			contentWidth: width
			clip: true
			flickableDirection: Flickable.VerticalFlick
			boundsBehavior: Flickable.StopAtBounds
			// the list row; its dive is the wrapper the view reads
			property var modelData: model
			readonly property var diveView: viewLoader.item
			Controls.ScrollBar.vertical: Controls.ScrollBar {}
			// The pages exist from the start, hidden; their views and profiles are made once the
			// page is first shown, not while the log is being listed.
			Loader {
				id: viewLoader
				width: internalScrollView.width
				active: detailsWindow.visible || detailsWindow.everShown
				sourceComponent: DiveDetailsView {
					width: internalScrollView.width
					diveData: internalScrollView.modelData.dive
				}
			}
		}
		Controls.ScrollIndicator.horizontal: Controls.ScrollIndicator {}
	}

	Flickable {
		id: detailsEditScroll
		objectName: "diveDetailsEditScroll"
		anchors.fill: parent
		anchors.margins: Kirigami.Units.smallSpacing
		visible: false
		scale: 0.3
		contentWidth: width
		contentHeight: detailsEdit.height
		clip: true
		flickableDirection: Flickable.VerticalFlick
		boundsBehavior: Flickable.StopAtBounds
		Controls.ScrollBar.vertical: Controls.ScrollBar {}
		DiveDetailsEdit {
			id: detailsEdit
			width: detailsEditScroll.width
		}
	}
	NumberAnimation {
		id: scrollFormToTop
		target: detailsEditScroll
		property: "contentY"
		to: 0
		duration: 200
	}
}
