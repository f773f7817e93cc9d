/*
 * Turns the text of a stored dive log into values and back: lines with quoted strings, numbers,
 * calendar times, directory names and dive identities. A line passes through git_read_line, which
 * takes the strings out of it, and then git_for_each_keyvalue, which hands them back in order
 * wherever a lone quote stands as a value. Times are plain seconds from 1970 without a zone, and
 * reading and writing them share one pair of day-count conversions. The names built here are the
 * ones git_classify_dir and git_picture_offset take apart, so a change to one side needs the same
 * change on the other.
 */
#include "core/git/git-format.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <git2.h>

#include "core/dive.h"
#include "core/errorhelper.h"
#include "core/membuffer.h"
#include "core/sha1.h"
#include "core/strtod.h"

// ---- line grammar ----

const char *git_read_line(const char *p, const char *end, struct git_line *out)
{
	out->line.clear();
	out->strings.clear();
	auto put = [out](char c) {
		if (out->line.size() < GIT_MAX_LINE)
			out->line += c;
	};
	while (p < end) {
		// Plain text up to the next end of line or string goes over in one piece.
		const char *stop = p;
		while (stop < end && *stop != '\n' && *stop != '"')
			stop++;
		// Text past the limit is dropped, but p still runs to the real end of the line, and
		// strings are collected even when their quote no longer fits. The quotes that are kept
		// still match the first strings.
		size_t room = out->line.size() < GIT_MAX_LINE ? GIT_MAX_LINE - out->line.size() : 0;
		out->line.append(p, std::min((size_t)(stop - p), room));
		p = stop;
		if (p == end)
			break;
		if (*p++ == '\n')
			return p;
		put('"');
		std::string s;
		// What an unterminated string keeps: its text up to the last escape or continuation.
		size_t committed = 0;
		bool closed = false;
		while (p < end) {
			char c = *p++;
			if (c == '"') {
				closed = true;
				break;
			}
			// A backslash takes the next character as it is, so an escaped quote does not close
			// the string. A backslash that is the buffer's last byte is dropped.
			if (c == '\\') {
				if (p < end)
					s += *p++;
				committed = s.size();
				continue;
			}
			// A line break belongs to the string, and one tab after it is the writer's
			// continuation mark and is removed. A second tab would be text.
			if (c == '\n') {
				s += '\n';
				if (p < end && *p == '\t') {
					p++;
					committed = s.size();
				}
				continue;
			}
			s += c;
		}
		// Without a closing quote the loop has run to the end of the buffer. For example, ab\"cd
		// is cut back to ab" because the escape was the last committed point.
		if (!closed)
			s.resize(committed);
		out->strings.push_back(std::move(s));
	}
	return p;
}

// Pairs quotes with strings by position. With the line a=" b=2 c=" and the strings x and y,
// starting at 0, fn gets a=x, b=2 and c=y. A word without "=" arrives as a key with an empty
// value.
void git_for_each_keyvalue(const char *line, const std::vector<std::string> &strings, size_t first_string,
			   git_keyvalue_fn fn, void *data)
{
	size_t next_string = first_string;
	const char *p = line;
	for (;;) {
		while (*p == ' ' || *p == '\t' || *p == '\r')
			p++;
		if (!*p)
			return;
		const char *k = p;
		while (*p && *p != '=' && *p != ' ' && *p != '\t' && *p != '\r')
			p++;
		std::string key(k, p - k), value;
		if (*p == '=') {
			const char *v = ++p;
			while (*p && *p != ' ' && *p != '\t' && *p != '\r')
				p++;
			value.assign(v, p - v);
		}
		if (!value.empty() && value[0] == '"') {
			// A quoted value: its text is the next string (none left: an empty text).
			value = next_string < strings.size() ? strings[next_string] : std::string();
			next_string++;
		}
		if (!fn(data, key, value))
			return;
	}
}

// ---- number notations ----

// Thousandths of the value that fit an int; a value that does not is reported and refused.
bool git_milli_in_range(double value, int *milli)
{
	// The range is tested on the double before the conversion, since an out-of-range lrint result
	// could not be recognised afterwards. NaN and infinities are refused too; 12.345 becomes
	// 12345.
	double v = value * 1000;
	if (!std::isfinite(v) || v >= 2147483647.0 || v <= -2147483648.0)
		return false;
	*milli = (int)lrint(v);
	return true;
}

bool git_milli_fits(double value, const char *text, int *milli)
{
	if (git_milli_in_range(value, milli))
		return true;
	report_error("Value out of range in git dive file: %s", text);
	return false;
}

