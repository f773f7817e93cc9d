/*
 * Reads git objects straight from memory-mapped pack files and walks trees built on them. An id is
 * looked up in the pack indexes to give a pack number and an offset; the entry there is inflated,
 * its delta chain is resolved if it has one, and the result must hash back to the id before it is
 * handed out. The mappings are only read once the constructor is done, while the inflater and
 * delta cache of a reader change without a lock, so each thread needs its own reader. Failure in
 * the pack code is a null or false result, on which the tree code turns to libgit2.
 */
#include "core/git/load-git-pack.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <git2.h>
#include <libdeflate.h>

#include "core/be-bytes.h"
#include "core/git/git-format.h"

namespace git_load
{

namespace
{

// The four whole types have the same numbers as libgit2's git_object_t, which read relies on when
// it compares the two.
enum {
	OBJ_COMMIT = 1,
	OBJ_TREE = 2,
	OBJ_BLOB = 3,
	OBJ_TAG = 4,
	OBJ_OFS_DELTA = 6,
	OBJ_REF_DELTA = 7,
};

// Objects and delta results larger than this are left to the library.
const uint64_t largest_object = 1u << 30;
// The delta bases a worker keeps, and the longest chain it follows.
const size_t cache_slots = 1024;
const size_t cache_limit = 16u << 20;
const size_t longest_chain = 10000;

// The whole file mapped read-only; null when it cannot be (or is empty).
const unsigned char *map_file(const std::string &name, size_t *size)
{
	int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	struct stat st;
	void *map = MAP_FAILED;
	// The size is tested first because mmap refuses a length of zero.
	if (fstat(fd, &st) == 0 && st.st_size > 0 && (uint64_t)st.st_size <= SIZE_MAX) {
		*size = (size_t)st.st_size;
		map = mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, fd, 0);
	}
	// The mapping outlives the descriptor, so it can be closed on success and failure alike.
	close(fd);
	return map == MAP_FAILED ? nullptr : (const unsigned char *)map;
}

// A version 2 index: magic, version, fan-out, ids, CRCs, offsets, large offsets, two checksums.
bool index_is_sound(const unsigned char *idx, size_t size, uint32_t *count)
{
	static const unsigned char magic[] = {0xff, 't', 'O', 'c', 0, 0, 0, 2};
	// 1072 bytes is an index without objects; anything shorter would let the fan-out reads below
	// run past the mapping.
	if (size < 8 + 1024 + 40 || memcmp(idx, magic, 8) != 0)
		return false;
	const unsigned char *fanout = idx + 8;
	// Counts that never fall keep every range find takes from the table within the n ids.
	for (int i = 1; i < 256; i++)
		if (be32(fanout + 4 * i) < be32(fanout + 4 * (i - 1)))
			return false;
	uint64_t n = be32(fanout + 4 * 255);
	// Each object takes 28 bytes: 20 of id, 4 of CRC and 4 of offset. With 100 objects that is
	// 1032 + 2800 + 40 = 3872, and whatever the file has beyond it must be whole 8-byte large
	// offsets.
	uint64_t fixed = 8 + 1024 + n * 28 + 40;
	if (fixed > size || (size - fixed) % 8 != 0)
		return false;
	*count = (uint32_t)n;
	return true;
}

// Compares the stored checksums without hashing the pack again; a damaged object is caught later,
// when read checks it against its id.
bool pack_is_sound(const unsigned char *pack, size_t size, uint32_t count, const unsigned char *idx,
		   size_t idx_size)
{
	// The index names the checksum that ends its pack.
	return size >= 12 + 20 && memcmp(pack, "PACK", 4) == 0 &&
	       (be32(pack + 4) == 2 || be32(pack + 4) == 3) && be32(pack + 8) == count &&
	       memcmp(pack + size - 20, idx + idx_size - 40, 20) == 0;
}

// An entry's header: its type, its (inflated) size and where its data start; a delta's base.
struct entry_head {
	int type = 0;
	// For a delta entry this is the size of the inflated delta, not of the object it produces.
	uint64_t size = 0;
	// Counted from the start of the pack, not of the entry.
	size_t data = 0;
	uint64_t base_offset = 0;		// OBJ_OFS_DELTA
	const unsigned char *base_id = nullptr; // OBJ_REF_DELTA
};

bool read_head(const pack_files::pack &p, uint64_t offset, entry_head *h)
{
	// The last 20 bytes are the pack's checksum, never entry data. pack_is_sound has required at
	// least 32 bytes, so this cannot wrap.
	size_t end = p.size - 20;
	if (offset < 12 || offset >= end)
		return false;
	size_t at = (size_t)offset;
	unsigned char c = p.data[at++];
	// The first byte holds a continuation bit, three bits of type and the low four of the size.
	// The bytes b5 0a give type 3 and size 5 + (10 << 4) = 165.
	h->type = (c >> 4) & 7;
	uint64_t size = c & 15;
	for (int shift = 4; c & 0x80; shift += 7) {
		if (at >= end || shift > 57)
			return false;
		c = p.data[at++];
		size |= (uint64_t)(c & 0x7f) << shift;
	}
	h->size = size;
	if (h->type == OBJ_OFS_DELTA) {
		if (at >= end)
			return false;
		c = p.data[at++];
		// The distance back to the base has its high groups first, and 1 is added at each
		// continuation so that no distance has two spellings: 80 00 means 128, and 81 00 means
		// 256.
		uint64_t back = c & 0x7f;
		while (c & 0x80) {
			// The limit keeps the shift below from overflowing 64 bits.
			if (at >= end || back >= (UINT64_MAX >> 8))
				return false;
			c = p.data[at++];
			back = ((back + 1) << 7) | (c & 0x7f);
		}
		// A distance of zero would make the entry its own base, and one beyond offset would wrap
		// below the start of the pack.
		if (back == 0 || back > offset)
			return false;
		h->base_offset = offset - back;
	} else if (h->type == OBJ_REF_DELTA) {
		if (end - at < 20)
			return false;
		// Points into the mapping, so it is valid only as long as the pack_files.
		h->base_id = p.data + at;
		at += 20;
	} else if (h->type < OBJ_COMMIT || h->type > OBJ_TAG) {
		return false;
	}
	h->data = at;
	// Deflate packs at most about 1032 bytes into one: a size beyond that of the bytes left is a
	// damaged header, refused before room is made for it.
	return h->size <= largest_object && h->size <= (uint64_t)(end - at) * 1100 + 1024;
}

// A delta's sizes: a little-endian number in 7-bit groups.
bool delta_size(const unsigned char **p, const unsigned char *end, uint64_t *size)
{
	uint64_t v = 0;
	for (int shift = 0;; shift += 7) {
		// Stops after nine groups, 63 bits, before a shift could pass the width of the number.
		if (*p >= end || shift > 57)
			return false;
		unsigned char c = *(*p)++;
		v |= (uint64_t)(c & 0x7f) << shift;
		if (!(c & 0x80))
			break;
	}
	*size = v;
	return true;
}

// The delta's target from its base: copies from the base and inserted bytes, exactly filling it.
bool apply_delta(const pack_reader::object &base, const unsigned char *delta, size_t length,
		 pack_reader::object *out)
{
	const unsigned char *p = delta, *end = delta + length;
	uint64_t source, target;
	// A base of another size than the delta was made for is refused before any copying.
	if (!delta_size(&p, end, &source) || !delta_size(&p, end, &target) || source != base.size ||
	    target > largest_object)
		return false;
	// An empty object gets a buffer too, since a null pointer is how read reports failure.
	out->data.reset(new char[target ? target : 1]);
	out->size = target;
	// A delta entry does not say what kind of object it makes; that comes up the chain from the
	// whole object.
	out->type = base.type;
	char *to = out->data.get();
	size_t left = (size_t)target;
	while (p < end) {
		unsigned char op = *p++;
		// A copy: the low four bits tell which offset bytes follow, the next three which size
		// bytes, and absent ones are zero. The bytes 91 10 05 copy 5 bytes from offset 16.
		if (op & 0x80) {
			uint64_t from = 0, count = 0;
			for (int i = 0; i < 4; i++)
				if (op & (1 << i)) {
					if (p >= end)
						return false;
					from |= (uint64_t)*p++ << (8 * i);
				}
			for (int i = 0; i < 3; i++)
				if (op & (0x10 << i)) {
					if (p >= end)
						return false;
					count |= (uint64_t)*p++ << (8 * i);
				}
			// A size of zero stands for 65536.
			if (count == 0)
				count = 0x10000;
			// from is tested first so that the subtraction cannot wrap; the last test guards the
			// output buffer.
			if (from > base.size || count > base.size - from || count > left)
				return false;
			memcpy(to, base.data.get() + from, (size_t)count);
			to += count;
			left -= (size_t)count;
		} else if (op) {
			// An insertion: op itself is the number of literal bytes that follow, 1 to 127.
			if (op > left || op > (size_t)(end - p))
				return false;
			memcpy(to, p, op);
			p += op;
			to += op;
			left -= op;
		} else {
			return false;
		}
	}
	return left == 0;
}

} // namespace

