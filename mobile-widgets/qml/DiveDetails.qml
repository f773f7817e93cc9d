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
	title: state !== "add" && currentItem && currentItem.modelData ? currentItem.modelData.dive.location : qsTr("Dive details")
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

	// the dive of the current pager page, or null
	readonly property var currentDive: currentItem && currentItem.modelData ? currentItem.modelData.dive : null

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
		onTriggered: {
			var deletedId = detailsWindow.currentDive.id
			var deletedIndex = detailsWindow.currentIndex
			manager.deleteDive(deletedId)
			stackView.pop()
			offerUndo("Dive deleted", function() {
				if (manager.undoDelete(deletedId))
					detailsWindow.showDiveIndex(deletedIndex)
			})
		}
	}

	property QtObject cancelAction: Kirigami.Action {
		objectName: "cancelEditAction"
		icon.name: "dialog-cancel"
		text: qsTr("Cancel edit")
		onTriggered: detailsWindow.endEditMode()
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

	function showDiveIndex(index) {
		diveDetailsListView.currentIndex = index
		diveDetailsListView.positionViewAtIndex(index, ListView.Beginning)
	}

	// the text at a hint position, none for -1
	function hintAt(list, index) {
		return list && index >= 0 && index < list.length ? String(list[index]) : ""
	}
	function hintIndex(list, text) {
		return list ? list.indexOf(text) : -1
	}

	function startEditMode() {
		if (!currentItem || !currentItem.modelData || !currentItem.modelData.dive) {
			manager.appendTextToLog("DiveDetails trying to access undefined currentItem.modelData")
			return
		}
		var dive = currentItem.modelData.dive
		dive_id = dive.id
		number = dive.number
		date = dive.date + " " + dive.time
		locationModel = dive.locationList
		location = dive.location
		gps = dive.gps
		gpsCheckbox = false
		duration = dive.duration
		depth = dive.depth
		profileEditable = manager.profileEditable(dive.id)
		airtemp = dive.airTemp
		watertemp = dive.waterTemp
		suitModel = dive.suitList
		suitIndex = hintIndex(suitModel, dive.suit)
		suitText = hintAt(suitModel, suitIndex)
		buddyModel = dive.buddyList
		// several buddies are edited as one placeholder that saving leaves alone
		buddyIndex = hintIndex(buddyModel, dive.buddy.indexOf(",") > 0 ? qsTr("Multiple Buddies") : dive.buddy)
		buddyText = hintAt(buddyModel, buddyIndex)
		divemasterModel = dive.divemasterList
		divemasterIndex = hintIndex(divemasterModel, dive.divemaster)
		divemasterText = hintAt(divemasterModel, divemasterIndex)
		notes = dive.notes
		weight = dive.singleWeight ? manager.formWeight(dive.id) : "cannot edit multiple weight systems"
		startpressure = dive.startPressure
		endpressure = dive.endPressure
		gasmix = manager.formGasMix(dive.id)
		cylinderModel = dive.cylinderList
		cylinderIndex = hintIndex(cylinderModel, dive.getCylinder)
		cylinderText = hintAt(cylinderModel, cylinderIndex)
		rating = dive.rating
		visibility = dive.visibility
		state = "edit"
	}

	function saveData() {
		state = "view"
		manager.commitChanges(String(dive_id), date, location, gps, duration, depth, airtemp, watertemp,
				      suitText, buddyText, divemasterText, weight, notes, startpressure, endpressure,
				      gasmix, cylinderText, rating, visibility)
		// the edit may have moved the dive in the list, or it is a new one
		var index = diveModel.getIdxForId(dive_id)
		currentIndex = index
		// its page shows it again, profile included
		if (currentItem && currentItem.diveView) {
			currentItem.diveView.profile.diveId = String(dive_id)
			currentItem.diveView.profile.update()
		}
		Qt.inputMethod.hide()
		showDiveIndex(index)
	}

	function endEditMode() {
		if (state === "add")
			manager.addDiveAborted(dive_id)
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
		onMovementEnded: currentIndex = indexAt(contentX + 1, 1)
		onCurrentItemChanged: {
			if (currentItem && currentItem.modelData)
				manager.selectedDiveTimestamp = currentItem.modelData.dive.timestamp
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
