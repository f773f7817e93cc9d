// The OSTC3 and OSTC4 settings codecs against a simulated OSTC3-family computer whose settings by
// id are laid out by the tests from the id table; the wire order of reads and writes, the OSTC 4's
// 4-byte values and version word, and refusals before anything is written.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "settings_codecs_helpers.h"
#include "sim/hwostc3.h"
#include "sim/transport.h"

using dcsim::bytes;
using dcsim::HwSim;

namespace
{

using Ids = std::vector<unsigned int>;

// One-value ids in the order of transfer.
const Ids ostc3_order = {32, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 54, 38, 37, 35, 34, 36, 31, 33,
			 41, 40, 39, 55, 57, 56, 58, 59, 60, 61, 62, 63, 64, 65, 67, 68, 69, 70, 53, 66};
// Eleven ids of the OSTC 3 are absent (42, 43, 47, 52, 55, 57, 59, 63, 64, 69 and 70), and 41
// comes after 40 and 39 instead of before them.
const Ids ostc4_order = {32, 44, 45, 46, 48, 49, 50, 51, 54, 38, 37, 35, 34, 36, 31,
			 33, 40, 39, 41, 56, 58, 60, 61, 62, 65, 67, 68, 53, 66};

using Field = long long (*)(const DeviceDetails &);
// The lambda captures nothing, so it converts to Field; widening to long long lets flags and
// signed and unsigned numbers be compared alike.
#define FIELD(name) [](const DeviceDetails &d) -> long long { return d.name; }

// The record field of each one-value id; the OSTC 4 reads a few ids as settings of its own.
const std::map<unsigned int, Field> ostc3_fields = {
    {31, FIELD(ccrMode)},
    {32, FIELD(diveMode)},
    {33, FIELD(decoType)},
    {34, FIELD(ppO2Max)},
    {35, FIELD(ppO2Min)},
    {36, FIELD(futureTTS)},
    {37, FIELD(gfLow)},
    {38, FIELD(gfHigh)},
    {39, FIELD(aGFLow)},
    {40, FIELD(aGFHigh)},
    {41, FIELD(aGFSelectable)},
    {42, FIELD(saturation)},
    {43, FIELD(desaturation)},
    {44, FIELD(lastDeco)},
    {45, FIELD(brightness)},
    {46, FIELD(units)},
    {47, FIELD(samplingRate)},
    {48, FIELD(salinity)},
    {49, FIELD(diveModeColor)},
    {50, FIELD(language)},
    {51, FIELD(dateFormat)},
    {52, FIELD(compassGain)},
    {53, FIELD(pressureSensorOffset)},
    {54, FIELD(safetyStop)},
    {55, FIELD(calibrationGas)},
    {56, FIELD(setPointFallback)},
    {57, FIELD(flipScreen)},
    {58, FIELD(leftButtonSensitivity)},
    {59, FIELD(rightButtonSensitivity)},
    {60, FIELD(bottomGasConsumption)},
    {61, FIELD(decoGasConsumption)},
    {62, FIELD(modWarning)},
    {63, FIELD(dynamicAscendRate)},
    {64, FIELD(graphicalSpeedIndicator)},
    {65, FIELD(alwaysShowppO2)},
    {66, FIELD(tempSensorOffset)},
    {67, FIELD(safetyStopLength)},
    {68, FIELD(safetyStopStartDepth)},
    {69, FIELD(safetyStopEndDepth)},
    {70, FIELD(safetyStopResetDepth)},
};
std::map<unsigned int, Field> ostc4_fields()
{
	// Starts from a copy of the OSTC 3 table, so it also has entries for ids the OSTC 4 never
	// transfers. Go through ostc4_order to visit the ids in use, not through this map.
	std::map<unsigned int, Field> fields = ostc3_fields;
	fields[41] = FIELD(vpmConservatism);
	fields[58] = FIELD(buttonSensitivity);
	fields[62] = FIELD(travelGasConsumption);
	return fields;
}

// The two sensor offsets are the one-value ids whose byte is a signed number.
bool is_signed(unsigned int id)
{
	return id == 53 || id == 66;
}

// The device byte of each one-value id and what the record makes of it.
unsigned char device_byte(unsigned int id)
{
	if (id == 53)
		return 0xFE; // -2
	if (id == 66)
		return 0x85; // -123
	// Ids 31 to 70 give 131 to 170, distinct and above 127, so an unsigned setting wrongly read as
	// signed would turn negative. Id 38, for example, gives 138.
	return (unsigned char)(id + 100);
}
long long record_value(unsigned int id, bool ostc4)
{
	if (is_signed(id))
		return (signed char)device_byte(id);
	// These ids end up in bool fields, where a non-zero byte reads as 1: id 54 sends 154 and
	// yields 1. Id 62 is a flag on the OSTC 3 but a gas consumption on the OSTC 4, hence the extra
	// condition.
	bool flag = id == 54 || id == 56 || id == 57 || (id >= 63 && id <= 65) || (id == 62 && !ostc4);
	return flag ? 1 : device_byte(id);
}

// A computer with every setting laid out: gas i (16-20) and diluent i (21-25) as four bytes,
// setpoint i (26-30) as two (OSTC 4: four, two zero), every other id one byte (OSTC 4: four).
void lay_out(HwSim &sim, bool ostc4)
{
	if (ostc4) {
		// The model code 0x3B appears both in the descriptor and as the hardware byte; the two are
		// kept equal.
		sim.descriptor = dcsim::hex("00 3B 00 00 00");
		sim.hardware = 0x3B;
		sim.config_size = 4;
	}
	for (unsigned int i = 0; i < 5; i++) {
		// Gas 3 (i = 2) becomes 23, 20, 2, 6. The types run through 0, 1, 2, 0, 1, so every type
		// occurs.
		sim.config[16 + i] = {(unsigned char)(21 + i), (unsigned char)(10 * i),
				      (unsigned char)(i % 3), (unsigned char)(3 * i)};
		sim.config[21 + i] = {(unsigned char)(30 + i), (unsigned char)(20 + i),
				      (unsigned char)(i == 1), (unsigned char)(5 + i)};
		sim.config[26 + i] = {(unsigned char)(100 + i), (unsigned char)(10 + i)};
		if (ostc4)
			sim.config[26 + i].resize(4, 0);
	}
	for (unsigned int id : ostc4 ? ostc4_order : ostc3_order) {
		sim.config[id] = {device_byte(id)};
		// The value stays in the first byte and zeros follow, as in 154, 0, 0, 0 for id 54.
		if (ostc4)
			sim.config[id].resize(4, 0);
	}
	// Serial 4660, firmware 3.4 (OSTC 4: the word 0x0C85), a text with space around it.
	sim.version = bytes(64, 0);
	sim.version[0] = 0x34;
	sim.version[1] = 0x12;
	// The OSTC 4 packs its version into 16 bits, low byte first. 0x0C85 splits into 00001, 10010,
	// 00010 and 1, which reads as 1, 18, 2 and the beta mark: "1.18.2 beta".
	sim.version[2] = ostc4 ? 0x85 : 3;
	sim.version[3] = ostc4 ? 0x0C : 4;
	// The text area is the 60 bytes behind the first four. The surrounding spaces and the zeros
	// that fill the rest have to be trimmed by the reader, leaving "Deep ü text".
	const std::string text = "  Deep \xC3\xBC text  ";
	std::copy(text.begin(), text.end(), sim.version.begin() + 4);
}

// The ids of the settings reads (0x72) and writes (0x77) in wire order, and the value bytes of
// each write.
Ids ids_of(const HwSim &sim, unsigned char command)
{
	Ids ids;
	// The two lists are paired by index. A failed EXPECT does not stop the function, so the loop
	// below is bounded by both sizes.
	EXPECT_EQ(sim.commands.size(), sim.received.size());
	for (size_t i = 0; i < sim.commands.size() && i < sim.received.size(); i++) {
		// The first byte received after a command is the id; commands without data are passed
		// over.
		if (sim.commands[i] == command && !sim.received[i].empty())
			ids.push_back(sim.received[i][0]);
	}
	return ids;
}
Ids concat(std::initializer_list<Ids> parts)
{
	Ids all;
	for (const Ids &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}
Ids range(unsigned int first, unsigned int last)
{
	Ids ids;
	// Both ends are included, so range(16, 30) gives 15 ids.
	for (unsigned int id = first; id <= last; id++)
		ids.push_back(id);
	return ids;
}

// Pointers to members let the tests loop over the numbered fields of a record: d.*gases[2] is
// d.gas3, and the same index works for the diluents and setpoints below.
gas DeviceDetails::*const gases[5] = {&DeviceDetails::gas1, &DeviceDetails::gas2, &DeviceDetails::gas3,
				      &DeviceDetails::gas4, &DeviceDetails::gas5};
gas DeviceDetails::*const dils[5] = {&DeviceDetails::dil1, &DeviceDetails::dil2, &DeviceDetails::dil3,
				     &DeviceDetails::dil4, &DeviceDetails::dil5};
setpoint DeviceDetails::*const sps[5] = {&DeviceDetails::sp1, &DeviceDetails::sp2, &DeviceDetails::sp3,
					 &DeviceDetails::sp4, &DeviceDetails::sp5};

std::function<void(dcsim::Context &)> install(HwSim &sim)
{
	// Only a reference is kept, so the simulator must be declared before the device that is opened
	// on it.
	return [&sim](dcsim::Context &ctx) { sim.install(ctx); };
}

// Both models: OSTC 3 (false) and OSTC 4 (true).
class Ostc3Codec : public ::testing::TestWithParam<bool>
{
      protected:
	bool ostc4() const { return GetParam(); }
	const char *product() const { return ostc4() ? "OSTC 4" : "OSTC 3"; }
	std::map<unsigned int, Field> fields() const { return ostc4() ? ostc4_fields() : ostc3_fields; }
	const Ids &order() const { return ostc4() ? ostc4_order : ostc3_order; }
	// Kept as plain numbers, not derived from order(), so a new id needs them changed too. The
	// read totals are 18 above the table sizes: 40 + 18 = 58 and 29 + 18 = 47.
	unsigned int read_steps() const { return ostc4() ? 47 : 58; }
	unsigned int write_steps() const { return ostc4() ? 46 : 56; }
	dc_status_t write(dc_device_t *device, DeviceDetails *d, ProgressLog *log)
	{
		// The models share one read function, which finds out the model itself, but have a write
		// function each, which the caller must choose.
		return ostc4() ? write_ostc4_settings(device, d, ProgressLog::callback, log)
			       : write_ostc3_settings(device, d, ProgressLog::callback, log);
	}
	// A record with a distinct value in every field the model takes.
	void fill(DeviceDetails &d) const
	{
		// The types alternate between 1 and 2, and the numbers shift with i, so swapped gases,
		// diluents or setpoints would not compare equal.
		for (int i = 0; i < 5; i++) {
			d.*gases[i] = gas(40 + i, 5 * i, 1 + i % 2, 20 + i);
			d.*dils[i] = gas(15 + i, 40 + i, i == 3 ? 2 : 0, 60 + i);
			d.*sps[i] = setpoint(110 + i, 30 + i);
		}
		d.customText = QString::fromUtf8("Grüße vom Riff");
		d.ccrMode = 1;
		d.diveMode = 2;
		d.decoType = 1;
		d.ppO2Max = 160;
		d.ppO2Min = 19;
		d.futureTTS = 5;
		d.gfLow = 35;
		d.gfHigh = 80;
		d.aGFLow = 25;
		d.aGFHigh = 90;
		d.aGFSelectable = 1;
		// Shares id 41 with aGFSelectable, which is 1 here. Ids 58 and 62 likewise get different
		// values for the two models' fields, so writing the wrong model's field is caught.
		d.vpmConservatism = 3;
		d.saturation = 110;
		d.desaturation = 90;
		d.lastDeco = 6;
		d.brightness = 2;
		d.units = 1;
		d.samplingRate = 2;
		d.salinity = 3;
		d.diveModeColor = 2;
		d.language = 3;
		d.dateFormat = 1;
		d.compassGain = 7;
		// Negative on purpose: -20 has to travel as the byte 0xEC.
		d.pressureSensorOffset = -20;
		d.safetyStop = true;
		d.calibrationGas = 21;
		d.setPointFallback = true;
		d.flipScreen = true;
		d.leftButtonSensitivity = 60;
		d.rightButtonSensitivity = 70;
		d.buttonSensitivity = 85;
		d.bottomGasConsumption = 20;
		d.decoGasConsumption = 15;
		d.travelGasConsumption = 18;
		d.modWarning = true;
		d.dynamicAscendRate = true;
		d.graphicalSpeedIndicator = true;
		d.alwaysShowppO2 = true;
		d.tempSensorOffset = -5;
		d.safetyStopLength = 3;
		d.safetyStopStartDepth = 51;
		d.safetyStopEndDepth = 29;
		d.safetyStopResetDepth = 100;
	}
};

TEST_P(Ostc3Codec, ReadsEveryIdInWireOrder)
{
	HwSim sim;
	lay_out(sim, ostc4());
	OpenedDevice dev(install(sim), "Heinrichs Weikamp", product());
	DeviceDetails d;
	ProgressLog progress;
	ASSERT_EQ(read_ostc3_settings(dev.device, &d, ProgressLog::callback, &progress), DC_STATUS_SUCCESS);
	progress.expect_run(read_steps());

	EXPECT_EQ(d.model, product());
	// Reading takes the gases, diluents and setpoints in plain id order, unlike writing, which
	// puts the setpoints before the diluents.
	EXPECT_EQ(ids_of(sim, 0x72), concat({range(16, 30), order()}));
	EXPECT_EQ(sim.commands.back(), 0x69); // the version block comes last
	for (size_t i = 0; i < sim.commands.size(); i++) {
		if (sim.commands[i] == 0x72) {
			// A read request carries the id and nothing else.
			EXPECT_EQ(sim.received[i].size(), 1u);
		}
	}
	for (unsigned int i = 0; i < 5; i++) {
		EXPECT_EQ(d.*gases[i], gas(21 + i, 10 * i, i % 3, 3 * i)) << "gas " << i + 1;
		EXPECT_EQ(d.*dils[i], gas(30 + i, 20 + i, i == 1, 5 + i)) << "diluent " << i + 1;
		EXPECT_EQ(d.*sps[i], setpoint(100 + i, 10 + i)) << "setpoint " << i + 1;
	}
	const auto table = fields();
	for (unsigned int id : order())
		EXPECT_EQ(table.at(id)(d), record_value(id, ostc4())) << "id " << id;
	// Fields of the other model's ids stay at their initial values.
	for (unsigned int id : ostc3_order) {
		// On the OSTC 3 every id is in order(), so this loop checks something only for the OSTC 4
		// and its eleven absent ids.
		bool read = std::find(order().begin(), order().end(), id) != order().end();
		if (!read) {
			EXPECT_EQ(ostc3_fields.at(id)(d), 0) << "id " << id;
		}
	}
	// Ids 41, 58 and 62 exist on both models, so the loop above cannot notice when the other
	// model's field is filled as well; these checks do.
	if (ostc4()) {
		EXPECT_EQ(d.aGFSelectable, 0);
		EXPECT_EQ(d.leftButtonSensitivity, 0);
		EXPECT_FALSE(d.modWarning);
	} else {
		EXPECT_EQ(d.vpmConservatism, 0);
		EXPECT_EQ(d.buttonSensitivity, 0);
		EXPECT_EQ(d.travelGasConsumption, 0);
	}
	EXPECT_EQ(d.serialNo, "4660");
	EXPECT_EQ(d.firmwareVersion, ostc4() ? "1.18.2 beta" : "3.4");
	EXPECT_EQ(d.customText, QString::fromUtf8("Deep ü text"));
}

TEST_P(Ostc3Codec, WritesInTheOrderOfTheLayout)
{
	HwSim sim;
	lay_out(sim, ostc4());
	OpenedDevice dev(install(sim), "Heinrichs Weikamp", product());
	DeviceDetails d;
	fill(d);
	d.model = product();
	d.syncTime = true;
	// Both lists are cleared together, because ids_of pairs them by index.
	sim.commands.clear();
	sim.received.clear();
	ProgressLog progress;
	ASSERT_EQ(write(dev.device, &d, &progress), DC_STATUS_SUCCESS);
	progress.expect_run(write_steps());

	EXPECT_EQ(ids_of(sim, 0x77), concat({range(16, 20), range(26, 30), range(21, 25), order()}));
	std::vector<unsigned char> commands;
	for (unsigned char c : sim.commands) {
		if (c != 0xBB && c != 0x60) // opening the download mode and the hardware check
			commands.push_back(c);
	}
	// Fifteen writes for gases, setpoints and diluents come first, then a single 0x63, the
	// one-value ids and a single 0x62 as the last command.
	std::vector<unsigned char> expected(15, 0x77);
	expected.push_back(0x63);
	expected.insert(expected.end(), order().size(), 0x77);
	expected.push_back(0x62);
	EXPECT_EQ(commands, expected);

	unsigned int value_size = ostc4() ? 4 : 1;
	for (unsigned int i = 0; i < 5; i++) {
		const gas &g = d.*gases[i];
		EXPECT_EQ(sim.config[16 + i], (bytes{g.oxygen, g.helium, g.type, g.depth}));
		const gas &dl = d.*dils[i];
		EXPECT_EQ(sim.config[21 + i], (bytes{dl.oxygen, dl.helium, dl.type, dl.depth}));
		const setpoint &sp = d.*sps[i];
		bytes spb = {sp.sp, sp.depth};
		// The OSTC 4 takes four bytes for a setpoint too: 110 and 30 are followed by two zeros.
		if (ostc4())
			spb.resize(4, 0);
		EXPECT_EQ(sim.config[26 + i], spb);
	}
	const auto table = fields();
	for (unsigned int id : order()) {
		bytes expected_value(value_size, 0);
		// The cast keeps the low eight bits, so -20 becomes 0xEC. On the OSTC 4 the other three
		// bytes stay zero for negative values as well; the sign is not extended.
		expected_value[0] = (unsigned char)table.at(id)(d);
		EXPECT_EQ(sim.config[id], expected_value) << "id " << id;
	}
	// "Grüße vom Riff" has 14 characters but takes 16 bytes in UTF-8, bytes 4 to 19 of the version
	// block.
	EXPECT_EQ(std::string(sim.version.begin() + 4, sim.version.begin() + 20), "Gr\xC3\xBC\xC3\x9F"
										  "e vom Riff");
}

TEST_P(Ostc3Codec, RoundTripThroughASecondComputer)
{
	HwSim first;
	lay_out(first, ostc4());
	DeviceDetails read;
	{
		OpenedDevice dev(install(first), "Heinrichs Weikamp", product());
		ASSERT_EQ(read_ostc3_settings(dev.device, &read, nullptr, nullptr), DC_STATUS_SUCCESS);
	}
	HwSim second;
	lay_out(second, ostc4());
	// With the laid-out settings gone, what is read back can only come from the write. Serial
	// number and firmware version stay in the version block and match because both computers are
	// laid out alike.
	second.config.clear();
	OpenedDevice dev(install(second), "Heinrichs Weikamp", product());
	ProgressLog progress;
	ASSERT_EQ(write(dev.device, &read, &progress), DC_STATUS_SUCCESS);
	DeviceDetails back;
	ASSERT_EQ(read_ostc3_settings(dev.device, &back, nullptr, nullptr), DC_STATUS_SUCCESS);

	EXPECT_EQ(back.model, read.model);
	EXPECT_EQ(back.serialNo, read.serialNo);
	EXPECT_EQ(back.firmwareVersion, read.firmwareVersion);
	EXPECT_EQ(back.customText, read.customText);
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(back.*gases[i], read.*gases[i]);
		EXPECT_EQ(back.*dils[i], read.*dils[i]);
		EXPECT_EQ(back.*sps[i], read.*sps[i]);
	}
	const auto table = fields();
	for (unsigned int id : order())
		EXPECT_EQ(table.at(id)(back), table.at(id)(read)) << "id " << id;
}

TEST_P(Ostc3Codec, BadValuesRefuseTheWriteBeforeTheFirstByte)
{
	struct Bad {
		const char *name;
		void (*apply)(DeviceDetails &);
		const char *mentions;
	};
	// The text limit is 60 bytes, not characters: 31 letters of two bytes make 62 and are refused,
	// with the byte count in the message. The numbers lie just outside their ranges, such as -129
	// and 128 for the signed offsets.
	const Bad cases[] = {
	    {"text of 61 bytes", [](DeviceDetails &d) { d.customText = QString(61, 'x'); }, "61"},
	    {"text of 31 two-byte letters", [](DeviceDetails &d) { d.customText = QString(31, QChar(0xE4)); },
	     "62"},
	    {"GF low above a byte", [](DeviceDetails &d) { d.gfLow = 256; }, "GF low"},
	    {"negative units", [](DeviceDetails &d) { d.units = -1; }, "units"},
	    {"pressure offset below a signed byte", [](DeviceDetails &d) { d.pressureSensorOffset = -129; },
	     "pressure sensor offset"},
	    {"temperature offset above a signed byte", [](DeviceDetails &d) { d.tempSensorOffset = 128; },
	     "temperature sensor offset"},
	};
	for (const Bad &c : cases) {
		SCOPED_TRACE(c.name);
		HwSim sim;
		lay_out(sim, ostc4());
		OpenedDevice dev(install(sim), "Heinrichs Weikamp", product());
		DeviceDetails d;
		// Starting from a valid record makes the one value applied afterwards the only possible
		// reason for the refusal.
		fill(d);
		d.model = product();
		c.apply(d);
		EXPECT_TRUE(settings_write_problem(&d, DC_FAMILY_HW_OSTC3).contains(c.mentions))
		    << settings_write_problem(&d, DC_FAMILY_HW_OSTC3).toStdString();
		ProgressLog progress;
		EXPECT_EQ(write(dev.device, &d, &progress), DC_STATUS_INVALIDARGS);
		EXPECT_TRUE(progress.events.empty());
		// Not even the commands that open the download mode may have been sent.
		EXPECT_TRUE(sim.commands.empty());
	}
	// The edges of the ranges are taken.
	DeviceDetails d;
	fill(d);
	d.model = product();
	// Exactly 60 bytes, together with -128, 127 and 255 below, are the last values that still fit.
	d.customText = QString(60, 'x');
	d.pressureSensorOffset = -128;
	d.tempSensorOffset = 127;
	d.gfHigh = 255;
	EXPECT_TRUE(settings_write_problem(&d, DC_FAMILY_HW_OSTC3).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Models, Ostc3Codec, ::testing::Values(false, true),
			 [](const ::testing::TestParamInfo<bool> &info) {
				 // Makes the test names end in the model instead of a parameter index.
				 return info.param ? "Ostc4" : "Ostc3";
			 });

TEST(Ostc3CodecModel, UnknownHardwareFailsBeforeAnyStep)
{
	HwSim sim;
	lay_out(sim, false);
	sim.descriptor = dcsim::hex("00 63 00 00 00");
	sim.hardware = 0x63;
	// The device is opened as an OSTC 3, so the refusal must come from the hardware code the
	// computer reports and not from the name it was opened with.
	OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC 3");
	DeviceDetails d;
	ProgressLog progress;
	EXPECT_EQ(read_ostc3_settings(dev.device, &d, ProgressLog::callback, &progress),
		  DC_STATUS_UNSUPPORTED);
	EXPECT_TRUE(progress.events.empty());
	EXPECT_TRUE(d.model.isEmpty());
	EXPECT_TRUE(ids_of(sim, 0x72).empty());
}

TEST(Ostc3CodecModel, RecordOfAnOstc4IsWrittenWithFourByteValues)
{
	HwSim sim;
	lay_out(sim, true);
	OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC 4");
	DeviceDetails d;
	ASSERT_EQ(read_ostc3_settings(dev.device, &d, nullptr, nullptr), DC_STATUS_SUCCESS);
	sim.commands.clear();
	sim.received.clear();
	ASSERT_EQ(write_ostc4_settings(dev.device, &d, nullptr, nullptr), DC_STATUS_SUCCESS);
	for (size_t i = 0; i < sim.commands.size(); i++) {
		if (sim.commands[i] == 0x77) {
			// One byte for the id and four for the value; this holds for gases, setpoints and
			// one-value ids alike.
			EXPECT_EQ(sim.received[i].size(), 5u) << "write " << i;
		}
	}
	// The OSTC 3 layout's two-byte setpoints and one-byte values are refused by an OSTC 4.
	EXPECT_EQ(write_ostc3_settings(dev.device, &d, nullptr, nullptr), DC_STATUS_INVALIDARGS);
}

TEST(Ostc3CodecFaults, ShortAnswersKeepWhatWasReadAndFail)
{
	{
		SCOPED_TRACE("version block cut short");
		HwSim sim;
		lay_out(sim, false);
		// The reply stops after the echoed command and three bytes, far short of the 64-byte
		// block.
		sim.replies[0x69] = bytes{0x69, 0x34, 0x12, 3};
		OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC 3");
		DeviceDetails d;
		ProgressLog progress;
		EXPECT_NE(read_ostc3_settings(dev.device, &d, ProgressLog::callback, &progress),
			  DC_STATUS_SUCCESS);
		progress.expect_run(58, false);
		// The version block is the last of the 58 steps, so the 57 before it have been reported as
		// done.
		EXPECT_EQ(progress.events.size(), 57u);
		EXPECT_EQ(d.gas1, gas(21, 0, 0, 0));
		EXPECT_EQ(d.gfHigh, 138);
		// The serial number's two bytes did arrive, but nothing may be taken from an incomplete
		// block.
		EXPECT_TRUE(d.serialNo.isEmpty());
		EXPECT_TRUE(d.customText.isEmpty());
	}
	{
		SCOPED_TRACE("a gas read short: no gas is taken");
		HwSim sim;
		lay_out(sim, false);
		// Id 19 is gas 4. Gases 1 to 3 are answered in full before it, yet gas1 must stay at its
		// default, because the five are stored only once they have all been read. The model was
		// set earlier and remains.
		sim.config[19] = {1, 2};
		OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC 3");
		DeviceDetails d;
		EXPECT_NE(read_ostc3_settings(dev.device, &d, nullptr, nullptr), DC_STATUS_SUCCESS);
		EXPECT_EQ(d.model, "OSTC 3");
		EXPECT_EQ(d.gas1, gas());
	}
	{
		SCOPED_TRACE("an id the computer does not know");
		HwSim sim;
		lay_out(sim, false);
		// 0x77 is the command of the settings writes, so the very first one fails and no step is
		// reported.
		sim.unknown.insert(0x77);
		OpenedDevice dev(install(sim), "Heinrichs Weikamp", "OSTC 3");
		DeviceDetails d;
		d.model = "OSTC 3";
		ProgressLog progress;
		EXPECT_NE(write_ostc3_settings(dev.device, &d, ProgressLog::callback, &progress),
			  DC_STATUS_SUCCESS);
		EXPECT_TRUE(progress.events.empty());
	}
}

} // namespace