int git_get_milli(const char *text)
{
	// Stays 0 when git_milli_fits refuses the value.
	int milli = 0;
	git_milli_fits(ascii_strtod(text, nullptr), text, &milli);
	return milli;
}

temperature_t git_get_temperature(const char *text)
{
	double v = ascii_strtod(text, nullptr) * 1000 + ZERO_C_IN_MKELVIN;
	temperature_t t;
	// The field is unsigned, so anything at or below absolute zero is stored as 0, as is NaN,
	// which fails the comparison.
	t.mkelvin = v > 0 ? (uint32_t)lrint(v) : 0;
	return t;
}

fraction_t git_get_fraction(const char *text)
{
	fraction_t f;
	// Percent to permille: 32.5 becomes 325.
	f.permille = (int)lrint(ascii_strtod(text, nullptr) * 10);
	return f;
}

int git_get_salinity(const char *text)
{
	return (int)lrint(ascii_strtod(text, nullptr) * 10);
}

duration_t git_get_duration(const char *text)
{
	char *end;
	uint32_t min = (uint32_t)strtoul(text, &end, 10);
	uint32_t sec = 0;
	// The seconds are optional: "45:30" gives 45 * 60 + 30 = 2730, and "45" alone gives 2700.
	if (*end == ':')
		sec = (uint32_t)strtoul(end + 1, nullptr, 10);
	duration_t d;
	d.seconds = (int32_t)(min * 60u + sec);
	return d;
}

uint32_t git_get_hex(const char *text)
{
	return (uint32_t)strtoul(text, nullptr, 16);
}

int git_get_int(const char *text)
{
	return (int)strtol(text, nullptr, 10);
}

// ---- calendar ----

// Proleptic Gregorian days since 1970-01-01.
static long long days_from_civil(long long y, unsigned m, unsigned d)
{
	// The year is counted from March, so January and February belong to the year before and the
	// leap day is the last day of its year.
	y -= m <= 2;
	long long era = (y >= 0 ? y : y - 399) / 400;
	unsigned yoe = (unsigned)(y - era * 400);
	// Day of the March-based year: 1 March is 0 and 1 January is 306. The unsigned sum with -3
	// wraps round to the wanted small number.
	unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	// A 400-year era has 146097 days, and 719468 moves day 0 to 1970-01-01. That date gives era 4
	// and doe 135080: 584388 + 135080 - 719468 = 0.
	return era * 146097 + (long long)doe - 719468;
}

static timestamp_t git_mktime(int year, int month, int day, int h, int m, int s)
{
	return ((days_from_civil(year, month, day) * 24 + h) * 60 + m) * 60 + s;
}

