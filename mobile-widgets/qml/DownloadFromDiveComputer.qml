import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtQuick.Layouts 1.12
import org.kde.kirigami 2.10 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0

Kirigami.Page {
	id: diveComputerDownloadWindow
	objectName: "DownloadFromDiveComputer"
	title: qsTr("Dive Computer")
	// Until the page is pushed nothing sizes it; its list fills whatever it gets.
	implicitWidth: Kirigami.Units.gridUnit * 20
	implicitHeight: Kirigami.Units.gridUnit * 30
	background: Rectangle {
		color: tolvenmarkTheme.backgroundColor
	}

	property bool divesDownloaded: false
	// What went wrong in the last download: the diver sees it in the status text.
	property string downloadError: ""
	property alias dcImportModel: importModel
	property alias downloadThread: downloadThread
	property alias vendorBox: comboVendor
	property alias productBox: comboProduct
	property alias connectionBox: comboConnection
	// From the start of the thread to its end; not the progress bar's visibility, which is off
	// while the page is not shown.
	property bool downloading: false
	// Download is offered only for a chosen computer and connection.
	readonly property bool choiceComplete: comboVendor.currentIndex >= 0 && comboProduct.currentIndex >= 0
		&& comboConnection.currentIndex >= 0
	// Why Bluetooth cannot be used, set when the diver turns to it (a Bluetooth connection,
	// "Rescan"); a download started since has made it old news.
	property string bluetoothProblem: ""
	// "Accept" while the log is read: the dives go in once the read is over. The diver may leave
	// the page meanwhile; it is closed then only when still in view.
	property bool acceptWaited: false
	// A download that kept some dives can still have lost others or been cut short: its message
	// wins over "Downloaded dives". A start or an Accept waiting for the log says so first.
	readonly property string statusText: downloadThread.waitingForLog
		? qsTr("The dive list is still loading: the download starts when it has loaded")
		: importModel.waitingForLog
		? qsTr("The dive list is still loading: the dives are kept when it has loaded")
		: bluetoothProblem !== "" ? bluetoothProblem
		: downloadError !== "" ? downloadError
		: divesDownloaded ? qsTr(" Downloaded dives")
		: manager.progressMessage !== "" ? qsTr("Info:") + " " + manager.progressMessage
		: !choiceComplete ? qsTr("Choose the vendor, the dive computer and the connection") : ""

	// The dives of the last download are dropped from the list: an empty list with "Accept" still
	// on would keep dives the diver can no longer see.
	function clearTable() {
		importModel.clearTable()
		divesDownloaded = false
	}

	// Six pairs of hexadecimal digits joined by colons; iOS names its devices by a UUID in braces.
	function isBluetoothAddress(text) {
		if (Qt.platform.os === "ios")
			return /\{?[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\}?/.test(text)
		return /([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}/.test(text)
	}

	function checkBluetooth() {
		bluetoothProblem = downloadThread.bluetoothProblem()
	}

	function startDownload() {
		if (!choiceComplete)
			return
		var connection = comboConnection.currentText
		// a Bluetooth entry is its name, a blank and the address: the thread wants the address
		var devName = connection.substring(connection.lastIndexOf(" ") + 1)
		downloadThread.deviceData.devName = devName
		downloadButton.text = qsTr("Retry")
		// the thread refills the table the list shows: nothing of it may be kept or read meanwhile
		clearTable()
		downloadError = ""
		bluetoothProblem = ""
		manager.appendTextToLog("DCDownloadThread started for " + downloadThread.deviceData.product +
					" on " + devName)
		downloading = true
		downloadThread.start()
	}

	function downloadFinished() {
		importModel.repopulate()
		downloading = false
		downloadError = downloadThread.error
		if (importModel.rowCount() > 0) {
			manager.appendTextToLog(importModel.rowCount() + " dive downloaded")
			divesDownloaded = true
		} else {
			manager.appendTextToLog("no new dives downloaded")
			divesDownloaded = false
		}
		manager.appendTextToLog("DCDownloadThread finished")
	}

	// "Quit" drops the dives not accepted (accepted ones still waiting for the log go in);
	// leaving by "back" or the drawer keeps the download, running or waiting, for the diver's
	// return.
	function quitOrCancel() {
		var wasDownloading = downloading
		manager.cancelDownloadDC()
		// a download still waiting for the log ends here, without asking the computer
		downloadThread.cancelWaiting()
		if (!wasDownloading) {
			if (!importModel.waitingForLog)
				clearTable()
			stackView.pop()
		}
		manager.appendTextToLog("exit DCDownload screen")
	}

	function acceptDives() {
		manager.appendTextToLog("Save downloaded dives that were selected")
		importModel.recordDives()
		if (importModel.waitingForLog) {
			acceptWaited = true
			manager.appendTextToLog("the dive list is still loading: the dives are kept when it has loaded")
		}
	}

	function divesRecorded() {
		var inView = !acceptWaited || stackView.currentItem === diveComputerDownloadWindow
		acceptWaited = false
		clearTable()
		manager.saveChangesLocal()
		diveModel.clear()
		diveModel.addAllDives()
		if (inView)
			stackView.pop()
	}

	DCDownloadThread {
		id: downloadThread
		deviceData.vendor: comboVendor.currentText
		deviceData.product: comboProduct.currentText
		deviceData.devName: comboConnection.currentText
		deviceData.bluetoothMode: true
		deviceData.forceDownload: false
		deviceData.createNewTrip: false
		deviceData.deviceId: 0
		deviceData.diveId: 0
		deviceData.saveDump: false
		deviceData.saveLog: false

		onFinished: diveComputerDownloadWindow.downloadFinished()
		onNotStarted: diveComputerDownloadWindow.downloadFinished()
	}

	DCImportModel {
		id: importModel
		onDivesRecorded: diveComputerDownloadWindow.divesRecorded()
	}

	// The adapter switched on or off while a Bluetooth problem is shown: say how it stands now.
	Connections {
		target: manager
		function onBtEnabledChanged() {
			if (diveComputerDownloadWindow.bluetoothProblem !== "")
				diveComputerDownloadWindow.checkBluetooth()
		}
	}

	ColumnLayout {
		id: downloadColumn
		anchors.fill: parent
		spacing: Kirigami.Units.smallSpacing

		GridLayout {
			id: parameterGrid
			objectName: "downloadParameters"
			Layout.fillWidth: true
			Layout.topMargin: Kirigami.Units.smallSpacing * 4
			columns: 2

			Controls.Label {
				text: qsTr(" Vendor name: ")
				color: tolvenmarkTheme.textColor
				font.pointSize: tolvenmarkTheme.regularPointSize
			}
			Controls.ComboBox {
				id: comboVendor
				objectName: "vendorBox"
				Layout.fillWidth: true
				model: vendorList
				currentIndex: downloadThread.deviceData.getDetectedVendorIndex()
				font.pointSize: tolvenmarkTheme.regularPointSize
				delegate: Controls.ItemDelegate {
					width: comboVendor.width
					contentItem: Text {
						text: modelData
						font.pointSize: tolvenmarkTheme.regularPointSize
						color: tolvenmarkTheme.textColor
						elide: Text.ElideRight
						verticalAlignment: Text.AlignVCenter
					}
					highlighted: comboVendor.highlightedIndex === index
				}
				contentItem: Text {
					leftPadding: Kirigami.Units.smallSpacing
					text: comboVendor.displayText
					font.pointSize: tolvenmarkTheme.regularPointSize
					color: tolvenmarkTheme.textColor
					elide: Text.ElideRight
					verticalAlignment: Text.AlignVCenter
				}
				onCurrentTextChanged: {
					var data = downloadThread.deviceData
					comboProduct.model = data.getProductListFromVendor(currentText)
					if (currentIndex === data.getDetectedVendorIndex())
						comboProduct.currentIndex = data.getDetectedProductIndex(currentText)
				}
			}
			Controls.Label {
				text: qsTr(" Dive Computer:")
				color: tolvenmarkTheme.textColor
				font.pointSize: tolvenmarkTheme.regularPointSize
			}
			Controls.ComboBox {
				id: comboProduct
				objectName: "productBox"
				Layout.fillWidth: true
				model: null
				currentIndex: downloadThread.deviceData.getDetectedProductIndex(comboVendor.currentText)
				font.pointSize: tolvenmarkTheme.regularPointSize
				delegate: Controls.ItemDelegate {
					width: comboProduct.width
					contentItem: Text {
						text: modelData
						font.pointSize: tolvenmarkTheme.regularPointSize
						color: tolvenmarkTheme.textColor
						elide: Text.ElideRight
						verticalAlignment: Text.AlignVCenter
					}
					highlighted: comboProduct.highlightedIndex === index
				}
				contentItem: Text {
					leftPadding: Kirigami.Units.smallSpacing
					text: comboProduct.displayText
					font.pointSize: tolvenmarkTheme.regularPointSize
					color: tolvenmarkTheme.textColor
					elide: Text.ElideRight
					verticalAlignment: Text.AlignVCenter
				}
				onModelChanged: currentIndex = downloadThread.deviceData.getDetectedProductIndex(comboVendor.currentText)
				onCurrentTextChanged: {
					var address = downloadThread.deviceData.getMatchingAddress(comboVendor.currentText, currentText)
					if (address !== -1)
						comboConnection.currentIndex = address
				}
			}
			Controls.Label {
				text: qsTr(" Connection:")
				color: tolvenmarkTheme.textColor
				font.pointSize: tolvenmarkTheme.regularPointSize
			}
			Controls.ComboBox {
				id: comboConnection
				objectName: "connectionBox"
				Layout.fillWidth: true
				model: connectionListModel
				textRole: "address"
				currentIndex: -1
				font.pointSize: tolvenmarkTheme.smallPointSize
				contentItem: Text {
					leftPadding: Kirigami.Units.smallSpacing
					text: comboConnection.displayText
					font.pointSize: tolvenmarkTheme.smallPointSize
					color: tolvenmarkTheme.textColor
					elide: Text.ElideRight
					verticalAlignment: Text.AlignVCenter
				}
				onCurrentTextChanged: {
					var bluetooth = isBluetoothAddress(currentText)
					downloadThread.deviceData.bluetoothMode = bluetooth
					if (bluetooth)
						diveComputerDownloadWindow.checkBluetooth()
					else
						diveComputerDownloadWindow.bluetoothProblem = ""
				}
			}
		}

		Controls.ProgressBar {
			id: progressBar
			objectName: "downloadProgress"
			Layout.fillWidth: true
			Layout.topMargin: Kirigami.Units.smallSpacing * 4
			indeterminate: true
			visible: downloading
		}

		RowLayout {
			id: buttonBar
			Layout.fillWidth: true
			Layout.topMargin: Kirigami.Units.smallSpacing * 2
			spacing: Kirigami.Units.smallSpacing

			TvmkButton {
				id: downloadButton
				objectName: "downloadButton"
				text: qsTr("Download")
				enabled: !downloading && diveComputerDownloadWindow.choiceComplete && !importModel.waitingForLog
				onClicked: diveComputerDownloadWindow.startDownload()
			}
			TvmkButton {
				id: quitButton
				objectName: "quitButton"
				text: downloading ? qsTr("Cancel") : qsTr("Quit")
				onClicked: diveComputerDownloadWindow.quitOrCancel()
			}
			TvmkButton {
				id: rescanButton
				objectName: "rescanButton"
				text: qsTr("Rescan")
				onClicked: {
					manager.btRescan()
					diveComputerDownloadWindow.checkBluetooth()
				}
			}
			Controls.Label {
				id: statusLabel
				objectName: "downloadStatus"
				// the rest of the row, measured from the column and not from the row: a wrapped text
				// whose width follows the row the layout is sizing makes the layout polish again and
				// again
				Layout.fillWidth: true
				Layout.preferredWidth: 0
				Layout.maximumWidth: downloadColumn.width - downloadButton.width - quitButton.width
				text: diveComputerDownloadWindow.statusText
				textFormat: Text.PlainText
				wrapMode: Text.WrapAtWordBoundaryOrAnywhere
				color: tolvenmarkTheme.textColor
				font.pointSize: tolvenmarkTheme.smallPointSize
			}
		}

		ListView {
			id: importedList
			objectName: "downloadedDives"
			Layout.fillWidth: true
			Layout.fillHeight: true
			Layout.topMargin: Kirigami.Units.smallSpacing * 4
			Layout.bottomMargin: bottomBar.height * 1.5
			clip: true
			// no entry is current: a highlighted row would read as chosen
			currentIndex: -1
			model: importModel
			delegate: DownloadedDiveDelegate {
				objectName: "downloadedDive" + index
				width: ListView.view ? ListView.view.width : 0
				datetime: model.datetime ? model.datetime : ""
				duration: model.duration ? model.duration : ""
				depth: model.depth ? model.depth : ""
				selected: model.selected ? model.selected : false
				row: index
				importModel: diveComputerDownloadWindow.dcImportModel
				onClicked: {
					manager.appendTextToLog("Selecting index " + index)
					importModel.selectRow(index)
				}
			}
		}
	}

	RowLayout {
		id: bottomBar
		anchors {
			left: parent.left
			right: parent.right
			bottom: parent.bottom
		}
		spacing: Kirigami.Units.smallSpacing

		Item {
			Layout.fillWidth: true
		}
		TvmkButton {
			id: acceptButton
			objectName: "acceptButton"
			text: qsTr("Accept")
			enabled: divesDownloaded && !importModel.waitingForLog
			onClicked: diveComputerDownloadWindow.acceptDives()
		}
		Item {
			Layout.fillWidth: true
		}
		TvmkButton {
			id: selectAllButton
			objectName: "selectAllButton"
			text: qsTr("Select All")
			enabled: divesDownloaded && !importModel.waitingForLog
			onClicked: importModel.selectAll()
		}
		TvmkButton {
			id: unselectAllButton
			objectName: "unselectAllButton"
			text: qsTr("Unselect All")
			enabled: divesDownloaded && !importModel.waitingForLog
			onClicked: importModel.selectNone()
		}
	}
}
