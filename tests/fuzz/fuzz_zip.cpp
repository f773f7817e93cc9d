// Any bytes as a zip archive of XML logs, opened as a file of that name is: each entry outside
// "pictures/" is read as a log. The count of entries read never exceeds the archive's entries,
// and whatever was read is a log the writer can save.
#include "fuzz/fuzz.h"

#include <string>

#include <unistd.h>
#include <zip.h>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Larger inputs only inflate further: the bounds of an entry are tested by its own tests.
	if (size > 256 * 1024)
		return 0;
	std::string path;
	int fd = fuzz::memory_file("archive.zip", data, size, path);
	FUZZ_CHECK(fd >= 0, "no memory file");
	int err = 0;
	zip_int64_t entries = 0;
	if (zip_t *z = zip_open(path.c_str(), ZIP_RDONLY, &err)) {
		entries = zip_get_num_entries(z, 0);
		zip_discard(z);
	}

	fuzz::reset_log();
	const int ret = try_to_open_zip(path.c_str());
	FUZZ_CHECK(ret <= entries, "%d entries read of %lld", ret, (long long)entries);
	process_dives(false, false);
	fuzz::save_xml();
	fuzz::reset_log();
	close(fd);
	return 0;
}
