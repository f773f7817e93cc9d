/*
 * Lets the import driver download scripted dives from memory. Constructing a Download builds
 * matching lists of device dives and scripts, points the globals at them and puts its own
 * functions into the import code's open and parser hooks. The import then gets its device from
 * mem_open() and its parsers from script_parser_new(), and the fifth byte of a dive picks the
 * script that answers for its time, fields and samples. LogDives fills the known dives that a
 * download is given. Hooks and globals are shared, so only one Download can be active at a time;
 * its destructor puts the hooks back.
 */
#ifndef TESTS_CORE_DOWNLOAD_DCLIB_IMPORT_HELPERS_H
#define TESTS_CORE_DOWNLOAD_DCLIB_IMPORT_HELPERS_H

// The import driver tests' scripted parser on the library's parser base (fields, samples and
// events from a table), the in-memory device of the simulated dive computers, and a download
// set up around them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/download/dclib-import.h"
#include "core/download/known-dives.h"
#include "core/download/qtserialbluetooth.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/units.h"
#include "core/version.h"
#include "dclib/iterator.h"
#include "dclib/version.h"
#include "core/utf8.h"
#include "tests/core/dive_helpers.h"
#include "tests/core/ostc_records.h"
#include "parser-private.h"
#include "sim/memdevice.h"
#include "support/tempdir.h"

