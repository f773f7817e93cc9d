#ifndef CORE_IMPORT_IMPORT_CSV_H
#define CORE_IMPORT_IMPORT_CSV_H

// Text logs: CSV files wrapped into one XML element whose name picks an import stylesheet, the
// DAN DL7, Seabear and manual-dive variants of it, one-line CSV profiles (DPT, TMP, HP1) and
// Poseidon MkVI logs.
//
// Parameter lists hold name, value, name, value, ... and end with an empty entry. Values are
// written as XPath would read them: numbers plain, texts in double quotes. Each import appends
// its own pairs at pnr and ends the list after them; it takes ownership of every value in the
// list (the caller's too) and frees them before it returns, so values are heap texts.

#include <string>

#include "core/units.h"

struct memblock;
struct sample;

// Sample quantities of the one-line profiles and of the MkVI records.
enum csv_format {
	CSV_DEPTH,
	CSV_TEMP,
	CSV_PRESSURE,
	POSEIDON_DEPTH,
	POSEIDON_TEMP,
	POSEIDON_SETPOINT,
	POSEIDON_SENSOR1,
	POSEIDON_SENSOR2,
	POSEIDON_NDL,
	POSEIDON_CEILING
};

// Entries of the list that parse_seabear_log hands to parse_seabear_header (with the end mark).
#define SEABEAR_MAX_PARAMS 40

// Wraps mem (read from filename first when it holds no buffer) as <tag>text</tag>, the text
// XML-escaped. 0, or -1 after report_error with mem left empty.
int try_to_xslt_open_csv(const char *filename, struct memblock *mem, const char *tag);
int parse_csv_file(const char *filename, const char **params, int pnr, const char *csvtemplate);
int parse_dan_format(const char *filename, const char **params, int pnr);
int parse_seabear_log(const char *filename);
// Appends the pairs read from the header (heap names and values) to a list of
// SEABEAR_MAX_PARAMS entries; returns the new entry count, the end mark not counted.
int parse_seabear_header(const char *filename, const char **params, int pnr);
int parse_seabear_csv_file(const char *filename, const char **params, int pnr, const char *csvtemplate);
int parse_manual_file(const char *filename, const char **params, int pnr);

// One-line profile: 1 when a dive was recorded, 0 when the text is no such profile.
int try_to_open_csv(struct memblock *mem, enum csv_format type);
// Start of a one-line profile ("24Jun2017 09:05:00"), 0 when the text is no such date.
timestamp_t parse_date(const char *date);
void add_sample_data(struct sample *sample, enum csv_format type, double val);

// What the text log readers share: a line without the white space around it, and the UTC time of
// a calendar date (month from 0), 0 when it is no valid date of the years 1900-2099.
std::string trimmed_line(const std::string &s);
timestamp_t checked_utc_time(int year, int month, int day, int hour, int min, int sec);

// MkVI: 1 when a dive was recorded, -1 after report_error (also when filename is no MkVI
// configuration).
int parse_txt_file(const char *filename, const char *csv);
// Heap texts or none, see the MkVI configuration format.
char *parse_mkvi_value(const char *text, const char *key);
char *next_mkvi_key(const char *text);

#endif
