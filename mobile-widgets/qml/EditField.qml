import QtQuick 2.12
import QtQuick.Layouts 1.12

// A text field of the edit form for the details page's form value `key`.
ThemedTextField {
	id: field
	property string key
	Layout.fillWidth: true
	Binding {
		target: field
		property: "text"
		value: detailsWindow[field.key]
	}
	onTextChanged: detailsWindow[key] = text
	onEditingFinished: focus = false
}
