import QtQuick 2.12
import org.kde.kirigami 2.10 as Kirigami

// Stands in for the page until it is built.
Kirigami.Page {
	objectName: "Log"
	title: qsTr("Application log")
}
