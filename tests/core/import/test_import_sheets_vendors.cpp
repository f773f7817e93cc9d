// The import stylesheets of the vendors' XML exports (Suunto, Shearwater, JDiveLog, MacDive,
// Logbook) in process through the XML reader, and what no sheet may reach.
#include "import_sheets_helpers.h"
#include "tests/core/import/db_fixtures.h"

#include <QByteArray>

namespace
{

// ---- Suunto Dive Manager ----

std::string sdm_dive(const std::string &fields)
{
	return "<SUUNTO><MSG><DIVENUMBER>4</DIVENUMBER><DATE>24.06.2017</DATE><TIME>09:05</TIME>" + fields +
	       "</MSG></SUUNTO>";
}

TEST_F(ImportSheetTest, SuuntoSdmDive)
{
	struct dive *d = only_dive(sdm_dive(
	    "<DIVETIMESEC></DIVETIMESEC><SAMPLECNT>3</SAMPLECNT><SAMPLEINTERVAL>20</SAMPLEINTERVAL>"
	    "<MAXDEPTH>18,5</MAXDEPTH><MEANDEPTH>9</MEANDEPTH><AIRTEMP>30</AIRTEMP>"
	    "<WATERTEMPMAXDEPTH>24</WATERTEMPMAXDEPTH><SURFACETIME>0</SURFACETIME><LOCATION>Egypt</LOCATION>"
	    "<SITE>Reef  North</SITE><PARTNER>Ann</PARTNER><DIVEMASTER>Cy</DIVEMASTER><WEIGHT>4,5</WEIGHT>"
	    "<LOGNOTES>calm</LOGNOTES><WEATHER>sun</WEATHER><BOATNAME>Blue</BOATNAME>"
	    "<CYLINDERUNITS>1</CYLINDERUNITS><CYLINDERSIZE>80</CYLINDERSIZE>"
	    "<CYLINDERWORKPRESSURE>207000</CYLINDERWORKPRESSURE><CYLINDERSTARTPRESSURE>200000"
	    "</CYLINDERSTARTPRESSURE><CYLINDERENDPRESSURE></CYLINDERENDPRESSURE><O2PCT>32</O2PCT>"
	    "<GASCHANGE><MIXTIME>0</MIXTIME><MIXVALUE>21</MIXVALUE></GASCHANGE>"
	    "<GASCHANGE><MIXTIME>40</MIXTIME><MIXVALUE>50</MIXVALUE></GASCHANGE>"
	    "<SAMPLE><SAMPLETIME>0</SAMPLETIME><DEPTH>0</DEPTH><TEMPERATURE>25</TEMPERATURE>"
	    "<PRESSURE>200000</PRESSURE></SAMPLE>"
	    "<SAMPLE><SAMPLETIME>20</SAMPLETIME><BOOKMARK>Heading: 270\u00b0</BOOKMARK></SAMPLE>"
	    "<SAMPLE><SAMPLETIME>25</SAMPLETIME><BOOKMARK>Surface</BOOKMARK></SAMPLE>"
	    "<SAMPLE><SAMPLETIME>30</SAMPLETIME><BOOKMARK>Turtle</BOOKMARK></SAMPLE>"
	    "<SAMPLE><SAMPLETIME>40</SAMPLETIME><DEPTH>18,5</DEPTH></SAMPLE>"));
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->number, 4);
	EXPECT_EQ(d->when, 1498295100);
	EXPECT_EQ(d->dc.duration.seconds, 40) << "the profile gives the duration";
	EXPECT_EQ(d->dc.maxdepth.mm, 18500);
	EXPECT_EQ(d->dc.airtemp.mkelvin, 303150u);
	EXPECT_STREQ(get_dive_location(d), "Egypt Reef North");
	EXPECT_STREQ(d->buddy, "Ann");
	EXPECT_STREQ(d->divemaster, "Cy");
	EXPECT_STREQ(d->notes, "calm\nWeather: sun\nBoat name: Blue");
	EXPECT_EQ(d->weightsystem[0].weight.grams, 4500);
	EXPECT_EQ(d->cylinder[0].type.size.mliter, (int)lrint(80 * 28.3168466 / (207000 / 1013.25) * 1000));
	EXPECT_EQ(d->cylinder[0].type.workingpressure.mbar, 207000);
	EXPECT_EQ(d->cylinder[0].start.mbar, 200000);
	EXPECT_EQ(d->cylinder[0].end.mbar, 0);
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320);
	ASSERT_EQ(d->dc.samples, 2);
	EXPECT_EQ(d->dc.sample[0].pressure[0].mbar, 200000);
	EXPECT_EQ(d->dc.sample[1].time.seconds, 40);
	EXPECT_EQ(d->dc.sample[1].depth.mm, 18500);
	const struct event *heading = find_event(&d->dc, "heading");
	ASSERT_NE(heading, nullptr);
	EXPECT_EQ(heading->value, 270);
	EXPECT_EQ(heading->time.seconds, 20);
	EXPECT_NE(find_event(&d->dc, "Turtle"), nullptr);
	EXPECT_EQ(find_event(&d->dc, "Surface"), nullptr);
	const struct event *gas = find_event(&d->dc, "gaschange");
	ASSERT_NE(gas, nullptr);
	EXPECT_EQ(gas->time.seconds, 40) << "no gas change at mix time 0";
	EXPECT_EQ(find_event(&d->dc, "gaschange", 1), nullptr);
}

