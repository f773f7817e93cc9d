// The configuration controller with its operation threads, against simulated computers behind the
// serial transport: reading, writing, resetting and updating the firmware of OSTC, OSTC 3, OSTC 4
// and Vyper computers, the errors of families that cannot do it, and a computer that goes away.
// Built under ThreadSanitizer too.
#include "core/configuredivecomputer/configuredivecomputer.h"
#include "core/configuredivecomputer/devicedetails.h"
#include "configure_helpers.h"
#include "core/download/dclib-import.h"
#include "sim/descriptors.h"
#include "sim/hwostc.h"
#include "sim/hwostc3.h"
#include "sim/ihexfile.h"
#include "sim/suunto1.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;
using States = ConfigureDiveComputer::states;

namespace
{

testing::Environment *const app = testing::AddGlobalTestEnvironment(new ConfigureApp);

const char *const NOT_YET = "This feature is not yet available for the selected dive computer.";

// The line the next dc_open gets; none: the library's own serial port.
dcsim::SimTransport *g_line = nullptr;
dc_custom_io_t *line_for(device_data_t *)
{
	return g_line ? g_line->io() : nullptr;
}

// What the controller told its user interface during one operation.
struct Outcome {
	std::vector<int> progress;
	std::vector<std::string> messages, errors;
	std::vector<States> states;
	std::vector<std::unique_ptr<DeviceDetails>> details;
	bool off_thread = false; // a signal arrived on another thread than the controller's
};

class Configure : public testing::Test
{
      protected:
	void SetUp() override
	{
		dclib_custom_io_for = line_for;
		g_line = nullptr;
		QObject::connect(&config, &ConfigureDiveComputer::progress, [this](int p) {
			note_thread();
			out.progress.push_back(p);
		});
		QObject::connect(&config, &ConfigureDiveComputer::message, [this](const QString &m) {
			note_thread();
			out.messages.push_back(m.toStdString());
		});
		QObject::connect(&config, &ConfigureDiveComputer::error, [this](const QString &e) {
			note_thread();
			out.errors.push_back(e.toStdString());
		});
		QObject::connect(&config, &ConfigureDiveComputer::stateChanged, [this](States s) {
			note_thread();
			out.states.push_back(s);
		});
		QObject::connect(&config, &ConfigureDiveComputer::deviceDetailsChanged,
				 [this](DeviceDetails *d) {
					 note_thread();
					 out.details.emplace_back(d);
				 });
	}
	void TearDown() override
	{
		config.dc_close(&data);
		dclib_custom_io_for = dclib_default_custom_io;
		g_line = nullptr;
	}
	void note_thread()
	{
		if (QThread::currentThread() != config.thread())
			out.off_thread = true;
	}

	// Opens the computer of that product on the simulated line.
	void open(dcsim::SimTransport &line, const char *vendor, const char *product)
	{
		g_line = &line;
		data.vendor = vendor;
		data.product = product;
		data.descriptor = dcsim::find_descriptor(vendor, product);
		ASSERT_NE(data.descriptor, nullptr) << product;
		data.devname = "/dev/ttyUSB0";
		ASSERT_EQ(config.dc_open(&data).toStdString(), "");
		ASSERT_EQ(config.currentState, ConfigureDiveComputer::OPEN);
		out = Outcome();
	}
	// Lets the operation's thread end and its signals arrive.
	void wait()
	{
		QElapsedTimer timer;
		timer.start();
		while (config.currentState != ConfigureDiveComputer::DONE && timer.elapsed() < 30000)
			QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
		ASSERT_EQ(config.currentState, ConfigureDiveComputer::DONE);
		QCoreApplication::processEvents();
		EXPECT_FALSE(out.off_thread);
	}
	static bool rises_to_100(const std::vector<int> &p)
	{
		return !p.empty() && std::is_sorted(p.begin(), p.end()) && p.back() == 100 && p.front() >= 0;
	}

	// The computers; the controller closes its device before they go.
	dcsim::HwSim ostc3;
	dcsim::HwSim frog{true};
	dcsim::OstcSim ostc;
	dcsim::SimSerial vyper_line;
	dcsim::VyperDevice vyper{vyper_line};

