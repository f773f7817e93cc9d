/*
 * Resets the global log and its preferences, fills the log from XML text, and writes it back out
 * as text.
 */
#include "fuzz/fuzz.h"

#include "core/membuffer.h"
#include "core/save-xml.h"
#include "support/whole_log.h"

namespace fuzz
{

void reset_log()
{
	clear_whole_log();
	dive_table.preexisting = 0;
	prefs.units = SI_units;
	reset_all();
}

void read_xml(const std::string &text)
{
	reset_log();
	parse_xml_buffer("fuzz.xml", text.c_str(), (int)text.size(), &dive_table, nullptr);
	process_dives(false, false);
}

// A null buffer gives an empty string, since std::string cannot be built from a null pointer.
std::string save_xml()
{
	struct membufferpp b;
	save_dives_buffer(&b, false);
	return std::string(b.buffer ? b.buffer : "", b.len);
}

} // namespace fuzz
