// The import driver: opens a dive computer through dclib, walks its dives newest first and turns
// each into a dive of the log in the download table. The same header and sample parsing serves the
// readers of foreign binary logs through dclib_buffer_parser.
#ifndef CORE_DOWNLOAD_DCLIB_IMPORT_H
#define CORE_DOWNLOAD_DCLIB_IMPORT_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include "dclib/context.h"
#include "dclib/descriptor.h"
#include "dclib/device.h"
#include "dclib/parser.h"

struct date_formats;
struct dive;
struct dive_trip;
struct dive_table;
struct divecomputer;
struct downloaded_sites;
struct known_dives;

// The parameters and state of one download (or configuration) run.
struct dc_user_device_t {
	const dc_descriptor_t *descriptor;
	const char *vendor, *product; // heap copies
	const char *devname; // serial path, Bluetooth address ("LE:" prefix for Low Energy) or mount path
	const char *model;   // "vendor product", rebuilt at each device import
	uint32_t dclib_firmware, dclib_serial, deviceid, diveid;
	dc_device_t *device;   // set while an import runs
	dc_context_t *context; // set while an import runs
	int preexisting;
	bool force_download;
	bool create_new_trip; // the dives the diver keeps go into a trip of their own
	bool dclib_log;
	bool dclib_dump;
	bool bluetooth_mode;
	FILE *dclib_logfile; // set while an import runs
	struct dive_table *download_table;
	struct downloaded_sites *download_sites; // the sites of its dives, none: the dives get none
	// The log's dives as they were when the download started, none: every dive is new. The
	// download never reads the log itself.
	const struct known_dives *known_dives;
	// What the download writes dates with, copied when it started; none: written out in full.
	const struct date_formats *date_formats;
	// The default cylinder type as the known types gave it when the download started, for dives
	// that name no tank size; none: no default (a file read looks the preferences up itself).
	const struct cylinder_type_t *default_cylinder;
};
typedef struct dc_user_device_t device_data_t;

// Process-wide state of the one running download.
extern std::atomic<int> import_thread_cancelled; // set by the user interface thread, read here
extern void (*progress_callback)(const char *text);
extern const char *progress_bar_text; // the last information text
extern char *logfile_name;	      // the library log file, none: no log
extern char *dumpfile_name;	      // where dump mode writes the memory image, none: discarded
extern bool shown_warning;	      // a gas or tank warning was reported
// 0 to 1: written by the download, read by the interface while it runs
extern std::atomic<double> progress_bar_fraction;

// How a download reaches the library. The defaults are dc_device_open and dc_parser_new; the custom
// I/O table comes from dclib_custom_io_for (the Bluetooth table in Bluetooth mode, none otherwise).
typedef dc_status_t (*dclib_device_open_fn)(dc_device_t **out, dc_context_t *context,
					    const dc_descriptor_t *descriptor, const char *name);
typedef dc_status_t (*dclib_parser_new_fn)(dc_parser_t **out, dc_device_t *device);
typedef dc_custom_io_t *(*dclib_custom_io_fn)(device_data_t *data);
extern dclib_device_open_fn dclib_device_open;
extern dclib_parser_new_fn dclib_parser_new;
extern dclib_custom_io_fn dclib_custom_io_for;
dc_custom_io_t *dclib_default_custom_io(device_data_t *data);

// Runs one whole download: none on success, else a translated message. The two device-open
// messages are formats with three %s the caller fills with device name, vendor and product.
const char *do_dclib_import(device_data_t *data);
const char *do_device_import(device_data_t *data);
// Parses one raw dive with the parser of data->descriptor in data->context into dive.
dc_status_t dclib_buffer_parser(struct dive *dive, device_data_t *data, unsigned char *buffer, int size);
// Reads start time, header fields, gas mixes and tanks of a parser that holds a dive.
dc_status_t dclib_header_parser(dc_parser_t *parser, device_data_t *devdata, struct dive *dive);
// The first row of the library table with this family and model; none when there is none.
dc_descriptor_t *get_descriptor(dc_family_t type, unsigned int model);
const char *errmsg(dc_status_t rc);
// Releases a parameter record that a file reader allocated and filled: its texts, its descriptor
// (as get_descriptor handed it out) and the record itself. Accepts none.
void free_import_device_data(device_data_t *data);
// Frees the record's own texts (vendor, product, devname, model) and clears them.
void release_device_texts(device_data_t *data);
// `to` becomes `from` with texts of its own, after its own were released: a download works on such
// a copy, so that the pages may change the parameters while it runs.
void copy_device_data(device_data_t *to, const device_data_t *from);
// A heap copy of the text formatted into 1024 bytes (at most 1023 characters kept).
char *str_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Identifiers: the first four bytes of a SHA-1, read little-endian.
uint32_t calculate_diveid(const unsigned char *fingerprint, unsigned int fsize);
uint32_t calculate_string_hash(const char *str);
uint32_t calculate_sha1(unsigned int model, unsigned int firmware, unsigned int serial);
// Suunto computers report their serial as decimal digit pairs; packs them into bytes.
uint32_t suunto_convert_serial(uint32_t serial);

// Callbacks handed to the library and to call_for_each_dc.
void dc_match_serial(void *dc, const char *model, uint32_t deviceid, const char *nickname, const char *serial,
		     const char *firmware);
void event_cb(dc_device_t *device, dc_event_type_t event, const void *data, void *userdata);
int cancel_cb(void *userdata);
int dive_cb(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
	    unsigned int fsize, void *userdata);
void sample_cb(dc_sample_type_t type, dc_sample_value_t value, void *userdata);
void logfunc(dc_context_t *context, dc_loglevel_t loglevel, const char *file, unsigned int line,
	     const char *function, const char *msg, void *userdata);
// Resets the sticky sample values (each downloaded dive starts from these).
void reset_sample_state(void);

#endif
