#ifndef CORE_PARSE_XML_H
#define CORE_PARSE_XML_H

// The XML dive log reader: the program's own format, its older versions, foreign XML converted
// through the import stylesheets and the Diving Log, UDDF and web service dialects.

#include <stddef.h>

#include <string>

#include "core/units.h"

struct dive_table;

enum import_source_t {
	UNKNOWN = 0,
	DCLIB = 1,
	DIVINGLOG = 2,
	UDDF = 3,
	TVMK_WS = 4,
};

extern enum import_source_t import_source;
// The units of the document being read, kept by the thread that reads it: the fix-up of a dive
// built on another thread (a download) converts nothing and races no read.
extern thread_local struct units xml_parsing_units;
// Version attribute of the last document read; -1 before the first.
extern int last_xml_version;

// Reads the NUL-terminated XML text in buffer (size is not looked at) into table. params is a
// list of stylesheet parameters (name, value, ..., none) or none. 0, or -1 after report_error.
int parse_xml_buffer(const char *url, const char *buffer, int size, struct dive_table *table,
		     const char **params);
struct filepieces;
// The same for an XML file opened by open_pieces, read up to its first NUL byte in pieces
// rather than held whole where it can be. The caller closes the file.
int parse_xml_file(const char *url, struct filepieces *file, struct dive_table *table, const char **params);
// The steps the reader takes for a NUL-terminated document, one a line, without taking them:
// from the document streamed as the reader streams it, or read whole (no stylesheet); encoding
// is the one the reader tries (none, or "latin1"). Streamed: 1 read, 0 not well-formed, -1 left
// to the whole-document walk; whole: 1 read, 0 not well-formed. For comparing the two walks.
int xml_reader_steps(const char *text, bool streamed, const char *encoding, std::string *steps);
// The same for a file streamed in pieces as parse_xml_file streams it; 0 too when it cannot be
// read.
int xml_file_steps(const char *filename, const char *encoding, std::string *steps);
void parse_xml_init(void);
void parse_xml_exit(void);
// Units of the document reset to metric, dialect unknown.
void reset_all(void);

// Value parsers that other readers share.
void divetime(const char *buffer, timestamp_t *when);
void divedatetime(const char *buffer, timestamp_t *when);

struct memblock;
// Opens and closes a dive in the import builder whose start is the date text start; the MkVI
// buffers themselves are read by parse_txt_file.
void parse_mkvi_buffer(struct memblock *txt, struct memblock *csv, const char *start);

#endif
