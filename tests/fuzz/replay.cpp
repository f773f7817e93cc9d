// Runs a fuzz target over every file of its corpus, so that each change is checked against
// every input that once found a fault, under the sanitizers of the normal build.
#include "fuzz/fuzz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

TEST(FuzzCorpus, EveryInputPasses)
{
	std::filesystem::path dir = std::filesystem::path(TEST_DATA_DIR) / "fuzz" / FUZZ_TARGET;
	std::vector<std::filesystem::path> files;
	for (const auto &entry : std::filesystem::directory_iterator(dir))
		if (entry.is_regular_file())
			files.push_back(entry.path());
	std::sort(files.begin(), files.end());
	ASSERT_FALSE(files.empty()) << "no corpus in " << dir;
	for (const auto &file : files) {
		std::ifstream in(file, std::ios::binary);
		std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
					   std::istreambuf_iterator<char>());
		// A failing input aborts the process: the name is already printed.
		fprintf(stderr, "%s\n", file.filename().c_str());
		EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << file;
	}
}
