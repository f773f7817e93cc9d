#include "core/import/import-csv.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include <QDebug>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/readfile.h"
#include "core/gettext.h"
#include "core/parse-xml.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/qthelper-xslt.h"
#include "core/strtod.h"
#include "core/timeconv.h"

// ---- Parameter lists ----

static void free_values(const char **params)
{
	for (int i = 0; params && params[i] && params[i + 1]; i += 2) {
		free((void *)params[i + 1]);
		params[i + 1] = nullptr;
	}
}

static void free_names_and_values(const char **params)
{
	for (int i = 0; params && params[i]; i += 2) {
		free((void *)params[i]);
		params[i] = nullptr;
		if (!params[i + 1])
			break;
		free((void *)params[i + 1]);
		params[i + 1] = nullptr;
	}
}

// Today's date and the current time as the sheets want them, appended at *pnr.
static void append_now(const char **params, int *pnr, bool heap_names)
{
	time_t now = time(nullptr);
	struct tm tm;
	localtime_r(&now, &tm);
	char date[16], hhmm[16];
	strftime(date, sizeof(date), "%Y%m%d", &tm);
	strftime(hhmm, sizeof(hhmm), "1%H%M", &tm);
	params[(*pnr)++] = heap_names ? strdup("date") : "date";
	params[(*pnr)++] = strdup(date);
	params[(*pnr)++] = heap_names ? strdup("time") : "time";
	params[(*pnr)++] = strdup(hhmm);
	params[*pnr] = nullptr;
}

static bool is_plain_number(const char *value)
{
	const char *p = value;
	if (!isdigit((unsigned char)*p))
		return false;
	while (isdigit((unsigned char)*p))
		p++;
	if (*p == '.') {
		p++;
		if (!isdigit((unsigned char)*p))
			return false;
		while (isdigit((unsigned char)*p))
			p++;
	}
	return *p == '\0';
}

// Values are written as XPath would read them, but many come from the file's own text. The
// sheets get each one as the plain string it stands for, so nothing a file holds can become an
// expression: a quoted text gives its inner text, anything else must be a number.
// A sheet holds one value per name and refuses to run when a name comes twice (a header may
// repeat a line): the first value of a name is kept.
static bool literal_values(const char *filename, const char **params,
			   std::vector<std::pair<const char *, std::string>> &pairs)
{
	for (int i = 0; params && params[i] && params[i + 1]; i += 2) {
		const char *value = params[i + 1];
		size_t len = strlen(value);
		std::string text;
		if (len >= 2 && (value[0] == '"' || value[0] == '\'') && value[len - 1] == value[0]) {
			text.assign(value + 1, len - 2);
		} else if (is_plain_number(value)) {
			text = value;
		} else {
			report_error(trGettext("Cannot import '%s': the value '%s' of %s is neither a number "
					       "nor a quoted text"),
				     filename, value, params[i]);
			return false;
		}
		bool seen = false;
		for (const auto &p : pairs)
			seen = seen || !strcmp(p.first, params[i]);
		if (!seen)
			pairs.emplace_back(params[i], text);
	}
	return true;
}

// Reads a wrapped document through the sheet its root element names.
static int read_wrapped(const char *filename, const struct memblock *mem, const char **params)
{
	std::vector<std::pair<const char *, std::string>> pairs;
	if (!literal_values(filename, params, pairs))
		return -1;
	std::vector<const char *> list;
	for (const auto &p : pairs) {
		list.push_back(p.first);
		list.push_back(p.second.c_str());
	}
	list.push_back(nullptr);
	// A sheet that writes no dive makes the reader say "No dives in the input file".
	return parse_xml_buffer(filename, (const char *)mem->buffer, (int)mem->size, &dive_table,
				list.data());
}

// ---- Wrapping ----

static bool is_xml_name(const char *tag)
{
	if (!tag || !(isalpha((unsigned char)*tag) || *tag == '_'))
		return false;
	for (const char *p = tag; *p; p++) {
		if (!isalnum((unsigned char)*p) && *p != '_' && *p != '-' && *p != '.')
			return false;
	}
	return true;
}

