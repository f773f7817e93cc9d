// The pack files of a repository read directly by the load's read-ahead workers: the objects are
// found through the packs' indexes and inflated with libdeflate, about twice as fast as the
// library's zlib, and every blob is checked against its id. Whatever cannot be read this way (a
// loose object, an alternate, an index of another version, damage) is left to the library.
#ifndef CORE_GIT_LOAD_GIT_PACK_H
#define CORE_GIT_LOAD_GIT_PACK_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

struct git_oid;
struct libdeflate_decompressor;

namespace git_load
{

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

} // namespace git_load

#endif
