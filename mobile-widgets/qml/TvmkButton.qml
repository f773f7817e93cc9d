import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import org.kde.kirigami 2.10 as Kirigami

Controls.Button {
	id: button
	readonly property color backgroundColor: !enabled ? "gray"
							  : pressed ? tolvenmarkTheme.darkerPrimaryColor
								    : tolvenmarkTheme.primaryColor
	readonly property color textColor: pressed ? tolvenmarkTheme.darkerPrimaryTextColor
						   : tolvenmarkTheme.primaryTextColor
	implicitWidth: label.implicitWidth + Kirigami.Units.largeSpacing * 2
	implicitHeight: label.implicitHeight * 2

	background: Rectangle {
		objectName: "buttonBackground"
		color: button.backgroundColor
		radius: Kirigami.Units.smallSpacing * 2
		implicitHeight: label.implicitHeight * 2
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
