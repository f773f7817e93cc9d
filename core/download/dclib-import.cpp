#include "core/download/dclib-import.h"
#include "core/download/dclib-import-private.h"

#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <set>
#include <unordered_set>

#include "core/derived.h"
#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/gas.h"
#include "core/gettext.h"
#include "core/le-bytes.h"
#include "core/merge.h"
#include "core/parse.h"
#include "core/platform.h"
#include "core/qthelper-dates.h"
#include "core/sha1.h"
#include "core/download/downloaded-dives.h"
#include "core/download/known-dives.h"
#include "core/download/qtserialbluetooth.h"
#include "core/timeconv.h"
#include "core/units.h"
#include "core/version.h"

#include "dclib/buffer.h"
#include "dclib/iterator.h"
#include "dclib/version.h"

std::atomic<int> import_thread_cancelled{0};
void (*progress_callback)(const char *text);
const char *progress_bar_text = "";
std::atomic<double> progress_bar_fraction{0.0};
char *logfile_name;
char *dumpfile_name;
bool shown_warning;

dclib_device_open_fn dclib_device_open = dc_device_open;
dclib_parser_new_fn dclib_parser_new = dc_parser_new;
dclib_custom_io_fn dclib_custom_io_for = dclib_default_custom_io;

namespace dclib_detail
{

char info_buffer[1024];
int import_dive_number;

// Every progress or status text of a download goes through here. Device texts only ever arrive
// as arguments; the format is always one of our own translated literals.
void dev_info(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(info_buffer, sizeof(info_buffer), fmt, ap);
	va_end(ap);
	progress_bar_text = info_buffer;
	if (progress_callback)
		progress_callback(info_buffer);
}

void replace_text(const char **field, const char *value)
{
	free((void *)*field);
	*field = value ? strdup(value) : nullptr;
}

void for_each_known_computer(const device_data_t *devdata, void *ctx, device_node_callback_t callback)
{
	if (!devdata || !devdata->known_dives) {
		call_for_each_dc(ctx, callback, false);
		return;
	}
	for (const known_device &d : devdata->known_dives->devices)
		callback(ctx, d.model.c_str(), d.deviceid, "", d.serial.c_str(), "");
}

// Written out in full, whatever the language: a dive the diver looks for on the computer, and the
// dives of a file read away from the interface, which has no formats for it.
static void plain_date_text(timestamp_t when, char *text, size_t size)
{
	struct tm tm;
	utc_mkdate(when, &tm);
	snprintf(text, size, "%04lld-%02d-%02d %02d:%02d", (long long)tm.tm_year, tm.tm_mon + 1, tm.tm_mday,
		 tm.tm_hour, tm.tm_min);
}

char *dive_date_text(const device_data_t *data, timestamp_t when)
{
	if (data && data->date_formats)
		return get_dive_date_c_string(when, *data->date_formats);
	char text[40];
	plain_date_text(when, text, sizeof(text));
	return strdup(text);
}

} // namespace dclib_detail

using namespace dclib_detail;

