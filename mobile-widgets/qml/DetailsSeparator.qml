import QtQuick 2.12
import QtQuick.Layouts 1.12

// A line across the three columns of the details page's grid.
Rectangle {
	Layout.columnSpan: 3
	Layout.fillWidth: true
	height: 1
	color: tolvenmarkTheme.primaryColor
	opacity: 0.5
}
