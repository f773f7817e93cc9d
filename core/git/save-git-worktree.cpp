// The work tree and its index after a save that changed or added a few files. The library's
// checkout reads and writes the whole index through its own structures, which on a large log costs
// more than the rest of the save; here the index file is patched where the files changed and
// written again, and the files are written directly. Whatever this does not handle plainly is
// left to the library's checkout: nothing is touched before that is decided.
#include "core/git/save-git-worktree.h"

#include "core/git/save-git.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/be-bytes.h"
#include "core/sha1.h"

namespace
{

bool read_whole(const std::string &path, std::string &out)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	struct stat st;
	bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
	if (ok) {
		out.resize((size_t)st.st_size);
		size_t done = 0;
		while (ok && done < out.size()) {
			ssize_t n = read(fd, &out[done], out.size() - done);
			if (n < 0 && errno == EINTR)
				continue;
			ok = n > 0;
			if (ok)
				done += (size_t)n;
		}
	}
	close(fd);
	return ok;
}

bool write_whole(int fd, const char *data, size_t len)
{
	while (len) {
		ssize_t n = write(fd, data, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		data += n;
		len -= (size_t)n;
	}
	return true;
}

// Index entries of versions 2 and 3: a fixed part of 62 bytes (64 with the extended flags), the
// path and one to eight NULs up to a multiple of eight.
const size_t entry_fixed = 62;
const uint16_t flag_assume_valid = 0x8000, flag_extended = 0x4000, flag_stage = 0x3000;

struct index_entry {
	size_t offset, size;
	std::string_view path;
	uint16_t flags;
};

struct index_file {
	std::string bytes;
	uint32_t version = 0;
	std::vector<index_entry> entries;
	size_t entries_end = 0;

	bool parse()
	{
		if (bytes.size() < 12 + 20 || memcmp(bytes.data(), "DIRC", 4))
			return false;
		const unsigned char *data = (const unsigned char *)bytes.data();
		unsigned char sum[20];
		sha1(data, bytes.size() - 20, sum);
		if (memcmp(sum, data + bytes.size() - 20, 20))
			return false;
		version = be32(data + 4);
		if (version != 2 && version != 3)
			return false;
		uint32_t count = be32(data + 8);
		size_t pos = 12, end = bytes.size() - 20;
		// The count is the file's word: room only for the entries its bytes can hold (64 at least).
		entries.reserve(std::min<size_t>(count, (end - pos) / 64));
		for (uint32_t i = 0; i < count; i++) {
			if (pos + entry_fixed > end)
				return false;
			uint16_t flags = be16(data + pos + 60);
			size_t fixed = entry_fixed + ((flags & flag_extended) ? 2 : 0);
			if ((flags & flag_extended) && version < 3)
				return false;
			const char *path = (const char *)data + pos + fixed;
			const void *nul = memchr(path, 0, end - pos - fixed);
			if (!nul)
				return false;
			size_t len = (size_t)((const char *)nul - path);
			size_t size = (fixed + len + 8) & ~(size_t)7;
			if (pos + size > end)
				return false;
			entries.push_back(index_entry{pos, size, std::string_view(path, len), flags});
			pos += size;
		}
		entries_end = pos;
		return true;
	}

	// The position of the stage-0 entry of path, or where it would go.
	size_t find(const std::string &path, bool *found) const
	{
		auto it =
		    std::lower_bound(entries.begin(), entries.end(), std::string_view(path),
				     [](const index_entry &e, std::string_view p) { return e.path < p; });
		*found = it != entries.end() && it->path == path;
		return (size_t)(it - entries.begin());
	}
};

// The index's cached tree ids: a tree in pre-order, each "path\0count subtrees\n" and the id when
// the count is not -1. Those on the way to a changed file are marked out of date, as the library
// and git do.
// A decimal number, "-1" allowed when negative is.
bool decimal(std::string_view text, bool negative, long *value)
{
	if (negative && text == "-1") {
		*value = -1;
		return true;
	}
	if (text.empty() || text.size() > 9)
		return false;
	long v = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		v = v * 10 + (c - '0');
	}
	*value = v;
	return true;
}

