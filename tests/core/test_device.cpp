/*
 * Tests the list of known dive computers, dcList, through the functions that register, look up and
 * visit its entries. Computers enter the list by create_device_node or set_dc_nickname, and
 * all_dcs reads them back as rows by running call_for_each_dc with a collecting callback. The
 * fixture empties the list around each test, routes Qt messages into a shared list that tests can
 * inspect, and puts back the verbosity and the dive table afterwards. The list, the verbosity and
 * the table are global, so a test that skips the fixture would leak its state into the next one.
 */
#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/pref.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <stdlib.h>
#include <string>
#include <tuple>
#include <vector>

namespace
{

// Must be global: a Qt message handler is a plain function without a context argument. SetUp
// empties it, so a test sees its own messages alone.
QStringList messages;

void collect(QtMsgType, const QMessageLogContext &, const QString &msg)
{
	messages.append(msg);
}

using Row = std::tuple<std::string, uint32_t, std::string, std::string, std::string>;

// The order here is nickname, serial, firmware, while create_device_node takes serial, firmware,
// nickname. The row copies the texts, so it stays valid when the list changes; a null text would
// break the std::string construction.
void record(void *ctx, const char *model, uint32_t deviceid, const char *nickname, const char *serial,
	    const char *firmware)
{
	static_cast<std::vector<Row> *>(ctx)->emplace_back(model, deviceid, nickname, serial, firmware);
}

std::vector<Row> all_dcs(bool select_only = false)
{
	std::vector<Row> rows;
	call_for_each_dc(&rows, record, select_only);
	return rows;
}

class DeviceTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		dcList.dcMap.clear();
		messages.clear();
		previous = qInstallMessageHandler(collect);
		saved_verbose = verbose;
	}
	void TearDown() override
	{
		qInstallMessageHandler(previous);
		verbose = saved_verbose;
		dcList.dcMap.clear();
		// The vector given to use_table was local to the test body and is gone by now, so the
		// table must stop pointing at its storage.
		dive_table.dives = saved_dives;
		dive_table.nr = saved_nr;
	}
	// The table borrows the vector's storage. The vector must not grow or go away while the table
	// is in use.
	void use_table(std::vector<struct dive *> &dives)
	{
		dive_table.dives = dives.data();
		dive_table.nr = (int)dives.size();
	}
	QtMessageHandler previous = nullptr;
	int saved_verbose = 0;
	// Captured when the fixture object is built, before a test can call use_table.
	struct dive **saved_dives = dive_table.dives;
	int saved_nr = dive_table.nr;
};

TEST_F(DeviceTest, IgnoresEmptyModelAndDeviceIdZero)
{
	create_device_node("Perdix", 0, "123", "1.0", "boat");
	create_device_node("", 5, "123", "1.0", "boat");
	create_device_node(nullptr, 5, "123", "1.0", "boat");
	EXPECT_TRUE(all_dcs().empty());
	EXPECT_FALSE(dcList.getExact("Perdix", 0).has_value());
}

TEST_F(DeviceTest, MissingValuesKeepWhatWasKnown)
{
	create_device_node("A", 5, "123", nullptr, nullptr);
	// Null means that the value was not reported: serial 123 survives, while firmware and nickname
	// are filled in.
	create_device_node("A", 5, nullptr, "1.2", "Boat");
	EXPECT_EQ(all_dcs(), (std::vector<Row>{Row("A", 5, "Boat", "123", "1.2")}));
	std::optional<DiveComputerNode> node = dcList.getExact("A", 5);
	ASSERT_TRUE(node.has_value());
	EXPECT_EQ(*node, DiveComputerNode("A", 5, "123", "1.2", "Boat"));
	EXPECT_EQ(dcList.dcMap.size(), 1);
}

TEST_F(DeviceTest, RepeatedReportChangesNothingAndSaysNothing)
{
	// Raised so that a change would leave a message. Empty texts count as not reported, just like
	// null.
	verbose = 1;
	create_device_node("A", 5, "123", "1.0", "Boat");
	create_device_node("A", 5, "123", "1.0", "Boat");
	create_device_node("A", 5, "", "", "");
	EXPECT_EQ(dcList.dcMap.size(), 1);
	EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
}

TEST_F(DeviceTest, ChangesAreReportedAtRaisedVerbosity)
{
	create_device_node("A", 0x2a, "123", "1.0", "Boat");
	verbose = 0;
	// The serial changes silently at verbosity 0; the row at the end shows that 124 was stored all
	// the same.
	create_device_node("A", 0x2a, "124", "", "");
	EXPECT_TRUE(messages.isEmpty());
	verbose = 1;
	create_device_node("A", 0x2a, "", "2.0", "Ship");
	EXPECT_EQ(messages, QStringList({"new nickname Ship for DC model A deviceId 0x2a",
					 "new firmware version 2.0 for DC model A deviceId 0x2a"}));
	EXPECT_EQ(all_dcs(), (std::vector<Row>{Row("A", 0x2a, "Ship", "124", "2.0")}));
}

TEST_F(DeviceTest, NodeComparisons)
{
	DiveComputerNode a("A", 1, "s", "f", "n");
	EXPECT_TRUE(a == DiveComputerNode("A", 1, "s", "f", "n"));
	EXPECT_TRUE(a != DiveComputerNode("A", 1, "s", "f", "m"));
	EXPECT_TRUE(a.changesValues(DiveComputerNode("A", 1, "s", "g", "n")));
	EXPECT_FALSE(a.changesValues(a));
	EXPECT_TRUE(messages.isEmpty());
	// Comparing values makes sense only for one and the same computer, so a different model yields
	// false plus a message.
	EXPECT_FALSE(a.changesValues(DiveComputerNode("B", 1, "x", "y", "z")));
	EXPECT_EQ(messages, QStringList("DiveComputerNodes were not for the same DC"));
	EXPECT_TRUE(compareDC(DiveComputerNode("Z", 3, "", "", ""), a) == false);
	EXPECT_TRUE(compareDC(a, DiveComputerNode("Z", 3, "", "", "")));
}

