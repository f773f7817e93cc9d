// The OSTC settings codec against a simulated first-generation OSTC: the three banks laid out by
// the tests from the bank layout, read into the record, written back and read again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_codecs_helpers.h"
#include "sim/hwostc.h"
#include "sim/transport.h"

using dcsim::bytes;
using dcsim::OstcSim;

namespace
{

// A custom function's value in its bank's slot, and the slot's two other bytes.
void set_cf(OstcSim &sim, int cf, unsigned int value)
{
	// Functions 0-31 live in bank 0, 32-63 in bank 1 and 64-95 in bank 2, so cf must stay below
	// 96. Function 60 gives bank 1, slot 28, and its value starts at byte 130 + 4 * 28 = 242.
	bytes &bank = sim.banks[cf / 32];
	// The value goes in low byte first: 300 (0x012C) becomes 0x2C, 0x01. Bytes 128 and 129 of the
	// slot are left alone, because the write test checks that they survive.
	bank[130 + 4 * (cf % 32)] = value & 0xFF;
	bank[131 + 4 * (cf % 32)] = value >> 8;
}
// Reads the simulator's memory directly instead of through the codec, so a layout mistake in the
// codec cannot cancel itself out in the comparison.
unsigned int cf_of(const OstcSim &sim, int cf)
{
	const bytes &bank = sim.banks[cf / 32];
	return bank[130 + 4 * (cf % 32)] | bank[131 + 4 * (cf % 32)] << 8;
}

// The custom functions the record carries, with a value each for the fixtures.
struct CfCase {
	int cf;
	unsigned int value;
	// Captureless lambdas convert to this plain function pointer, and the long long result lets
	// flags and integers share one table and one comparison.
	long long (*field)(const DeviceDetails &);
};
// The values 300, 510 and 1000 need the high byte of a slot, so a codec that handled only the low
// byte would fail on them. Flags use 1, the number a true bool widens to.
const CfCase cf_cases[] = {
    {11, 110, [](const DeviceDetails &d) -> long long { return d.saturation; }},
    {12, 90, [](const DeviceDetails &d) -> long long { return d.desaturation; }},
    {17, 19, [](const DeviceDetails &d) -> long long { return d.ppO2Min; }},
    {18, 160, [](const DeviceDetails &d) -> long long { return d.ppO2Max; }},
    {20, 10, [](const DeviceDetails &d) -> long long { return d.samplingRate; }},
    {29, 3, [](const DeviceDetails &d) -> long long { return d.lastDeco; }},
    {32, 30, [](const DeviceDetails &d) -> long long { return d.gfLow; }},
    {33, 85, [](const DeviceDetails &d) -> long long { return d.gfHigh; }},
    {56, 20, [](const DeviceDetails &d) -> long long { return d.bottomGasConsumption; }},
    {57, 16, [](const DeviceDetails &d) -> long long { return d.decoGasConsumption; }},
    {58, 5, [](const DeviceDetails &d) -> long long { return d.futureTTS; }},
    {60, 1, [](const DeviceDetails &d) -> long long { return d.graphicalSpeedIndicator; }},
    {65, 1, [](const DeviceDetails &d) -> long long { return d.safetyStop; }},
    {67, 40, [](const DeviceDetails &d) -> long long { return d.aGFLow; }},
    {68, 70, [](const DeviceDetails &d) -> long long { return d.aGFHigh; }},
    {69, 1, [](const DeviceDetails &d) -> long long { return d.aGFSelectable; }},
    {70, 300, [](const DeviceDetails &d) -> long long { return d.safetyStopLength; }},
    {71, 510, [](const DeviceDetails &d) -> long long { return d.safetyStopStartDepth; }},
    {72, 250, [](const DeviceDetails &d) -> long long { return d.safetyStopEndDepth; }},
    {73, 1000, [](const DeviceDetails &d) -> long long { return d.safetyStopResetDepth; }},
};

// Banks of a configured computer: serial 4660, 321 dives, firmware 1.94, five gases (2, 3 and 5
// on, gas 3 first), three setpoints, a text, five diluents (diluent 2 first) and every custom
// function of the record.
void lay_out(OstcSim &sim)
{
	bytes &b0 = sim.banks[0];
	// Low byte first: 0x34, 0x12 is 0x1234 = 4660, and the dive count behind it, 0x41, 0x01, is
	// 0x0141 = 321.
	b0[0] = 0x34;
	b0[1] = 0x12;
	b0[2] = 0x41;
	b0[3] = 0x01;
	// Oxygen and helium sit in four-byte slots from byte 6, while the depths are packed together
	// from byte 28. Gas 3 (i = 2) gets 41 and 10 in bytes 14 and 15 and depth 30 in byte 30.
	for (int i = 0; i < 5; i++) {
		b0[6 + 4 * i] = 21 + 10 * i;
		b0[7 + 4 * i] = 5 * i;
		b0[28 + i] = 40 - 5 * i;
	}
	b0[26] = 103;
	// Bit i stands for gas i + 1: 0x16 is binary 10110, so bits 1, 2 and 4 switch on gases 2, 3
	// and 5.
	b0[27] = 0x16;
	// Counted from one. It takes precedence over the on-bit, so gas 3 is read as type 2 and not as
	// type 1.
	b0[33] = 3;
	b0[34] = 2;
	b0[36] = 70;
	b0[37] = 120;
	b0[38] = 130;
	b0[64] = 1;
	// The '}' ends the text on the device and is not part of what the reader returns.
	const std::string text = "Reef diver}";
	std::copy(text.begin(), text.end(), b0.begin() + 65);
	b0[91] = 1;
	// The highest custom function the firmware knows. Writes to functions above it are skipped, so
	// it must be at least 73 for the whole of cf_cases to reach the banks.
	b0[92] = 95;
	// Diluent 5 ends at byte 114, directly before the first-diluent number in byte 115, so only
	// the first four diluents are followed by two spare bytes.
	for (int i = 0; i < 5; i++) {
		b0[97 + 4 * i] = 10 + i;
		b0[98 + 4 * i] = 50 + i;
	}
	b0[115] = 2;
	// The firmware version is in bank 1, apart from the serial number in bank 0; the failing-read
	// test relies on this split.
	sim.banks[1][1] = 1;
	sim.banks[1][2] = 94;
	for (const CfCase &c : cf_cases)
		set_cf(sim, c.cf, c.value);
}

// GoogleTest builds a new fixture for each test, so a test starts with a freshly laid out
// computer, an empty record and an empty progress log, and may change them freely.
class OstcCodec : public ::testing::Test
{
      protected:
	void SetUp() override { lay_out(sim); }
	std::function<void(dcsim::Context &)> install(OstcSim &ostc)
	{
		// The function keeps a reference to the simulator, so the simulator has to outlive the
		// device opened on it. The tests declare it first, which makes it the later one to be
		// destroyed.
		return [&ostc](dcsim::Context &ctx) { ostc.line.install(ctx); };
	}

