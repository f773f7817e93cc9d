// The EXIF reader on JPEG bytes laid out by jpeg_helpers.h: result codes, both byte orders, GPS
// signs, text values, the capture time, and hostile counts and offsets.
#include "core/pictures/exif.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "core/timeconv.h"
#include "tests/core/pictures/jpeg_helpers.h"

using easyexif::EXIFInfo;
using jpeg::Tiff;

namespace
{

// Every field but ByteAlign, so that two records can be compared with a readable difference.
std::string dump(const EXIFInfo &e)
{
	std::ostringstream s;
	// Seventeen significant digits tell any two different doubles apart, so even a last-bit
	// rounding difference shows in the comparison; this is why RICH spells 1/125 as
	// 0.0080000000000000002.
	s.precision(17);
	s << "desc=" << e.ImageDescription << "|make=" << e.Make << "|model=" << e.Model
	  << "|orient=" << e.Orientation << "|bits=" << e.BitsPerSample << "|sw=" << e.Software
	  << "|dt=" << e.DateTime << "|dto=" << e.DateTimeOriginal << "|dtd=" << e.DateTimeDigitized
	  << "|sub=" << e.SubSecTimeOriginal << "|copy=" << e.Copyright << "|exp=" << e.ExposureTime
	  << "|f=" << e.FNumber << "|iso=" << e.ISOSpeedRatings << "|shutter=" << e.ShutterSpeedValue
	  << "|bias=" << e.ExposureBiasValue << "|dist=" << e.SubjectDistance << "|fl=" << e.FocalLength
	  << "|fl35=" << e.FocalLengthIn35mm << "|flash=" << (int)e.Flash << "|meter=" << e.MeteringMode
	  << "|w=" << e.ImageWidth << "|h=" << e.ImageHeight << "|lat=" << e.GeoLocation.Latitude
	  << "|lon=" << e.GeoLocation.Longitude << "|alt=" << e.GeoLocation.Altitude
	  << "|altref=" << (int)e.GeoLocation.AltitudeRef << "|dop=" << e.GeoLocation.DOP
	  << "|latc=" << e.GeoLocation.LatComponents.degrees << "," << e.GeoLocation.LatComponents.minutes
	  << "," << e.GeoLocation.LatComponents.seconds << "," << e.GeoLocation.LatComponents.direction
	  << "|lonc=" << e.GeoLocation.LonComponents.degrees << "," << e.GeoLocation.LonComponents.minutes
	  << "," << e.GeoLocation.LonComponents.seconds << "," << e.GeoLocation.LonComponents.direction
	  << "|fstop=" << e.LensInfo.FStopMin << "-" << e.LensInfo.FStopMax
	  << "|lensfl=" << e.LensInfo.FocalLengthMin << "-" << e.LensInfo.FocalLengthMax
	  << "|fpres=" << e.LensInfo.FocalPlaneXResolution << "x" << e.LensInfo.FocalPlaneYResolution
	  << "|lens=" << e.LensInfo.Make << "/" << e.LensInfo.Model;
	return s.str();
}

// What dump gives for a record that holds nothing: empty texts, zeros, and '?' for a direction
// without a reference. A field added to dump needs its place here and in RICH, in the same order.
const std::string CLEARED = "desc=|make=|model=|orient=0|bits=0|sw=|dt=|dto=|dtd=|sub=|copy=|exp=0|f=0|iso=0|"
			    "shutter=0|bias=0|dist=0|fl=0|fl35=0|flash=0|meter=0|w=0|h=0|lat=0|lon=0|alt=0|"
			    "altref=0|dop=0|latc=0,0,0,?|lonc=0,0,0,?|fstop=0-0|lensfl=0-0|fpres=0x0|lens=/";

// A camera's header with a value for every field the reader knows.
Tiff rich(bool little)
{
	Tiff t(little);
	// Calls for different directories may be mixed, since Tiff keeps one list per directory and
	// build() adds the EXIF and GPS pointers itself. The bit depths 8, 8, 8 take six bytes and so
	// go to the data area; the record keeps a single 8. The flash entry writes 0x19 as a 32-bit
	// number: in big-endian order it lands in the last byte of the field, where shorts() would put
	// it in the second. RICH expects 1 for it in both orders.
	t.ascii(Tiff::FIRST, 0x010E, "Reef wall")
	    .ascii(Tiff::FIRST, 0x010F, "Sealife")
	    .ascii(Tiff::FIRST, 0x0110, "DC2000")
	    .shorts(Tiff::FIRST, 0x0112, {6})
	    .shorts(Tiff::FIRST, 0x0102, {8, 8, 8})
	    .ascii(Tiff::FIRST, 0x0131, "fw 1.2")
	    .ascii(Tiff::FIRST, 0x0132, "2017:06:15 11:00:00")
	    .ascii(Tiff::FIRST, 0x8298, "(c) diver")
	    .ascii(Tiff::EXIF, 0x9003, "2017:06:15 10:20:30")
	    .ascii(Tiff::EXIF, 0x9004, "2017:06:15 10:20:31")
	    .ascii(Tiff::EXIF, 0x9291, "42")
	    .rationals(Tiff::EXIF, 0x829A, {{1, 125}})
	    .rationals(Tiff::EXIF, 0x829D, {{28, 10}})
	    .shorts(Tiff::EXIF, 0x8827, {400})
	    .rationals(Tiff::EXIF, 0x9201, {{7, 1}})
	    .rationals(Tiff::EXIF, 0x9204, {{1, 3}})
	    .rationals(Tiff::EXIF, 0x9206, {{3, 2}})
	    .rationals(Tiff::EXIF, 0x920A, {{45, 10}})
	    .shorts(Tiff::EXIF, 0xA405, {24})
	    .entry(Tiff::EXIF, 0x9209, 3, 1, 0x19)
	    .shorts(Tiff::EXIF, 0x9207, {5})
	    .longs(Tiff::EXIF, 0xA002, {4000})
	    .shorts(Tiff::EXIF, 0xA003, {3000})
	    .rationals(Tiff::EXIF, 0xA20E, {{5000, 1}})
	    .rationals(Tiff::EXIF, 0xA20F, {{5001, 1}})
	    .rationals(Tiff::EXIF, 0xA432, {{45, 10}, {18, 1}, {28, 10}, {8, 1}})
	    .ascii(Tiff::EXIF, 0xA433, "Lensmaker")
	    .ascii(Tiff::EXIF, 0xA434, "Wide 4.5-18")
	    .ascii(Tiff::GPS, 1, "S")
	    .rationals(Tiff::GPS, 2, {{27, 1}, {30, 1}, {36, 1}})
	    .ascii(Tiff::GPS, 3, "E")
	    .rationals(Tiff::GPS, 4, {{34, 1}, {15, 1}, {0, 1}})
	    .raw(Tiff::GPS, 5, 1, 1, std::string(1, '\1'))
	    .rationals(Tiff::GPS, 6, {{125, 10}})
	    .rationals(Tiff::GPS, 11, {{3, 2}});
	return t;
}

// Worked from rich(): latitude 27 + 30/60 + 36/3600 = 27.51, negative for S; longitude 34 + 15/60
// = 34.25; altitude 125/10 = 12.5, negative because its reference byte is 1. The four lens values
// 45/10, 18, 28/10 and 8 become the focal length range, then the f-stop range.
const std::string RICH = "desc=Reef wall|make=Sealife|model=DC2000|orient=6|bits=8|sw=fw 1.2|"
			 "dt=2017:06:15 11:00:00|dto=2017:06:15 10:20:30|dtd=2017:06:15 10:20:31|sub=42|"
			 "copy=(c) diver|exp=0.0080000000000000002|f=2.7999999999999998|iso=400|shutter=7|"
			 "bias=0.33333333333333331|dist=1.5|fl=4.5|fl35=24|flash=1|meter=5|w=4000|h=3000|"
			 "lat=-27.510000000000002|lon=34.25|alt=-12.5|altref=1|dop=1.5|latc=27,30,36,S|"
			 "lonc=34,15,0,E|fstop=2.7999999999999998-8|lensfl=4.5-18|fpres=5000x5001|"
			 "lens=Lensmaker/Wide 4.5-18";

int parse(EXIFInfo &info, const std::string &bytes)
{
	return info.parseFrom((const unsigned char *)bytes.data(), (uint32_t)bytes.size());
}

// The list is of int because 0xff in braces does not fit a signed char and would be refused as
// narrowing. Zeros are ordinary elements here, while a plain string literal would end at the first
// one.
std::string bytes(std::initializer_list<int> list)
{
	std::string s;
	for (int b : list)
		s.push_back((char)b);
	return s;
}

// A valid file whose byte at pos is replaced.
std::string patched(std::string s, size_t pos, const std::string &with)
{
	// s is a copy, so the caller's file stays good for the next case. As many bytes are replaced
	// as with holds, which keeps the length and all later offsets unchanged as long as the patch
	// lies inside the file.
	return s.replace(pos, with.size(), with);
}

} // namespace

