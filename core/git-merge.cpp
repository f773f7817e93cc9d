/*
 * Merges two versions of a dive log, stored as git trees, against their common base. The trees are
 * flattened into maps from path to blob, each dive directory is merged as a unit and the remaining
 * files one by one; what is accepted lands in one flat map, written back as nested trees at the
 * end. A dive that both sides changed in ways that cannot be joined is kept twice, while other
 * records keep this side's value and leave a notice.
 */
#include "core/git-merge.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/git-compat.h"
#include "core/load-git.h"
#include "core/membuffer.h"
#include "core/save-git.h"

namespace
{

// ---- records ----

// One line (or a quoted text running over lines) as stored, and its field: the keyword, or
// "#sample" for the sample lines of a dive computer. Repeated keywords (cylinders, weights, events,
// samples) form one list-valued field.
struct record_line {
	std::string key, raw;
};

const char sample_key[] = "#sample";

// Cuts a stored text into lines, blank ones left out. The key is the run of a-z at the start: a
// line opening with "notes" gets that key, one opening with a digit gets the sample key.
std::vector<record_line> split_record(const std::string &text)
{
	std::vector<record_line> lines;
	const char *p = text.data(), *end = p + text.size();
	struct git_line l;
	while (p < end) {
		const char *start = p;
		p = git_read_line(p, end, &l);
		size_t kw = 0;
		while (kw < l.line.size() && l.line[kw] >= 'a' && l.line[kw] <= 'z')
			kw++;
		record_line r;
		r.raw.assign(start, p - start);
		// Fields are later joined end to end, so a last line without a newline would run into the
		// field after it.
		if (!r.raw.empty() && r.raw.back() != '\n')
			r.raw += '\n';
		if (kw == 0 && l.line.empty())
			continue;
		r.key = kw ? l.line.substr(0, kw) : std::string(sample_key);
		lines.push_back(std::move(r));
	}
	return lines;
}

// order holds each key once, by first appearance; fields holds the raw lines of that key, joined
// in their stored order.
struct record {
	std::vector<std::string> order;
	std::map<std::string, std::string> fields;
};

// Repeated keywords gather under one key, so three cylinder lines compare and merge as one value.
record parse_record(const std::string &text)
{
	record r;
	for (record_line &l : split_record(text)) {
		auto it = r.fields.find(l.key);
		if (it == r.fields.end()) {
			r.order.push_back(l.key);
			r.fields[l.key] = l.raw;
		} else {
			it->second += l.raw;
		}
	}
	return r;
}

// An absent field reads as empty text, so adding or removing a field merges like any other change.
std::string field_of(const record &r, const std::string &key)
{
	auto it = r.fields.find(key);
	return it == r.fields.end() ? std::string() : it->second;
}

} // namespace

// Three-way merge by field. False means that some field was changed differently on both sides;
// merged is still a full record, with this side's value there. If this side adds a second cylinder
// line while the other edits the first, the whole cylinder field clashes.
bool merge_log_record(const std::string &base_text, const std::string &ours_text,
		      const std::string &theirs_text, std::string *merged)
{
	record base = parse_record(base_text), ours = parse_record(ours_text),
	       theirs = parse_record(theirs_text);
	std::map<std::string, std::string> result;
	bool clean = true;
	std::set<std::string> keys;
	for (const record *r : {&base, &ours, &theirs})
		for (auto &f : r->fields)
			keys.insert(f.first);
	for (const std::string &key : keys) {
		std::string b = field_of(base, key), o = field_of(ours, key), t = field_of(theirs, key);
		if (o == t || b == t) {
			result[key] = o;
		} else if (b == o) {
			result[key] = t;
		} else {
			result[key] = o;
			clean = false;
		}
	}
	// This side's order of fields; fields only the other side has go before the samples.
	std::vector<std::string> order;
	for (const std::string &key : ours.order)
		if (key != sample_key)
			order.push_back(key);
	for (const std::string &key : theirs.order)
		if (key != sample_key && std::find(order.begin(), order.end(), key) == order.end())
			order.push_back(key);
	// Samples go last, even when there are none: result[key] then yields empty text. A field that
	// one side removed may still be listed, but adds nothing.
	order.push_back(sample_key);
	merged->clear();
	for (const std::string &key : order)
		*merged += result[key];
	return clean;
}

