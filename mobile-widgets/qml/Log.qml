import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import org.kde.kirigami 2.10 as Kirigami

Kirigami.ScrollablePage {
	id: logWindow
	objectName: "Log"
	title: qsTr("Application Log")
	// Until the page is pushed nothing sizes it: sized by its own content, every new line grew the
	// list, which made more lines and grew it again (a binding loop whose warnings are log lines).
	implicitWidth: Kirigami.Units.gridUnit * 20
	implicitHeight: Kirigami.Units.gridUnit * 30
	background: Rectangle {
		color: tolvenmarkTheme.backgroundColor
	}

	ListView {
		id: logView
		objectName: "logView"
		// the page sizes its list itself; anchoring it again made the cache size a binding loop
		topMargin: Kirigami.Units.gridUnit * 2
		leftMargin: Kirigami.Units.smallSpacing
		rightMargin: Kirigami.Units.smallSpacing
		model: logModel
		currentIndex: -1
		boundsBehavior: Flickable.StopAtBounds
		maximumFlickVelocity: height * 5
		cacheBuffer: Math.max(5000, logWindow.height * 5)
		clip: true
		delegate: Controls.Label {
			objectName: "logLine"
			width: ListView.view ? ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin : 0
			text: message
			textFormat: Text.PlainText
			wrapMode: Text.WrapAnywhere
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.textColor
		}
	}
}
