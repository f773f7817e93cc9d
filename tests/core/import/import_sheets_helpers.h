/*
 * Loads XML that must hold exactly one dive and walks the linked lists of a dive computer: a test
 * takes the dive from the fixture and hands its computer to the two look-ups.
 */
#ifndef TESTS_CORE_IMPORT_IMPORT_SHEETS_HELPERS_H
#define TESTS_CORE_IMPORT_IMPORT_SHEETS_HELPERS_H

// The fixture and record look-ups of the import stylesheet tests.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxslt/xsltutils.h>

#include "core/device.h"
#include "core/qthelper-xslt.h"
#include "core/tag.h"
#include "support/tempdir.h"
#include "tests/core/xml_helpers.h"

namespace
{

class ImportSheetTest : public LogTest
{
      protected:
	struct dive *only_dive(const std::string &xml)
	{
		EXPECT_EQ(read(xml), 0);
		EXPECT_EQ(get_error_string(), "") << xml;
		EXPECT_EQ(dive_table.nr, 1) << xml;
		return dive_table.nr == 1 ? dive_table.dives[0] : nullptr;
	}
};

inline std::string extra_value(const struct divecomputer *dc, const char *key)
{
	for (const struct extra_data *e = dc->extra_data; e; e = e->next) {
		if (!strcmp(e->key, key))
			return e->value;
	}
	return "(none)";
}

inline const struct event *find_event(const struct divecomputer *dc, const char *name, int nth = 0)
{
	for (const struct event *ev = dc->events; ev; ev = ev->next) {
		// The count only drops on a name match, since && stops before nth-- otherwise: with nth 1
		// the first match is passed over and the second is returned.
		if (!strcmp(ev->name, name) && nth-- == 0)
			return ev;
	}
	return nullptr;
}

} // namespace

#endif
