import QtQuick 2.12
import org.kde.kirigami 2.10 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0

// Stands in for the download page until it is built: the import model the window empties.
Kirigami.Page {
	objectName: "DownloadFromDiveComputer"
	title: qsTr("Dive Computer")

	function clearTable() {
	}
}
