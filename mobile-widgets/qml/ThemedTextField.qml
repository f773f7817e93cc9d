import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls

// A text field that selects in the theme's selection colours. The style would select in its accent,
// which the dark theme keeps white for the pop-up lists: the white selected text vanished on it.
Controls.TextField {
	selectionColor: tolvenmarkTheme.selectionColor
	selectedTextColor: tolvenmarkTheme.selectedTextColor
}
