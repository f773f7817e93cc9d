/*
 * Tests the calls that create, feed, read and free a parser, together with the sample statistics,
 * the text dump and the date functions. A tiny parser with its own table of entries takes the
 * place of a device family: dc_parser_set_data stores the pointer and size, and the field and
 * sample entries read those same bytes, so the expected values follow from short arrays. A second
 * table without entries shows what the calls answer when an entry is missing. A parser is
 * allocated, given its data, read and destroyed in that order, and the dive array must outlive it.
 */
#include "dclib/parser.h"

#include "parser-private.h"
#include "sim/context.h"
#include "sim/memdevice.h"
#include "sim/parserdump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A small parser that serves its dive bytes as "serial" text fields: the kind of family parser
// that used to hand out text the caller had to free.
struct text_parser_t {
	// This must stay the first member: the entries receive a dc_parser_t pointer and cast it back
	// to text_parser_t.
	dc_parser_t base;
	// The counter belongs to the test. It is raised when the parser is destroyed, so it must
	// outlive the parser.
	int *destroyed;
};

dc_status_t text_set_data(dc_parser_t *, const unsigned char *, unsigned int)
{
	return DC_STATUS_SUCCESS;
}

dc_status_t text_field(dc_parser_t *parser, dc_field_type_t type, unsigned int flags, void *value)
{
	if (type != DC_FIELD_STRING)
		return DC_STATUS_UNSUPPORTED;
	// flags is the index of the text, one per dive byte; an index past the last byte answers
	// unsupported.
	if (flags >= parser->size)
		return DC_STATUS_UNSUPPORTED;
	return dc_parser_string_fieldf(parser, static_cast<dc_field_string_t *>(value), "Serial", "%08u",
				       parser->data[flags]);
}