// The writer's four-digit years; the dive's date decides the directory it is written to.
bool git_valid_date(int year, int month, int day)
{
	// The day is held against 31 in every month; days_from_civil carries 31 April over to 1 May.
	return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

static bool valid_time(int h, int m, int s)
{
	// Second 60 admits a leap second, which git_mktime counts as the first second of the next
	// minute.
	return h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 60;
}

static void split_time(timestamp_t when, int *year, int *month, int *day, int *h, int *m, int *s)
{
	long long days = when / 86400, secs = when % 86400;
	// Division rounds towards zero, so times before 1970 leave a negative rest. For -1 this gives
	// day -1 and second 86399, that is 23:59:59 on 1969-12-31.
	if (secs < 0) {
		secs += 86400;
		days--;
	}
	// civil_from_days
	days += 719468;
	long long era = (days >= 0 ? days : days - 146096) / 146097;
	unsigned doe = (unsigned)(days - era * 146097);
	// Takes the leap days out of doe before dividing by 365, so the last day of a leap year does
	// not count as a further year.
	unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	long long y = (long long)yoe + era * 400;
	unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	unsigned mp = (5 * doy + 2) / 153;
	unsigned d = doy - (153 * mp + 2) / 5 + 1;
	unsigned mo = mp < 10 ? mp + 3 : mp - 9;
	*year = (int)(y + (mo <= 2));
	*month = (int)mo;
	*day = (int)d;
	*h = (int)(secs / 3600);
	*m = (int)(secs / 60 % 60);
	*s = (int)(secs % 60);
}

void git_split_time(timestamp_t when, int *year, int *month, int *day, int *h, int *m, int *s, int *wday)
{
	split_time(when, year, month, day, h, m, s);
	// Day 0 was a Thursday, hence the 4. The second remainder keeps the result within 0 to 6 for
	// days before 1970.
	long long days = (long long)days_from_civil(*year, (unsigned)*month, (unsigned)*day);
	*wday = (int)(((days + 4) % 7 + 7) % 7);
}

// ---- names ----

enum git_dir_kind git_classify_dir(const char *parent, const char *name, timestamp_t *when)
{
	if (!strcmp(name, "01-Divesites"))
		return GIT_DIR_ENTER;
	// Four or two leading digits are a year, a month or a day. A name of nothing but those digits
	// is a directory to enter.
	size_t digits = strspn(name, "0123456789");
	if (digits != 4 && digits != 2)
		return GIT_DIR_SKIP;
	if (!name[digits])
		return GIT_DIR_ENTER;
	if (name[digits] != '-')
		return GIT_DIR_SKIP;

	// Leaves out the suffix that git_unique_name adds, so positions counted from the end still
	// hold.
	long len = (long)strcspn(name, "~");
	int year, month, day;
	// A separator third from the end marks a dive, whose name is taken apart backwards.
	// "2024-05-17-Fri-10=30=00" has its time at 15, the dash before the weekday at 10, and so day,
	// month and year at 8, 5 and 0. In "17-Fri-10=30=00" the last two positions are negative, and
	// year and month come from a parent such as "2024/05/".
	if (len >= 3 && (name[len - 3] == ':' || name[len - 3] == '=')) {
		long t = len - 8;
		if (t <= 0 || name[t - 1] != '-')
			return GIT_DIR_SKIP;
		long w = t - 2;
		while (w >= 0 && name[w] != '-')
			w--;
		long dpos = w - 2, mpos = dpos - 3, ypos = dpos - 8;
		if (w < 0 || dpos < 0)
			return GIT_DIR_SKIP;
		int h, m, s;
		std::string timetext(name + t, len - t);
		if (sscanf(timetext.c_str(), "%d:%d:%d", &h, &m, &s) != 3 &&
		    sscanf(timetext.c_str(), "%d=%d=%d", &h, &m, &s) != 3)
			return GIT_DIR_SKIP;
		if (!valid_time(h, m, s))
			return GIT_DIR_SKIP;
		day = git_get_int(name + dpos);
		if (ypos >= 0) {
			year = git_get_int(name + ypos);
		} else if (sscanf(parent, "%d/%d", &year, &month) != 2) {
			return GIT_DIR_SKIP;
		}
		// A month in the name replaces the one from the parent. Where the name has room for a year
		// it has room for a month, so month is set on both paths.
		if (mpos >= 0)
			month = git_get_int(name + mpos);
		if (!git_valid_date(year, month, day))
			return GIT_DIR_SKIP;
		*when = git_mktime(year, month, day, h, m, s);
		return GIT_DIR_DIVE;
	}
	// From here the name has no time: two digits and a dash are a trip, which starts at midnight
	// of that day.
	if (digits != 2)
		return GIT_DIR_SKIP;
	if (sscanf(parent, "%d/%d", &year, &month) != 2)
		return GIT_DIR_SKIP;
	day = git_get_int(name);
	if (!git_valid_date(year, month, day))
		return GIT_DIR_SKIP;
	*when = git_mktime(year, month, day, 0, 0, 0);
	return GIT_DIR_TRIP;
}

bool git_picture_offset(const char *name, int *offset)
{
	char sign;
	int h, m, s;
	if (sscanf(name, "%c%d:%d:%d", &sign, &h, &m, &s) != 4 &&
	    sscanf(name, "%c%d=%d=%d", &sign, &h, &m, &s) != 4)
		return false;
	// "+00=05=30" gives 330 and "-00=05=30" gives -330. Any sign character but "-" counts as plus.
	int off = h * 3600 + m * 60 + s;
	*offset = sign == '-' ? -off : off;
	return true;
}

bool git_safe_picture_hash(const char *hash)
{
	if (!hash || strlen(hash) != 40)
		return false;
	// Forty hexadecimal digits leave no place for a dot or a path separator.
	for (const char *p = hash; *p; p++)
		if (!isxdigit((unsigned char)*p))
			return false;
	return true;
}

bool git_safe_picture_extension(const char *ext)
{
	size_t n = ext ? strlen(ext) : 0;
	if (n == 0 || n > 8)
		return false;
	// isalnum depends on the locale, so bytes above ASCII are refused separately.
	for (const char *p = ext; *p; p++)
		if (!isalnum((unsigned char)*p) || (unsigned char)*p >= 0x80)
			return false;
	return true;
}

git_date_parts git_split_date(timestamp_t when)
{
	git_date_parts d;
	git_split_time(when, &d.year, &d.month, &d.day, &d.hour, &d.min, &d.sec, &d.wday);
	return d;
}

// "date" and "time" lines of trips and dive computers.
void git_update_date(timestamp_t *when, const char *text)
{
	unsigned y, mo, d;
	if (sscanf(text, "%04u-%02u-%02u", &y, &mo, &d) != 3 || !git_valid_date((int)y, (int)mo, (int)d))
		return;
	// Only the time of day is taken from the old value, and git_update_time in turn keeps only the
	// date, so the two lines may come in either order.
	int oy, om, od, h, m, s;
	split_time(*when, &oy, &om, &od, &h, &m, &s);
	*when = git_mktime((int)y, (int)mo, (int)d, h, m, s);
}

void git_update_time(timestamp_t *when, const char *text)
{
	unsigned h, m, s = 0;
	// Two fields are enough: "10:30" sets the seconds to 0 and does not keep the old ones.
	if (sscanf(text, "%02u:%02u:%02u", &h, &m, &s) < 2 || !valid_time((int)h, (int)m, (int)s))
		return;
	int y, mo, d, oh, om, os;
	split_time(*when, &y, &mo, &d, &oh, &om, &os);
	*when = git_mktime(y, mo, d, (int)h, (int)m, (int)s);
}

static const char *const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// ---- quoting and names ----

void put_git_quoted(struct membuffer *b, const char *text)
{
	put_bytes(b, "\"", 1);
	for (const char *p = text ? text : ""; *p; p++) {
		unsigned char c = (unsigned char)*p;
		switch (c) {
		case '\\':
			put_bytes(b, "\\\\", 2);
			break;
		case '"':
			put_bytes(b, "\\\"", 2);
			break;
		case '\n':
			// The tab marks a continuation for git_read_line. Before another line break it is left
			// out, so an empty line of the text stays empty in the file.
			if (p[1] == '\n')
				put_bytes(b, "\n", 1);
			else
				put_bytes(b, "\n\t", 2);
			break;
		case '\t':
		case '\r':
			put_bytes(b, p, 1);
			break;
		default:
			// Other control characters become "?" and cannot be read back. Bytes from 128 up pass
			// unchanged because c is unsigned.
			if (c < 32)
				put_bytes(b, "?", 1);
			else
				put_bytes(b, p, 1);
		}
	}
	put_bytes(b, "\"", 1);
}

void git_trip_label(const char *location, char *buf, size_t size)
{
	// Keeps ASCII letters up to the first comma or dot: "Blue Hole, Reef" becomes "BlueHole". The
	// limit of 15 fits the 16 bytes that git_trip_dir_name provides.
	std::string label;
	for (const char *p = location ? location : ""; *p && *p != ',' && *p != '.'; p++) {
		char c = *p;
		if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
			label += c;
			if (label.size() == 15)
				break;
		}
	}
	if (label.size() < 2)
		label = "trip";
	snprintf(buf, size, "%s", label.c_str());
}

