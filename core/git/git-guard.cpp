/*
 * Reads a repository's loose object files with its own checks, and judges from there whether the
 * log on a branch can be read. guard_git_repository adds a backend to the repository's object
 * database; its read functions end in read_loose, and "not found" there sends the library on to
 * its other backends. check_git_log follows a branch to its commit and tree and, for a deep check,
 * reads the blobs and trees below; check_git_log_at first tests the folder and opens the
 * repository. Failures travel as libgit2's last error, which library_message copies and clears, so
 * it has to be fetched before another library call replaces it.
 */
#include "core/git/git-guard.h"

// The backend's member "foreach" is no keyword here.
#define QT_NO_FOREACH

#include <dirent.h>
#include <limits.h>
#include <stdint.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <git2/sys/odb_backend.h>
#include <zlib.h>

#include "core/errorhelper.h"
#include "core/gettext.h"

namespace
{

// Above the library's packs (2) and loose objects (1): asked first, it answers for every object
// that has a loose file, so the library's loose reader never inflates one.
const int guard_priority = 3;

struct loose_guard {
	git_odb_backend parent; // first: the library hands this back as the backend
	// Owned by the guard: allocated with strdup in guard_git_repository, released in guard_free.
	char *objects_dir;
};

loose_guard *guard_of(git_odb_backend *backend)
{
	return reinterpret_cast<loose_guard *>(backend);
}

std::string hex_of(const git_oid *id)
{
	char hex[GIT_OID_HEXSZ + 1];
	git_oid_tostr(hex, sizeof(hex), id);
	return hex;
}

// Counts reports over all repositories, not different objects: reading one damaged object twice
// adds two.
std::atomic<unsigned long> damaged_met{0};

int damaged(const git_oid *id, const char *how)
{
	damaged_met++;
	std::string text = "object " + hex_of(id) + " is damaged (" + how + ")";
	git_error_set_str(GIT_ERROR_ODB, text.c_str());
	// Not GIT_ENOTFOUND, which would let the library go on and hand the same file to its own loose
	// reader.
	return GIT_ERROR;
}

// The whole file; GIT_ENOTFOUND when there is none.
int read_file(const std::string &path, const git_oid *id, std::vector<unsigned char> *out)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		// A missing file is an ordinary answer, since the object may be in a pack. Other failures,
		// such as a refused permission, are errors.
		if (errno == ENOENT || errno == ENOTDIR)
			return GIT_ENOTFOUND;
		std::string text = "cannot read object " + hex_of(id) + ": " + strerror(errno);
		git_error_set_str(GIT_ERROR_OS, text.c_str());
		return GIT_ERROR;
	}
	struct stat st;
	int ret = 0;
	if (fstat(fd, &st) != 0 || st.st_size < 0) {
		ret = GIT_ERROR;
	} else {
		out->resize((size_t)st.st_size);
		size_t got = 0;
		// read may return less than asked or be interrupted. When it ends early the buffer is cut
		// to what arrived, and the inflater meets the gap as a stream cut short.
		while (got < out->size()) {
			ssize_t n = read(fd, out->data() + got, out->size() - got);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			got += (size_t)n;
		}
		out->resize(got);
	}
	if (ret) {
		// The text is built before close, which may change errno.
		std::string text = "cannot read object " + hex_of(id) + ": " + strerror(errno);
		git_error_set_str(GIT_ERROR_OS, text.c_str());
	}
	close(fd);
	return ret;
}

// Keeps a pointer into the caller's buffer, which must outlive it and must not be resized. zlib's
// state points back at z, so an inflater must not be copied.
struct inflater {
	z_stream z = {};
	bool ready = false;
	explicit inflater(std::vector<unsigned char> &in)
	{
		z.next_in = in.data();
		z.avail_in = (uInt)in.size();
		// zlib counts input in 32 bits, so a larger file is refused. When ready is false, nothing
		// was initialised and the destructor has nothing to end.
		ready = in.size() <= UINT_MAX && inflateInit(&z) == Z_OK;
	}
	~inflater()
	{
		if (ready)
			inflateEnd(&z);
	}
	// Inflates into [to, to + room) until it is full or the stream ends: Z_OK (full), Z_STREAM_END,
	// or Z_DATA_ERROR for a stream that is cut short or corrupt. Every round either takes input or
	// gives output, or stops: the input is finite, so this ends.
	int fill(unsigned char *to, size_t room)
	{
		z.next_out = to;
		z.avail_out = (uInt)room;
		while (z.avail_out > 0) {
			int r = inflate(&z, Z_NO_FLUSH);
			if (r == Z_STREAM_END)
				return Z_STREAM_END;
			if (r != Z_OK || z.avail_in == 0)
				return Z_DATA_ERROR;
		}
		return Z_OK;
	}
};

