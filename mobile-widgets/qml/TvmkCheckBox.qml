import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import org.kde.kirigami 2.10 as Kirigami

// Sized from the grid unit, so that it grows with the font as the framework's controls do: a box a
// little over one grid unit across, a touch area of two.
Controls.CheckBox {
	id: box
	readonly property color markColor: pressed ? tolvenmarkTheme.darkerPrimaryColor : tolvenmarkTheme.primaryColor
	readonly property real side: Math.round(Kirigami.Units.gridUnit * 1.1)
	implicitHeight: Math.max(Kirigami.Units.gridUnit * 2, implicitContentHeight + topPadding + bottomPadding,
				 side + topPadding + bottomPadding)

	indicator: Rectangle {
		objectName: "checkBoxIndicator"
		implicitWidth: box.side
		implicitHeight: box.side
		x: box.leftPadding
		y: parent.height / 2 - height / 2
		radius: box.side / 5
		border.color: box.markColor
		color: tolvenmarkTheme.drawerColor

		Rectangle {
			objectName: "checkBoxMark"
			width: Math.round(box.side * 0.6)
			height: width
			anchors.centerIn: parent
			radius: box.side * 0.15
			color: box.markColor
			visible: box.checked
		}
	}
}
