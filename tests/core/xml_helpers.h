#ifndef TESTS_CORE_XML_HELPERS_H
#define TESTS_CORE_XML_HELPERS_H

// Shared set-up of the XML reader, writer and opener tests: every test starts from an empty log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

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

// An exported document with XPath look-ups; the UDDF namespace is the prefix u.
class Xml
{
      public:
	explicit Xml(const std::string &text)
	    : doc_(xmlReadMemory(text.c_str(), (int)text.size(), "export", nullptr, XML_PARSE_NONET))
	{
	}
	~Xml() { xmlFreeDoc(doc_); }
	Xml(const Xml &) = delete;
	Xml &operator=(const Xml &) = delete;
	bool ok() const { return doc_ != nullptr; }
	// The string value of an expression.
	std::string operator[](const std::string &expr) const
	{
		if (!doc_)
			return "(not well-formed)";
		xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
		xmlXPathRegisterNs(ctx, BAD_CAST "u", BAD_CAST "http://www.streit.cc/uddf/3.2/");
		xmlXPathObjectPtr obj = xmlXPathEvalExpression(BAD_CAST("string(" + expr + ")").c_str(), ctx);
		std::string result =
		    obj && obj->stringval ? (const char *)obj->stringval : "(bad expression)";
		xmlXPathFreeObject(obj);
		xmlXPathFreeContext(ctx);
		return result;
	}
	// The string values of the nodes an expression selects.
	std::vector<std::string> all(const std::string &expr) const
	{
		std::vector<std::string> values;
		if (!doc_)
			return values;
		xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
		xmlXPathRegisterNs(ctx, BAD_CAST "u", BAD_CAST "http://www.streit.cc/uddf/3.2/");
		xmlXPathObjectPtr obj = xmlXPathEvalExpression(BAD_CAST expr.c_str(), ctx);
		for (int i = 0; obj && obj->nodesetval && i < obj->nodesetval->nodeNr; i++) {
			xmlChar *v = xmlXPathCastNodeToString(obj->nodesetval->nodeTab[i]);
			values.push_back(v ? (const char *)v : "");
			xmlFree(v);
		}
		xmlXPathFreeObject(obj);
		xmlXPathFreeContext(ctx);
		return values;
	}

      private:
	xmlDocPtr doc_;
};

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