dc_status_t text_samples(dc_parser_t *parser, dc_sample_callback_t callback, void *userdata)
{
	// Byte i gives the time i * 10 and a depth of a tenth of its value: {50, 183} gives 5.0 at 0 s
	// and 18.3 at 10 s.
	for (unsigned int i = 0; i < parser->size; ++i) {
		dc_sample_value_t v;
		v.time = i * 10;
		callback(DC_SAMPLE_TIME, v, userdata);
		v.depth = parser->data[i] / 10.0;
		callback(DC_SAMPLE_DEPTH, v, userdata);
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t text_destroy(dc_parser_t *parser)
{
	++*reinterpret_cast<text_parser_t *>(parser)->destroyed;
	// The failing status is deliberate: it lets a test see that dc_parser_destroy passes the
	// entry's result on.
	return DC_STATUS_IO;
}

// The size at the front makes dc_parser_allocate reserve the larger struct, with room for the
// counter pointer behind the base.
const dc_parser_vtable_t text_parser_vtable = {
    sizeof(text_parser_t), DC_FAMILY_NULL, text_set_data, nullptr, text_field, text_samples, text_destroy,
};

const dc_parser_vtable_t empty_parser_vtable = {
    sizeof(dc_parser_t), DC_FAMILY_NULL, nullptr, nullptr, nullptr, nullptr, nullptr,
};

dc_parser_t *text_parser(dc_context_t *context, int *destroyed)
{
	dc_parser_t *parser = dc_parser_allocate(context, &text_parser_vtable);
	if (parser)
		reinterpret_cast<text_parser_t *>(parser)->destroyed = destroyed;
	return parser;
}

void no_samples(dc_sample_type_t, dc_sample_value_t, void *) {}

} // namespace

TEST(DcParser, CreationRefusesMissingArgumentsAndUnknownFamilies)
{
	dcsim::Context ctx;
	// This address is no parser and is never used as one. It is a marker: a call that refuses its
	// arguments must leave it as it was.
	dc_parser_t *parser = reinterpret_cast<dc_parser_t *>(&ctx);
	EXPECT_EQ(dc_parser_new(&parser, nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_parser_new2(&parser, ctx, nullptr, 0, 0), DC_STATUS_INVALIDARGS) << "family NULL";
	dcsim::MemModel m;
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	EXPECT_EQ(dc_parser_new(&parser, device), DC_STATUS_INVALIDARGS) << "family NULL";
	EXPECT_EQ(parser, reinterpret_cast<dc_parser_t *>(&ctx)) << "left unchanged";
	dc_device_close(device);

	dc_iterator_t *it = nullptr;
	dc_descriptor_iterator(&it);
	const dc_descriptor_t *d = nullptr;
	dc_iterator_next(it, &d);
	// Here the descriptor is a real one, so the null output is the reason for the refusal.
	EXPECT_EQ(dc_parser_new2(nullptr, ctx, d, 0, 0), DC_STATUS_INVALIDARGS);
	dc_iterator_free(it);
}

TEST(DcParser, FamiliesWithoutParserAnswerUnsupportedAndHandOutNothing)
{
	dcsim::Context ctx;
	dc_iterator_t *it = nullptr;
	ASSERT_EQ(dc_descriptor_iterator(&it), DC_STATUS_SUCCESS);
	const dc_descriptor_t *d = nullptr;
	while (dc_iterator_next(it, &d) == DC_STATUS_SUCCESS) {
		// The marker is set again for each model: an unsupported family must replace it with null,
		// unlike the refused arguments in the test above.
		dc_parser_t *parser = reinterpret_cast<dc_parser_t *>(&ctx);
		dc_status_t rc = dc_parser_new2(&parser, nullptr, d, 0, 0);
		EXPECT_NE(rc, DC_STATUS_INVALIDARGS) << "every family of the table has a row";
		if (rc == DC_STATUS_UNSUPPORTED)
			EXPECT_EQ(parser, nullptr) << dc_descriptor_get_product(d);
		else if (rc == DC_STATUS_SUCCESS)
			dc_parser_destroy(parser);
	}
	dc_iterator_free(it);
}

TEST(DcParser, DispatchWithoutParserOrEntryIsUnsupported)
{
	dc_parser_t *bare = dc_parser_allocate(nullptr, &empty_parser_vtable);
	ASSERT_NE(bare, nullptr) << "parsers accept a null context";
	dc_datetime_t dt;
	unsigned int value;
	// A null parser and a parser without entries must answer alike, so the same calls run over
	// both.
	for (dc_parser_t *parser : {static_cast<dc_parser_t *>(nullptr), bare}) {
		EXPECT_EQ(dc_parser_set_data(parser, nullptr, 0), DC_STATUS_UNSUPPORTED);
		EXPECT_EQ(dc_parser_get_datetime(parser, &dt), DC_STATUS_UNSUPPORTED);
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &value), DC_STATUS_UNSUPPORTED);
		EXPECT_EQ(dc_parser_samples_foreach(parser, no_samples, nullptr), DC_STATUS_UNSUPPORTED);
	}
	EXPECT_EQ(dc_parser_get_type(nullptr), DC_FAMILY_NULL);
	EXPECT_EQ(dc_parser_destroy(nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_destroy(bare), DC_STATUS_SUCCESS);
	EXPECT_FALSE(dc_parser_isinstance(nullptr, &empty_parser_vtable));
}

TEST(DcParser, SetDataKeepsTheCallersBytesAndSamplesFeedStatistics)
{
	dcsim::Context ctx;
	int destroyed = 0;
	dc_parser_t *parser = text_parser(ctx, &destroyed);
	ASSERT_NE(parser, nullptr);
	EXPECT_TRUE(dc_parser_isinstance(parser, &text_parser_vtable));
	EXPECT_EQ(parser->context, ctx.get());
	const unsigned char dive[] = {50, 183, 120};
	ASSERT_EQ(dc_parser_set_data(parser, dive, 3), DC_STATUS_SUCCESS);
	// This compares addresses: the parser keeps the caller's pointer and makes no copy.
	EXPECT_EQ(parser->data, dive);
	EXPECT_EQ(parser->size, 3u);

	sample_statistics_t stats = SAMPLE_STATISTICS_INITIALIZER;
	ASSERT_EQ(dc_parser_samples_foreach(parser, sample_statistics_cb, &stats), DC_STATUS_SUCCESS);
	// The third sample is at 2 * 10 = 20 s, and the deepest is the middle one, 183 / 10 = 18.3.
	EXPECT_EQ(stats.divetime, 20u);
	EXPECT_DOUBLE_EQ(stats.maxdepth, 18.3);

	EXPECT_EQ(dc_parser_destroy(parser), DC_STATUS_IO) << "the destroy entry's status is returned";
	EXPECT_EQ(destroyed, 1);
}

TEST(DcParser, TextFieldsBelongToTheParser)
{
	// Run under the leak checker: the caller frees nothing, and nothing leaks.
	int destroyed = 0;
	dc_parser_t *parser = text_parser(nullptr, &destroyed);
	const unsigned char dive[] = {7, 42};
	dc_parser_set_data(parser, dive, 2);
	dc_field_string_t first = {}, second = {}, again = {};
	ASSERT_EQ(dc_parser_get_field(parser, DC_FIELD_STRING, 0, &first), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_parser_get_field(parser, DC_FIELD_STRING, 1, &second), DC_STATUS_SUCCESS);
	// Index 0 is asked for twice with another text between, which would show a buffer shared by
	// the texts.
	ASSERT_EQ(dc_parser_get_field(parser, DC_FIELD_STRING, 0, &again), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_STRING, 2, &again), DC_STATUS_UNSUPPORTED);
	EXPECT_STREQ(first.desc, "Serial");
	EXPECT_STREQ(first.value, "00000007");
	EXPECT_STREQ(second.value, "00000042");
	EXPECT_STREQ(first.value, "00000007") << "earlier texts stay valid while the parser lives";
	EXPECT_STREQ(again.value, "00000007");
	dc_parser_destroy(parser);
}

