import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtQuick.Layouts 1.12
import QtQuick.Window 2.12
import org.kde.kirigami 2.10 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0

Item {
	id: form
	objectName: "cloudCredentials"
	property int headingLevel: 3
	property alias email: login.text
	property alias password: password.text
	property alias pin: pin.text
	// The address a typed password goes with: the one in the field when it was typed or sent (none
	// while the address field was empty: then the address typed after it).
	property string passwordFor: ""
	implicitHeight: outerLayout.implicitHeight

	// The stored password is never shown: an empty field keeps it (for its own address only), a
	// typed one replaces it. A PIN goes only with the PIN page's Register, and only once.
	function saveCredentials(withPin) {
		manager.cloudUserName = login.text
		if (password.text !== "") {
			form.passwordFor = form.address()
			manager.cloudPassword = password.text
		}
		manager.cloudPin = withPin === true ? pin.text : ""
		pin.text = ""
		manager.saveCloudCredentials()
	}

	// the dives stay on this device only
	function noCloudMode() {
		manager.syncToCloud = false
		manager.credentialStatus = QMLManager.CS_NOCLOUD
		manager.saveCloudCredentials()
		manager.openNoCloudRepo()
	}

	function address() {
		return login.text.trim().toLowerCase()
	}

	onVisibleChanged: Qt.inputMethod.hide()

	// The fields take the theme's colours: the style's own text colour stays that of a light
	// theme over this form, black on the dark background.

	ColumnLayout {
		id: outerLayout
		width: form.width - Kirigami.Units.gridUnit
		// Return and Tab go to the next field.
		Keys.onPressed: {
			if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Tab) {
				var next = Window.activeFocusItem ? Window.activeFocusItem.nextItemInFocusChain(true) : null
				if (next)
					next.forceActiveFocus()
				event.accepted = true
			}
		}

		Kirigami.Heading {
			text: qsTr("Cloud credentials")
			level: form.headingLevel
			color: tolvenmarkTheme.textColor
		}

		Controls.Label {
			text: qsTr("Email")
			visible: !manager.showPin
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.secondaryTextColor
		}
		ThemedTextField {
			id: login
			objectName: "emailField"
			color: tolvenmarkTheme.textColor
			placeholderTextColor: tolvenmarkTheme.secondaryTextColor
			text: manager.cloudUserName
			visible: !manager.showPin
			Layout.fillWidth: true
			inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
			// a password typed for another address never goes with this one
			onTextChanged: {
				if (password.text !== "" && form.passwordFor !== "" &&
				    form.address() !== form.passwordFor) {
					password.text = ""
					form.passwordFor = ""
				}
			}
		}
		Controls.Label {
			text: qsTr("Password")
			visible: !manager.showPin
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.secondaryTextColor
		}
		ThemedTextField {
			id: password
			objectName: "passwordField"
			color: tolvenmarkTheme.textColor
			placeholderTextColor: tolvenmarkTheme.secondaryTextColor
			visible: !manager.showPin
			Layout.fillWidth: true
			echoMode: TextInput.PasswordEchoOnEdit
			onTextChanged: form.passwordFor = text !== "" ? form.address() : ""
			inputMethodHints: Qt.ImhSensitiveData | Qt.ImhHiddenText | Qt.ImhNoAutoUppercase
			// only while the address is the one the password is stored for
			placeholderText: manager.cloudPassword !== "" && login.text.toLowerCase() === manager.cloudUserName
					 ? qsTr("Password stored, type to replace it") : ""
		}
		Controls.Label {
			text: qsTr("PIN")
			visible: manager.showPin
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.secondaryTextColor
		}
		ThemedTextField {
			id: pin
			objectName: "pinField"
			color: tolvenmarkTheme.textColor
			placeholderTextColor: tolvenmarkTheme.secondaryTextColor
			text: ""
			visible: manager.showPin
			Layout.fillWidth: true
			inputMethodHints: Qt.ImhDigitsOnly
		}

		RowLayout {
			visible: !manager.showPin
			Layout.fillWidth: true
			Layout.topMargin: Kirigami.Units.smallSpacing
			TvmkButton {
				id: signinButton
				objectName: "signinButton"
				text: qsTr("Sign-in or Register")
				onClicked: form.saveCredentials()
			}
			Item {
				Layout.fillWidth: true
			}
			TvmkButton {
				id: noCloudButton
				objectName: "noCloudButton"
				text: qsTr("No cloud mode")
				onClicked: form.noCloudMode()
			}
		}
		RowLayout {
			visible: manager.showPin
			Layout.fillWidth: true
			Layout.topMargin: Kirigami.Units.smallSpacing
			TvmkButton {
				objectName: "registerButton"
				text: qsTr("Register")
				onClicked: form.saveCredentials(true)
			}
			Item {
				Layout.fillWidth: true
			}
			TvmkButton {
				objectName: "cancelPinButton"
				text: qsTr("Cancel")
				onClicked: {
					pin.text = ""
					manager.cancelCredentialsPinSetup()
					returnTopPage()
				}
			}
		}
	}
}
