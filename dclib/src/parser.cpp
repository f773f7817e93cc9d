/*
 * Builds dive parsers and routes calls on them to the code of their device family. Creation looks
 * the family up in a table and lets its create function build a record on top of
 * dc_parser_allocate. Later calls go through the record's vtable, where a missing hook is answered
 * with DC_STATUS_UNSUPPORTED. Data has to be set before a date, field or sample can be read from
 * it. Texts given to the caller are copied onto a list in the record and stay valid until the
 * parser is destroyed.
 */
#include "dclib/parser.h"

#include "context-private.h"
#include "device-private.h"
#include "families.h"
#include "parser-private.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct dc_parser_strings_t {
	dc_parser_strings_t *next;
	char *text;
};

namespace
{

// An unknown family returns before *out is touched. A known family without a create function does
// set *out, to null, because the local pointer starts out null and is stored whatever the status.
dc_status_t parser_create(dc_parser_t **out, dc_context_t *context, dc_family_t family,
			  const dc_parser_args_t &args)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	const dc_family_entry_t *row = dc_family_find(family);
	if (row == nullptr)
		return DC_STATUS_INVALIDARGS;

	dc_parser_t *parser = nullptr;
	dc_status_t status;
	if (row->create == nullptr) {
		ERROR(context, "No parser for this family.");
		status = DC_STATUS_UNSUPPORTED;
	} else {
		status = row->create(&parser, context, args);
	}
	*out = parser;
	return status;
}

void free_strings(dc_parser_t *parser)
{
	dc_parser_strings_t *node = parser->strings;
	while (node) {
		// The link is read before the node is freed, since it lives inside the node.
		dc_parser_strings_t *next = node->next;
		free(node->text);
		free(node);
		node = next;
	}
	parser->strings = nullptr;
}

// A copy of text that lives as long as the parser; null when out of memory.
const char *keep_string(dc_parser_t *parser, const char *text)
{
	auto *node = static_cast<dc_parser_strings_t *>(malloc(sizeof(dc_parser_strings_t)));
	if (node == nullptr)
		return nullptr;
	node->text = strdup(text ? text : "");
	if (node->text == nullptr) {
		free(node);
		return nullptr;
	}
	// New texts go to the head of the list, so adding one takes the same time however many are
	// held. Nothing is reused: asking for the same field twice keeps two copies until the parser
	// goes.
	node->next = parser->strings;
	parser->strings = node;
	return node->text;
}

} // namespace

extern "C" dc_status_t dc_parser_new(dc_parser_t **out, dc_device_t *device)
{
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_parser_args_t args = {device->devinfo.model, device->devinfo.serial, device->clock.devtime,
				 device->clock.systime};
	return parser_create(out, device->context, dc_device_get_type(device), args);
}

// Serves dives parsed without an open device: the descriptor gives model and serial, and the
// caller supplies the device and host clocks that dc_parser_new takes from the device.
extern "C" dc_status_t dc_parser_new2(dc_parser_t **out, dc_context_t *context,
				      const dc_descriptor_t *descriptor, unsigned int devtime,
				      dc_ticks_t systime)
{
	dc_parser_args_t args = {dc_descriptor_get_model(descriptor), dc_descriptor_get_serial(descriptor),
				 devtime, systime};
	return parser_create(out, context, dc_descriptor_get_type(descriptor), args);
}

extern "C" dc_parser_t *dc_parser_allocate(dc_context_t *context, const dc_parser_vtable_t *vtable)
{
	assert(vtable != ((void *)0));
	assert(vtable->size >= sizeof(dc_parser_t));

	// The family's whole record is allocated, not just the base, and its own fields start as zero
	// bytes. The vtable is kept by address, and dc_parser_isinstance compares that address, so two
	// tables with equal contents still count as different types.
	auto *parser = static_cast<dc_parser_t *>(calloc(1, vtable->size));
	if (parser == nullptr) {
		if (context)
			ERROR(context, "Failed to allocate memory.");
		return nullptr;
	}
	parser->vtable = vtable;
	parser->context = context;
	parser->data = nullptr;
	parser->size = 0;
	parser->strings = nullptr;
	return parser;
}