pack_files::pack_files(const std::string &objects_dir)
{
	std::string dir = objects_dir + "/pack/";
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	std::vector<std::string> names;
	while (struct dirent *e = readdir(d)) {
		size_t n = strlen(e->d_name);
		if (n > 4 && !strcmp(e->d_name + n - 4, ".idx"))
			names.emplace_back(e->d_name, n - 4);
	}
	closedir(d);
	// readdir gives no fixed order; sorting makes the pack numbers, and which pack wins for an
	// object held twice, the same on each run.
	std::sort(names.begin(), names.end());
	for (const std::string &name : names) {
		pack p;
		p.index = map_file(dir + name + ".idx", &p.index_size);
		if (p.index && index_is_sound(p.index, p.index_size, &p.count)) {
			p.data = map_file(dir + name + ".pack", &p.size);
			if (p.data && pack_is_sound(p.data, p.size, p.count, p.index, p.index_size)) {
				packs.push_back(p);
				continue;
			}
		}
		// Reached only by a rejected pair, of which either half may be mapped. An accepted one is
		// unmapped by the destructor.
		if (p.index)
			munmap((void *)p.index, p.index_size);
		if (p.data)
			munmap((void *)p.data, p.size);
	}
}

pack_files::~pack_files()
{
	for (const pack &p : packs) {
		munmap((void *)p.index, p.index_size);
		munmap((void *)p.data, p.size);
	}
}