namespace
{

bool first_temp_is_air;

const char *const loglevels[] = {"NONE", "ERROR", "WARNING", "INFO", "DEBUG", "ALL"};

void release_dive(struct dive *dive)
{
	clear_dive(dive);
	free(dive);
}

bool device_name_accessible(const char *name)
{
	return name && tolvenmark_access(name, R_OK | W_OK) == 0;
}

// What one walk over the device's dives met, for the message at its end.
struct walk_state {
	int received = 0;	     // dives the driver handed over
	int unreadable = 0;	     // of those, dives that could not be read
	bool parser_missing = false; // no parser for this computer: nothing could be read
	char first_report[512] = {}; // the report of the first unreadable dive
	int first_kept = 0;	     // the download table's index of this walk's first dive
	bool dive_read = false;	     // a dive was read: the device is registered at the end
	// Telling the computer by its dives: the serial-less known computers each dive met so far
	// could be (none yet: empty), and whether the dives named no common one.
	std::set<uint32_t> candidates;
	bool conflicting = false;
	bool adopted = false;
};
walk_state walk;

// The library's first error and warning since the last clear: the reason shown to the diver.
char library_error[256];
char library_warning[256];

void clear_library_reason()
{
	library_error[0] = library_warning[0] = '\0';
}

const char *library_reason()
{
	return library_error[0] ? library_error : library_warning[0] ? library_warning : nullptr;
}

// A dive the parser or the driver could not read is named, by its date when that is known.
void report_unreadable(const struct dive *dive, const char *fallback)
{
	const char *reason = library_reason();
	if (!reason)
		reason = fallback;
	if (dive && dive->when) {
		char date[40];
		plain_date_text(dive->when, date, sizeof(date));
		dev_info(trGettext("Dive %d (%s) could not be read: %s"), import_dive_number, date, reason);
	} else {
		dev_info(trGettext("Dive %d could not be read: %s"), import_dive_number, reason);
	}
	if (!walk.unreadable++)
		snprintf(walk.first_report, sizeof(walk.first_report), "%s", progress_bar_text);
}

// Records the library's reasons and passes every line on to the log file, when there is one.
// Without a file, errors and warnings still reach standard error as the library writes them.
void import_logfunc(dc_context_t *context, dc_loglevel_t loglevel, const char *file, unsigned int line,
		    const char *function, const char *msg, void *userdata)
{
	device_data_t *data = (device_data_t *)userdata;
	// The first line names the cause; the lines after it are the callers passing it up.
	if (msg && loglevel == DC_LOGLEVEL_ERROR && !library_error[0])
		snprintf(library_error, sizeof(library_error), "%s", msg);
	else if (msg && loglevel == DC_LOGLEVEL_WARNING && !library_warning[0])
		snprintf(library_warning, sizeof(library_warning), "%s", msg);
	if (data && data->dclib_logfile)
		logfunc(context, loglevel, file, line, function, msg, data->dclib_logfile);
	else if (loglevel == DC_LOGLEVEL_ERROR || loglevel == DC_LOGLEVEL_WARNING)
		logfunc(context, loglevel, file, line, function, msg, stderr);
}

char walk_message[2048];

// What the device said of itself at device information, and what the log knows of its model.
struct device_identity {
	// The serial number as the known computers keep it, empty when it reported none; the
	// firmware text is only made for Suunto.
	char serial[16];
	char firmware[13];
	bool suunto;
	bool serial_known; // a known computer of this model has this serial number
	// The known computers of this model without a serial number: the ones a log written before
	// serial numbers were kept (or whose computer's parser reports none) knows.
	std::unordered_set<uint32_t> unnumbered;
};
device_identity identity;

// The id of a known computer of this model with this serial number, 0 when there is none: the
// same computer after a firmware update, whose new firmware gives it another id.
uint32_t known_device_id(const device_data_t *devdata, const char *serial)
{
	struct divecomputer probe = {};
	probe.model = devdata->model;
	probe.serial = serial;
	for_each_known_computer(devdata, &probe, dc_match_serial);
	return probe.deviceid;
}

struct unnumbered_computers {
	const char *model;
	std::unordered_set<uint32_t> *ids;
};

void collect_unnumbered(void *ctx, const char *model, uint32_t deviceid, const char *, const char *serial,
			const char *)
{
	unnumbered_computers *found = (unnumbered_computers *)ctx;
	if (deviceid && (!serial || !*serial) && model && !strcasecmp(model, found->model))
		found->ids->insert(deviceid);
}

std::unordered_set<uint32_t> unnumbered_of_model(const device_data_t *devdata)
{
	std::unordered_set<uint32_t> ids;
	unnumbered_computers found = {devdata->model ? devdata->model : "", &ids};
	for_each_known_computer(devdata, &found, collect_unnumbered);
	return ids;
}

// A known computer without a serial number that is this model and serial number under this or an
// earlier firmware of the 16-bit range, 0 when there is none. Larger firmware numbers are not
// searched: the dives tell those apart (adopted_id).
uint32_t earlier_device_id(const std::unordered_set<uint32_t> &unnumbered, unsigned int model,
			   unsigned int firmware, unsigned int serial)
{
	if (unnumbered.empty())
		return 0;
	const uint32_t current = calculate_sha1(model, firmware, serial);
	if (unnumbered.count(current))
		return current;
	for (unsigned int earlier = 0; earlier <= 0xFFFF; earlier++) {
		const uint32_t id = calculate_sha1(model, earlier, serial);
		if (earlier != firmware && unnumbered.count(id))
			return id;
	}
	return 0;
}

// The message at the end of a walk that did not simply succeed; none when it did. The device
// name stays a %s for the caller, as in the open failures.
const char *walk_result(dc_status_t rc, const device_data_t *data)
{
	const char *reason = library_reason();
	int kept = data->download_table ? data->download_table->nr : 0;
	char failure[1024] = "";
	if (import_thread_cancelled) {
		if (kept == 1)
			snprintf(failure, sizeof(failure), "%s",
				 trGettext("Download cancelled; the dive received is kept"));
		else if (kept)
			snprintf(failure, sizeof(failure),
				 trGettext("Download cancelled; the %d dives received are kept"), kept);
		else
			snprintf(failure, sizeof(failure), "%s", trGettext("Download cancelled"));
	} else if (rc == DC_STATUS_TIMEOUT) {
		snprintf(failure, sizeof(failure),
			 trGettext("The dive computer stopped answering on %s after %d dives; check the "
				   "cable and that it is in PC mode"),
			 "%s", walk.received);
	} else if (rc == DC_STATUS_IO || rc == DC_STATUS_NODEVICE || rc == DC_STATUS_NOACCESS) {
		snprintf(failure, sizeof(failure),
			 trGettext("The connection to the dive computer on %s was lost after %d dives (%s); "
				   "check the cable and that it is in PC mode"),
			 "%s", walk.received, reason ? reason : errmsg(rc));
	} else if (rc != DC_STATUS_SUCCESS) {
		snprintf(failure, sizeof(failure), trGettext("Dive data import error after %d dives: %s"),
			 walk.received, reason ? reason : errmsg(rc));
	} else if (walk.parser_missing) {
		// The device texts are in the progress text; this one goes through the caller's
		// placeholders.
		snprintf(failure, sizeof(failure), "%s",
			 trGettext("No dive could be read: there is no parser for this dive computer"));
	}

	char skipped[1024] = "";
	if (walk.unreadable == 1)
		snprintf(skipped, sizeof(skipped),
			 trGettext("One dive could not be read and was left out: %s"), walk.first_report);
	else if (walk.unreadable > 1)
		snprintf(skipped, sizeof(skipped),
			 trGettext("%d dives could not be read and were left out; the first: %s"),
			 walk.unreadable, walk.first_report);

	if (!failure[0] && !skipped[0])
		return nullptr;
	snprintf(walk_message, sizeof(walk_message), "%s%s%s", failure, failure[0] && skipped[0] ? "\n" : "",
		 skipped);
	return walk_message;
}

// Families whose driver reads the whole memory before it hands over the first dive. Stopping at
// the first dive already in the log saves nothing there, and their order in memory need not be
// the order in time (a clock reset by a battery change, an old block kept between newer ones):
// every dive is looked at and only those already in the log are left out.
bool reads_whole_memory(const dc_descriptor_t *descriptor)
{
	switch (descriptor ? dc_descriptor_get_type(descriptor) : DC_FAMILY_NULL) {
	case DC_FAMILY_HW_OSTC:
	case DC_FAMILY_MARES_NEMO:
	case DC_FAMILY_MARES_PUCK:
	case DC_FAMILY_MARES_DARWIN:
	case DC_FAMILY_REEFNET_SENSUS:
	case DC_FAMILY_REEFNET_SENSUSPRO:
	case DC_FAMILY_UWATEC_ALADIN:
	case DC_FAMILY_SUUNTO_EON:
		return true;
	default:
		return false;
	}
}

void emit_already_downloaded(const device_data_t *devdata, timestamp_t when)
{
	char *date = dive_date_text(devdata, when);
	dev_info(trGettext("Already downloaded dive at %s"), date ? date : "");
	free(date);
}

// A computer the log knows without a serial number (a log from before serial numbers were kept)
// and whose firmware number is past the range earlier_device_id searches gets another id with
// every update. It is told by its dives instead: a dive the log holds under a serial-less known
// computer of this model, with the same dive id and start time, makes that computer this one,
// when no other such computer has that dive too. The id of that computer, once this dive names
// it; 0 while none is named.
uint32_t adopted_id(const device_data_t *devdata, const struct divecomputer *dc)
{
	if (walk.adopted || walk.conflicting || identity.serial_known || !identity.serial[0] ||
	    !devdata->known_dives || !dc->diveid || dc->deviceid != devdata->deviceid ||
	    identity.unnumbered.empty())
		return 0;
	std::set<uint32_t> matches;
	for (const known_dive &old : devdata->known_dives->dives)
		for (const known_computer &c : old.computers)
			if (c.diveid == dc->diveid && c.when == dc->when && c.deviceid != devdata->deviceid &&
			    c.serial.empty() && identity.unnumbered.count(c.deviceid) &&
			    !strcasecmp(c.model.c_str(), dc->model ? dc->model : ""))
				matches.insert(c.deviceid);
	if (matches.empty())
		return 0;
	// Two computers worn on one dive can share a dive: only a computer every such dive names
	// is this one.
	if (!walk.candidates.empty()) {
		std::set<uint32_t> both;
		for (uint32_t id : matches)
			if (walk.candidates.count(id))
				both.insert(id);
		matches = both;
	}
	walk.candidates = matches;
	if (matches.empty())
		walk.conflicting = true;
	return matches.size() == 1 ? *matches.begin() : 0;
}

// From now on the download is the known computer `id`: the dives this walk kept so far are its
// dives too, and those the log already holds under it are dropped (a family that reads its whole
// memory hands over dives in memory order, not newest first).
void adopt_device_id(device_data_t *devdata, uint32_t id)
{
	const uint32_t old = devdata->deviceid;
	devdata->deviceid = id;
	walk.adopted = true;
	struct dive_table *table = devdata->download_table;
	if (!table)
		return;
	int kept = walk.first_kept;
	for (int i = walk.first_kept; i < table->nr; i++) {
		struct dive *d = table->dives[i];
		for (struct divecomputer *dc = &d->dc; dc; dc = dc->next)
			if (dc->deviceid == old && same_string(dc->model, devdata->model))
				dc->deviceid = id;
		if (!devdata->force_download && find_known_dive(devdata->known_dives, &d->dc)) {
			release_dive(d);
			continue;
		}
		table->dives[kept++] = d;
	}
	for (int i = kept; i < table->nr; i++)
		table->dives[i] = nullptr;
	table->nr = kept;
}

// The dive of the log this downloaded one already is (none with a forced download), once the
// dive has told which known computer the device is.
const struct known_dive *dive_in_log(device_data_t *devdata, struct dive *dive)
{
	const struct known_dive *old =
	    devdata->force_download ? nullptr : find_known_dive(devdata->known_dives, &dive->dc);
	if (old)
		return old;
	const uint32_t id = adopted_id(devdata, &dive->dc);
	if (!id)
		return nullptr;
	adopt_device_id(devdata, id);
	dive->dc.deviceid = id;
	return devdata->force_download ? nullptr : find_known_dive(devdata->known_dives, &dive->dc);
}

// Whether the id the walk ended with is the one the log knows this computer by. Not so while the
// log has computers of this model without a serial number and the walk met none of their dives:
// the device may be one of them under another firmware, and registering its serial number under
// the new id would hide that computer from the next download, which would read every dive as new.
bool identity_settled(const device_data_t *devdata)
{
	return identity.unnumbered.empty() || identity.serial_known ||
	       identity.unnumbered.count(devdata->deviceid);
}

// At the end of a walk the device is known by its final id: its serial number goes with this
// walk's dives, and the computer is named for the known computers, which learn it only when the
// diver takes the download in (the thread that owns them, and not for a discarded download).
void name_device(device_data_t *devdata)
{
	struct dive_table *table = devdata->download_table;
	if (identity.serial[0] && table) {
		for (int i = walk.first_kept; i < table->nr; i++) {
			struct divecomputer *dc = &table->dives[i]->dc;
			if (!dc->serial && same_string(dc->model, devdata->model))
				replace_text(&dc->serial, identity.serial);
		}
	}
	if (!devdata->download_sites)
		return;
	if ((identity.suunto || (identity.serial[0] && walk.dive_read)) && identity_settled(devdata))
		devdata->download_sites->computer =
		    downloaded_computer{devdata->model ? devdata->model : "", identity.serial,
					identity.firmware, devdata->deviceid};
}

} // namespace

