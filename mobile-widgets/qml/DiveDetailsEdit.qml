import QtQuick 2.14
import QtQuick.Controls 2.12 as Controls
import QtQuick.Layouts 1.12
import org.kde.kirigami 2.10 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0

// The edit form of the details page. Every field mirrors one of the page's form values both ways,
// so the page (and the window's startAddDive) fills it and saveData reads it from the page.
Item {
	id: detailsEdit
	objectName: "diveDetailsEdit"
	// sized by its own content only: the scroll area around it takes its height from here
	height: form.implicitHeight + Kirigami.Units.gridUnit * 3

	readonly property string multipleWeights: "cannot edit multiple weight systems"
	property real captionWidth: Math.round(width * 0.32)

	GridLayout {
		id: form
		width: parent.width
		columns: 2
		rowSpacing: Kirigami.Units.smallSpacing
		columnSpacing: Kirigami.Units.smallSpacing

		Kirigami.Heading {
			objectName: "editHeading"
			Layout.columnSpan: 2
			Layout.fillWidth: true
			Layout.bottomMargin: Kirigami.Units.smallSpacing
			text: qsTr("Dive %1").arg(detailsWindow.number)
			textFormat: Text.PlainText
			color: tolvenmarkTheme.textColor
		}

		Caption { text: qsTr("Date:") }
		FormField { objectName: "dateInput"; key: "date" }

		Caption { text: qsTr("Location:") }
		HintField {
			objectName: "locationInput"
			textKey: "location"
			indexKey: ""
			model: detailsWindow.locationModel
			onEditingFinished: {
				// a name of no known site keeps the coordinates: a rename moves no dive
				var position = manager.getGpsFromSiteName(text)
				if (position !== "")
					detailsWindow.gps = position
			}
		}

		Caption { text: qsTr("Coordinates:") }
		FormField { objectName: "gpsInput"; key: "gps" }

		Caption {
			objectName: "gpsCheckboxCaption"
			visible: manager.locationServiceAvailable
			text: qsTr("Use current") + "\n" + qsTr("GPS location:")
		}
		TvmkCheckBox {
			id: gpsCheckbox
			objectName: "gpsCheckbox"
			visible: manager.locationServiceAvailable
			Binding {
				target: gpsCheckbox
				property: "checked"
				value: detailsWindow.gpsCheckbox
			}
			onCheckedChanged: {
				detailsWindow.gpsCheckbox = checked
				if (checked)
					detailsWindow.gps = manager.getCurrentPosition()
			}
		}

		Caption { text: qsTr("Depth:") }
		FormField {
			objectName: "depthInput"
			key: "depth"
			readOnly: !detailsWindow.profileEditable
			validator: RegularExpressionValidator { regularExpression: /[^-]*/ }
		}

		Caption { text: qsTr("Duration:") }
		FormField {
			objectName: "durationInput"
			key: "duration"
			readOnly: !detailsWindow.profileEditable
			validator: RegularExpressionValidator { regularExpression: /[^-]*/ }
		}

		// why the two fields above take no typing
		Item { visible: !detailsWindow.profileEditable; width: 1; height: 1 }
		Controls.Label {
			objectName: "profileHint"
			Layout.fillWidth: true
			visible: !detailsWindow.profileEditable
			text: qsTr("Depth and duration come from the dive computer's profile")
			wrapMode: Text.WordWrap
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.secondaryTextColor
		}

		Caption { text: qsTr("Air Temp:") }
		FormField { objectName: "airtempInput"; key: "airtemp" }

		Caption { text: qsTr("Water Temp:") }
		FormField { objectName: "watertempInput"; key: "watertemp" }

		Caption { text: qsTr("Suit:") }
		HintField { objectName: "suitInput"; textKey: "suitText"; indexKey: "suitIndex"; model: detailsWindow.suitModel }

		Caption { text: qsTr("Buddy:") }
		HintField { objectName: "buddyInput"; textKey: "buddyText"; indexKey: "buddyIndex"; model: detailsWindow.buddyModel }

		Caption { text: qsTr("Divemaster:") }
		HintField { objectName: "divemasterInput"; textKey: "divemasterText"; indexKey: "divemasterIndex"; model: detailsWindow.divemasterModel }

		Caption { text: qsTr("Weight:") }
		FormField {
			objectName: "weightInput"
			key: "weight"
			readOnly: text === detailsEdit.multipleWeights
		}

		Caption { text: qsTr("Cylinder:") }
		HintField { objectName: "cylinderInput"; textKey: "cylinderText"; indexKey: "cylinderIndex"; model: detailsWindow.cylinderModel }

		Caption { text: qsTr("Gas mix:") }
		FormField {
			objectName: "gasmixInput"
			key: "gasmix"
			validator: RegularExpressionValidator {
				regularExpression: /(EAN100|EAN\d\d|AIR|100|\d{1,2}|\d{1,2}\/\d{1,2})/i
			}
		}

		Caption { text: qsTr("Start Pressure:") }
		FormField { objectName: "startpressureInput"; key: "startpressure" }

		Caption { text: qsTr("End Pressure:") }
		FormField { objectName: "endpressureInput"; key: "endpressure" }

		Caption { text: qsTr("Rating:") }
		ValueBox { objectName: "ratingBox"; key: "rating" }

		Caption { text: qsTr("Visibility:") }
		ValueBox { objectName: "visibilityBox"; key: "visibility" }

		Controls.Label {
			Layout.columnSpan: 2
			Layout.fillWidth: true
			text: qsTr("Notes:")
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.textColor
		}
		Controls.TextArea {
			id: notesInput
			objectName: "notesInput"
			Layout.columnSpan: 2
			Layout.fillWidth: true
			Layout.minimumHeight: Kirigami.Units.gridUnit * 6
			textFormat: TextEdit.RichText
			wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
			selectByMouse: true
			// the area answers its own HTML for what it was given: a binding would see a loop
			Connections {
				target: detailsWindow
				function onNotesChanged() {
					if (notesInput.text !== detailsWindow.notes)
						notesInput.text = detailsWindow.notes
				}
			}
			onTextChanged: detailsWindow.notes = text
		}
	}

	component Caption: Controls.Label {
		Layout.preferredWidth: detailsEdit.captionWidth
		Layout.maximumWidth: detailsEdit.captionWidth
		Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
		horizontalAlignment: Text.AlignRight
		wrapMode: Text.WordWrap
		font.pointSize: tolvenmarkTheme.smallPointSize
		color: tolvenmarkTheme.textColor
	}

	// A text field for the page's form value `key`.
	component FormField: Controls.TextField {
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

	// A completing field for the page's form text `textKey` and chosen hint `indexKey` (none: "").
	component HintField: HintsTextEdit {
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

	component ValueBox: Controls.SpinBox {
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
}
