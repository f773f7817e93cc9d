import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls

// A number from 0 to 5 of the edit form for the details page's form value `key`.
Controls.SpinBox {
	id: box
	property string key
	from: 0
	to: 5
	Binding {
		target: box
		property: "value"
		value: detailsWindow[box.key]
	}
	onValueChanged: detailsWindow[key] = value
}
