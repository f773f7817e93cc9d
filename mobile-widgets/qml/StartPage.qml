import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtQuick.Layouts 1.12
import org.kde.kirigami 2.10 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0

Kirigami.ScrollablePage {
	id: startPage
	objectName: "startPage"
	background: Rectangle {
		color: tolvenmarkTheme.backgroundColor
	}

	function saveCredentials() {
		cloudCredentials.saveCredentials()
	}

	ColumnLayout {
		id: column
		width: startPage.width - startPage.leftPadding - startPage.rightPadding

		CloudCredentials {
			id: cloudCredentials
			objectName: "cloudCredentials"
			Layout.fillWidth: true
			Layout.margins: Kirigami.Units.gridUnit
			Layout.topMargin: 0
			headingLevel: 3
		}
		Controls.Label {
			id: messageArea
			objectName: "startPageText"
			Layout.fillWidth: true
			Layout.leftMargin: Kirigami.Units.gridUnit
			Layout.rightMargin: Kirigami.Units.gridUnit
			// the controller escapes the texts it did not write itself
			textFormat: Text.StyledText
			text: manager.startPageText
			wrapMode: Text.WordWrap
			color: tolvenmarkTheme.textColor
		}
		// the server could not be reached: try again, or keep the dives on this device only
		RowLayout {
			objectName: "unreachableActions"
			visible: manager.cloudOffline && !manager.showPin
			Layout.fillWidth: true
			Layout.leftMargin: Kirigami.Units.gridUnit
			Layout.rightMargin: Kirigami.Units.gridUnit
			TvmkButton {
				objectName: "retryButton"
				text: qsTr("Retry")
				onClicked: manager.retryCloudConnection()
			}
			Item {
				Layout.fillWidth: true
			}
			TvmkButton {
				objectName: "withoutCloudButton"
				text: qsTr("Continue without cloud")
				onClicked: cloudCredentials.noCloudMode()
			}
		}
		Controls.Label {
			objectName: "explanationText"
			visible: !manager.showPin
			Layout.fillWidth: true
			Layout.topMargin: Kirigami.Units.gridUnit * 3
			Layout.leftMargin: Kirigami.Units.gridUnit
			Layout.rightMargin: Kirigami.Units.gridUnit
			textFormat: Text.StyledText
			wrapMode: Text.WordWrap
			color: tolvenmarkTheme.textColor
			text: qsTr("To use Tolvenmark-mobile with Tolvenmark cloud storage, please enter your cloud credentials.<br/><br/>If this is the first time you use Tolvenmark cloud storage, enter a valid email (all lower case) and a password of your choice (letters and numbers).<br/><br/>To use Tolvenmark-mobile only with local data on this device, select the no cloud buttton above.")
		}
		Controls.Label {
			objectName: "registrationText"
			visible: manager.showPin
			Layout.fillWidth: true
			Layout.topMargin: Kirigami.Units.gridUnit * 3
			Layout.leftMargin: Kirigami.Units.gridUnit
			Layout.rightMargin: Kirigami.Units.gridUnit
			textFormat: Text.StyledText
			wrapMode: Text.WordWrap
			color: tolvenmarkTheme.textColor
			text: PageHelper.registrationText(manager.cloudUserName)
		}
		Item {
			Layout.preferredHeight: Kirigami.Units.gridUnit * 3
		}
	}
}
