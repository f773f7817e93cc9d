import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import org.kde.kirigami 2.10 as Kirigami

// One downloaded dive: a check mark whether it is kept, its date and time, depth and duration.
Kirigami.AbstractListItem {
	id: innerListItem
	// as high as its check box's touch area, so that neighbours' areas do not overlap
	height: Math.max(Math.round(Kirigami.Units.gridUnit * 1.8), keepBox.implicitHeight)
	padding: 0
	leftPadding: 0
	rightPadding: 0
	topPadding: 0
	bottomPadding: 0
	checkable: false
	supportsMouseEvents: true
	backgroundColor: tolvenmarkTheme.backgroundColor
	activeBackgroundColor: tolvenmarkTheme.lightPrimaryColor

	property string datetime: ""
	property string duration: ""
	property string depth: ""
	property bool selected: false
	// the row in the import model and the model whose marks the check box changes
	property int row: -1
	property QtObject importModel: null

	// new entries fade in and grow from nothing
	NumberAnimation on opacity {
		from: 0
		to: 1
		duration: 400
	}
	NumberAnimation on scale {
		from: 0
		to: 1
		duration: 400
	}

	Row {
		anchors.fill: parent
		anchors.leftMargin: Kirigami.Units.largeSpacing / 2
		spacing: Kirigami.Units.largeSpacing

		TvmkCheckBox {
			id: keepBox
			objectName: "keepBox"
			anchors.verticalCenter: parent.verticalCenter
			checked: innerListItem.selected
			onClicked: {
				manager.appendTextToLog("Clicked on the checkbox of item " + innerListItem.row)
				if (innerListItem.importModel)
					innerListItem.importModel.selectRow(innerListItem.row)
				// the mark follows the model, not the click
				checked = Qt.binding(function() { return innerListItem.selected })
			}
		}
		Controls.Label {
			objectName: "downloadedDateTime"
			width: innerListItem.width * 0.35
			anchors.verticalCenter: parent.verticalCenter
			text: innerListItem.datetime
			textFormat: Text.PlainText
			elide: Text.ElideRight
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.secondaryTextColor
		}
		Controls.Label {
			objectName: "downloadedDepthDuration"
			width: innerListItem.width * 0.35
			anchors.verticalCenter: parent.verticalCenter
			text: innerListItem.depth + " / " + innerListItem.duration
			textFormat: Text.PlainText
			elide: Text.ElideRight
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.secondaryTextColor
		}
	}
}