TEST_F(ImportSheetTest, SuuntoSdmCylinderSizes)
{
	struct Case {
		const char *fields;
		int mliter;
	} cases[] = {
	    {"<CYLINDERUNITS>0</CYLINDERUNITS><CYLINDERSIZE>12</CYLINDERSIZE>", 12000},
	    {"<CYLINDERUNITS>1</CYLINDERUNITS><CYLINDERSIZE>80</CYLINDERSIZE><CYLINDERWORKPRESSURE>0"
	     "</CYLINDERWORKPRESSURE>",
	     0},
	    {"<CYLINDERUNITS>1</CYLINDERUNITS><CYLINDERSIZE>80</CYLINDERSIZE><CYLINDERWORKPRESSURE>"
	     "</CYLINDERWORKPRESSURE>",
	     0},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		struct dive *d =
		    only_dive(sdm_dive(std::string("<DIVETIMESEC></DIVETIMESEC><SAMPLECNT>30</SAMPLECNT>"
						   "<SAMPLEINTERVAL>20</SAMPLEINTERVAL>") +
				       c.fields));
		ASSERT_NE(d, nullptr) << c.fields;
		EXPECT_EQ(d->dc.duration.seconds, 600)
		    << "without samples and DIVETIMESEC: count times interval";
		EXPECT_EQ(d->cylinder[0].type.size.mliter, c.mliter) << c.fields;
		EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 0) << "21 % is air";
	}

	// The sheet writes ASCII: other characters arrive as character references.
	TempDir dir;
	write_file(dir.file("in.xml"), sdm_dive("<LOGNOTES>caf\u00e9</LOGNOTES>"));
	int status = -1;
	std::string out =
	    run_command("xsltproc '" XSLT_DIR "/SuuntoSDM.xslt' '" + dir.file("in.xml") + "'", &status);
	EXPECT_EQ(status, 0) << out;
	EXPECT_NE(out.find("encoding=\"ASCII\""), std::string::npos) << out;
	EXPECT_NE(out.find("caf&#233;"), std::string::npos) << out;
	EXPECT_NE(out.find("<program name=\"tolvenmark-import\" version=\"1\"/>"), std::string::npos) << out;
}

// ---- Suunto DM4 export ----

TEST_F(ImportSheetTest, SuuntoDm4InAnyNamespace)
{
	const std::string body =
	    "<Source>D6i</Source><SourceSerialNumber>S42</SourceSerialNumber><DiveTime>2730</DiveTime>"
	    "<StartTime>2017-06-24T09:05:00</StartTime><Visibility>3</Visibility><MaxDepth>20.5</MaxDepth>"
	    "<BottomTemperature>24</BottomTemperature><StartTemperature>30</StartTemperature><Note>calm</"
	    "Note>"
	    "<SampleInterval>20</SampleInterval><Weight>6</Weight><ProfileBlob>AAEC</ProfileBlob>"
	    "<TemperatureBlob>AwQ=</TemperatureBlob><PressureBlob>BQY=</PressureBlob>"
	    "<Marks><Mark><MarkTime>60</MarkTime><Type>19</Type></Mark><Mark><MarkTime>90</MarkTime><Type>7</"
	    "Type>"
	    "</Mark></Marks><DiveMixtures><DiveMixture><Size>12</Size><StartPressure>200</StartPressure>"
	    "<EndPressure>50</EndPressure><Oxygen>32</Oxygen><Helium>0</Helium></DiveMixture>"
	    "<DiveMixture><Size>0</Size><StartPressure>0</StartPressure><EndPressure>10</EndPressure>"
	    "<Oxygen>50</Oxygen></DiveMixture></DiveMixtures>";
	const char *roots[][2] = {
	    {"<Dive xmlns='http://www.suunto.com/dm4'>", "</Dive>"},
	    {"<Dive xmlns='urn:other'>", "</Dive>"},
	    {"<s:Dive xmlns='urn:x' xmlns:s='urn:other'>", "</s:Dive>"},
	};
	for (const auto &root : roots) {
		clear_whole_log();
		std::string doc = root[0] + body + root[1];
		if (root[0][1] == 's') {
			// Prefixed children too.
			std::string prefixed;
			for (size_t i = 0; i < body.size(); i++) {
				prefixed += body[i];
				if (body[i] == '<' && body[i + 1] != '/')
					prefixed += "s:";
				else if (body[i] == '<')
					prefixed += "/s:", i++;
			}
			doc = root[0] + prefixed + root[1];
		}
		struct dive *d = only_dive(doc);
		ASSERT_NE(d, nullptr) << root[0];
		EXPECT_EQ(d->when, 1498295100) << root[0];
		EXPECT_EQ(d->dc.duration.seconds, 2730) << root[0];
		EXPECT_EQ(d->visibility, 3) << root[0];
		EXPECT_EQ(d->dc.maxdepth.mm, 20500) << root[0];
		EXPECT_EQ(d->dc.watertemp.mkelvin, 297150u) << root[0];
		EXPECT_EQ(d->dc.airtemp.mkelvin, 303150u) << root[0];
		EXPECT_STREQ(d->notes, "calm") << root[0];
		EXPECT_EQ(d->weightsystem[0].weight.grams, 6000) << root[0];
		EXPECT_STREQ(d->dc.model, "D6i") << root[0];
		EXPECT_EQ(d->cylinder[0].type.size.mliter, 12000) << root[0];
		EXPECT_EQ(d->cylinder[0].start.mbar, 200000) << root[0];
		EXPECT_EQ(d->cylinder[0].end.mbar, 50000) << root[0];
		EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320) << root[0];
		EXPECT_EQ(d->cylinder[1].type.size.mliter, 0) << root[0];
		EXPECT_EQ(d->cylinder[1].end.mbar, 0) << "no end without a start" << root[0];
		EXPECT_EQ(d->cylinder[1].gasmix.o2.permille, 500) << root[0];
		const struct event *surface = find_event(&d->dc, "surface");
		ASSERT_NE(surface, nullptr) << root[0];
		EXPECT_EQ(surface->time.seconds, 60) << root[0];
		EXPECT_NE(find_event(&d->dc, "7"), nullptr) << root[0];
		EXPECT_TRUE(dcList.getExact("D6i", 0xffffffff).has_value()) << root[0];
	}

	// The blobs are handed on as they are.
	TempDir dir;
	write_file(dir.file("in.xml"), std::string(roots[0][0]) + body + roots[0][1]);
	std::string out = run_command("xsltproc '" XSLT_DIR "/SuuntoDM4.xslt' '" + dir.file("in.xml") + "'");
	EXPECT_NE(out.find("<blob profileblob=\"AAEC\" temperatureblob=\"AwQ=\" pressureblob=\"BQY=\"/>"),
		  std::string::npos)
	    << out;
	EXPECT_NE(out.find("<sampleinterval>20</sampleinterval>"), std::string::npos) << out;
}

