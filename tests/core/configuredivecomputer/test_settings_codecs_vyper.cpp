// The Vyper settings codec against a simulated Suunto Vyper-family computer whose memory is laid
// out by the tests from the address table: depth conversions, the Stinger's alarm time in seconds,
// the packed bit fields, refusals before anything is written and answers that fail their check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_codecs_helpers.h"
#include "sim/suunto1.h"
#include "sim/transport.h"

using dcsim::bytes;
using dcsim::SimSerial;
using dcsim::VyperDevice;

namespace
{

// Model byte 10 is the Vyper, 3 the Stinger.
void lay_out(bytes &m, unsigned char model = 10)
{
	// Two-byte values lie high byte first: 0x05 0x00 is 1280, which is 10 feet or 3048 mm. The
	// memory must already hold at least 0x6A bytes, because these stores go by index and do not
	// grow it.
	m[0x1E] = 0x05; // 1280 / 128 feet: 10 feet
	m[0x1F] = 0x00;
	m[0x20] = 0x01; // 300 minutes
	m[0x21] = 0x2C;
	m[0x22] = 0x00; // 42 dives
	m[0x23] = 42;
	m[0x24] = model;
	m[0x25] = 17;
	// The serial number is four bytes of two decimal digits each, so 12, 34, 56, 78 reads as
	// "12345678".
	m[0x26] = 12;
	m[0x27] = 34;
	m[0x28] = 56;
	m[0x29] = 78;
	// The text field is 30 bytes, padded with spaces that the reader has to strip.
	const std::string text = "Blue water                    ";
	std::copy(text.begin(), text.end(), m.begin() + 0x2C);
	m[0x53] = 20;
	// 0xF6 is 1111 0110: the low two bits are altitude 2, the next two personal safety 1. The set
	// upper bits, here and in several bytes below, check that the reader masks them off.
	m[0x54] = 0xF6; // altitude 2, personal safety 1, upper bits set
	m[0x60] = 0xFF; // 24-hour clock
	m[0x62] = 0xFE; // metric
	m[0x63] = 0xFE; // dive mode 2
	// Bit 7 is the switch and the low seven bits are the level: 0x85 is 0x80 plus 5.
	m[0x64] = 0x85; // light 5, on
	// Bit 0 is the time alarm and bit 1 the depth alarm, so low bits of 10 mean depth only.
	m[0x65] = 0xFE; // depth alarm on, time alarm off
	m[0x66] = 0x02; // 600
	m[0x67] = 0x58;
	// One device unit is 304.8 / 128 = 2.38125 mm, so 2099 units are 4998.24 mm and the fraction
	// is dropped.
	m[0x68] = 0x08; // 2099: 4998 mm
	m[0x69] = 0x33;
}

// A simulated computer on its serial line. The line is declared first because the device is built
// from it. The function that install() returns keeps a pointer to this object, so the object must
// stay in place for as long as that function can run.
struct Vyper {
	SimSerial line;
	VyperDevice device{line};
	std::function<void(dcsim::Context &)> install()
	{
		return [this](dcsim::Context &ctx) { line.install(ctx); };
	}
	// Addresses of the memory writes (0x06 requests), in order.
	std::vector<unsigned int> writes() const
	{
		std::vector<unsigned int> out;
		// The address follows the command byte, high byte first. Requests with other commands are
		// passed over.
		for (const bytes &r : device.requests()) {
			if (!r.empty() && r[0] == 0x06)
				out.push_back(r[1] << 8 | r[2]);
		}
		return out;
	}
};

TEST(VyperCodec, ReadsEveryAddressWithItsConversion)
{
	Vyper sim;
	lay_out(sim.device.memory());
	OpenedDevice dev(sim.install(), "Suunto", "Vyper");
	DeviceDetails d;
	ProgressLog progress;
	ASSERT_EQ(read_suunto_vyper_settings(dev.device, &d, ProgressLog::callback, &progress),
		  DC_STATUS_SUCCESS);
	progress.expect_run(16);

	EXPECT_EQ(d.model, "Vyper");
	EXPECT_EQ(d.maxDepth, 3048);
	EXPECT_EQ(d.totalTime, 300);
	EXPECT_EQ(d.numberOfDives, 42);
	EXPECT_EQ(d.firmwareVersion, "17.0.0");
	EXPECT_EQ(d.serialNo, "12345678");
	EXPECT_EQ(d.customText, "Blue water");
	EXPECT_EQ(d.samplingRate, 20);
	EXPECT_EQ(d.altitude, 2);
	EXPECT_EQ(d.personalSafety, 1);
	EXPECT_EQ(d.timeFormat, 1);
	EXPECT_EQ(d.units, 0);
	EXPECT_EQ(d.diveMode, 2);
	EXPECT_EQ(d.light, 5);
	EXPECT_TRUE(d.lightEnabled);
	EXPECT_FALSE(d.alarmTimeEnabled);
	EXPECT_TRUE(d.alarmDepthEnabled);
	EXPECT_EQ(d.alarmTime, 600);
	EXPECT_EQ(d.alarmDepth, 4998);
}

TEST(VyperCodec, WritesEachAddressInOrderAndLeavesTheRest)
{
	Vyper sim;
	bytes &m = sim.device.memory();
	lay_out(m);
	// Taken before the write so that the loop below can show that no other address changed.
	const bytes before = m;
	OpenedDevice dev(sim.install(), "Suunto", "Vyper");
	DeviceDetails d;
	d.model = "Vyper";
	// These are 14 characters but 15 bytes in UTF-8, so the padding has to count bytes: 15 spaces
	// fill the field.
	d.customText = QString::fromUtf8("Taucher Jürgen");
	d.samplingRate = 60;
	d.altitude = 1;
	d.personalSafety = 3;
	d.timeFormat = 0;
	d.units = 1;
	d.diveMode = 3;
	// 127 fills all seven level bits. With the light off the byte must be 0x7F; a stray switch bit
	// would make it 0xFF.
	d.light = 127;
	d.lightEnabled = false;
	d.alarmTimeEnabled = true;
	d.alarmDepthEnabled = true;
	d.alarmTime = 45;
	d.alarmDepth = 5000;
	d.maxDepth = 99999; // read only: never written
	d.numberOfDives = 7;
	ProgressLog progress;
	ASSERT_EQ(write_suunto_vyper_settings(dev.device, &d, ProgressLog::callback, &progress),
		  DC_STATUS_SUCCESS);
	progress.expect_run(10);

	// Thirteen settings take ten writes: altitude shares a byte with personal safety, the light
	// level with its switch, and the two alarm switches with each other.
	EXPECT_EQ(sim.writes(),
		  (std::vector<unsigned int>{0x2C, 0x53, 0x54, 0x60, 0x62, 0x63, 0x64, 0x65, 0x66, 0x68}));
	const std::string text(m.begin() + 0x2C, m.begin() + 0x2C + 30);
	EXPECT_EQ(text, "Taucher J\xC3\xBCrgen               ");
	EXPECT_EQ(m[0x53], 60);
	// Altitude 1 plus personal safety 3 shifted left by two is 1 + 12 = 0x0D. The upper bits that
	// lay_out() had set come out as zero.
	EXPECT_EQ(m[0x54], 0x0D);
	EXPECT_EQ(m[0x60], 0);
	EXPECT_EQ(m[0x62], 1);
	EXPECT_EQ(m[0x63], 3);
	EXPECT_EQ(m[0x64], 0x7F);
	EXPECT_EQ(m[0x65], 3);
	EXPECT_EQ(m[0x66], 0);
	EXPECT_EQ(m[0x67], 45);
	EXPECT_EQ(m[0x68], 0x08); // 5000 mm: 2100, which reads back as 5000
	EXPECT_EQ(m[0x69], 0x34);
	for (unsigned int a = 0; a < m.size(); a++) {
		// 0x61 lies between written addresses but is not one of them, so it has to keep its value,
		// as do the device's own facts below 0x2C.
		bool written = (a >= 0x2C && a < 0x2C + 30) || a == 0x53 || a == 0x54 ||
			       (a >= 0x60 && a <= 0x65 && a != 0x61) || (a >= 0x66 && a <= 0x69);
		if (!written) {
			EXPECT_EQ(m[a], before[a]) << "address " << a;
		}
	}

	DeviceDetails back;
	ASSERT_EQ(read_suunto_vyper_settings(dev.device, &back, nullptr, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(back.alarmDepth, 5000);
	EXPECT_EQ(back.customText, d.customText);
}

// A depth read from the device is written back as the same device value; other depths are
// truncated to the 1/128 foot below.
TEST(VyperCodec, DepthAlarmWritesTheValueItReadsBackAs)
{
	// mm is the depth asked for, value the number that must land at 0x68, and read_back the depth
	// a later read gives.
	struct Case {
		int mm;
		unsigned int value;
		int read_back;
	};
	// 5000 mm is 2099.74 units, and plain truncation to 2099 would read back as 4998. 2100 units
	// are 5000.6 mm and read as 5000, so 2100 is expected. No unit reads back as 4999, so that
	// depth drops to 2099. 65535 units read as 156055 mm, the largest depth accepted.
	const Case cases[] = {
	    {5000, 2100, 5000},
	    {4998, 2099, 4998},
	    {4999, 2099, 4998},
	    {4995, 2098, 4995},
	    {3048, 1280, 3048},
	    {0, 0, 0},
	    {1, 0, 0},
	    {156000, 65512, 156000},
	    {155999, 65511, 155998},
	    {156055, 65535, 156055},
	};
	Vyper sim;
	lay_out(sim.device.memory());
	OpenedDevice dev(sim.install(), "Suunto", "Vyper");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mm);
		DeviceDetails d;
		d.model = "Vyper";
		d.alarmDepth = c.mm;
		ASSERT_EQ(write_suunto_vyper_settings(dev.device, &d, nullptr, nullptr), DC_STATUS_SUCCESS);
		EXPECT_EQ(sim.device.memory()[0x68] << 8 | sim.device.memory()[0x69], c.value);
		DeviceDetails back;
		ASSERT_EQ(read_suunto_vyper_settings(dev.device, &back, nullptr, nullptr), DC_STATUS_SUCCESS);
		EXPECT_EQ(back.alarmDepth, c.read_back);
	}
	// Device values survive a read and a write unchanged, up to the largest.
	std::vector<unsigned int> values = {65535, 65534, 65511};
	// One unit is more than 2 mm, so no two device values read as the same number of millimetres
	// and the way back is unique. Steps of 3 try many different fractions that the read drops.
	for (unsigned int value = 2080; value < 2240; value += 3)
		values.push_back(value);
	for (unsigned int value : values) {
		SCOPED_TRACE(value);
		sim.device.memory()[0x68] = value >> 8;
		sim.device.memory()[0x69] = value & 0xFF;
		DeviceDetails d;
		ASSERT_EQ(read_suunto_vyper_settings(dev.device, &d, nullptr, nullptr), DC_STATUS_SUCCESS);
		ASSERT_EQ(write_suunto_vyper_settings(dev.device, &d, nullptr, nullptr), DC_STATUS_SUCCESS);
		EXPECT_EQ((unsigned int)(sim.device.memory()[0x68] << 8 | sim.device.memory()[0x69]), value);
	}
}

// The Stinger's 600 is seconds, which the record holds as 10 minutes; writing multiplies by 60
// again and must store 600, or 0x0258.
TEST(VyperCodec, StingerKeepsItsAlarmTimeInSeconds)
{
	Vyper sim;
	lay_out(sim.device.memory(), 3);
	OpenedDevice dev(sim.install(), "Suunto", "Stinger");
	DeviceDetails d;
	ASSERT_EQ(read_suunto_vyper_settings(dev.device, &d, nullptr, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(d.model, "Stinger");
	EXPECT_EQ(d.alarmTime, 10);
	// Cleared so that the bytes checked below can come only from the write.
	sim.device.memory()[0x66] = 0;
	sim.device.memory()[0x67] = 0;
	ASSERT_EQ(write_suunto_vyper_settings(dev.device, &d, nullptr, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.device.memory()[0x66], 0x02);
	EXPECT_EQ(sim.device.memory()[0x67], 0x58);
}

TEST(VyperCodec, RoundTripThroughASecondComputer)
{
	Vyper first;
	lay_out(first.device.memory());
	DeviceDetails read;
	{
		OpenedDevice dev(first.install(), "Suunto", "Vyper");
		ASSERT_EQ(read_suunto_vyper_settings(dev.device, &read, nullptr, nullptr), DC_STATUS_SUCCESS);
	}
	Vyper second;
	bytes &m = second.device.memory();
	// The writer leaves 0x1E to 0x2B alone, so they are copied by hand: the read back needs the
	// model byte at 0x24, and the serial number and counters are compared below. The copy stops
	// where the custom text starts, so that the settings can arrive only through the codec.
	for (unsigned int a = 0x1E; a < 0x2C; a++)
		m[a] = first.device.memory()[a]; // the device's own facts
	OpenedDevice dev(second.install(), "Suunto", "Vyper");
	ASSERT_EQ(write_suunto_vyper_settings(dev.device, &read, nullptr, nullptr), DC_STATUS_SUCCESS);
	DeviceDetails back;
	ASSERT_EQ(read_suunto_vyper_settings(dev.device, &back, nullptr, nullptr), DC_STATUS_SUCCESS);

	EXPECT_EQ(back.serialNo, read.serialNo);
	EXPECT_EQ(back.firmwareVersion, read.firmwareVersion);
	EXPECT_EQ(back.model, read.model);
	EXPECT_EQ(back.maxDepth, read.maxDepth);
	EXPECT_EQ(back.totalTime, read.totalTime);
	EXPECT_EQ(back.numberOfDives, read.numberOfDives);
	EXPECT_EQ(back.customText, read.customText);
	EXPECT_EQ(back.samplingRate, read.samplingRate);
	EXPECT_EQ(back.altitude, read.altitude);
	EXPECT_EQ(back.personalSafety, read.personalSafety);
	EXPECT_EQ(back.timeFormat, read.timeFormat);
	EXPECT_EQ(back.units, read.units);
	EXPECT_EQ(back.diveMode, read.diveMode);
	EXPECT_EQ(back.light, read.light);
	EXPECT_EQ(back.lightEnabled, read.lightEnabled);
	EXPECT_EQ(back.alarmTimeEnabled, read.alarmTimeEnabled);
	EXPECT_EQ(back.alarmTime, read.alarmTime);
	EXPECT_EQ(back.alarmDepthEnabled, read.alarmDepthEnabled);
	EXPECT_EQ(back.alarmDepth, read.alarmDepth);
}

TEST(VyperCodec, RecordsThatCannotBeWrittenWriteNothing)
{
	// apply spoils a record that is otherwise accepted, so the refusal comes from that change.
	// mentions is text that the problem message must contain.
	struct Bad {
		const char *name;
		void (*apply)(DeviceDetails &);
		dc_status_t status;
		const char *mentions;
	};
	// Several cases go one step past what the device can hold: altitude 4 needs a third bit, light
	// 128 would run into the switch bit, and 156056 mm is one more than 65535 units read as.
	const Bad cases[] = {
	    {"no model", [](DeviceDetails &d) { d.model.clear(); }, DC_STATUS_UNSUPPORTED, "model"},
	    {"altitude class 4", [](DeviceDetails &d) { d.altitude = 4; }, DC_STATUS_INVALIDARGS, "altitude"},
	    {"personal safety -1", [](DeviceDetails &d) { d.personalSafety = -1; }, DC_STATUS_INVALIDARGS,
	     "personal safety"},
	    {"light 128", [](DeviceDetails &d) { d.light = 128; }, DC_STATUS_INVALIDARGS, "light"},
	    {"time format 2", [](DeviceDetails &d) { d.timeFormat = 2; }, DC_STATUS_INVALIDARGS,
	     "time format"},
	    {"dive mode 4", [](DeviceDetails &d) { d.diveMode = 4; }, DC_STATUS_INVALIDARGS, "dive mode"},
	    {"depth alarm beyond 16 bits", [](DeviceDetails &d) { d.alarmDepth = 156056; },
	     DC_STATUS_INVALIDARGS, "alarm depth"},
	    {"negative depth alarm", [](DeviceDetails &d) { d.alarmDepth = -1000; }, DC_STATUS_INVALIDARGS,
	     "alarm depth"},
	    {"Stinger alarm time beyond 16 bits in seconds",
	     [](DeviceDetails &d) {
		     // 1093 * 60 is 65580, above 65535, while 1092 would give 65520 and fit. The record's
		     // model decides this, since the connection is still opened as a Vyper.
		     d.model = "Stinger";
		     d.alarmTime = 1093;
	     },
	     DC_STATUS_INVALIDARGS, "alarm time"},
	};
	for (const Bad &c : cases) {
		SCOPED_TRACE(c.name);
		Vyper sim;
		lay_out(sim.device.memory());
		const bytes before = sim.device.memory();
		OpenedDevice dev(sim.install(), "Suunto", "Vyper");
		DeviceDetails d;
		d.model = "Vyper";
		c.apply(d);
		EXPECT_TRUE(settings_write_problem(&d, DC_FAMILY_SUUNTO_VYPER).contains(c.mentions));
		ProgressLog progress;
		EXPECT_EQ(write_suunto_vyper_settings(dev.device, &d, ProgressLog::callback, &progress),
			  c.status);
		// Neither progress nor a single request: the whole record is checked before the first
		// exchange, so a bad field late in the order cannot leave earlier ones already written.
		EXPECT_TRUE(progress.events.empty());
		EXPECT_TRUE(sim.device.requests().empty());
		EXPECT_EQ(sim.device.memory(), before);
	}
}

TEST(VyperCodec, UnknownModelAndCorruptAnswers)
{
	{
		SCOPED_TRACE("model byte of no Vyper-family row");
		Vyper sim;
		lay_out(sim.device.memory(), 99);
		OpenedDevice dev(sim.install(), "Suunto", "Vyper");
		DeviceDetails d;
		ProgressLog progress;
		// Model byte 99 has to stop the read before it reports any progress.
		EXPECT_EQ(read_suunto_vyper_settings(dev.device, &d, ProgressLog::callback, &progress),
			  DC_STATUS_UNSUPPORTED);
		EXPECT_TRUE(progress.events.empty());
	}
	{
		SCOPED_TRACE("a read whose check byte is wrong");
		Vyper sim;
		lay_out(sim.device.memory());
		int answers = 0;
		// The count starts before the device is opened, so an answer given during opening would
		// shift it. Flipping every bit of the last byte makes sure that the check cannot match by
		// chance.
		sim.device.tamper([&answers](bytes &answer) {
			if (++answers == 6) // the serial number
				answer.back() ^= 0xFF;
		});
		OpenedDevice dev(sim.install(), "Suunto", "Vyper");
		DeviceDetails d;
		ProgressLog progress;
		EXPECT_NE(read_suunto_vyper_settings(dev.device, &d, ProgressLog::callback, &progress),
			  DC_STATUS_SUCCESS);
		progress.expect_run(16, false);
		// A failed read leaves the record partly filled: fields read before the bad answer keep
		// their values, while the serial number and the later text stay empty.
		EXPECT_EQ(d.firmwareVersion, "17.0.0");
		EXPECT_TRUE(d.serialNo.isEmpty());
		EXPECT_TRUE(d.customText.isEmpty());
	}
	{
		SCOPED_TRACE("a write the line drops");
		Vyper sim;
		lay_out(sim.device.memory());
		OpenedDevice dev(sim.install(), "Suunto", "Vyper");
		// Set after opening, so the failure falls among the codec's own writes. The codec must
		// pass the line's status on unchanged.
		sim.line.fail(dcsim::Op::Write, DC_STATUS_IO, 3);
		DeviceDetails d;
		d.model = "Vyper";
		ProgressLog progress;
		EXPECT_EQ(write_suunto_vyper_settings(dev.device, &d, ProgressLog::callback, &progress),
			  DC_STATUS_IO);
		progress.expect_run(10, false);
	}
}

} // namespace