bool pack_files::find(const unsigned char id[20], size_t *which, uint64_t *offset) const
{
	for (size_t w = 0; w < packs.size(); w++) {
		const pack &p = packs[w];
		const unsigned char *fanout = p.index + 8;
		// Fan-out entry b counts the ids whose first byte is at most b. If entry 4 is 40 and entry
		// 5 is 52, an id starting with 05 can only be at 40 to 51.
		uint32_t lo = id[0] ? be32(fanout + 4 * (id[0] - 1)) : 0, hi = be32(fanout + 4 * id[0]);
		const unsigned char *ids = fanout + 1024;
		while (lo < hi) {
			uint32_t mid = lo + (hi - lo) / 2;
			int c = memcmp(ids + (size_t)mid * 20, id, 20);
			if (c < 0) {
				lo = mid + 1;
				continue;
			}
			if (c > 0) {
				hi = mid;
				continue;
			}
			// Skips the 20-byte ids and 4-byte CRCs of all objects.
			const unsigned char *offsets = ids + (size_t)p.count * 24;
			uint32_t small = be32(offsets + (size_t)mid * 4);
			if (!(small & 0x80000000u)) {
				*offset = small;
			} else {
				// With the top bit set, the other 31 bits are a position in the table of 8-byte
				// offsets, which ends 40 bytes before the end of the index.
				const unsigned char *large = offsets + (size_t)p.count * 4;
				size_t k = small & 0x7fffffffu;
				if ((size_t)(p.index + p.index_size - 40 - large) / 8 <= k)
					return false;
				*offset = (uint64_t)be32(large + 8 * k) << 32 | be32(large + 8 * k + 4);
			}
			*which = w;
			return true;
		}
	}
	return false;
}

pack_reader::pack_reader(const pack_files &f)
    : files(f), inflater(libdeflate_alloc_decompressor()), cache(cache_slots)
{
}

pack_reader::~pack_reader()
{
	libdeflate_free_decompressor(inflater);
}

std::shared_ptr<const pack_reader::object> pack_reader::cached(size_t which, uint64_t offset) const
{
	// Each key has one possible slot, so both parts are compared: another entry may have taken it.
	const slot &s = cache[(offset ^ which) % cache_slots];
	if (s.base && s.which == which && s.offset == offset)
		return s.base;
	return nullptr;
}