// The blobs of the XML export are base64 texts of the database's bytes.
std::string base64(const std::vector<uint8_t> &bytes)
{
	return QByteArray((const char *)bytes.data(), (int)bytes.size()).toBase64().toStdString();
}

void put_float(std::vector<uint8_t> &out, float metres)
{
	uint32_t bits;
	memcpy(&bits, &metres, sizeof(bits));
	for (int i = 0; i < 4; i++)
		out.push_back((uint8_t)(bits >> (8 * i)));
}

// DM5's export leaves DiveTime empty, gives the seconds in Duration and the samples in
// SampleBlob, 23-byte records as in its database; DM4's gives DiveTime and one blob per value.
TEST_F(ImportSheetTest, SuuntoXmlExportSamples)
{
	std::vector<uint8_t> records;
	const float depths[] = {4.5f, 12.25f, 3.0f};
	for (int i = 0; i < 3; i++) {
		std::vector<uint8_t> rec(23, 0);
		rec[0] = 3;
		std::vector<uint8_t> depth;
		put_float(depth, depths[i]);
		std::copy(depth.begin(), depth.end(), rec.begin() + 3);
		uint32_t mbar = 200000 - 10000 * (uint32_t)i;
		rec[7] = (uint8_t)mbar, rec[8] = (uint8_t)(mbar >> 8), rec[9] = (uint8_t)(mbar >> 16);
		rec[10] = 0x7f, rec[11] = (uint8_t)(0x1d - i);
		records.insert(records.end(), rec.begin(), rec.end());
	}
	std::vector<uint8_t> profile;
	for (float d : depths)
		put_float(profile, d);
	struct Case {
		const char *name;
		std::string fields;
		int duration;
		std::vector<int> temperatures_c;
	} cases[] = {
	    {"DM5",
	     "<DiveTime/><Duration>30</Duration><SampleBlob>" + base64(records) + "</SampleBlob>",
	     30,
	     {29, 28, 27}},
	    {"DM4",
	     "<DiveTime>30</DiveTime><Duration>30</Duration><ProfileBlob>" + base64(profile) +
		 "</ProfileBlob><TemperatureBlob>" + base64({29, 28, 27}) + "</TemperatureBlob>",
	     30,
	     {29, 28, 27}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_whole_log();
		struct dive *d =
		    only_dive("<Dive xmlns='http://www.suunto.com/dm4'><Source>D4i</Source>"
			      "<StartTime>2026-09-21T10:48:17</StartTime><MaxDepth>12.25</MaxDepth>"
			      "<SampleInterval>10</SampleInterval>" +
			      c.fields + "</Dive>");
		ASSERT_NE(d, nullptr);
		// Duration bounds the samples, which then give the dive its length.
		EXPECT_EQ(d->duration.seconds, c.duration - 10);
		ASSERT_EQ(d->dc.samples, 3);
		for (int i = 0; i < 3; i++) {
			const struct sample &s = d->dc.sample[i];
			EXPECT_EQ(s.time.seconds, 10 * i);
			EXPECT_EQ(s.depth.mm, (int)lrintf(depths[i] * 1000.0f));
			EXPECT_EQ(s.temperature.mkelvin, C_to_mkelvin(c.temperatures_c[i]));
		}
		if (!strcmp(c.name, "DM5")) {
			EXPECT_EQ(d->dc.sample[2].pressure[0].mbar, 180000);
		}
		EXPECT_EQ(d->dc.maxdepth.mm, 12250);
	}
}

using db_fixture::suunto::dm5_none;
using db_fixture::suunto::dm5_timed_blob;

// A dive of DM5's later XML export, its samples in the blob.
std::string dm5_export(const std::vector<uint8_t> &blob)
{
	return "<Dive xmlns='http://www.suunto.com/dm4'><Source>Suunto Cobra</Source>"
	       "<StartTime>2020-08-15T10:12:00</StartTime><DiveTime/><Duration>20</Duration>"
	       "<MaxDepth>5.5</MaxDepth><BottomTemperature>24</BottomTemperature>"
	       "<SampleInterval>10</SampleInterval><SampleBlob>" +
	       base64(blob) + "</SampleBlob></Dive>";
}

// Read as records of 16 bytes, such a dive came back with depths of 2147 km at the wrong times
// and water below freezing.
TEST_F(ImportSheetTest, SuuntoXmlExportOfTimedRecords)
{
	struct dive *d = only_dive(
	    dm5_export(dm5_timed_blob(5, {{0, 0.0f, 25.5f}, {10, 2.1336f, dm5_none}, {10, 5.5f, 24.0f}})));
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->duration.seconds, 20);
	ASSERT_EQ(d->dc.samples, 3);
	const int times[] = {0, 10, 20}, depths[] = {0, 2134, 5500};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(d->dc.sample[i].time.seconds, times[i]) << i;
		EXPECT_EQ(d->dc.sample[i].depth.mm, depths[i]) << i;
	}
	EXPECT_EQ(d->dc.sample[0].temperature.mkelvin, C_to_mkelvin(25.5));
	EXPECT_EQ(d->dc.sample[2].temperature.mkelvin, C_to_mkelvin(24.0));
	EXPECT_EQ(d->dc.maxdepth.mm, 5500);
	EXPECT_EQ(d->dc.watertemp.mkelvin, C_to_mkelvin(24.0));
}

