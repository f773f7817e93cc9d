#ifndef TESTS_CORE_IMPORT_DB_FIXTURES_H
#define TESTS_CORE_IMPORT_DB_FIXTURES_H

// The table layouts of the foreign dive log databases and builders of their rows, as SQL: the
// readers' tests make their databases from them, and so does fuzz_make_seeds for the database
// fuzz target.

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "core/units.h"

namespace db_fixture
{

// 2017-06-24 09:05:00 UTC, the first dive of every fixture.
const timestamp_t dive_time = 1498295100;

// Makes the database at path from the script; the error, or empty when it was made.
inline std::string make_database(const std::string &path, const std::string &sql)
{
	sqlite3 *db = nullptr;
	std::string error;
	if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
	    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
		error = db ? sqlite3_errmsg(db) : "out of memory";
	sqlite3_close(db);
	return error;
}

namespace suunto
{

const char *const dm4_schema =
    "create table Dive (DiveId integer primary key, StartTime integer, Note text, Duration integer, "
    "SourceSerialNumber text, Source text, MaxDepth real, SampleInterval integer, StartTemperature integer, "
    "BottomTemperature integer, StartPressure integer, EndPressure integer, CylinderWorkPressure integer, "
    "SurfacePressure integer, DiveTime integer, ProfileBlob blob, TemperatureBlob blob, PressureBlob blob);"
    "create table DiveMixture (DiveMixtureId integer primary key, DiveId integer, Oxygen real, Helium real, "
    "Size real, StartPressure integer, EndPressure integer);"
    "create table Mark (MarkId integer primary key, Time integer, Type integer, Value integer, DiveId "
    "integer);"
    "create table DiveTag (DiveTagId integer primary key, DiveId integer, Text text);";

// DM5 also keeps the per-value blob columns of DM4; the probe must still choose DM5.
const char *const dm5_schema =
    "create table Dive (DiveId integer primary key, StartTime integer, Note text, Duration integer, "
    "SourceSerialNumber text, SerialNumber text, Source text, MaxDepth real, SampleInterval integer, "
    "StartTemperature integer, BottomTemperature integer, StartPressure integer, EndPressure integer, "
    "SurfacePressure integer, DiveTime integer, ProfileBlob blob, TemperatureBlob blob, PressureBlob blob, "
    "SampleBlob blob, Deleted integer);"
    "create table DiveMixture (DiveMixtureId integer primary key, DiveId integer, Oxygen real, Helium real, "
    "Type integer, Label text, Size real, StartPressure integer, EndPressure integer);"
    "create table DiveGasChange (DiveGasChangeId integer primary key, DiveMixtureId integer, "
    "GasChangeTime integer);"
    "create table Mark (MarkId integer primary key, Time integer, Type integer, Value integer, DiveId "
    "integer);"
    "create table DiveTag (DiveTagId integer primary key, DiveId integer, Text text);";

// dive_time as the tools store it: 100 ns ticks since the year 1, with a fraction of a second
// the conversion drops.
const char *const dive_ticks = "636338919001234567";

inline std::string hex(const std::vector<uint8_t> &bytes)
{
	static const char digits[] = "0123456789ABCDEF";
	std::string out = "X'";
	for (uint8_t b : bytes) {
		out += digits[b >> 4];
		out += digits[b & 15];
	}
	return out + "'";
}

inline void put_le32(std::vector<uint8_t> &out, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		out.push_back((uint8_t)(v >> (8 * i)));
}

inline void put_float(std::vector<uint8_t> &out, float f)
{
	uint32_t bits;
	memcpy(&bits, &f, sizeof(bits));
	put_le32(out, bits);
}

inline std::string floats(std::initializer_list<float> values)
{
	std::vector<uint8_t> out;
	for (float f : values)
		put_float(out, f);
	return hex(out);
}

inline std::string int32s(std::initializer_list<int32_t> values)
{
	std::vector<uint8_t> out;
	for (int32_t v : values)
		put_le32(out, (uint32_t)v);
	return hex(out);
}

struct dm5_record {
	float depth;
	uint32_t pressure;	// 24 bits, little-endian
	uint8_t temperature[2]; // bytes 10 and 11: the temperature is byte 11 alone
};

// Records of the combined sample blob; every record starts with the size byte.
inline std::string dm5_blob(uint8_t first, size_t size, const std::vector<dm5_record> &records,
			    size_t cut = 0)
{
	std::vector<uint8_t> out;
	for (const dm5_record &r : records) {
		std::vector<uint8_t> rec(size, 0xee);
		rec[0] = first;
		std::vector<uint8_t> depth;
		put_float(depth, r.depth);
		std::copy(depth.begin(), depth.end(), rec.begin() + 3);
		rec[7] = (uint8_t)r.pressure;
		rec[8] = (uint8_t)(r.pressure >> 8);
		rec[9] = (uint8_t)(r.pressure >> 16);
		rec[10] = r.temperature[0];
		rec[11] = r.temperature[1];
		out.insert(out.end(), rec.begin(), rec.end());
	}
	out.resize(out.size() - cut);
	return hex(out);
}

// The blob of later tools, version 5: the version byte, then records of 30 bytes: the seconds
// since the record before, the depth in metres, an int32 left at 0x7fffffff, the temperature in
// degrees Celsius and four floats, each float left at FLT_MAX (bits 0x7f7fffff) for none.
const float dm5_none = 3.40282347e38f;

struct dm5_timed_record {
	uint16_t step;
	float depth, temperature;
};

inline std::vector<uint8_t> dm5_timed_blob(uint8_t version, const std::vector<dm5_timed_record> &records)
{
	std::vector<uint8_t> out{version};
	for (const dm5_timed_record &r : records) {
		out.push_back((uint8_t)r.step);
		out.push_back((uint8_t)(r.step >> 8));
		put_float(out, r.depth);
		put_le32(out, 0x7fffffff);
		put_float(out, r.temperature);
		for (int i = 0; i < 4; i++)
			put_float(out, dm5_none);
	}
	return out;
}

} // namespace suunto

namespace shearwater
{

const char *const schema_head =
    "create table system (dbVersion integer); insert into system values (12);"
    "create table dive_info (diveId integer primary key, timestamp integer, location text, site text, "
    "buddy text, notes text, imperialUnits integer, maxDepth real, maxTime integer, "
    "startSurfacePressure integer, computerSerial text, computerModel integer);"
    "create table dive_logs (diveId integer, number integer);";

// The record table with the air-integration columns, and as older versions keep it.
const char *const records_ai =
    "create table dive_log_records (id integer primary key, diveLogId integer, currentTime integer, "
    "currentDepth real, waterTemp real, averagePPO2 real, currentNdl integer, CNSPercent integer, "
    "decoCeiling real, fractionO2 real, fractionHe real, currentCircuitSetting integer, "
    "aiSensor0_PressurePSI integer, aiSensor1_PressurePSI integer);";
const char *const records_plain =
    "create table dive_log_records (id integer primary key, diveLogId integer, currentTime integer, "
    "currentDepth real, waterTemp real, averagePPO2 real, currentNdl integer, CNSPercent integer, "
    "decoCeiling real, fractionO2 real, fractionHe real, currentCircuitSetting integer);";

inline std::string schema(bool ai = true)
{
	return std::string(schema_head) + (ai ? records_ai : records_plain);
}

// A dive of the given id and number with the units and the computer given.
inline std::string dive_row(int id, int number, int imperial = 0, const std::string &model = "2")
{
	std::string n = std::to_string(id);
	return "insert into dive_info (diveId, timestamp, imperialUnits, maxDepth, maxTime, "
	       "startSurfacePressure, computerSerial, computerModel) values (" +
	       n + ", " + std::to_string(dive_time + 86400 * id) + ", " + std::to_string(imperial) +
	       ", 30.5, 45, 1013, '12345', " + model + "); insert into dive_logs values (" + n + ", " +
	       std::to_string(number) + ");";
}

// A record of the air-integrated table: dive, time, depth, mix, circuit and the two sensors.
inline std::string record(int dive, int time, const std::string &depth, const std::string &o2,
			  const std::string &he, int circuit = 1, const std::string &ai0 = "4092",
			  const std::string &ai1 = "4092")
{
	return "insert into dive_log_records (diveLogId, currentTime, currentDepth, waterTemp, averagePPO2, "
	       "currentNdl, CNSPercent, decoCeiling, fractionO2, fractionHe, currentCircuitSetting, "
	       "aiSensor0_PressurePSI, aiSensor1_PressurePSI) values (" +
	       std::to_string(dive) + ", " + std::to_string(time) + ", " + depth + ", 20, 1.3, 12, 7, 6.9, " +
	       o2 + ", " + he + ", " + std::to_string(circuit) + ", " + ai0 + ", " + ai1 + ");";
}

} // namespace shearwater

namespace cobalt
{

const char *const schema =
    "create table Dive (Id integer primary key, DiveStartTime text, LocationId integer, Units integer, "
    "MaxDepthPressure integer, DiveMinutes integer, SurfacePressure integer, SerialNumber text, "
    "IsViewDeleted integer);"
    "create table GasMixes (Id integer primary key, DiveID integer, FO2 integer, FHe integer, "
    "StartingPressure integer, EndingPressure integer, TankSize integer, TankPressure integer, "
    "TotalConsumption integer);"
    "create table Items (Id integer primary key, DiveId integer, Value1 integer);"
    "create table List (Id integer primary key, Type integer, Data text);"
    "create table TrackPoints (Id integer primary key, DiveId integer, runtime integer, DepthPressure "
    "integer, Temperature integer);";

inline std::string dive_row(int id, const std::string &serial = "null", int deleted = 0)
{
	return "insert into Dive values (" + std::to_string(id) + ", datetime(" + std::to_string(dive_time) +
	       " + 86400 * " + std::to_string(id) + ", 'unixepoch'), 3, 1, 3026, 2700, 1013, " + serial +
	       ", " + std::to_string(deleted) + ");";
}

// A list entry of a type attached to a dive.
inline std::string list_item(int id, int dive, int type, const std::string &text)
{
	std::string n = std::to_string(id);
	return "insert into List values (" + n + ", " + std::to_string(type) + ", " + text +
	       "); insert into Items (DiveId, Value1) values (" + std::to_string(dive) + ", " + n + ");";
}

} // namespace cobalt

namespace divinglog
{

const char *const schema =
    "create table DBInfo (PrgName text); insert into DBInfo values ('Diving Log');"
    "create table Logbook (ID integer primary key, Number integer, Divedate text, Entrytime text, "
    "Country text, City text, Place text, Buddy text, Comments text, Depth real, Divetime real, "
    "Divemaster text, Airtemp integer, Watertemp integer, Weight real, Divesuit text, Computer text, "
    "Visibility text, SupplyType text, UUID text, TankSize real, PresS real, PresE real, PresW real, "
    "O2 real, He real, DblTank integer, ProfileInt integer, Profile text, Profile2 text, Profile3 text, "
    "Profile4 text, Profile5 text);"
    "create table Tank (ID integer primary key, LogID integer, TankID integer, TankSize real, PresS real, "
    "PresE real, PresW real, O2 real, He real, DblTank integer);"
    "create table DeletedRecords (ID integer primary key, UUID text);";

// A dive of this ID on the day after the one before, at 09:05.
inline std::string dive_row(int id, const std::string &uuid = "null")
{
	return "insert into Logbook (ID, Number, Divedate, Entrytime, UUID) values (" + std::to_string(id) +
	       ", " + std::to_string(id) + ", date(" + std::to_string(dive_time) + " + 86400 * (" +
	       std::to_string(id) + " - 1), 'unixepoch'), '09:05', " + uuid + ");";
}

} // namespace divinglog

} // namespace db_fixture

#endif
