// Any bytes as a Liquivision LVD file, read whole as the file opener hands it over.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/import/import-lvd.h"
#include "core/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The opener's buffer ends in a NUL that is not counted.
	std::vector<uint8_t> copy(data, data + size);
	copy.push_back(0);
	struct memblock mem = {copy.data(), size};
	try_to_open_liquivision("fuzz.lvd", &mem);
	clear_table(&dive_table);
	while (dive_site_table.nr)
		delete_dive_site(get_dive_site(0)->uuid);
	get_error_string();
	return 0;
}