// A layout not known is not guessed: the dive comes without a profile, and the diver is told.
TEST_F(ImportSheetTest, SuuntoXmlExportOfAnUnknownSampleLayout)
{
	EXPECT_EQ(read(dm5_export(dm5_timed_blob(6, {{0, 0.0f, 25.5f}, {10, 2.1336f, 25.0f}}))), 0);
	EXPECT_EQ(get_error_string(),
		  "The Suunto dive of 2020-08-15T10:12:00 keeps its profile in a form this "
		  "program does not know (version 6): the dive was read without its profile");
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive_table.dives[0];
	EXPECT_EQ(d->duration.seconds, 20);
	EXPECT_EQ(d->dc.maxdepth.mm, 5500);
	EXPECT_EQ(d->dc.watertemp.mkelvin, C_to_mkelvin(24.0));
	// No profile made up: whatever shows for the dive is its own maximum depth and duration.
	for (int i = 0; i < d->dc.samples; i++)
		EXPECT_LE(d->dc.sample[i].depth.mm, 5500);
}

// ---- Shearwater ----

std::string shearwater_record(int time, const char *depth, const char *o2, const char *he, int circuit,
			      const char *tank0, const char *more = "")
{
	return "<diveLogRecord><currentTime>" + std::to_string(time) + "</currentTime><currentDepth>" +
	       depth + "</currentDepth><fractionO2>" + o2 + "</fractionO2><fractionHe>" + he +
	       "</fractionHe><currentCircuitSetting>" + std::to_string(circuit) +
	       "</currentCircuitSetting><tank0pressurePSI>" + tank0 + "</tank0pressurePSI>" + more +
	       "</diveLogRecord>";
}

TEST_F(ImportSheetTest, ShearwaterDive)
{
	static const char *const keys[] = {"startBatteryVoltage",
					   "endBatteryVoltage",
					   "computerFirmware",
					   "computerSerial",
					   "computerSoftwareVersion",
					   "computerModel",
					   "logVersion",
					   "product",
					   "features",
					   "decoModel",
					   "vpmbConservatism",
					   "gfMin",
					   "gfMax"};
	std::string fields;
	for (const char *key : keys)
		fields += std::string("<") + key + ">" + (strcmp(key, "computerSerial") ? key : "1a2b") +
			  "</" + key + ">";
	std::string doc =
	    "<dive version='1'><diveLog><number>9</number><startDate>Sat Jun 24 09:05:00 2017</startDate>"
	    "<maxTime>2730</maxTime><maxDepth>100</maxDepth><imperialUnits>true</imperialUnits>"
	    "<startSurfacePressure>1013</startSurfacePressure>" +
	    fields + "<diveLogRecords>" +
	    shearwater_record(0, "0", "0.21", "0", 1, "1000",
			      "<waterTemp>77</waterTemp><currentNdl>99</currentNdl>") +
	    shearwater_record(10, "33", "0.21", "0", 1, "4092") +
	    shearwater_record(20, "66", "0.5", "0", 1, "0") +
	    shearwater_record(30, "66", "0.21", "0.35", 0, "", "<averagePPO2>18.855</averagePPO2>") +
	    shearwater_record(40, "33", "0.21", "0.35", 0, "") + "</diveLogRecords></diveLog></dive>";
	struct dive *d = only_dive(doc);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->number, 9);
	EXPECT_EQ(d->when, 1498295100);
	EXPECT_EQ(d->dc.maxdepth.mm, 30480);
	EXPECT_EQ(d->dc.surface_pressure.mbar, 1013);
	EXPECT_STREQ(d->dc.model, "Shearwater");
	EXPECT_EQ(d->dc.deviceid, 0x1a2bu);
	int extra = 0;
	for (const struct extra_data *e = d->dc.extra_data; e; e = e->next, extra++)
		EXPECT_STREQ(e->key, keys[extra]);
	EXPECT_EQ(extra, 13);

	// One cylinder per open-circuit gas.
	EXPECT_STREQ(d->cylinder[0].type.description, "21/0");
	EXPECT_STREQ(d->cylinder[1].type.description, "50/0");
	EXPECT_EQ(d->cylinder[1].gasmix.o2.permille, 500);
	EXPECT_EQ(d->cylinder[2].type.description, nullptr);

	ASSERT_EQ(d->dc.samples, 5);
	const struct sample *s = d->dc.sample;
	EXPECT_EQ(s[0].temperature.mkelvin, 298150u);
	EXPECT_EQ(s[0].ndl.seconds, 99 * 60);
	EXPECT_EQ(s[0].pressure[0].mbar, (int)lrint(round(1000 * 2 / 14.5037738007 * 100) / 100 * 1000));
	EXPECT_EQ(s[1].depth.mm, 10060);
	EXPECT_EQ(s[1].pressure[0].mbar, 0) << "4092 psi is no pressure";
	EXPECT_EQ(s[2].pressure[0].mbar, 0);
	EXPECT_EQ(s[2].setpoint.mbar, 0) << "no po2 on open circuit";
	EXPECT_EQ(s[3].setpoint.mbar, 1300);
	std::vector<int> changes;
	for (const struct event *ev = d->dc.events; ev; ev = ev->next) {
		if (!strcmp(ev->name, "gaschange"))
			changes.push_back(ev->time.seconds);
	}
	EXPECT_EQ(changes, std::vector<int>({20, 30}));
}

