// Replays every file of a fuzz target's corpus through the target, so the corpus runs as an
// ordinary test under the build's sanitizers.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(FuzzReplay, Corpus)
{
	namespace fs = std::filesystem;
	const fs::path dir(FUZZ_CORPUS_DIR);
	ASSERT_TRUE(fs::is_directory(dir)) << dir;
	size_t count = 0;
	for (const auto &entry : fs::directory_iterator(dir)) {
		if (!entry.is_regular_file())
			continue;
		SCOPED_TRACE(entry.path().filename().string());
		std::ifstream in(entry.path(), std::ios::binary);
		std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
					  std::istreambuf_iterator<char>());
		EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0);
		count++;
	}
	EXPECT_GT(count, 0u) << "empty corpus";
}
