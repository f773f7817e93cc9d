#ifndef CORE_SAVE_XML_H
#define CORE_SAVE_XML_H

// The program's XML dive log, version 3: a document formatted in memory; a save streams it to disk.

#include <stdint.h>
#include <stdio.h>

#include <string>

struct dive;
struct membuffer;

// Saves the whole log; a name in git syntax goes to the git storage, "-" is standard output.
// 0, or non-zero after report_error. The file on disk is replaced only once the new document is
// completely written; on failure it is left as it was.
int save_dives(const char *filename);
int save_dives_logic(const char *filename, bool select_only);
// The backup a save makes of this log ("" when the name has none of our extensions).
std::string log_backup_name(const char *filename);
void save_dives_buffer(struct membuffer *b, bool select_only);
void save_one_dive_to_mb(struct membuffer *b, struct dive *dive);
int save_dive(FILE *f, struct dive *dive);
// The log (only the selected dives when selected is set) through one of the export stylesheets
// under ":/xslt/", with the string parameter "units" (1 imperial, otherwise metric). 0, or -1
// after report_error; a failed export leaves an existing file of that name as it was.
int export_dives_xslt(const char *filename, bool selected, int units, const char *sheet);
// The callback of call_for_each_dc; f is the membuffer.
void save_one_device(void *f, const char *model, uint32_t deviceid, const char *nickname, const char *serial,
		     const char *firmware);

#endif