	OstcSim sim;
	ProgressLog progress;
	DeviceDetails details;
};

TEST_F(OstcCodec, ReadsEveryFieldFromItsBankOffset)
{
	OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC");
	ASSERT_EQ(read_ostc_settings(dev.device, &details, ProgressLog::callback, &progress),
		  DC_STATUS_SUCCESS);
	// Three steps, in line with one per bank: when bank 1 fails in a later test, a single event
	// has been logged.
	progress.expect_run(3);

	EXPECT_EQ(details.serialNo, "4660");
	EXPECT_EQ(details.numberOfDives, 321);
	EXPECT_EQ(details.firmwareVersion, "1.94");
	EXPECT_EQ(details.customText, "Reef diver");
	EXPECT_EQ(details.salinity, 103);
	EXPECT_EQ(details.decoType, 2);
	EXPECT_EQ(details.dateFormat, 1);
	// The arguments are oxygen, helium, type and change depth. Type 0 is off, 1 is on and 2 is the
	// first gas.
	EXPECT_EQ(details.gas1, gas(21, 0, 0, 40));
	EXPECT_EQ(details.gas2, gas(31, 5, 1, 35));
	EXPECT_EQ(details.gas3, gas(41, 10, 2, 30));
	EXPECT_EQ(details.gas4, gas(51, 15, 0, 25));
	EXPECT_EQ(details.gas5, gas(61, 20, 1, 20));
	// The layout has neither on-bits nor depths for diluents, so their type is 0, or 2 for the
	// first one, and their depth is 0.
	EXPECT_EQ(details.dil1, gas(10, 50, 0, 0));
	EXPECT_EQ(details.dil2, gas(11, 51, 2, 0));
	EXPECT_EQ(details.dil5, gas(14, 54, 0, 0));
	EXPECT_EQ(details.sp1, setpoint(70, 0));
	EXPECT_EQ(details.sp2, setpoint(120, 0));
	EXPECT_EQ(details.sp3, setpoint(130, 0));
	// The banks hold three setpoints, so the fourth must keep its default.
	EXPECT_EQ(details.sp4, setpoint());
	for (const CfCase &c : cf_cases)
		EXPECT_EQ(c.field(details), c.value) << "custom function " << c.cf;
	EXPECT_TRUE(details.model.isEmpty());
}

// Only 1 to 5 may turn a gas into type 2; with any other number the types have to come from the
// on-bits alone.
TEST_F(OstcCodec, FirstGasNumberOutsideOneToFiveMarksNone)
{
	// 0 and 6 lie just outside the range, 1 and 5 are its edges. With 1, gas 1 becomes type 2
	// although its bit in 0x16 is clear.
	for (unsigned char first : {0, 6, 255, 1, 5}) {
		OstcSim ostc;
		lay_out(ostc);
		ostc.banks[0][33] = first;
		DeviceDetails d;
		OpenedDevice dev(install(ostc), "Heinrichs Weikamp", "OSTC");
		ASSERT_EQ(read_ostc_settings(dev.device, &d, nullptr, nullptr), DC_STATUS_SUCCESS);
		const gas *gases[] = {&d.gas1, &d.gas2, &d.gas3, &d.gas4, &d.gas5};
		for (int i = 0; i < 5; i++) {
			// Recomputes the type from the mask that lay_out stores: for i = 1, 0x16 >> 1 is
			// binary 1011, whose lowest bit is 1, so gas 2 is on.
			unsigned char on = (0x16 >> i) & 1;
			EXPECT_EQ(gases[i]->type, i + 1 == first ? 2 : on)
			    << "byte 33 = " << (int)first << ", gas " << i + 1;
		}
	}
}

// The banks start with other values than the record, so a field that the codec forgets to write
// shows up as an old value.
TEST_F(OstcCodec, WritesEveryFieldToItsBankOffsetAndLeavesTheRest)
{
	// Copies, not references, since the write changes the banks in place. Clearing the custom
	// functions afterwards does not disturb them, as only the slots' other bytes are compared with
	// this snapshot.
	const std::vector<bytes> before = {sim.banks[0], sim.banks[1], sim.banks[2]};
	details.gas1 = gas(32, 0, 1, 33);
	details.gas2 = gas(50, 0, 0, 21);
	details.gas3 = gas(100, 0, 1, 6);
	// Type 2 has to show up twice in the banks: as number 4 in byte 33 and as a set on-bit, since
	// a first gas is also on.
	details.gas4 = gas(18, 45, 2, 60);
	details.gas5 = gas(10, 70, 0, 90);
	details.dil1 = gas(21, 0, 0, 0);
	details.dil2 = gas(18, 35, 0, 0);
	details.dil3 = gas(10, 50, 2, 0);
	details.sp1 = setpoint(70, 10);
	details.sp2 = setpoint(110, 20);
	details.sp3 = setpoint(140, 30);
	details.salinity = 100;
	details.decoType = 4;
	details.dateFormat = 2;
	details.customText = "New text";
	for (const CfCase &c : cf_cases)
		set_cf(sim, c.cf, 0); // the device's old values must give way to the record's
	details.saturation = 120;
	details.desaturation = 80;
	details.ppO2Min = 18;
	details.ppO2Max = 150;
	details.samplingRate = 5;
	details.lastDeco = 6;
	details.gfLow = 25;
	details.gfHigh = 75;
	details.bottomGasConsumption = 22;
	details.decoGasConsumption = 18;
	details.futureTTS = 7;
	details.graphicalSpeedIndicator = true;
	details.safetyStop = true;
	details.aGFLow = 35;
	details.aGFHigh = 65;
	details.aGFSelectable = 1;
	details.safetyStopLength = 240;
	details.safetyStopStartDepth = 600;
	details.safetyStopEndDepth = 200;
	details.safetyStopResetDepth = 1200;
	details.syncTime = true;

	OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC");
	ASSERT_EQ(write_ostc_settings(dev.device, &details, ProgressLog::callback, &progress),
		  DC_STATUS_SUCCESS);
	progress.expect_run(7);
	// With syncTime set the simulated clock must have received its six bytes.
	EXPECT_EQ(sim.clock.size(), 6u);
	EXPECT_TRUE(sim.line.errors().empty());

	const bytes &b0 = sim.banks[0];
	const gas gases[] = {details.gas1, details.gas2, details.gas3, details.gas4, details.gas5};
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(b0[6 + 4 * i], gases[i].oxygen);
		EXPECT_EQ(b0[7 + 4 * i], gases[i].helium);
		EXPECT_EQ(b0[28 + i], gases[i].depth);
	}
	EXPECT_EQ(b0[26], 100);
	// Bits 0, 2 and 3 are set for gases 1, 3 and 4, which makes 1 + 4 + 8 = 0x0D.
	EXPECT_EQ(b0[27], 0x0D); // gases 2 and 5 are off
	EXPECT_EQ(b0[33], 4);
	EXPECT_EQ(b0[34], 4);
	EXPECT_EQ(b0[36], 70);
	EXPECT_EQ(b0[37], 110);
	EXPECT_EQ(b0[38], 140);
	EXPECT_EQ(b0[64], 1);
	// The 23 text bytes hold eight letters, the '}' and 14 spaces. The padding must also wipe the
	// rest of the longer old text "Reef diver}".
	EXPECT_EQ(std::string(b0.begin() + 65, b0.begin() + 88), "New text}              ");
	EXPECT_EQ(b0[91], 2);
	// A sample from three diluents: byte 97 is the oxygen of diluent 1, 98 + 4 = 102 the helium of
	// diluent 2 and 97 + 8 = 105 the oxygen of diluent 3.
	EXPECT_EQ(b0[97], 21);
	EXPECT_EQ(b0[102], 35);
	EXPECT_EQ(b0[105], 10);
	EXPECT_EQ(b0[115], 3);
	for (const CfCase &c : cf_cases)
		EXPECT_EQ(cf_of(sim, c.cf), (unsigned int)c.field(details)) << "custom function " << c.cf;