dc_custom_io_t *dclib_default_custom_io(device_data_t *data)
{
	return data->bluetooth_mode ? get_qt_serial_ops() : nullptr;
}

const char *errmsg(dc_status_t rc)
{
	switch (rc) {
	case DC_STATUS_SUCCESS:
		return "Success";
	case DC_STATUS_UNSUPPORTED:
		return "Unsupported operation";
	case DC_STATUS_INVALIDARGS:
		return "Invalid arguments";
	case DC_STATUS_NOMEMORY:
		return "Out of memory";
	case DC_STATUS_NODEVICE:
		return "No device found";
	case DC_STATUS_NOACCESS:
		return "Access denied";
	case DC_STATUS_IO:
		return "Input/output error";
	case DC_STATUS_TIMEOUT:
		return "Timeout";
	case DC_STATUS_PROTOCOL:
		return "Protocol error";
	case DC_STATUS_DATAFORMAT:
		return "Data format error";
	case DC_STATUS_CANCELLED:
		return "Cancelled";
	default:
		return "Unknown error";
	}
}

char *str_printf(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return strdup(buf);
}

uint32_t calculate_diveid(const unsigned char *fingerprint, unsigned int fsize)
{
	if (!fingerprint || !fsize)
		return 0;
	unsigned char hash[20];
	sha1(fingerprint, fsize, hash);
	return le32(hash);
}

