#ifndef CORE_IMPORT_IMPORT_LVD_H
#define CORE_IMPORT_IMPORT_LVD_H

// Liquivision LVD log files (Xen, Xeo, Lynx): a header and one record per dive, each with an
// equally spaced profile and, in log version 3, the tank pressures of wireless transmitters.

#include <stddef.h>
#include <stdint.h>

struct memblock;

// Transmitters of the record being read; 0 is unset.
struct lv_sensor_ids {
	uint16_t primary;
	uint16_t buddy;
	uint16_t group[9];
};

// One decoded event: a tank pressure reading at a time from the dive start.
struct lv_event {
	uint32_t time;
	struct {
		int sensor; // cylinder index, -1 when the transmitter is unknown
		int mbar;
	} pressure;
};

// Reads every dive of the file into the main dive table. 1 when at least one dive was read
// (the file is taken by this reader whatever it holds), -1 after report_error otherwise.
int try_to_open_liquivision(const char *filename, struct memblock *mem);
// Reads the dive records of a log of the given version (2 or 3); the number of dives recorded.
int parse_dives(int log_version, const unsigned char *buf, size_t buf_size);
// Decode the event with this code whose payload starts at ps + ps_ptr; the payload size.
// Nothing is decoded from a payload that does not fit into ps_size bytes.
int handle_event_ver2(int code, const unsigned char *ps, size_t ps_ptr, size_t ps_size,
		      struct lv_event *event);
int handle_event_ver3(int code, const unsigned char *ps, size_t ps_ptr, size_t ps_size,
		      struct lv_event *event);

#endif