namespace
{

// ---- the scripted parser -------------------------------------------------------------------

struct DiveScript {
	dc_status_t datetime_status = DC_STATUS_SUCCESS;
	dc_datetime_t datetime = {2020, 5, 1, 10, 0, 0, DC_TIMEZONE_NONE};
	unsigned int divetime = 1800;
	double maxdepth = 20.0;
	// An empty optional is answered with DC_STATUS_UNSUPPORTED, so a script can tell a missing
	// value from a zero.
	std::optional<double> temp_surface, temp_max, temp_min;
	std::vector<dc_gasmix_t> gasmixes;
	std::optional<unsigned int> tank_count; // none: the tank count is unsupported
	std::vector<dc_tank_t> tanks;
	std::vector<std::pair<std::string, std::string>> strings;
	std::optional<dc_divemode_t> divemode;
	// -1 equals no field type, so by default nothing fails.
	int failing_field = -1; // this field answers failing_status
	dc_status_t failing_status = DC_STATUS_DATAFORMAT;
	std::vector<std::pair<dc_sample_type_t, dc_sample_value_t>> samples;
	dc_status_t samples_status = DC_STATUS_SUCCESS;
};

// base must stay the first member, because the functions below cast the library's dc_parser_t
// pointer back to this type. script is set by script_set_data(), which has to succeed before the
// other functions are called.
struct script_parser_t {
	dc_parser_t base;
	const DiveScript *script;
};

// Null unless a Download is alive. The unnamed namespace gives each source file that includes this
// header its own copy of these globals.
std::vector<DiveScript> *g_scripts;

inline const DiveScript &script_of(dc_parser_t *parser)
{
	return *reinterpret_cast<script_parser_t *>(parser)->script;
}

inline dc_status_t script_set_data(dc_parser_t *parser, const unsigned char *data, unsigned int size)
{
	// Dive bytes: four bytes of fingerprint, then the index of the dive's script.
	if (size < 5 || !g_scripts || data[4] >= g_scripts->size())
		return DC_STATUS_DATAFORMAT;
	// This points into the Download's vector, so no script may be added while a parser is in use:
	// growth can move the elements.
	reinterpret_cast<script_parser_t *>(parser)->script = &(*g_scripts)[data[4]];
	return DC_STATUS_SUCCESS;
}

inline dc_status_t script_datetime(dc_parser_t *parser, dc_datetime_t *datetime)
{
	const DiveScript &s = script_of(parser);
	if (s.datetime_status == DC_STATUS_SUCCESS)
		*datetime = s.datetime;
	return s.datetime_status;
}

// out must point to a T, as the void pointer hides a mismatch. A missing value leaves it
// untouched.
template <typename T> inline dc_status_t put(void *out, const std::optional<T> &value)
{
	if (!value)
		return DC_STATUS_UNSUPPORTED;
	*static_cast<T *>(out) = *value;
	return DC_STATUS_SUCCESS;
}

inline dc_status_t script_field(dc_parser_t *parser, dc_field_type_t type, unsigned int index, void *value)
{
	const DiveScript &s = script_of(parser);
	// Tested first, so the chosen field fails even when the script holds a value for it.
	if ((int)type == s.failing_field)
		return s.failing_status;
	switch (type) {
	case DC_FIELD_DIVETIME:
		return put(value, std::optional<unsigned int>(s.divetime));
	case DC_FIELD_MAXDEPTH:
		return put(value, std::optional<double>(s.maxdepth));
	case DC_FIELD_TEMPERATURE_SURFACE:
		return put(value, s.temp_surface);
	case DC_FIELD_TEMPERATURE_MAXIMUM:
		return put(value, s.temp_max);
	case DC_FIELD_TEMPERATURE_MINIMUM:
		return put(value, s.temp_min);
	case DC_FIELD_GASMIX_COUNT:
		// An empty list answers with a count of 0, whereas an unset tank_count below is
		// unsupported.
		return put(value, std::optional<unsigned int>((unsigned int)s.gasmixes.size()));
	case DC_FIELD_GASMIX:
		return index < s.gasmixes.size() ? put(value, std::optional<dc_gasmix_t>(s.gasmixes[index]))
						 : DC_STATUS_INVALIDARGS;
	case DC_FIELD_TANK_COUNT:
		return put(value, s.tank_count);
	case DC_FIELD_TANK:
		return index < s.tanks.size() ? put(value, std::optional<dc_tank_t>(s.tanks[index]))
					      : DC_STATUS_INVALIDARGS;
	case DC_FIELD_DIVEMODE:
		return put(value, s.divemode);
	case DC_FIELD_STRING:
		if (index >= s.strings.size())
			return DC_STATUS_UNSUPPORTED;
		return dc_parser_string_field(parser, static_cast<dc_field_string_t *>(value),
					      s.strings[index].first.c_str(),
					      s.strings[index].second.c_str());
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

inline dc_status_t script_samples(dc_parser_t *parser, dc_sample_callback_t callback, void *userdata)
{
	const DiveScript &s = script_of(parser);
	// All samples go out before the status is returned, so with a failing samples_status the
	// caller has already received them.
	for (const auto &sample : s.samples)
		callback(sample.first, sample.second, userdata);
	return s.samples_status;
}

// The size in the first entry makes dc_parser_allocate() reserve room for the script pointer
// behind the base.
const dc_parser_vtable_t script_parser_vtable = {
    sizeof(script_parser_t), DC_FAMILY_NULL, script_set_data, script_datetime, script_field,
    script_samples,	     nullptr,
};

inline dc_status_t script_parser_new(dc_parser_t **out, dc_device_t *)
{
	dc_parser_t *parser = dc_parser_allocate(nullptr, &script_parser_vtable);
	if (!parser)
		return DC_STATUS_NOMEMORY;
	*out = parser;
	return DC_STATUS_SUCCESS;
}

inline dc_sample_value_t sv_time(unsigned int t)
{
	dc_sample_value_t v{};
	v.time = t;
	return v;
}

inline dc_sample_value_t sv_double(double d)
{
	dc_sample_value_t v{};
	v.depth = d; // every double member shares the first bytes of the union
	return v;
}

// ---- the simulated device ------------------------------------------------------------------

dcsim::MemModel *g_model;

// The descriptor and device name are ignored. A Download must be alive, because g_model is
// dereferenced.
inline dc_status_t mem_open(dc_device_t **out, dc_context_t *context, const dc_descriptor_t *, const char *)
{
	*out = dcsim::mem_device_open(context, *g_model);
	return *out ? DC_STATUS_SUCCESS : DC_STATUS_NOMEMORY;
}

std::vector<std::string> g_texts;
inline void collect_text(const char *text)
{
	g_texts.push_back(text);
}

inline bool has_text_starting(const std::string &prefix)
{
	for (const std::string &t : g_texts)
		if (t.compare(0, prefix.size(), prefix) == 0)
			return true;
	return false;
}

inline const dc_descriptor_t *find_descriptor(const std::function<bool(const dc_descriptor_t *)> &want)
{
	dc_iterator_t *it = nullptr;
	if (dc_descriptor_iterator(&it) != DC_STATUS_SUCCESS)
		return nullptr;
	// The walk ends at the first match. The result is used after the iterator is freed, so it
	// relies on descriptors not belonging to the iterator.
	dc_descriptor_t *d = nullptr, *found = nullptr;
	while (!found && dc_iterator_next(it, &d) == DC_STATUS_SUCCESS)
		if (want(d))
			found = d;
	dc_iterator_free(it);
	return found;
}

inline const dc_descriptor_t *descriptor_of(const char *vendor, const char *product)
{
	return find_descriptor([&](const dc_descriptor_t *d) {
		return same_string(dc_descriptor_get_vendor(d), vendor) &&
		       same_string(dc_descriptor_get_product(d), product);
	});
}

// Dive 2 gives A2 02 55 01 02: four fingerprint bytes, distinct for i below 256, then the script
// index.
inline dcsim::bytes dive_bytes(unsigned int i)
{
	return {(unsigned char)(0xA0 + i), (unsigned char)i, 0x55, 0x01, (unsigned char)i};
}

// The log's dives as a download copies them when it starts; every Download walks against it.
inline known_dives g_known_dives;

// One download against an in-memory device with n dives, newest first (dive i on 2020-05-(20 - i)).
struct Download {
	dcsim::MemModel model;
	std::vector<DiveScript> scripts;
	device_data_t data{};

	explicit Download(unsigned int n, const dc_descriptor_t *descriptor = nullptr)
	{
		if (!descriptor)
			descriptor = descriptor_of("Suunto", "Vyper");
		for (unsigned int i = 0; i < n; i++) {
			DiveScript s;
			// n can be at most 20: dive 19 falls on 1 May, and one more would give day 0.
			s.datetime.day = 20 - (int)i;
			s.samples = {{DC_SAMPLE_TIME, sv_time(0)},   {DC_SAMPLE_DEPTH, sv_double(0.0)},
				     {DC_SAMPLE_TIME, sv_time(60)},  {DC_SAMPLE_DEPTH, sv_double(10.0)},
				     {DC_SAMPLE_TIME, sv_time(120)}, {DC_SAMPLE_DEPTH, sv_double(0.0)}};
			scripts.push_back(s);
			model.dives.push_back(dive_bytes(i));
		}
		// The globals now point into this object, so it must not be copied or moved while in use.
		g_model = &model;
		g_scripts = &scripts;
		dclib_device_open = mem_open;
		dclib_parser_new = script_parser_new;
		progress_callback = collect_text;
		g_texts.clear();
		import_thread_cancelled = 0;
		progress_bar_fraction = 0;
		get_error_string();
		data.descriptor = descriptor;
		// Copied because the destructor frees them; devname is a literal and is not freed.
		data.vendor = strdup(dc_descriptor_get_vendor(descriptor));
		data.product = strdup(dc_descriptor_get_product(descriptor));
		data.devname = "sim";
		data.download_table = &downloadTable;
		data.known_dives = &g_known_dives;
	}
	~Download()
	{
		dclib_device_open = dc_device_open;
		dclib_parser_new = dc_parser_new;
		// The constructor leaves this hook alone, but a test may replace it, so it is reset as
		// well.
		dclib_custom_io_for = dclib_default_custom_io;
		progress_callback = nullptr;
		g_model = nullptr;
		g_scripts = nullptr;
		clear_table(&downloadTable);
		free((void *)data.vendor);
		free((void *)data.product);
		// Null unless something set it after construction, and then it must have come from
		// malloc() or strdup().
		free((void *)data.model);
	}
	std::string model_text() const { return std::string(data.vendor) + " " + data.product; }
	// A dive of the log that the device's dive i is already: same model, device id and dive id.
	struct dive *log_dive(unsigned int i) const
	{
		struct dive *d = new_dive(1000); // a start time no downloaded dive has
		d->dc.model = strdup(model_text().c_str());
		// Taken as it stands at the call: 0 unless it was set before.
		d->dc.deviceid = data.deviceid;
		dcsim::bytes b = dive_bytes(i);
		// Only the four fingerprint bytes are hashed, not the script index behind them.
		d->dc.diveid = calculate_diveid(b.data(), 4);
		return d;
	}
};

// Puts the dives into the log for the length of a test and owns them, so the caller must not free
// them.
struct LogDives {
	std::vector<struct dive *> dives;
	ScopedDiveTable table;
	explicit LogDives(std::vector<struct dive *> d) : dives(d), table(d)
	{
		// Marks all of them as already in the log. ScopedDiveTable saved the whole table before
		// this, so the old count comes back with it.
		dive_table.preexisting = (int)d.size();
		copy_known_dives(&g_known_dives);
	}
	~LogDives()
	{
		g_known_dives.dives.clear();
		// This body runs before the table member's destructor, so the global table still lists the
		// dives while they are freed and gets its former contents back right after.
		for (struct dive *d : dives)
			free_test_dive(d);
	}
};

// The first four bytes of the SHA-1, lowest first: 01 02 03 04 gives 0x04030201. Without the casts
// to unsigned char, a byte of 0x80 or more could be sign-extended over the higher ones.
inline uint32_t reference_hash(const QByteArray &data)
{
	QByteArray h = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
	return (uint32_t)(unsigned char)h[0] | (uint32_t)(unsigned char)h[1] << 8 |
	       (uint32_t)(unsigned char)h[2] << 16 | (uint32_t)(unsigned char)h[3] << 24;
}

} // namespace

#endif