TEST_F(DeviceTest, SameModelMostRecentFirst)
{
	create_device_node("A", 1, "", "", "first");
	create_device_node("A", 2, "", "", "second");
	ASSERT_TRUE(dcList.get("A").has_value());
	// A lookup by model alone yields the entry added last; getExact is needed to reach the older
	// one.
	EXPECT_EQ(dcList.get("A")->deviceId, 2u);
	EXPECT_FALSE(dcList.get("B").has_value());
	EXPECT_EQ(dcList.getExact("A", 1)->nickName, "first");
}

TEST_F(DeviceTest, NicknamesOfProcessedDives)
{
	create_device_node("Perdix", 0x1111, "S1", "", "");
	struct divecomputer second = {};
	second.model = "Perdix";
	second.deviceid = 0x2a3f;
	struct divecomputer third = {};
	third.model = "Teric";
	third.deviceid = 7;
	second.next = &third;
	struct dive d = {};
	d.dc.model = "Perdix";
	d.dc.deviceid = 0x1111;
	d.dc.next = &second;

	// Walks all three computers of the dive. The first is already known and keeps its empty
	// nickname, the second shares a known model and gets the model plus its id in hex, and Teric
	// is a new model and needs no nickname.
	set_dc_nickname(&d);
	set_dc_nickname(nullptr);
	EXPECT_EQ(all_dcs(),
		  (std::vector<Row>{Row("Teric", 7, "", "", ""), Row("Perdix", 0x1111, "", "S1", ""),
				    Row("Perdix", 0x2a3f, "Perdix (2a3f)", "", "")}));
	EXPECT_EQ(get_dc_nickname("Perdix", 0x2a3f), "Perdix (2a3f)");
	// An empty nickname and an unknown id both fall back to the model.
	EXPECT_EQ(get_dc_nickname("Perdix", 0x1111), "Perdix");
	EXPECT_EQ(get_dc_nickname("Perdix", 0x9999), "Perdix");
	EXPECT_EQ(get_dc_nickname(nullptr, 1), "");

	// Records without a model or a device id are not registered.
	struct dive anonymous = {};
	anonymous.dc.deviceid = 99;
	set_dc_nickname(&anonymous);
	EXPECT_EQ(all_dcs().size(), 3u);
}

TEST_F(DeviceTest, VisitsByDeviceIdAndSelection)
{
	create_device_node("Nine", 9, "s9", "", "");
	create_device_node("Three", 3, "s3", "", "");
	std::vector<Row> rows = all_dcs();
	ASSERT_EQ(rows.size(), 2u);
	// Insertion order and alphabetical order would both put id 9 first, so this shows that the
	// visit goes by device id.
	EXPECT_EQ(std::get<1>(rows[0]), 3u);
	EXPECT_EQ(std::get<1>(rows[1]), 9u);

	struct dive a = {}, b = {};
	struct divecomputer extra = {};
	a.dc.deviceid = 9;
	// Id 1 is not registered, so b can contribute only through its second computer.
	b.dc.deviceid = 1;
	b.dc.next = &extra;
	extra.deviceid = 3;
	std::vector<struct dive *> dives = {&a, &b};
	use_table(dives);
	EXPECT_TRUE(all_dcs(true).empty()) << "no dive selected";

	a.selected = true;
	EXPECT_EQ(all_dcs(true), (std::vector<Row>{Row("Nine", 9, "", "s9", "")}));
	// The second dive computer of a selected dive counts too; the model is not compared.
	b.selected = true;
	extra.model = "Other";
	EXPECT_EQ(all_dcs(true).size(), 2u);
}

// Extends the list in the middle of a walk. Ids 1 and 2 add 101 and 102; if the walk also reached
// the new entries, they would add 201 and 202 and the count would exceed 4.
void add_from_callback(void *, const char *model, uint32_t deviceid, const char *, const char *, const char *)
{
	create_device_node(model, deviceid + 100, "late", "", "");
}

TEST_F(DeviceTest, CallbackMayAddComputers)
{
	create_device_node("A", 1, "s", "", "");
	create_device_node("B", 2, "s", "", "");
	call_for_each_dc(nullptr, add_from_callback, false);
	EXPECT_EQ(dcList.dcMap.size(), 4);
	EXPECT_TRUE(dcList.getExact("B", 102).has_value());
}

TEST_F(DeviceTest, DefaultDiveComputer)
{
	// The preferences are global, so the whole struct is saved here and put back at the end.
	dive_computer_prefs_t saved = prefs.dive_computer;
	prefs.dive_computer.vendor = "Shearwater";
	prefs.dive_computer.product = "Perdix";
	prefs.dive_computer.device = "/dev/ttyUSB0";
	EXPECT_TRUE(is_default_dive_computer("Shearwater", "Perdix"));
	EXPECT_FALSE(is_default_dive_computer("Shearwater", "Petrel"));
	EXPECT_FALSE(is_default_dive_computer("shearwater", "Perdix"));
	EXPECT_TRUE(is_default_dive_computer_device("/dev/ttyUSB0"));
	EXPECT_FALSE(is_default_dive_computer_device("/dev/ttyUSB1"));
	prefs.dive_computer = saved;
}

} // namespace
