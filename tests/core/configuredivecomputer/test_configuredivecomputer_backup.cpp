// The dive computer settings backup file: what it holds, in which form, and what restoring does
// with damaged or foreign files (the record stays as it was, a clear error says why).
#include "core/configuredivecomputer/configuredivecomputer.h"
#include "core/configuredivecomputer/devicedetails.h"
#include "configure_helpers.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QXmlStreamReader>

#include <csignal>
#include <sys/resource.h>

#include <string>
#include <vector>

namespace
{

// Drives saveXMLBackup and restoreXMLBackup of ConfigureDiveComputer against real files in a
// temporary folder. One table pairs each setting with a setter and its expected text; fill applies
// the setters to a record, and the round-trip test compares the texts with the parsed XML. dump
// flattens a record to strings, which is how the tests show that a restore changed what it should
// and nothing else. Tests of hand-written input build it with settings_file or as raw bytes. The
// environment is registered during static initialisation, so it is in place before the tests run,
// and GoogleTest owns and deletes it.
testing::Environment *const app = testing::AddGlobalTestEnvironment(new ConfigureApp);

// Every setting the file carries, with a value of its own, and the text it takes in the file.
struct Field {
	// Local name of the XML element directly below Settings. The round-trip test joins it with the
	// text as "GfLow=30" for the comparison.
	const char *element;
	// A plain function pointer is enough because the lambdas in the table capture nothing.
	void (*set)(DeviceDetails &);
	// The text as an XML reader returns it, with entities already resolved, so the custom text
	// stands here with its bare special characters.
	const char *text;
};
// Row order matters: the round-trip test compares the whole list in sequence, so a new setting
// goes at the position where the writer puts it. Gas texts list the four constructor arguments in
// order, and setpoint texts list their two. The values include edge cases: a depth of 255 is the
// largest that fits a byte, and the offset of -7 has to keep its sign. The last three rows also
// set an enabled flag, which is not part of the text because the file carries it as an attribute.
const std::vector<Field> fields = {
    {"CustomText", [](DeviceDetails &d) { d.customText = QString::fromUtf8("Tauchbär Ærø 潜水 <&>"); },
     "Tauchbär Ærø 潜水 <&>"},
    {"Gas1", [](DeviceDetails &d) { d.gas1 = gas(21, 0, 2, 0); }, "21,0,2,0"},
    {"Gas2", [](DeviceDetails &d) { d.gas2 = gas(32, 0, 1, 33); }, "32,0,1,33"},
    {"Gas3", [](DeviceDetails &d) { d.gas3 = gas(50, 0, 1, 21); }, "50,0,1,21"},
    {"Gas4", [](DeviceDetails &d) { d.gas4 = gas(18, 45, 0, 60); }, "18,45,0,60"},
    {"Gas5", [](DeviceDetails &d) { d.gas5 = gas(100, 0, 1, 6); }, "100,0,1,6"},
    {"Dil1", [](DeviceDetails &d) { d.dil1 = gas(21, 0, 2, 0); }, "21,0,2,0"},
    {"Dil2", [](DeviceDetails &d) { d.dil2 = gas(10, 70, 1, 255); }, "10,70,1,255"},
    {"Dil3", [](DeviceDetails &d) { d.dil3 = gas(15, 55, 1, 40); }, "15,55,1,40"},
    {"Dil4", [](DeviceDetails &d) { d.dil4 = gas(12, 60, 0, 50); }, "12,60,0,50"},
    {"Dil5", [](DeviceDetails &d) { d.dil5 = gas(8, 80, 1, 90); }, "8,80,1,90"},
    {"SetPoint1", [](DeviceDetails &d) { d.sp1 = setpoint(70, 0); }, "70,0"},
    {"SetPoint2", [](DeviceDetails &d) { d.sp2 = setpoint(90, 20); }, "90,20"},
    {"SetPoint3", [](DeviceDetails &d) { d.sp3 = setpoint(100, 30); }, "100,30"},
    {"SetPoint4", [](DeviceDetails &d) { d.sp4 = setpoint(120, 40); }, "120,40"},
    {"SetPoint5", [](DeviceDetails &d) { d.sp5 = setpoint(140, 50); }, "140,50"},
    {"DiveMode", [](DeviceDetails &d) { d.diveMode = 2; }, "2"},
    {"Saturation", [](DeviceDetails &d) { d.saturation = 110; }, "110"},
    {"Desaturation", [](DeviceDetails &d) { d.desaturation = 90; }, "90"},
    {"LastDeco", [](DeviceDetails &d) { d.lastDeco = 6; }, "6"},
    {"Brightness", [](DeviceDetails &d) { d.brightness = 1; }, "1"},
    {"Units", [](DeviceDetails &d) { d.units = 1; }, "1"},
    {"SamplingRate", [](DeviceDetails &d) { d.samplingRate = 10; }, "10"},
    {"Salinity", [](DeviceDetails &d) { d.salinity = 3; }, "3"},
    {"DiveModeColor", [](DeviceDetails &d) { d.diveModeColor = 2; }, "2"},
    {"Language", [](DeviceDetails &d) { d.language = 3; }, "3"},
    {"DateFormat", [](DeviceDetails &d) { d.dateFormat = 1; }, "1"},
    {"CompassGain", [](DeviceDetails &d) { d.compassGain = 5; }, "5"},
    {"SafetyStop", [](DeviceDetails &d) { d.safetyStop = true; }, "1"},
    {"GfHigh", [](DeviceDetails &d) { d.gfHigh = 85; }, "85"},
    {"GfLow", [](DeviceDetails &d) { d.gfLow = 30; }, "30"},
    {"PressureSensorOffset", [](DeviceDetails &d) { d.pressureSensorOffset = -7; }, "-7"},
    {"PpO2Min", [](DeviceDetails &d) { d.ppO2Min = 19; }, "19"},
    {"PpO2Max", [](DeviceDetails &d) { d.ppO2Max = 160; }, "160"},
    {"FutureTTS", [](DeviceDetails &d) { d.futureTTS = 5; }, "5"},
    {"CcrMode", [](DeviceDetails &d) { d.ccrMode = 1; }, "1"},
    {"DecoType", [](DeviceDetails &d) { d.decoType = 1; }, "1"},
    {"AGFSelectable", [](DeviceDetails &d) { d.aGFSelectable = 1; }, "1"},
    {"AGFHigh", [](DeviceDetails &d) { d.aGFHigh = 95; }, "95"},
    {"AGFLow", [](DeviceDetails &d) { d.aGFLow = 40; }, "40"},
    {"CalibrationGas", [](DeviceDetails &d) { d.calibrationGas = 98; }, "98"},
    {"FlipScreen", [](DeviceDetails &d) { d.flipScreen = true; }, "1"},
    {"SetPointFallback", [](DeviceDetails &d) { d.setPointFallback = true; }, "1"},
    {"LeftButtonSensitivity", [](DeviceDetails &d) { d.leftButtonSensitivity = 40; }, "40"},
    {"RightButtonSensitivity", [](DeviceDetails &d) { d.rightButtonSensitivity = 60; }, "60"},
    {"BottomGasConsumption", [](DeviceDetails &d) { d.bottomGasConsumption = 20; }, "20"},
    {"DecoGasConsumption", [](DeviceDetails &d) { d.decoGasConsumption = 15; }, "15"},
    {"ModWarning", [](DeviceDetails &d) { d.modWarning = true; }, "1"},
    {"DynamicAscendRate", [](DeviceDetails &d) { d.dynamicAscendRate = true; }, "1"},
    {"GraphicalSpeedIndicator", [](DeviceDetails &d) { d.graphicalSpeedIndicator = true; }, "1"},
    {"AlwaysShowppO2", [](DeviceDetails &d) { d.alwaysShowppO2 = true; }, "1"},
    {"Altitude", [](DeviceDetails &d) { d.altitude = 2; }, "2"},
    {"PersonalSafety", [](DeviceDetails &d) { d.personalSafety = 3; }, "3"},
    {"TimeFormat", [](DeviceDetails &d) { d.timeFormat = 1; }, "1"},
    {"Light", [](DeviceDetails &d) { d.lightEnabled = true, d.light = 100; }, "100"},
    {"AlarmTime", [](DeviceDetails &d) { d.alarmTimeEnabled = true, d.alarmTime = 45; }, "45"},
    {"AlarmDepth", [](DeviceDetails &d) { d.alarmDepthEnabled = false, d.alarmDepth = 30000; }, "30000"},
};

// Every field of the record, as text, so that two records compare in one assertion that names
// the field that differs.
std::vector<std::string> dump(const DeviceDetails &d)
{
	// std::to_string prints byte-wide members as numbers, where a stream could print them as
	// characters.
	auto g = [](const gas &x) {
		return std::to_string(x.oxygen) + "," + std::to_string(x.helium) + "," +
		       std::to_string(x.type) + "," + std::to_string(x.depth);
	};
	auto s = [](const setpoint &x) { return std::to_string(x.sp) + "," + std::to_string(x.depth); };
	auto t = [](const QString &x) { return x.toStdString(); };
	// Taking long long lets one helper serve flags and integers alike; a true flag becomes "1".
	auto n = [](long long x) { return std::to_string(x); };
	// A field missing from this list is invisible to the tests, since a restore that wrongly
	// changed it would still compare equal. New members of DeviceDetails therefore belong here
	// too, whether or not the backup carries them.
	return {"serialNo " + t(d.serialNo),
		"firmwareVersion " + t(d.firmwareVersion),
		"customText " + t(d.customText),
		"model " + t(d.model),
		"syncTime " + n(d.syncTime),
		"gas1 " + g(d.gas1),
		"gas2 " + g(d.gas2),
		"gas3 " + g(d.gas3),
		"gas4 " + g(d.gas4),
		"gas5 " + g(d.gas5),
		"dil1 " + g(d.dil1),
		"dil2 " + g(d.dil2),
		"dil3 " + g(d.dil3),
		"dil4 " + g(d.dil4),
		"dil5 " + g(d.dil5),
		"sp1 " + s(d.sp1),
		"sp2 " + s(d.sp2),
		"sp3 " + s(d.sp3),
		"sp4 " + s(d.sp4),
		"sp5 " + s(d.sp5),
		"setPointFallback " + n(d.setPointFallback),
		"ccrMode " + n(d.ccrMode),
		"calibrationGas " + n(d.calibrationGas),
		"diveMode " + n(d.diveMode),
		"decoType " + n(d.decoType),
		"ppO2Max " + n(d.ppO2Max),
		"ppO2Min " + n(d.ppO2Min),
		"futureTTS " + n(d.futureTTS),
		"gfLow " + n(d.gfLow),
		"gfHigh " + n(d.gfHigh),
		"aGFLow " + n(d.aGFLow),
		"aGFHigh " + n(d.aGFHigh),
		"aGFSelectable " + n(d.aGFSelectable),
		"vpmConservatism " + n(d.vpmConservatism),
		"saturation " + n(d.saturation),
		"desaturation " + n(d.desaturation),
		"lastDeco " + n(d.lastDeco),
		"brightness " + n(d.brightness),
		"units " + n(d.units),
		"samplingRate " + n(d.samplingRate),
		"salinity " + n(d.salinity),
		"diveModeColor " + n(d.diveModeColor),
		"language " + n(d.language),
		"dateFormat " + n(d.dateFormat),
		"compassGain " + n(d.compassGain),
		"pressureSensorOffset " + n(d.pressureSensorOffset),
		"flipScreen " + n(d.flipScreen),
		"safetyStop " + n(d.safetyStop),
		"maxDepth " + n(d.maxDepth),
		"totalTime " + n(d.totalTime),
		"numberOfDives " + n(d.numberOfDives),
		"altitude " + n(d.altitude),
		"personalSafety " + n(d.personalSafety),
		"timeFormat " + n(d.timeFormat),
		"lightEnabled " + n(d.lightEnabled),
		"light " + n(d.light),
		"alarmTimeEnabled " + n(d.alarmTimeEnabled),
		"alarmTime " + n(d.alarmTime),
		"alarmDepthEnabled " + n(d.alarmDepthEnabled),
		"alarmDepth " + n(d.alarmDepth),
		"leftButtonSensitivity " + n(d.leftButtonSensitivity),
		"rightButtonSensitivity " + n(d.rightButtonSensitivity),
		"buttonSensitivity " + n(d.buttonSensitivity),
		"bottomGasConsumption " + n(d.bottomGasConsumption),
		"decoGasConsumption " + n(d.decoGasConsumption),
		"travelGasConsumption " + n(d.travelGasConsumption),
		"modWarning " + n(d.modWarning),
		"dynamicAscendRate " + n(d.dynamicAscendRate),
		"graphicalSpeedIndicator " + n(d.graphicalSpeedIndicator),
		"alwaysShowppO2 " + n(d.alwaysShowppO2),
		"tempSensorOffset " + n(d.tempSensorOffset),
		"safetyStopLength " + n(d.safetyStopLength),
		"safetyStopStartDepth " + n(d.safetyStopStartDepth),
		"safetyStopEndDepth " + n(d.safetyStopEndDepth),
		"safetyStopResetDepth " + n(d.safetyStopResetDepth)};
}

// Overwrites only the members named in the table, so whatever else the record held stays. Two
// fresh records passed through it compare equal in dump, which the tests use to get an independent
// copy of the expected state.
void fill(DeviceDetails &d)
{
	for (const Field &f : fields)
		f.set(d);
}

// A computer's own facts and the settings that a backup does not carry.
void fill_device_facts(DeviceDetails &d)
{
	// None of the members set here appears in the settings table, so this function and fill can
	// run in either order without overwriting each other. All of them are in dump, so a restore
	// that touched one would show up.
	d.serialNo = "4711";
	d.firmwareVersion = "10.42";
	d.model = "OSTC 4";
	d.syncTime = true;
	d.vpmConservatism = 2;
	d.buttonSensitivity = 3;
	d.travelGasConsumption = 18;
	d.tempSensorOffset = -3;
	d.safetyStopLength = 180;
	d.safetyStopStartDepth = 51;
	d.safetyStopEndDepth = 29;
	d.safetyStopResetDepth = 100;
	d.maxDepth = 61000;
	d.totalTime = 9000;
	d.numberOfDives = 321;
}

device_data_t device_record(const char *vendor, const char *product)
{
	// The empty braces zero the members that are not assigned below, so no indeterminate values
	// reach the code under test.
	device_data_t data = {};
	data.vendor = vendor;
	data.product = product;
	return data;
}

// Inserts the settings verbatim, without escaping or checking, so callers can pass malformed
// values, unknown elements or invalid bytes inside an otherwise proper envelope.
std::string settings_file(const std::string &settings)
{
	return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DiveComputerSettingsBackup>\n <DiveComputer>\n"
	       "  <Vendor>Heinrichs Weikamp</Vendor>\n  <Product>OSTC 3</Product>\n </DiveComputer>\n"
	       " <Settings>\n" +
	       settings + "\n </Settings>\n</DiveComputerSettingsBackup>\n";
}

TEST(SettingsBackup, EveryFieldOfTheFileComesBack)
{
	TempDir dir;
	const QString name = QString::fromStdString(dir.file("backup.xml"));
	DeviceDetails saved;
	fill(saved);
	// The saved record holds the computer's facts as well, so the later restore into an empty
	// record can prove that they did not travel through the file.
	fill_device_facts(saved);
	device_data_t data = device_record("Heinrichs Weikamp", "OSTC 4");
	ConfigureDiveComputer config;
	ASSERT_TRUE(config.saveXMLBackup(name, &saved, &data)) << config.lastError.toStdString();

	const std::string bytes = read_file(name.toStdString());
	// Searching backwards from position 0 can match only at position 0, which makes this a test
	// for the exact start of the file.
	EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << bytes.substr(0, 60);
	// Looked up in the raw bytes, because the XML reader used below would undo both the escaping
	// and the encoding and hide a mistake in either.
	EXPECT_NE(bytes.find("Tauchbär Ærø 潜水 &lt;&amp;&gt;"), std::string::npos)
	    << "custom text not in UTF-8";

	// The document: root, computer, then the settings in the file's order with their texts.
	QXmlStreamReader xml(QByteArray::fromStdString(bytes));
	// path is the stack of open container elements, with the innermost last. Settings, vendor and
	// product values are never pushed onto it.
	std::vector<std::string> path, settings, expected;
	std::string vendor, product, light_enabled, alarm_time_enabled, alarm_depth_enabled;
	while (!xml.atEnd()) {
		xml.readNext();
		if (xml.isStartElement()) {
			const std::string name = xml.name().toString().toStdString();
			const std::string parent = path.empty() ? "" : path.back();
			// The flags have to be taken before readElementText, which moves the reader on to the
			// end tag, where the start tag's attributes are no longer available.
			if (name == "Light")
				light_enabled = xml.attributes().value("enabled").toString().toStdString();
			if (name == "AlarmTime")
				alarm_time_enabled =
				    xml.attributes().value("enabled").toString().toStdString();
			if (name == "AlarmDepth")
				alarm_depth_enabled =
				    xml.attributes().value("enabled").toString().toStdString();
			// readElementText consumes the matching end tag as well. The element must therefore
			// not be pushed, or the stack would keep a name that no later end element removes.
			if (parent == "Settings") {
				settings.push_back(name + "=" + xml.readElementText().toStdString());
				continue;
			}
			if (parent == "DiveComputer") {
				(name == "Vendor" ? vendor : product) = xml.readElementText().toStdString();
				continue;
			}
			// Only containers get this far: the root must have no parent, and any other must sit
			// directly below the root.
			EXPECT_EQ(parent,
				  name == "DiveComputerSettingsBackup" ? "" : "DiveComputerSettingsBackup")
			    << name;
			path.push_back(name);
		} else if (xml.isEndElement()) {
			path.pop_back();
		}
	}
	// The loop also ends when the reader hits an error, so this separates a complete document from
	// one that broke off midway.
	ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
	for (const Field &f : fields)
		expected.push_back(std::string(f.element) + "=" + f.text);
	EXPECT_EQ(settings, expected);
	EXPECT_EQ(vendor, "Heinrichs Weikamp");
	EXPECT_EQ(product, "OSTC 4");
	EXPECT_EQ(light_enabled, "1");
	EXPECT_EQ(alarm_time_enabled, "1");
	// The table switches this alarm off but gives it a depth of 30000; the file has to keep both
	// the value and the cleared flag.
	EXPECT_EQ(alarm_depth_enabled, "0");

	// Into an empty record: every setting of the file, and none of the computer's own facts.
	DeviceDetails restored, wanted;
	// Filled from the table alone, so the facts stay at their defaults in the expected record. Had
	// the file carried the serial number, for example, the comparison would fail.
	fill(wanted);
	ASSERT_TRUE(config.restoreXMLBackup(name, &restored)) << config.lastError.toStdString();
	EXPECT_EQ(dump(restored), dump(wanted));

	// Into a record that holds a computer's facts: they stay.
	DeviceDetails onto;
	fill_device_facts(onto);
	ASSERT_TRUE(config.restoreXMLBackup(name, &onto));
	// The saved record was built from the table plus the facts, which is what this one should hold
	// once the settings are laid over its own facts.
	EXPECT_EQ(dump(onto), dump(saved));
}

TEST(SettingsBackup, SwitchedValuesWithoutTheirFlag)
{
	TempDir dir;
	const std::string path = dir.file("light.xml");
	write_file(path, settings_file("  <Light>64</Light>\n  <AlarmTime enabled=\"0\">30</AlarmTime>\n"
				       "  <AlarmDepth enabled=\"1\">25000</AlarmDepth>"));
	ConfigureDiveComputer config;
	// The Light element has no enabled attribute, so its flag must keep its earlier state. Both
	// starting states are tried, since a restore that forced the flag to a fixed value would pass
	// with one of them.
	for (bool before : {false, true}) {
		DeviceDetails d;
		d.lightEnabled = before;
		// Starts as true so that the attribute "0" has to clear it; a restore that ignored the
		// attribute would leave it set.
		d.alarmTimeEnabled = true;
		ASSERT_TRUE(config.restoreXMLBackup(QString::fromStdString(path), &d));
		EXPECT_EQ(d.lightEnabled, before);
		EXPECT_EQ(d.light, 64);
		EXPECT_FALSE(d.alarmTimeEnabled);
		EXPECT_EQ(d.alarmTime, 30);
		EXPECT_TRUE(d.alarmDepthEnabled);
		EXPECT_EQ(d.alarmDepth, 25000);
	}
}

TEST(SettingsBackup, MissingAndUnknownElementsChangeNothing)
{
	TempDir dir;
	const std::string path = dir.file("partial.xml");
	// A file of a later version: an element this one does not know, and most settings absent.
	write_file(path, settings_file("  <GfLow>35</GfLow>\n  <Gas2>28,0,1,40</Gas2>\n"
				       "  <TissueColour>7</TissueColour>"));
	DeviceDetails d, wanted;
	fill(d);
	fill(wanted);
	// Only these two settings differ from the filled record: GfLow goes from 30 to 35 and Gas2
	// from 32,0,1,33 to 28,0,1,40. The unknown element must neither fail the restore nor alter a
	// field.
	wanted.gfLow = 35;
	wanted.gas2 = gas(28, 0, 1, 40);
	ConfigureDiveComputer config;
	ASSERT_TRUE(config.restoreXMLBackup(QString::fromStdString(path), &d))
	    << config.lastError.toStdString();
	EXPECT_EQ(dump(d), dump(wanted));
}

TEST(SettingsBackup, DamagedOrForeignFilesLeaveTheRecordAlone)
{
	struct Case {
		const char *what;
		std::string bytes;
		const char *error; // a part of lastError
	};
	// The truncated case drops the last 40 bytes, which cuts into the closing tag of Settings.
	// Both settings are still complete at that point, yet neither may be applied.
	const std::string good = settings_file("  <GfLow>35</GfLow>\n  <Gas1>32,0,2,0</Gas1>");
	// Several cases put a valid GfLow of 35 before the faulty part. The record starts with 30, so
	// a restore that applied values while still reading would be caught. The number
	// 99999999999999999999 exceeds even 64 bits, while 300 is merely too large for a byte. The
	// UTF-16 string is given its length of 6 because it contains zero bytes, and a plain literal
	// would end at the first one, after three bytes.
	const std::vector<Case> cases = {
	    {"not XML", "GfLow=35\nGas1=32,0,2,0\n", "is damaged"},
	    {"empty", "", "is damaged"},
	    {"truncated", good.substr(0, good.size() - 40), "is damaged"},
	    {"another document", "<?xml version=\"1.0\"?>\n<divelog><GfLow>35</GfLow></divelog>\n",
	     "is not a dive computer settings backup"},
	    {"gas of three parts", settings_file("  <GfLow>35</GfLow>\n  <Gas1>32,0,2</Gas1>"), "Gas1"},
	    {"gas of five parts", settings_file("  <Gas3>32,0,2,0,9</Gas3>"), "Gas3"},
	    {"setpoint of one part", settings_file("  <SetPoint2>120</SetPoint2>"), "SetPoint2"},
	    {"gas beyond a byte", settings_file("  <Dil1>300,0,1,0</Dil1>"), "Dil1"},
	    {"huge number", settings_file("  <GfLow>35</GfLow>\n  <GfHigh>99999999999999999999</GfHigh>"),
	     "GfHigh"},
	    {"negative number", settings_file("  <Salinity>-1</Salinity>"), "Salinity"},
	    {"non-numeric", settings_file("  <GfLow>35</GfLow>\n  <Units>metric</Units>"), "Units"},
	    {"empty number", settings_file("  <Brightness/>"), "Brightness"},
	    {"non-numeric flag", settings_file("  <Light enabled=\"yes\">10</Light>"), "Light"},
	    {"element inside a value", settings_file("  <GfLow><b>35</b></GfLow>"), "is damaged"},
	    {"Latin-1 bytes", settings_file("  <CustomText>Tauchb\xE4r</CustomText>"), "not UTF-8"},
	    {"declared Latin-1",
	     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
	     "<DiveComputerSettingsBackup><Settings><GfLow>35</GfLow></Settings>"
	     "</DiveComputerSettingsBackup>\n",
	     "ISO-8859-1"},
	    {"UTF-16", std::string("\xFF\xFE<\0?\0", 6), "not UTF-8"},
	};
	TempDir dir;
	ConfigureDiveComputer config;
	for (const Case &c : cases) {
		const std::string path = dir.file("bad.xml");
		write_file(path, c.bytes);
		DeviceDetails d, before;
		fill(d);
		fill(before);
		// Cleared for each case, so a message left by the previous one cannot satisfy the checks
		// below.
		config.lastError.clear();
		// Expectations rather than assertions, so one failing case does not stop the remaining
		// ones; the streamed label tells which case it was.
		EXPECT_FALSE(config.restoreXMLBackup(QString::fromStdString(path), &d)) << c.what;
		EXPECT_NE(config.lastError.indexOf(c.error), -1)
		    << c.what << ": " << config.lastError.toStdString();
		EXPECT_NE(config.lastError.indexOf("bad.xml"), -1)
		    << c.what << ": " << config.lastError.toStdString();
		EXPECT_EQ(dump(d), dump(before)) << c.what;
	}
}

TEST(SettingsBackup, FilesThatCannotBeOpened)
{
	TempDir dir;
	DeviceDetails d;
	fill(d);
	device_data_t data = device_record("Suunto", "Vyper");
	ConfigureDiveComputer config;

	// The parent folders do not exist, so the file cannot be created there.
	const QString nowhere = QString::fromStdString(dir.file("no/such/folder/backup.xml"));
	EXPECT_FALSE(config.saveXMLBackup(nowhere, &d, &data));
	EXPECT_TRUE(
	    config.lastError.startsWith("Could not save the backup file " + nowhere + ". Error Message: "))
	    << config.lastError.toStdString();
	// Being longer than the fixed prefix proves that some reason follows it, without tying the
	// test to the wording.
	EXPECT_GT(config.lastError.size(),
		  QString("Could not save the backup file " + nowhere + ". Error Message: ").size());

	DeviceDetails before;
	fill(before);
	EXPECT_FALSE(config.restoreXMLBackup(QString::fromStdString(dir.file("missing.xml")), &d));
	EXPECT_EQ(config.lastError, "Could not open backup file: No such file or directory");
	EXPECT_EQ(dump(d), dump(before));
}

// The disk fills up while the backup is written: the result says so, and the backup that was
// there before is still whole.
TEST(SettingsBackup, FailedWriteKeepsTheOldBackup)
{
	TempDir dir;
	const std::string path = dir.file("backup.xml");
	// The content need not be a valid backup, since it is only compared byte for byte at the end.
	write_file(path, "the old backup");
	DeviceDetails d;
	fill(d);
	device_data_t data = device_record("Heinrichs Weikamp", "OSTC 3");
	ConfigureDiveComputer config;

	struct rlimit saved;
	// Stops the test before any process-wide setting is touched, as there would be no known limit
	// to go back to.
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	// By default this signal terminates the process when a write exceeds the size limit. With it
	// ignored, the write fails with an error that the code can report.
	void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
	struct rlimit small = saved;
	// Only the soft limit is lowered. The hard limit stays, so an unprivileged process may raise
	// the soft one again afterwards. The full set of settings takes far more than 512 bytes as
	// XML, so the save is bound to hit the limit.
	small.rlim_cur = 512;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	// The result is kept and checked later, because the limit applies to the whole process and
	// would also hit files written by the test framework or by later tests.
	const bool ok = config.saveXMLBackup(QString::fromStdString(path), &d, &data);
	// The limit is restored before the signal handler, so no oversized write can meet the default
	// action in between.
	setrlimit(RLIMIT_FSIZE, &saved);
	signal(SIGXFSZ, old_handler);

	EXPECT_FALSE(ok);
	// The ending is the system's text for the error raised by the size limit, which shows that the
	// real cause reaches the user.
	EXPECT_EQ(config.lastError.toStdString(),
		  "Could not save the backup file " + path + ". Error Message: File too large");
	EXPECT_EQ(read_file(path), "the old backup");
}

} // namespace
