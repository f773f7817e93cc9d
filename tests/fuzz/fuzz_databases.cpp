// Any bytes as a foreign dive log database, opened as the program opens a file it takes for one:
// the probes choose the reader by the tables, and the seeds hold each reader's. The file must
// come out unchanged, no dive may be left open in the builder, every text the readers copy is
// valid UTF-8, and what was read must go through the fixup and the XML writer.
#include "fuzz/fuzz.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/import/import-sqlite.h"
#include "core/parse.h"
#include "core/utf8.h"

static void check_text(const char *text)
{
	if (text)
		FUZZ_CHECK(utf8_is_valid(text, strlen(text)), "text %s", text);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The fuzzer's inputs stay far below this; longer ones would only make a replay slow.
	if (size > 1 << 16)
		return 0;
	// SQLite opens a database by its real name, so the bytes go into a file of their own.
	const std::string path =
	    (std::filesystem::temp_directory_path() / ("tvm-fuzz-" + std::to_string(getpid()) + ".db"))
		.string();
	const std::string bytes((const char *)data, size);
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out << bytes;
		FUZZ_CHECK(out.good(), "cannot write %s", path.c_str());
	}
	fuzz::reset_log();
	int ret = try_to_open_db(path.c_str(), nullptr);
	FUZZ_CHECK(ret >= -1, "result %d", ret);
	FUZZ_CHECK(ret != 0 || dive_table.nr > 0, "read with no dive");
	std::ifstream in(path, std::ios::binary);
	FUZZ_CHECK(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == bytes,
		   "the database was changed");
	unlink(path.c_str());
	FUZZ_CHECK(!cur_dive, "a dive was left open");
	FUZZ_CHECK(!in_settings, "a known-computer record was left open");
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		check_text(d->notes);
		check_text(d->buddy);
		check_text(d->divemaster);
		check_text(d->suit);
		for (const struct divecomputer *dc = &d->dc; dc; dc = dc->next)
			FUZZ_CHECK(dc->samples <= DB_MAX_SAMPLES, "%d samples", dc->samples);
	}
	for (int i = 0; i < dive_site_table.nr; i++)
		check_text(get_dive_site(i)->name);
	process_dives(false, false);
	fuzz::save_xml();
	fuzz::reset_log();
	return 0;
}