// One expected text serves both byte orders, because the order may change nothing in the record
// except ByteAlign, which is therefore checked by itself.
TEST(Exif, ReadsEveryFieldInBothByteOrders)
{
	EXIFInfo le, be;
	ASSERT_EQ(parse(le, jpeg::file(rich(true).build())), 0);
	ASSERT_EQ(parse(be, jpeg::file(rich(false).build())), 0);
	EXPECT_EQ(le.ByteAlign, 1);
	EXPECT_EQ(be.ByteAlign, 0);
	EXPECT_EQ(dump(le), RICH);
	EXPECT_EQ(dump(be), RICH);
	// The parse of the segment alone gives the same.
	std::string segment = "Exif" + std::string(2, '\0') + rich(false).build();
	EXIFInfo direct;
	EXPECT_EQ(
	    direct.parseFromEXIFSegment((const unsigned char *)segment.data(), (uint32_t)segment.size()), 0);
	EXPECT_EQ(dump(direct), RICH);
	EXIFInfo from_string;
	EXPECT_EQ(from_string.parseFrom(jpeg::file(rich(true).build())), 0);
	EXPECT_EQ(dump(from_string), RICH);
}

TEST(Exif, ResultCodes)
{
	std::string good = jpeg::file(rich(true).build());
	// Offsets into good: APP1 marker at 2, its length at 4, "Exif" at 6, TIFF header at 12, first
	// directory offset at 16, first directory at 20.
	std::string png = bytes({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0});
	// The same start, table and end segments that jpeg::file writes, with the EXIF segment left
	// out.
	std::string no_app1 = bytes({0xff, 0xd8, 0xff, 0xdb, 0x00, 0x04, 0x00, 0x00, 0xff, 0xd9});
	Tiff huge_exif(true);
	huge_exif.ascii(Tiff::EXIF, 0x9003, "2017:06:15 10:20:30");
	std::string exif_count = huge_exif.build();
	// The EXIF directory follows the first one (2 + 12 + 4 bytes at offset 8).
	exif_count.replace(26, 2, std::string("\xff\xff", 2));
	Tiff huge_gps(false);
	huge_gps.ascii(Tiff::GPS, 1, "N");
	std::string gps_count = huge_gps.build();
	// Without an EXIF directory the GPS directory takes its place at offset 26. The count becomes
	// 0x7fff, so 32767 entries of 12 bytes, or 393204 bytes, are claimed in a file that holds one.
	gps_count.replace(26, 2, std::string("\x7f\xff", 2));
	// Each patched case changes one thing in a file that otherwise parses, as the last case shows,
	// so the code can be blamed on that change. 1982 stands for data that is no JPEG, 1983 for a
	// missing EXIF segment, 1984 for an unknown byte order and 1985 for a damaged structure.
	struct {
		const char *name;
		std::string data;
		int code;
	} cases[] = {
	    {"empty", "", 1982},
	    {"three bytes", bytes({0xff, 0xd8, 0xff}), 1982},
	    {"png", png, 1982},
	    {"no app1", no_app1, 1983},
	    {"app1 at the very end", bytes({0xff, 0xd8, 0x00, 0xff, 0xe1}), 1983},
	    {"not exif", patched(good, 6, "Exix"), 1983},
	    {"exif without zero bytes", patched(good, 10, "xx"), 1983},
	    {"section below 16", patched(good, 4, bytes({0x00, 0x0f})), 1985},
	    {"section past the end", patched(good, 4, bytes({0xff, 0xff})), 1985},
	    {"unknown byte order", patched(good, 12, "IM"), 1984},
	    {"no 42", patched(good, 14, bytes({43, 0})), 1985},
	    {"first directory far away", patched(good, 16, bytes({0xff, 0xff, 0xff, 0xff})), 1985},
	    {"first directory count 0xffff", patched(good, 20, bytes({0xff, 0xff})), 1985},
	    {"exif directory count", jpeg::file(exif_count), 1985},
	    {"gps directory count", jpeg::file(gps_count), 1985},
	    {"good", good, 0},
	};
	for (const auto &c : cases) {
		EXIFInfo info;
		EXPECT_EQ(parse(info, c.data), c.code) << c.name;
	}
	EXIFInfo info;
	EXPECT_EQ(info.parseFrom(nullptr, 100), 1982);
	// A segment too short for the TIFF header.
	std::string short_segment = "Exif" + std::string(2, '\0') + "II*";
	// Nine bytes are the six of the identifier and three of the eight that a TIFF header needs.
	// The identifier is complete, so the answer is 1985; the next call lacks its two zero bytes
	// and gets 1983.
	EXPECT_EQ(info.parseFromEXIFSegment((const unsigned char *)short_segment.data(), 9), 1985);
	EXPECT_EQ(info.parseFromEXIFSegment((const unsigned char *)"Exif", 4), 1983);
	EXPECT_EQ(info.parseFromEXIFSegment(nullptr, 0), 1983);
}

