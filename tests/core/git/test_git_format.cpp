// The git dive log format in pieces: quoting, the line tokenizer, number notations and the
// names of directories and files.
#include "core/git/git-format.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dive.h"
#include "core/membuffer.h"

namespace
{

// The fallback to "" matters for a buffer that nothing was written to: building a std::string from
// a null pointer is undefined even with length 0.
std::string mb_text(struct membuffer &b)
{
	return std::string(b.buffer ? b.buffer : "", b.len);
}

// Here `text` goes into the writer, `written` is the exact bytes it must produce and `read` is
// what the tokenizer must hand back. `read` differs from `text` only where control characters were
// replaced.
struct QuoteCase {
	const char *text, *written, *read;
};

TEST(GitFormat, QuotedStringsSurviveWriteThenRead)
{
	const QuoteCase cases[] = {
	    {"plain", "\"plain\"", "plain"},
	    {"", "\"\"", ""},
	    {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\"", "say \"hi\" \\ there"},
	    {"two\n\nfeeds", "\"two\n\n\tfeeds\"", "two\n\nfeeds"},
	    {"feed\n\ttab", "\"feed\n\t\ttab\"", "feed\n\ttab"},
	    {"ends\n", "\"ends\n\t\"", "ends\n"},
	    {"ctl\x01\x1f!", "\"ctl?\?!\"", "ctl?\?!"},
	    {"tab\tcr\r", "\"tab\tcr\r\"", "tab\tcr\r"},
	    {"Zürich 25°", "\"Zürich 25°\"", "Zürich 25°"},
	};
	for (const auto &c : cases) {
		struct membufferpp b;
		put_git_quoted(&b, c.text);
		std::string written = mb_text(b);
		EXPECT_EQ(written, c.written) << c.text;

		// The quoted text sits between a keyword and a further key, with a second line behind it,
		// so a string that ended too early or too late would spoil what follows. In the line a
		// single quote mark holds the string's place; its text goes to `strings`.
		std::string file = "notes " + written + " x=1\nnext \"b\"\n";
		struct git_line l;
		const char *end = file.data() + file.size();
		const char *p = git_read_line(file.data(), end, &l);
		EXPECT_EQ(l.line, "notes \" x=1") << c.text;
		ASSERT_EQ(l.strings.size(), 1u);
		EXPECT_EQ(l.strings[0], c.read) << c.text;
		// Reading resumes at the returned pointer, and the same git_line is reused, so the first
		// line's contents must not show through.
		p = git_read_line(p, end, &l);
		EXPECT_EQ(l.line, "next \"");
		EXPECT_EQ(p, end);
	}
}

TEST(GitFormat, LinesAreCutAndUnterminatedStringsKeepTheirCommittedText)
{
	// The line would be 608 characters with its placeholder and is cut to 500, yet the string that
	// starts beyond the cut is still collected.
	std::string longline = "notes " + std::string(600, 'x') + " \"kept\"\n";
	struct git_line l;
	git_read_line(longline.data(), longline.data() + longline.size(), &l);
	EXPECT_EQ(l.line.size(), 500u);
	ASSERT_EQ(l.strings.size(), 1u);
	EXPECT_EQ(l.strings[0], "kept");

	// Without a closing quote, text counts up to the last escape: " third" after the escaped quote
	// is lost, while the lines before it stay.
	std::string cut = "notes \"first\n\tsecond \\\" third";
	git_read_line(cut.data(), cut.data() + cut.size(), &l);
	ASSERT_EQ(l.strings.size(), 1u);
	EXPECT_EQ(l.strings[0], "first\nsecond \"");

	// a backslash as the last byte of the file
	std::string slash = "notes \"a\\";
	git_read_line(slash.data(), slash.data() + slash.size(), &l);
	ASSERT_EQ(l.strings.size(), 1u);
	EXPECT_EQ(l.strings[0], "a");
}

// A vector rather than a map, so that order and repeated keys are compared too.
struct Pairs {
	std::vector<std::pair<std::string, std::string>> seen;
};

bool collect(void *data, const std::string &k, const std::string &v)
{
	((Pairs *)data)->seen.emplace_back(k, v);
	return true;
}

TEST(GitFormat, KeyValueTokenizerTakesQuotedValuesInOrder)
{
	std::vector<std::string> strings = {"model", "AL 80", "note"};
	Pairs p;
	// Starting at index 1 passes over "model", as if a string earlier on the line had used it.
	// `description` then takes "AL 80" and `other` takes "note"; a key without a value gives an
	// empty text.
	git_for_each_keyvalue("  vol=11.1l  description=\" flag  o2=32.0% other=\"\tlast=", strings, 1,
			      collect, &p);
	std::vector<std::pair<std::string, std::string>> expected = {
	    {"vol", "11.1l"}, {"description", "AL 80"}, {"flag", ""},
	    {"o2", "32.0%"},  {"other", "note"},	{"last", ""}};
	EXPECT_EQ(p.seen, expected);

	// more quoted values than strings: empty texts, never past the list
	Pairs q;
	git_for_each_keyvalue("serial=\" firmware=\" nickname=\"", strings, 2, collect, &q);
	ASSERT_EQ(q.seen.size(), 3u);
	EXPECT_EQ(q.seen[0].second, "note");
	EXPECT_EQ(q.seen[1].second, "");
	EXPECT_EQ(q.seen[2].second, "");
}

TEST(GitFormat, NumberNotations)
{
	// Values are in thousandths: trailing zeros go, but one decimal stays, so 12340 is "12.34" and
	// 100000 is "100.0".
	struct {
		int value;
		const char *text;
	} milli[] = {{1, "0.001"},     {100000, "100.0"}, {12500, "12.5"},
		     {12340, "12.34"}, {-500, "-0.5"},	  {0, "0.0"}};
	for (const auto &m : milli) {
		struct membufferpp b;
		put_milli(&b, "", m.value, "m");
		EXPECT_EQ(mb_text(b), std::string(m.text) + "m");
		EXPECT_EQ(git_get_milli(mb_text(b).c_str()), m.value) << m.text;
	}
	// Temperatures are kept in millikelvin but written in Celsius: 250 below the zero point is
	// -0.25°C, and 25.0°C reads as 273150 + 25000.
	struct membufferpp t;
	put_temperature(&t, temperature_t{ZERO_C_IN_MKELVIN - 250}, "", "°C");
	EXPECT_EQ(mb_text(t), "-0.25°C");
	EXPECT_EQ(git_get_temperature(mb_text(t).c_str()).mkelvin, (uint32_t)ZERO_C_IN_MKELVIN - 250);
	EXPECT_EQ(git_get_temperature("25.0°C").mkelvin, 298150u);

	EXPECT_EQ(git_get_fraction("32.0%").permille, 320);
	EXPECT_EQ(git_get_fraction("20.9%").permille, 209);
	EXPECT_EQ(git_get_salinity("1030g/l"), 10300);
	// A number without a colon is minutes, so "12" is 720 s. In the last case 71582788 * 60 + 15
	// is 4294967295, which is -1 in 32 bits.
	EXPECT_EQ(git_get_duration("45:30").seconds, 2730);
	EXPECT_EQ(git_get_duration("12").seconds, 720);
	// the not-recorded value -1 is written as unsigned and wraps back
	EXPECT_EQ(git_get_duration("71582788:15").seconds, -1);
	EXPECT_EQ(git_get_hex("deadbeef"), 0xdeadbeefu);
	// a comma is no decimal separator
	EXPECT_EQ(git_get_milli("1,5m"), 1000);
}

TEST(GitFormat, TripLabels)
{
	// Spaces are dropped and a full stop or comma ends the label, which holds at most 15 letters.
	// One letter is too few, and a name starting outside ASCII gives none, so both fall back to
	// "trip".
	struct {
		const char *location, *label;
	} cases[] = {
	    {"Red Sea 2017, Egypt", "RedSea"},
	    {"St. Lucia", "St"},
	    {"a", "trip"},
	    {nullptr, "trip"},
	    {"Bonaire, Netherlands Antilles", "Bonaire"},
	    {"Abcdefghijklmnopqrstuvwxyz", "Abcdefghijklmno"},
	    {"Łódź", "trip"},
	};
	for (const auto &c : cases) {
		char buf[64];
		git_trip_label(c.location, buf, sizeof(buf));
		EXPECT_STREQ(buf, c.label) << (c.location ? c.location : "(none)");
	}
}

TEST(GitFormat, DiveAndPictureNames)
{
	timestamp_t when = 1484389230; // 2017-01-14 10:20:30, a Saturday
	char buf[64];
	// The year and month passed are those the parent directories already tell; a 0 puts that part
	// into the name instead. The time is written with "=" where a colon would stand.
	git_dive_dir_name(when, 2017, 1, buf, sizeof(buf));
	EXPECT_STREQ(buf, "14-Sat-10=20=30");
	git_dive_dir_name(when, 2017, 0, buf, sizeof(buf));
	EXPECT_STREQ(buf, "01-14-Sat-10=20=30");
	git_dive_dir_name(when, 0, 0, buf, sizeof(buf));
	EXPECT_STREQ(buf, "2017-01-14-Sat-10=20=30");

	git_picture_name(-30, buf, sizeof(buf));
	EXPECT_STREQ(buf, "-00=00=30");
	// Hours are not limited to two digits, so an offset of more than four days keeps its value.
	git_picture_name(100 * 3600, buf, sizeof(buf));
	EXPECT_STREQ(buf, "+100=00=00");
	int offset = 0;
	EXPECT_TRUE(git_picture_offset("-00=00=30", &offset));
	EXPECT_EQ(offset, -30);
	// Colons are read as well as "=": 3600 + 2 * 60 + 3 is 3723. All three fields are required.
	EXPECT_TRUE(git_picture_offset("+01:02:03", &offset));
	EXPECT_EQ(offset, 3723);
	EXPECT_FALSE(git_picture_offset("+1=2", &offset));
}

TEST(GitFormat, DirectoryRules)
{
	const timestamp_t day = 1484352000; // 2017-01-14 00:00:00
	// `parent` is the path so far with its trailing slash, empty at the root. A "~" suffix on a
	// name changes neither kind nor time, and 37230 is 10:20:30 in seconds. A day, month or hour
	// out of range makes the directory skipped, not an error.
	struct {
		const char *parent, *name;
		git_dir_kind kind;
		timestamp_t when;
	} cases[] = {
	    {"", "01-Divesites", GIT_DIR_ENTER, 0},
	    {"", "2017", GIT_DIR_ENTER, 0},
	    {"2017/", "01", GIT_DIR_ENTER, 0},
	    {"", "201", GIT_DIR_SKIP, 0},
	    {"", "notes", GIT_DIR_SKIP, 0},
	    {"2017/01/", "14-RedSea", GIT_DIR_TRIP, day},
	    {"2017/01/", "14-RedSea~0123abc", GIT_DIR_TRIP, day},
	    {"2017/01/", "32-Nowhere", GIT_DIR_SKIP, 0},
	    {"2017/01/", "14-Sat-10=20=30", GIT_DIR_DIVE, day + 37230},
	    {"2017/01/", "14-Sat-10:20:30", GIT_DIR_DIVE, day + 37230},
	    {"2017/01/", "14-Sat-10=20=30~abcdef1", GIT_DIR_DIVE, day + 37230},
	    {"2017/01/", "14-Sat-24=20=30", GIT_DIR_SKIP, 0},
	    // month from the name, year from the trip's directory
	    {"2016/12/20-Trip/", "01-14-Thu-10=20=30", GIT_DIR_DIVE, 1452766830},
	    {"2016/12/20-Trip/", "2017-01-14-Sat-10=20=30", GIT_DIR_DIVE, day + 37230},
	    {"2016/12/20-Trip/", "2017-13-14-Sat-10=20=30", GIT_DIR_SKIP, 0},
	    {"2016/12/20-Trip/", "13-14-Sat-10=20=30", GIT_DIR_SKIP, 0},
	    // every four-digit year the writer can write
	    {"", "1920", GIT_DIR_ENTER, 0},
	    {"1920/06/", "01-Tue-08=00=00", GIT_DIR_DIVE, -1564761600},
	    {"", "-Sat-10=20=30", GIT_DIR_SKIP, 0},
	    {"2017/01/", "=20=30", GIT_DIR_SKIP, 0},
	};
	for (const auto &c : cases) {
		timestamp_t when = 0;
		EXPECT_EQ(git_classify_dir(c.parent, c.name, &when), c.kind) << c.parent << c.name;
		// Only dives and trips carry a time, so for the other kinds `when` is left unchecked.
		if (c.kind == GIT_DIR_DIVE || c.kind == GIT_DIR_TRIP) {
			EXPECT_EQ(when, c.when) << c.parent << c.name;
		}
	}
}

TEST(GitFormat, SafePictureNames)
{
	// A hash is exactly 40 hex digits in either case. The second one has 39; the path has 40
	// characters, so the length alone would let it through.
	EXPECT_TRUE(git_safe_picture_hash("0123456789abcdef0123456789ABCDEF01234567"));
	EXPECT_FALSE(git_safe_picture_hash("0123456789abcdef0123456789abcdef0123456"));
	EXPECT_FALSE(git_safe_picture_hash("../../../../../../../../../../etc/passwd"));
	EXPECT_FALSE(git_safe_picture_hash(nullptr));
	// An extension becomes part of a file name, so a slash, an empty text and an overlong one are
	// all refused.
	EXPECT_TRUE(git_safe_picture_extension("jpg"));
	EXPECT_FALSE(git_safe_picture_extension("jpg/../x"));
	EXPECT_FALSE(git_safe_picture_extension(""));
	EXPECT_FALSE(git_safe_picture_extension("averylongextension"));
}

} // namespace