TEST(DcParser, DumpShowsWhatTheParserHolds)
{
	int destroyed = 0;
	dc_parser_t *parser = text_parser(nullptr, &destroyed);
	const unsigned char dive[] = {50, 183};
	dc_parser_set_data(parser, dive, 2);
	// No date or dive time line appears, because the table has no date entry and text_field
	// refuses any type but strings.
	const std::string expect = "string 0 Serial: 00000050\n"
				   "string 1 Serial: 00000183\n"
				   "samples\n"
				   "time 0\n"
				   "  depth 5.00\n"
				   "time 10\n"
				   "  depth 18.30\n";
	std::string got = dcsim::dump_parser(parser);
	EXPECT_EQ(dcsim::first_difference(expect, got), "");
	EXPECT_EQ(dcsim::first_difference(expect, got + "time 20\n"), "line 8\n- <end>\n+ time 20");
	dc_parser_destroy(parser);
}

TEST(DcParser, StringFieldCopiesDeviceTextVerbatim)
{
	dc_parser_t *parser = dc_parser_allocate(nullptr, &empty_parser_vtable);
	std::string device_text = "%s%n%x";
	dc_field_string_t field = {};
	ASSERT_EQ(dc_parser_string_field(parser, &field, "Firmware", device_text.c_str()), DC_STATUS_SUCCESS);
	// Changing the source after the call shows that the field holds a copy. The per cent signs
	// must come out as they went in, since device text is not a format.
	device_text[0] = 'X';
	EXPECT_STREQ(field.value, "%s%n%x");
	ASSERT_EQ(dc_parser_string_field(parser, &field, "Empty", nullptr), DC_STATUS_SUCCESS);
	EXPECT_STREQ(field.value, "");
	EXPECT_EQ(dc_parser_string_field(parser, nullptr, "x", "y"), DC_STATUS_INVALIDARGS);
	dc_parser_destroy(parser);
}

TEST(DcParser, SampleStatisticsKeepsLastTimeAndDeepestDepth)
{
	sample_statistics_t stats = SAMPLE_STATISTICS_INITIALIZER;
	dc_sample_value_t v;
	v.time = 10;
	sample_statistics_cb(DC_SAMPLE_TIME, v, &stats);
	// The members of v share storage, so each value is set just before the call that reads it.
	v.depth = 5.0;
	sample_statistics_cb(DC_SAMPLE_DEPTH, v, &stats);
	v.time = 20;
	sample_statistics_cb(DC_SAMPLE_TIME, v, &stats);
	v.depth = 4.0;
	sample_statistics_cb(DC_SAMPLE_DEPTH, v, &stats);
	// The value is larger than both depths, so it would show up in maxdepth if it were taken for
	// one.
	v.temperature = 99.0;
	sample_statistics_cb(DC_SAMPLE_TEMPERATURE, v, &stats);
	EXPECT_EQ(stats.divetime, 20u);
	EXPECT_DOUBLE_EQ(stats.maxdepth, 5.0);
}

