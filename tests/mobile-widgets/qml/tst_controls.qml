import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2
import org.kde.kirigami 2.10 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0
import "qrc:/qml"

// The themed controls, the completing text field and the credentials form, each with the theme
// object and controller the window gives them.
Item {
	id: root
	width: 400
	height: 600

	QtObject {
		id: tolvenmarkTheme
		property int regularPointSize: 12
		property int smallPointSize: 10
		property color darkerPrimaryColor: "#303F9f"
		property color darkerPrimaryTextColor: "#ECECEC"
		property color primaryColor: "#3F51B5"
		property color primaryTextColor: "#FFFFFF"
		property color lightPrimaryColor: "#C5CAE9"
		property color lightPrimaryTextColor: "#212121"
		property color backgroundColor: "#eff0f1"
		property color textColor: "#212121"
		property color secondaryTextColor: "#757575"
		property color drawerColor: "#FFFFFF"
		property color selectionColor: primaryColor
		property color selectedTextColor: primaryTextColor
	}

	QMLManager {
		id: manager
	}

	property int returnTopPageCalls: 0
	function returnTopPage() {
		returnTopPageCalls++
	}

	TvmkButton {
		id: button
		x: 10
		y: 10
		text: "Sign-in or Register"
	}
	TvmkCheckBox {
		id: checkBox
		x: 10
		y: 80
		text: "Log"
	}
	TvmkSwitch {
		id: toggle
		x: 10
		y: 130
	}
	HintsTextEdit {
		id: hints
		x: 10
		y: 200
		width: 200
		model: ["Drysuit", "Wetsuit", "a(b", "a+c", "abc"]
	}
	TextInput {
		id: elsewhere
		x: 10
		y: 260
		width: 100
		height: 30
	}
	CloudCredentials {
		id: form
		y: 300
		width: 380
	}

	TestCase {
		name: "Controls"
		when: windowShown

		function init() {
			button.enabled = true
			hints.currentIndex = -1
			hints.text = ""
			manager.showPin = false
		}

		function test_button_colours() {
			compare(button.background.color, tolvenmarkTheme.primaryColor)
			compare(button.contentItem.color, tolvenmarkTheme.primaryTextColor)
			verify(button.height >= button.contentItem.implicitHeight * 2 - 1)
			mousePress(button)
			compare(button.background.color, tolvenmarkTheme.darkerPrimaryColor)
			compare(button.contentItem.color, tolvenmarkTheme.darkerPrimaryTextColor)
			mouseRelease(button)
			compare(button.background.color, tolvenmarkTheme.primaryColor)
			button.enabled = false
			verify(Qt.colorEqual(button.background.color, "gray"))
		}

		function test_check_box_and_switch() {
			var indicator = checkBox.indicator
			compare(indicator.width, Math.round(Kirigami.Units.gridUnit * 1.1))
			compare(indicator.height, indicator.width)
			compare(indicator.border.color, tolvenmarkTheme.primaryColor)
			compare(indicator.color, tolvenmarkTheme.drawerColor)
			var mark = findChild(checkBox, "checkBoxMark")
			verify(!mark.visible)
			mousePress(checkBox)
			compare(indicator.border.color, tolvenmarkTheme.darkerPrimaryColor)
			mouseRelease(checkBox)
			verify(checkBox.checked)
			verify(mark.visible)
			compare(mark.color, tolvenmarkTheme.primaryColor)

			var knob = findChild(toggle, "switchKnob")
			compare(toggle.indicator.color, tolvenmarkTheme.backgroundColor)
			compare(knob.color, tolvenmarkTheme.lightPrimaryColor)
			compare(knob.x, 0)
			toggle.checked = true
			compare(toggle.indicator.color, tolvenmarkTheme.lightPrimaryColor)
			compare(knob.color, tolvenmarkTheme.primaryColor)
			compare(knob.x, toggle.indicator.width - knob.width)
		}

		// A finger needs two grid units, as the framework's own controls give it.
		function test_sizes_follow_the_grid_unit() {
			var unit = Kirigami.Units.gridUnit
			verify(unit > 0)
			verify(button.height >= unit * 2, button.height + " < 2 × " + unit)
			compare(button.background.height, button.height)
			verify(checkBox.height >= unit * 2, checkBox.height + " < 2 × " + unit)
			verify(toggle.height >= unit * 2, toggle.height + " < 2 × " + unit)
			compare(toggle.indicator.width, Math.round(unit * 2.2))
			compare(toggle.indicator.height, Math.round(unit * 0.75))
			compare(findChild(toggle, "switchKnob").width, Math.round(unit * 1.1))
			var mark = findChild(checkBox, "checkBoxMark")
			compare(mark.width, Math.round(checkBox.indicator.width * 0.6))
		}

		function test_completion_data() {
			return [
				{ tag: "prefix", typed: "Dr", text: "Drysuit", selected: "ysuit", index: 0 },
				{ tag: "second hint", typed: "W", text: "Wetsuit", selected: "etsuit", index: 1 },
				{ tag: "parenthesis", typed: "a(", text: "a(b", selected: "b", index: 2 },
				{ tag: "plus", typed: "a+", text: "a+c", selected: "c", index: 3 },
				{ tag: "no hint", typed: "Xy", text: "Xy", selected: "", index: -1 },
			]
		}
		function test_completion(data) {
			hints.forceActiveFocus()
			for (var i = 0; i < data.typed.length; i++)
				keyClick(data.typed.charAt(i))
			// nothing happens before the field has been quiet for 300 ms
			compare(hints.text, data.typed)
			tryCompare(hints, "text", data.text, 1000)
			compare(hints.selectedText, data.selected)
			compare(hints.currentIndex, data.index)
			// typing on replaces the completed part
			if (data.selected !== "") {
				keyClick("z")
				compare(hints.text, data.typed + "z")
			}
		}

		function test_arrows_and_return() {
			hints.forceActiveFocus()
			keyClick(Qt.Key_Down)
			compare(hints.currentIndex, 0)
			compare(hints.text, "Drysuit")
			keyClick(Qt.Key_Down)
			compare(hints.text, "Wetsuit")
			keyClick(Qt.Key_Up)
			compare(hints.currentIndex, 0)
			compare(hints.text, "Drysuit")
			keyClick(Qt.Key_Up)
			compare(hints.currentIndex, -1)
			compare(hints.text, "")
			verify(hints.activeFocus)
			keyClick(Qt.Key_Return)
			verify(!hints.activeFocus)
			// the pop-up stays hidden: nothing sets its flag
			verify(!findChild(hints, "hintsPopup").visible)
		}

		function test_credentials_form() {
			var email = findChild(form, "emailField")
			var password = findChild(form, "passwordField")
			verify(email.visible)
			compare(password.echoMode, TextInput.PasswordEchoOnEdit)
			// a stored password is never put into the field
			manager.cloudPassword = "stored-secret"
			compare(password.text, "")
			verify(password.placeholderText !== "")

			email.text = "not-an-email"
			form.pin = "1234"
			form.saveCredentials()
			compare(manager.cloudUserName, "not-an-email")
			compare(manager.cloudPassword, "stored-secret")
			// Sign-in sends no PIN, and a PIN typed once is gone after any tap
			compare(manager.cloudPin, "")
			compare(form.pin, "")
			verify(manager.startPageText.indexOf("Invalid format for email address") >= 0,
			       manager.startPageText)
			form.pin = "1234"
			form.saveCredentials(true)
			compare(manager.cloudPin, "1234")
			compare(form.pin, "")

			password.text = "typed-secret"
			form.saveCredentials()
			compare(manager.cloudPassword, "typed-secret")
		}

		function test_pin_form() {
			manager.showPin = true
			verify(!findChild(form, "emailField").visible)
			verify(findChild(form, "pinField").visible)
			verify(findChild(form, "registerButton").visible)
			var calls = returnTopPageCalls
			form.pin = "9876"
			manager.cloudPin = "9876"
			mouseClick(findChild(form, "cancelPinButton"))
			verify(!manager.showPin)
			compare(returnTopPageCalls, calls + 1)
			// the PIN is not kept for whatever is signed in next
			compare(form.pin, "")
			compare(manager.cloudPin, "")
		}

		function test_return_moves_to_the_next_field() {
			var email = findChild(form, "emailField")
			var password = findChild(form, "passwordField")
			email.forceActiveFocus()
			keyClick(Qt.Key_Return)
			verify(password.activeFocus)
		}
	}
}