namespace
{

// ---- trees ----

struct flat_entry {
	git_oid id;
	git_filemode_t mode;
	// The blob id stands for the content, so files are compared without reading them.
	bool operator==(const flat_entry &o) const { return git_oid_equal(&id, &o.id) && mode == o.mode; }
	bool operator!=(const flat_entry &o) const { return !(*this == o); }
};
// Keyed by full path. The sorting matters: paths below one directory are neighbours, and
// files_below and write_tree walk just that range.
typedef std::map<std::string, flat_entry> flat_tree;

// Returning 0 for a directory lets the walk descend into it; it is not recorded, since write_tree
// rebuilds directories from the paths. root is empty at the top and otherwise ends in a slash.
int flatten_cb(const char *root, const git_tree_entry *entry, void *payload)
{
	if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB)
		return 0;
	flat_tree *t = (flat_tree *)payload;
	flat_entry e;
	git_oid_cpy(&e.id, git_tree_entry_id(entry));
	e.mode = git_tree_entry_filemode(entry);
	(*t)[std::string(root) + git_tree_entry_name(entry)] = e;
	return 0;
}

// A null tree gives an empty map, so without a common base every file looks newly added.
flat_tree flatten(git_tree *tree)
{
	flat_tree t;
	if (tree)
		git_tree_walk(tree, GIT_TREEWALK_PRE, flatten_cb, &t);
	git_error_clear();
	return t;
}