// The cloud's export writes its start month/day/year on a 12-hour clock and the records' times
// in milliseconds, while maxTime stays in seconds: read as they were, the dive started in 1970
// and lasted 43 days.
TEST_F(ImportSheetTest, ShearwaterCloudDive)
{
	struct Case {
		const char *start;
		timestamp_t when;
	} cases[] = {
	    {"9/21/2026 10:48:17 AM", 1789987697},
	    {"9/21/2026 12:05:00 AM", 1789949100},
	    {"9/21/2026 1:05:09 PM", 1789995909},
	    {"12/1/2026 12:00:00 PM", 1796126400},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.start);
		clear_whole_log();
		std::string records;
		for (int i = 0; i <= 3720; i += 10)
			records += shearwater_record(i * 1000, i < 3720 ? "18.5" : "0", "0.32", "0", 1, "0");
		struct dive *d = only_dive(
		    std::string("<dive version='1'><diveLog><number>3</number><startDate>") + c.start +
		    "</startDate><maxTime>3720</maxTime><maxDepth>18.5</maxDepth>"
		    "<imperialUnits>false</imperialUnits><diveLogRecords>" +
		    records + "</diveLogRecords></diveLog></dive>");
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->when, c.when);
		EXPECT_EQ(d->dc.duration.seconds, 3720);
		ASSERT_EQ(d->dc.samples, 373);
		EXPECT_EQ(d->dc.sample[1].time.seconds, 10);
		EXPECT_EQ(d->dc.sample[372].time.seconds, 3720);
	}
}

// ---- JDiveLog ----

