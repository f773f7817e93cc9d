// Any bytes as an OSTC Tools file: at most one dive, which ends with exactly one "Serial" text,
// the file's serial, and keeps only valid UTF-8 texts.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/import/import-ostctools.h"
#include "core/parse.h"
#include "core/utf8.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	int ret = ostctools_import_buffer("fuzz.dive", data, size, &dive_table);
	FUZZ_CHECK(dive_table.nr == (ret == 0 ? 1 : 0), "%d dives after %d", dive_table.nr, ret);
	if (dive_table.nr) {
		const struct divecomputer *dc = &dive_table.dives[0]->dc;
		FUZZ_CHECK(dc->serial != nullptr, "no serial");
		int serials = 0;
		const struct extra_data *last = nullptr;
		for (const struct extra_data *ed = dc->extra_data; ed; ed = ed->next) {
			FUZZ_CHECK(utf8_is_valid(ed->key, strlen(ed->key)), "key %s", ed->key);
			FUZZ_CHECK(utf8_is_valid(ed->value, strlen(ed->value)), "value %s", ed->value);
			serials += !strcmp(ed->key, "Serial");
			last = ed;
		}
		FUZZ_CHECK(serials == 1, "%d serial texts", serials);
		FUZZ_CHECK(!strcmp(last->key, "Serial") && !strcmp(last->value, dc->serial), "last is %s",
			   last->key);
		FUZZ_CHECK(dc->no_o2sensors <= 3, "%d sensors", dc->no_o2sensors);
	}
	clear_table(&dive_table);
	get_error_string();
	return 0;
}