// One cached tree's header: its name, its count of entries (-1 when out of date) and of subtrees;
// pos moves past it and its id.
bool tree_header(std::string_view in, size_t &pos, std::string_view *name, std::string_view *count,
		 std::string_view *subtrees, long *entries, long *children)
{
	size_t nul = in.find('\0', pos);
	if (nul == std::string_view::npos)
		return false;
	*name = in.substr(pos, nul - pos);
	size_t space = in.find(' ', nul + 1), newline = in.find('\n', nul + 1);
	if (space == std::string_view::npos || newline == std::string_view::npos || space > newline)
		return false;
	*count = in.substr(nul + 1, space - nul - 1);
	*subtrees = in.substr(space + 1, newline - space - 1);
	if (!decimal(*count, true, entries) || !decimal(*subtrees, false, children))
		return false;
	pos = newline + 1;
	if (*entries >= 0) {
		if (pos + 20 > in.size())
			return false;
		pos += 20;
	}
	return true;
}

bool skip_trees(std::string_view in, size_t &pos)
{
	std::string_view name, count, subtrees;
	long entries, children;
	if (!tree_header(in, pos, &name, &count, &subtrees, &entries, &children))
		return false;
	for (long i = 0; i < children; i++)
		if (!skip_trees(in, pos))
			return false;
	return true;
}

bool invalidate_trees(std::string_view in, size_t &pos, const std::string &dir, bool root,
		      const std::set<std::string> &changed_dirs, std::string &out)
{
	std::string_view name, count, subtrees;
	long entries, children;
	if (!tree_header(in, pos, &name, &count, &subtrees, &entries, &children))
		return false;
	bool valid = entries >= 0;
	std::string path;
	if (!root)
		path = dir.empty() ? std::string(name) : dir + "/" + std::string(name);
	// Only the folders on the way to a change need looking at below.
	bool stale = changed_dirs.count(path) > 0;
	out.append(name);
	out += '\0';
	out.append(valid && !stale ? count : std::string_view("-1"));
	out += ' ';
	out.append(subtrees);
	out += '\n';
	if (valid && !stale)
		out.append(in.substr(pos - 20, 20));
	for (long i = 0; i < children; i++) {
		if (stale) {
			if (!invalidate_trees(in, pos, path, false, changed_dirs, out))
				return false;
			continue;
		}
		// Nothing below a folder that stays: copied as it is.
		size_t start = pos;
		if (!skip_trees(in, pos))
			return false;
		out.append(in.substr(start, pos - start));
	}
	return true;
}

// The extensions as written again: cached trees are brought up to date, undo records of resolved
// conflicts kept, the lookup tables of entry offsets dropped; any other leaves the work to the
// library (false).
bool rewritten_extensions(const index_file &index, const std::set<std::string> &changed_dirs,
			  std::string &extensions)
{
	for (size_t pos = index.entries_end, end = index.bytes.size() - 20; pos < end;) {
		if (pos + 8 > end)
			return false;
		std::string sig = index.bytes.substr(pos, 4);
		size_t size = be32((const unsigned char *)index.bytes.data() + pos + 4);
		if (pos + 8 + size > end)
			return false;
		if (sig == "TREE") {
			std::string_view in(index.bytes.data() + pos + 8, size);
			std::string out;
			for (size_t p = 0; p < in.size();)
				if (!invalidate_trees(in, p, "", true, changed_dirs, out))
					return false;
			unsigned char header[8];
			memcpy(header, "TREE", 4);
			put_be32(header + 4, out.size());
			extensions.append((const char *)header, 8);
			extensions += out;
		} else if (sig == "REUC") {
			extensions.append(index.bytes, pos, 8 + size);
		} else if (sig != "EOIE" && sig != "IEOT") {
			return false;
		}
		pos += 8 + size;
	}
	return true;
}

// The fixed part of an entry for a file as it is on disk now.
void stat_fields(unsigned char *p, const struct stat &st, const git_oid *id)
{
	put_be32(p, (uint64_t)st.st_ctim.tv_sec);
	put_be32(p + 4, (uint64_t)st.st_ctim.tv_nsec);
	put_be32(p + 8, (uint64_t)st.st_mtim.tv_sec);
	put_be32(p + 12, (uint64_t)st.st_mtim.tv_nsec);
	put_be32(p + 16, (uint64_t)st.st_dev);
	put_be32(p + 20, (uint64_t)st.st_ino);
	put_be32(p + 24, 0100644);
	put_be32(p + 28, (uint64_t)st.st_uid);
	put_be32(p + 32, (uint64_t)st.st_gid);
	put_be32(p + 36, (uint64_t)st.st_size);
	memcpy(p + 40, id->id, 20);
}