// A loose object read and checked by our own inflate: its type and size and, unless only the
// header is wanted, its data in a buffer of the library's.
int read_loose(git_odb_backend *backend, const git_oid *id, bool header_only, void **data, size_t *len,
	       git_object_t *type)
{
	std::string hex = hex_of(id);
	// Loose files lie under the first two digits of the id, with the other 38 as the file name.
	std::string path =
	    std::string(guard_of(backend)->objects_dir) + "/" + hex.substr(0, 2) + "/" + hex.substr(2);
	std::vector<unsigned char> file;
	int ret = read_file(path, id, &file);
	if (ret)
		return ret;
	inflater in(file);
	if (!in.ready)
		return damaged(id, "cannot inflate");
	// Room for the header, which is a type, a space, the size and a zero byte. What follows it in
	// these 64 bytes is already content.
	unsigned char head[64];
	int r = in.fill(head, sizeof(head));
	size_t got = sizeof(head) - in.z.avail_out;
	if (r == Z_DATA_ERROR)
		return damaged(id, "cut short or corrupt");
	const unsigned char *nul = (const unsigned char *)memchr(head, '\0', got);
	const unsigned char *space = (const unsigned char *)memchr(head, ' ', got);
	// A space behind the zero byte belongs to the content, not to the header.
	if (!nul || !space || space > nul)
		return damaged(id, "no object header");
	git_object_t t = git_object_string2type(std::string((const char *)head, space - head).c_str());
	if (t != GIT_OBJECT_COMMIT && t != GIT_OBJECT_TREE && t != GIT_OBJECT_BLOB && t != GIT_OBJECT_TAG)
		return damaged(id, "unknown object type");
	size_t size = 0;
	for (const unsigned char *p = space + 1; p < nul; p++) {
		// The bound leaves room for one more digit, so size * 10 + 9 cannot overflow.
		if (*p < '0' || *p > '9' || size > (SIZE_MAX - 9) / 10)
			return damaged(id, "bad object size");
		size = size * 10 + (size_t)(*p - '0');
	}
	// No deflate stream grows more than about a thousandfold: a larger size is a corrupt header.
	if (size / 1100 > file.size())
		return damaged(id, "bad object size");
	*type = t;
	*len = size;
	// The caller passes no data pointer here, and damage further on in the stream goes unnoticed
	// until a full read.
	if (header_only)
		return 0;
	// Content that came along with the header. For "blob 5", a zero byte and "hello", got is 12
	// and first is 12 - 7 = 5.
	size_t first = got - (size_t)(nul + 1 - head);
	// Must precede the copy: it keeps first within the buffer allocated below.
	if (first > size || (r == Z_STREAM_END && first != size))
		return damaged(id, "size does not match");
	// Comes from the library's allocator because the library frees it after a successful read.
	unsigned char *out = (unsigned char *)git_odb_backend_data_alloc(backend, size + 1);
	if (!out)
		return GIT_ERROR;
	memcpy(out, nul + 1, first);
	// One byte more than the object: a stream that fills it is longer than its header says.
	size_t rest = 0;
	if (r != Z_STREAM_END) {
		// Continues the same stream behind the header bytes. The room is at least one byte, so an
		// object whose content is complete still has its end of stream and checksum read.
		r = in.fill(out + first, size + 1 - first);
		rest = size + 1 - first - in.z.avail_out;
	}
	// Z_STREAM_END also means that zlib's checksum matched. On any failure the buffer is given
	// back here and *data stays untouched.
	if (r != Z_STREAM_END || first + rest != size) {
		git_odb_backend_data_free(backend, out);
		return damaged(id, r == Z_STREAM_END ? "size does not match" : "cut short or corrupt");
	}
	// A terminator behind the data, not counted in *len.
	out[size] = '\0';
	*data = out;
	return 0;
}

int guard_read(void **data, size_t *len, git_object_t *type, git_odb_backend *backend, const git_oid *id)
{
	return read_loose(backend, id, false, data, len, type);
}

int guard_read_header(size_t *len, git_object_t *type, git_odb_backend *backend, const git_oid *id)
{
	return read_loose(backend, id, true, nullptr, len, type);
}

