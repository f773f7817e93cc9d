#include "core/import/import-ostctools.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/device.h"
#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/parse.h"
#include "core/platform.h"

namespace
{

// Where the file holds what is read of it.
const size_t number_offset = 258;
const size_t serial_offset = 265;
const size_t record_offset = 456;

// A byte of the file; a file too short for it reads as zeros there.
unsigned int byte_at(const unsigned char *data, size_t size, size_t offset)
{
	return offset < size ? data[offset] : 0;
}

unsigned int le16_at(const unsigned char *data, size_t size, size_t offset)
{
	return byte_at(data, size, offset) | byte_at(data, size, offset + 1) << 8;
}

// The family is told by the version byte of the record: at 2 for the OSTC, at 8 for the others.
dc_family_t record_family(const unsigned char *record)
{
	if (record[2] == 0x20 || record[2] == 0x21)
		return DC_FAMILY_HW_OSTC;
	if (record[8] == 0x22)
		return DC_FAMILY_HW_FROG;
	if (record[8] == 0x23 || record[8] == 0x24)
		return DC_FAMILY_HW_OSTC3;
	return DC_FAMILY_NULL;
}

unsigned int library_model(dc_family_t family, unsigned int serial)
{
	switch (family) {
	case DC_FAMILY_HW_OSTC:
		if (serial > 7000)
			return 3;
		if (serial > 2048)
			return 2;
		if (serial > 300)
			return 1;
		return 0;
	case DC_FAMILY_HW_OSTC3:
		return serial > 10000 ? 18 : 10;
	default:
		return 0;
	}
}

// The parser only knows the serial its descriptor carries, which is none: its "Serial" text of
// "0" gives way to the serial of the file, at the end of the list.
void take_file_serial(struct divecomputer *dc, const char *serial)
{
	bool placeholder = false;
	struct extra_data **p = &dc->extra_data;
	while (*p) {
		struct extra_data *ed = *p;
		if (!strcmp(ed->key, "Serial") && !strcmp(ed->value, "0")) {
			*p = ed->next;
			ed->next = nullptr;
			free_extra_data(ed);
			placeholder = true;
			continue;
		}
		p = &ed->next;
	}
	bool has_serial = false;
	for (const struct extra_data *ed = dc->extra_data; ed; ed = ed->next)
		has_serial |= !strcmp(ed->key, "Serial");
	if (!has_serial)
		add_extra_data(dc, "Serial", serial);

	free((void *)dc->serial);
	dc->serial = strdup(serial);
	// A device id made from the placeholder would be the same for every computer.
	if (placeholder && dc->deviceid == calculate_string_hash("0")) {
		dc->deviceid = 0;
		call_for_each_dc(dc, dc_match_serial, false);
		if (!dc->deviceid)
			dc->deviceid = calculate_string_hash(serial);
	}
}

} // namespace

int ostc_prepare_data(int data_model, dc_family_t dc_fam, device_data_t *dev_data)
{
	dc_descriptor_t *descriptor = get_descriptor(dc_fam, (unsigned int)data_model);
	if (!descriptor)
		return 0;
	const char *vendor = dc_descriptor_get_vendor(descriptor);
	const char *product = dc_descriptor_get_product(descriptor);
	dev_data->descriptor = descriptor;
	dev_data->vendor = strdup(vendor ? vendor : "");
	dev_data->product = strdup(product ? product : "");
	dev_data->model = str_printf("%s %s", dev_data->vendor, dev_data->product);
	return 1;
}

int ostctools_import_buffer(const char *name, const unsigned char *data, size_t size,
			    struct dive_table *table)
{
	if (size <= record_offset)
		return report_error(trGettext("'%s' is not a dive log this program knows: it ends before "
					      "the dive record of an OSTC Tools file"),
				    name);
	const int number = (int)le16_at(data, size, number_offset);
	const unsigned int serial = le16_at(data, size, serial_offset);

	// The record runs up to and including the end marker FD FD; a file without one ends the
	// record, and two zeros stand in for the marker.
	std::vector<unsigned char> record(OSTCTOOLS_RECORD_MAX, 0);
	size_t length = 0;
	bool ended = false;
	for (size_t i = record_offset; i < size; i++) {
		if (length == record.size())
			break;
		record[length++] = data[i];
		if (length >= 2 && record[length - 1] == 0xFD && record[length - 2] == 0xFD) {
			ended = true;
			break;
		}
	}
	if (!ended) {
		const bool more = size > record_offset && size - record_offset > length;
		if (more || length + 2 > record.size())
			return report_error(trGettext("Error - the record of dive %d is longer than %d "
						      "bytes; the dive is not imported"),
					    number, OSTCTOOLS_RECORD_MAX);
		length += 2;
	}

	const dc_family_t family = record_family(record.data());
	// A record of a computer we do not know still ends in its marker; without one the file
	// is no dive at all.
	if (family == DC_FAMILY_NULL && !ended)
		return report_error(trGettext("'%s' is not a dive log this program knows: no dive record "
					      "of an OSTC Tools file"),
				    name);
	if (family == DC_FAMILY_NULL)
		return report_error(trGettext("Unknown DC in dive %d"), number);
	device_data_t *devdata = (device_data_t *)calloc(1, sizeof(device_data_t));
	if (!devdata)
		return report_error(trGettext("Out of memory reading dive %d"), number);
	if (!ostc_prepare_data((int)library_model(family, serial), family, devdata)) {
		free_import_device_data(devdata);
		return report_error(trGettext("Unknown DC in dive %d"), number);
	}

	struct dive *dive = alloc_dive();
	dive->number = number;
	dive->dc.model = str_printf("%s %s (Imported from OSTCTools)", devdata->vendor, devdata->product);
	dc_status_t rc = dclib_buffer_parser(dive, devdata, record.data(), (int)length);
	if (rc != DC_STATUS_SUCCESS)
		report_error(trGettext("Error - %s - parsing dive %d"), errmsg(rc), number);
	free_import_device_data(devdata);

	char serial_text[12];
	snprintf(serial_text, sizeof(serial_text), "%d", (int)serial);
	take_file_serial(&dive->dc, serial_text);

	record_dive_to_table(dive, table);
	mark_divelist_changed(true);
	sort_table(table);
	return 0;
}

int ostctools_import(const char *file, struct dive_table *table)
{
	FILE *fp = tolvenmark_fopen(file, "rb");
	if (!fp)
		return report_error(trGettext("Failed to read '%s'"), file);
	// Nothing past the longest record (and one byte to tell that it goes on) is looked at.
	std::vector<unsigned char> data(record_offset + OSTCTOOLS_RECORD_MAX + 1);
	size_t size = fread(data.data(), 1, data.size(), fp);
	bool failed = ferror(fp);
	fclose(fp);
	if (failed)
		return report_error(trGettext("Failed to read '%s'"), file);
	return ostctools_import_buffer(file, data.data(), size, table);
}
