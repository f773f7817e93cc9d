import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtGraphicalEffects 1.0
import org.kde.kirigami 2.10 as Kirigami

ThemedTextField {
	id: field
	property var model: []
	property int currentIndex: -1
	// Nothing sets it in this build: the pop-up list stays hidden.
	property bool showHints: false

	inputMethodHints: Qt.ImhNoPredictiveText
	z: activeFocus ? 100 : 0

	function hintAt(i) {
		return model && i >= 0 && i < model.length ? String(model[i]) : ""
	}

	onTextChanged: completionTimer.restart()
	onCurrentIndexChanged: text = hintAt(currentIndex)
	onActiveFocusChanged: showHints = false
	onVisibleChanged: {
		showHints = false
		focus = false
	}
	Keys.onUpPressed: {
		if (currentIndex > -1)
			currentIndex--
	}
	Keys.onDownPressed: {
		if (model && currentIndex < model.length - 1)
			currentIndex++
	}
	Keys.onReturnPressed: focus = false
	Keys.onEnterPressed: focus = false

	Timer {
		id: completionTimer
		objectName: "completionTimer"
		interval: 300
		onTriggered: {
			var typed = field.text
			// one read of the list for the whole run
			var hints = field.model
			if (typed === "" || !hints)
				return
			for (var i = 0; i < hints.length; i++) {
				var hint = String(hints[i])
				// startsWith compares literally: "(" or "+" are no patterns here
				if (hint.startsWith(typed)) {
					if (field.currentIndex !== i)
						field.currentIndex = i
					field.text = hint
					field.select(typed.length, hint.length)
					completionTimer.stop()
					return
				}
			}
		}
	}

	Rectangle {
		id: popup
		objectName: "hintsPopup"
		width: field.width
		height: Math.min(Math.max(hintList.contentHeight, Kirigami.Units.gridUnit * 4),
				 Kirigami.Units.gridUnit * 14)
		y: -height - Kirigami.Units.smallSpacing
		color: tolvenmarkTheme.backgroundColor
		border.color: tolvenmarkTheme.secondaryTextColor
		opacity: field.activeFocus && field.showHints ? 1 : 0
		visible: opacity > 0
		layer.enabled: visible
		layer.effect: DropShadow {
			radius: 8
			samples: 17
			color: "#80000000"
		}
		Behavior on opacity {
			NumberAnimation {
				duration: 200
			}
		}
		Rectangle {
			// the pointer towards the field
			width: Kirigami.Units.smallSpacing * 2
			height: width
			rotation: 45
			x: Kirigami.Units.gridUnit
			y: parent.height - height / 2
			color: parent.color
		}
		ListView {
			id: hintList
			anchors.fill: parent
			clip: true
			// no rows made for a list that is not shown
			model: popup.visible ? field.model : []
			delegate: Controls.ItemDelegate {
				width: hintList.width
				text: modelData
				onClicked: {
					field.currentIndex = index
					field.text = modelData
					field.focus = false
				}
			}
		}
	}
}
