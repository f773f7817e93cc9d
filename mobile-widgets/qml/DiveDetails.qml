import QtQuick 2.12
import org.kde.kirigami 2.10 as Kirigami

// Stands in for the details page until it is built: the names the window and the dive list use.
Kirigami.Page {
	id: detailsPage
	objectName: "DiveDetails"
	title: qsTr("Dive details")
	state: "view"
	states: [
		State { name: "view" },
		State { name: "edit" },
		State { name: "add" }
	]

	property int currentIndex: -1
	property Item currentItem: null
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

	function showDiveIndex(index) {
		currentIndex = index
	}
	function endEditMode() {
		state = "view"
	}
}
