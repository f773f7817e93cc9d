// The XML log reader: any bytes are read, processed and every dive's texts formatted; what the
// writer then makes of the log must read back to the same text.
#include "fuzz/fuzz.h"

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/equipment.h"
#include "core/qthelper-dates.h"
#include "core/qthelper.h"

namespace
{

// Formats one dive's values the way the program shows them. Nothing is compared here: a text
// counts only by being built without a crash. The dive before it in the table is null for the
// first dive.
void format_texts(struct dive *d, const struct dive *previous)
{
	// The array exists only so that each call runs; its texts are thrown away.
	QString texts[] = {
	    get_dive_date_string(d->when),
	    get_short_dive_date_string(d->when),
	    get_dive_duration_string(d->duration.seconds, "h", "min", "sec", " ", d->dc.divemode == FREEDIVE),
	    get_dive_duration_string(d->duration.seconds, "", "", "", ":", false),
	    get_depth_string(d->maxdepth, true, true),
	    get_depth_string(d->meandepth, true, false),
	    get_temperature_string(d->watertemp, true),
	    get_temperature_string(d->airtemp, true),
	    get_pressure_string(d->surface_pressure, true),
	};
	(void)texts;
	// A surface interval runs from the end of the previous dive to the start of this one, so the
	// first dive has none.
	if (previous)
		(void)get_dive_surfint_string(d->when - dive_endtime(previous), "d", "h", "min", " ", 30);
	// Goes through all the slots, not just the filled ones, so that empty cylinders are formatted
	// too.
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		const cylinder_t &c = d->cylinder[i];
		(void)get_gas_string(c.gasmix);
		(void)get_pressure_string(c.start, true);
		(void)get_volume_string(c.type.size, true);
	}
	for (int i = 0; i < MAX_WEIGHTSYSTEMS; i++)
		(void)get_weight_string(d->weightsystem[i].weight, true);
	// This string and the next come back as C strings that the caller must free, unlike the
	// QStrings above.
	free(get_dive_gas_string(d));
	free(get_dive_date_c_string(d->when, current_date_formats()));
	if (d->divetrip)
		(void)get_trip_date_string(d->divetrip->when, d->divetrip->nrdives, true);
	// The first dive computer is embedded in the dive, and further ones hang off its next pointer.
	for (struct divecomputer *dc = &d->dc; dc; dc = dc->next)
		(void)get_dc_nickname(dc->model, dc->deviceid);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::read_xml(std::string(reinterpret_cast<const char *>(data), size));
	for (int i = 0; i < dive_table.nr; i++)
		format_texts(dive_table.dives[i], i ? dive_table.dives[i - 1] : nullptr);
	// The input itself is never compared, since the reader may drop or normalise parts of it. The
	// first save is the reference, and saving what is read back from it must give the same text.
	std::string first = fuzz::save_xml();

	fuzz::read_xml(first);
	std::string second = fuzz::save_xml();
	FUZZ_CHECK(first == second, "the saved log reads back differently:\n%s\n----- saved again:\n%s",
		   first.c_str(), second.c_str());
	fuzz::reset_log();
	return 0;
}