void git_trip_dir_name(const struct dive_trip *trip, char *buf, size_t size)
{
	char label[16];
	git_trip_label(trip->location, label, sizeof(label));
	snprintf(buf, size, "%02u-%s", (unsigned)git_split_date(trip->when).day, label);
}

// A save names every dive once: written by hand, without the formatter.
void git_dive_dir_name(timestamp_t when, int ref_year, int ref_month, char *buf, size_t size)
{
	// Parts equal to the reference are left out, for git_classify_dir to find in the parent path.
	// With reference 2024 and 5, 2024-05-17 10:30:00 becomes "17-Fri-10=30=00".
	git_date_parts d = git_split_date(when);
	char name[64], *p = name;
	// v in decimal, zero-padded to width digits, then the separator.
	auto number = [&p](unsigned v, unsigned width, char sep) {
		// Digits come out last first and are written in reverse; ten hold any 32-bit number.
		char digits[10];
		unsigned n = 0;
		do
			digits[n++] = (char)('0' + v % 10);
		while (v /= 10);
		while (n < width)
			digits[n++] = '0';
		while (n)
			*p++ = digits[--n];
		if (sep)
			*p++ = sep;
	};
	if (d.year != ref_year)
		number((unsigned)d.year, 4, '-');
	if (d.month != ref_month)
		number((unsigned)d.month, 2, '-');
	number((unsigned)d.day, 2, '-');
	for (const char *w = weekdays[d.wday]; *w && p < name + 20; w++)
		*p++ = *w;
	*p++ = '-';
	number((unsigned)d.hour, 2, '=');
	number((unsigned)d.min, 2, '=');
	number((unsigned)d.sec, 2, 0);
	if (!size)
		return;
	// A name too long for buf is cut, and the result is terminated in either case.
	size_t len = std::min((size_t)(p - name), size - 1);
	memcpy(buf, name, len);
	buf[len] = 0;
}