void pack_reader::keep(size_t which, uint64_t offset, std::shared_ptr<const object> base)
{
	// An object above 4 MiB would push out too many others.
	if (base->size > cache_limit / 4)
		return;
	// The cache is emptied as a whole rather than by age. A base that read_at is still using
	// survives through its own shared_ptr.
	if (cache_bytes + base->size > cache_limit) {
		for (slot &s : cache)
			s.base.reset();
		cache_bytes = 0;
	}
	slot &s = cache[(offset ^ which) % cache_slots];
	// The displaced object's size comes off the total, which must equal the sum of what the slots
	// hold.
	if (s.base)
		cache_bytes -= s.base->size;
	cache_bytes += base->size;
	s.which = which;
	s.offset = offset;
	s.base = std::move(base);
}

// The object at offset: its chain of deltas followed down to a whole object or a base in the
// cache, then applied upwards; the bases on the way are kept for the objects after it.
bool pack_reader::read_at(size_t which, uint64_t offset, object *out)
{
	struct step {
		size_t which;
		uint64_t offset;
		entry_head head;
	};
	std::vector<step> chain;
	std::shared_ptr<const object> base;
	auto inflate = [this](const pack_files::pack &p, const entry_head &h, char *to) {
		// With no place given for the actual length, libdeflate succeeds only if the output is
		// exactly h.size bytes. The compressed length is not stored, so the input is offered up to
		// the checksum and the stream ends itself.
		return libdeflate_zlib_decompress(inflater, p.data + h.data, p.size - 20 - h.data, to,
						  (size_t)h.size, nullptr) == LIBDEFLATE_SUCCESS;
	};
	for (;;) {
		// The requested object itself is not looked up: its buffer is moved out to the caller, and
		// a cached one is shared and const.
		if (!chain.empty() && (base = cached(which, offset)))
			break;
		// Also ends a cycle, which deltas naming their base by id could form; bases given by
		// distance always lie earlier in the pack.
		if (chain.size() >= longest_chain)
			return false;
		const pack_files::pack &p = files.at(which);
		step s = {which, offset, {}};
		if (!read_head(p, offset, &s.head))
			return false;
		if (s.head.type == OBJ_OFS_DELTA) {
			chain.push_back(s);
			offset = s.head.base_offset;
			continue;
		}
		if (s.head.type == OBJ_REF_DELTA) {
			chain.push_back(s);
			// The base may be in another pack, so which can change here; the step has already
			// recorded its own place.
			if (!files.find(s.head.base_id, &which, &offset))
				return false;
			continue;
		}
		auto whole = std::make_shared<object>();
		whole->data.reset(new char[s.head.size ? s.head.size : 1]);
		whole->size = (size_t)s.head.size;
		whole->type = s.head.type;
		if (!inflate(p, s.head, whole->data.get()))
			return false;
		if (chain.empty()) {
			*out = std::move(*whole);
			return true;
		}
		keep(which, offset, whole);
		base = std::move(whole);
		break;
	}
	std::unique_ptr<char[]> delta;
	size_t delta_room = 0;
	while (!chain.empty()) {
		// The last step pushed is nearest the base. For A on B on whole C the chain is A, B: B is
		// built from C and kept, then A from B and moved out.
		step s = chain.back();
		chain.pop_back();
		// One buffer serves all deltas of the chain and only grows.
		if (s.head.size > delta_room) {
			delta.reset(new char[s.head.size]);
			delta_room = (size_t)s.head.size;
		}
		auto result = std::make_shared<object>();
		if (!inflate(files.at(s.which), s.head, delta.get()) ||
		    !apply_delta(*base, (const unsigned char *)delta.get(), (size_t)s.head.size,
				 result.get()))
			return false;
		if (chain.empty()) {
			*out = std::move(*result);
			return true;
		}
		keep(s.which, s.offset, result);
		base = std::move(result);
	}
	return false;
}

bool object_matches(const git_oid *id, git_object_t type, const void *data, size_t length)
{
	git_oid hash;
	return object_id_of(&hash, git_object_type2string(type), data, length) == 0 &&
	       git_oid_equal(&hash, id);
}

