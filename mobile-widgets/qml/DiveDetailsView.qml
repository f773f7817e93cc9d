import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtQuick.Layouts 1.12
import org.kde.kirigami 2.10 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0

// One dive of the details pager, read from its wrapper. Texts from the log are plain text.
Item {
	id: detailsView
	objectName: "diveDetailsView"
	height: header.height + mainLayout.height + Kirigami.Units.largeSpacing

	property var diveData: null
	property real gridWidth: width - Kirigami.Units.gridUnit * 2
	property alias profile: qmlProfile

	function text(name) {
		return diveData ? diveData[name] : ""
	}

	Rectangle {
		objectName: "pageEdge"
		anchors.right: parent.right
		width: Kirigami.Units.smallSpacing / 4
		height: parent.height
		color: Kirigami.Theme.textColor
		opacity: 0.3
	}

	Component {
		id: stars
		Row {
			id: starRow
			property int value: 0
			spacing: 0
			Repeater {
				model: 5
				Kirigami.Icon {
					objectName: "star"
					// the first four stars fill from the value, the fifth only for a full five
					source: (index < 4 ? starRow.value >= index + 1 : starRow.value === 5) ? "qrc:/icons/ic_star.svg"
														 : "qrc:/icons/ic_star_border.svg"
					// drawn in the text's colour: the picture's own is dark in every theme
					isMask: true
					color: tolvenmarkTheme.textColor
					height: fontMetrics.height
					width: height
				}
			}
		}
	}
	FontMetrics {
		id: fontMetrics
		font.pointSize: tolvenmarkTheme.regularPointSize
	}

	Item {
		id: header
		x: Kirigami.Units.gridUnit
		width: detailsView.gridWidth
		height: starsRow.y + starsRow.height + Kirigami.Units.smallSpacing * 2

		Controls.Label {
			id: locationText
			objectName: "detailsLocation"
			anchors.left: parent.left
			anchors.right: mapButton.left
			anchors.rightMargin: Kirigami.Units.smallSpacing
			text: detailsView.text("location")
			textFormat: Text.PlainText
			font.bold: true
			font.pointSize: tolvenmarkTheme.titlePointSize
			wrapMode: Text.WordWrap
			color: tolvenmarkTheme.textColor
			MouseArea {
				anchors.fill: parent
				onClicked: {
					if (detailsView.text("gps_decimal") !== "")
						showMap(detailsView.text("gps_decimal"))
				}
			}
		}
		TvmkButton {
			id: mapButton
			objectName: "mapItButton"
			anchors.right: parent.right
			anchors.top: parent.top
			text: qsTr("Map it")
			enabled: detailsView.text("gps") !== ""
			onClicked: {
				if (detailsView.text("gps_decimal") !== "")
					showMap(detailsView.text("gps_decimal"))
			}
		}
		Controls.Label {
			id: dateText
			objectName: "detailsDate"
			y: Math.max(locationText.height, mapButton.height) + Kirigami.Units.smallSpacing
			text: detailsView.diveData ? detailsView.diveData.date + " " + detailsView.diveData.time : ""
			textFormat: Text.PlainText
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.textColor
		}
		Controls.Label {
			id: depthText
			objectName: "detailsDepth"
			anchors.top: dateText.bottom
			text: detailsView.diveData ? detailsView.diveData.depth + " / " + detailsView.diveData.duration : ""
			textFormat: Text.PlainText
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.textColor
		}
		Controls.Label {
			objectName: "detailsNumber"
			anchors.right: parent.right
			anchors.top: dateText.top
			text: detailsView.diveData ? "#" + detailsView.diveData.number : ""
			textFormat: Text.PlainText
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.textColor
		}
		Row {
			id: starsRow
			anchors.top: depthText.bottom
			anchors.topMargin: Kirigami.Units.smallSpacing
			spacing: Kirigami.Units.smallSpacing
			Controls.Label {
				text: qsTr("Rating:")
				font.pointSize: tolvenmarkTheme.smallPointSize
				color: tolvenmarkTheme.textColor
			}
			Loader {
				objectName: "ratingStars"
				sourceComponent: stars
				onLoaded: item.value = Qt.binding(function() { return detailsView.diveData ? detailsView.diveData.rating : 0 })
			}
		}
		Row {
			anchors.right: parent.right
			anchors.top: starsRow.top
			spacing: Kirigami.Units.smallSpacing
			Controls.Label {
				text: qsTr("Visibility:")
				font.pointSize: tolvenmarkTheme.smallPointSize
				color: tolvenmarkTheme.textColor
			}
			Loader {
				objectName: "visibilityStars"
				sourceComponent: stars
				onLoaded: item.value = Qt.binding(function() { return detailsView.diveData ? detailsView.diveData.visibility : 0 })
			}
		}
	}

	GridLayout {
		id: mainLayout
		anchors.top: header.bottom
		x: Kirigami.Units.gridUnit
		width: detailsView.gridWidth
		columns: 3
		rowSpacing: Kirigami.Units.smallSpacing * 2
		columnSpacing: 0

		property real col1: detailsView.gridWidth * 0.4
		property real col2: detailsView.gridWidth * 0.3

		Rectangle {
			id: profileFrame
			objectName: "profileFrame"
			Layout.columnSpan: 3
			Layout.fillWidth: true
			Layout.preferredHeight: width * 0.75
			color: "transparent"
			border.width: 1
			border.color: Qt.rgba(tolvenmarkTheme.primaryColor.r, tolvenmarkTheme.primaryColor.g,
					      tolvenmarkTheme.primaryColor.b, 0.6)
			QMLProfile {
				id: qmlProfile
				objectName: "detailsProfile"
				anchors.fill: parent
				anchors.margins: 1
				visible: detailsView.diveData ? !detailsView.diveData.noDive : false
			}
			Controls.Label {
				objectName: "noProfileText"
				anchors.centerIn: parent
				visible: !qmlProfile.visible
				text: qsTr("No profile to show")
				color: tolvenmarkTheme.textColor
			}
		}

		DetailsCaption { text: qsTr("Suit:"); Layout.preferredWidth: mainLayout.col1 }
		DetailsCaption { text: qsTr("Air Temp:") }
		DetailsCaption { text: qsTr("Water Temp:") }
		DetailsValue { objectName: "suitValue"; text: detailsView.text("suit") }
		DetailsValue { objectName: "airTempValue"; text: detailsView.text("airTemp") }
		DetailsValue { objectName: "waterTempValue"; text: detailsView.text("waterTemp") }

		DetailsSeparator {}

		DetailsCaption { text: qsTr("Cylinder:"); Layout.preferredWidth: mainLayout.col1 }
		DetailsCaption { text: qsTr("Weight:") }
		DetailsCaption { text: qsTr("SAC:") }
		DetailsValue { objectName: "cylinderValue"; text: detailsView.text("getCylinder") }
		DetailsValue { objectName: "weightValue"; text: detailsView.text("sumWeight") }
		DetailsValue { objectName: "sacValue"; text: detailsView.text("sac") }

		DetailsSeparator {}

		DetailsCaption { text: qsTr("Divemaster:"); Layout.preferredWidth: mainLayout.col1 }
		DetailsCaption { text: qsTr("Buddy:"); Layout.columnSpan: 2 }
		DetailsValue { objectName: "divemasterValue"; text: detailsView.text("divemaster") }
		DetailsValue { objectName: "buddyValue"; text: detailsView.text("buddy"); Layout.columnSpan: 2 }

		DetailsSeparator {}

		DetailsCaption { text: qsTr("Notes"); Layout.columnSpan: 3 }
		DetailsValue {
			objectName: "notesValue"
			Layout.columnSpan: 3
			// the wrapper escapes the notes and marks their line breaks with "<br>"
			textFormat: Text.StyledText
			text: detailsView.text("notes")
		}
		Item {
			Layout.columnSpan: 3
			Layout.minimumHeight: Kirigami.Units.gridUnit * 6
		}

		Component.onCompleted: {
			qmlProfile.setMargin(Kirigami.Units.smallSpacing)
			qmlProfile.diveId = detailsView.diveData ? detailsView.diveData.id : ""
			qmlProfile.update()
		}
	}
}