uint32_t calculate_string_hash(const char *str)
{
	return str ? calculate_diveid((const unsigned char *)str, (unsigned int)strlen(str)) : 0;
}

uint32_t calculate_sha1(unsigned int model, unsigned int firmware, unsigned int serial)
{
	unsigned char buf[12];
	const unsigned int values[3] = {model, firmware, serial};
	for (int i = 0; i < 3; i++)
		for (int b = 0; b < 4; b++)
			buf[i * 4 + b] = (unsigned char)(values[i] >> (8 * b));
	return calculate_diveid(buf, sizeof(buf));
}

uint32_t suunto_convert_serial(uint32_t serial)
{
	if (serial > 99999999)
		return serial;
	bool already_packed = true;
	for (int b = 0; b < 4; b++)
		if (((serial >> (8 * b)) & 0xff) > 99)
			already_packed = false;
	if (already_packed)
		return serial;
	uint32_t packed = 0;
	for (int b = 0; b < 4; b++) {
		packed |= (serial % 100) << (8 * b);
		serial /= 100;
	}
	return packed;
}

void dc_match_serial(void *dcp, const char *model, uint32_t deviceid, const char *, const char *serial,
		     const char *)
{
	struct divecomputer *dc = (struct divecomputer *)dcp;
	if (!deviceid)
		return;
	if (!dc->model || !model || strcasecmp(dc->model, model))
		return;
	if (!dc->serial || !serial || strcasecmp(dc->serial, serial))
		return;
	dc->deviceid = deviceid;
}