std::unique_ptr<char[]> pack_reader::read(const git_oid *id, git_object_t type, size_t *length)
{
	size_t which;
	uint64_t offset;
	object o;
	if (!inflater || !files.find(id->id, &which, &offset) || !read_at(which, offset, &o) ||
	    o.type != (int)type)
		return nullptr;
	if (!object_matches(id, type, o.data.get(), o.size))
		return nullptr;
	*length = o.size;
	// The explicit move is needed because a member of a local is not moved on return by itself.
	return std::move(o.data);
}

std::unique_ptr<char[]> pack_reader::read_blob(const git_oid *id, size_t *length)
{
	return read(id, GIT_OBJECT_BLOB, length);
}

namespace
{

// The entries of a tree object in their order; false for anything but the plain modes of a
// folder, a file, an executable, a link or a submodule, which the library reads its own way.
bool parse_tree(const char *p, size_t size, std::vector<tree_entry> *out)
{
	const char *end = p + size;
	while (p < end) {
		const char *space = (const char *)memchr(p, ' ', (size_t)(end - p));
		if (!space)
			return false;
		std::string mode(p, (size_t)(space - p));
		git_object_t type;
		if (mode == "40000")
			type = GIT_OBJECT_TREE;
		else if (mode == "100644" || mode == "100755" || mode == "120000")
			type = GIT_OBJECT_BLOB;
		else if (mode == "160000")
			type = GIT_OBJECT_COMMIT;
		else
			return false;
		const char *name = space + 1;
		const char *nul = (const char *)memchr(name, 0, (size_t)(end - name));
		// The name must not be empty, and all 20 bytes of the id must be there after its NUL.
		if (!nul || nul == name || end - nul - 1 < 20)
			return false;
		tree_entry e;
		e.name.assign(name, (size_t)(nul - name));
		e.type = type;
		memcpy(e.id.id, nul + 1, 20);
		out->push_back(std::move(e));
		p = nul + 1 + 20;
	}
	return true;
}

} // namespace

tree_reader::tree_reader(git_repository *r, const pack_files *packs) : repo(r)
{
	if (packs)
		reader = std::make_unique<pack_reader>(*packs);
}

const std::vector<tree_entry> *tree_reader::entries(const git_oid *id)
{
	auto known = trees.find(*id);
	if (known != trees.end())
		return &known->second;
	std::vector<tree_entry> list;
	size_t length = 0;
	std::unique_ptr<char[]> text = reader ? reader->read(id, GIT_OBJECT_TREE, &length) : nullptr;
	if (!text || !parse_tree(text.get(), length, &list)) {
		// parse_tree may have added entries before it met one it refuses.
		list.clear();
		git_tree *tree = nullptr;
		// A failure is not remembered, so a later call tries again.
		if (git_tree_lookup(&tree, repo, id) != 0)
			return nullptr;
		for (size_t i = 0, n = git_tree_entrycount(tree); i < n; i++) {
			const git_tree_entry *entry = git_tree_entry_byindex(tree, i);
			list.push_back({git_tree_entry_name(entry), git_tree_entry_type(entry),
					*git_tree_entry_id(entry)});
		}
		git_tree_free(tree);
	}
	// Elements of an unordered_map stay in place when it grows. walk_below depends on this: it
	// holds a list while its recursion adds more trees.
	return &trees.emplace(*id, std::move(list)).first->second;
}

int tree_reader::walk(const git_oid *tree, walk_fn fn, void *data)
{
	std::string root;
	return walk_below(tree, root, fn, data);
}

int tree_reader::walk_below(const git_oid *tree, std::string &root, walk_fn fn, void *data)
{
	const std::vector<tree_entry> *list = entries(tree);
	if (!list)
		return -1;
	for (const tree_entry &e : *list) {
		// root is changed as the walk goes on, so fn must copy the path if it wants to keep it.
		int result = fn(root.c_str(), e, data);
		if (result < 0)
			return result;
		// Submodules are reported to fn like files but never entered.
		if (result > 0 || e.type != GIT_OBJECT_TREE)
			continue;
		size_t length = root.size();
		// One string is shared by all levels: "a/" becomes "a/b/" for the subtree b and is cut
		// back afterwards, before the error test, so it is restored on every path.
		root += e.name;
		root += '/';
		int error = walk_below(&e.id, root, fn, data);
		root.resize(length);
		if (error < 0)
			return error;
	}
	return 0;
}

} // namespace git_load
