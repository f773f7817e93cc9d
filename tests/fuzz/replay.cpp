// Replays a fuzz target's corpus as an ordinary test, so the sanitizers see every stored input on
// every run.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(FuzzReplay, EveryCorpusFileRunsCleanly)
{
	namespace fs = std::filesystem;
	std::vector<fs::path> files;
	for (const auto &entry : fs::directory_iterator(FUZZ_CORPUS_DIR))
		if (entry.is_regular_file())
			files.push_back(entry.path());
	ASSERT_FALSE(files.empty()) << "no corpus in " << FUZZ_CORPUS_DIR;

	for (const auto &path : files) {
		SCOPED_TRACE(path.filename().string());
		std::ifstream in(path, std::ios::binary);
		std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
					  std::istreambuf_iterator<char>());
		EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0);
	}
}
