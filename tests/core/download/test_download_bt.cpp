// Whole downloads over Bluetooth Low Energy: the download thread, the import driver, the Bluetooth
// custom I/O tables and the real drivers, with each vendor framing on a scripted device that
// carries a simulated computer: an OSTC 3 over the credit-based terminal service, a Petrel with
// its 2-byte packet prefix, and an EON Steel that speaks in packets itself. Then the same
// computers misbehaving.
#include <gtest/gtest.h>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/download/dclib-import.h"
#include "core/download/qtserialbluetooth.h"
#include "core/parse.h"
#include "fake_ble.h"
#include "hw_dives.h"
#include "download_fixture.h"
#include "sim/bytes.h"
#include "sim/eonsteel.h"
#include "sim/hwostc3.h"
#include "sim/shearwater.h"

using dcsim::bytes;
using dcsim::ByteWriter;
using hwdives::When;

namespace
{

testing::Environment *const app = testing::AddGlobalTestEnvironment(new SettingsApp);

const char *const ADDRESS = "LE:00:11:22:33:44:55";

// A Petrel dive: 128-byte header with its start, 10 s records down to depth and up, footer.
bytes petrel_dive(unsigned int stamp, unsigned int deci_metres)
{
	ByteWriter w(128, 0);
	w.seek(4).u8(30).u8(85);
	w.seek(12).u32be(stamp);
	w.seek(47).u16be(1013);
	w.seek(83).u16be(1025);
	w.seek(127).u8(7);
	bytes out = w.data();
	const unsigned int n = 12;
	for (unsigned int i = 0; i < n; i++) {
		ByteWriter r(32, 0);
		unsigned int depth = deci_metres * (i < n / 2 ? i + 1 : n - i) / (n / 2);
		r.seek(0).u16be(depth);
		r.seek(7).u8(21).u8(0).u8(99);
		r.seek(11).u8(0x10).u8(0).u8(20);
		r.seek(18).u8(0).u16be(0xFFFF).u8(255).u8(0).u16be(0xFFFF);
		out.insert(out.end(), r.data().begin(), r.data().end());
	}
	ByteWriter f(128, 0);
	f.seek(0).u16be(0xFFFE);
	f.seek(4).u16be(deci_metres / 10).u16be(2);
	out.insert(out.end(), f.data().begin(), f.data().end());
	return out;
}

// An EON Steel dive file: "SBEM", four unread bytes and no entries.
bytes eonsteel_file()
{
	return dcsim::concat({dcsim::ascii("SBEM"), bytes(4, 0)});
}

class BtDownload : public DownloadTest
{
      protected:
	void SetUp() override
	{
		DownloadTest::SetUp();
		fakeble::use(device);
	}
	void TearDown() override
	{
		fakeble::restore();
		DownloadTest::TearDown();
	}
	QString download(const char *vendor, const char *product)
	{
		return run_download(vendor, product, ADDRESS, true, 30000);
	}
	static std::vector<std::string> starts() { return hwdives::download_starts(); }
	void ostc3(dcsim::HwSim &sim)
	{
		sim.version[0] = 0x39;
		sim.version[1] = 0x30;
		const When whens[] = {{2024, 6, 16, 10, 2}, {2024, 6, 15, 10, 2}};
		for (unsigned int i = 0; i < 2; i++)
			hwdives::add_ostc3_dive(
			    sim, 1 - i,
			    hwdives::ostc3_dive(whens[i], 10 - i, hwdives::profile(1500 + 100 * i, 300)));
		device.services = {{QBluetoothUuid(quint16(0x1800)), {}}, fakeble::hw_terminal()};
		device.line = &sim.line;
	}
	void petrel(dcsim::ShearwaterSim &computer)
	{
		computer.dives[0x10000] = petrel_dive(1600000000, 185);
		computer.dives[0x20000] = petrel_dive(1599900000, 221);
		computer.manifests = {dcsim::manifest({{1600000000, 0x40010000}, {1599900000, 0x40020000}})};
		device.services = {{QBluetoothUuid(quint16(0x180A)), {}}, fakeble::vendor_serial()};
		device.shearwaterFraming = true;
		device.line = &computer.line;
	}
	void eonsteel(dcsim::EonSteel &computer)
	{
		computer.entries = {{1, "5F5E1000.LOG", eonsteel_file()},
				    {1, "5F5CC980.LOG", eonsteel_file()}};
		device.services = {fakeble::vendor_serial()};
		device.packets = &computer.link;
	}