// Whether the file on disk is still what the index says of it, and so what the last save wrote:
// its recorded state when that cannot be racy, its content otherwise.
bool file_is_clean(const std::string &file, const struct stat &st, const unsigned char *entry,
		   const struct stat &index_st, const git_oid *expected)
{
	bool same = be32(entry) == (uint32_t)st.st_ctim.tv_sec &&
		    be32(entry + 4) == (uint32_t)st.st_ctim.tv_nsec &&
		    be32(entry + 8) == (uint32_t)st.st_mtim.tv_sec &&
		    be32(entry + 12) == (uint32_t)st.st_mtim.tv_nsec &&
		    be32(entry + 20) == (uint32_t)st.st_ino && be32(entry + 36) == (uint32_t)st.st_size;
	// A file changed within the index's own time stamp looks unchanged by its times.
	bool racy =
	    st.st_mtim.tv_sec > index_st.st_mtim.tv_sec ||
	    (st.st_mtim.tv_sec == index_st.st_mtim.tv_sec && st.st_mtim.tv_nsec >= index_st.st_mtim.tv_nsec);
	if (same && !racy)
		return true;
	std::string content;
	git_oid id;
	return read_whole(file, content) &&
	       git_odb_hash(&id, content.data(), content.size(), GIT_OBJECT_BLOB) == 0 &&
	       git_oid_equal(&id, expected);
}

bool exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// Whether anything could change files on their way between the repository and the work tree:
// line-end conversion, or attributes from any place they may be read from (which may name
// filters). Asking the library would read the whole index for the attributes files in it.
bool maybe_filtered(git_repository *repo, const index_file &index, const std::string &workdir,
		    const std::set<std::string> &dirs)
{
	git_config *config = nullptr;
	if (git_repository_config_snapshot(&config, repo) != 0) {
		git_error_clear();
		return true;
	}
	bool filtered = false;
	const char *value = nullptr;
	int on = 0;
	if (git_config_get_string(&value, config, "core.autocrlf") == 0)
		filtered = git_config_parse_bool(&on, value) != 0 || on;
	if (git_config_get_string(&value, config, "core.attributesfile") == 0)
		filtered = true;
	git_config_free(config);
	git_error_clear();
	const char *home = getenv("HOME"), *xdg = getenv("XDG_CONFIG_HOME");
	std::string user = xdg && *xdg ? std::string(xdg) + "/git/attributes"
			   : home      ? std::string(home) + "/.config/git/attributes"
				       : std::string();
	const char *gitdir = git_repository_path(repo);
	if (filtered || exists("/etc/gitattributes") || (!user.empty() && exists(user)) ||
	    (gitdir && exists(std::string(gitdir) + "info/attributes")))
		return true;
	for (const std::string &dir : dirs)
		if (exists(workdir + (dir.empty() ? "" : dir + "/") + ".gitattributes"))
			return true;
	static const std::string_view name = ".gitattributes";
	for (const index_entry &e : index.entries)
		if (e.path.size() >= name.size() && e.path.substr(e.path.size() - name.size()) == name &&
		    (e.path.size() == name.size() || e.path[e.path.size() - name.size() - 1] == '/'))
			return true;
	return false;
}

struct file_change {
	std::string path;
	git_oid old_id, new_id;
	bool added;
	size_t index_pos;
	git_blob *blob = nullptr;
};

// The blob at path in tree, a plain file's; false for anything else or nothing.
bool plain_file(git_tree *tree, const std::string &path, git_oid *id)
{
	git_tree_entry *entry = nullptr;
	if (git_tree_entry_bypath(&entry, tree, path.c_str()) != 0) {
		git_error_clear();
		return false;
	}
	bool plain = git_tree_entry_filemode(entry) == GIT_FILEMODE_BLOB;
	if (plain)
		git_oid_cpy(id, git_tree_entry_id(entry));
	git_tree_entry_free(entry);
	return plain;
}

bool missing_with_room(const std::string &workdir, const std::string &path)
{
	struct stat st;
	if (lstat((workdir + path).c_str(), &st) == 0 || errno != ENOENT)
		return false;
	// Every folder on the way is a folder or is not there yet.
	for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
		if (lstat((workdir + path.substr(0, slash)).c_str(), &st) != 0)
			return errno == ENOENT;
		if (!S_ISDIR(st.st_mode))
			return false;
	}
	return true;
}

