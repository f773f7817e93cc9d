import QtQuick 2.12
import QtQuick.Layouts 1.12

// A thin line between two sections of a settings page.
Rectangle {
	Layout.fillWidth: true
	Layout.preferredHeight: 1
	color: tolvenmarkTheme.darkerPrimaryColor
	opacity: 0.5
}
