import QtQuick 2.12
import QtQuick.Layouts 1.12

// A completing field of the edit form for the details page's form text `textKey` and chosen hint
// `indexKey` (none: "").
HintsTextEdit {
	id: hints
	property string textKey
	property string indexKey
	Layout.fillWidth: true
	Binding {
		target: hints
		property: "text"
		value: detailsWindow[hints.textKey]
	}
	Binding {
		target: hints
		property: "currentIndex"
		value: hints.indexKey !== "" ? detailsWindow[hints.indexKey] : -1
	}
	onTextChanged: detailsWindow[textKey] = text
	onCurrentIndexChanged: {
		if (indexKey !== "")
			detailsWindow[indexKey] = currentIndex
	}
}