// The file's text becomes the element's character data: markup characters are escaped, and
// control characters XML cannot carry (NUL among them) are left out.
static size_t escaped_size(char c)
{
	switch (c) {
	case '&':
		return 5;
	case '<':
	case '>':
		return 4;
	case '\t':
	case '\n':
	case '\r':
		return 1;
	default:
		return (unsigned char)c < 0x20 ? 0 : 1;
	}
}

int try_to_xslt_open_csv(const char *filename, struct memblock *mem, const char *tag)
{
	if (!mem->buffer) {
		if (readfile(filename, mem) < 0)
			return report_error(trGettext("Failed to read '%s'"), filename);
		if (!mem->buffer)
			return report_error(trGettext("Empty file '%s'"), filename);
	}
	if (!is_xml_name(tag)) {
		free(mem->buffer);
		mem->buffer = nullptr;
		mem->size = 0;
		return report_error("Invalid CSV template '%s'", tag ? tag : "");
	}
	const char *text = (const char *)mem->buffer;
	size_t textsize = 0;
	for (size_t i = 0; i < mem->size; i++)
		textsize += escaped_size(text[i]);
	size_t taglen = strlen(tag);
	size_t size = textsize + 2 * taglen + 6;
	char *out = (char *)malloc(size + 1);
	if (!out) {
		free(mem->buffer);
		mem->buffer = nullptr;
		mem->size = 0;
		return report_error("realloc failed in %s", "try_to_xslt_open_csv");
	}
	char *p = out;
	*p++ = '<';
	memcpy(p, tag, taglen);
	p += taglen;
	*p++ = '>';
	for (size_t i = 0; i < mem->size; i++) {
		switch (text[i]) {
		case '&':
			memcpy(p, "&amp;", 5);
			p += 5;
			break;
		case '<':
			memcpy(p, "&lt;", 4);
			p += 4;
			break;
		case '>':
			memcpy(p, "&gt;", 4);
			p += 4;
			break;
		default:
			if (escaped_size(text[i]))
				*p++ = text[i];
		}
	}
	memcpy(p, "\n</", 3);
	p += 3;
	memcpy(p, tag, taglen);
	p += taglen;
	*p++ = '>';
	*p = '\0';
	free(mem->buffer);
	mem->buffer = out;
	mem->size = size;
	return 0;
}

// ---- CSV with the caller's columns, manual dives ----

// The whole file wrapped in tag, read through its sheet.
static int read_wrapped_file(const char *filename, const char **params, const char *tag)
{
	struct memblock mem = {nullptr, 0};
	if (try_to_xslt_open_csv(filename, &mem, tag) < 0)
		return -1;
	int ret = read_wrapped(filename, &mem, params);
	free(mem.buffer);
	return ret;
}

int parse_csv_file(const char *filename, const char **params, int pnr, const char *csvtemplate)
{
	xslt_limits_scope limits;
	params[pnr] = nullptr;
	if (!filename) {
		free_values(params);
		return report_error("No CSV filename");
	}
	if (csvtemplate && !strcmp(csvtemplate, "DL7"))
		return parse_dan_format(filename, params, pnr);
	if (pnr == 0 || strcmp(params[0], "date"))
		append_now(params, &pnr, false);

	int ret = read_wrapped_file(filename, params, csvtemplate ? csvtemplate : "csv");
	free_values(params);
	return ret;
}

int parse_manual_file(const char *filename, const char **params, int pnr)
{
	append_now(params, &pnr, true);
	if (!filename) {
		free_names_and_values(params);
		return report_error("No manual CSV filename");
	}
	int ret = read_wrapped_file(filename, params, "manualCSV");
	free_names_and_values(params);
	return ret;
}

// ---- DAN DL7 ----