	// Bytes the layout does not name stay as they were: the slots' other bytes, the bytes after
	// each gas and the first four diluents, byte 116 and the bytes a bank write cannot reach.
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(b0[8 + 4 * i], before[0][8 + 4 * i]);
		EXPECT_EQ(b0[9 + 4 * i], before[0][9 + 4 * i]);
	}
	// Stops at four because i = 4 would reach byte 115, the first-diluent number, which the write
	// is meant to change.
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(b0[99 + 4 * i], before[0][99 + 4 * i]);
		EXPECT_EQ(b0[100 + 4 * i], before[0][100 + 4 * i]);
	}
	EXPECT_EQ(b0[116], before[0][116]);
	for (int bank = 0; bank < 3; bank++) {
		for (int slot = 0; slot < 32; slot++) {
			EXPECT_EQ(sim.banks[bank][128 + 4 * slot], before[bank][128 + 4 * slot]);
			EXPECT_EQ(sim.banks[bank][129 + 4 * slot], before[bank][129 + 4 * slot]);
		}
		// The first four bytes hold the serial number and dive count in bank 0 and the firmware
		// version in bank 1, so a record can never overwrite the computer's identity.
		EXPECT_EQ(bytes(sim.banks[bank].begin(), sim.banks[bank].begin() + 4),
			  bytes(before[bank].begin(), before[bank].begin() + 4));
	}
}

