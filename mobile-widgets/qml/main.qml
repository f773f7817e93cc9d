import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import org.kde.kirigami 2.4 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0

// The shell: the controller and a first page with its start text until the real pages arrive.
Kirigami.ApplicationWindow {
	id: rootItem
	objectName: "rootItem"
	title: qsTr("Tolvenmark-mobile")

	QMLManager {
		id: manager
		objectName: "manager"
	}

	pageStack.initialPage: Kirigami.Page {
		id: startPage
		objectName: "startPage"
		title: qsTr("Dive list")
		Controls.Label {
			objectName: "startPageText"
			anchors.centerIn: parent
			width: parent.width
			horizontalAlignment: Text.AlignHCenter
			wrapMode: Text.WordWrap
			textFormat: Text.StyledText
			text: manager.startPageText
		}
	}
}
