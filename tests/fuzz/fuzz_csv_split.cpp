// Any text as a text log for the one-pass record and cell splitting of the import sheets. The
// first byte picks the field separator; the rest is the file.
#include "fuzz/fuzz.h"

#include <string>
#include <vector>

#include "core/import/csv-split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	static const char *const separators[] = {",", ";", "\t", "|", " "};
	const char *fs = separators[data[0] % 5];
	// The sheets hand the splitter a C string: it ends at the first NUL.
	std::string text((const char *)data + 1, size - 1);
	const std::vector<csv_record> records = csv_records(text.c_str());
	size_t previous = 0;
	for (const csv_record &r : records) {
		FUZZ_CHECK(r.n > previous, "record numbers out of order: %zu after %zu", r.n, previous);
		previous = r.n;
		FUZZ_CHECK(!r.text.empty(), "empty record %zu", r.n);
		const size_t max_cells = 64;
		std::vector<std::string> cells;
		bool whole = csv_fields(r.text.c_str(), fs, cells, max_cells);
		// A record of more cells than the limit keeps the first max_cells of them.
		FUZZ_CHECK(cells.size() <= max_cells, "%zu cells past the limit", cells.size());
		FUZZ_CHECK(whole || cells.size() == max_cells, "a cut record of %zu cells", cells.size());
		std::vector<std::string> again;
		FUZZ_CHECK(csv_fields(r.text.c_str(), fs, again, max_cells) == whole && again == cells,
			   "a second split of record %zu differs", r.n);
	}
	FUZZ_CHECK(csv_records(text.c_str()).size() == records.size(), "a second split differs");
	return 0;
}