TEST_F(ImportSheetTest, JDiveLogDives)
{
	std::string doc =
	    "<JDiveLog><DiveSites><DiveSite><privateId>7</privateId><country>Egypt</country><city>Dahab</"
	    "city>"
	    "<spot>Blue Hole</spot></DiveSite></DiveSites>"
	    "<JDive><DiveNum>3</DiveNum><UNITS>si</UNITS><DATE><YEAR>2017</YEAR><MONTH>6</MONTH><DAY>24</DAY>"
	    "</DATE><TIME><HOUR>9</HOUR><MINUTE>5</MINUTE></TIME><Duration>2730</Duration><Depth>20</Depth>"
	    "<Average_Depth>11</Average_Depth><TEMPERATURE>297.15</TEMPERATURE><diveSiteId>7</diveSiteId>"
	    "<Buddy>Ann</Buddy><Equipment><Suit>5mm</Suit><Weight>4,5</Weight><Visibility>20 m</Visibility>"
	    "<Tanks><Tank><MIX><MIXNAME>nx</MIXNAME><O2>0.32</O2><HE>0.0</HE><TANK><TANKVOLUME>0.012"
	    "</TANKVOLUME><PSTART>2.0E7</PSTART><PEND>5.0E6</PEND></TANK></MIX></Tank></Tanks></Equipment>"
	    "<Comment>ok</Comment><DIVE><SAMPLES><DELTA>20</DELTA><D>0</D><TEMPERATURE>298.15</TEMPERATURE>"
	    "<ALARM>SLOW</ALARM><D>10</D><DECOINFO tfs='5'>0.0</DECOINFO><ALARM>SURFACE</ALARM>"
	    "<SWITCH>nx</SWITCH><D>12</D><DECOINFO tfs='3'>6</DECOINFO><ALARM>ATTENTION</ALARM>"
	    "<ALARM>DECO</ALARM></SAMPLES></DIVE></JDive>"
	    "<JDive><DiveNum>4</DiveNum><DATE><YEAR>2017</YEAR><MONTH>6</MONTH><DAY>25</DAY></DATE>"
	    "<Duration>45.30</Duration><TEMPERATURE>24</TEMPERATURE><Equipment><Weight>none</Weight>"
	    "<Tanks><Tank><MIX><TANK><PSTART>200</PSTART></TANK></MIX></Tank></Tanks></Equipment></JDive>"
	    "<JDive><DiveNum>5</DiveNum><DATE><YEAR>2017</YEAR><MONTH>6</MONTH><DAY>26</DAY></DATE>"
	    "<Duration>45.75</Duration></JDive>"
	    "<JDive><DiveNum>6</DiveNum><DATE><YEAR>2017</YEAR><MONTH>6</MONTH><DAY>27</DAY></DATE>"
	    "<DIVE><SAMPLES><T>0</T><D>0</D><T>30</T><D>5</D></SAMPLES></DIVE></JDive></JDiveLog>";
	EXPECT_EQ(read(doc), 0);
	EXPECT_EQ(get_error_string(), "");
	ASSERT_EQ(dive_table.nr, 4);
	struct dive *d = dive_table.dives[0];
	EXPECT_EQ(d->number, 3);
	EXPECT_EQ(d->when, 1498295100);
	EXPECT_EQ(d->dc.maxdepth.mm, 20000);
	EXPECT_EQ(d->dc.watertemp.mkelvin, 297150u);
	EXPECT_STREQ(get_dive_location(d), "Egypt Dahab Blue Hole");
	EXPECT_STREQ(d->suit, "5mm");
	EXPECT_EQ(d->weightsystem[0].weight.grams, 4500);
	EXPECT_STREQ(d->notes, "Visibility: 20 m\nComment: ok");
	EXPECT_EQ(d->cylinder[0].type.size.mliter, 12000);
	EXPECT_EQ(d->cylinder[0].start.mbar, 200000);
	EXPECT_EQ(d->cylinder[0].end.mbar, 50000);
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320);
	ASSERT_EQ(d->dc.samples, 3);
	EXPECT_EQ(d->dc.sample[0].temperature.mkelvin, 298150u);
	EXPECT_EQ(d->dc.sample[1].time.seconds, 20);
	EXPECT_EQ(d->dc.sample[1].ndl.seconds, 300);
	EXPECT_EQ(d->dc.sample[2].stopdepth.mm, 6000);
	EXPECT_EQ(d->dc.sample[2].stoptime.seconds, 180);
	struct Alarm {
		const char *name;
		int time;
	} alarms[] = {{"ascent", 20}, {"violation", 60}, {"deco", 60}, {"gaschange", 40}};
	for (const auto &a : alarms) {
		const struct event *ev = find_event(&d->dc, a.name);
		ASSERT_NE(ev, nullptr) << a.name;
		EXPECT_EQ(ev->time.seconds, a.time) << a.name;
	}
	EXPECT_EQ(find_event(&d->dc, "SURFACE"), nullptr);
	EXPECT_EQ(find_event(&d->dc, "surface"), nullptr);

	// Minutes with a fraction: two digits below 60 are seconds, other fractions part of a minute.
	EXPECT_EQ(dive_table.dives[1]->dc.duration.seconds, 45 * 60 + 30);
	EXPECT_EQ(dive_table.dives[2]->dc.duration.seconds, 45 * 60 + 45);
	EXPECT_EQ(dive_table.dives[1]->cylinder[0].start.mbar, 200000);
	EXPECT_EQ(dive_table.dives[1]->weightsystem[0].weight.grams, 0);
	ASSERT_EQ(dive_table.dives[3]->dc.samples, 2);
	EXPECT_EQ(dive_table.dives[3]->dc.sample[1].time.seconds, 30) << "without an interval the T before";
}

// ---- MacDive ----

std::string macdive(const char *units, const std::string &gases)
{
	return std::string("<dives><units>") + units +
	       "</units><dive><divenumber>5</divenumber><rating>3</rating><date>2017-06-24 09:05:00</date>"
	       "<duration>2730</duration><maxdepth>100</maxdepth><avgdepth>50</avgdepth><tempAir>86</tempAir>"
	       "<tempLow>77</tempLow><computer>Box</computer><serial>S1</serial><site><country>Egypt</"
	       "country>"
	       "<location>Red "
	       "Sea</location><name>Reef</name><lat>27.5</lat><lon>34.25</lon></site><tags><tag>boat"
	       "</tag><tag>night</tag></tags><entryType>shore</entryType><buddies><buddy>Ann</"
	       "buddy><buddy>Bob"
	       "</buddy></buddies><divemaster>Cy</divemaster><weight>10</weight><notes>n</notes>"
	       "<current>mild</current><gases>" +
	       gases +
	       "</gases><samples><sample><time>0</time><depth>0</depth><pressure>3000</"
	       "pressure><temperature>77"
	       "</temperature></sample><sample><time>60</time><depth>33</depth><pressure>2900</pressure>"
	       "<temperature>76</temperature><alarm>ascent_rate</alarm></sample></samples></dive></dives>";
}