TEST(Exif, ARecordIsClearedBeforeEveryParse)
{
	EXIFInfo info;
	EXPECT_EQ(dump(info), CLEARED);
	ASSERT_EQ(parse(info, jpeg::file(rich(true).build())), 0);
	// A failed parse into a filled record must also leave it empty, or a picture without EXIF data
	// would show the values of the one before it.
	EXPECT_EQ(parse(info, bytes({0xff, 0xd8, 0xff, 0xdb, 0, 4, 0, 0})), 1983);
	EXPECT_EQ(dump(info), CLEARED);
	ASSERT_EQ(parse(info, jpeg::file(rich(true).build())), 0);
	info.clear();
	EXPECT_EQ(dump(info), CLEARED);
	// dump leaves ByteAlign out, so it needs its own check; the little-endian parse above had set
	// it to 1.
	EXPECT_EQ(info.ByteAlign, 0);
}

TEST(Exif, GpsSigns)
{
	// The expected values come from 10 + 30/60 = 10.5, 20 + 15/60 + 0/7 = 20.25 and 15/2 = 7.5.
	// With refs_first false the references follow the values in the directory, so a sign applied
	// while the value is read would be missed.
	struct {
		const char *name;
		bool refs_first;
		char lat_ref, lon_ref;
		int alt_ref;
		uint16_t format;
		double lat, lon, alt;
	} cases[] = {
	    {"north east", true, 'N', 'E', 0, 5, 10.5, 20.25, 7.5},
	    {"south west, references first", true, 'S', 'W', 1, 5, -10.5, -20.25, -7.5},
	    {"south west, references last", false, 'S', 'W', 1, 5, -10.5, -20.25, -7.5},
	    {"signed rationals read as unsigned", false, 'S', 'E', 0, 10, -10.5, 20.25, 7.5},
	};
	for (bool little : {true, false}) {
		for (const auto &c : cases) {
			Tiff t(little);
			auto refs = [&] {
				t.ascii(Tiff::GPS, 1, std::string(1, c.lat_ref))
				    .ascii(Tiff::GPS, 3, std::string(1, c.lon_ref))
				    .raw(Tiff::GPS, 5, 1, 1, std::string(1, (char)c.alt_ref));
			};
			if (c.refs_first)
				refs();
			t.rationals(Tiff::GPS, 2, {{10, 1}, {30, 1}, {0, 1}}, c.format)
			    .rationals(Tiff::GPS, 4, {{20, 1}, {15, 1}, {0, 7}}, c.format)
			    .rationals(Tiff::GPS, 6, {{15, 2}}, c.format);
			if (!c.refs_first)
				refs();
			EXIFInfo info;
			ASSERT_EQ(parse(info, jpeg::file(t.build())), 0) << c.name;
			EXPECT_DOUBLE_EQ(info.GeoLocation.Latitude, c.lat) << c.name;
			EXPECT_DOUBLE_EQ(info.GeoLocation.Longitude, c.lon) << c.name;
			EXPECT_DOUBLE_EQ(info.GeoLocation.Altitude, c.alt) << c.name;
			EXPECT_EQ(info.GeoLocation.LatComponents.direction, c.lat_ref) << c.name;
		}
	}
	// A zero reference byte reads as '?'; a zero denominator as 0; values that do not lie in the
	// data, or with another count or format, are skipped.
	Tiff t(true);
	// Latitude comes out as 0 + 30/60 + 0 = 0.5 and stays positive without a direction. The
	// longitude needs 24 bytes at 0xfffffff0, and that sum wraps to 8 in 32 bits, so a bounds
	// check must not add in that width. The altitude at 0xffffffff wraps to 7 in the same way.
	t.raw(Tiff::GPS, 1, 2, 1, std::string(1, '\0'))
	    .rationals(Tiff::GPS, 2, {{10, 0}, {30, 1}, {36, 0}})
	    .entry(Tiff::GPS, 4, 5, 3, 0xfffffff0)
	    .entry(Tiff::GPS, 6, 5, 1, 0xffffffff)
	    .rationals(Tiff::GPS, 11, {{3, 1}}, 4);
	EXIFInfo info;
	ASSERT_EQ(parse(info, jpeg::file(t.build())), 0);
	EXPECT_EQ(info.GeoLocation.LatComponents.direction, '?');
	EXPECT_DOUBLE_EQ(info.GeoLocation.Latitude, 0.5);
	EXPECT_EQ(info.GeoLocation.Longitude, 0);
	EXPECT_EQ(info.GeoLocation.Altitude, 0);
	EXPECT_EQ(info.GeoLocation.DOP, 0);
}

