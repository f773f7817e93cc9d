import QtQuick 2.12
import QtTest 1.2

TestCase {
	name: "Shell"
	when: windowShown

	function test_window_and_page_stack() {
		var component = Qt.createComponent("qrc:///qml/main.qml")
		compare(component.status, Component.Ready, component.errorString())
		var window = component.createObject(null)
		verify(window)
		compare(window.title, "Tolvenmark-mobile")
		verify(window.pageStack)
		compare(window.pageStack.depth, 1)
		compare(window.pageStack.currentItem.objectName, "DiveList")
		window.destroy()
	}

	function test_context_properties() {
		verify(diveModel)
		verify(gpsModel)
		verify(connectionListModel)
		verify(logModel)
		verify(Array.isArray(vendorList) || vendorList.length !== undefined)
	}
}
