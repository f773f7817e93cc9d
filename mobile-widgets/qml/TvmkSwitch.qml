import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import org.kde.kirigami 2.10 as Kirigami

// Sized from the grid unit, so that it grows with the font as the framework's controls do: the
// track a little over two grid units wide, a touch area two grid units high.
Controls.Switch {
	id: control
	readonly property color trackColor: checked ? tolvenmarkTheme.lightPrimaryColor : tolvenmarkTheme.backgroundColor
	readonly property color knobColor: checked || pressed ? tolvenmarkTheme.primaryColor
							       : tolvenmarkTheme.lightPrimaryColor
	implicitHeight: Math.max(Kirigami.Units.gridUnit * 2, implicitContentHeight + topPadding + bottomPadding,
				 implicitIndicatorHeight + topPadding + bottomPadding)

	indicator: Rectangle {
		objectName: "switchTrack"
		implicitWidth: Math.round(Kirigami.Units.gridUnit * 2.2)
		implicitHeight: Math.round(Kirigami.Units.gridUnit * 0.75)
		x: control.leftPadding
		y: parent.height / 2 - height / 2
		radius: height / 2
		color: control.trackColor
		border.color: tolvenmarkTheme.darkerPrimaryColor

		Rectangle {
			objectName: "switchKnob"
			width: Math.round(Kirigami.Units.gridUnit * 1.1)
			height: width
			radius: width / 2
			x: control.checked ? parent.width - width : 0
			anchors.verticalCenter: parent.verticalCenter
			color: control.knobColor
			border.color: tolvenmarkTheme.darkerPrimaryColor
		}
	}
}