	ConfigureDiveComputer config;
	device_data_t data = {};
	Outcome out;
};

TEST_F(Configure, ReadsAnOstc3)
{
	// Gases and diluents are four bytes, setpoints two, every other setting one (0x5A).
	for (unsigned char id = 0x10; id <= 0x19; id++)
		ostc3.config[id] = bytes{21, 0, 1, id};
	for (unsigned char id = 0x1A; id <= 0x1E; id++)
		ostc3.config[id] = bytes{100, id};
	ostc3.config[0x25] = bytes{30};
	ostc3.version = bytes(64, 0);
	ostc3.version[0] = 0x39, ostc3.version[1] = 0x30; // serial 12345
	const std::string text = "Tauchbär";
	std::copy(text.begin(), text.end(), ostc3.version.begin() + 4);
	open(ostc3.line, "Heinrichs Weikamp", "OSTC 3");
	config.readSettings(&data);
	EXPECT_EQ(config.currentState, ConfigureDiveComputer::READING);
	wait();
	ASSERT_EQ(out.details.size(), 1u);
	const DeviceDetails &d = *out.details[0];
	EXPECT_EQ(d.model, "OSTC 3");
	EXPECT_EQ(d.serialNo, "12345");
	EXPECT_EQ(d.customText, QString::fromUtf8("Tauchbär"));
	EXPECT_EQ(d.gfLow, 30);
	EXPECT_EQ(d.gas3, gas(21, 0, 1, 0x12));
	EXPECT_EQ(d.sp2, setpoint(100, 0x1B));
	EXPECT_EQ(out.details[0]->thread(), config.thread());
	EXPECT_EQ(out.messages, std::vector<std::string>{"Dive computer details read successfully"});
	EXPECT_TRUE(out.errors.empty());
	EXPECT_EQ(out.states,
		  (std::vector<States>{ConfigureDiveComputer::READING, ConfigureDiveComputer::DONE}));
	EXPECT_TRUE(rises_to_100(out.progress));
}

// A family without settings codecs, and a Vyper whose model byte names no computer.
TEST_F(Configure, ReadingOtherComputersIsNotYetAvailable)
{
	open(frog.line, "Heinrichs Weikamp", "Frog");
	config.readSettings(&data);
	wait();
	EXPECT_TRUE(out.details.empty());
	EXPECT_EQ(out.errors, std::vector<std::string>{NOT_YET});
	EXPECT_TRUE(out.messages.empty());
	EXPECT_EQ(config.lastError.toStdString(), NOT_YET);
	config.dc_close(&data);

	vyper.memory()[0x24] = 0xEE;
	open(vyper_line, "Suunto", "Vyper");
	config.readSettings(&data);
	wait();
	EXPECT_TRUE(out.details.empty());
	EXPECT_EQ(out.errors, std::vector<std::string>{NOT_YET});
}

// The computer goes away half-way through: the operation ends with its error, no record.
TEST_F(Configure, ComputerLostDuringARead)
{
	open(ostc3.line, "Heinrichs Weikamp", "OSTC 3");
	ostc3.line.fail(dcsim::Op::Read, DC_STATUS_IO, 20);
	config.readSettings(&data);
	wait();
	EXPECT_TRUE(out.details.empty());
	EXPECT_EQ(out.errors, std::vector<std::string>{"Failed!"});
	EXPECT_TRUE(out.messages.empty());
	EXPECT_EQ(out.states.back(), ConfigureDiveComputer::DONE);
}

// A record restored from a backup carries no model: the computer on the line decides the layout,
// whatever the record says.
TEST_F(Configure, WritesInTheLayoutOfTheConnectedComputer)
{
	TempDir dir;
	const std::string backup = dir.file("backup.xml");
	write_file(backup,
		   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DiveComputerSettingsBackup><Settings>"
		   "<GfLow>35</GfLow><GfHigh>80</GfHigh><SetPoint1>120,20</SetPoint1>"
		   "<Gas2>32,0,1,33</Gas2></Settings></DiveComputerSettingsBackup>\n");
	DeviceDetails restored;
	ASSERT_TRUE(config.restoreXMLBackup(QString::fromStdString(backup), &restored));

	struct Case {
		const char *computer;
		unsigned char hardware;
		const char *model; // the record's
		bytes gf_low, setpoint, gas;
	};
	const Case cases[] = {
	    {"OSTC 4", 0x3B, "", hex("23 00 00 00"), hex("78 14 00 00"), hex("20 00 01 21")},
	    {"OSTC 3", 0x0A, "OSTC 4", hex("23"), hex("78 14"), hex("20 00 01 21")},
	};
	for (const Case &c : cases) {
		dcsim::HwSim sim;
		sim.hardware = c.hardware;
		sim.descriptor = bytes{0x00, c.hardware, 0x00, 0x00, 0x00};
		sim.config_size = c.gf_low.size();
		restored.model = c.model;
		open(sim.line, "Heinrichs Weikamp", "OSTC 3");
		config.saveDeviceDetails(&restored, &data);
		EXPECT_EQ(config.currentState, ConfigureDiveComputer::WRITING);
		wait();
		EXPECT_TRUE(out.errors.empty()) << c.computer << ": " << out.errors[0];
		EXPECT_EQ(out.messages, std::vector<std::string>{"Setting successfully written to device"})
		    << c.computer;
		EXPECT_TRUE(rises_to_100(out.progress)) << c.computer;
		EXPECT_EQ(sim.config[0x25], c.gf_low) << c.computer;
		EXPECT_EQ(sim.config[0x1A], c.setpoint) << c.computer;
		EXPECT_EQ(sim.config[0x11], c.gas) << c.computer;
		config.dc_close(&data);
	}
}

// A value that the computer cannot hold (a backup file is outside input) refuses the whole write.
TEST_F(Configure, ABadValueRefusesTheWrite)
{
	DeviceDetails details;
	details.gfHigh = 300;
	open(ostc3.line, "Heinrichs Weikamp", "OSTC 3");
	config.saveDeviceDetails(&details, &data);
	wait();
	ASSERT_EQ(out.errors.size(), 1u);
	EXPECT_NE(out.errors[0].find("300"), std::string::npos) << out.errors[0];
	EXPECT_NE(out.errors[0].find("Nothing was written"), std::string::npos) << out.errors[0];
	EXPECT_TRUE(out.messages.empty());
	EXPECT_EQ(std::count(ostc3.commands.begin(), ostc3.commands.end(), 0x77), 0);
	EXPECT_EQ(out.states.back(), ConfigureDiveComputer::DONE);
}

TEST_F(Configure, ResetsAnOstc3)
{
	open(ostc3.line, "Heinrichs Weikamp", "OSTC 3");
	config.resetSettings(&data);
	EXPECT_EQ(config.currentState, ConfigureDiveComputer::RESETTING);
	wait();
	EXPECT_EQ(out.progress, std::vector<int>{100});
	EXPECT_EQ(out.messages, std::vector<std::string>{"Device settings successfully reset"});
	EXPECT_TRUE(out.errors.empty());
	EXPECT_EQ(std::count(ostc3.commands.begin(), ostc3.commands.end(), 0x78), 1);
}

// After a failed operation, the next one that works still says so.
TEST_F(Configure, ResetOfAnOstcFailsAndTheNextReadStillSucceeds)
{
	open(ostc.line, "Heinrichs Weikamp", "OSTC");
	config.resetSettings(&data);
	wait();
	EXPECT_EQ(out.errors, std::vector<std::string>{NOT_YET});
	EXPECT_TRUE(out.messages.empty());
	EXPECT_TRUE(out.progress.empty());

	out = Outcome();
	config.readSettings(&data);
	wait();
	EXPECT_TRUE(out.errors.empty());
	EXPECT_EQ(out.messages, std::vector<std::string>{"Dive computer details read successfully"});
	EXPECT_EQ(out.details.size(), 1u);
	EXPECT_TRUE(config.lastError.isEmpty());
}

TEST_F(Configure, ResetOfAVyperIsNotYetAvailable)
{
	open(vyper_line, "Suunto", "Vyper");
	config.resetSettings(&data);
	wait();
	EXPECT_EQ(out.errors, std::vector<std::string>{NOT_YET});
	EXPECT_TRUE(out.messages.empty());
}

TEST_F(Configure, UpdatesTheFirmwareOfAnOstc)
{
	TempDir dir;
	const std::string path = dir.file("ostc.hex");
	write_file(path, dcsim::ihex_data(0, bytes(64, 0x11)) + dcsim::ihex_data(0x1000, bytes(128, 0x22)) +
			     dcsim::ihex_line(0, 1, {}));
	open(ostc.line, "Heinrichs Weikamp", "OSTC");
	config.startFirmwareUpdate(QString::fromStdString(path), &data);
	EXPECT_EQ(config.currentState, ConfigureDiveComputer::FWUPDATE);
	wait();
	EXPECT_TRUE(out.errors.empty());
	EXPECT_EQ(out.messages, std::vector<std::string>{"Device firmware successfully updated"});
	EXPECT_TRUE(rises_to_100(out.progress));
	ASSERT_GE(ostc.blocks.size(), 3u);
	EXPECT_EQ(std::vector<unsigned int>(ostc.blocks.begin(), ostc.blocks.begin() + 3),
		  (std::vector<unsigned int>{0, 64, 65}));
	// The first four bytes become the jump into the bootloader.
	EXPECT_EQ(bytes(ostc.flash.begin() + 4, ostc.flash.begin() + 64), bytes(60, 0x11));
	EXPECT_EQ(bytes(ostc.flash.begin() + 0x1000, ostc.flash.begin() + 0x1080), bytes(128, 0x22));
}

// A second operation while one runs is refused without disturbing the first; a controller that
// goes away waits for its running operation instead of pulling the device from under it.
TEST_F(Configure, OneOperationAtATime)
{
	TempDir dir;
	const std::string path = dir.file("ostc.hex");
	write_file(path, dcsim::ihex_data(0, bytes(64, 0x11)) + dcsim::ihex_line(0, 1, {}));
	open(ostc.line, "Heinrichs Weikamp", "OSTC");
	config.startFirmwareUpdate(QString::fromStdString(path), &data);
	config.readSettings(&data);
	EXPECT_EQ(config.currentState, ConfigureDiveComputer::FWUPDATE);
	wait();
	EXPECT_EQ(out.errors,
		  std::vector<std::string>{"The dive computer is still busy with the previous operation."});
	EXPECT_EQ(out.messages, std::vector<std::string>{"Device firmware successfully updated"});
	EXPECT_TRUE(out.details.empty());

	config.dc_close(&data);

	open(ostc3.line, "Heinrichs Weikamp", "OSTC 3");
	auto *gone = new ConfigureDiveComputer;
	gone->resetSettings(&data);
	delete gone;
	QCoreApplication::processEvents();
	// The reset ran to its end before the controller went.
	EXPECT_EQ(std::count(ostc3.commands.begin(), ostc3.commands.end(), 0x78), 1);
}

TEST_F(Configure, FirmwareOfOtherComputers)
{
	TempDir dir;
	const std::string path = dir.file("firmware.hex");
	write_file(path, "not used\n");
	{
		// The maker's encrypted images need a key that is not configured.
		open(ostc3.line, "Heinrichs Weikamp", "OSTC 3");
		config.startFirmwareUpdate(QString::fromStdString(path), &data);
		wait();
		EXPECT_EQ(out.errors, std::vector<std::string>{"Firmware update failed!"});
		EXPECT_TRUE(out.messages.empty());

		// The failure does not silence the next operation's success.
		out = Outcome();
		config.resetSettings(&data);
		wait();
		EXPECT_TRUE(out.errors.empty());
		EXPECT_EQ(out.messages, std::vector<std::string>{"Device settings successfully reset"});
		EXPECT_TRUE(config.lastError.isEmpty());
		config.dc_close(&data);
	}
	{
		open(vyper_line, "Suunto", "Vyper");
		config.startFirmwareUpdate(QString::fromStdString(path), &data);
		wait();
		EXPECT_EQ(out.errors, std::vector<std::string>{NOT_YET});
		EXPECT_TRUE(out.messages.empty());
	}
}

// Opening a computer that is not there, with the library log on: the error the page shows, and a
// record that closes cleanly however often it is closed.
TEST_F(Configure, OpenFailureAndRepeatedClose)
{
	TempDir dir;
	const std::string log = dir.file("dclib.log");
	logfile_name = strdup(log.c_str());
	data.dclib_log = true;
	data.descriptor = dcsim::find_descriptor("Heinrichs Weikamp", "OSTC 3");
	data.devname = "/dev/nonexistent";
	EXPECT_EQ(config.dc_open(&data).toStdString(),
		  "Could not a establish connection to the dive computer.");
	EXPECT_EQ(data.device, nullptr);
	EXPECT_NE(data.context, nullptr);
	EXPECT_NE(data.dclib_logfile, nullptr);
	config.dc_close(&data);
	EXPECT_EQ(config.currentState, ConfigureDiveComputer::INITIAL);
	EXPECT_EQ(data.context, nullptr);
	EXPECT_EQ(data.dclib_logfile, nullptr);
	config.dc_close(&data);
	EXPECT_EQ(read_file(log).rfind("Tolvenmark: v", 0), 0u);
	EXPECT_NE(read_file(log).find("built with dclib v"), std::string::npos);

	// An open computer, closed twice.
	open(ostc3.line, "Heinrichs Weikamp", "OSTC 3");
	config.dc_close(&data);
	EXPECT_FALSE(ostc3.line.is_open());
	config.dc_close(&data);
	free(logfile_name);
	logfile_name = nullptr;
}

} // namespace