bool make_folders(const std::string &workdir, const std::string &path)
{
	for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
		if (mkdir((workdir + path.substr(0, slash)).c_str(), 0777) != 0 && errno != EEXIST)
			return false;
	return true;
}

// Writes the blob to the file and gives its state on disk. The file is replaced, as git
// replaces it, not emptied and rewritten: some file systems (ext4) put an emptied file's new
// data on disk when it is closed, which costs more than the rest of the save's work tree update.
// A save cut short before the new file is whole is mended from its save record.
bool write_file(const std::string &file, git_blob *blob, struct stat *st)
{
	if (unlink(file.c_str()) != 0 && errno != ENOENT)
		return false;
	int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	if (fd < 0)
		return false;
	bool ok = write_whole(fd, (const char *)git_blob_rawcontent(blob), (size_t)git_blob_rawsize(blob)) &&
		  fstat(fd, st) == 0;
	return close(fd) == 0 && ok;
}

bool same_file_state(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
	       a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
	       a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The index file read and checked; false when it changed while being read.
bool read_index(const std::string &path, index_file &index, struct stat *st)
{
	struct stat after;
	return stat(path.c_str(), st) == 0 && read_whole(path, index.bytes) && index.parse() &&
	       stat(path.c_str(), &after) == 0 && same_file_state(*st, after);
}

std::string index_path_of(git_repository *repo)
{
	git_buf buf = {};
	std::string path;
	if (git_repository_item_path(&buf, repo, GIT_REPOSITORY_ITEM_INDEX) == 0)
		path = buf.ptr;
	git_error_clear();
	git_buf_dispose(&buf);
	return path;
}

} // namespace

struct worktree_index_cache::reading {
	std::string path;
	std::unique_ptr<index_file> index{new index_file};
	struct stat st;
	bool ok = false;
	std::thread thread;

	// Whatever way a read is dropped, its thread has ended before what it writes goes.
	~reading()
	{
		if (thread.joinable())
			thread.join();
	}
};

worktree_index_cache worktree_index;

worktree_index_cache::~worktree_index_cache() = default;

void worktree_index_cache::read_ahead(git_repository *repo)
{
	forget_read();
	std::string path;
	if (git_repository_is_bare(repo) || (path = index_path_of(repo)).empty())
		return;
	std::unique_ptr<reading> r(new reading);
	reading *a = r.get();
	a->path = path;
	a->thread = std::thread([a] { a->ok = read_index(a->path, *a->index, &a->st); });
	std::lock_guard<std::mutex> hold(lock);
	std::swap(ahead, r);
}

std::unique_ptr<worktree_index_cache::reading> worktree_index_cache::take_read(const std::string &path)
{
	std::unique_ptr<reading> r;
	{
		std::lock_guard<std::mutex> hold(lock);
		std::swap(ahead, r);
	}
	if (!r || r->path != path)
		return nullptr;
	r->thread.join();
	return r;
}

void worktree_index_cache::forget_read()
{
	std::unique_ptr<reading> r;
	std::lock_guard<std::mutex> hold(lock);
	std::swap(ahead, r);
}

git_index *worktree_index_cache::take_kept(const std::string &path)
{
	std::lock_guard<std::mutex> hold(lock);
	git_index *index = nullptr;
	if (kept && kept_path == path)
		std::swap(index, kept);
	git_index_free(kept);
	kept = nullptr;
	kept_path.clear();
	return index;
}

void worktree_index_cache::keep(const std::string &path, git_index *index)
{
	std::lock_guard<std::mutex> hold(lock);
	git_index_free(kept);
	kept = index;
	kept_path = path;
}

void worktree_index_cache::forget_kept()
{
	keep(std::string(), nullptr);
}

namespace
{

// The index read ahead when it is still the file on disk, else read now.
bool take_index(const std::string &path, std::unique_ptr<index_file> &index, struct stat *st)
{
	std::unique_ptr<worktree_index_cache::reading> ahead = worktree_index.take_read(path);
	struct stat now;
	if (ahead && ahead->ok && stat(path.c_str(), &now) == 0 && same_file_state(now, ahead->st)) {
		index = std::move(ahead->index);
		*st = ahead->st;
		return true;
	}
	index.reset(new index_file);
	return read_index(path, *index, st);
}

} // namespace

