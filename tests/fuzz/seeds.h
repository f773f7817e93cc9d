#ifndef TESTS_FUZZ_SEEDS_H
#define TESTS_FUZZ_SEEDS_H

// For the disabled WriteFuzzSeeds tests, which write a parser's seeds from the byte builders of its
// test: run with FUZZ_SEED_DIR set to the target's corpus folder.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz
{

// Writes FUZZ_SEED_DIR/name: the byte that picks the model (or one the target skips), then the
// dive. False when FUZZ_SEED_DIR is not set or the file cannot be written.
inline bool write_seed(const std::string &name, unsigned char first, const std::vector<unsigned char> &dive)
{
	const char *dir = getenv("FUZZ_SEED_DIR");
	if (!dir)
		return false;
	FILE *f = fopen((std::string(dir) + "/" + name).c_str(), "wb");
	if (!f)
		return false;
	bool ok = fputc(first, f) != EOF && fwrite(dive.data(), 1, dive.size(), f) == dive.size();
	return fclose(f) == 0 && ok;
}

} // namespace fuzz

#endif
