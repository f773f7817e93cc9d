import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import org.kde.kirigami 2.10 as Kirigami

// One notice of the window: a text and perhaps a button, shown until its time is up (none: until
// a tap), a tap hides it or a newer text of its kind takes its place. The button's action is a
// property of this living item, so nothing can collect it while the notice is offered.
Rectangle {
	id: notice
	property string text: ""
	property string actionText: ""
	property var action: null
	property bool shown: false

	function show(message, timeout, actionText, action) {
		notice.text = message
		notice.actionText = actionText || ""
		notice.action = action || null
		shown = true
		closing.stop()
		if (timeout > 0) {
			closing.interval = timeout
			closing.start()
		}
	}
	function hide() {
		closing.stop()
		shown = false
		action = null
		actionText = ""
	}

	visible: shown
	width: parent ? parent.width : 0
	height: shown ? Math.max(label.implicitHeight, button.visible ? button.implicitHeight : 0) +
			Kirigami.Units.largeSpacing * 2
		      : 0
	radius: Kirigami.Units.smallSpacing * 2
	// the framework's dark notice colours, the same in every theme
	color: "#31363b"
	// apart from a dark page behind it
	border.color: "#6e7378"
	border.width: 1

	Timer {
		id: closing
		onTriggered: notice.hide()
	}
	Controls.Label {
		id: label
		objectName: "noticeText"
		anchors.left: parent.left
		anchors.right: button.visible ? button.left : parent.right
		anchors.verticalCenter: parent.verticalCenter
		anchors.margins: Kirigami.Units.largeSpacing
		text: notice.text
		textFormat: Text.PlainText
		wrapMode: Text.Wrap
		color: "#eff0f1"
		// a tap on the text dismisses the notice; the button keeps its own taps
		TapHandler {
			onTapped: notice.hide()
		}
	}
	TvmkButton {
		id: button
		objectName: "noticeButton"
		anchors.right: parent.right
		anchors.verticalCenter: parent.verticalCenter
		anchors.margins: Kirigami.Units.largeSpacing
		visible: notice.actionText !== ""
		text: notice.actionText
		onClicked: {
			// the offer stays until its action has been taken
			var act = notice.action
			if (typeof act === "function")
				act()
			if (notice.action === act)
				notice.hide()
		}
	}
}