// One profile of a DL7 file: the header's dive number, date and time go into the list at pnr.
static int read_dan_profile(const char *filename, const char **params, int pnr, const std::string &number,
			    const std::string &date, const std::string &hhmmss, const char *profile,
			    size_t len)
{
	const char *own[] = {"diveNro", number.c_str(), "date", date.c_str(), "time", hhmmss.c_str()};
	for (int i = 0; i < 6; i++)
		params[pnr + i] = i % 2 ? strdup(own[i]) : own[i];
	params[pnr + 6] = nullptr;

	struct memblock mem = {strndup(profile, len), 0};
	int ret = -1;
	if (!mem.buffer) {
		report_error("Memory allocation failed in %s", "parse_dan_format");
	} else {
		mem.size = strlen((const char *)mem.buffer);
		if (try_to_xslt_open_csv(filename, &mem, "csv") == 0)
			ret = read_wrapped(filename, &mem, params);
		free(mem.buffer);
	}
	for (int i = 1; i < 6; i += 2) {
		free((void *)params[pnr + i]);
		params[pnr + i] = nullptr;
	}
	params[pnr] = nullptr;
	return ret;
}

int parse_dan_format(const char *filename, const char **params, int pnr)
{
	params[pnr] = nullptr;
	struct memblock mem;
	if (readfile(filename, &mem) < 0) {
		free_values(params);
		return report_error(trGettext("Failed to read '%s'"), filename);
	}
	const char *text = mem.buffer ? (const char *)mem.buffer : "";
	const char *nl = strstr(text, "\r\n") ? "\r\n" : strchr(text, '\n') ? "\n" : nullptr;
	if (!nl) {
		fprintf(stderr, "DEBUG: failed to detect NL\n");
		free(mem.buffer);
		free_values(params);
		return report_error(trGettext("Failed to parse '%s'"), filename);
	}

	const char *end = text + mem.size;
	const char *pos = text;
	std::string number;
	int ret = 0, dives = 0;
	while (pos < end) {
		const char *header = strstr(pos, "ZDH");
		if (!header)
			break;
		if (dives)
			process_dives(true, false);

		// "ZDH|number|...": at most 9 characters of number.
		if (header[3]) {
			const char *bar = strchr(header + 4, '|');
			if (bar)
				number.assign(header + 4, bar - header - 4 > 9 ? 9 : bar - header - 4);
		}
		const char *p = header + 1;
		for (int i = 0; i < 5 && p; i++) {
			p = strchr(p, '|');
			if (p)
				p++;
		}
		if (!p) {
			ret = report_error(trGettext("Failed to parse '%s'"), filename);
			break;
		}
		std::string date(p, strnlen(p, 8));
		std::string hhmmss = "1" + std::string(p + date.size(), strnlen(p + date.size(), 6));

		const char *start = strstr(header, "ZDP{");
		if (!start || start[4] == '}') {
			ret = report_error(trGettext("No dive profile found from '%s'"), filename);
			break;
		}
		const char *profile = strstr(start, nl);
		const char *stop = profile ? strstr(profile, "ZDP}") : nullptr;
		if (!stop) {
			fprintf(stderr, "DEBUG: failed to find end ZDP\n");
			ret = report_error(trGettext("No dive profile found from '%s'"), filename);
			break;
		}
		profile += strlen(nl);
		if (profile > stop)
			profile = stop;
		ret |= read_dan_profile(filename, params, pnr, number, date, hhmmss, profile, stop - profile);
		dives++;
		pos = stop;
	}
	if (!ret && !dives)
		ret = report_error(trGettext("No dives in the input file '%s'"), filename);
	free(mem.buffer);
	free_values(params);
	return ret;
}

// ---- Seabear ----

std::string trimmed_line(const std::string &s)
{
	size_t b = 0, e = s.size();
	while (b < e && isspace((unsigned char)s[b]))
		b++;
	while (e > b && isspace((unsigned char)s[e - 1]))
		e--;
	return s.substr(b, e - b);
}

static std::string without(std::string line, const std::string &what)
{
	size_t at = line.find(what);
	if (at != std::string::npos)
		line.erase(at, what.size());
	return line;
}

