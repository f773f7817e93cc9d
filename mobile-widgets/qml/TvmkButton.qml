import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import org.kde.kirigami 2.10 as Kirigami

// At least two grid units high, what a finger needs on a phone, as the framework's controls are.
Controls.Button {
	id: button
	readonly property color backgroundColor: !enabled ? "gray"
							  : pressed ? tolvenmarkTheme.darkerPrimaryColor
								    : tolvenmarkTheme.primaryColor
	readonly property color textColor: pressed ? tolvenmarkTheme.darkerPrimaryTextColor
						   : tolvenmarkTheme.primaryTextColor
	implicitWidth: label.implicitWidth + Kirigami.Units.largeSpacing * 2
	implicitHeight: Math.max(label.implicitHeight * 2, Kirigami.Units.gridUnit * 2)
	topInset: 0
	bottomInset: 0
	leftInset: 0
	rightInset: 0

	background: Rectangle {
		objectName: "buttonBackground"
		color: button.backgroundColor
		radius: Kirigami.Units.smallSpacing * 2
		implicitHeight: button.implicitHeight
	}
	contentItem: Text {
		id: label
		text: button.text
		textFormat: Text.PlainText
		font.pointSize: tolvenmarkTheme.regularPointSize
		color: button.textColor
		horizontalAlignment: Text.AlignHCenter
		verticalAlignment: Text.AlignVCenter
	}
}
