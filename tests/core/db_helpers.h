#ifndef TESTS_CORE_DB_HELPERS_H
#define TESTS_CORE_DB_HELPERS_H

// Foreign SQLite databases, made by the tests from SQL scripts and read through the file opener.

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <sqlite3.h>

#include "core/file.h"
#include "support/tempdir.h"
#include "xml_helpers.h"

// SQL that makes a generated column defined "as (<raw>)" fail with an error for the rows where the
// condition holds. It runs after the rows are in, because SQLite also computes the column on
// insert. Neither text may hold a single quote.
inline std::string failing_column(const std::string &table, const std::string &raw,
				  const std::string &condition)
{
	return "pragma writable_schema = on;"
	       "update sqlite_master set sql = replace(sql, 'as (" +
	       raw + ")', 'as (case when " + condition + " then abs(-9223372036854775807 - 1) else " + raw +
	       " end)') where name = '" + table + "';";
}

class DatabaseTest : public LogTest
{
      protected:
	TempDir dir;

	std::string make_db(const std::string &name, const std::string &sql)
	{
		std::string path = dir.file(name);
		sqlite3 *db = nullptr;
		EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
		EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
		    << sqlite3_errmsg(db);
		sqlite3_close(db);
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
	// The opener's answer for a reader that stopped: the per-dive line, then the outer one.
	static std::string stopped(const std::string &handler, const std::string &path)
	{
		return "Database query " + handler + " failed.\nDatabase query failed '" + path + "'.\n";
	}
};

#endif