int parse_seabear_header(const char *filename, const char **params, int pnr)
{
	// Room is kept for separatorIndex and units, for the date and time that the data import
	// adds and for the end mark; surplus header lines are dropped.
	const int limit = SEABEAR_MAX_PARAMS - 9;
	auto add = [&](const char *name, const std::string &value, int room) {
		if (pnr + 2 > room)
			return;
		params[pnr++] = strdup(name);
		params[pnr++] = strdup(value.c_str());
	};
	params[pnr] = nullptr;

	struct memblock mem;
	if (readfile(filename, &mem) < 0 || !mem.buffer)
		return pnr;
	std::vector<std::string> lines;
	const char *text = (const char *)mem.buffer;
	for (const char *p = text; *p;) {
		const char *nl = strchr(p, '\n');
		size_t len = nl ? (size_t)(nl - p) : strlen(p);
		lines.push_back(trimmed_line(std::string(p, len)));
		p += len + (nl ? 1 : 0);
	}
	free(mem.buffer);

	size_t header_end = 0;
	while (header_end < lines.size() && !lines[header_end].empty())
		header_end++;
	auto first_with = [&](const char *key, size_t from) -> const std::string * {
		for (size_t i = from; i < header_end; i++) {
			if (lines[i].find(key) != std::string::npos)
				return &lines[i];
		}
		return nullptr;
	};

	if (const std::string *line = first_with("//DIVE NR: ", 1))
		add("diveNro", without(*line, "//DIVE NR: "), limit);
	if (const std::string *line = first_with("//Hardware Version: ", 0)) {
		std::string hw = *line;
		hw.replace(hw.find("//Hardware Version: "), strlen("//Hardware Version: "), "\"Seabear ");
		add("hw", trimmed_line(hw) + "\"", limit);
	}
	if (const std::string *line = first_with("//Log interval: ", 0))
		add("delta", without(trimmed_line(without(*line, "//Log interval: ")), " s"), limit);
	static const char *const quoted[][2] = {{"//Mode: ", "diveMode"},
						{"//Firmware Version: ", "Firmware"},
						{"//Serial number: ", "Serial"},
						{"//GF: ", "GF"}};
	// The sheet takes the first value of a name; repeated lines would only crowd the columns
	// out of the list.
	for (const auto &q : quoted) {
		if (const std::string *line = first_with(q[0], 0))
			add(q[1], "\"" + without(*line, q[0]) + "\"", limit);
	}

	static const char *const columns[][2] = {
	    {"Time", "timeField"},	  {"Depth", "depthField"},
	    {"Temperature", "tempField"}, {"NDT", "ndlField"},
	    {"TTS", "ttsField"},	  {"pO2_1", "o2sensor1Field"},
	    {"pO2_2", "o2sensor2Field"},  {"pO2_3", "o2sensor3Field"},
	    {"Ceiling", "ceilingField"},  {"Tank pressure", "pressureField"}};
	if (header_end + 1 < lines.size()) {
		const std::string &titles = lines[header_end + 1];
		size_t from = 0;
		for (int index = 0;; index++) {
			size_t semi = titles.find(';', from);
			std::string title =
			    titles.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
			bool known = false;
			for (const auto &c : columns) {
				if (title == c[0]) {
					add(c[1], std::to_string(index), limit);
					known = true;
					break;
				}
			}
			if (!known)
				qDebug() << "Seabear import found an un-handled field: "
					 << QString::fromStdString(title);
			if (semi == std::string::npos)
				break;
			from = semi + 1;
		}
	}
	add("separatorIndex", "2", limit + 4);
	add("units", "0", limit + 4);
	params[pnr] = nullptr;
	return pnr;
}

static const char *last_of(const char *text, const char *needle)
{
	const char *last = nullptr;
	for (const char *p = strstr(text, needle); p; p = strstr(p + 1, needle))
		last = p;
	return last;
}

