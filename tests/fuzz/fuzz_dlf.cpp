// Any bytes as a Divesoft DLF file.
#include <cstddef>
#include <cstdint>

#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/import/import-dlf.h"
#include "core/parse.h"

// Parsed dives and sites land in global tables, so both are emptied before returning, or they
// would leak into the next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	parse_dlf_buffer(data, size);
	clear_table(&dive_table);
	while (dive_site_table.nr)
		delete_dive_site(get_dive_site(0)->uuid);
	get_error_string();
	return 0;
}