// An object named by the first hex digits of its id: the one loose file whose name starts so.
int guard_read_prefix(git_oid *out_id, void **data, size_t *len, git_object_t *type, git_odb_backend *backend,
		      const git_oid *short_id, size_t digits)
{
	// A complete id needs no search of the directory.
	if (digits >= GIT_OID_HEXSZ) {
		git_oid_cpy(out_id, short_id);
		return guard_read(data, len, type, backend, short_id);
	}
	std::string hex = hex_of(short_id).substr(0, digits);
	// The directory is named by two digits; with fewer, the question is left to the other
	// backends.
	if (digits < 2)
		return GIT_PASSTHROUGH;
	std::string dir = std::string(guard_of(backend)->objects_dir) + "/" + hex.substr(0, 2);
	DIR *d = opendir(dir.c_str());
	if (!d)
		return GIT_ENOTFOUND;
	std::string rest = hex.substr(2), found;
	int matches = 0;
	while (struct dirent *e = readdir(d)) {
		// The length test passes over "." and "..", and files that are not named like an object.
		// For the prefix ab12c the directory is ab and the names must start with 12c.
		if (strlen(e->d_name) == GIT_OID_HEXSZ - 2 &&
		    !strncmp(e->d_name, rest.c_str(), rest.size())) {
			found = e->d_name;
			matches++;
		}
	}
	closedir(d);
	if (matches == 0)
		return GIT_ENOTFOUND;
	if (matches > 1) {
		git_error_set_str(GIT_ERROR_ODB, "ambiguous object id prefix");
		return GIT_EAMBIGUOUS;
	}
	// A name of the right length may still hold characters that are no hexadecimal digits.
	if (git_oid_fromstr(out_id, (hex.substr(0, 2) + found).c_str()) != 0)
		return GIT_ENOTFOUND;
	return guard_read(data, len, type, backend, out_id);
}

// The library's own loose backend lists the loose objects; listing them here too would name each twice.
int guard_foreach(git_odb_backend *, git_odb_foreach_cb, void *)
{
	return 0;
}

// Called by the library when the object database goes, and by guard_git_repository when the
// backend could not be added.
void guard_free(git_odb_backend *backend)
{
	loose_guard *g = guard_of(backend);
	free(g->objects_dir);
	free(g);
}

bool has_guard(git_odb *odb)
{
	size_t n = git_odb_num_backends(odb);
	for (size_t i = 0; i < n; i++) {
		git_odb_backend *b = nullptr;
		// The read function identifies the guard, as no other backend uses it.
		if (git_odb_get_backend(&b, odb, i) == 0 && b->read == guard_read)
			return true;
	}
	return false;
}

std::string library_message()
{
	const git_error *e = git_error_last();
	// Copied before the clear, because the message belongs to the library.
	std::string text = e && e->message ? e->message : "";
	git_error_clear();
	return text;
}

int commit_seen(const git_oid *id, void *payload)
{
	git_odb *odb = (git_odb *)payload;
	size_t len = 0;
	git_object_t type = GIT_OBJECT_INVALID;
	// An object that cannot be read may be a commit: counted as one.
	if (git_odb_read_header(&len, &type, odb, id) != 0) {
		git_error_clear();
		return 1;
	}
	// A value other than 0 stops git_odb_foreach, so the listing ends at the first commit.
	return type == GIT_OBJECT_COMMIT ? 1 : 0;
}

// failed keeps the message of the object that stopped the walk, taken before the library can
// replace it.
struct deep_walk {
	git_odb *odb;
	std::string failed;
};

int read_entry(const char *, const git_tree_entry *entry, void *payload)
{
	deep_walk *walk = (deep_walk *)payload;
	git_object_t type = git_tree_entry_type(entry);
	// A commit entry in a tree is a submodule, whose object lives in another repository.
	if (type != GIT_OBJECT_BLOB && type != GIT_OBJECT_TREE)
		return 0;
	git_odb_object *object = nullptr;
	// A full read rather than a header read, so the content is inflated and checked too.
	if (git_odb_read(&object, walk->odb, git_tree_entry_id(entry)) != 0) {
		walk->failed = library_message();
		return -1;
	}
	git_odb_object_free(object);
	return 0;
}

} // namespace

