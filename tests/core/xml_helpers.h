#ifndef TESTS_CORE_XML_HELPERS_H
#define TESTS_CORE_XML_HELPERS_H

// Shared set-up of the XML reader, writer and opener tests: every test starts from an empty log.

#include <gtest/gtest.h>

#include <string>

#include <libxml/tree.h>

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/parse-xml.h"
#include "core/parse.h"
#include "core/pref.h"
#include "support/whole_log.h"

// The text content of a stylesheet result's root element; the result is released. Empty when
// there is no result.
inline std::string result_text(xmlDocPtr out)
{
	std::string text;
	if (out) {
		xmlChar *content = xmlNodeGetContent(xmlDocGetRootElement(out));
		text = content ? (const char *)content : "";
		xmlFree(content);
		xmlFreeDoc(out);
	}
	return text;
}

class LogTest : public ::testing::Test
{
      protected:
	void SetUp() override { clear_whole_log(); }
	void TearDown() override { clear_whole_log(); }

	// Reads a document into the main dive table; returns parse_xml_buffer's result.
	int read(const std::string &xml, const char **params = nullptr)
	{
		return parse_xml_buffer("test.xml", xml.c_str(), (int)xml.size(), &dive_table, params);
	}
	// The first dive of a document holding one dive element around the given content.
	struct dive *one_dive(const std::string &attributes, const std::string &content = "")
	{
		std::string xml = "<divelog program='tolvenmark' version='3'><dives><dive date='2017-06-24' "
				  "time='09:05:00' " +
				  attributes + ">" + content + "</dive></dives></divelog>";
		EXPECT_EQ(read(xml), 0);
		return dive_table.nr ? dive_table.dives[0] : nullptr;
	}
	// The first sample of a dive whose first dive computer holds the given samples.
	struct sample *samples(const std::string &content, int *count = nullptr)
	{
		struct dive *d = one_dive("", "<divecomputer>" + content + "</divecomputer>");
		if (count)
			*count = d ? d->dc.samples : 0;
		return d && d->dc.samples ? d->dc.sample : nullptr;
	}
};

#endif
