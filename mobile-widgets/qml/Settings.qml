import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtQuick.Layouts 1.12
import org.kde.kirigami 2.10 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0

Kirigami.ScrollablePage {
	id: settingsPage
	objectName: "Settings"
	title: qsTr("Settings")
	background: Rectangle {
		color: tolvenmarkTheme.backgroundColor
	}

	// indexed by the controller's credential status
	readonly property var statusTexts: [qsTr("Undefined"), qsTr("Incorrect username/password combination"),
		qsTr("Credentials need to be verified"), qsTr("Credentials verified"), qsTr("No cloud mode")]
	property real rowWidth: width - Kirigami.Units.gridUnit

	function applyTheme(name) {
		if (name === "Blue")
			blueTheme()
		else if (name === "Pink")
			pinkTheme()
		else
			darkTheme()
		manager.theme = name
		manager.savePreferences()
	}

	// A threshold field stores only whole numbers in range; anything else shows the stored value again.
	function applyThreshold(field, property, maximum) {
		var text = field.text.trim()
		var value = /^[0-9]+$/.test(text) ? parseInt(text, 10) : -1
		if (value < 0 || value > maximum) {
			manager.appendTextToLog("ignoring threshold " + JSON.stringify(field.text))
		} else {
			manager[property] = value
			manager.savePreferences()
		}
		field.text = Qt.binding(function() { return manager[property] })
	}

	ColumnLayout {
		id: settingsColumn
		width: settingsPage.rowWidth
		spacing: Kirigami.Units.smallSpacing

		Kirigami.Heading {
			text: qsTr("Cloud status")
			level: 4
			color: tolvenmarkTheme.textColor
		}
		RowLayout {
			Controls.Label {
				text: qsTr("Email")
				Layout.preferredWidth: settingsPage.rowWidth * 0.25
				color: tolvenmarkTheme.textColor
			}
			Controls.Label {
				objectName: "settingsEmail"
				text: manager.credentialStatus === QMLManager.CS_NOCLOUD ? qsTr("Not applicable") : manager.cloudUserName
				textFormat: Text.PlainText
				elide: Text.ElideRight
				Layout.fillWidth: true
				color: tolvenmarkTheme.textColor
			}
			TvmkButton {
				objectName: "changeCredentialsButton"
				text: qsTr("Change")
				onClicked: {
					manager.cancelCredentialsPinSetup()
					returnTopPage()
				}
			}
		}
		RowLayout {
			Controls.Label {
				text: qsTr("Status")
				Layout.preferredWidth: settingsPage.rowWidth * 0.25
				color: tolvenmarkTheme.textColor
			}
			Controls.Label {
				objectName: "settingsStatus"
				text: (settingsPage.statusTexts[manager.credentialStatus] || "") +
				      (manager.credentialStatus === QMLManager.CS_NOCLOUD && manager.signInFailure !== ""
				       ? "\n" + manager.signInFailure : "") +
				      (manager.cloudOffline && manager.credentialStatus !== QMLManager.CS_NOCLOUD
				       ? "\n" + qsTr("Offline: the cloud server cannot be reached") : "") +
				      (manager.syncPending && manager.credentialStatus !== QMLManager.CS_NOCLOUD
				       ? "\n" + qsTr("Changes are waiting to be synced") : "")
				wrapMode: Text.WordWrap
				Layout.fillWidth: true
				color: tolvenmarkTheme.textColor
			}
		}
		SectionLine {}

		Kirigami.Heading {
			text: qsTr("Theme")
			level: 4
			color: tolvenmarkTheme.textColor
		}
		Repeater {
			model: ["Blue", "Pink", "Dark"]
			RowLayout {
				property string themeName: modelData
				property string prefix: modelData.toLowerCase()
				Controls.Label {
					text: qsTr(modelData)
					Layout.preferredWidth: settingsPage.rowWidth * 0.15
					color: tolvenmarkTheme.textColor
				}
				Rectangle {
					Layout.preferredWidth: settingsPage.rowWidth * 0.3
					Layout.preferredHeight: Kirigami.Units.gridUnit * 2
					color: tolvenmarkTheme[prefix + "BackgroundColor"]
					border.color: "black"
					Text {
						anchors.centerIn: parent
						text: qsTr("regular text")
						color: tolvenmarkTheme[prefix + "TextColor"]
					}
				}
				Rectangle {
					Layout.preferredWidth: settingsPage.rowWidth * 0.3
					Layout.preferredHeight: Kirigami.Units.gridUnit * 2
					color: tolvenmarkTheme[prefix + "PrimaryColor"]
					border.color: "black"
					Text {
						anchors.centerIn: parent
						text: qsTr("Highlight")
						color: tolvenmarkTheme[prefix + "PrimaryTextColor"]
					}
				}
				Item {
					Layout.fillWidth: true
				}
				TvmkSwitch {
					objectName: "themeSwitch" + themeName
					checked: tolvenmarkTheme.currentTheme === themeName
					enabled: !checked
					// not onClicked: switching on disables the switch at once, which ends the
					// press before a click is reported, so a tap never changed the theme
					onToggled: {
						if (checked)
							settingsPage.applyTheme(themeName)
					}
				}
			}
		}
		SectionLine {}

		Kirigami.Heading {
			text: qsTr("Tolvenmark GPS data webservice")
			level: 4
			color: tolvenmarkTheme.textColor
		}
		RowLayout {
			Controls.Label {
				text: qsTr("Distance threshold (meters)")
				Layout.preferredWidth: settingsPage.rowWidth * 0.6
				wrapMode: Text.WordWrap
				color: tolvenmarkTheme.textColor
			}
			ThemedTextField {
				id: distanceField
				objectName: "distanceThresholdField"
				color: tolvenmarkTheme.textColor
				text: manager.distanceThreshold
				inputMethodHints: Qt.ImhDigitsOnly
				Layout.fillWidth: true
				onEditingFinished: settingsPage.applyThreshold(distanceField, "distanceThreshold", 100000)
			}
		}
		RowLayout {
			Controls.Label {
				text: qsTr("Time threshold (minutes)")
				Layout.preferredWidth: settingsPage.rowWidth * 0.6
				wrapMode: Text.WordWrap
				color: tolvenmarkTheme.textColor
			}
			ThemedTextField {
				id: timeField
				objectName: "timeThresholdField"
				color: tolvenmarkTheme.textColor
				text: manager.timeThreshold
				inputMethodHints: Qt.ImhDigitsOnly
				Layout.fillWidth: true
				onEditingFinished: settingsPage.applyThreshold(timeField, "timeThreshold", 1440)
			}
		}
		SectionLine {}

		Kirigami.Heading {
			text: qsTr("Dive computer")
			level: 4
			color: tolvenmarkTheme.textColor
		}
		RowLayout {
			Controls.Label {
				text: qsTr("Save detailed log")
				Layout.fillWidth: true
				color: tolvenmarkTheme.textColor
			}
			TvmkSwitch {
				objectName: "dclibLogSwitch"
				checked: manager.dclibLog
				onClicked: manager.dclibLog = checked
			}
		}
		SectionLine {}

		Kirigami.Heading {
			text: qsTr("Developer")
			level: 4
			color: tolvenmarkTheme.textColor
		}
		RowLayout {
			Controls.Label {
				text: qsTr("Display Developer menu")
				Layout.fillWidth: true
				color: tolvenmarkTheme.textColor
			}
			TvmkSwitch {
				objectName: "developerSwitch"
				checked: manager.developer
				onClicked: manager.developer = checked
			}
		}
		Item {
			Layout.preferredHeight: Kirigami.Units.gridUnit * 6
		}
	}
}
