// The work tree's index file as a save reads it before patching it: the entries, and the file
// written again with its cached trees out of date. The input is the file; its checksum is made
// right here, so that changed bytes reach the entries rather than stopping at the sum.
#include "fuzz/fuzz.h"

#include "core/git/save-git.h"
#include "core/sha1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string bytes((const char *)data, size);
	if (bytes.size() >= 20)
		sha1(bytes.data(), bytes.size() - 20, (unsigned char *)&bytes[bytes.size() - 20]);
	std::vector<std::string> paths;
	std::string same;
	if (!patchable_index(bytes, {}, &paths, &same))
		return 0;
	// With nothing changed, writing again is writing the same: a second round gives the same file.
	std::vector<std::string> again;
	std::string same_again;
	FUZZ_CHECK(patchable_index(same, {}, &again, &same_again), "an index written again is not read");
	FUZZ_CHECK(again == paths && same_again == same, "an unchanged index changes when written again");

	// The folders of the first entry changed, as a save of a file there marks them; what that
	// save writes, the next one reads with the same entries.
	std::set<std::string> dirs = {""};
	if (!paths.empty())
		for (size_t slash = paths[0].find('/'); slash != std::string::npos;
		     slash = paths[0].find('/', slash + 1))
			dirs.insert(paths[0].substr(0, slash));
	std::string stale, stale_again;
	again.clear();
	FUZZ_CHECK(patchable_index(bytes, dirs, &again, &stale),
		   "an index read once is not read with changes");
	again.clear();
	FUZZ_CHECK(patchable_index(stale, dirs, &again, &stale_again) && again == paths,
		   "the index a save writes is not read as it was by the next save");
	return 0;
}