TEST(Exif, TextAndNumberValues)
{
	// Values of up to four bytes, the terminating zero included, stay in the entry: "abc" and
	// "abcd" both fill it exactly. In the fourth case the file holds "ab" and two zeros, and the
	// reader may take off just one; the explicit length 3 keeps the inner zero in the test's own
	// string.
	struct {
		const char *name;
		std::string value;
		bool nul;
		std::string expected;
	} texts[] = {
	    {"count 0", "", false, ""},
	    {"in the entry", "abc", true, "abc"},
	    {"in the entry, no zero", "abcd", false, "abcd"},
	    {"one zero dropped", std::string("ab\0", 3), true, std::string("ab\0", 3)},
	    {"in the data area", "Underwater camera", true, "Underwater camera"},
	};
	for (const auto &c : texts) {
		Tiff t(false);
		t.ascii(Tiff::FIRST, 0x010F, c.value, c.nul);
		EXIFInfo info;
		ASSERT_EQ(parse(info, jpeg::file(t.build())), 0) << c.name;
		EXPECT_EQ(info.Make, c.expected) << c.name;
	}

	// A field takes only its own format; sizes take LONG or SHORT; a zero denominator reads 0;
	// a flash field of another format is ignored; fewer lens values fill fewer fields.
	Tiff t(true);
	t.shorts(Tiff::FIRST, 0x010F, {1})
	    .ascii(Tiff::FIRST, 0x0112, "x")
	    .longs(Tiff::EXIF, 0x8827, {100})
	    .rationals(Tiff::EXIF, 0x829D, {{28, 0}})
	    .shorts(Tiff::EXIF, 0xA002, {640})
	    .longs(Tiff::EXIF, 0xA003, {480})
	    .entry(Tiff::EXIF, 0x9209, 4, 1, 1)
	    .rationals(Tiff::EXIF, 0xA432, {{12, 1}, {60, 1}})
	    .raw(Tiff::EXIF, 0x9003, 7, 19, "2017:06:15 10:20:30");
	EXIFInfo info;
	// Entries of the wrong format are passed over one by one: the parse as a whole still succeeds.
	ASSERT_EQ(parse(info, jpeg::file(t.build())), 0);
	EXPECT_EQ(info.Make, "");
	EXPECT_EQ(info.Orientation, 0);
	EXPECT_EQ(info.ISOSpeedRatings, 0);
	EXPECT_EQ(info.FNumber, 0);
	EXPECT_EQ(info.ImageWidth, 640u);
	EXPECT_EQ(info.ImageHeight, 480u);
	EXPECT_EQ(info.Flash, 0);
	EXPECT_EQ(info.LensInfo.FocalLengthMin, 12);
	EXPECT_EQ(info.LensInfo.FocalLengthMax, 60);
	EXPECT_EQ(info.LensInfo.FStopMin, 0);
	EXPECT_EQ(info.DateTimeOriginal, "");
}

