import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtQuick.Layouts 1.12
import org.kde.kirigami 2.10 as Kirigami

// The stored GPS fixes, newest first; each can be deleted or shown on a map.
Kirigami.ScrollablePage {
	id: gpsListWindow
	objectName: "gpsList"
	title: qsTr("GPS Fixes")
	// sized before it is pushed, as the log page, so that the list does not size the page
	implicitWidth: Kirigami.Units.gridUnit * 20
	implicitHeight: Kirigami.Units.gridUnit * 30
	background: Rectangle {
		color: tolvenmarkTheme.backgroundColor
	}

	// after the swipe item's click handler has finished: the deletion refills the list, and a row
	// gone under its own handler breaks that handler
	function deleteFix(when) {
		manager.deleteGpsFix(when)
	}

	Component {
		id: gpsDelegate
		Kirigami.SwipeListItem {
			id: gpsFix
			objectName: "gpsFixRow"
			property var fixWhen: when
			// the row and its action icons in the window's theme, readable in the dark one too
			backgroundColor: tolvenmarkTheme.backgroundColor
			activeBackgroundColor: tolvenmarkTheme.primaryColor
			textColor: tolvenmarkTheme.textColor
			Kirigami.Theme.inherit: false
			Kirigami.Theme.backgroundColor: tolvenmarkTheme.backgroundColor
			Kirigami.Theme.textColor: tolvenmarkTheme.textColor
			// values share what the actions leave and wrap: on a narrow phone nothing runs under them
			contentItem: GridLayout {
				id: grid
				// a narrow phone gets one caption and value per line; sized from the list, as sizing
				// from the row's own width made a binding loop
				columns: gpsListView.width >= Kirigami.Units.gridUnit * 24 ? 4 : 2
				columnSpacing: Kirigami.Units.smallSpacing
				rowSpacing: 0
				Controls.Label {
					text: qsTr("Date: ")
					opacity: 0.6
					font.pointSize: tolvenmarkTheme.smallPointSize
					color: tolvenmarkTheme.textColor
				}
				Controls.Label {
					objectName: "gpsFixDate"
					text: date
					Layout.minimumWidth: gpsListView.width / 5
					Layout.preferredWidth: 0
					Layout.fillWidth: true
					wrapMode: Text.Wrap
					font.pointSize: tolvenmarkTheme.smallPointSize
					color: tolvenmarkTheme.textColor
				}
				Controls.Label {
					text: qsTr("Name: ")
					opacity: 0.6
					font.pointSize: tolvenmarkTheme.smallPointSize
					color: tolvenmarkTheme.textColor
				}
				Controls.Label {
					objectName: "gpsFixName"
					text: name
					textFormat: Text.PlainText
					Layout.minimumWidth: gpsListView.width / 5
					Layout.preferredWidth: 0
					Layout.fillWidth: true
					wrapMode: Text.Wrap
					font.pointSize: tolvenmarkTheme.smallPointSize
					color: tolvenmarkTheme.textColor
				}
				Controls.Label {
					text: qsTr("Latitude: ")
					opacity: 0.6
					font.pointSize: tolvenmarkTheme.smallPointSize
					color: tolvenmarkTheme.textColor
				}
				Controls.Label {
					objectName: "gpsFixLatitude"
					Layout.preferredWidth: 0
					Layout.fillWidth: true
					wrapMode: Text.WrapAnywhere
					text: latitude
					font.pointSize: tolvenmarkTheme.smallPointSize
					color: tolvenmarkTheme.textColor
				}
				Controls.Label {
					text: qsTr("Longitude: ")
					opacity: 0.6
					font.pointSize: tolvenmarkTheme.smallPointSize
					color: tolvenmarkTheme.textColor
				}
				Controls.Label {
					objectName: "gpsFixLongitude"
					Layout.preferredWidth: 0
					Layout.fillWidth: true
					wrapMode: Text.WrapAnywhere
					text: longitude
					font.pointSize: tolvenmarkTheme.smallPointSize
					color: tolvenmarkTheme.textColor
				}
			}
			actions: [
				Kirigami.Action {
					objectName: "gpsDeleteAction"
					icon.name: "trash-empty"
					text: qsTr("Delete")
					onTriggered: {
						console.log("delete this!")
						Qt.callLater(gpsListWindow.deleteFix, gpsFix.fixWhen)
					}
				},
				Kirigami.Action {
					objectName: "gpsMapAction"
					icon.name: "gps"
					text: qsTr("Show on map")
					onTriggered: showMap(latitude + " " + longitude)
				}
			]
		}
	}

	ListView {
		id: gpsListView
		objectName: "gpsListView"
		model: gpsModel
		currentIndex: -1
		delegate: gpsDelegate
		boundsBehavior: Flickable.StopAtBounds
		maximumFlickVelocity: height * 5
		cacheBuffer: Math.max(5000, gpsListWindow.height * 5)
		clip: true

		Controls.Label {
			objectName: "gpsListEmpty"
			visible: gpsListView.count === 0
			anchors.centerIn: parent
			width: parent.width - Kirigami.Units.gridUnit * 2
			horizontalAlignment: Text.AlignHCenter
			wrapMode: Text.WordWrap
			text: manager.locationServiceAvailable
			      ? qsTr("No GPS fixes stored. Turn on the location service to record where you dive.")
			      : qsTr("No GPS fixes stored. The location service cannot be turned on: this device offers no position source.")
			color: tolvenmarkTheme.textColor
		}
	}
}
