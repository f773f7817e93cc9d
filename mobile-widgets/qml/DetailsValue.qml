import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtQuick.Layouts 1.12

// A value under its caption in the grid of the details page.
Controls.Label {
	Layout.fillWidth: true
	Layout.preferredWidth: parent ? parent.col2 : 0
	textFormat: Text.PlainText
	wrapMode: Text.WrapAtWordBoundaryOrAnywhere
	color: tolvenmarkTheme.textColor
}
