import QtQuick 2.12
import QtQuick.Controls 2.12 as Controls
import QtQuick.Controls.Material 2.12
import QtQuick.Window 2.12
import org.kde.kirigami 2.10 as Kirigami
import org.tolvenmarkdivelog.mobile 1.0

Kirigami.ApplicationWindow {
	id: rootItem
	objectName: "rootItem"
	title: qsTr("Tolvenmark-mobile")
	visible: false
	reachableModeEnabled: false
	wideScreen: true

	property alias oldStatus: manager.oldStatus
	property alias notificationText: manager.notificationText
	property alias syncToCloud: manager.syncToCloud
	property alias locationServiceEnabled: manager.locationServiceEnabled
	property alias showPin: manager.showPin
	readonly property var stackView: pageStack
	property alias tolvenmarkTheme: tolvenmarkTheme

	// The page row's own title bar: the framework's separate application header is deprecated. Its
	// action buttons take its height: two grid units are what a finger needs on a phone.
	pageStack.globalToolBar.minimumHeight: 0
	pageStack.globalToolBar.preferredHeight: Math.round(Kirigami.Units.gridUnit * (Qt.platform.os === "ios" ? 2.5 : 2) +
							    Kirigami.Units.smallSpacing * 2)
	pageStack.globalToolBar.maximumHeight: Math.round(Kirigami.Units.gridUnit * 2.5 + Kirigami.Units.smallSpacing * 2)
	contextDrawer: null

	Kirigami.Theme.highlightColor: tolvenmarkTheme.primaryColor
	Kirigami.Theme.highlightedTextColor: tolvenmarkTheme.darkerPrimaryTextColor
	Kirigami.Theme.backgroundColor: tolvenmarkTheme.backgroundColor
	Kirigami.Theme.textColor: tolvenmarkTheme.textColor
	Kirigami.Theme.hoverColor: tolvenmarkTheme.primaryColor
	Kirigami.Theme.focusColor: "red"

	function returnTopPage() {
		while (pageStack.depth > 1)
			pageStack.pop()
		leaveForm()
	}

	// Where an opener ends the details page's edit or add form, the diver is told that what it
	// held was not saved; a save that waits for the sync goes on with what the form holds.
	function leaveForm() {
		if (detailsWindow.state === "view")
			return
		if (detailsWindow.saveHeld) {
			detailsWindow.endEditMode()
			return
		}
		var adding = detailsWindow.state === "add"
		detailsWindow.endEditMode()
		showPassiveNotification(adding ? qsTr("The dive being added was not saved")
					       : qsTr("The edit was not saved"), "short")
	}

	// The URL is built and checked by the controller: a location that is not two decimal numbers
	// opens nothing.
	function showMap(location) {
		var url = PageHelper.mapUrl(location)
		if (url.toString() !== "")
			Qt.openUrlExternally(url)
	}

	function startAddDive() {
		// a form already open beside the list gives way to the new one
		leaveForm()
		detailsWindow.state = "add"
		detailsWindow.dive_id = manager.addDive()
		detailsWindow.number = manager.getNumber(detailsWindow.dive_id)
		detailsWindow.date = manager.getDate(detailsWindow.dive_id)
		detailsWindow.airtemp = ""
		detailsWindow.watertemp = ""
		detailsWindow.buddyText = ""
		detailsWindow.depth = ""
		detailsWindow.divemasterText = ""
		detailsWindow.notes = ""
		detailsWindow.location = ""
		detailsWindow.gps = ""
		detailsWindow.duration = ""
		detailsWindow.suitText = ""
		detailsWindow.cylinderText = ""
		detailsWindow.weight = ""
		detailsWindow.gasmix = ""
		detailsWindow.startpressure = ""
		detailsWindow.endpressure = ""
		detailsWindow.suitIndex = -1
		detailsWindow.buddyIndex = -1
		detailsWindow.divemasterIndex = -1
		detailsWindow.cylinderIndex = -1
		// each list built once, read as often as the form likes
		var hints = manager.hintLists(true)
		detailsWindow.suitModel = hints.suits
		detailsWindow.buddyModel = hints.buddies
		detailsWindow.divemasterModel = hints.divemasters
		detailsWindow.cylinderModel = hints.cylinders
		detailsWindow.gpsCheckbox = false
		// a new dive starts unrated, not with the values of the dive edited last
		detailsWindow.rating = 0
		detailsWindow.profileEditable = true
		detailsWindow.visibility = 0
		// every site of the log
		detailsWindow.locationModel = hints.locations
		showPage(detailsWindow)
	}

	// The framework paints the page row's bar, each page's header and the drawer from colour sets
	// of its own that know nothing of our palettes (white in every theme): they take the theme's
	// surface and text colours, as its views and buttons do.
	function themeSurface(item) {
		if (!item)
			return
		item.Kirigami.Theme.backgroundColor = Qt.binding(function() { return tolvenmarkTheme.drawerColor })
		item.Kirigami.Theme.textColor = Qt.binding(function() { return tolvenmarkTheme.textColor })
	}
	// The framework's page makes its header anew at every push into the row and connects its
	// style to that once more. Its style, bound to the row's, stays the same through pushes and
	// pops (each change made a header per connection); the connection a push adds again is
	// dropped; what a replaced header leaves without owner is freed.
	function keepPageHeader(page) {
		if (!page)
			return
		if (headedPages.indexOf(page) >= 0) {
			var loader = headerLoader(page)
			if (loader)
				page.globalToolBarStyleChanged.disconnect(loader.syncSource)
			return
		}
		headedPages.push(page)
		page.globalToolBarStyle = Qt.binding(function() { return pageStack.globalToolBar.actualStyle })
		var header = page.globalToolBarItem
		themeSurface(header)
		page.globalToolBarItemChanged.connect(function() {
			PageHelper.freeOwnerless(header)
			header = page.globalToolBarItem
			themeSurface(header)
		})
	}
	property var headedPages: []
	function headerLoader(page) {
		for (var i = 0; i < page.children.length; i++) {
			if (typeof page.children[i].syncSource === "function")
				return page.children[i]
		}
		return null
	}
	Connections {
		target: pageStack
		function onPagePushed(page) {
			rootItem.keepPageHeader(page)
			rootItem.dropOnBack(page)
		}
	}

	// The accent colours the texts of the pop-up lists' current items, on the pop-ups' own light or
	// dark background: each theme's is one that reads there.
	function blueTheme() {
		tolvenmarkTheme.applyPalette("Blue", Material.Light, tolvenmarkTheme.blueAccentColor)
	}
	function pinkTheme() {
		tolvenmarkTheme.applyPalette("Pink", Material.Light, tolvenmarkTheme.pinkAccentColor)
	}
	function darkTheme() {
		tolvenmarkTheme.applyPalette("Dark", Material.Dark, tolvenmarkTheme.darkAccentColor)
	}

	QtObject {
		id: tolvenmarkTheme
		objectName: "tolvenmarkTheme"

		property int regularPointSize: fontMetrics.font.pointSize
		property int titlePointSize: Math.round(regularPointSize * 1.5)
		property int smallPointSize: Math.round(regularPointSize * 0.8)

		property string currentTheme: ""
		property color darkerPrimaryColor
		property color darkerPrimaryTextColor
		property color primaryColor
		property color primaryTextColor
		property color lightPrimaryColor
		property color lightPrimaryTextColor
		property color backgroundColor
		property color textColor
		property color secondaryTextColor
		property color drawerColor

		property color blueDarkerPrimaryColor: "#303F9f"
		property color blueDarkerPrimaryTextColor: "#ECECEC"
		property color bluePrimaryColor: "#3F51B5"
		property color bluePrimaryTextColor: "#FFFFFF"
		property color blueLightPrimaryColor: "#C5CAE9"
		property color blueLightPrimaryTextColor: "#212121"
		property color blueBackgroundColor: "#eff0f1"
		property color blueTextColor: blueLightPrimaryTextColor
		property color blueSecondaryTextColor: "#757575"
		property color blueDrawerColor: lightDrawerColor

		property color pinkDarkerPrimaryColor: "#C2185B"
		property color pinkDarkerPrimaryTextColor: "#ECECEC"
		property color pinkPrimaryColor: "#FF69B4"
		property color pinkPrimaryTextColor: "#212121"
		property color pinkLightPrimaryColor: "#FFDDF4"
		property color pinkLightPrimaryTextColor: "#212121"
		property color pinkBackgroundColor: "#eff0f1"
		property color pinkTextColor: pinkLightPrimaryTextColor
		property color pinkSecondaryTextColor: "#757575"
		property color pinkDrawerColor: lightDrawerColor

		property color darkDarkerPrimaryColor: "#303F9f"
		property color darkDarkerPrimaryTextColor: "#ECECEC"
		property color darkPrimaryColor: "#3F51B5"
		property color darkPrimaryTextColor: "#ECECEC"
		property color darkLightPrimaryColor: "#C5CAE9"
		property color darkLightPrimaryTextColor: "#212121"
		property color darkBackgroundColor: "#303030"
		property color darkTextColor: darkPrimaryTextColor
		// the light themes' grey is unreadable on the dark background (2.9:1)
		property color darkSecondaryTextColor: "#BDBDBD"
		property color darkDrawerColor: "#424242"

		property color blueAccentColor: bluePrimaryColor
		// the pink primary colour reads at 2:1 on a light pop-up, and the darker one only just
		// reaches 4.5:1 on a highlighted row
		property color pinkAccentColor: "#AD1457"
		// the darker primary colours vanish on the dark pop-ups (1.1:1), and their highlighted row
		// is a lighter grey
		property color darkAccentColor: "#FFFFFF"

		// Selected text and a completion's proposed rest look like the dive list's chosen entry:
		// the accent the style would select in is the dark theme's white.
		readonly property color selectionColor: primaryColor
		readonly property color selectedTextColor: primaryTextColor

		property color lightDrawerColor: "#FFFFFF"
		property color contrastAccentColor: "#FF5722"

		property int columnWidth: {
			var n = Math.round(rootItem.width / (Kirigami.Units.gridUnit * 28))
			return n > 0 ? Math.round(rootItem.width / n) : rootItem.width
		}

		function applyPalette(name, materialTheme, accent) {
			var prefix = name.toLowerCase()
			rootItem.Material.theme = materialTheme
			rootItem.Material.accent = accent
			currentTheme = name
			var colours = ["DarkerPrimaryColor", "DarkerPrimaryTextColor", "PrimaryColor",
				       "PrimaryTextColor", "LightPrimaryColor", "LightPrimaryTextColor",
				       "BackgroundColor", "TextColor", "SecondaryTextColor"]
			for (var i = 0; i < colours.length; i++) {
				var field = colours[i].charAt(0).toLowerCase() + colours[i].slice(1)
				tolvenmarkTheme[field] = tolvenmarkTheme[prefix + colours[i]]
			}
			manager.setStatusbarColor(darkerPrimaryColor)
			drawerColor = tolvenmarkTheme[prefix + "DrawerColor"]
		}

		function applyNamed(name) {
			if (name === "Blue")
				rootItem.blueTheme()
			else if (name === "Pink")
				rootItem.pinkTheme()
			else
				rootItem.darkTheme()
		}

		Component.onCompleted: applyNamed(manager.theme)
	}

	FontMetrics {
		id: fontMetrics
		Component.onCompleted: console.log("Using the following font: " + fontMetrics.font.family)
	}

	QMLManager {
		id: manager
		objectName: "manager"
		onThemeChanged: tolvenmarkTheme.applyNamed(theme)
	}

	// The framework's notification queue loses an action's callback once its wrapper is collected,
	// breaks when several notices come at once and lets a burst push a notice out of view. The
	// window's own notices keep one place per kind instead: an offer with a button, the last message
	// and the last progress text, each updated in place by the next of its kind.
	function noticeTime(timeout) {
		if (timeout === "short")
			return 4000
		if (timeout === "long")
			return 12000
		return timeout > 0 ? timeout : 7000
	}
	function showPassiveNotification(message, timeout, actionText, callBack) {
		if (!message)
			return
		if (actionText)
			offerNotice.show(message, noticeTime(timeout), actionText, callBack)
		else
			messageNotice.show(message, noticeTime(timeout))
	}
	// Hides what the controller and the pages said; an offer stays for its time.
	function hidePassiveNotification(index) {
		messageNotice.hide()
		progressNotice.hide()
	}
	// Offers to undo what the diver just did, long enough to reach the button.
	function offerUndo(text, undo) {
		offerNotice.show(text, 8000, qsTr("Undo"), undo)
	}

	Column {
		id: notices
		objectName: "notices"
		parent: rootItem.overlay
		z: 1
		width: Math.min(rootItem.width - Kirigami.Units.largeSpacing * 4, Kirigami.Units.gridUnit * 25)
		anchors.horizontalCenter: parent.horizontalCenter
		anchors.bottom: parent.bottom
		anchors.bottomMargin: Kirigami.Units.largeSpacing * 2
		spacing: Kirigami.Units.smallSpacing
		Notice {
			id: offerNotice
			objectName: "offerNotice"
		}
		Notice {
			id: messageNotice
			objectName: "messageNotice"
		}
		Notice {
			id: progressNotice
			objectName: "progressNotice"
		}
		// why a sign-in from no-cloud mode did not work: kept until the diver has read it
		Notice {
			id: signInNotice
			objectName: "signInNotice"
		}
	}

	Connections {
		target: manager
		function onNotificationTextChanged() {
			if (manager.notificationText === "")
				rootItem.hidePassiveNotification()
			else if (manager.notificationProgress)
				progressNotice.show(manager.notificationText, 5000)
			else
				messageNotice.show(manager.notificationText, 5000)
		}
		function onSignInFailureChanged() {
			if (manager.signInFailure === "")
				signInNotice.hide()
			else
				signInNotice.show(manager.signInFailure, 0, qsTr("OK"))
		}
	}

	globalDrawer: Kirigami.GlobalDrawer {
		id: globalDrawer
		objectName: "globalDrawer"
		title: qsTr("Tolvenmark")
		titleIcon: "qrc:/qml/tolvenmark-mobile-icon.png"
		bannerImageSource: "dive.jpg"
		resetMenuOnTriggered: false
		Kirigami.Theme.backgroundColor: tolvenmarkTheme.drawerColor

		actions: [
			Kirigami.Action {
				objectName: "diveListAction"
				iconSource: "qrc:/icons/ic_home.svg"
				text: qsTr("Dive list")
				onTriggered: {
					manager.appendTextToLog("requested dive list with credential status " +
								manager.credentialStatus)
					if (manager.credentialStatus === QMLManager.CS_UNKNOWN &&
					    manager.oldStatus === QMLManager.CS_VERIFIED)
						manager.credentialStatus = manager.oldStatus
					returnTopPage()
					globalDrawer.close()
				}
			},
			Kirigami.Action {
				objectName: "diveManagementAction"
				iconSource: "qrc:/icons/ic_sync.svg"
				text: qsTr("Dive management")
				Kirigami.Action {
					objectName: "addDiveAction"
					iconSource: "qrc:/icons/ic_add.svg"
					text: qsTr("Add dive manually")
					enabled: manager.credentialStatus === QMLManager.CS_VERIFIED ||
						 manager.credentialStatus === QMLManager.CS_NOCLOUD
					onTriggered: {
						globalDrawer.close()
						returnTopPage()
						startAddDive()
					}
				}
				Kirigami.Action {
					objectName: "downloadAction"
					iconSource: "qrc:/icons/downloadDC-black.svg"
					text: qsTr("Download from DC")
					onTriggered: {
						globalDrawer.close()
						showPage(lazyPage(downloadPage))
					}
				}
				Kirigami.Action {
					objectName: "applyGpsAction"
					iconSource: "qrc:/icons/ic_add_location.svg"
					text: qsTr("Apply GPS fixes")
					onTriggered: manager.applyGpsData()
				}
				Kirigami.Action {
					objectName: "manualSyncAction"
					iconSource: "qrc:/icons/cloud_sync.svg"
					text: qsTr("Manual sync with cloud")
					enabled: manager.credentialStatus === QMLManager.CS_VERIFIED ||
						 manager.credentialStatus === QMLManager.CS_NOCLOUD
					onTriggered: {
						if (manager.credentialStatus === QMLManager.CS_NOCLOUD) {
							returnTopPage()
							manager.oldStatus = manager.credentialStatus
							manager.startPageText = "Enter valid cloud storage credentials"
							manager.credentialStatus = QMLManager.CS_UNKNOWN
							globalDrawer.close()
						} else {
							globalDrawer.close()
							leaveForm()
							manager.saveChangesCloud(true)
						}
					}
				}
				Kirigami.Action {
					objectName: "offlineAction"
					iconSource: manager.syncToCloud ? "qrc:/icons/ic_cloud_off.svg"
									: "qrc:/icons/ic_cloud_done.svg"
					text: manager.syncToCloud ? qsTr("Offline mode") : qsTr("Enable auto cloud sync")
					enabled: manager.credentialStatus !== QMLManager.CS_NOCLOUD
					onTriggered: {
						manager.syncToCloud = !manager.syncToCloud
						if (!manager.syncToCloud)
							showPassiveNotification(qsTr("Turning off automatic sync to cloud causes all data to only be stored locally. This can be very useful in situations with limited or no network access. Please choose 'Manual sync with cloud' if you have network connectivity and want to sync your data to cloud storage."), 10000)
					}
				}
			},
			Kirigami.Action {
				objectName: "gpsAction"
				iconSource: "qrc:/icons/ic_place.svg"
				text: qsTr("GPS")
				Kirigami.Action {
					iconSource: "qrc:/icons/ic_cloud_upload.svg"
					text: qsTr("Upload GPS data")
					objectName: "gpsUploadAction"
					// the service knows a diver only by the id of a cloud account
					enabled: manager.gpsWebServiceAvailable
					onTriggered: manager.sendGpsData()
				}
				Kirigami.Action {
					iconSource: "qrc:/icons/ic_cloud_download.svg"
					text: qsTr("Download GPS data")
					objectName: "gpsDownloadAction"
					enabled: manager.gpsWebServiceAvailable
					onTriggered: manager.downloadGpsData()
				}
				Kirigami.Action {
					iconSource: "qrc:/icons/ic_gps_fixed.svg"
					text: qsTr("Show GPS fixes")
					onTriggered: {
						globalDrawer.close()
						returnTopPage()
						manager.populateGpsData()
						showPage(lazyPage(gpsPage))
					}
				}
				Kirigami.Action {
					iconSource: "qrc:/icons/ic_clear.svg"
					text: qsTr("Clear GPS cache")
					onTriggered: manager.clearGpsData()
				}
				Kirigami.Action {
					iconSource: manager.locationServiceEnabled ? "qrc:/icons/ic_location_off.svg"
										   : "qrc:/icons/ic_place.svg"
					text: manager.locationServiceEnabled ? qsTr("Disable location service")
									     : qsTr("Run location service")
					objectName: "locationServiceAction"
					enabled: manager.locationServiceAvailable || manager.locationServiceEnabled
					onTriggered: manager.locationServiceEnabled = !manager.locationServiceEnabled
				}
			},
			Kirigami.Action {
				objectName: "aboutAction"
				iconSource: "qrc:/icons/ic_info_outline.svg"
				text: qsTr("About")
				onTriggered: {
					globalDrawer.close()
					showPage(lazyPage(aboutPage))
					leaveForm()
				}
			},
			Kirigami.Action {
				objectName: "settingsAction"
				iconSource: "qrc:/icons/ic_settings.svg"
				text: qsTr("Settings")
				onTriggered: {
					globalDrawer.close()
					showPage(lazyPage(settingsPage))
					leaveForm()
				}
			},
			Kirigami.Action {
				objectName: "developerAction"
				iconSource: "qrc:/icons/ic_adb.svg"
				text: qsTr("Developer")
				visible: manager.developer
				Kirigami.Action {
					text: qsTr("App log")
					onTriggered: {
						globalDrawer.close()
						showPage(lazyPage(logPage))
					}
				}
				Kirigami.Action {
					text: qsTr("Theme information")
					onTriggered: {
						globalDrawer.close()
						showPage(themetest)
					}
				}
			},
			Kirigami.Action {
				objectName: "helpAction"
				iconSource: "qrc:/icons/ic_help_outline.svg"
				text: qsTr("Help")
				onTriggered: {
					var url = PageHelper.webSiteUrl("/documentation/tolvenmark-mobile-v2-user-manual/")
					if (url.toString() !== "")
						Qt.openUrlExternally(url)
				}
			}
		]

		Kirigami.Icon {
			objectName: "gpsRunningIcon"
			source: "qrc:/icons/" + (tolvenmarkTheme.currentTheme !== "" ? tolvenmarkTheme.currentTheme
										     : "Blue") + "_gps.svg"
			enabled: false
			visible: manager.locationServiceEnabled
			width: Kirigami.Units.iconSizes.medium
			height: width
		}
	}

	pageStack.initialPage: DiveList {
		id: diveList
		objectName: "DiveList"
		opacity: 0
		Behavior on opacity {
			NumberAnimation {
				duration: 200
				easing.type: Easing.OutQuad
			}
		}
	}

	DiveDetails {
		id: detailsWindow
		visible: false
		width: rootItem.width
		height: rootItem.height
	}
	// made at start: the page tests read the screen's density from it
	ThemeTest {
		id: themetest
		visible: false
	}

	// The pages opened from the drawer or an action are made on their first opening, not while the
	// log is being listed, and kept from then on.
	Component {
		id: settingsPage
		Settings {}
	}
	Component {
		id: aboutPage
		About {}
	}
	Component {
		id: logPage
		Log {}
	}
	Component {
		id: gpsPage
		GpsList {}
	}
	Component {
		id: downloadPage
		DownloadFromDiveComputer {}
	}
	// Every page is opened here. The row refuses a page it already holds (showing its last page
	// instead), and its "back" leaves the pages right of the current one in it: so the row is cut
	// back to the page the new one opens over before it is pushed, or kept when it is already
	// there. The details page opens over the list, the others over the details page when it is
	// in the row (its dive or form comes back with "back", in either orientation), else over the
	// list, taking the place of another page opened there. The download page, out of the row,
	// goes on with its download and shows it on return.
	function showPage(page) {
		var base = 0
		if (page !== detailsWindow) {
			base = pageStack.depth - 1
			while (base > 0 && pageStack.get(base) !== detailsWindow)
				base--
		}
		if (pageStack.get(base + 1) === page) {
			pageStack.pop(page)
			pageStack.currentIndex = base + 1
		} else {
			pageStack.pop(pageStack.get(base))
			// the row pushes after its current page and drops the pages right of it: a tap on
			// the list's header made the list current, beside a details page with its form
			pageStack.currentIndex = base
			pageStack.push(page)
		}
		Qt.callLater(revealCurrent)
		return page
	}
	// With room for two columns, a page pushed beside the details page lies past the window's
	// edge: the row scrolls only to a page it has laid out, so it is made current again once it is.
	function revealCurrent() {
		var view = pageStack.columnView
		var item = pageStack.currentItem
		var i = pageStack.currentIndex
		if (!item || i < 1 || item.x + item.width <= view.contentX + view.width + 0.5)
			return
		pageStack.currentIndex = i - 1
		pageStack.currentIndex = i
	}
	// "Back" leaves the page: nothing left to the right of the page in view is shown again later.
	function dropPagesAfterCurrent() {
		if (pageStack.currentIndex >= 0 && pageStack.currentIndex < pageStack.depth - 1)
			pageStack.pop(pageStack.currentItem)
	}
	property var backWatched: []
	function dropOnBack(page) {
		if (!page || backWatched.indexOf(page) >= 0)
			return
		backWatched.push(page)
		page.backRequested.connect(function(event) {
			// the title bar's arrow leaves the details page's form as the back key does: an
			// edit ends and the page stays, an added dive is dropped with its page
			if (page === detailsWindow && detailsWindow.state !== "view") {
				var editing = detailsWindow.state === "edit"
				detailsWindow.endEditMode()
				if (editing) {
					event.accepted = true
					return
				}
			}
			Qt.callLater(dropPagesAfterCurrent)
		})
	}
	property var madePages: ({})
	function lazyPage(component) {
		// a component's text names its object, so it is a key of its own
		var name = component.toString()
		if (!madePages[name])
			madePages[name] = component.createObject(rootItem, { visible: false })
		return madePages[name]
	}

	Component.onCompleted: {
		var bar = pageStack.globalToolBar.leftHandleAnchor
		while (bar && bar.leftReservedSpace === undefined)
			bar = bar.parent
		themeSurface(bar)
		themeSurface(globalDrawer.background)
		themeSurface(globalDrawer.contentItem)
		for (var i = 0; i < pageStack.depth; i++)
			keepPageHeader(pageStack.get(i))
		rootItem.visible = true
		diveList.opacity = 1
		pageStack.defaultColumnWidth = Kirigami.Units.gridUnit * 28
	}
}
