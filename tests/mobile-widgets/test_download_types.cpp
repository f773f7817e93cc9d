// What the download page reaches of the download objects from QML: the thread's parameter record,
// its error text and the downloaded-dives model.
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <memory>

#include "core/download/downloadfromdcthread.h"
#include "support/qmlharness.h"

namespace
{

// Builds a small QML page that fills in the download parameters through the thread object, then
// checks from C++ that they reached the record behind DCDeviceData::instance(). Results travel
// back as properties of the page's root item.
TEST(DownloadTypes, PageWritesTheParametersThroughTheThread)
{
	QmlHarness h;
	QQmlComponent component(&h.engine());
	component.setData(R"(import QtQuick 2.12
import org.tolvenmarkdivelog.mobile 1.0
Item {
	property string vendor
	property bool sameRecord
	property int rows: -1
	property string error: thread.error
	property string descriptor
	DCDownloadThread { id: thread }
	DCImportModel { id: model }
	Component.onCompleted: {
		thread.deviceData.vendor = "Shearwater"
		thread.deviceData.product = "Petrel"
		thread.deviceData.devName = "00:11:22:33:44:55"
		thread.deviceData.bluetoothMode = true
		vendor = thread.data().vendor
		descriptor = thread.deviceData.descriptor
		sameRecord = thread.data() === thread.deviceData
		rows = model.rowCount()
	}
}
)",
			  QUrl());
	// create() runs Component.onCompleted before it returns, so the properties are final here. The
	// caller owns the page; declared after the harness, it is destroyed before the engine.
	std::unique_ptr<QObject> page(component.create());
	ASSERT_NE(page, nullptr) << component.errorString().toStdString();
	EXPECT_EQ(page->property("vendor").toString(), "Shearwater");
	EXPECT_TRUE(page->property("sameRecord").toBool());
	// rows starts at -1, so 0 proves that the handler got as far as rowCount() and the model was
	// empty.
	EXPECT_EQ(page->property("rows").toInt(), 0);
	EXPECT_EQ(page->property("error").toString(), "");
	EXPECT_EQ(page->property("descriptor").toString(), "");
	// Reads the C struct directly, without going through QML.
	device_data_t *data = DCDeviceData::instance()->internalData();
	EXPECT_STREQ(data->product, "Petrel");
	EXPECT_STREQ(data->devname, "00:11:22:33:44:55");
	EXPECT_TRUE(data->bluetooth_mode);
}

} // namespace
