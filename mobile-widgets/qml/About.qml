import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtQuick.Layouts 1.12
import org.kde.kirigami 2.10 as Kirigami

Kirigami.ScrollablePage {
	id: aboutPage
	objectName: "About"
	title: qsTr("About Tolvenmark-mobile")
	background: Rectangle {
		color: tolvenmarkTheme.backgroundColor
	}

	ColumnLayout {
		width: aboutPage.width - Kirigami.Units.gridUnit
		spacing: Kirigami.Units.largeSpacing

		Kirigami.Heading {
			objectName: "aboutHeading"
			text: qsTr("About Tolvenmark-mobile")
			Layout.alignment: Qt.AlignHCenter
			color: tolvenmarkTheme.textColor
		}
		Image {
			objectName: "aboutIcon"
			source: "qrc:/qml/tolvenmark-mobile-icon.png"
			Layout.preferredWidth: aboutPage.width / 2
			Layout.preferredHeight: aboutPage.width / 2
			Layout.alignment: Qt.AlignHCenter
			fillMode: Image.PreserveAspectFit
			sourceSize.width: width
			sourceSize.height: height
		}
		Kirigami.Heading {
			objectName: "aboutText"
			text: qsTr("A mobile version of the free Tolvenmark divelog software.") + "\n" +
			      qsTr("View your dive logs while on the go.")
			level: 4
			wrapMode: Text.WordWrap
			horizontalAlignment: Text.AlignHCenter
			Layout.fillWidth: true
			color: tolvenmarkTheme.textColor
		}
		Kirigami.Heading {
			objectName: "aboutVersion"
			text: qsTr("Version: %1").arg(manager.getVersion()) + "\n\n" +
			      qsTr("© Tolvenmark developers 2017-2026")
			level: 5
			font.pointSize: tolvenmarkTheme.smallPointSize + 1
			wrapMode: Text.WordWrap
			horizontalAlignment: Text.AlignHCenter
			Layout.fillWidth: true
			color: tolvenmarkTheme.textColor
		}
	}
}
