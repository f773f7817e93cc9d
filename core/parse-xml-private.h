// What the parts of the XML reader share: the keys and builder rules (parse-xml.cpp), the values
// that set more than one field (parse-xml-fields.cpp) and the walk of a document into builder
// steps (parse-xml-walk.cpp).
#ifndef CORE_PARSE_XML_PRIVATE_H
#define CORE_PARSE_XML_PRIVATE_H

#include <libxml/tree.h>

#include "core/units.h"

struct dive;
struct dive_site;
struct picture;
struct tag_entry;

// Room for a key: a node's name and its parent's.
#define MAXNAME 32

void divedate(const char *buffer, timestamp_t *when);

namespace parse_xml
{

// A builder rule: the operations that open and close an element of this name.
struct nesting {
	const char *name;
	void (*start)(void), (*end)(void);
};
// The rules by element name; the last row (no_rule) has no name and no operation.
extern const struct nesting nesting[];
extern const int no_rule;

// Files a text value under its key.
void entry(const char *name, char *buf);
// The key of a node: its lower-case name and its parent's, "root" without a name.
const char *nodename(const xmlNode *node, char *buf, int len);
// Integer parsing that cannot overflow: out-of-range values are clamped.
long parse_long(const char *buffer, int base, const char **endp);

// Dates and times; the partial UDDF ones fill the reader's broken-down time.
void divedate_cb(char *buffer, timestamp_t *when);
void divetime_cb(char *buffer, timestamp_t *when);
void divedatetime_cb(char *buffer, timestamp_t *when);
void uddf_datetime(char *buffer, timestamp_t *when);
void uddf_year(char *buffer, timestamp_t *when);
void uddf_mon(char *buffer, timestamp_t *when);
void uddf_mday(char *buffer, timestamp_t *when);
void uddf_hour(char *buffer, timestamp_t *when);
void uddf_min(char *buffer, timestamp_t *when);
// Tags separated by commas.
void divetags(char *buffer, struct tag_entry **tags);
// Positions of a site, a picture or a dive (the dive's site is found or made).
void gps_location(char *buffer, struct dive_site *ds);
void gps_picture_location(char *buffer, struct picture *pic);
void gps_in_dive(char *buffer, struct dive *dive);
void gps_lat(char *buffer, struct dive *dive);
void gps_long(char *buffer, struct dive *dive);

} // namespace parse_xml

#endif
