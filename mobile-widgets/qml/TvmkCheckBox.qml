import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls

Controls.CheckBox {
	id: box
	readonly property color markColor: pressed ? tolvenmarkTheme.darkerPrimaryColor : tolvenmarkTheme.primaryColor

	indicator: Rectangle {
		objectName: "checkBoxIndicator"
		implicitWidth: 20
		implicitHeight: 20
		x: box.leftPadding
		y: parent.height / 2 - height / 2
		radius: 4
		border.color: box.markColor
		color: tolvenmarkTheme.drawerColor

		Rectangle {
			objectName: "checkBoxMark"
			width: 12
			height: 12
			x: 4
			y: 4
			radius: 3
			color: box.markColor
			visible: box.checked
		}
	}
}