int dive_cb(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
	    unsigned int fsize, void *userdata)
{
	device_data_t *devdata = (device_data_t *)userdata;
	if (import_thread_cancelled)
		return 0; // a driver that does not poll the cancel still stops here
	walk.received++;
	import_dive_number++;
	reset_sample_state();

	dc_parser_t *parser = nullptr;
	dc_status_t rc = dclib_parser_new(&parser, devdata->device);
	if (rc != DC_STATUS_SUCCESS || !parser) {
		dev_info(trGettext("Unable to create parser for %s %s"),
			 devdata->vendor ? devdata->vendor : "", devdata->product ? devdata->product : "");
		walk.parser_missing = true;
		return 0;
	}
	struct dive *dive = alloc_dive();
	dive->dc.model = devdata->model ? strdup(devdata->model) : nullptr;
	dive->dc.diveid = calculate_diveid(fingerprint, fsize);

	// What the driver logged about this dive before handing it over is its reason.
	if (!size) {
		report_unreadable(nullptr, trGettext("the dive computer did not deliver it"));
		goto skip;
	}
	clear_library_reason();
	rc = dc_parser_set_data(parser, data, size);
	if (rc != DC_STATUS_SUCCESS) {
		report_unreadable(nullptr, trGettext("Error registering the data"));
		goto skip;
	}
	rc = dclib_header_parser(parser, devdata, dive);
	if (rc != DC_STATUS_SUCCESS) {
		report_unreadable(dive, trGettext("Error parsing the header"));
		goto skip;
	}
	rc = dc_parser_samples_foreach(parser, sample_cb, &dive->dc);
	if (rc != DC_STATUS_SUCCESS) {
		report_unreadable(dive, trGettext("Error parsing the samples"));
		goto skip;
	}
	walk.dive_read = true;
	if (const struct known_dive *old = dive_in_log(devdata, dive)) {
		// Dated as the log has it: a computer whose clock was reset since cannot date the dives
		// of before (they come with no date at all).
		emit_already_downloaded(devdata, old->when ? old->when : dive->when);
		dc_parser_destroy(parser);
		release_dive(dive);
		return reads_whole_memory(devdata->descriptor) ? 1 : 0;
	}

	dc_parser_destroy(parser);
	clear_library_reason();
	if (!dive->dc.airtemp.mkelvin && first_temp_is_air && dive->dc.samples) {
		dive->dc.airtemp.mkelvin = dive->dc.sample[0].temperature.mkelvin;
		dive->dc.sample[0].temperature.mkelvin = 0;
	}
	dive->downloaded = true;
	record_dive_to_table(dive, devdata->download_table);
	return 1;

skip:
	// Older dives may still be fine: the walk goes on without this one.
	clear_library_reason();
	dc_parser_destroy(parser);
	release_dive(dive);
	return 1;
}

int cancel_cb(void *)
{
	return import_thread_cancelled;
}

