// The pack files a load reads directly: every object its index lists is read as each type, twice
// (the second time through the cache of delta bases), and every tree among them is walked. The
// input is a four-byte big-endian length, a pack's index of that length and the pack; the index
// is given the pack's own checksum here, so that changed packs are still taken.
#include "fuzz/fuzz.h"

#include "core/git/load-git-pack.h"

#include <git2.h>
#include <git2/sys/repository.h>
#include <string.h>

#include <filesystem>
#include <fstream>

namespace
{

// The objects folder the pack is written into, one per process.
const std::string &objects_dir()
{
	static const std::string dir = [] {
		std::string pattern =
		    (std::filesystem::temp_directory_path() / "tvm-fuzz-pack-XXXXXX").string();
		if (!mkdtemp(&pattern[0]))
			abort();
		std::filesystem::create_directory(pattern + "/pack");
		return pattern;
	}();
	return dir;
}

struct remove_at_exit {
	~remove_at_exit()
	{
		std::error_code ignored;
		std::filesystem::remove_all(objects_dir(), ignored);
	}
};

bool write_file(const std::string &path, const std::string &bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	return (bool)out.write(bytes.data(), (std::streamsize)bytes.size());
}

// An empty repository for what the trees leave to the library.
git_repository *empty_repository()
{
	git_repository *repo = nullptr;
	git_odb *odb = nullptr;
	if (git_libgit2_init() <= 0 || git_repository_new(&repo) || git_odb_new(&odb) ||
	    git_repository_set_odb(repo, odb))
		abort();
	git_odb_free(odb);
	return repo;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static git_repository *repo = empty_repository();
	// Made after the folder's name, so that it goes before it at exit.
	static const std::string &dir = objects_dir();
	static remove_at_exit cleanup;
	(void)cleanup;
	if (size < 4)
		return 0;
	size_t index_size = (size_t)data[0] << 24 | (size_t)data[1] << 16 | (size_t)data[2] << 8 | data[3];
	if (index_size > size - 4)
		return 0;
	std::string index((const char *)data + 4, index_size);
	std::string pack((const char *)data + 4 + index_size, size - 4 - index_size);
	if (index.size() >= 40 && pack.size() >= 20)
		memcpy(&index[index.size() - 40], pack.data() + pack.size() - 20, 20);
	if (!write_file(dir + "/pack/fuzz.idx", index) || !write_file(dir + "/pack/fuzz.pack", pack))
		abort();

	git_load::pack_files files(dir);
	if (files.empty())
		return 0;
	const git_load::pack_files::pack &p = files.at(0);
	git_load::pack_reader reader(files);
	git_load::tree_reader trees(repo, &files);
	const git_object_t types[] = {GIT_OBJECT_COMMIT, GIT_OBJECT_TREE, GIT_OBJECT_BLOB, GIT_OBJECT_TAG};
	for (uint32_t i = 0; i < p.count && i < 4096; i++) {
		git_oid id;
		memcpy(id.id, p.index + 8 + 1024 + (size_t)i * 20, 20);
		for (git_object_t type : types) {
			size_t length = 0, length_again = 0;
			std::unique_ptr<char[]> first = reader.read(&id, type, &length);
			std::unique_ptr<char[]> second = reader.read(&id, type, &length_again);
			FUZZ_CHECK(!first == !second, "an object reads once but not twice");
			if (!first)
				continue;
			FUZZ_CHECK(git_load::object_matches(&id, type, first.get(), length),
				   "an object is not its id");
			FUZZ_CHECK(length == length_again && !memcmp(first.get(), second.get(), length),
				   "an object reads differently the second time");
			if (type == GIT_OBJECT_TREE)
				trees.walk(
				    &id, [](const char *, const git_load::tree_entry &, void *) { return 0; },
				    nullptr);
		}
	}
	git_error_clear();
	return 0;
}