TEST(DcDatetime, MktimeReadsUtcWallClockMinusTheOffset)
{
	struct {
		dc_datetime_t dt;
		// The ticks count seconds from 1970 in UTC. 12:00 at an offset of 3600 is 11:00 UTC, 3600
		// less than the row without a zone; an offset of -7200 makes it 14:00 UTC, 7200 more. A
		// missing zone counts as offset 0.
		dc_ticks_t expect;
	} cases[] = {
	    {{2017, 3, 1, 12, 0, 0, 3600}, 1488366000},		    // 11:00 UTC
	    {{2017, 3, 1, 12, 0, 0, DC_TIMEZONE_NONE}, 1488369600}, // 12:00 UTC
	    {{2017, 3, 1, 12, 0, 0, -7200}, 1488376800},
	    {{1970, 1, 1, 0, 0, 0, 0}, 0},
	    {{2016, 2, 29, 23, 59, 59, 0}, 1456790399},
	    // -1 is an instant like any other, not the failure signal.
	    {{1969, 12, 31, 23, 59, 59, DC_TIMEZONE_NONE}, -1},
	    {{1, 1, 1, 0, 0, 0, 0}, -62135596800},
	    {{9999, 12, 31, 23, 59, 59, 0}, 253402300799},
	    {{2017, 2, 31, 0, 0, 0, 0}, 1488499200}, // rolls over into March 3rd
	    // Fields no device reports are refused, however they would overflow.
	    {{0, 1, 1, 0, 0, 0, 0}, DC_TICKS_INVALID},
	    {{2147483647, 1, 1, 0, 0, 0, 0}, DC_TICKS_INVALID},
	    {{2017, -2147483647 - 1, 1, 0, 0, 0, 0}, DC_TICKS_INVALID},
	    {{2017, 13, 1, 0, 0, 0, 0}, DC_TICKS_INVALID},
	    {{2017, 1, 0, 0, 0, 0, 0}, DC_TICKS_INVALID},
	    {{2017, 1, 1, 24, 0, 0, 0}, DC_TICKS_INVALID},
	    {{2017, 1, 1, 0, 2147483647, 0, 0}, DC_TICKS_INVALID},
	    {{2017, 1, 1, 0, 0, -1, 0}, DC_TICKS_INVALID},
	};
	for (const auto &c : cases)
		EXPECT_EQ(dc_datetime_mktime(&c.dt), c.expect)
		    << c.dt.year << "-" << c.dt.month << "-" << c.dt.day << " tz " << c.dt.timezone;
	EXPECT_EQ(dc_datetime_mktime(nullptr), DC_TICKS_INVALID);
}

TEST(DcDatetime, GmtimeAndLocaltimeSplitTicks)
{
	dc_datetime_t dt;
	// On success the function returns the pointer it was given, and null if that pointer is null.
	ASSERT_EQ(dc_datetime_gmtime(&dt, 0), &dt);
	EXPECT_EQ(dt.year, 1970);
	EXPECT_EQ(dt.month, 1);
	EXPECT_EQ(dt.day, 1);
	EXPECT_EQ(dt.hour, 0);
	EXPECT_EQ(dt.minute, 0);
	EXPECT_EQ(dt.second, 0);
	EXPECT_EQ(dt.timezone, 0);

	// This is one second past 12:00 UTC on the 1st of March 2017, so the seconds are seen to
	// survive as well.
	ASSERT_EQ(dc_datetime_gmtime(&dt, 1488369601), &dt);
	EXPECT_EQ(dt.year, 2017);
	EXPECT_EQ(dt.month, 3);
	EXPECT_EQ(dt.hour, 12);
	EXPECT_EQ(dt.second, 1);
	EXPECT_EQ(dc_datetime_mktime(&dt), 1488369601) << "round trip";

	// The tests run with TZ=UTC.
	ASSERT_EQ(dc_datetime_localtime(&dt, 1488369601), &dt);
	EXPECT_EQ(dt.hour, 12);
	EXPECT_EQ(dt.timezone, 0);
	EXPECT_EQ(dc_datetime_localtime(nullptr, 0), nullptr);
	EXPECT_EQ(dc_datetime_gmtime(nullptr, 0), nullptr);
	EXPECT_GT(dc_datetime_now(), 1500000000);
}
