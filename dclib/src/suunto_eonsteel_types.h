#ifndef DCLIB_SUUNTO_EONSTEEL_TYPES_H
#define DCLIB_SUUNTO_EONSTEEL_TYPES_H

// The EON Steel stream's type descriptors: which sample kind a path names, how many bytes a format
// holds, the texts of an enum format. Shared by the parser's walks; not part of the C interface.
#include <string>

#define MAXKINDS 16

namespace suunto_eonsteel
{

// Sample kinds, numbered as the stream's type translation assigns them.
enum eonsteel_kind {
	ES_NONE = 0,
	ES_TIME = 1,
	ES_DEPTH,
	ES_TEMP,
	ES_NDL,
	ES_CEILING,
	ES_TTS,
	ES_HEADING,
	ES_ABSPRESSURE,
	ES_GASTIME,
	ES_VENTILATION,
	ES_GASNR,
	ES_PRESSURE,
	ES_STATE,
	ES_STATE_ACTIVE,
	ES_NOTIFY,
	ES_NOTIFY_ACTIVE,
	ES_WARNING,
	ES_WARNING_ACTIVE,
	ES_ALARM,
	ES_ALARM_ACTIVE,
	ES_GASSWITCH,
	ES_SETPOINT_TYPE,
	ES_SETPOINT_PO2,
	ES_SETPOINT_AUTOMATIC,
	ES_BOOKMARK,
};

struct type_desc {
	char *path; // for a group: the member type numbers, comma-separated
	char *format;
	char *modifier;
	unsigned int size;
	unsigned char kinds[MAXKINDS]; // a plain type: its kind in [0]; a group: its members' kinds
};

bool starts_with(const char *text, const char *prefix);
bool desc_present(const struct type_desc *desc);
void desc_free(struct type_desc *desc);
// The path suffix that names a kind; "Unknown" for none.
const char *desc_type_name(int kind);
// The kind a descriptor's path names; ES_NONE for a path outside the samples.
int lookup_descriptor_type(const char *path);
// Bytes of a value in a format text; 0 for text and unknown formats.
unsigned int lookup_descriptor_size(const char *format);
// The text of value in the descriptor's "enum:" format; false when it lists none.
bool lookup_enum(const struct type_desc *desc, unsigned int value, std::string &text);
// Bytes of one value of a kind; 0 for a kind the walk does not know.
unsigned int kind_size(int kind);

} // namespace suunto_eonsteel

#endif