std::string dirname_of(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string basename_of(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The dive's start from its directory, 0 when the path names no dive.
timestamp_t dive_time_of(const std::string &dir)
{
	std::string parent = dirname_of(dir);
	if (!parent.empty())
		parent += "/";
	timestamp_t when = 0;
	if (git_classify_dir(parent.c_str(), basename_of(dir).c_str(), &when) != GIT_DIR_DIVE)
		return 0;
	return when;
}

// A dive's files, by their names below its directory.
flat_tree files_below(const flat_tree &t, const std::string &dir)
{
	flat_tree out;
	// The slash keeps out a sibling whose name merely begins with dir, such as dir~copy.
	std::string prefix = dir + "/";
	for (auto it = t.lower_bound(prefix);
	     it != t.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
		out[it->first.substr(prefix.size())] = it->second;
	return out;
}

// The state of one merge: merge_dive and merge_file fill result, then write_tree turns it into
// trees. The three pointers belong to the caller. A false from a method ends the merge, with the
// reason in why.
struct merger {
	git_repository *repo;
	log_merge_result *out;
	std::string *why;
	flat_tree result;

	std::string blob_text(const flat_entry *e)
	{
		if (!e)
			return std::string();
		git_blob *blob = nullptr;
		if (git_blob_lookup(&blob, repo, &e->id) != 0) {
			git_error_clear();
			return std::string();
		}
		std::string text((const char *)git_blob_rawcontent(blob), (size_t)git_blob_rawsize(blob));
		git_blob_free(blob);
		return text;
	}

	// Stores the text at once; a blob written for a dive that turns out to clash later just stays
	// unreferenced.
	bool write_blob(const std::string &text, flat_entry *e)
	{
		e->mode = GIT_FILEMODE_BLOB;
		if (git_blob_create_from_buffer(&e->id, repo, text.data(), text.size()) != 0) {
			*why = compat_last_error_message();
			git_error_clear();
			return false;
		}
		return true;
	}

	// Names a dive for a notice: a file Dive-12 gives "Dive 12", and without such a file the start
	// time from the directory path is used.
	std::string describe(const std::string &dir, const flat_tree &files)
	{
		for (auto &f : files) {
			const std::string &name = f.first;
			if (name.compare(0, 5, "Dive-") == 0 && name.find('/') == std::string::npos)
				return trGettext("Dive ") + name.substr(5);
		}
		timestamp_t when = dive_time_of(dir);
		int y, mo, d, h, mi, s, wd;
		git_split_time(when, &y, &mo, &d, &h, &mi, &s, &wd);
		char buf[64];
		snprintf(buf, sizeof(buf), trGettext("The dive of %04d-%02d-%02d %02d:%02d"), y, mo, d, h,
			 mi);
		return buf;
	}

	void put_files(const std::string &dir, const flat_tree &files)
	{
		for (auto &f : files)
			result[dir + "/" + f.first] = f.second;
	}

	// The other side's version beside ours, under a name of its own, its notes saying whence it is.
	bool add_copy(const std::string &dir, const flat_tree &files)
	{
		std::string copy;
		for (int i = 0;; i++) {
			copy = dir + (i ? "~copy" + std::to_string(i) : std::string("~copy"));
			if (result.lower_bound(copy + "/") == result.end() ||
			    result.lower_bound(copy + "/")->first.compare(0, copy.size() + 1, copy + "/") !=
				0)
				break;
		}
		flat_tree marked = files;
		// The notes are in the dive's own file, so Divecomputer files and those in subdirectories
		// are passed over.
		for (auto &f : marked) {
			if (f.first.compare(0, 4, "Dive") != 0 ||
			    f.first.compare(0, 12, "Divecomputer") == 0 ||
			    f.first.find('/') != std::string::npos)
				continue;
			std::string text = blob_text(&f.second), notes;
			std::string kept;
			for (record_line &l : split_record(text)) {
				// The notes are taken out decoded and put back last, because the mark goes inside
				// the quoted text: "Nice reef" becomes the mark, a newline and "Nice reef".
				if (l.key == "notes") {
					struct git_line gl;
					git_read_line(l.raw.data(), l.raw.data() + l.raw.size(), &gl);
					if (!gl.strings.empty())
						notes = gl.strings[0];
				} else {
					kept += l.raw;
				}
			}
			std::string mark =
			    trGettext("Copy from another device: this dive was changed on this device "
				      "and on another one, and both versions are kept.");
			struct membufferpp b;
			put_git_quoted(&b, notes.empty() ? mark.c_str() : (mark + "\n" + notes).c_str());
			kept += "notes " + std::string(mb_cstring(&b)) + "\n";
			if (!write_blob(kept, &f.second))
				return false;
		}
		put_files(copy, marked);
		return true;
	}

	// Tries the cheap answers first: one side unchanged, then one side deleted, then file by file,
	// and both versions if that fails. An empty map means that the side has no such dive.
	bool merge_dive(const std::string &dir, const flat_tree &b, const flat_tree &o, const flat_tree &t)
	{
		if (o == t || b == t) {
			put_files(dir, o);
			return true;
		}
		// This covers a plain delete too: t is then empty, nothing is put and the dive is gone.
		if (b == o) {
			put_files(dir, t);
			return true;
		}
		// An edit is newer work than a delete.
		if (o.empty() || t.empty()) {
			put_files(dir, o.empty() ? t : o);
			out->notices.push_back(
			    describe(dir, o.empty() ? t : o) +
			    (o.empty() ? trGettext(" was deleted on this device but changed on another; "
						   "the changed dive is kept")
				       : trGettext(" was deleted on another device but changed on this "
						   "one; the changed dive is kept")));
			return true;
		}
		std::set<std::string> names;
		for (const flat_tree *f : {&b, &o, &t})
			for (auto &e : *f)
				names.insert(e.first);
		// Collected apart from result, so that a clash in a later file leaves no half-merged dive
		// behind.
		flat_tree merged;
		bool clean = true;
		for (const std::string &name : names) {
			auto fb = b.find(name), fo = o.find(name), ft = t.find(name);
			const flat_entry *eb = fb == b.end() ? nullptr : &fb->second;
			const flat_entry *eo = fo == o.end() ? nullptr : &fo->second;
			const flat_entry *et = ft == t.end() ? nullptr : &ft->second;
			auto same = [](const flat_entry *x, const flat_entry *y) {
				return x ? y && *x == *y : !y;
			};
			const flat_entry *take = nullptr;
			if (same(eo, et) || same(eb, et))
				take = eo;
			else if (same(eb, eo))
				take = et;
			else if (!eo || !et || name.find('/') != std::string::npos || name[0] == '+' ||
				 name[0] == '-') {
				// If this side renumbers Dive-12 to Dive-13 while the other edits Dive-12, the old
				// name is missing here and changed there, so the dive ends up here and is kept
				// twice.
				clean = false;
				break;
			} else {
				std::string text;
				if (!merge_log_record(blob_text(eb), blob_text(eo), blob_text(et), &text)) {
					clean = false;
					break;
				}
				flat_entry e;
				if (!write_blob(text, &e))
					return false;
				merged[name] = e;
				continue;
			}
			// Null means that the merged dive no longer has this file.
			if (take)
				merged[name] = *take;
		}
		if (clean) {
			put_files(dir, merged);
			out->combined.push_back(dive_time_of(dir));
			return true;
		}
		put_files(dir, o);
		out->notices.push_back(
		    describe(dir, o) +
		    trGettext(" was changed on this device and on another; both versions are kept"));
		return add_copy(dir, t);
	}

	bool is_log_file(const std::string &path)
	{
		std::string name = basename_of(path);
		return name == "00-Trip" || name == "00-Tolvenmark" || name.compare(0, 5, "Site-") == 0;
	}

	// The same choice for a file outside the dives, but a clash makes no second copy: records
	// merge by field, other text by line, and binary data changed on both sides fails the whole
	// merge.
	bool merge_file(const std::string &path, const flat_entry *b, const flat_entry *o,
			const flat_entry *t)
	{
		auto same = [](const flat_entry *x, const flat_entry *y) { return x ? y && *x == *y : !y; };
		const flat_entry *take = nullptr;
		if (same(o, t) || same(b, t))
			take = o;
		else if (same(b, o))
			take = t;
		else if (!o || !t)
			take = o ? o : t; // an edit outlives a delete
		// take is null when the outcome is a deletion; the repeated tests tell that from a real
		// clash.
		if (take || same(o, t) || same(b, t) || same(b, o)) {
			if (take)
				result[path] = *take;
			return true;
		}
		std::string merged;
		if (is_log_file(path)) {
			if (!merge_log_record(blob_text(b), blob_text(o), blob_text(t), &merged))
				out->notices.push_back(
				    std::string(trGettext("Settings, a trip or a dive site (")) + path +
				    trGettext(") was changed on this device and on another; this device's "
					      "values are "
					      "kept where both changed the same field"));
		} else {
			git_merge_file_input in_b = GIT_MERGE_FILE_INPUT_INIT,
					     in_o = GIT_MERGE_FILE_INPUT_INIT,
					     in_t = GIT_MERGE_FILE_INPUT_INIT;
			std::string tb = blob_text(b), to = blob_text(o), tt = blob_text(t);
			if (memchr(tb.data(), 0, tb.size()) || memchr(to.data(), 0, to.size()) ||
			    memchr(tt.data(), 0, tt.size())) {
				*why = "both sides changed " + path;
				return false;
			}
			// The inputs only borrow these buffers, so the strings must outlive the git_merge_file
			// call.
			in_b.ptr = tb.data(), in_b.size = tb.size(), in_b.path = path.c_str();
			in_o.ptr = to.data(), in_o.size = to.size(), in_o.path = path.c_str();
			in_t.ptr = tt.data(), in_t.size = tt.size(), in_t.path = path.c_str();
			git_merge_file_options opts = GIT_MERGE_FILE_OPTIONS_INIT;
			// Union keeps the lines of both sides where they clash, so no conflict markers get
			// into the file.
			opts.favor = GIT_MERGE_FILE_FAVOR_UNION;
			git_merge_file_result r = {};
			if (git_merge_file(&r, &in_b, &in_o, &in_t, &opts) != 0) {
				*why = compat_last_error_message();
				git_error_clear();
				return false;
			}
			merged.assign(r.ptr ? r.ptr : "", r.len);
			git_merge_file_result_free(&r);
		}
		flat_entry e;
		if (!write_blob(merged, &e))
			return false;
		result[path] = e;
		return true;
	}

	// Writes the flat result as nested trees.
	int write_tree(const std::string &prefix, git_oid *id)
	{
		// prefix is empty or ends in a slash. Files directly below it are inserted, deeper ones
		// only note their next directory: with prefix "a/", the path "a/b/c" notes "b". Subtrees
		// are written first because their entry here needs the finished id.
		git_treebuilder *bld = nullptr;
		if (git_treebuilder_new(&bld, repo, nullptr) != 0)
			return -1;
		std::set<std::string> subdirs;
		int ret = 0;
		for (auto it = result.lower_bound(prefix);
		     it != result.end() && it->first.compare(0, prefix.size(), prefix) == 0 && !ret; ++it) {
			std::string rest = it->first.substr(prefix.size());
			size_t slash = rest.find('/');
			if (slash == std::string::npos)
				ret = git_treebuilder_insert(nullptr, bld, rest.c_str(), &it->second.id,
							     it->second.mode);
			else
				subdirs.insert(rest.substr(0, slash));
		}
		for (const std::string &sub : subdirs) {
			if (ret)
				break;
			git_oid sub_id;
			ret = write_tree(prefix + sub + "/", &sub_id);
			if (!ret)
				ret = git_treebuilder_insert(nullptr, bld, sub.c_str(), &sub_id,
							     GIT_FILEMODE_TREE);
		}
		if (!ret)
			ret = git_treebuilder_write(id, bld);
		git_treebuilder_free(bld);
		return ret;
	}
};

// The directories that hold a dive: those with a "Dive" file of their own.
void collect_dive_dirs(const flat_tree &t, std::set<std::string> *dirs)
{
	// The prefix test accepts Divecomputer as well, so a directory with just that file is handled
	// as a dive.
	for (auto &e : t) {
		std::string name = basename_of(e.first);
		std::string dir = dirname_of(e.first);
		if (name.compare(0, 4, "Dive") == 0 && !dir.empty() && dive_time_of(dir))
			dirs->insert(dir);
	}
}

// Climbs through all parents, so that a file deep below a dive, which merge_dive has handled, is
// not merged again.
bool in_dive_dir(const std::string &path, const std::set<std::string> &dirs)
{
	for (std::string d = dirname_of(path); !d.empty(); d = dirname_of(d))
		if (dirs.count(d))
			return true;
	return false;
}

} // namespace

// Returns 0 with the tree id in out, or -1 with why set; notices added before a failure stay in
// out.
int merge_log_trees(git_repository *repo, git_tree *base, git_tree *ours, git_tree *theirs,
		    log_merge_result *out, std::string *why)
{
	flat_tree b = flatten(base), o = flatten(ours), t = flatten(theirs);
	merger m{repo, out, why, {}};
	std::set<std::string> dive_dirs;
	collect_dive_dirs(b, &dive_dirs);
	collect_dive_dirs(o, &dive_dirs);
	collect_dive_dirs(t, &dive_dirs);
	for (const std::string &dir : dive_dirs)
		if (!m.merge_dive(dir, files_below(b, dir), files_below(o, dir), files_below(t, dir)))
			return -1;
	std::set<std::string> paths;
	for (const flat_tree *f : {&b, &o, &t})
		for (auto &e : *f)
			if (!in_dive_dir(e.first, dive_dirs))
				paths.insert(e.first);
	for (const std::string &path : paths) {
		auto fb = b.find(path), fo = o.find(path), ft = t.find(path);
		if (!m.merge_file(path, fb == b.end() ? nullptr : &fb->second,
				  fo == o.end() ? nullptr : &fo->second,
				  ft == t.end() ? nullptr : &ft->second))
			return -1;
	}
	// Read from the result and not from the inputs, so deleted dives are left out.
	std::set<std::string> merged_dirs;
	collect_dive_dirs(m.result, &merged_dirs);
	for (const std::string &dir : merged_dirs)
		out->dives.push_back(dive_time_of(dir));
	if (m.write_tree("", &out->tree) != 0) {
		*why = compat_last_error_message();
		git_error_clear();
		return -1;
	}
	return 0;
}
