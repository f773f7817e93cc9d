// The pack files of a repository read directly by the load's read-ahead workers and by its walk
// of the trees: the objects are found through the packs' indexes and inflated with libdeflate,
// about twice as fast as the library's zlib, and every object is checked against its id. Whatever cannot be
// read this way (a loose object, an alternate, an index of another version, damage) is left to the library.
#ifndef CORE_GIT_LOAD_GIT_PACK_H
#define CORE_GIT_LOAD_GIT_PACK_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <git2.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct libdeflate_decompressor;

namespace git_load
{

// Whether data is the object of this type with this id.
bool object_matches(const git_oid *id, git_object_t type, const void *data, size_t length);

// The packs of one object folder, mapped read-only; shared by the workers.
class pack_files
{
      public:
	// Every pack of objects_dir/pack whose index is of version 2 and belongs to it.
	explicit pack_files(const std::string &objects_dir);
	~pack_files();
	pack_files(const pack_files &) = delete;
	pack_files &operator=(const pack_files &) = delete;

	bool empty() const { return packs.empty(); }

	struct pack {
		const unsigned char *index = nullptr, *data = nullptr;
		size_t index_size = 0, size = 0;
		uint32_t count = 0;
	};
	// The pack and offset of an object.
	bool find(const unsigned char id[20], size_t *which, uint64_t *offset) const;
	const pack &at(size_t which) const { return packs[which]; }

      private:
	std::vector<pack> packs;
};

// One worker's reading of the packs, with its cache of delta bases.
class pack_reader
{
      public:
	explicit pack_reader(const pack_files &files);
	~pack_reader();
	pack_reader(const pack_reader &) = delete;
	pack_reader &operator=(const pack_reader &) = delete;

	// The blob with this id, checked against it; none when it is in no pack, is no blob, or
	// cannot be read or does not match.
	std::unique_ptr<char[]> read_blob(const git_oid *id, size_t *length);
	// The same for an object of the type.
	std::unique_ptr<char[]> read(const git_oid *id, git_object_t type, size_t *length);

	struct object {
		std::unique_ptr<char[]> data;
		size_t size = 0;
		int type = 0;
	};

      private:
	bool read_at(size_t which, uint64_t offset, object *out);
	std::shared_ptr<const object> cached(size_t which, uint64_t offset) const;
	void keep(size_t which, uint64_t offset, std::shared_ptr<const object> base);

	const pack_files &files;
	libdeflate_decompressor *inflater;
	struct slot {
		size_t which = 0;
		uint64_t offset = 0;
		std::shared_ptr<const object> base;
	};
	std::vector<slot> cache;
	size_t cache_bytes = 0;
};

// One entry of a tree.
struct tree_entry {
	std::string name;
	git_object_t type; // GIT_OBJECT_TREE, GIT_OBJECT_BLOB, or GIT_OBJECT_COMMIT for a submodule
	git_oid id;
};

// The trees of a log read from the packs where they are plainly there and through the library
// otherwise, each of them once however often it is walked.
class tree_reader
{
      public:
	// packs may be none.
	tree_reader(git_repository *repo, const pack_files *packs);

	// As the library's walk in pre-order: fn(root, entry, data) for each entry before its
	// subtree, whose walk a result > 0 skips and a result < 0 ends with that result. The root
	// is the path of the entry's tree ("" or ending in "/"). < 0 when a tree cannot be read, with
	// the library's error set.
	typedef int (*walk_fn)(const char *root, const tree_entry &entry, void *data);
	int walk(const git_oid *tree, walk_fn fn, void *data);

      private:
	const std::vector<tree_entry> *entries(const git_oid *id);
	int walk_below(const git_oid *tree, std::string &root, walk_fn fn, void *data);

	git_repository *repo;
	std::unique_ptr<pack_reader> reader;
	// Object ids are hashes already: their first bytes serve as the table's hash.
	struct oid_hash {
		size_t operator()(const git_oid &id) const
		{
			size_t h;
			memcpy(&h, id.id, sizeof(h));
			return h;
		}
	};
	struct oid_equal {
		bool operator()(const git_oid &a, const git_oid &b) const { return git_oid_equal(&a, &b); }
	};
	std::unordered_map<git_oid, std::vector<tree_entry>, oid_hash, oid_equal> trees;
};

} // namespace git_load

#endif
