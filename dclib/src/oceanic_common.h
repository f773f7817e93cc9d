#ifndef DCLIB_OCEANIC_COMMON_H
#define DCLIB_OCEANIC_COMMON_H

// The memory model and download shared by the Oceanic families: a 16-byte version text picks one
// of the memory layouts; a logbook ring holds one entry per dive and a profile ring the samples
// of all dives. A dive is handed out as its logbook entry followed by its profile bytes.
#include "device-private.h"

#include "dclib/buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { OCEANIC_COMMON_PAGESIZE = 16, OCEANIC_COMMON_VERSION_SIZE = 16, OCEANIC_COMMON_FINGERPRINT_SIZE = 32 };

typedef struct oceanic_common_layout_t {
	unsigned int memsize;
	unsigned int cf_devinfo;
	unsigned int cf_pointers;
	unsigned int rb_logbook_begin;
	unsigned int rb_logbook_end; // equal to begin: no logbook ring of the common form
	unsigned int rb_logbook_entry_size;
	unsigned int rb_profile_begin;
	unsigned int rb_profile_end;
	unsigned int pt_mode_global;  // 0: first and last entry, 1: begin and end
	unsigned int pt_mode_logbook; // where an entry keeps its profile pointers, 0 to 3
	unsigned int pt_mode_serial;  // how the device information page codes the serial, 0 to 2
} oceanic_common_layout_t;

// 16 version characters and a terminator; a 0x00 among the 16 matches any byte.
typedef unsigned char oceanic_common_version_t[OCEANIC_COMMON_VERSION_SIZE + 1];

typedef struct oceanic_common_device_t {
	dc_device_t base;
	unsigned char version[OCEANIC_COMMON_VERSION_SIZE];
	unsigned char fingerprint[OCEANIC_COMMON_FINGERPRINT_SIZE]; // first entry-size bytes count
	const oceanic_common_layout_t *layout;
	unsigned int multipage; // pages per ring read
} oceanic_common_device_t;

// The operations of an Oceanic family: the device table, then the logbook and profile walks. The
// device is allocated with &table.base.
typedef struct oceanic_common_device_vtable_t {
	dc_device_vtable_t base;
	// Fills the buffer with the new logbook entries, oldest first.
	dc_status_t (*logbook)(dc_device_t *device, dc_event_progress_t *progress, dc_buffer_t *logbook);
	// Reads the profiles of those entries and hands each dive to the callback, newest first.
	dc_status_t (*profile)(dc_device_t *device, dc_event_progress_t *progress, dc_buffer_t *logbook,
			       dc_dive_callback_t callback, void *userdata);
} oceanic_common_device_vtable_t;

extern const oceanic_common_layout_t aeris_f10_layout;
extern const oceanic_common_layout_t aeris_f11_layout;
extern const oceanic_common_layout_t oceanic_default_layout;
extern const oceanic_common_layout_t oceanic_atom1_layout;
extern const oceanic_common_layout_t oceanic_atom2a_layout;
extern const oceanic_common_layout_t oceanic_atom2b_layout;
extern const oceanic_common_layout_t oceanic_atom2c_layout;
extern const oceanic_common_layout_t sherwood_wisdom_layout;
extern const oceanic_common_layout_t oceanic_proplus3_layout;
extern const oceanic_common_layout_t tusa_zenair_layout;
extern const oceanic_common_layout_t oceanic_oc1_layout;
extern const oceanic_common_layout_t oceanic_oci_layout;
extern const oceanic_common_layout_t oceanic_atom3_layout;
extern const oceanic_common_layout_t oceanic_vt4_layout;
extern const oceanic_common_layout_t hollis_tx1_layout;
extern const oceanic_common_layout_t oceanic_veo1_layout;
extern const oceanic_common_layout_t oceanic_reactpro_layout;
extern const oceanic_common_layout_t aeris_a300cs_layout;
extern const oceanic_common_layout_t aqualung_i450t_layout;
extern const oceanic_common_layout_t oceanic_veo250_layout;
extern const oceanic_common_layout_t oceanic_vtpro_layout;
extern const oceanic_common_layout_t oceanic_wisdom_layout;
extern const oceanic_common_layout_t aeris_500ai_layout;

// Version pattern sets; the bounds are checked against the definitions by the compiler.
extern const oceanic_common_version_t aeris_f10_version[3];
extern const oceanic_common_version_t aeris_f11_version[2];
extern const oceanic_common_version_t oceanic_atom1_version[1];
extern const oceanic_common_version_t oceanic_atom2_version[1];
extern const oceanic_common_version_t oceanic_atom2a_version[8];
extern const oceanic_common_version_t oceanic_atom2b_version[5];
extern const oceanic_common_version_t oceanic_atom2c_version[3];
extern const oceanic_common_version_t sherwood_wisdom_version[1];
extern const oceanic_common_version_t oceanic_proplus3_version[1];
extern const oceanic_common_version_t tusa_zenair_version[4];
extern const oceanic_common_version_t oceanic_oc1_version[4];
extern const oceanic_common_version_t oceanic_oci_version[1];
extern const oceanic_common_version_t oceanic_atom3_version[2];
extern const oceanic_common_version_t oceanic_vt4_version[5];
extern const oceanic_common_version_t hollis_tx1_version[1];
extern const oceanic_common_version_t oceanic_veo1_version[2];
extern const oceanic_common_version_t oceanic_reactpro_version[1];
extern const oceanic_common_version_t aeris_a300cs_version[3];
extern const oceanic_common_version_t aqualung_i450t_version[1];
extern const oceanic_common_version_t oceanic_default_version[5];
extern const oceanic_common_version_t oceanic_veo250_version[8];
extern const oceanic_common_version_t oceanic_wisdom_version[1];
extern const oceanic_common_version_t oceanic_vtpro_version[6];

void oceanic_common_device_init(oceanic_common_device_t *device);

// 1 when the 16-byte version matches one of the n patterns, else 0.
int oceanic_common_match(const unsigned char *version, const oceanic_common_version_t patterns[],
			 unsigned int n);

// The profile pointers of a logbook entry as byte addresses; the entry holds the layout's entry size.
unsigned int get_profile_first(const unsigned char data[], const oceanic_common_layout_t *layout);
unsigned int get_profile_last(const unsigned char data[], const oceanic_common_layout_t *layout);

dc_status_t oceanic_common_device_set_fingerprint(dc_device_t *device, const unsigned char data[],
						  unsigned int size);
dc_status_t oceanic_common_device_dump(dc_device_t *device, dc_buffer_t *buffer);
dc_status_t oceanic_common_device_foreach(dc_device_t *device, dc_dive_callback_t callback, void *userdata);
dc_status_t oceanic_common_device_logbook(dc_device_t *device, dc_event_progress_t *progress,
					  dc_buffer_t *logbook);
dc_status_t oceanic_common_device_profile(dc_device_t *device, dc_event_progress_t *progress,
					  dc_buffer_t *logbook, dc_dive_callback_t callback, void *userdata);

#ifdef __cplusplus
}
#endif

#endif
