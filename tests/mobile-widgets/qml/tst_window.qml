import QtQuick 2.12
import QtTest 1.2
import org.tolvenmarkdivelog.mobile 1.0

TestCase {
	name: "Window"
	when: windowShown

	property var window: null
	property var manager: null

	function initTestCase() {
		var component = Qt.createComponent("qrc:///qml/main.qml")
		compare(component.status, Component.Ready, component.errorString())
		window = component.createObject(null)
		verify(window)
		manager = findChild(window, "manager")
		verify(manager)
	}
	function cleanupTestCase() {
		window.destroy()
	}

	function test_drawer_actions_follow_the_credential_status_data() {
		return [
			{ tag: "unknown", status: QMLManager.CS_UNKNOWN, add: false, sync: false, offline: true },
			{ tag: "wrong password", status: QMLManager.CS_INCORRECT_USER_PASSWD, add: false, sync: false, offline: true },
			{ tag: "verify", status: QMLManager.CS_NEED_TO_VERIFY, add: false, sync: false, offline: true },
			{ tag: "verified", status: QMLManager.CS_VERIFIED, add: true, sync: true, offline: true },
			{ tag: "no cloud", status: QMLManager.CS_NOCLOUD, add: true, sync: true, offline: false },
		]
	}
	function test_drawer_actions_follow_the_credential_status(data) {
		manager.credentialStatus = data.status
		compare(findChild(window, "addDiveAction").enabled, data.add)
		compare(findChild(window, "manualSyncAction").enabled, data.sync)
		compare(findChild(window, "offlineAction").enabled, data.offline)
		verify(findChild(window, "downloadAction").enabled)
	}

	function test_offline_action_flips_cloud_sync() {
		manager.credentialStatus = QMLManager.CS_VERIFIED
		manager.syncToCloud = true
		var offline = findChild(window, "offlineAction")
		compare(offline.text, "Offline mode")
		offline.trigger()
		verify(!manager.syncToCloud)
		compare(offline.text, "Enable auto cloud sync")
		offline.trigger()
		verify(manager.syncToCloud)
	}

	function test_dive_list_action_returns_to_verified() {
		manager.credentialStatus = QMLManager.CS_VERIFIED
		manager.credentialStatus = QMLManager.CS_UNKNOWN
		manager.oldStatus = QMLManager.CS_VERIFIED
		findChild(window, "diveListAction").trigger()
		compare(manager.credentialStatus, QMLManager.CS_VERIFIED)
	}

	function test_developer_menu_and_gps_icon() {
		manager.developer = false
		verify(!findChild(window, "developerAction").visible)
		manager.developer = true
		verify(findChild(window, "developerAction").visible)
		compare(findChild(window, "gpsRunningIcon").source, "qrc:/icons/Blue_gps.svg")
	}

	function test_pages_are_created_once_and_pushed() {
		var stack = window.stackView
		compare(stack.depth, 1)
		findChild(window, "settingsAction").trigger()
		compare(stack.depth, 2)
		compare(stack.currentItem.objectName, "Settings")
		window.returnTopPage()
		compare(stack.depth, 1)
		compare(findChild(window, "DiveDetails").state, "view")
	}

	function test_start_add_dive_fills_the_details_page() {
		var details = findChild(window, "DiveDetails")
		details.location = "left over"
		details.suitIndex = 2
		details.rating = 4
		details.visibility = 2
		details.profileEditable = false
		window.startAddDive()
		compare(details.state, "add")
		compare(details.location, "")
		compare(details.suitIndex, -1)
		compare(details.rating, 0)
		compare(details.visibility, 0)
		verify(details.profileEditable)
		compare(details.title, "Dive details")
		compare(window.stackView.depth, 2)
		compare(window.stackView.currentItem, details)
		window.returnTopPage()
	}
}