int guard_git_repository(git_repository *repo)
{
	// Objects, the index and the branch are flushed as the library writes them.
	static const int fsync_on = git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
	(void)fsync_on;
	// The common directory holds the objects even when repo is a linked worktree.
	const char *common = repo ? git_repository_commondir(repo) : nullptr;
	if (!common)
		return 0;
	git_odb *odb = nullptr;
	int error = git_repository_odb(&odb, repo);
	if (error)
		return error;
	// The repository keeps one object database, so a second call finds the first guard and adds
	// nothing.
	if (has_guard(odb)) {
		git_odb_free(odb);
		return 0;
	}
	loose_guard *g = (loose_guard *)calloc(1, sizeof(*g));
	std::string dir = common;
	if (!dir.empty() && dir.back() != '/')
		dir += '/';
	dir += "objects";
	if (!g || !(g->objects_dir = strdup(dir.c_str()))) {
		free(g);
		git_odb_free(odb);
		git_error_set_oom();
		return GIT_ERROR;
	}
	// Resets the structure, so it comes before the functions are set. Writing stays unset and
	// remains with the library's backends.
	git_odb_init_backend(&g->parent, GIT_ODB_BACKEND_VERSION);
	g->parent.read = guard_read;
	g->parent.read_header = guard_read_header;
	g->parent.read_prefix = guard_read_prefix;
	g->parent.foreach = guard_foreach;
	g->parent.free = guard_free;
	// On success the database owns the guard and frees it through guard_free; on failure it is
	// still ours.
	error = git_odb_add_backend(odb, &g->parent, guard_priority);
	if (error)
		guard_free(&g->parent);
	// Gives back only the reference taken above; the repository holds its own.
	git_odb_free(odb);
	return error;
}

unsigned long damaged_objects_met(void)
{
	return damaged_met;
}

// Returns up to most bytes of the inflated file, object header included. An object without a loose
// file gives an empty string and leaves no library error behind.
std::string loose_object_start(git_repository *repo, const git_oid *id, size_t most)
{
	const char *common = git_repository_commondir(repo);
	if (!common)
		return std::string();
	std::string hex = hex_of(id), dir = common;
	if (!dir.empty() && dir.back() != '/')
		dir += '/';
	std::vector<unsigned char> file;
	if (read_file(dir + "objects/" + hex.substr(0, 2) + "/" + hex.substr(2), id, &file) != 0) {
		git_error_clear();
		return std::string();
	}
	inflater in(file);
	if (!in.ready)
		return std::string();
	std::string out(most, '\0');
	// The result is ignored on purpose: from a damaged stream, whatever could be inflated before
	// the fault is returned.
	in.fill((unsigned char *)&out[0], most);
	out.resize(most - in.z.avail_out);
	return out;
}

int open_guarded_repository(git_repository **out, const char *path, bool *opened)
{
	*out = nullptr;
	if (opened)
		*opened = false;
	git_repository *repo = nullptr;
	int error = git_repository_open(&repo, path);
	if (error)
		return error;
	if (opened)
		*opened = true;
	error = guard_git_repository(repo);
	// opened is already true here, which lets check_log_at tell a folder that is no repository
	// from one that could not be guarded.
	if (error) {
		git_repository_free(repo);
		return error;
	}
	*out = repo;
	return 0;
}

// Leans towards true: when the objects cannot be listed or read, a log is assumed, so that a
// damaged one is not taken for a new one.
bool git_repository_holds_commits(git_repository *repo, const char *branch)
{
	git_reflog *reflog = nullptr;
	std::string refname = std::string("refs/heads/") + (branch ? branch : "");
	// The branch's log answers without going through the objects, and it may outlive the branch's
	// own record.
	if (git_reflog_read(&reflog, repo, refname.c_str()) == 0) {
		bool logged = git_reflog_entrycount(reflog) > 0;
		git_reflog_free(reflog);
		if (logged)
			return true;
	}
	git_error_clear();
	git_odb *odb = nullptr;
	if (git_repository_odb(&odb, repo) != 0) {
		git_error_clear();
		return true;
	}
	int seen = git_odb_foreach(odb, commit_seen, odb);
	git_error_clear();
	git_odb_free(odb);
	// Covers both the 1 from commit_seen and a negative error of the listing itself.
	return seen != 0;
}

