import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import org.kde.kirigami 2.10 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0

// The details page: a pager of dive views over the dive list. The edit form's values live here so
// the window can fill them when a dive is added.
Kirigami.Page {
	id: detailsWindow
	objectName: "DiveDetails"
	title: currentItem && currentItem.modelData ? currentItem.modelData.dive.location : qsTr("Dive details")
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
		State { name: "edit" },
		State { name: "add" }
	]

	property alias currentIndex: diveDetailsListView.currentIndex
	property alias currentItem: diveDetailsListView.currentItem
	property alias pager: diveDetailsListView
	property string dive_id
	property string number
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

	// the dive of the current pager page, or null
	readonly property var currentDive: currentItem && currentItem.modelData ? currentItem.modelData.dive : null

	actions.left: state === "view" && currentDive && currentDive.gps !== "" ? mapAction : null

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
			contentHeight: diveView.height
			contentWidth: width
			clip: true
			flickableDirection: Flickable.VerticalFlick
			boundsBehavior: Flickable.StopAtBounds
			// the list row; its dive is the wrapper the view reads
			property var modelData: model
			property alias diveView: diveView
			Controls.ScrollBar.vertical: Controls.ScrollBar {}
			DiveDetailsView {
				id: diveView
				width: internalScrollView.width
				diveData: internalScrollView.modelData.dive
			}
		}
		Controls.ScrollIndicator.horizontal: Controls.ScrollIndicator {}
	}
}