void git_picture_name(int offset, char *buf, size_t size)
{
	char sign = offset < 0 ? '-' : '+';
	// Negated as unsigned, because the smallest int has no positive counterpart.
	unsigned int off = offset < 0 ? 0u - (unsigned int)offset : (unsigned int)offset;
	snprintf(buf, size, "%c%02u=%02u=%02u", sign, off / 3600, off / 60 % 60, off % 60);
}

std::string git_unique_name(const std::string &name, const git_oid *id)
{
	// Seven digits and the terminator.
	char hex[8];
	git_oid_tostr(hex, sizeof(hex), id);
	return name + "~" + hex;
}

void git_put_dive_identity(struct membuffer *b, uint64_t identity)
{
	put_format(b, "Identity %016llx\n", (unsigned long long)identity);
}

bool git_find_dive_identity(const char *text, size_t size, uint64_t *identity)
{
	static const char key[] = "Identity ";
	const size_t n = sizeof(key) - 1;
	for (const char *p = text, *end = text + size; p < end;) {
		const char *eol = (const char *)memchr(p, '\n', end - p);
		if (!eol)
			eol = end;
		// The key counts only at the start of a line. put_git_quoted begins continuation lines
		// with a tab, so the same word inside a note does not match.
		if ((size_t)(eol - p) > n && !memcmp(p, key, n)) {
			uint64_t v = 0;
			int digits = 0;
			for (const char *q = p + n; q < eol && digits < 16 && isxdigit((unsigned char)*q);
			     q++, digits++)
				v = v << 4 |
				    (uint64_t)(isdigit((unsigned char)*q) ? *q - '0'
									  : (tolower(*q) - 'a' + 10));
			// Zero means no identity, so such a line is passed over and the search goes on.
			if (digits && v) {
				*identity = v;
				return true;
			}
		}
		p = eol + 1;
	}
	return false;
}

uint64_t git_derived_dive_identity(const unsigned char tree_id[20])
{
	uint64_t v = 0;
	// The first eight bytes, highest first, so the same tree gives the same identity each time.
	for (int i = 0; i < 8; i++)
		v = v << 8 | tree_id[i];
	return v ? v : 1;
}

uint64_t git_new_dive_identity(void)
{
	static std::mt19937_64 gen{std::random_device{}() ^
				   (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count()};
	uint64_t v;
	do
		v = gen();
	while (!v);
	return v;
}

std::vector<size_t> git_repeated_identities(const std::vector<uint64_t> &identities)
{
	// Sorted by identity and then place, each repeat follows the first dive that has it. Every
	// save does this: a sorted array is several times cheaper than a hash set of the log.
	std::vector<std::pair<uint64_t, size_t>> ids;
	ids.reserve(identities.size());
	// Dives without an identity do not repeat each other. For 5, 7, 5, 0, 5 the sorted pairs are
	// (5,0), (5,2), (5,4), (7,1), and the repeats are 2 and 4.
	for (size_t i = 0; i < identities.size(); i++)
		if (identities[i])
			ids.emplace_back(identities[i], i);
	std::sort(ids.begin(), ids.end());
	std::vector<size_t> repeats;
	for (size_t k = 1; k < ids.size(); k++)
		if (ids[k].first == ids[k - 1].first)
			repeats.push_back(ids[k].second);
	// The repeats were gathered in order of identity; this puts them back in order of place.
	std::sort(repeats.begin(), repeats.end());
	return repeats;
}

int object_id_of(struct git_oid *id, const char *type, const void *data, size_t len)
{
	char header[64];
	int n = snprintf(header, sizeof(header), "%s %zu", type, len);
	if (n < 0 || (size_t)n >= sizeof(header))
		return -1;
	struct sha1_ctx ctx;
	sha1_init(&ctx);
	// The terminating zero is part of the hashed header: five bytes of a blob are preceded by
	// "blob 5" and a zero byte.
	sha1_update(&ctx, header, (size_t)n + 1);
	sha1_update(&ctx, data, len);
	sha1_final(id->id, &ctx);
	return 0;
}
