// The stylesheets compiled once and shared: each transform of a shared sheet gives what a sheet
// compiled for it alone gives, whatever ran before it and on whichever thread, and the raised
// limits of an import hold for its own thread only.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <libxml/parser.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>

#include "core/qthelper-xslt.h"

namespace
{

// The whole result as text; empty when there is none. The result is released.
std::string serialized(xmlDocPtr out, xsltStylesheetPtr sheet)
{
	std::string text;
	xmlChar *buffer = nullptr;
	int len = 0;
	if (out && xsltSaveResultToString(&buffer, &len, out, sheet) == 0 && buffer)
		text.assign((const char *)buffer, len);
	xmlFree(buffer);
	xmlFreeDoc(out);
	return text;
}

struct Transform {
	const char *sheet;
	std::string input;
	std::vector<const char *> params; // name, value, ..., none
};

// Applies a transform to a fresh parse of its input with the given sheet.
std::string run(const Transform &t, xsltStylesheetPtr sheet)
{
	xmlDocPtr doc = xmlReadMemory(t.input.data(), (int)t.input.size(), "in.xml", nullptr, 0);
	EXPECT_NE(doc, nullptr);
	std::vector<const char *> params = t.params;
	params.push_back(nullptr);
	std::string out = serialized(apply_stylesheet(sheet, doc, params.data()), sheet);
	xmlFreeDoc(doc);
	return out;
}

// What a sheet compiled for this transform alone gives.
std::string run_alone(const Transform &t)
{
	xsltStylesheetPtr sheet = get_stylesheet(t.sheet);
	EXPECT_NE(sheet, nullptr) << t.sheet;
	std::string out = run(t, sheet);
	xsltFreeStylesheet(sheet);
	return out;
}

std::string uddf_dive(int samples)
{
	std::string s =
	    "<uddf xmlns='http://www.streit.cc/uddf/3.2/'><gasdefinitions><mix id='m1'><o2>0.32</o2>"
	    "</mix></gasdefinitions><profiledata><repetitiongroup><dive><informationbeforedive>"
	    "<datetime>2017-06-24T09:05:00</datetime></informationbeforedive><samples>";
	for (int i = 0; i < samples; i++)
		s += "<waypoint><divetime>" + std::to_string(i * 10) + "</divetime><depth>" +
		     std::to_string(i % 30) + ".5</depth>" + (i == 0 ? "<switchmix ref='m1'/>" : "") +
		     "</waypoint>";
	return s + "</samples></dive></repetitiongroup></profiledata></uddf>";
}

// Sheets with parameters, our extension functions (the CSV lists) and keys (UDDF).
const std::vector<Transform> transforms = {
    {"av1.xslt",
     "<AV1>0:00 0\n0:10 5\n0:20 7\n</AV1>",
     {"timeField", "0", "depthField", "1", "date", "20170624"}},
    {"av1.xslt",
     "<AV1>0:00 0\n0:10 5\n</AV1>",
     {"timeField", "0", "depthField", "1", "date", "20190101", "hw", "Box"}},
    {"tolvenmarkcsv.xslt",
     "<TolvenmarkCSV>number,date,time,duration,maxdepth\n7,2017-06-24,09:05,45:30,21.5\n</TolvenmarkCSV>",
     {}},
    {"tolvenmarkcsv.xslt",
     "<TolvenmarkCSV>n;d;t\n8;2018-01-02;10:00\n</TolvenmarkCSV>",
     {"separatorIndex", "2"}},
    {"uddf.xslt", uddf_dive(20), {}},
};

TEST(SharedStylesheets, CompiledOnceAndOnlyOurs)
{
	xsltStylesheetPtr uddf = shared_stylesheet("uddf.xslt");
	ASSERT_NE(uddf, nullptr);
	EXPECT_EQ(shared_stylesheet("uddf.xslt"), uddf);
	EXPECT_NE(shared_stylesheet("av1.xslt"), uddf);
	for (int round = 0; round < 2; round++) {
		EXPECT_EQ(shared_stylesheet(nullptr), nullptr);
		EXPECT_EQ(shared_stylesheet("missing.xslt"), nullptr);
		EXPECT_EQ(shared_stylesheet("/etc/passwd"), nullptr);
		EXPECT_EQ(shared_stylesheet("../xslt/uddf.xslt"), uddf) << "only the last path piece counts";
	}
}

TEST(SharedStylesheets, EveryTransformGivesWhatASheetOfItsOwnGives)
{
	std::vector<std::string> expected;
	for (const Transform &t : transforms) {
		expected.push_back(run_alone(t));
		EXPECT_NE(expected.back().find("<dive"), std::string::npos)
		    << t.sheet << ": " << expected.back();
	}
	// Forwards and backwards, so that each sheet runs after others and after itself with other
	// parameters.
	for (int round = 0; round < 2; round++) {
		for (size_t k = 0; k < transforms.size(); k++) {
			size_t i = round ? transforms.size() - 1 - k : k;
			EXPECT_EQ(run(transforms[i], shared_stylesheet(transforms[i].sheet)), expected[i])
			    << transforms[i].sheet << " " << i;
		}
	}
}

TEST(SharedStylesheets, AStoppedTransformLeavesTheSheetWhole)
{
	// A line of too many cells stops the conversion in our CSV function.
	Transform wide = {
	    "tolvenmarkcsv.xslt", "<TolvenmarkCSV>n\n" + std::string(20000, ',') + "\n</TolvenmarkCSV>", {}};
	testing::internal::CaptureStderr();
	EXPECT_EQ(run(wide, shared_stylesheet(wide.sheet)), "");
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(run(transforms[2], shared_stylesheet(transforms[2].sheet)), run_alone(transforms[2]));
}

TEST(SharedStylesheets, ThreadsTransformWithOneSheetAtOnce)
{
	std::vector<std::string> expected;
	for (const Transform &t : transforms)
		expected.push_back(run_alone(t));
	const int threads = 4, rounds = 10;
	std::vector<std::vector<std::string>> got(threads);
	std::vector<std::thread> running;
	for (int n = 0; n < threads; n++) {
		running.emplace_back([n, &got] {
			for (int r = 0; r < rounds; r++) {
				const Transform &t = transforms[(n + r) % transforms.size()];
				got[n].push_back(run(t, shared_stylesheet(t.sheet)));
			}
		});
	}
	for (std::thread &t : running)
		t.join();
	for (int n = 0; n < threads; n++) {
		ASSERT_EQ(got[n].size(), (size_t)rounds);
		for (int r = 0; r < rounds; r++)
			EXPECT_EQ(got[n][r], expected[(n + r) % transforms.size()]) << n << " " << r;
	}
}

TEST(SharedStylesheets, RaisedLimitsHoldForTheirThreadOnly)
{
	// Two templates deep is too little for any sheet; libxslt says so on stderr.
	testing::internal::CaptureStderr();
	const int depth = xsltMaxDepth;
	xsltMaxDepth = 2;
	const Transform &t = transforms[0];
	auto converts = [&t] { return !run(t, shared_stylesheet(t.sheet)).empty(); };
	auto converts_elsewhere = [&converts] {
		bool result = true;
		std::thread other([&] { result = converts(); });
		other.join();
		return result;
	};
	EXPECT_FALSE(converts());
	{
		xslt_limits_scope outer;
		EXPECT_TRUE(converts());
		EXPECT_FALSE(converts_elsewhere());
		{
			xslt_limits_scope inner;
			EXPECT_TRUE(converts());
		}
		EXPECT_TRUE(converts()) << "the outer scope still holds";
		EXPECT_EQ(xsltMaxDepth, 2) << "nothing global changes";
	}
	EXPECT_FALSE(converts());
	xsltMaxDepth = depth;
	testing::internal::GetCapturedStderr();
	EXPECT_TRUE(converts());
}

} // namespace