bool patchable_index(const std::string &bytes, const std::set<std::string> &changed_dirs,
		     std::vector<std::string> *paths, std::string *written)
{
	index_file index;
	index.bytes = bytes;
	std::string extensions;
	if (!index.parse() || !rewritten_extensions(index, changed_dirs, extensions))
		return false;
	for (const index_entry &e : index.entries)
		paths->emplace_back(e.path);
	*written = index.bytes.substr(0, index.entries_end) + extensions;
	unsigned char sum[20];
	sha1(written->data(), written->size(), sum);
	written->append((const char *)sum, 20);
	return true;
}

namespace
{

// A direct update of the work tree: what its phases read, decide and write.
struct worktree_update {
	std::string workdir, index_path;
	std::unique_ptr<index_file> index;
	struct stat index_st;
	std::vector<file_change> changes;
	std::set<std::string> changed_dirs = {""};
	std::string extensions;
	std::string lock;
	int lock_fd = -1;
	// The new entries, by their place among the index's entries.
	std::vector<std::pair<size_t, std::string>> added;

	~worktree_update()
	{
		for (file_change &c : changes)
			git_blob_free(c.blob);
	}
};

// The work tree's folder and its index, read; false when there is none.
bool read_worktree(git_repository *repo, const std::vector<std::string> &changed, worktree_update &u)
{
	const char *workdir_c = git_repository_workdir(repo);
	git_buf index_path_buf = {};
	if (!workdir_c || changed.empty() ||
	    git_repository_item_path(&index_path_buf, repo, GIT_REPOSITORY_ITEM_INDEX) != 0) {
		git_error_clear();
		git_buf_dispose(&index_path_buf);
		return false;
	}
	u.workdir = workdir_c;
	u.index_path = index_path_buf.ptr;
	git_buf_dispose(&index_path_buf);
	if (u.workdir.empty() || u.workdir.back() != '/')
		u.workdir += '/';

	return take_index(u.index_path, u.index, &u.index_st);
}

// What each changed file was and becomes; only plain files changed or added, each with one
// entry of its own in the index that matches the last saved tree, are handled here.
bool plan_changes(git_tree *from, git_tree *to, const std::vector<std::string> &changed, worktree_update &u)
{
	const index_file &index = *u.index;
	for (const std::string &path : changed) {
		file_change c;
		c.path = path;
		if (!plain_file(to, path, &c.new_id))
			return false;
		bool was = plain_file(from, path, &c.old_id);
		git_tree_entry *old_entry = nullptr;
		if (!was && git_tree_entry_bypath(&old_entry, from, path.c_str()) == 0) {
			// Something else than a plain file was there.
			git_tree_entry_free(old_entry);
			return false;
		}
		git_error_clear();
		c.added = !was;
		bool found;
		c.index_pos = index.find(path, &found);
		if (found == c.added)
			return false;
		if (found) {
			const index_entry &e = index.entries[c.index_pos];
			const unsigned char *p = (const unsigned char *)index.bytes.data() + e.offset;
			if ((e.flags & (flag_assume_valid | flag_extended | flag_stage)) ||
			    be32(p + 24) != 0100644 || memcmp(p + 40, c.old_id.id, 20) ||
			    (c.index_pos + 1 < index.entries.size() &&
			     index.entries[c.index_pos + 1].path == path))
				return false;
		}
		if (path == ".gitattributes" ||
		    (path.size() > 15 && !path.compare(path.size() - 15, 15, "/.gitattributes")))
			return false;
		for (size_t slash = path.find('/'); slash != std::string::npos;
		     slash = path.find('/', slash + 1))
			u.changed_dirs.insert(path.substr(0, slash));
		u.changes.push_back(c);
	}
	return true;
}

// Nothing could filter the files, the index's extensions can be written again, and each file
// is clean on disk, or missing with room for it when added.
bool ready_on_disk(git_repository *repo, worktree_update &u)
{
	const index_file &index = *u.index;
	if (maybe_filtered(repo, index, u.workdir, u.changed_dirs))
		return false;
	if (!rewritten_extensions(index, u.changed_dirs, u.extensions))
		return false;
	for (file_change &c : u.changes) {
		std::string file = u.workdir + c.path;
		if (c.added) {
			if (!missing_with_room(u.workdir, c.path))
				return false;
		} else {
			struct stat st;
			const unsigned char *entry =
			    (const unsigned char *)index.bytes.data() + index.entries[c.index_pos].offset;
			if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) ||
			    !file_is_clean(file, st, entry, u.index_st, &c.old_id))
				return false;
		}
	}
	return true;
}