	fakeble::ShortWaits waits{2000};
	fakeble::Device device;
};

TEST_F(BtDownload, EachVendorFramingBringsTheDives)
{
	{
		SCOPED_TRACE("OSTC 3 over the terminal service");
		dcsim::HwSim sim;
		ostc3(sim);
		EXPECT_EQ(download("Heinrichs Weikamp", "OSTC 3").toStdString(), "");
		EXPECT_EQ(starts(), (std::vector<std::string>{"2024-06-16 09:12", "2024-06-15 09:12"}));
		EXPECT_GT(device.sent, 20u);
		EXPECT_EQ(device.log[1], "descriptor 3.0 0200");
	}
	{
		SCOPED_TRACE("Petrel with the packet prefix");
		clear_table(&downloadTable);
		device = fakeble::Device();
		dcsim::ShearwaterSim computer;
		petrel(computer);
		EXPECT_EQ(download("Shearwater", "Petrel").toStdString(), "");
		EXPECT_EQ(starts(), (std::vector<std::string>{"2020-09-13 12:26", "2020-09-12 08:40"}));
		EXPECT_EQ(device.log[0], "connect 00:11:22:33:44:55 random");
		EXPECT_EQ(std::count(device.log.begin(), device.log.end(), "missing prefix"), 0);
		EXPECT_TRUE(computer.faults.empty());
		ASSERT_EQ(downloadTable.nr, 2);
		EXPECT_EQ(downloadTable.dives[0]->maxdepth.mm, 18500);
	}
	{
		SCOPED_TRACE("EON Steel in packets of 20 bytes");
		clear_table(&downloadTable);
		device = fakeble::Device();
		dcsim::EonSteel computer(20);
		eonsteel(computer);
		EXPECT_EQ(download("Suunto", "EON Steel").toStdString(), "");
		EXPECT_EQ(starts(), (std::vector<std::string>{"2020-09-13 12:26", "2020-09-12 13:13"}));
		EXPECT_EQ(computer.errors(), std::vector<std::string>{});
	}
}

// An EON Steel dive file that cannot be read stays on the computer: the download names it and
// still brings the older dives.
TEST_F(BtDownload, AnEonSteelDiveFileThatCannotBeReadIsNamed)
{
	dcsim::EonSteel computer(20);
	eonsteel(computer);
	computer.entries.push_back({1, "5F5B7A00.LOG", eonsteel_file()});
	int opens = 0;
	computer.tamper = [&opens](const dcsim::EonSteelRequest &request, dcsim::EonSteelReply &reply) {
		if (request.command == dcsim::EONSTEEL_FILE_OPEN && opens++ == 1)
			reply.command ^= 0x8000;
	};
	EXPECT_EQ(download("Suunto", "EON Steel").toStdString(),
		  "One dive could not be read and was left out: Dive 2 could not be read: command reply "
		  "doesn't match command");
	EXPECT_EQ(starts(), (std::vector<std::string>{"2020-09-13 12:26", "2020-09-11 13:22"}));
}

// A computer that falls silent half-way: the download ends with the driver's message after the
// packet wait, and the dive that came before stays in the download table.
TEST_F(BtDownload, ADeviceThatFallsSilentKeepsWhatArrived)
{
	bt_waits.ble_ms = 300;
	dcsim::HwSim sim;
	ostc3(sim);
	// the compact headers, the newest dive whole, then silence inside the second dive
	device.goneAfter = (unsigned int)((sim.compact.size() + 256 + sim.dives[1].size() + 300) / 20);
	const QString error = download("Heinrichs Weikamp", "OSTC 3");
	EXPECT_TRUE(error.startsWith("The connection to the dive computer on LE:00:11:22:33:44:55 was lost "
				     "after 1 dives"))
	    << error.toStdString();
	EXPECT_EQ(starts(), std::vector<std::string>{"2024-06-16 09:12"}) << error.toStdString();
}

} // namespace
