#ifndef TESTS_DCLIB_SIM_DAYPARSER_H
#define TESTS_DCLIB_SIM_DAYPARSER_H

// A download through the import driver's seams without any driver family: the in-memory device
// answers with its list of dives and a small parser reads each dive's start day and depth from its
// bytes. Dive bytes: four of fingerprint, then the day of May 2020 (10:00) and the maximum depth in
// metres; every dive lasts 30 minutes.
#include "core/download/dclib-import.h"
#include "sim/memdevice.h"

#include "parser-private.h"

namespace dcsim
{

struct day_parser_t {
	dc_parser_t base;
	unsigned int day, depth;
};

inline dc_status_t day_set_data(dc_parser_t *parser, const unsigned char *data, unsigned int size)
{
	if (size < 6)
		return DC_STATUS_DATAFORMAT;
	reinterpret_cast<day_parser_t *>(parser)->day = data[4];
	reinterpret_cast<day_parser_t *>(parser)->depth = data[5];
	return DC_STATUS_SUCCESS;
}

inline dc_status_t day_datetime(dc_parser_t *parser, dc_datetime_t *datetime)
{
	*datetime = {2020, 5, (int)reinterpret_cast<day_parser_t *>(parser)->day, 10, 0, 0, DC_TIMEZONE_NONE};
	return DC_STATUS_SUCCESS;
}

inline dc_status_t day_field(dc_parser_t *parser, dc_field_type_t type, unsigned int, void *value)
{
	switch (type) {
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) = 1800;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) = reinterpret_cast<day_parser_t *>(parser)->depth;
		return DC_STATUS_SUCCESS;
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

inline dc_status_t day_samples(dc_parser_t *, dc_sample_callback_t, void *)
{
	return DC_STATUS_SUCCESS;
}

inline const dc_parser_vtable_t day_parser_vtable = {
    sizeof(day_parser_t), DC_FAMILY_NULL, day_set_data, day_datetime, day_field, day_samples, nullptr,
};

inline dc_status_t day_parser_new(dc_parser_t **out, dc_device_t *)
{
	dc_parser_t *parser = dc_parser_allocate(nullptr, &day_parser_vtable);
	if (!parser)
		return DC_STATUS_NOMEMORY;
	*out = parser;
	return DC_STATUS_SUCCESS;
}

// The device every download opens while a SimulatedDownload lives.
inline MemModel *day_model = nullptr;

inline dc_status_t day_device_open(dc_device_t **out, dc_context_t *context, const dc_descriptor_t *,
				   const char *)
{
	*out = mem_device_open(context, *day_model);
	return *out ? DC_STATUS_SUCCESS : DC_STATUS_NOMEMORY;
}

// Installs the device and the parser in the import driver's seams until it goes out of scope.
// Dive i (newest first) is on day 20 - i, 10 + i metres deep.
struct SimulatedDownload {
	MemModel model;
	explicit SimulatedDownload(int dives = 0)
	{
		set_dives(dives);
		day_model = &model;
		dclib_device_open = day_device_open;
		dclib_parser_new = day_parser_new;
	}
	~SimulatedDownload()
	{
		dclib_device_open = dc_device_open;
		dclib_parser_new = dc_parser_new;
		day_model = nullptr;
	}
	SimulatedDownload(const SimulatedDownload &) = delete;
	SimulatedDownload &operator=(const SimulatedDownload &) = delete;
	void set_dives(int n)
	{
		model.dives.clear();
		for (int i = 0; i < n; i++)
			model.dives.push_back({(unsigned char)(0xB0 + i), 0x11, 0x22, (unsigned char)i,
					       (unsigned char)(20 - i), (unsigned char)(10 + i)});
	}
};

} // namespace dcsim

#endif
