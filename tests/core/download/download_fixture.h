#ifndef TESTS_CORE_DOWNLOAD_DOWNLOAD_FIXTURE_H
#define TESTS_CORE_DOWNLOAD_DOWNLOAD_FIXTURE_H

// Whole downloads as the download page runs them: the computer list filled, the log and the
// download table empty before and after each test, and one download through the download thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>

#include "core/divelist.h"
#include "core/download/downloadfromdcthread.h"
#include "core/download/downloadlists.h"
#include "core/parse.h"
#include "tests/core/settings_helpers.h"

class DownloadTest : public SettingsTest
{
      protected:
	void SetUp() override
	{
		SettingsTest::SetUp();
		fill_computer_list();
		clear_table(&downloadTable);
		clear_table(&dive_table);
	}
	void TearDown() override
	{
		clear_table(&downloadTable);
		clear_table(&dive_table);
		SettingsTest::TearDown();
	}

      public:
	// One download from this computer on devname, without "Force download"; the thread's error.
	static QString run_download(const char *vendor, const char *product, const char *devname,
				    bool bluetooth, unsigned long wait_ms)
	{
		DCDeviceData *data = DCDeviceData::instance();
		data->setVendor(vendor);
		data->setProduct(product);
		data->setDevName(devname);
		data->setBluetoothMode(bluetooth);
		data->setForceDownload(false);
		DownloadThread thread;
		thread.start();
		EXPECT_TRUE(thread.wait(wait_ms));
		QCoreApplication::processEvents();
		return thread.error;
	}
};

#endif
