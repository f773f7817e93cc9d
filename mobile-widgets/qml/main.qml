import QtQuick 2.12
import org.kde.kirigami 2.4 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0

// The shell: the controller and an empty first page until the real pages arrive.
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
	}
}
