#ifndef TESTS_CORE_IMPORT_DB_HELPERS_H
#define TESTS_CORE_IMPORT_DB_HELPERS_H

// Foreign SQLite databases, made by the tests from SQL scripts and read through the file opener.

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/file.h"
#include "db_fixtures.h"
#include "support/tempdir.h"
#include "tests/core/xml_helpers.h"

// The schema with the column ("Name type") of the table stored as RawName, so that the rows can
// be filled through RawName before failing_column makes the column fail.
inline std::string raw_column(std::string schema, const std::string &table, const std::string &column)
{
	size_t at = schema.find(column, schema.find("create table " + table + " ("));
	return schema.replace(at, column.size(), "Raw" + column);
}

// SQL that gives the column its name back and makes it fail to read for the rows where the
// condition holds: their value is longer than the reader lets SQLite build. It runs after the rows
// are in. The condition may not hold a single quote.
inline std::string failing_column(const std::string &table, const std::string &name,
				  const std::string &condition)
{
	return "alter table " + table + " rename column Raw" + name + " to " + name + "; update " + table +
	       " set " + name + " = zeroblob(17000000) where " + condition + ";";
}

class DatabaseTest : public LogTest
{
      protected:
	TempDir dir;

	std::string make_db(const std::string &name, const std::string &sql)
	{
		std::string path = dir.file(name);
		EXPECT_EQ(db_fixture::make_database(path, sql), "");
		return path;
	}
	// Reads the file through the opener; the file must come out of it unchanged.
	int load(const std::string &path, std::string *err = nullptr)
	{
		std::string before = read_file(path);
		testing::internal::CaptureStderr();
		int ret = parse_file(path.c_str());
		std::string stderr_text = testing::internal::GetCapturedStderr();
		if (err)
			*err = stderr_text;
		EXPECT_EQ(read_file(path), before) << "the database was modified";
		EXPECT_EQ(cur_dive, nullptr) << "a dive was left open";
		EXPECT_FALSE(in_settings) << "a known-computer record was left open";
		return ret;
	}
	struct dive *dive(int i) { return i < dive_table.nr ? dive_table.dives[i] : nullptr; }
	static std::vector<struct sample> samples(const struct dive *d)
	{
		return std::vector<struct sample>(d->dc.sample, d->dc.sample + d->dc.samples);
	}
	// The events of the dive's first dive computer with this name, in time order.
	static std::vector<const struct event *> events(const struct dive *d, const char *name)
	{
		std::vector<const struct event *> found;
		for (const struct event *ev = d->dc.events; ev; ev = ev->next)
			if (!strcmp(ev->name, name))
				found.push_back(ev);
		return found;
	}
	static std::string site_name(const struct dive *d)
	{
		const struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid);
		return ds && ds->name ? ds->name : "";
	}
	// Loads a database whose reader stops: the handler's line and the outer one on standard
	// error, and a report that names the file and its kind.
	void expect_stop(const std::string &path, const std::string &handler, const std::string &kind)
	{
		std::string err;
		EXPECT_EQ(load(path, &err), -1);
		EXPECT_EQ(err,
			  "Database query " + handler + " failed.\nDatabase query failed '" + path + "'.\n");
		std::string report = get_error_string();
		EXPECT_NE(report.find(kind), std::string::npos) << report;
		EXPECT_NE(report.find(path), std::string::npos) << report;
	}
	static void expect_known_computer(const char *model, const char *serial, uint32_t deviceid)
	{
		auto nodes = dcList.snapshot();
		ASSERT_EQ(nodes.size(), 1);
		EXPECT_EQ(nodes[0].model.toStdString(), model);
		EXPECT_EQ(nodes[0].serialNumber.toStdString(), serial);
		EXPECT_EQ(nodes[0].deviceId, deviceid);
	}
};

#endif