TEST_F(ImportSheetTest, MacDiveImperial)
{
	struct dive *d = only_dive(macdive(
	    "Imperial", "<gas><oxygen>32</oxygen><helium>0</helium><pressureStart>3000</pressureStart>"
			"<pressureEnd>500</pressureEnd><tankSize>80</tankSize><workingPressure>3000"
			"</workingPressure><tankName>AL80</tankName><duration>600</duration></gas>"
			"<gas><oxygen>50</oxygen><helium>10</helium><tankSize>40</tankSize>"
			"<workingPressure>0</workingPressure><duration>300</duration></gas>"));
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->number, 5);
	EXPECT_EQ(d->rating, 3);
	EXPECT_EQ(d->when, 1498295100);
	EXPECT_EQ(d->dc.maxdepth.mm, 30480);
	EXPECT_EQ(d->dc.airtemp.mkelvin, 303150u);
	EXPECT_STREQ(get_dive_location(d), "Egypt / Red Sea / Reef");
	struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid);
	ASSERT_NE(ds, nullptr);
	EXPECT_EQ(ds->latitude.udeg, 27500000);
	char tags[64];
	taglist_get_tagstring(d->tag_list, tags, sizeof(tags));
	EXPECT_STREQ(tags, "boat, night, shore");
	EXPECT_STREQ(d->buddy, "Ann, Bob");
	EXPECT_STREQ(d->divemaster, "Cy");
	EXPECT_EQ(d->weightsystem[0].weight.grams, 4540);
	EXPECT_STREQ(d->cylinder[0].type.description, "AL80");
	EXPECT_EQ(d->cylinder[0].type.size.mliter, (int)lrint(round(80 * 14.7 / 3000 / 0.035315 * 100) * 10));
	EXPECT_EQ(d->cylinder[0].start.mbar, (int)lrint(round(3000 / 14.5037738007 * 100) * 10));
	EXPECT_EQ(d->cylinder[1].type.size.mliter, 0) << "no working pressure, no size";
	EXPECT_EQ(d->cylinder[1].gasmix.he.permille, 100);
	std::vector<std::pair<int, int>> changes;
	for (const struct event *ev = d->dc.events; ev; ev = ev->next) {
		if (!strcmp(ev->name, "gaschange"))
			changes.emplace_back(ev->time.seconds, ev->value);
	}
	EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{0, 32}, {600, 10 * 65536 + 50}}));
	const struct event *ascent = find_event(&d->dc, "ascent");
	ASSERT_NE(ascent, nullptr);
	EXPECT_EQ(ascent->time.seconds, 60);
	EXPECT_EQ(extra_value(&d->dc, "current"), "mild");
	EXPECT_EQ(extra_value(&d->dc, "entryType"), "shore");
	ASSERT_EQ(d->dc.samples, 2);
	EXPECT_EQ(d->dc.sample[1].depth.mm, 10060);
	EXPECT_EQ(d->dc.sample[0].temperature.mkelvin, 298150u);
	EXPECT_TRUE(dcList.getExact("Box", 0xffffffff).has_value());
}

TEST_F(ImportSheetTest, MacDiveMetric)
{
	struct dive *d =
	    only_dive(macdive("Metric", "<gas><oxygen>32</oxygen><tankSize>12</tankSize><double>1</double>"
					"<pressureStart>200</pressureStart></gas>"));
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->dc.maxdepth.mm, 100000);
	EXPECT_EQ(d->cylinder[0].type.size.mliter, 24000);
	EXPECT_EQ(d->cylinder[0].start.mbar, 200000);
	EXPECT_EQ(d->weightsystem[0].weight.grams, 10000);
}

TEST_F(ImportSheetTest, OurOlderDivesRootIsNoMacDiveLog)
{
	struct dive *d =
	    only_dive("<dives><dive number='3' date='2017-06-24' time='09:05:00' duration='45:00 min'>"
		      "<depth max='10.5 m'/><notes>old</notes></dive></dives>");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->number, 3);
	EXPECT_EQ(d->when, 1498295100);
	EXPECT_EQ(d->dc.maxdepth.mm, 10500);
	EXPECT_STREQ(d->notes, "old");
}

TEST_F(ImportSheetTest, MacDiveAlarms)
{
	const std::pair<const char *, const char *> alarms[] = {
	    {"attention", "violation"},
	    {"ascent_rate", "ascent"},
	    {"deep_stop", "deepstop"},
	    {"deco", "deco stop"},
	    {"po2_high", "PO2"},
	    {"tissue_warning", "tissue level warning"},
	    {"user_depth_alarm", "maxdepth"},
	    {"battery", "battery"},
	};
	std::string samples;
	int t = 0;
	for (const auto &a : alarms)
		samples += "<sample><time>" + std::to_string(t += 10) + "</time><depth>5</depth><alarm>" +
			   a.first + "</alarm></sample>";
	// An alarm that only repeats the sample's gas change is no event of its own.
	samples += "<sample><time>200</time><depth>5</depth><alarm>nx32</alarm><gas_change>nx32</"
		   "gas_change></sample>";
	struct dive *d =
	    only_dive("<dives><units>Metric</units><dive><date>2017-06-24 09:05:00</date><samples>" +
		      samples + "</samples></dive></dives>");
	ASSERT_NE(d, nullptr);
	std::vector<std::string> names;
	for (const struct event *ev = d->dc.events; ev; ev = ev->next)
		names.push_back(ev->name);
	std::vector<std::string> expected;
	for (const auto &a : alarms)
		expected.push_back(a.second);
	EXPECT_EQ(names, expected);
}

// ---- Logbook export ----