TEST(Exif, CaptureTime)
{
	struct tm tm = {};
	// The year is given in full, not counted from 1900, while the month counts from 0, so 5 is
	// June. The assertion below pins that utc_mktime reads it this way.
	tm.tm_year = 2017;
	tm.tm_mon = 5;
	tm.tm_mday = 15;
	tm.tm_hour = 10;
	tm.tm_min = 20;
	tm.tm_sec = 30;
	timestamp_t expected = utc_mktime(&tm);
	ASSERT_EQ(expected, 1497522030);
	// The two dates in the first case differ, so the result shows that the original time wins over
	// the plain one. A date without a time means midnight, hence 10:20:30 is taken off; text that
	// gives no valid date yields 0.
	struct {
		const char *name;
		const char *original, *plain;
		timestamp_t when;
	} cases[] = {
	    {"original", "2017:06:15 10:20:30", "2001:01:01 00:00:00", expected},
	    {"plain only", nullptr, "2017:06:15 10:20:30", expected},
	    {"neither", nullptr, nullptr, 0},
	    {"date only", "2017:06:15", nullptr, expected - 10 * 3600 - 20 * 60 - 30},
	    {"garbage", "sometime", nullptr, 0},
	    {"month 0", "2017:00:15 10:20:30", nullptr, 0},
	};
	for (const auto &c : cases) {
		Tiff t(true);
		// A null pointer leaves the tag out of the file altogether, which is not the same as an
		// empty text.
		if (c.plain)
			t.ascii(Tiff::FIRST, 0x0132, c.plain);
		if (c.original)
			t.ascii(Tiff::EXIF, 0x9003, c.original);
		EXIFInfo info;
		ASSERT_EQ(parse(info, jpeg::file(t.build())), 0) << c.name;
		EXPECT_EQ(info.epoch(), c.when) << c.name;
	}
}

