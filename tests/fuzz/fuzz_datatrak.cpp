// Any bytes as a Datatrak log file: no more dives than the header counts, notes within their
// limit, and every text of the dives and their sites valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/import/import-datatrak.h"
#include "core/parse.h"
#include "core/utf8.h"
#include "fuzz.h"

static void check_text(const char *text)
{
	if (text)
		FUZZ_CHECK(utf8_is_valid(text, strlen(text)), "text %s", text);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The opener's buffer ends in a NUL that is not counted.
	std::vector<uint8_t> copy(data, data + size);
	copy.push_back(0);
	struct memblock mem = {copy.data(), size};
	int ret = datatrak_import(&mem, &dive_table);
	FUZZ_CHECK(ret == 0 || ret == 1, "result %d", ret);
	int count = read_file_header(data, size);
	FUZZ_CHECK(dive_table.nr <= count, "%d dives of %d", dive_table.nr, count);
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		check_text(d->notes);
		check_text(d->buddy);
		check_text(d->suit);
		FUZZ_CHECK(!d->notes || strlen(d->notes) <= DATATRAK_NOTES_MAX, "notes of %zu bytes",
			   strlen(d->notes));
		FUZZ_CHECK(d->cylinder[0].end.mbar >= 0, "end pressure %d", d->cylinder[0].end.mbar);
	}
	for (int i = 0; i < dive_site_table.nr; i++)
		check_text(get_dive_site(i)->name);
	clear_table(&dive_table);
	while (dive_site_table.nr)
		delete_dive_site(get_dive_site(0)->uuid);
	get_error_string();
	return 0;
}