extern "C" void dc_parser_deallocate(dc_parser_t *parser)
{
	if (parser == nullptr)
		return;
	free_strings(parser);
	free(parser);
}

extern "C" int dc_parser_isinstance(dc_parser_t *parser, const dc_parser_vtable_t *vtable)
{
	return parser != nullptr && parser->vtable == vtable;
}

extern "C" dc_family_t dc_parser_get_type(dc_parser_t *parser)
{
	if (parser == nullptr)
		return DC_FAMILY_NULL;
	return parser->vtable->type;
}

extern "C" dc_status_t dc_parser_set_data(dc_parser_t *parser, const unsigned char *data, unsigned int size)
{
	if (parser == nullptr || parser->vtable->set_data == nullptr)
		return DC_STATUS_UNSUPPORTED;
	// Only the pointer is kept, so the bytes must outlive every later call that reads them. The
	// base is filled before the hook runs, which lets the hook read the new dive through the
	// parser.
	parser->data = data;
	parser->size = size;
	return parser->vtable->set_data(parser, data, size);
}

extern "C" dc_status_t dc_parser_get_datetime(dc_parser_t *parser, dc_datetime_t *datetime)
{
	if (parser == nullptr || parser->vtable->datetime == nullptr)
		return DC_STATUS_UNSUPPORTED;
	return parser->vtable->datetime(parser, datetime);
}

extern "C" dc_status_t dc_parser_get_field(dc_parser_t *parser, dc_field_type_t type, unsigned int flags,
					   void *value)
{
	if (parser == nullptr || parser->vtable->field == nullptr)
		return DC_STATUS_UNSUPPORTED;
	return parser->vtable->field(parser, type, flags, value);
}

extern "C" dc_status_t dc_parser_samples_foreach(dc_parser_t *parser, dc_sample_callback_t callback,
						 void *userdata)
{
	if (parser == nullptr || parser->vtable->samples_foreach == nullptr)
		return DC_STATUS_UNSUPPORTED;
	return parser->vtable->samples_foreach(parser, callback, userdata);
}

extern "C" dc_status_t dc_parser_destroy(dc_parser_t *parser)
{
	if (parser == nullptr)
		return DC_STATUS_SUCCESS;
	// The hook releases only what the family added; the record is still whole while it runs and is
	// freed afterwards, even when the hook reports an error.
	dc_status_t status = DC_STATUS_SUCCESS;
	if (parser->vtable->destroy)
		status = parser->vtable->destroy(parser);
	dc_parser_deallocate(parser);
	return status;
}

extern "C" dc_status_t dc_parser_string_field(dc_parser_t *parser, dc_field_string_t *field, const char *desc,
					      const char *value)
{
	if (parser == nullptr || field == nullptr)
		return DC_STATUS_INVALIDARGS;
	const char *d = keep_string(parser, desc);
	// The field is written only when both copies exist, so a failure leaves it as it was. If just
	// the second copy fails, the first stays on the list and is freed with the parser.
	const char *v = d ? keep_string(parser, value) : nullptr;
	if (d == nullptr || v == nullptr) {
		if (parser->context)
			ERROR(parser->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	field->desc = d;
	field->value = v;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_parser_string_fieldf(dc_parser_t *parser, dc_field_string_t *field,
					       const char *desc, const char *format, ...)
{
	char buf[256];
	int n = -1;
	if (format) {
		va_list ap;
		va_start(ap, format);
		n = vsnprintf(buf, sizeof(buf), format, ap);
		va_end(ap);
	}
	// A null format or a formatting error gives an empty text. Longer results are cut to 255
	// characters plus the terminator.
	if (n < 0)
		buf[0] = '\0';
	return dc_parser_string_field(parser, field, desc, buf);
}

extern "C" void sample_statistics_cb(dc_sample_type_t type, dc_sample_value_t value, void *userdata)
{
	auto *statistics = static_cast<sample_statistics_t *>(userdata);
	switch (type) {
	case DC_SAMPLE_TIME:
		statistics->divetime = value.time;
		break;
	case DC_SAMPLE_DEPTH:
		if (statistics->maxdepth < value.depth)
			statistics->maxdepth = value.depth;
		break;
	default:
		break;
	}
}