// Counts and offsets chosen to run far past the data: each entry is dropped, never read outside
// the buffer (AddressSanitizer checks that), and the rest of the header still reads.
TEST(Exif, HostileEntries)
{
	for (bool little : {true, false}) {
		Tiff t(little);
		// The sizes are picked to wrap in 32 bits: 0x40000000 values of 4 bytes and 0x20000000 of
		// 8 bytes both come to 0, and 0x1fffffff of 8 bytes make 0xfffffff8, which plus the offset
		// 0x10 gives 8. Format 99 has no known value size. Two good entries sit among them to show
		// that reading goes on.
		t.entry(Tiff::FIRST, 0x010F, 4, 0x40000000, 8)
		    .entry(Tiff::FIRST, 0x0110, 2, 0xffffffff, 0xffffffff)
		    .entry(Tiff::FIRST, 0x0131, 5, 0x20000000, 0xfffffff8)
		    .entry(Tiff::FIRST, 0x0102, 3, 3, 0xffffffff)
		    .entry(Tiff::FIRST, 0x0112, 99, 1, 0)
		    .ascii(Tiff::FIRST, 0x0132, "2017:06:15 10:20:30")
		    .entry(Tiff::EXIF, 0xA432, 5, 0x1fffffff, 0x10)
		    .ascii(Tiff::EXIF, 0xA434, "Fisheye");
		std::string file = jpeg::file(t.build());
		EXIFInfo info;
		ASSERT_EQ(parse(info, file), 0);
		EXPECT_EQ(info.Make, "");
		EXPECT_EQ(info.Model, "");
		EXPECT_EQ(info.BitsPerSample, 0);
		EXPECT_EQ(info.epoch(), 1497522030);
		EXPECT_EQ(info.LensInfo.Model, "Fisheye");
		// Every cut of the file and of its EXIF segment is read without a fault; each cut is a
		// heap block of exactly its size, so AddressSanitizer sees the first byte past it.
		std::string segment = file.substr(6);
		// The result codes are ignored on purpose, since a cut may parse or fail depending on
		// where it falls.
		for (size_t n = 0; n < file.size(); n++) {
			std::vector<unsigned char> cut(file.begin(), file.begin() + n);
			info.parseFrom(cut.data(), (uint32_t)n);
			// The segment is six bytes shorter than the file, so n is capped; the last rounds pass
			// it whole.
			std::vector<unsigned char> seg(segment.begin(),
						       segment.begin() + std::min(n, segment.size()));
			info.parseFromEXIFSegment(seg.data(), (uint32_t)seg.size());
		}
	}
	// An EXIF or GPS directory pointer of 0xffffffff means no such directory.
	Tiff t(true);
	// The EXIF and GPS lists stay empty, so build() adds no pointers of its own beside these two.
	// The TIFF header lies 6 bytes into the segment, and 0xfffffffa + 6 wraps to 0 in 32 bits.
	t.entry(Tiff::FIRST, 0x8769, 4, 1, 0xffffffff).entry(Tiff::FIRST, 0x8825, 4, 1, 0xfffffffa);
	EXIFInfo info;
	EXPECT_EQ(parse(info, jpeg::file(t.build())), 0);
}