void event_cb(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
{
	device_data_t *devdata = (device_data_t *)userdata;
	switch (event) {
	case DC_EVENT_WAITING:
		dev_info("%s", trGettext("Event: waiting for user action"));
		break;
	case DC_EVENT_PROGRESS: {
		const dc_event_progress_t *progress = (const dc_event_progress_t *)data;
		if (progress->maximum)
			progress_bar_fraction = (double)progress->current / (double)progress->maximum;
		break;
	}
	case DC_EVENT_DEVINFO: {
		const dc_event_devinfo_t *devinfo = (const dc_event_devinfo_t *)data;
		if (devdata->descriptor && devinfo->model != dc_descriptor_get_model(devdata->descriptor)) {
			fprintf(
			    stderr,
			    "EVENT_DEVINFO gave us the correct detected product (model %d instead of %d)\n",
			    (int)devinfo->model, (int)dc_descriptor_get_model(devdata->descriptor));
			dc_descriptor_t *better =
			    get_descriptor(dc_descriptor_get_type(devdata->descriptor), devinfo->model);
			if (better) {
				devdata->descriptor = better;
				replace_text(&devdata->product, dc_descriptor_get_product(better));
				replace_text(&devdata->vendor, dc_descriptor_get_vendor(better));
				free((void *)devdata->model);
				devdata->model = str_printf("%s %s", devdata->vendor, devdata->product);
			}
		}
		dev_info(trGettext("model=%s firmware=%u serial=%u"),
			 devdata->product ? devdata->product : "", devinfo->firmware, devinfo->serial);
		if (devdata->dclib_logfile)
			fprintf(devdata->dclib_logfile,
				"Event: model=%u (0x%08x), firmware=%u (0x%08x), serial=%u (0x%08x)\n",
				devinfo->model, devinfo->model, devinfo->firmware, devinfo->firmware,
				devinfo->serial, devinfo->serial);
		unsigned int serial = devinfo->serial;
		bool suunto = same_string(devdata->vendor, "Suunto");
		char *serial_text = identity.serial;
		const size_t serial_size = sizeof(identity.serial);
		char *firmware_text = identity.firmware;
		serial_text[0] = firmware_text[0] = '\0';
		identity.suunto = suunto;
		if (suunto) {
			first_temp_is_air = true;
			serial = suunto_convert_serial(serial);
			// Printed from the converted serial: its bytes are the decimal digit pairs.
			if (serial)
				snprintf(serial_text, serial_size, "%02d%02d%02d%02d",
					 (int)((serial >> 24) & 0xff), (int)((serial >> 16) & 0xff),
					 (int)((serial >> 8) & 0xff), (int)(serial & 0xff));
			if (devinfo->firmware)
				snprintf(firmware_text, sizeof(identity.firmware), "%d.%d.%d",
					 (int)((devinfo->firmware >> 16) & 0xff),
					 (int)((devinfo->firmware >> 8) & 0xff),
					 (int)(devinfo->firmware & 0xff));
		} else if (serial) {
			snprintf(serial_text, serial_size, "%u", serial);
		}
		devdata->deviceid = calculate_sha1(devinfo->model, devinfo->firmware, serial);
		// The id covers the firmware: after an update the computer keeps the id it is known by,
		// or every dive would be downloaded again as another computer's. It is named at the
		// end of the walk, under the id it ends with.
		identity.unnumbered = unnumbered_of_model(devdata);
		identity.serial_known = false;
		if (serial_text[0]) {
			uint32_t known = known_device_id(devdata, serial_text);
			identity.serial_known = known != 0;
			if (!known)
				known = earlier_device_id(identity.unnumbered, devinfo->model,
							  devinfo->firmware, serial);
			if (known)
				devdata->deviceid = known;
		}
		devdata->dclib_serial = devinfo->serial;
		devdata->dclib_firmware = devinfo->firmware;
		break;
	}
	case DC_EVENT_CLOCK: {
		const dc_event_clock_t *clock = (const dc_event_clock_t *)data;
		dev_info(trGettext("Event: systime=%ld, devtime=%u\n"), (long)clock->systime, clock->devtime);
		if (devdata->dclib_logfile)
			fprintf(devdata->dclib_logfile, "Event: systime=%ld, devtime=%u\n",
				(long)clock->systime, clock->devtime);
		break;
	}
	case DC_EVENT_VENDOR: {
		const dc_event_vendor_t *vendor = (const dc_event_vendor_t *)data;
		if (devdata->dclib_logfile) {
			fputs("Event: vendor=", devdata->dclib_logfile);
			for (unsigned int i = 0; i < vendor->size; i++)
				fprintf(devdata->dclib_logfile, "%02X", vendor->data[i]);
			fputc('\n', devdata->dclib_logfile);
		}
		break;
	}
	default:
		break;
	}
}

void logfunc(dc_context_t *, dc_loglevel_t loglevel, const char *file, unsigned int line,
	     const char *function, const char *msg, void *userdata)
{
	FILE *fp = (FILE *)userdata;
	if (!fp)
		return;
	int index = (int)loglevel;
	const char *level = (index >= 0 && index <= (int)DC_LOGLEVEL_ALL) ? loglevels[index] : "";
	if (loglevel == DC_LOGLEVEL_ERROR || loglevel == DC_LOGLEVEL_WARNING)
		fprintf(fp, "%s: %s [in %s:%d (%s)]\n", level, msg ? msg : "", file ? file : "", (int)line,
			function ? function : "");
	else
		fprintf(fp, "%s: %s\n", level, msg ? msg : "");
}

void release_device_texts(device_data_t *data)
{
	replace_text(&data->vendor, nullptr);
	replace_text(&data->product, nullptr);
	replace_text(&data->devname, nullptr);
	replace_text(&data->model, nullptr);
}

void copy_device_data(device_data_t *to, const device_data_t *from)
{
	if (to == from)
		return;
	release_device_texts(to);
	*to = *from;
	to->vendor = to->product = to->devname = to->model = nullptr;
	replace_text(&to->vendor, from->vendor);
	replace_text(&to->product, from->product);
	replace_text(&to->devname, from->devname);
	replace_text(&to->model, from->model);
}

void free_import_device_data(device_data_t *data)
{
	if (!data)
		return;
	release_device_texts(data);
	dc_descriptor_free((dc_descriptor_t *)data->descriptor);
	free(data);
}

dc_descriptor_t *get_descriptor(dc_family_t type, unsigned int model)
{
	dc_iterator_t *iterator = nullptr;
	if (dc_descriptor_iterator(&iterator) != DC_STATUS_SUCCESS) {
		fputs("Error creating the device descriptor iterator.\n", stderr);
		return nullptr;
	}
	dc_descriptor_t *descriptor = nullptr, *found = nullptr;
	while (dc_iterator_next(iterator, &descriptor) == DC_STATUS_SUCCESS) {
		if (dc_descriptor_get_type(descriptor) == type &&
		    dc_descriptor_get_model(descriptor) == model) {
			found = descriptor;
			break;
		}
		dc_descriptor_free(descriptor);
	}
	dc_iterator_free(iterator);
	return found;
}

const char *do_device_import(device_data_t *data)
{
	dc_device_t *device = data->device;
	free((void *)data->model);
	data->model =
	    str_printf("%s %s", data->vendor ? data->vendor : "", data->product ? data->product : "");

	dc_status_t rc = dc_device_set_events(device,
					      DC_EVENT_WAITING | DC_EVENT_PROGRESS | DC_EVENT_DEVINFO |
						  DC_EVENT_CLOCK | DC_EVENT_VENDOR,
					      event_cb, data);
	if (rc != DC_STATUS_SUCCESS)
		return trGettext("Error registering the event handler.");
	rc = dc_device_set_cancel(device, cancel_cb, data);
	if (rc != DC_STATUS_SUCCESS)
		return trGettext("Error registering the cancellation handler.");

	if (data->dclib_dump) {
		dc_buffer_t *buffer = dc_buffer_new(0);
		rc = dc_device_dump(device, buffer);
		if (rc == DC_STATUS_SUCCESS && dumpfile_name) {
			FILE *fp = tolvenmark_fopen(dumpfile_name, "wb");
			if (fp) {
				fwrite(dc_buffer_get_data(buffer), 1, dc_buffer_get_size(buffer), fp);
				fclose(fp);
			}
		}
		dc_buffer_free(buffer);
	} else {
		walk = walk_state();
		walk.first_kept = data->download_table ? data->download_table->nr : 0;
		clear_library_reason();
		rc = dc_device_foreach(device, dive_cb, data);
		name_device(data);
		const char *result = walk_result(rc, data);
		if (rc != DC_STATUS_SUCCESS || import_thread_cancelled)
			progress_bar_fraction = 0.0;
		return result;
	}
	if (rc != DC_STATUS_SUCCESS) {
		progress_bar_fraction = 0.0;
		return trGettext("Dive data import error");
	}
	return nullptr;
}

const char *do_dclib_import(device_data_t *data)
{
	// The log belongs to another thread: what its dives add to these is worked out when the
	// diver takes them in.
	dives_away_from_log_scope away;
	if (data->download_sites) {
		data->download_sites->new_trip = data->create_new_trip;
		data->download_sites->computer.reset();
	}
	import_dive_number = 0;
	first_temp_is_air = false;
	identity = device_identity();
	data->device = nullptr;
	data->context = nullptr;
	data->dclib_logfile = nullptr;

	if (data->dclib_log && logfile_name)
		data->dclib_logfile = tolvenmark_fopen(logfile_name, "w");

	dc_context_t *context = nullptr;
	if (dc_context_new(&context) != DC_STATUS_SUCCESS) {
		if (data->dclib_logfile)
			fclose(data->dclib_logfile);
		data->dclib_logfile = nullptr;
		return trGettext("Unable to create dclib context");
	}
	data->context = context;
	dc_context_set_logfunc(context, import_logfunc, data);
	if (data->dclib_logfile) {
		dc_context_set_loglevel(context, DC_LOGLEVEL_ALL);
		fprintf(data->dclib_logfile, "Tolvenmark: v%s, ", tolvenmark_version());
		fprintf(data->dclib_logfile, "built with dclib v%s\n", dc_version(nullptr));
	}

	const char *err = trGettext("Unable to open %s %s (%s)");
	bool can_open = true;
	dc_custom_io_t *io = dclib_custom_io_for(data);
	if (data->bluetooth_mode)
		fputs("INFO: FTDI disabled\n", stderr);
	if (io || data->bluetooth_mode) {
		dc_status_t rc = dc_context_set_custom_io(context, io, data);
		if (rc != DC_STATUS_SUCCESS) {
			report_error("%s", errmsg(rc));
			can_open = false;
		}
	}
	if (can_open) {
		dc_device_t *device = nullptr;
		dc_status_t rc = dclib_device_open(&device, context, data->descriptor, data->devname);
		fprintf(stderr, "INFO: dc_deveice_open error value of %d\n", (int)rc);
		if (rc != DC_STATUS_SUCCESS) {
			if (!device_name_accessible(data->devname))
				err = trGettext(
				    "Error opening the device %s %s (%s).\nIn most cases, in order to debug "
				    "this issue, a dclib logfile will be useful.\nYou can create this "
				    "logfile by "
				    "selecting the corresponding checkbox in the download dialog.");
		} else {
			data->device = device;
			err = do_device_import(data);
			dc_device_close(device);
			data->device = nullptr;
			if (!err && (!data->download_table || !data->download_table->nr))
				dev_info("%s", trGettext("No new dives downloaded from dive computer"));
		}
	}

	dc_context_free(context);
	data->context = nullptr;
	if (data->dclib_logfile)
		fclose(data->dclib_logfile);
	data->dclib_logfile = nullptr;
	return err;
}

dc_status_t dclib_buffer_parser(struct dive *dive, device_data_t *data, unsigned char *buffer, int size)
{
	dc_family_t family = dc_descriptor_get_type(data->descriptor);
	switch (family) {
	case DC_FAMILY_UWATEC_ALADIN:
	case DC_FAMILY_UWATEC_MEMOMOUSE:
	case DC_FAMILY_UWATEC_SMART:
	case DC_FAMILY_UWATEC_MERIDIAN:
	case DC_FAMILY_HW_OSTC:
	case DC_FAMILY_HW_FROG:
	case DC_FAMILY_HW_OSTC3:
		break;
	default:
		report_error("%s", trGettext("Device type not handled!"));
		return DC_STATUS_UNSUPPORTED;
	}
	if (size < 0) {
		report_error("%s", trGettext("Error registering the data."));
		return DC_STATUS_INVALIDARGS;
	}
	// Each dive of a file starts from scratch, as each downloaded dive does: values one dive
	// left behind must not show up in the next one.
	reset_sample_state();
	dc_parser_t *parser = nullptr;
	dc_status_t rc = dc_parser_new2(&parser, data->context, data->descriptor, 0, 0);
	if (rc != DC_STATUS_SUCCESS) {
		report_error("%s", trGettext("Error creating parser."));
		return rc;
	}
	rc = dc_parser_set_data(parser, buffer, (unsigned int)size);
	if (rc != DC_STATUS_SUCCESS) {
		report_error("%s", trGettext("Error registering the data."));
		dc_parser_destroy(parser);
		return rc;
	}
	if (family != DC_FAMILY_UWATEC_ALADIN && family != DC_FAMILY_UWATEC_MEMOMOUSE) {
		rc = dclib_header_parser(parser, data, dive);
		if (rc != DC_STATUS_SUCCESS && rc != DC_STATUS_UNSUPPORTED)
			report_error(trGettext("Error parsing the dive header data. Dive # %d\nStatus = %s"),
				     dive->number, errmsg(rc));
	}
	rc = dc_parser_samples_foreach(parser, sample_cb, &dive->dc);
	if (rc != DC_STATUS_SUCCESS) {
		report_error(trGettext("Error parsing the sample data. Dive # %d\nStatus = %s"), dive->number,
			     errmsg(rc));
		dc_parser_destroy(parser);
		return rc;
	}
	dc_parser_destroy(parser);
	return DC_STATUS_SUCCESS;
}
