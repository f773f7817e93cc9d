import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import org.kde.kirigami 2.10 as Kirigami

Controls.Switch {
	id: control
	readonly property color trackColor: checked ? tolvenmarkTheme.lightPrimaryColor : tolvenmarkTheme.backgroundColor
	readonly property color knobColor: checked || pressed ? tolvenmarkTheme.primaryColor
							       : tolvenmarkTheme.lightPrimaryColor

	indicator: Rectangle {
		objectName: "switchTrack"
		implicitWidth: Kirigami.Units.largeSpacing * 2.2
		implicitHeight: Kirigami.Units.largeSpacing * 0.75
		x: control.leftPadding
		y: parent.height / 2 - height / 2
		radius: height / 2
		color: control.trackColor
		border.color: tolvenmarkTheme.darkerPrimaryColor

		Rectangle {
			objectName: "switchKnob"
			width: Kirigami.Units.largeSpacing * 1.1
			height: width
			radius: width / 2
			x: control.checked ? parent.width - width : 0
			anchors.verticalCenter: parent.verticalCenter
			color: control.knobColor
			border.color: tolvenmarkTheme.darkerPrimaryColor
		}
	}
}
