import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import org.kde.kirigami 2.10 as Kirigami

Kirigami.ScrollablePage {
	id: logWindow
	objectName: "Log"
	title: qsTr("Application Log")
	background: Rectangle {
		color: tolvenmarkTheme.backgroundColor
	}

	ListView {
		id: logView
		objectName: "logView"
		anchors.fill: parent
		anchors.topMargin: Kirigami.Units.gridUnit * 2
		model: logModel
		currentIndex: -1
		boundsBehavior: Flickable.StopAtBounds
		maximumFlickVelocity: height * 5
		cacheBuffer: Math.max(5000, height * 5)
		clip: true
		delegate: Controls.Label {
			objectName: "logLine"
			width: ListView.view ? ListView.view.width : 0
			text: message
			textFormat: Text.PlainText
			wrapMode: Text.WrapAnywhere
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.textColor
		}
	}
}