// Writes the seeds of the EXIF reader's fuzz corpus:
//   test_exif --gtest_also_run_disabled_tests --gtest_filter=*Seeds
// with FUZZ_SEED_DIR set to tests/data/fuzz/fuzz_exif.
TEST(Exif, DISABLED_WriteFuzzSeeds)
{
	const char *dir = getenv("FUZZ_SEED_DIR");
	ASSERT_NE(dir, nullptr);
	// The assertion inside leaves the lambda, not the test, so one file that cannot be opened
	// fails the run while the others are still written. The folder has to exist already.
	auto write = [&](const std::string &name, const std::string &data) {
		FILE *f = fopen((std::string(dir) + "/seed-" + name).c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fwrite(data.data(), 1, data.size(), f);
		fclose(f);
	};
	write("rich-ii", jpeg::file(rich(true).build()));
	write("rich-mm", jpeg::file(rich(false).build()));
	write("dated-gps", jpeg::dated(true, "2017:06:15 10:20:30", {27, 1}, 'S', {34, 1}, 'W'));
	Tiff plain(false);
	// The date takes 20 bytes and goes to the data area, "abc" with its zero stays in the entry,
	// so both kinds of value occur without an EXIF or GPS directory.
	plain.ascii(Tiff::FIRST, 0x0132, "2020:01:02 03:04:05").ascii(Tiff::FIRST, 0x010F, "abc");
	write("first-only", jpeg::file(plain.build()));
}