namespace
{

// The checks below with both texts there to be written.
enum git_log_state check_log(git_repository *repo, const char *branch, bool deep, std::string *why,
			     std::string *detail)
{
	const std::string name = branch ? branch : "";
	git_object *object = nullptr;
	int error = git_revparse_single(&object, repo, name.c_str());
	// No such branch is either a repository without a save or a lost record, and the search for
	// commits decides. The message is taken first, since that search clears the library's error.
	if (error == GIT_ENOTFOUND) {
		*detail = library_message();
		if (!git_repository_holds_commits(repo, name.c_str()))
			return GIT_LOG_UNBORN;
		*why = "the record of its latest save is missing";
		return GIT_LOG_DAMAGED;
	}
	if (error) {
		*why = "the record of its latest save is damaged";
		*detail = library_message();
		return GIT_LOG_DAMAGED;
	}
	git_object *commit = nullptr;
	// Follows whatever the name resolved to, such as a tag, down to a commit.
	error = git_object_peel(&commit, object, GIT_OBJECT_COMMIT);
	git_object_free(object);
	if (error) {
		*why = "its latest save is damaged";
		*detail = library_message();
		return GIT_LOG_DAMAGED;
	}
	git_tree *tree = nullptr;
	error = git_commit_tree(&tree, (git_commit *)commit);
	git_object_free(commit);
	if (error) {
		*why = "its latest save is damaged";
		*detail = library_message();
		return GIT_LOG_DAMAGED;
	}
	enum git_log_state state = GIT_LOG_READABLE;
	if (deep) {
		deep_walk walk;
		if (git_repository_odb(&walk.odb, repo) != 0) {
			*why = "its files cannot be read";
			*detail = library_message();
			state = GIT_LOG_DAMAGED;
		} else {
			// The root tree was read above, so the walk has only the entries below it to check.
			// Each subtree is read before the walk enters it.
			if (git_tree_walk(tree, GIT_TREEWALK_PRE, read_entry, &walk) != 0) {
				*why = "part of its latest save is damaged";
				*detail = walk.failed.empty() ? library_message() : walk.failed;
				state = GIT_LOG_DAMAGED;
			}
			git_odb_free(walk.odb);
		}
	}
	git_error_clear();
	git_tree_free(tree);
	return state;
}

enum git_log_state check_log_at(const char *dir, const char *branch, bool deep, std::string *why,
				std::string *detail)
{
	struct stat st;
	// Only a null dir or ENOENT counts as missing. A folder that exists but cannot be reached is
	// reported as damaged, with the system's reason.
	if (!dir || stat(dir, &st) != 0) {
		if (dir && errno != ENOENT) {
			*why = std::string("its folder '") + dir + "' cannot be reached";
			*detail = strerror(errno);
			return GIT_LOG_DAMAGED;
		}
		*why = std::string("its folder '") + (dir ? dir : "") + "' is missing";
		return GIT_LOG_MISSING;
	}
	if (!S_ISDIR(st.st_mode)) {
		*why = std::string("'") + dir + "' is a file, not the folder of a dive log";
		return GIT_LOG_DAMAGED;
	}
	// Listing the folder needs the read right, and opening files in it the execute right.
	if (access(dir, R_OK | X_OK) != 0) {
		*why = std::string("its folder '") + dir + "' may not be read";
		*detail = strerror(errno);
		return GIT_LOG_DAMAGED;
	}
	git_repository *repo = nullptr;
	bool opened = false;
	if (open_guarded_repository(&repo, dir, &opened) != 0) {
		*why = opened ? "its files cannot be read"
			      : std::string("its folder '") + dir + "' holds no readable dive log";
		*detail = library_message();
		return GIT_LOG_DAMAGED;
	}
	enum git_log_state state = check_log(repo, branch, deep, why, detail);
	git_repository_free(repo);
	return state;
}

// Gives the check two strings of its own, so the checks need no tests for null. The caller's texts
// are overwritten even when the log is readable, so no old reason stays behind.
template <typename Check> enum git_log_state with_texts(std::string *why, std::string *detail, Check check)
{
	std::string w, d;
	enum git_log_state state = check(&w, &d);
	if (why)
		*why = w;
	if (detail)
		*detail = d;
	return state;
}

} // namespace

enum git_log_state check_git_log(git_repository *repo, const char *branch, bool deep, std::string *why,
				 std::string *detail)
{
	return with_texts(
	    why, detail, [&](std::string *w, std::string *d) { return check_log(repo, branch, deep, w, d); });
}

enum git_log_state check_git_log_at(const char *dir, const char *branch, bool deep, std::string *why,
				    std::string *detail)
{
	return with_texts(why, detail, [&](std::string *w, std::string *d) {
		return check_log_at(dir, branch, deep, w, d);
	});
}

// A macro, because both uses must pass the same literal to find the same translation.
#define DAMAGED_LOG_FORMAT "The dive log on this device is damaged and could not be read: %s"

std::string damaged_log_format(void)
{
	return trGettext(DAMAGED_LOG_FORMAT);
}

void report_damaged_log(std::string why, const std::string &detail)
{
	// Said first, in words; what the check and the reader met follow. A branch that reads while
	// the log did not: part of the log is damaged.
	std::string read = get_error_string();
	// An empty reason is the case where the check itself found nothing wrong.
	if (why.empty())
		why = "part of its latest save is damaged";
	report_error(trGettext(DAMAGED_LOG_FORMAT), why.c_str());
	if (!detail.empty())
		report_message(detail.c_str());
	if (!read.empty())
		report_message(read.c_str());
}
