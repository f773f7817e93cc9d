#ifndef DCLIB_PARSER_PRIVATE_H
#define DCLIB_PARSER_PRIVATE_H

#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dc_parser_vtable_t dc_parser_vtable_t;
typedef struct dc_parser_strings_t dc_parser_strings_t;

// Every family's parser record begins with this base.
struct dc_parser_t {
	const dc_parser_vtable_t *vtable;
	dc_context_t *context;	   // may be null
	const unsigned char *data; // the caller's bytes, not owned
	unsigned int size;
	// Texts handed out through DC_FIELD_STRING; released with the parser.
	dc_parser_strings_t *strings;
};

struct dc_parser_vtable_t {
	size_t size; // size of the family's record, at least sizeof(dc_parser_t)
	dc_family_t type;
	dc_status_t (*set_data)(dc_parser_t *parser, const unsigned char *data, unsigned int size);
	dc_status_t (*datetime)(dc_parser_t *parser, dc_datetime_t *datetime);
	dc_status_t (*field)(dc_parser_t *parser, dc_field_type_t type, unsigned int flags, void *value);
	dc_status_t (*samples_foreach)(dc_parser_t *parser, dc_sample_callback_t callback, void *userdata);
	dc_status_t (*destroy)(dc_parser_t *parser);
};

dc_parser_t *dc_parser_allocate(dc_context_t *context, const dc_parser_vtable_t *vtable);
void dc_parser_deallocate(dc_parser_t *parser);
int dc_parser_isinstance(dc_parser_t *parser, const dc_parser_vtable_t *vtable);

// Hands a text field to the caller: copies desc and value into storage the parser owns (released
// by dc_parser_destroy) and points *field at the copies. Every family uses this for DC_FIELD_STRING,
// so the caller never frees a field text. DC_STATUS_NOMEMORY when the copy fails.
dc_status_t dc_parser_string_field(dc_parser_t *parser, dc_field_string_t *field, const char *desc,
				   const char *value);
// The same with a value formatted from a library literal (device text goes in as an argument).
dc_status_t dc_parser_string_fieldf(dc_parser_t *parser, dc_field_string_t *field, const char *desc,
				    const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

typedef struct sample_statistics_t {
	unsigned int divetime; // seconds
	double maxdepth;       // metres
} sample_statistics_t;

#define SAMPLE_STATISTICS_INITIALIZER                                                                        \
	{                                                                                                    \
		0, 0.0                                                                                       \
	}

// A sample callback that keeps the last time and the greatest depth in a sample_statistics_t.
void sample_statistics_cb(dc_sample_type_t type, dc_sample_value_t value, void *userdata);

#ifdef __cplusplus
}
#endif

#endif
