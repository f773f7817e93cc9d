import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtQuick.Controls.Material 2.12
import QtQuick.Controls.Material.impl 2.12 as MaterialImpl
import QtQuick.Layouts 1.12
import org.kde.kirigami 2.10 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0

Kirigami.ScrollablePage {
	id: page
	objectName: "DiveList"
	title: qsTr("Dive list")
	width: tolvenmarkTheme.columnWidth
	supportsRefreshing: true
	background: Rectangle {
		color: tolvenmarkTheme.backgroundColor
	}

	property alias startPage: startPage
	property alias diveListView: diveListView
	// The entry whose delete button is shown (-1 none).
	property int deleteButtonIndex: -1

	onRefreshingChanged: {
		if (!refreshing)
			return
		if (manager.credentialStatus === QMLManager.CS_VERIFIED) {
			manager.appendTextToLog("User pulled down dive list - syncing with cloud storage")
			rootItem.leaveForm()
			manager.saveChangesCloud(true)
			manager.appendTextToLog("done syncing, turn off spinner")
		} else {
			manager.appendTextToLog("sync with cloud storage requested, but credentialStatus is " +
						manager.credentialStatus)
			manager.appendTextToLog("no syncing, turn off spinner")
		}
		refreshing = false
	}

	Timer {
		id: deleteButtonTimer
		interval: 4000
		onTriggered: page.deleteButtonIndex = -1
	}

	Component {
		id: diveDelegate
		Kirigami.AbstractListItem {
			id: entry
			objectName: "diveEntry" + index
			width: ListView.view ? ListView.view.width : 0
			// as high as the texts plus a small spacing: the framework's minimum height is for icons
			height: texts.height + Kirigami.Units.smallSpacing
			leftPadding: 0
			rightPadding: 0
			topPadding: Kirigami.Units.smallSpacing / 2
			bottomPadding: Kirigami.Units.smallSpacing / 2
			checkable: false
			supportsMouseEvents: true
			// The style's background, but its press ripple is made only on rows touched or
			// focused: built on every row, even unseen, it costs the software renderer a
			// window-sized image per row.
			property bool touched: false
			onPressedChanged: if (pressed) touched = true
			background: Rectangle {
				color: entry.onPrimary ? entry.activeBackgroundColor : entry.backgroundColor
				Rectangle {
					anchors.fill: parent
					visible: !Kirigami.Settings.tabletMode && entry.hoverEnabled
					color: entry.activeBackgroundColor
					opacity: entry.pressed ? 0 : entry.highlighted || entry.ListView.isCurrentItem ? 0.6
						 : entry.hovered ? 0.3 : 0
				}
				Loader {
					anchors.fill: parent
					active: entry.touched || entry.visualFocus
					sourceComponent: MaterialImpl.Ripple {
						clip: true
						pressed: entry.pressed
						anchor: entry
						active: entry.down || entry.visualFocus
						color: Qt.rgba(0, 0, 0, 0.2)
					}
				}
			}
			backgroundColor: isCurrent ? tolvenmarkTheme.primaryColor : tolvenmarkTheme.backgroundColor
			activeBackgroundColor: tolvenmarkTheme.primaryColor
			textColor: onPrimary ? tolvenmarkTheme.primaryTextColor : tolvenmarkTheme.textColor

			// the current entry of the list; the colours follow it
			readonly property bool isCurrent: diveListView.currentIndex === index
			checked: isCurrent
			// The background is the primary colour, also while a finger rests on the row: the
			// texts take the colour made for it, dark text on it would be unreadable.
			readonly property bool onPrimary: checked || highlighted || pressed

			property var diveItem: dive
			property bool deleteShown: page.deleteButtonIndex === index
			// on the primary colour its own text colour: the pink theme's light grey is unreadable
			// on its pink (2.2:1)
			property color smallTextColor: onPrimary ? tolvenmarkTheme.primaryTextColor
							       : tolvenmarkTheme.secondaryTextColor

			onClicked: {
				// beside the list a form may be open: the tapped dive is what the diver wants
				rootItem.leaveForm()
				diveListView.currentIndex = index
				detailsWindow.showDiveIndex(index)
				rootItem.showPage(detailsWindow)
			}
			onPressAndHold: {
				page.deleteButtonIndex = index
				deleteButtonTimer.restart()
			}

			contentItem: Item {
				id: content
				implicitHeight: texts.height

				Rectangle {
					id: tripBar
					objectName: "tripBar"
					width: entry.diveItem && entry.diveItem.tripMeta !== "" ? Kirigami.Units.smallSpacing : 0
					height: content.height * 0.8
					anchors.verticalCenter: parent.verticalCenter
					color: tolvenmarkTheme.lightPrimaryColor
				}
				Item {
					id: texts
					anchors.left: tripBar.right
					anchors.leftMargin: Kirigami.Units.smallSpacing
					anchors.verticalCenter: parent.verticalCenter
					width: content.width - tripBar.width - Kirigami.Units.smallSpacing -
					       (entry.deleteShown ? Kirigami.Units.gridUnit * 3 : Kirigami.Units.gridUnit)
					height: locationText.height + detailsRow.height + Kirigami.Units.smallSpacing

					Controls.Label {
						id: locationText
						objectName: "locationText"
						text: entry.diveItem ? entry.diveItem.location : ""
						textFormat: Text.PlainText
						font.bold: true
						font.pointSize: tolvenmarkTheme.regularPointSize
						elide: Text.ElideRight
						maximumLineCount: 1
						width: texts.width - numberText.width - Kirigami.Units.smallSpacing
						color: entry.textColor
					}
					Controls.Label {
						id: numberText
						objectName: "numberText"
						anchors.right: parent.right
						anchors.top: parent.top
						text: entry.diveItem ? "#" + entry.diveItem.number : ""
						textFormat: Text.PlainText
						font.pointSize: tolvenmarkTheme.smallPointSize
						color: entry.smallTextColor
					}
					Row {
						id: detailsRow
						anchors.top: locationText.bottom
						anchors.topMargin: Kirigami.Units.smallSpacing / 2
						spacing: Kirigami.Units.smallSpacing
						Controls.Label {
							objectName: "dateText"
							text: entry.diveItem ? entry.diveItem.date + " " + entry.diveItem.time : ""
							textFormat: Text.PlainText
							width: Math.max(locationText.width * 0.45, implicitWidth)
							font.pointSize: tolvenmarkTheme.smallPointSize
							color: entry.smallTextColor
						}
						Controls.Label {
							objectName: "depthText"
							text: entry.diveItem ? entry.diveItem.depth + " / " + entry.diveItem.duration : ""
							textFormat: Text.PlainText
							width: Math.max(Kirigami.Units.gridUnit * 3, implicitWidth)
							font.pointSize: tolvenmarkTheme.smallPointSize
							color: entry.smallTextColor
						}
					}
				}
				// Made only for the row that offers it: an icon in every row would be drawn for
				// every row the list makes.
				Loader {
					active: entry.deleteShown
					anchors.right: parent.right
					anchors.rightMargin: Kirigami.Units.smallSpacing
					anchors.verticalCenter: parent.verticalCenter
					sourceComponent: Rectangle {
						objectName: "deleteButton"
						width: Kirigami.Units.gridUnit * 2 - Kirigami.Units.smallSpacing
						height: width
						radius: Kirigami.Units.smallSpacing
						color: tolvenmarkTheme.contrastAccentColor
						Kirigami.Icon {
							anchors.centerIn: parent
							width: parent.width - Kirigami.Units.smallSpacing * 2
							height: width
							source: "trash-empty"
						}
						MouseArea {
							anchors.fill: parent
							onClicked: {
								page.deleteButtonIndex = -1
								deleteButtonTimer.stop()
								detailsWindow.showDiveIndex(index)
								page.deleteDiveLater(entry.diveItem.id)
							}
						}
					}
				}
			}
		}
	}

	Component {
		id: tripHeading
		Item {
			id: heading
			objectName: "tripHeading"
			width: ListView.view ? ListView.view.width : page.width
			// dives outside any trip: no band at all
			height: section === "" ? 0 : band.height + topLine.height
			// the text between "++" and "::", the short date with "@" for its line break
			property string dateText: {
				var start = section.indexOf("++")
				var end = section.indexOf("::")
				if (start < 0 || end < start)
					return ""
				return section.substring(start + 2, end).replace("@", "\n'")
			}
			property bool titleHidden: section === "--" || section.endsWith("::--")
			property string titleText: {
				if (titleHidden)
					return ""
				var at = section.lastIndexOf("::")
				return at < 0 ? "" : section.substring(at + 2)
			}

			// The view sets the root's visibility itself when it reuses a heading.
			Item {
				anchors.fill: parent
				visible: section !== ""

				Rectangle {
					id: topLine
					width: parent.width
					height: Math.max(2, Kirigami.Units.gridUnit / 12)
					color: tolvenmarkTheme.lightPrimaryColor
				}
				Rectangle {
					id: band
					objectName: "tripBand"
					anchors.top: topLine.bottom
					width: parent.width
					height: Math.max(dateBox.height, titleLabel.height) + Kirigami.Units.smallSpacing * 2
					color: tolvenmarkTheme.lightPrimaryColor
					Rectangle {
						id: dateBox
						objectName: "tripDateBox"
						x: Kirigami.Units.smallSpacing
						anchors.verticalCenter: parent.verticalCenter
						height: Kirigami.Units.gridUnit * 2
						width: Kirigami.Units.gridUnit * 2.5
						radius: Kirigami.Units.smallSpacing * 2
						color: tolvenmarkTheme.primaryColor
						Controls.Label {
							objectName: "tripDate"
							anchors.fill: parent
							text: heading.dateText
							textFormat: Text.PlainText
							color: tolvenmarkTheme.primaryTextColor
							font.pointSize: tolvenmarkTheme.smallPointSize
							lineHeightMode: Text.FixedHeight
							lineHeight: Kirigami.Units.gridUnit * 0.9
							horizontalAlignment: Text.AlignHCenter
							verticalAlignment: Text.AlignVCenter
						}
					}
					Controls.Label {
						id: titleLabel
						objectName: "tripTitle"
						anchors.left: dateBox.right
						anchors.leftMargin: Kirigami.Units.smallSpacing
						anchors.right: parent.right
						anchors.rightMargin: Kirigami.Units.smallSpacing
						anchors.verticalCenter: parent.verticalCenter
						text: heading.titleText
						visible: !heading.titleHidden
						textFormat: Text.PlainText
						font.bold: true
						wrapMode: Text.WordWrap
						color: tolvenmarkTheme.lightPrimaryTextColor
					}
				}
			}
		}
	}

	ListView {
		id: diveListView
		objectName: "diveListView"
		anchors.fill: parent
		opacity: 1.0 - startPage.opacity
		model: diveModel
		currentIndex: -1
		delegate: diveDelegate
		boundsBehavior: Flickable.DragOverBounds
		maximumFlickVelocity: page.height * 5
		bottomMargin: Kirigami.Units.iconSizes.medium + Kirigami.Units.gridUnit
		cacheBuffer: 0
		section.property: "dive.tripMeta"
		section.criteria: ViewSection.FullString
		section.delegate: tripHeading
		section.labelPositioning: ViewSection.CurrentLabelAtStart | ViewSection.InlineLabels

		Connections {
			target: manager
			// a log that turned out empty gets its hint once it is read
			function onLogLoadingChanged() {
				if (!manager.logLoading)
					page.setupActions()
			}
		}
		Connections {
			target: detailsWindow
			function onCurrentIndexChanged() {
				diveListView.currentIndex = detailsWindow.currentIndex
			}
		}

		Controls.Label {
			id: emptyListText
			objectName: "emptyListText"
			x: Kirigami.Units.iconSizes.large
			y: Kirigami.Units.iconSizes.large
			visible: diveListView.visible && diveListView.count === 0
			text: manager.logLoading ? qsTr("Loading dives...") : qsTr("No dives in dive list")
			color: tolvenmarkTheme.textColor
		}
		// The log is read behind the list: the window is usable at once, the list fills after.
		// The style's busy indicator repaints its arc at the full frame rate, which costs the read
		// CPU on a software-rendered screen; the same arc drawn once turns in steps ten times a
		// second.
		Item {
			id: loadingIndicator
			objectName: "loadingIndicator"
			anchors.top: emptyListText.bottom
			anchors.topMargin: Kirigami.Units.largeSpacing
			anchors.horizontalCenter: parent.horizontalCenter
			width: 60
			height: 60
			visible: diveListView.visible && manager.logLoading
			readonly property bool running: visible
			property color color: page.Material.accent
			onColorChanged: arc.requestPaint()

			Canvas {
				id: arc
				anchors.fill: parent
				anchors.margins: 6
				onPaint: {
					var ctx = getContext("2d")
					var line = Math.round(width / 12)
					ctx.reset()
					ctx.lineWidth = line
					ctx.strokeStyle = loadingIndicator.color
					ctx.beginPath()
					ctx.arc(width / 2, height / 2, (width - line) / 2, 0, 1.5 * Math.PI)
					ctx.stroke()
				}
			}
			Timer {
				interval: 100
				repeat: true
				running: loadingIndicator.running
				onTriggered: arc.rotation = (arc.rotation + 45) % 360
			}
		}
	}

	StartPage {
		id: startPage
		objectName: "startPage"
		opacity: (manager.credentialStatus !== QMLManager.CS_VERIFIED &&
			  manager.credentialStatus !== QMLManager.CS_NOCLOUD) ? 1 : 0
		visible: opacity > 0
		Behavior on opacity {
			NumberAnimation {
				duration: Kirigami.Units.shortDuration
			}
		}
		onVisibleChanged: page.setupActions()
		Component.onCompleted: {
			manager.finishSetup()
			page.setupActions()
		}
	}

	// The row goes away with its dive, and its click handler with it: delete once the handler
	// has returned, from the page that outlives the row.
	function deleteDiveLater(diveId) {
		Qt.callLater(function() {
			// refused while the log is read or synced: the controller said why
			if (!manager.deleteDive(diveId))
				return
			offerUndo(qsTr("Dive deleted"), function() {
				manager.undoDelete(diveId)
			})
		})
	}

	function setupActions() {
		if (startPage.visible) {
			page.actions.main = null
			page.actions.right = null
			page.title = qsTr("Cloud credentials")
		} else if (manager.credentialStatus === QMLManager.CS_VERIFIED ||
			   manager.credentialStatus === QMLManager.CS_NOCLOUD) {
			page.actions.main = downloadDiveAction
			page.actions.right = addDiveAction
			page.title = qsTr("Dive list")
			if (diveListView.count === 0 && !manager.logLoading)
				showPassiveNotification(qsTr("Please tap the '+' button to add a dive (or download dives from a supported dive computer)"), 3000)
		} else {
			page.actions.main = null
			page.actions.right = null
			page.title = qsTr("Dive list")
		}
	}

	property QtObject downloadDiveAction: Kirigami.Action {
		objectName: "downloadDiveAction"
		// its dives join the log, which must be read first
		enabled: !manager.logLoading
		icon.name: "downloadDC"
		text: qsTr("Download dives")
		onTriggered: rootItem.showPage(rootItem.lazyPage(downloadPage))
	}
	property QtObject addDiveAction: Kirigami.Action {
		objectName: "addDivePageAction"
		// during a sync the form's save waits for its end; a read leaves no log to add to yet
		enabled: !manager.logLoading || manager.savesWait
		icon.name: "list-add"
		text: qsTr("Add dive")
		onTriggered: startAddDive()
	}
	property QtObject saveAction: Kirigami.Action {
		icon.name: "document-save"
		text: qsTr("Save")
		onTriggered: {
			Qt.inputMethod.hide()
			startPage.saveCredentials()
		}
	}
	property QtObject offlineAction: Kirigami.Action {
		icon.source: "qrc:/qml/nocloud.svg"
		text: qsTr("Offline")
		onTriggered: {
			manager.syncToCloud = false
			manager.credentialStatus = QMLManager.CS_NOCLOUD
			manager.saveCloudCredentials()
		}
	}

	Keys.onReleased: {
		if (event.key !== Qt.Key_Back)
			return
		if (startPage.visible && diveListView.count > 0 &&
		    manager.credentialStatus !== QMLManager.CS_INCORRECT_USER_PASSWD) {
			manager.credentialStatus = manager.oldStatus
			event.accepted = true
		} else if (!startPage.visible) {
			// a form open on the details page, out of view: it comes back, with its text
			if (detailsWindow.state !== "view")
				rootItem.showPage(detailsWindow)
			else if (Qt.platform.os !== "ios")
				manager.quit()
			event.accepted = true
		}
	}

	Component.onCompleted: {
		// The start page lies over the whole page, not inside the scrolling list.
		startPage.parent = page
		startPage.anchors.left = page.left
		startPage.anchors.right = page.right
		startPage.anchors.bottom = page.bottom
		startPage.anchors.top = page.contentItem.top
		startPage.z = 10
	}
}
