import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls

// A text area that selects in the theme's selection colours, as ThemedTextField does.
Controls.TextArea {
	selectionColor: tolvenmarkTheme.selectionColor
	selectedTextColor: tolvenmarkTheme.selectedTextColor
}