TEST_F(ImportSheetTest, LogbookDives)
{
	auto logbook = [](const char *units) {
		std::string dive =
		    "<DateTime>06/24/2017 09:05</DateTime><Duration>2730</Duration><Location>Egypt"
		    "</Location><Site>Reef</Site><Notes>n</Notes><Weather>sun</Weather><Boat> </Boat>"
		    "<StartPSI>3000</StartPSI><EndPSI>0</EndPSI><TankSize>80</TankSize>"
		    "<WorkingPressure>3000</WorkingPressure><Tank>AL80</Tank><Weight>10</Weight>"
		    "<DiveBuddy>Ann</DiveBuddy><DiveMaster>Cy</DiveMaster><SampleInterval>20"
		    "</SampleInterval><MaxDepth>100</MaxDepth><AvgDepth>50</AvgDepth><AirTemp>86</AirTemp>"
		    "<WaterTempMD>77</WaterTempMD><profile sample='0' depth='0'/>"
		    "<profile sample='1' depth='33'/>";
		return std::string("<logbook><prefs units='") + units + "'/><Dive><Number>1</Number>" + dive +
		       "<ComputerID>1234</ComputerID><Computer>Box</Computer><NitroxEnrichment>21</"
		       "NitroxEnrichment>"
		       "</Dive><Dive><Number>2</Number>" +
		       dive +
		       "<ComputerID>1234</ComputerID><Computer>Box</Computer><NitroxEnrichment>32</"
		       "NitroxEnrichment>"
		       "</Dive><Dive><Number>3</Number>" +
		       dive + "<ComputerID>99</ComputerID><Computer>Other</Computer></Dive></logbook>";
	};
	EXPECT_EQ(read(logbook("Imperial")), 0);
	EXPECT_EQ(get_error_string(), "");
	ASSERT_EQ(dive_table.nr, 3);
	struct dive *d = dive_table.dives[0];
	EXPECT_EQ(d->number, 1);
	EXPECT_EQ(d->when, 1498295100);
	EXPECT_STREQ(get_dive_location(d), "Egypt / Reef");
	EXPECT_STREQ(d->notes, "n\nWeather: sun");
	EXPECT_EQ(d->dc.maxdepth.mm, 30480);
	EXPECT_EQ(d->dc.airtemp.mkelvin, 303150u);
	EXPECT_EQ(d->cylinder[0].start.mbar, (int)lrint(round(3000 / 14.5037738007 * 100) * 10));
	EXPECT_EQ(d->cylinder[0].end.mbar, 0);
	EXPECT_EQ(d->cylinder[0].type.size.mliter, (int)lrint(round(80 * 14.7 / 3000 / 0.035315 * 100) * 10));
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 0) << "21 % is no enrichment";
	EXPECT_EQ(dive_table.dives[1]->cylinder[0].gasmix.o2.permille, 320);
	EXPECT_EQ(d->weightsystem[0].weight.grams, 4540);
	EXPECT_STREQ(d->buddy, "Ann");
	EXPECT_STREQ(d->dc.model, "Box");
	EXPECT_EQ(d->dc.deviceid, 0x1234u);
	EXPECT_EQ(extra_value(&d->dc, "Sample Interval"), "20");
	ASSERT_EQ(d->dc.samples, 2);
	EXPECT_EQ(d->dc.sample[1].time.seconds, 20);
	EXPECT_EQ(d->dc.sample[1].depth.mm, 10060);
	EXPECT_TRUE(dcList.getExact("Box", 0x1234).has_value());
	EXPECT_TRUE(dcList.getExact("Other", 0x99).has_value());

	clear_whole_log();
	EXPECT_EQ(read(logbook("Metric")), 0);
	ASSERT_EQ(dive_table.nr, 3);
	EXPECT_EQ(dive_table.dives[0]->dc.maxdepth.mm, 100000);
	EXPECT_EQ(dive_table.dives[0]->cylinder[0].type.size.mliter, 80000);
}

TEST(StylesheetSafety, SheetsReachNeitherFilesNorTheNetwork)
{
	// Only plain names under ":/xslt/" can be loaded at all.
	EXPECT_EQ(get_stylesheet("/etc/passwd"), nullptr);
	EXPECT_EQ(get_stylesheet("../../etc/passwd"), nullptr);
	EXPECT_EQ(get_stylesheet_doc((const xmlChar *)"file:///etc/passwd", nullptr, 0, nullptr,
				     XSLT_LOAD_DOCUMENT),
		  nullptr);
	xsltStylesheetPtr real = get_stylesheet("uddf.xslt");
	ASSERT_NE(real, nullptr);
	xsltFreeStylesheet(real);

	// A sheet asking document() for a system file, by path and by URL, gets nothing.
	const char *sheet = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
			    "<xsl:template match='/'><out><xsl:value-of select=\"document('/etc/passwd')\"/>|"
			    "<xsl:value-of select=\"document('file:///etc/passwd')\"/>|"
			    "<xsl:value-of select=\"document('http://127.0.0.1:9/x')\"/></out>"
			    "</xsl:template></xsl:stylesheet>";
	xmlDocPtr sheet_doc = xmlReadMemory(sheet, (int)strlen(sheet), "evil.xslt", nullptr, 0);
	ASSERT_NE(sheet_doc, nullptr);
	xsltStylesheetPtr evil = xsltParseStylesheetDoc(sheet_doc);
	ASSERT_NE(evil, nullptr);
	xmlDocPtr input = xmlReadMemory("<x/>", 4, "in.xml", nullptr, 0);
	xmlDocPtr out = apply_stylesheet(evil, input, nullptr);
	std::string text = result_text(out);
	EXPECT_EQ(text.find("root:"), std::string::npos) << text;
	xmlFreeDoc(input);
	xsltFreeStylesheet(evil);
}

} // namespace
