#ifndef CORE_DOWNLOAD_DCLIB_IMPORT_PRIVATE_H
#define CORE_DOWNLOAD_DCLIB_IMPORT_PRIVATE_H

// What the download loop and the dive builder of the import driver share.

#include "core/device.h"
#include "core/download/dclib-import.h"
#include "core/units.h"

namespace dclib_detail
{

// The number of the dive being read in this download, from 1.
extern int import_dive_number;

// Every progress or status text of a download: device texts only ever arrive as arguments.
__attribute__((format(printf, 1, 2))) void dev_info(const char *fmt, ...);
// Frees the old text and keeps a copy of value (none for none).
void replace_text(const char **field, const char *value);
// Calls back with each known computer as the download saw them when it started (the copy in
// devdata->known_dives); without a copy (a file's dives), with the list as it is.
void for_each_known_computer(const device_data_t *devdata, void *ctx, device_node_callback_t callback);
// A dive's date as a new heap text: in the download's own formats, or written out in full when
// it has none (a file read).
char *dive_date_text(const device_data_t *data, timestamp_t when);

} // namespace dclib_detail

#endif