// The index's lock taken, the index still the file read.
bool lock_index(worktree_update &u)
{
	u.lock = u.index_path + ".lock";
	u.lock_fd = open(u.lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	if (u.lock_fd < 0)
		return false;
	// Another writer may have replaced the index since it was read.
	struct stat locked_st;
	if (stat(u.index_path.c_str(), &locked_st) != 0 || !same_file_state(locked_st, u.index_st)) {
		close(u.lock_fd);
		u.lock_fd = -1;
		unlink(u.lock.c_str());
		return false;
	}
	return true;
}

// Each file written, its entry patched in place or made for its place.
bool write_files(git_repository *repo, worktree_update &u)
{
	index_file &index = *u.index;
	for (file_change &c : u.changes) {
		std::string file = u.workdir + c.path;
		struct stat st;
		if (git_blob_lookup(&c.blob, repo, &c.new_id) != 0 ||
		    (c.added && !make_folders(u.workdir, c.path)) || !write_file(file, c.blob, &st))
			return false;
		if (c.added) {
			std::string entry((entry_fixed + c.path.size() + 8) & ~(size_t)7, '\0');
			stat_fields((unsigned char *)&entry[0], st, &c.new_id);
			uint16_t flags = (uint16_t)std::min<size_t>(c.path.size(), 0xfff);
			entry[60] = (char)(flags >> 8);
			entry[61] = (char)flags;
			memcpy(&entry[entry_fixed], c.path.data(), c.path.size());
			u.added.emplace_back(c.index_pos, entry);
		} else {
			stat_fields((unsigned char *)&index.bytes[index.entries[c.index_pos].offset], st,
				    &c.new_id);
		}
	}
	return true;
}

// The index written to its lock and moved over the file.
bool write_index(worktree_update &u)
{
	index_file &index = *u.index;
	std::vector<std::pair<size_t, std::string>> &added = u.added;
	std::sort(added.begin(), added.end(), [&](const auto &a, const auto &b) {
		return a.first != b.first
			   ? a.first < b.first
			   : strcmp(a.second.c_str() + entry_fixed, b.second.c_str() + entry_fixed) < 0;
	});
	// The entries as they were (patched in place), the new ones in their places, written
	// and hashed piece by piece rather than copied together first.
	put_be32((unsigned char *)&index.bytes[8], index.entries.size() + added.size());
	std::vector<std::string_view> pieces;
	size_t copied = 0;
	for (const auto &entry : added) {
		size_t at = entry.first < index.entries.size() ? index.entries[entry.first].offset
							       : index.entries_end;
		pieces.emplace_back(index.bytes.data() + copied, at - copied);
		copied = at;
		pieces.emplace_back(entry.second);
	}
	pieces.emplace_back(index.bytes.data() + copied, index.entries_end - copied);
	pieces.emplace_back(u.extensions);
	struct sha1_ctx ctx;
	unsigned char sum[20];
	sha1_init(&ctx);
	for (std::string_view piece : pieces)
		sha1_update(&ctx, piece.data(), piece.size());
	sha1_final(sum, &ctx);
	pieces.emplace_back((const char *)sum, 20);
	for (std::string_view piece : pieces)
		if (!write_whole(u.lock_fd, piece.data(), piece.size()))
			return false;
	int fd = u.lock_fd;
	u.lock_fd = -1;
	return close(fd) == 0 && rename(u.lock.c_str(), u.index_path.c_str()) == 0;
}

} // namespace

int update_worktree_directly(git_repository *repo, git_tree *from, git_tree *to,
			     const std::vector<std::string> &changed)
{
	worktree_update u;
	if (!read_worktree(repo, changed, u) || !plan_changes(from, to, changed, u) ||
	    !ready_on_disk(repo, u) || !lock_index(u))
		return 0;

	// From here on the files change: a failure is an error, and the save record mends it.
	int result = write_files(repo, u) && write_index(u) ? 1 : -1;
	int err = errno ? errno : EIO;
	if (u.lock_fd >= 0)
		close(u.lock_fd);
	if (result < 0) {
		unlink(u.lock.c_str());
		git_error_set_str(GIT_ERROR_OS, strerror(err));
	}
	return result;
}
