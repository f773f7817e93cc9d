import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtQuick.Layouts 1.12

// A caption in the edit form's grid, as wide as the grid's captionWidth.
Controls.Label {
	Layout.preferredWidth: parent ? parent.captionWidth : 0
	Layout.maximumWidth: parent ? parent.captionWidth : 0
	Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
	horizontalAlignment: Text.AlignRight
	wrapMode: Text.WordWrap
	font.pointSize: tolvenmarkTheme.smallPointSize
	color: tolvenmarkTheme.textColor
}