// The line after "Serial number:" starts with two characters, then year, month, day, hour and
// minute at fixed places.
static void seabear_start(const char *text, const char **params, int date_index)
{
	const char *serial = strstr(text, "Serial number:");
	const char *line = serial ? strchr(serial, '\n') : nullptr;
	if (!line)
		return;
	line++;
	static const int digits[] = {2, 3, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17};
	for (int at : digits) {
		for (int i = 0; i < at; i++) {
			if (!line[i] || line[i] == '\n')
				return;
		}
		if (!isdigit((unsigned char)line[at]))
			return;
	}
	std::string date = std::string(line + 2, 4) + std::string(line + 7, 2) + std::string(line + 10, 2);
	std::string hhmm = "1" + std::string(line + 13, 2) + std::string(line + 16, 2);
	free((void *)params[date_index + 1]);
	params[date_index + 1] = strdup(date.c_str());
	free((void *)params[date_index + 3]);
	params[date_index + 3] = strdup(hhmm.c_str());
}

int parse_seabear_csv_file(const char *filename, const char **params, int pnr, const char *csvtemplate)
{
	xslt_limits_scope limits;
	int date_index = pnr;
	append_now(params, &pnr, false);
	if (!filename) {
		free_values(params);
		return report_error("No CSV filename");
	}
	struct memblock mem;
	if (readfile(filename, &mem) < 0) {
		free_values(params);
		return report_error(trGettext("Failed to read '%s'"), filename);
	}
	char *text = (char *)mem.buffer;
	const char *data = nullptr;
	if (!text) {
		free_values(params);
		return report_error(trGettext("Empty file '%s'"), filename);
	}
	if ((data = last_of(text, "\r\n\r\n")))
		data += 4;
	else if ((data = last_of(text, "\n\n")))
		data += 2;
	if (!data) {
		free(mem.buffer);
		free_values(params);
		return report_error(trGettext("'%s' is not a dive log this program knows: a Seabear log has "
					      "a header, a blank line and then its samples"),
				    filename);
	}
	seabear_start(text, params, date_index);

	size_t datasize = mem.size - (size_t)(data - text);
	memmove(text, data, datasize);
	text[datasize] = '\0';
	mem.size = datasize;
	if (try_to_xslt_open_csv(filename, &mem, csvtemplate ? csvtemplate : "csv") < 0) {
		free_values(params);
		return -1;
	}
	if (verbose > 1) {
		fprintf(stderr, "xsltproc ");
		for (int i = 0; params[i] && params[i + 1]; i += 2)
			fprintf(stderr, "--stringparam %s %s ", params[i], params[i + 1]);
		fprintf(stderr, "xslt/csv2xml.xslt\n");
	}
	int ret = read_wrapped(filename, &mem, params);
	free(mem.buffer);
	free_values(params);
	return ret;
}

int parse_seabear_log(const char *filename)
{
	const char *params[SEABEAR_MAX_PARAMS] = {};
	int count = parse_seabear_header(filename, params, 0);
	int ret = parse_seabear_csv_file(filename, params, count, "csv") < 0 ? -1 : 0;
	// The header's names are ours; the import released the values.
	for (int i = 0; i < count; i += 2)
		free((void *)params[i]);
	return ret;
}

// ---- One-line profiles ----

void add_sample_data(struct sample *sample, enum csv_format type, double val)
{
	switch (type) {
	case CSV_DEPTH:
		sample->depth.mm = (int)feet_to_mm(val);
		break;
	case CSV_TEMP:
		sample->temperature.mkelvin = (uint32_t)F_to_mkelvin(val);
		break;
	case CSV_PRESSURE:
		sample->pressure[0].mbar = (int)psi_to_mbar(val * 4);
		break;
	case POSEIDON_DEPTH:
		sample->depth.mm = (int)lrint(val * 0.5 * 1000);
		break;
	case POSEIDON_TEMP:
		sample->temperature.mkelvin = (uint32_t)C_to_mkelvin(val * 0.2);
		break;
	case POSEIDON_SETPOINT:
		sample->setpoint.mbar = (uint16_t)lrint(val * 10);
		break;
	case POSEIDON_SENSOR1:
		sample->o2sensor[0].mbar = (uint16_t)lrint(val * 10);
		break;
	case POSEIDON_SENSOR2:
		sample->o2sensor[1].mbar = (uint16_t)lrint(val * 10);
		break;
	case POSEIDON_NDL:
		sample->ndl.seconds = (int)lrint(val * 60);
		break;
	case POSEIDON_CEILING:
		sample->stopdepth.mm = (int)lrint(val * 1000);
		break;
	}
}

