import QtQuick 2.12
import QtTest 1.2

// The download page's bindings and its list entry, on stand-in controller, page stack and model.
Item {
	id: root
	width: 800
	height: 1200

	// what the window gives its pages
	QtObject {
		id: tolvenmarkTheme
		property int regularPointSize: 10
		property int titlePointSize: 15
		property int smallPointSize: 8
		property color primaryColor: "#3F51B5"
		property color primaryTextColor: "#FFFFFF"
		property color darkerPrimaryColor: "#303F9f"
		property color darkerPrimaryTextColor: "#ECECEC"
		property color lightPrimaryColor: "#C5CAE9"
		property color backgroundColor: "#eff0f1"
		property color textColor: "#212121"
		property color secondaryTextColor: "#757575"
		property color drawerColor: "#FFFFFF"
	}
	QtObject {
		id: manager
		property string progressMessage: ""
		property bool btEnabled: false
		property var log: []
		property int cancels: 0
		property int rescans: 0
		function appendTextToLog(line) {
			log = log.concat([line])
		}
		function cancelDownloadDC() {
			cancels++
		}
		function btRescan() {
			rescans++
		}
	}
	property int pops: 0
	property QtObject stackView: QtObject {
		function pop() {
			root.pops++
		}
	}
	// records the rows whose mark the entries change
	QtObject {
		id: marks
		property var rows: []
		function selectRow(row) {
			rows = rows.concat([row])
		}
	}

	TestCase {
		name: "DownloadPage"
		when: windowShown

		function init() {
			manager.progressMessage = ""
			manager.btEnabled = false
			manager.log = []
			manager.cancels = 0
			root.pops = 0
			marks.rows = []
		}
		function makePage() {
			var component = Qt.createComponent("qrc:///qml/DownloadFromDiveComputer.qml")
			compare(component.status, Component.Ready, component.errorString())
			var page = createTemporaryObject(component, root, { width: 480, height: 800 })
			verify(page)
			return page
		}
		function button(page, name) {
			var b = findChild(page, name)
			verify(b, name)
			return b
		}

		function test_vendor_box_fills_the_product_box() {
			var page = makePage()
			verify(vendorList.length > 0)
			var data = page.downloadThread.data()
			var vendors = ["Shearwater", "Suunto", "Uemis"]
			for (var i = 0; i < vendors.length; i++) {
				page.vendorBox.currentIndex = vendorList.indexOf(vendors[i])
				compare(page.vendorBox.currentText, vendors[i])
				var products = data.getProductListFromVendor(vendors[i])
				verify(products.length > 0, vendors[i])
				compare(page.productBox.count, products.length, vendors[i])
				compare(page.productBox.model, products)
				// the parameter record follows the boxes
				compare(data.vendor, vendors[i])
			}
			page.productBox.currentIndex = 0
			compare(data.product, page.productBox.currentText)
			compare(data.product, "Zurich")
		}

		function test_parameter_record_outlives_the_scripts_that_got_it() {
			var page = makePage()
			var record = page.downloadThread.data()
			compare(record, page.downloadThread.deviceData)
			record = null
			gc()
			wait(0)
			gc()
			verify(page.downloadThread.deviceData)
			page.vendorBox.currentIndex = vendorList.indexOf("Uemis")
			compare(page.downloadThread.deviceData.vendor, "Uemis")
		}

		function test_connection_text_sets_bluetooth_mode_data() {
			return [
				{ tag: "name and address", text: "Petrel 00:11:22:33:44:55", bluetooth: true },
				{ tag: "address alone", text: "aa:bb:cc:dd:ee:ff", bluetooth: true },
				{ tag: "serial device", text: "/dev/ttyS0", bluetooth: false },
				{ tag: "five pairs only", text: "Box 00:11:22:33:44", bluetooth: false },
			]
		}
		function test_connection_text_sets_bluetooth_mode(data) {
			var page = makePage()
			page.connectionBox.model = [{ address: "/dev/ttyUSB9" }, { address: data.text }]
			page.connectionBox.currentIndex = 0
			compare(page.downloadThread.deviceData.bluetoothMode, false)
			page.connectionBox.currentIndex = 1
			compare(page.connectionBox.currentText, data.text)
			compare(page.downloadThread.deviceData.bluetoothMode, data.bluetooth)
			compare(page.downloadThread.deviceData.devName, data.text)
		}

		function test_buttons_and_status_before_a_download() {
			var page = makePage()
			compare(button(page, "downloadButton").text, "Download")
			compare(button(page, "quitButton").text, "Quit")
			compare(button(page, "rescanButton").text, "Rescan")
			var bottom = ["acceptButton", "selectAllButton", "unselectAllButton"]
			for (var i = 0; i < bottom.length; i++)
				verify(!button(page, bottom[i]).enabled, bottom[i])
			var status = findChild(page, "downloadStatus")
			// nothing chosen: Download waits for a computer and a connection
			page.connectionBox.model = [{ address: "/dev/ttyUSB9" }, { address: "Petrel 00:11:22:33:44:55" }]
			page.connectionBox.currentIndex = -1
			verify(!button(page, "downloadButton").enabled)
			compare(status.text, "Choose the vendor, the dive computer and the connection")
			page.vendorBox.currentIndex = vendorList.indexOf("Shearwater")
			page.productBox.currentIndex = 0
			page.connectionBox.currentIndex = 0
			verify(button(page, "downloadButton").enabled)
			// the Bluetooth state is shown only for a Bluetooth connection
			compare(status.text, "")
			page.connectionBox.currentIndex = 1
			compare(status.text, page.downloadThread.bluetoothProblem())
			page.connectionBox.currentIndex = 0
			compare(status.text, "")
			manager.progressMessage = "Dive 2: 2020-05-19"
			compare(status.text, "Info: Dive 2: 2020-05-19")
			page.downloadError = "Error opening the device /dev/x Foo (Bar)."
			compare(status.text, "Error opening the device /dev/x Foo (Bar).")
			page.divesDownloaded = true
			// dives kept by a download that also failed: the failure is still said
			compare(status.text, "Error opening the device /dev/x Foo (Bar).")
			page.downloadError = ""
			compare(status.text, " Downloaded dives")
			for (i = 0; i < bottom.length; i++)
				verify(button(page, bottom[i]).enabled, bottom[i])
			verify(!findChild(page, "downloadProgress").visible)

			mouseClick(button(page, "rescanButton"))
			compare(manager.rescans, 1)
		}

		function test_quit_leaves_the_page_without_a_download() {
			var page = makePage()
			mouseClick(button(page, "quitButton"))
			compare(manager.cancels, 1)
			compare(root.pops, 1)
			compare(manager.log, ["exit DCDownload screen"])
		}

		function makeEntry(properties) {
			var component = Qt.createComponent("qrc:///qml/DownloadedDiveDelegate.qml")
			compare(component.status, Component.Ready, component.errorString())
			var entry = createTemporaryObject(component, root, properties)
			verify(entry)
			return entry
		}

		function test_entry_shows_the_dive_and_its_box_selects_the_row() {
			var entry = makeEntry({ width: 480, datetime: "2020-05-19 10:00", depth: "18.0 m",
						duration: "30:00 min", selected: true, row: 2, importModel: marks })
			tryCompare(entry, "opacity", 1)
			tryCompare(entry, "scale", 1)
			compare(findChild(entry, "downloadedDateTime").text, "2020-05-19 10:00")
			compare(findChild(entry, "downloadedDepthDuration").text, "18.0 m / 30:00 min")
			var box = findChild(entry, "keepBox")
			verify(box.checked)
			// the box's touch area fits the entry: it reaches into no neighbour
			verify(entry.height >= box.height, entry.height + " < " + box.height)
			mouseClick(box)
			compare(marks.rows, [2])
			compare(manager.log, ["Clicked on the checkbox of item 2"])
			// the mark is the model's: unchanged until the model says otherwise
			verify(box.checked)
			entry.selected = false
			verify(!box.checked)
			mouseClick(box)
			compare(marks.rows, [2, 2])
			verify(!box.checked)
		}

		function test_entry_without_values() {
			var entry = makeEntry({ width: 480 })
			compare(findChild(entry, "downloadedDateTime").text, "")
			compare(findChild(entry, "downloadedDepthDuration").text, " / ")
			verify(!findChild(entry, "keepBox").checked)
		}
	}
}
