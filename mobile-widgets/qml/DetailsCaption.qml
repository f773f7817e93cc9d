import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtQuick.Layouts 1.12

// A caption in the grid of the details page, a column of the grid's col2 wide unless set.
Controls.Label {
	Layout.fillWidth: true
	Layout.preferredWidth: parent ? parent.col2 : 0
	opacity: 0.6
	font.pointSize: tolvenmarkTheme.smallPointSize
	textFormat: Text.PlainText
	wrapMode: Text.WordWrap
	color: tolvenmarkTheme.textColor
}