// Digits after optional blanks; false when there are none. Large numbers saturate.
static bool read_number(const char **text, int *value)
{
	const char *p = *text;
	while (*p == ' ' || *p == '\t')
		p++;
	if (!isdigit((unsigned char)*p))
		return false;
	long v = 0;
	for (; isdigit((unsigned char)*p); p++) {
		if (v < 100000000)
			v = v * 10 + (*p - '0');
	}
	*value = (int)v;
	*text = p;
	return true;
}

// Length in bytes of the first three characters of a UTF-8 text.
static size_t three_characters(const char *s)
{
	size_t i = 0;
	for (int n = 0; n < 3 && s[i]; n++) {
		i++;
		while (((unsigned char)s[i] & 0xc0) == 0x80)
			i++;
	}
	return i;
}

// Stored profiles name their months in English whatever the interface language; the names of
// the interface language are accepted as well.
static int read_month(const char **text)
{
	static const char *const english[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
						"Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
	for (int m = 0; m < 12; m++) {
		if (!strncmp(*text, english[m], 3)) {
			*text += 3;
			return m;
		}
	}
	for (int m = 0; m < 12; m++) {
		const char *name = monthname(m);
		size_t n = three_characters(name);
		if (n && !strncmp(*text, name, n)) {
			*text += n;
			return m;
		}
	}
	return -1;
}

// The moment of a full year, a month 0 to 11 and the rest, or 0 when any of them is out of range.
timestamp_t checked_utc_time(int year, int month, int day, int hour, int min, int sec)
{
	static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	if (year < 1900 || year > 2099 || month < 0 || month > 11 || day < 1 || hour < 0 || hour > 23 ||
	    min < 0 || min > 59 || sec < 0 || sec > 59)
		return 0;
	bool leap = year % 4 == 0 && year != 1900;
	if (day > days[month] + (month == 1 && leap))
		return 0;
	struct tm tm = {};
	tm.tm_year = year;
	tm.tm_mon = month;
	tm.tm_mday = day;
	tm.tm_hour = hour;
	tm.tm_min = min;
	tm.tm_sec = sec;
	return utc_mktime(&tm);
}

timestamp_t parse_date(const char *date)
{
	const char *p = date;
	int day, year, hour, min, sec;
	if (!read_number(&p, &day) || day < 1 || day > 31)
		return 0;
	int month = read_month(&p);
	if (month < 0 || !read_number(&p, &year))
		return 0;
	if (year < 70)
		year += 2000;
	else if (year < 100)
		year += 1900;
	if (!read_number(&p, &hour) || *p++ != ':' || !read_number(&p, &min) || *p++ != ':' ||
	    !read_number(&p, &sec))
		return 0;
	return checked_utc_time(year, month, day, hour, min, sec);
}

int try_to_open_csv(struct memblock *mem, enum csv_format type)
{
	const char *p = (const char *)mem->buffer;
	if (!p)
		return 0;
	const char *field[8];
	field[0] = p;
	for (int i = 1; i <= 8; i++) {
		p = strchr(p, ',');
		if (!p)
			return 0;
		p++;
		if (i < 8)
			field[i] = p;
	}
	timestamp_t when = parse_date(field[2]);
	if (!when)
		return 0;

	struct dive *dive = alloc_dive();
	dive->when = when;
	dive->dc.when = when;
	dive->number = atoi(field[1]);
	for (int i = 0;; i++) {
		const char *end;
		double value = strtod_flags(p, &end, STRTOD_ASCII | STRTOD_NO_EXPONENT);
		// No profile holds such a value; it would not even fit the sample's fields.
		if (end == p || !isfinite(value) || fabs(value) > 1e7)
			break;
		struct sample *sample = prepare_sample(&dive->dc);
		if (!sample)
			break;
		sample->time.seconds = i;
		add_sample_data(sample, type, value);
		finish_sample(&dive->dc);
		dive->dc.duration.seconds = i + 1;
		if (*end != ',')
			break;
		p = end + 1;
	}
	record_dive(dive);
	return 1;
}
