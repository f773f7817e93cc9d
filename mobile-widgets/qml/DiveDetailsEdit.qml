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

	GridLayout {
		id: form
		width: parent.width
		// the captions' column
		property real captionWidth: Math.round(width * 0.32)
		columns: 2
		rowSpacing: Kirigami.Units.smallSpacing
		columnSpacing: Kirigami.Units.smallSpacing

		Kirigami.Heading {
			objectName: "editHeading"
			Layout.columnSpan: 2
			Layout.fillWidth: true
			Layout.bottomMargin: Kirigami.Units.smallSpacing
			// a dive added during a sync is numbered once the sync is done
			text: detailsWindow.state === "add" && detailsWindow.number <= 0 ? qsTr("New dive")
									       : qsTr("Dive %1").arg(detailsWindow.number)
			textFormat: Text.PlainText
			color: tolvenmarkTheme.textColor
		}

		// said before the diver types: the save waits for the sync with the cloud
		Controls.Label {
			objectName: "saveWaitNotice"
			Layout.columnSpan: 2
			Layout.fillWidth: true
			Layout.bottomMargin: Kirigami.Units.smallSpacing
			visible: detailsWindow.saveHeld || manager.savesWait
			text: detailsWindow.saveHeld
			      ? qsTr("Saving as soon as the sync with the cloud is done. The form stays open until then.")
			      : qsTr("The dive log is being synced with the cloud: a save waits until the sync is done.")
			wrapMode: Text.WordWrap
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.textColor
		}

		EditCaption { text: qsTr("Date:") }
		EditField { objectName: "dateInput"; key: "date" }

		EditCaption { text: qsTr("Location:") }
		EditHintField {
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

		EditCaption { text: qsTr("Coordinates:") }
		EditField { objectName: "gpsInput"; key: "gps" }

		EditCaption {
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

		EditCaption { text: qsTr("Depth:") }
		EditField {
			objectName: "depthInput"
			key: "depth"
			readOnly: !detailsWindow.profileEditable
			validator: RegularExpressionValidator { regularExpression: /[^-]*/ }
		}

		EditCaption { text: qsTr("Duration:") }
		EditField {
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

		EditCaption { text: qsTr("Air Temp:") }
		EditField { objectName: "airtempInput"; key: "airtemp" }

		EditCaption { text: qsTr("Water Temp:") }
		EditField { objectName: "watertempInput"; key: "watertemp" }

		EditCaption { text: qsTr("Suit:") }
		EditHintField { objectName: "suitInput"; textKey: "suitText"; indexKey: "suitIndex"; model: detailsWindow.suitModel }

		EditCaption { text: qsTr("Buddy:") }
		EditHintField { objectName: "buddyInput"; textKey: "buddyText"; indexKey: "buddyIndex"; model: detailsWindow.buddyModel }

		EditCaption { text: qsTr("Divemaster:") }
		EditHintField { objectName: "divemasterInput"; textKey: "divemasterText"; indexKey: "divemasterIndex"; model: detailsWindow.divemasterModel }

		EditCaption { text: qsTr("Weight:") }
		EditField {
			objectName: "weightInput"
			key: "weight"
			readOnly: text === detailsEdit.multipleWeights
		}

		EditCaption { text: qsTr("Cylinder:") }
		EditHintField { objectName: "cylinderInput"; textKey: "cylinderText"; indexKey: "cylinderIndex"; model: detailsWindow.cylinderModel }

		EditCaption { text: qsTr("Gas mix:") }
		EditField {
			objectName: "gasmixInput"
			key: "gasmix"
			validator: RegularExpressionValidator {
				regularExpression: /(EAN100|EAN\d\d|AIR|100|\d{1,2}|\d{1,2}\/\d{1,2})/i
			}
		}

		EditCaption { text: qsTr("Start Pressure:") }
		EditField { objectName: "startpressureInput"; key: "startpressure" }

		EditCaption { text: qsTr("End Pressure:") }
		EditField { objectName: "endpressureInput"; key: "endpressure" }

		EditCaption { text: qsTr("Rating:") }
		EditValueBox { objectName: "ratingBox"; key: "rating" }

		EditCaption { text: qsTr("Visibility:") }
		EditValueBox { objectName: "visibilityBox"; key: "visibility" }

		Controls.Label {
			Layout.columnSpan: 2
			Layout.fillWidth: true
			text: qsTr("Notes:")
			font.pointSize: tolvenmarkTheme.smallPointSize
			color: tolvenmarkTheme.textColor
		}
		ThemedTextArea {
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
}
