#ifndef TESTS_CORE_IMPORT_CSV_IMPORT_HELPERS_H
#define TESTS_CORE_IMPORT_CSV_IMPORT_HELPERS_H

// The fixture and record checks of the text log import tests.
#include "core/import/import-csv.h"

#include <gtest/gtest.h>

#include <libxslt/xslt.h>

#include <QCoreApplication>
#include <QTranslator>

#include <math.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/gas.h"
#include "core/tag.h"
#include "core/timeconv.h"
#include "core/translation.h"
#include "support/tempdir.h"
#include "tests/core/xml_helpers.h"

namespace
{

// Name and value pairs as a caller writes them: numbers plain, texts in double quotes.
using Params = std::vector<std::pair<std::string, std::string>>;

struct SampleSeen {
	int time, depth_mm;
	uint32_t temp_mk;
	int mbar;
	bool operator==(const SampleSeen &o) const
	{
		return time == o.time && depth_mm == o.depth_mm && temp_mk == o.temp_mk && mbar == o.mbar;
	}
};

inline std::ostream &operator<<(std::ostream &os, const SampleSeen &s)
{
	return os << "{" << s.time << " s, " << s.depth_mm << " mm, " << s.temp_mk << " mK, " << s.mbar
		  << " mbar}";
}

inline std::vector<SampleSeen> samples_of(const struct dive *d)
{
	std::vector<SampleSeen> seen;
	for (int i = 0; d && i < d->dc.samples; i++) {
		const struct sample *s = &d->dc.sample[i];
		seen.push_back({s->time.seconds, s->depth.mm, s->temperature.mkelvin, s->pressure[0].mbar});
	}
	return seen;
}

inline std::string extra(const struct divecomputer *dc, const char *key)
{
	for (const struct extra_data *e = dc->extra_data; e; e = e->next) {
		if (!strcmp(e->key, key))
			return e->value;
	}
	return "(none)";
}

class CsvImportTest : public LogTest
{
      protected:
	TempDir dir;

	std::string make(const std::string &name, const std::string &content)
	{
		std::string path = dir.file(name);
		write_file(path, content);
		return path;
	}
	// Imports text through parse_csv_file with the given template (the list's values are heap
	// copies, as a caller hands them in).
	int import(const std::string &text, const char *csvtemplate, const Params &params)
	{
		std::string path = make("in.csv", text);
		std::vector<const char *> list(2 * params.size() + 8, nullptr);
		for (size_t i = 0; i < params.size(); i++) {
			list[2 * i] = params[i].first.c_str();
			list[2 * i + 1] = strdup(params[i].second.c_str());
		}
		return parse_csv_file(path.c_str(), list.data(), (int)(2 * params.size()), csvtemplate);
	}
	// The same through parse_manual_file, which releases names and values.
	int import_manual(const std::string &text, const Params &params)
	{
		std::string path = make("manual.csv", text);
		std::vector<const char *> list(2 * params.size() + 8, nullptr);
		for (size_t i = 0; i < params.size(); i++) {
			list[2 * i] = strdup(params[i].first.c_str());
			list[2 * i + 1] = strdup(params[i].second.c_str());
		}
		return parse_manual_file(path.c_str(), list.data(), (int)(2 * params.size()));
	}
	static struct dive *dive(int i) { return i < dive_table.nr ? dive_table.dives[i] : nullptr; }
	// A dive already in the log that a failing import must leave alone.
	void keep_one_dive()
	{
		ASSERT_EQ(read("<divelog program='tolvenmark' version='3'><dives><dive number='7' "
			       "date='2010-01-01'><notes>mine</notes></dive></dives></divelog>"),
			  0);
	}
	static void expect_kept_dive()
	{
		ASSERT_GE(dive_table.nr, 1);
		EXPECT_STREQ(dive_table.dives[0]->notes, "mine");
		EXPECT_EQ(dive_table.dives[0]->number, 7);
	}
	void TearDown() override
	{
		verbose = 0;
		LogTest::TearDown();
	}
};

// The local date and time to the minute, as the imports stamp a dive without a date.
inline timestamp_t now_to_the_minute()
{
	time_t now = time(nullptr);
	struct tm tm;
	localtime_r(&now, &tm);
	return utc_time(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

} // namespace

#endif