// Without a type 2 entry the codec falls back to number 1, for gases and diluents alike, even
// though gas 1 itself stays off in the mask.
TEST_F(OstcCodec, NoGasMarkedFirstWritesOne)
{
	details.gas2 = gas(32, 0, 1, 33);
	OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC");
	ASSERT_EQ(write_ostc_settings(dev.device, &details, nullptr, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.banks[0][33], 1);
	EXPECT_EQ(sim.banks[0][115], 1);
	EXPECT_EQ(sim.banks[0][27], 0x02);
}

TEST_F(OstcCodec, GraphicalSpeedIndicatorIsBankOneSlot28)
{
	// Raw offsets are used here instead of set_cf, so this test pins the slot independently of the
	// helper's arithmetic: function 60 is 32 + 28, and 130 + 4 * 28 = 242.
	sim.banks[1][242] = 1;
	sim.banks[1][243] = 0;
	DeviceDetails read;
	{
		// The inner scope closes this device before the same simulator is opened again for the
		// write.
		OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC");
		ASSERT_EQ(read_ostc_settings(dev.device, &read, nullptr, nullptr), DC_STATUS_SUCCESS);
	}
	EXPECT_TRUE(read.graphicalSpeedIndicator);
	read.graphicalSpeedIndicator = false;
	const unsigned char b240 = sim.banks[1][240], b241 = sim.banks[1][241];
	OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC");
	ASSERT_EQ(write_ostc_settings(dev.device, &read, nullptr, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.banks[1][242], 0);
	EXPECT_EQ(sim.banks[1][243], 0);
	EXPECT_EQ(sim.banks[1][240], b240);
	EXPECT_EQ(sim.banks[1][241], b241);
}

TEST_F(OstcCodec, CustomFunctionsAboveTheFirmwaresHighestKeepTheirBytes)
{
	sim.banks[0][92] = 60;
	const bytes bank2 = sim.banks[2];
	details.gfLow = 33;			// 32: known to the firmware
	details.graphicalSpeedIndicator = true; // 60: still known
	// These record values differ from the 1, 40 and 1000 that lay_out stored, so a write that
	// ignored the limit would be noticed.
	details.safetyStop = false;		// 65 and up: unknown
	details.aGFLow = 1;
	details.safetyStopResetDepth = 7;
	OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC");
	ASSERT_EQ(write_ostc_settings(dev.device, &details, nullptr, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(cf_of(sim, 32), 33u);
	EXPECT_EQ(cf_of(sim, 60), 1u);
	// Bank 2 starts at function 64, above the limit of 60, so its whole writable part has to be
	// unchanged.
	EXPECT_EQ(bytes(sim.banks[2].begin() + 4, sim.banks[2].end()), bytes(bank2.begin() + 4, bank2.end()));
}

// The custom text as written: byte 64, the 23 text bytes, the '}' and what lies behind it.
struct TextCase {
	const char *name;
	QString text;
	// The position is 65 plus the length in UTF-8 bytes, not in characters: "Tauchgänge Ärger" has
	// 16 characters but 18 bytes, which gives 83.
	int terminator;	      // where '}' lands, -1: no text
	std::string expected; // bytes 65 to the terminator
	QString read_back;
};

// The limit is 23 bytes, and the '}' may follow in byte 88, so a text of full length still ends
// properly and reads back whole.
TEST_F(OstcCodec, CustomTextIsCutOnCharacterBoundariesAndTerminatedRightAfterIt)
{
	const TextCase cases[] = {
	    {"exactly 23 characters", "ABCDEFGHIJKLMNOPQRSTUVW", 88, "ABCDEFGHIJKLMNOPQRSTUVW",
	     "ABCDEFGHIJKLMNOPQRSTUVW"},
	    {"short", "Hi", 67, "Hi", "Hi"},
	    {"longer than 23", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 88, "ABCDEFGHIJKLMNOPQRSTUVW",
	     "ABCDEFGHIJKLMNOPQRSTUVW"},
	    {"non-ASCII letters", QString::fromUtf8("Tauchgänge Ärger"), 83, "Tauchg\xC3\xA4nge \xC3\x84rger",
	     QString::fromUtf8("Tauchgänge Ärger")},
	    // 22 letters and a two-byte one: the sequence does not fit and is left out whole.
	    {"sequence across the limit", QString::fromUtf8("ABCDEFGHIJKLMNOPQRSTUVä"), 87,
	     "ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGHIJKLMNOPQRSTUV"},
	};
	for (const TextCase &c : cases) {
		SCOPED_TRACE(c.name);
		OstcSim ostc;
		lay_out(ostc);
		DeviceDetails d;
		d.customText = c.text;
		{
			OpenedDevice dev(install(ostc), "Heinrichs Weikamp", "OSTC");
			ASSERT_EQ(write_ostc_settings(dev.device, &d, nullptr, nullptr), DC_STATUS_SUCCESS);
		}
		const bytes &b0 = ostc.banks[0];
		EXPECT_EQ(b0[64], 1);
		EXPECT_EQ(std::string(b0.begin() + 65, b0.begin() + c.terminator), c.expected);
		EXPECT_EQ(b0[c.terminator], '}');
		// When the '}' lands at 87 or 88 there is nothing left to pad and the loop does not run.
		for (int i = c.terminator + 1; i < 88; i++)
			EXPECT_EQ(b0[i], ' ') << "byte " << i;
		DeviceDetails back;
		OpenedDevice dev(install(ostc), "Heinrichs Weikamp", "OSTC");
		ASSERT_EQ(read_ostc_settings(dev.device, &back, nullptr, nullptr), DC_STATUS_SUCCESS);
		EXPECT_EQ(back.customText, c.read_back);
	}
}

TEST_F(OstcCodec, EmptyCustomTextClearsTheFlagOnly)
{
	// Covers 26 bytes, the 23 of the text and the three behind them up to the date format in byte
	// 91.
	const bytes text_before(sim.banks[0].begin() + 65, sim.banks[0].begin() + 91);
	OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC");
	ASSERT_EQ(write_ostc_settings(dev.device, &details, nullptr, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.banks[0][64], 0);
	EXPECT_EQ(bytes(sim.banks[0].begin() + 65, sim.banks[0].begin() + 91), text_before);
	// "Reef diver}" is still in the bank at this point, so an empty result shows that the reader
	// goes by the flag in byte 64 and not by the text bytes.
	DeviceDetails back;
	ASSERT_EQ(read_ostc_settings(dev.device, &back, nullptr, nullptr), DC_STATUS_SUCCESS);
	EXPECT_TRUE(back.customText.isEmpty());
}

TEST_F(OstcCodec, RoundTripThroughASecondComputer)
{
	DeviceDetails first;
	{
		OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC");
		ASSERT_EQ(read_ostc_settings(dev.device, &first, nullptr, nullptr), DC_STATUS_SUCCESS);
	}
	OstcSim other; // serial, dive count and firmware are the device's own
	// Needed before the write: functions above this number would be skipped and the comparison
	// over cf_cases would fail.
	other.banks[0][92] = 95;
	other.banks[0][0] = 0x34;
	other.banks[0][1] = 0x12;
	other.banks[0][2] = 0x41;
	other.banks[0][3] = 0x01;
	other.banks[1][1] = 1;
	other.banks[1][2] = 94;
	OpenedDevice dev(install(other), "Heinrichs Weikamp", "OSTC");
	ASSERT_EQ(write_ostc_settings(dev.device, &first, nullptr, nullptr), DC_STATUS_SUCCESS);
	DeviceDetails second;
	ASSERT_EQ(read_ostc_settings(dev.device, &second, nullptr, nullptr), DC_STATUS_SUCCESS);

	EXPECT_EQ(second.serialNo, first.serialNo);
	EXPECT_EQ(second.firmwareVersion, first.firmwareVersion);
	EXPECT_EQ(second.numberOfDives, first.numberOfDives);
	EXPECT_EQ(second.customText, first.customText);
	EXPECT_EQ(second.salinity, first.salinity);
	EXPECT_EQ(second.decoType, first.decoType);
	EXPECT_EQ(second.dateFormat, first.dateFormat);
	EXPECT_EQ(second.gas1, first.gas1);
	EXPECT_EQ(second.gas2, first.gas2);
	EXPECT_EQ(second.gas3, first.gas3);
	EXPECT_EQ(second.gas4, first.gas4);
	EXPECT_EQ(second.gas5, first.gas5);
	EXPECT_EQ(second.dil1, first.dil1);
	EXPECT_EQ(second.dil2, first.dil2);
	EXPECT_EQ(second.dil3, first.dil3);
	EXPECT_EQ(second.dil4, first.dil4);
	EXPECT_EQ(second.dil5, first.dil5);
	EXPECT_EQ(second.sp1, first.sp1);
	EXPECT_EQ(second.sp2, first.sp2);
	EXPECT_EQ(second.sp3, first.sp3);
	// Compares the two records only with each other; the absolute values are covered by the test
	// that reads from the laid-out banks.
	for (const CfCase &c : cf_cases)
		EXPECT_EQ(c.field(second), c.field(first)) << "custom function " << c.cf;
}

TEST_F(OstcCodec, AFailingBankReadKeepsWhatWasReadBefore)
{
	OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC");
	// Set up after opening, so that the failure falls into the settings read.
	sim.line.fail(dcsim::Op::Read, DC_STATUS_TIMEOUT, 1); // bank 1
	EXPECT_EQ(read_ostc_settings(dev.device, &details, ProgressLog::callback, &progress),
		  DC_STATUS_TIMEOUT);
	progress.expect_run(3, false);
	EXPECT_EQ(progress.events.size(), 1u);
	// Serial number and text come from bank 0, which was read in full. The firmware version and
	// gfLow (function 32, the first slot of bank 1) must still have their defaults.
	EXPECT_EQ(details.serialNo, "4660");
	EXPECT_EQ(details.customText, "Reef diver");
	EXPECT_TRUE(details.firmwareVersion.isEmpty());
	EXPECT_EQ(details.gfLow, 0);
}

TEST_F(OstcCodec, AWrongEchoWhileWritingIsAFailure)
{
	sim.wrong_echo[0x69] = 0x00; // the write of bank 1
	OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC");
	dc_status_t rc = write_ostc_settings(dev.device, &details, ProgressLog::callback, &progress);
	EXPECT_NE(rc, DC_STATUS_SUCCESS);
	progress.expect_run(7, false);
	// Three finished steps fit a sequence of reading and writing bank 0 and reading bank 1, with
	// the write of bank 1 as the failing fourth step.
	EXPECT_EQ(progress.events.size(), 3u);
}

TEST_F(OstcCodec, ValuesTheBanksCannotHoldRefuseTheWholeWrite)
{
	struct Bad {
		const char *name;
		void (*apply)(DeviceDetails &);
		const char *mentions;
	};
	// 256 is the first value a byte cannot hold and 70000 exceeds the 65535 of a two-byte slot. A
	// '}' inside the text would end it early, so "a}b" would come back as "a".
	const Bad cases[] = {
	    {"salinity above a byte", [](DeviceDetails &d) { d.salinity = 256; }, "salinity"},
	    {"negative date format", [](DeviceDetails &d) { d.dateFormat = -1; }, "date format"},
	    {"custom function above 16 bits", [](DeviceDetails &d) { d.gfHigh = 70000; }, "GF high"},
	    {"terminator in the text", [](DeviceDetails &d) { d.customText = "a}b"; }, "}"},
	};
	for (const Bad &c : cases) {
		SCOPED_TRACE(c.name);
		OstcSim ostc;
		lay_out(ostc);
		const std::vector<bytes> before = {ostc.banks[0], ostc.banks[1], ostc.banks[2]};
		DeviceDetails d;
		c.apply(d);
		// The same record is put to the check alone and then to the write, so that the reason
		// given to the user and the refusal stay in step.
		EXPECT_TRUE(settings_write_problem(&d, DC_FAMILY_HW_OSTC).contains(c.mentions));
		OpenedDevice dev(install(ostc), "Heinrichs Weikamp", "OSTC");
		ProgressLog log;
		EXPECT_EQ(write_ostc_settings(dev.device, &d, ProgressLog::callback, &log),
			  DC_STATUS_INVALIDARGS);
		// The refusal must come before any step: no progress, no bytes sent and unchanged banks,
		// so the computer is never left half configured.
		EXPECT_TRUE(log.events.empty());
		EXPECT_TRUE(ostc.line.trace("write").empty());
		EXPECT_EQ((std::vector<bytes>{ostc.banks[0], ostc.banks[1], ostc.banks[2]}), before);
	}
}

TEST(OstcCustomFunctions, SlotValueAndFirmwareLimit)
{
	unsigned char bank[256];
	// Each byte holds its own index, so an expected value directly names the offset it was read
	// from.
	for (int i = 0; i < 256; i++)
		bank[i] = (unsigned char)i;
	EXPECT_EQ(read_ostc_cf(bank, 28 + 32), 242u | 243u << 8);
	// Function 60 equals the limit of 60 and is therefore still written. The value is cut to 16
	// bits: 0x12345 leaves 0x2345, stored as 0x45, 0x23.
	write_ostc_cf(bank, 60, 60, 0x12345);
	EXPECT_EQ(bank[242], 0x45);
	EXPECT_EQ(bank[243], 0x23);
	EXPECT_EQ(bank[240], 240);
	EXPECT_EQ(bank[241], 241);
	// One above the limit: slot 29, bytes 246 and 247, must keep its contents.
	write_ostc_cf(bank, 61, 60, 0);
	EXPECT_EQ(bank[246], 246);
	EXPECT_EQ(bank[247], 247);
}

} // namespace
