#include "core/git/git-merge.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/git/git-compat.h"
#include "core/git/load-git.h"
#include "core/membuffer.h"
#include "core/git/save-git.h"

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
		if (!r.raw.empty() && r.raw.back() != '\n')
			r.raw += '\n';
		if (kw == 0 && l.line.empty())
			continue;
		r.key = kw ? l.line.substr(0, kw) : std::string(sample_key);
		lines.push_back(std::move(r));
	}
	return lines;
}

struct record {
	std::vector<std::string> order;
	std::map<std::string, std::string> fields;
};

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

std::string field_of(const record &r, const std::string &key)
{
	auto it = r.fields.find(key);
	return it == r.fields.end() ? std::string() : it->second;
}

} // namespace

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
	bool operator==(const flat_entry &o) const { return git_oid_equal(&id, &o.id) && mode == o.mode; }
	bool operator!=(const flat_entry &o) const { return !(*this == o); }
};
typedef std::map<std::string, flat_entry> flat_tree;

struct walked_tree {
	flat_tree files;
	std::map<std::string, git_oid> dirs;
};

int flatten_cb(const char *root, const git_tree_entry *entry, void *payload)
{
	walked_tree *t = (walked_tree *)payload;
	std::string path = std::string(root) + git_tree_entry_name(entry);
	if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) {
		t->dirs[path] = *git_tree_entry_id(entry);
		return 0;
	}
	if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB)
		return 0;
	flat_entry e;
	git_oid_cpy(&e.id, git_tree_entry_id(entry));
	e.mode = git_tree_entry_filemode(entry);
	t->files[path] = e;
	return 0;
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

enum git_dir_kind classify(const std::string &dir, timestamp_t *when)
{
	std::string parent = dirname_of(dir);
	if (!parent.empty())
		parent += "/";
	*when = 0;
	return git_classify_dir(parent.c_str(), basename_of(dir).c_str(), when);
}

// The dive's start from its directory, 0 when the path names no dive.
timestamp_t dive_time_of(const std::string &dir)
{
	timestamp_t when;
	return classify(dir, &when) == GIT_DIR_DIVE ? when : 0;
}

bool is_trip_dir(const std::string &dir)
{
	timestamp_t when;
	return !dir.empty() && classify(dir, &when) == GIT_DIR_TRIP;
}

// A dive's files, by their names below its directory.
flat_tree files_below(const flat_tree &t, const std::string &dir)
{
	flat_tree out;
	std::string prefix = dir + "/";
	for (auto it = t.lower_bound(prefix);
	     it != t.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
		out[it->first.substr(prefix.size())] = it->second;
	return out;
}

bool is_dive_file(const std::string &name)
{
	return name.compare(0, 4, "Dive") == 0 && name.compare(0, 12, "Divecomputer") != 0 &&
	       name.find('/') == std::string::npos;
}

// One dive as one side of the merge has it.
struct side_dive {
	std::string dir, trip; // trip: the trip directory holding it, "" for none
	flat_tree files;
	timestamp_t when = 0;
	uint64_t identity = 0;
	bool stored_identity = false; // read from its dive file, not made from its tree id
	bool repeat = false;	      // a copy whose identity another dive of its side keeps
	std::string key;	      // matches the same dive on the other sides
	std::string mtrip;	      // the merged trip it belongs to, "" for none
};

struct side {
	walked_tree tree;
	std::vector<side_dive> dives;
};

std::string blob_text(git_repository *repo, const flat_entry *e)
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

std::string hex_of(uint64_t v)
{
	char buf[20];
	snprintf(buf, sizeof(buf), "%016llx", (unsigned long long)v);
	return buf;
}

// base_dirs: where the base keeps each identity; a dive still there keeps it when its side
// holds the identity twice.
void read_side(git_repository *repo, git_tree *tree, side *out,
	       const std::map<uint64_t, std::string> *base_dirs)
{
	if (tree)
		git_tree_walk(tree, GIT_TREEWALK_PRE, flatten_cb, &out->tree);
	git_error_clear();
	std::set<std::string> dirs;
	for (auto &e : out->tree.files) {
		std::string dir = dirname_of(e.first);
		if (is_dive_file(basename_of(e.first)) && !dir.empty() && dive_time_of(dir))
			dirs.insert(dir);
	}
	for (const std::string &dir : dirs) {
		side_dive d;
		d.dir = dir;
		d.when = dive_time_of(dir);
		std::string parent = dirname_of(dir);
		if (is_trip_dir(parent))
			d.trip = parent;
		d.files = files_below(out->tree.files, dir);
		for (auto &f : d.files) {
			if (!is_dive_file(f.first))
				continue;
			std::string text = blob_text(repo, &f.second);
			d.stored_identity = git_find_dive_identity(text.data(), text.size(), &d.identity);
			break;
		}
		if (!d.stored_identity) {
			auto t = out->tree.dirs.find(dir);
			if (t != out->tree.dirs.end())
				d.identity = git_derived_dive_identity(t->second.id);
		}
		out->dives.push_back(std::move(d));
	}
	// Two dives of one side with one identity (a folder copied outside the program): one keeps
	// it, as the writer decides at a save, the one still in the base's place first; the copies
	// are known by place.
	std::vector<size_t> order(out->dives.size());
	for (size_t i = 0; i < order.size(); i++)
		order[i] = i;
	auto in_base_place = [&](const side_dive &d) {
		if (!base_dirs)
			return false;
		auto at = base_dirs->find(d.identity);
		return at != base_dirs->end() && at->second == d.dir;
	};
	std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
		return in_base_place(out->dives[x]) && !in_base_place(out->dives[y]);
	});
	std::vector<uint64_t> ids;
	for (size_t i : order)
		ids.push_back(out->dives[i].identity);
	for (size_t k : git_repeated_identities(ids))
		out->dives[order[k]].repeat = true;
	for (side_dive &d : out->dives)
		d.key = d.identity && !d.repeat ? "id:" + hex_of(d.identity) : "dir:" + d.dir;
}

// What a dive keeps when it is moved and rewritten: its dive computers' device and dive ids, their
// samples, and its start.
struct lasting_marks {
	std::set<std::pair<std::string, std::string>> dive_ids;
	std::set<std::string> samples;
	bool no_samples = true;
};

lasting_marks marks_of(git_repository *repo, const side_dive &d)
{
	lasting_marks m;
	for (auto &f : d.files) {
		if (f.first.compare(0, 12, "Divecomputer") != 0 || f.first.find('/') != std::string::npos)
			continue;
		std::string device, dive, samples;
		for (record_line &l : split_record(blob_text(repo, &f.second))) {
			if (l.key == sample_key)
				samples += l.raw;
			else if (l.key == "deviceid")
				device = l.raw;
			else if (l.key == "diveid")
				dive = l.raw;
		}
		if (!dive.empty())
			m.dive_ids.insert({device, dive});
		if (!samples.empty()) {
			m.samples.insert(samples);
			m.no_samples = false;
		}
	}
	return m;
}

// How surely two versions are one dive: 3 one dive computer's dive id, 2 its samples and the start,
// 1 its samples or, for a dive without samples, the start; 0 not at all.
int sameness(const side_dive &x, const lasting_marks &mx, const side_dive &y, const lasting_marks &my)
{
	for (auto &id : mx.dive_ids)
		if (my.dive_ids.count(id))
			return 3;
	bool samples = false;
	for (const std::string &s : mx.samples)
		samples = samples || my.samples.count(s) > 0;
	if (samples)
		return x.when == y.when ? 2 : 1;
	return mx.no_samples && my.no_samples && x.when == y.when ? 1 : 0;
}

// Union of trips across the sides: a trip of one side is the base trip that holds most of its dives.
struct trip_links {
	std::map<std::string, std::string> parent;
	std::string find(const std::string &x)
	{
		auto it = parent.find(x);
		if (it == parent.end() || it->second == x)
			return x;
		return it->second = find(it->second);
	}
	void join(const std::string &a, const std::string &b) { parent[find(a)] = find(b); }
};

struct group {
	side_dive *b = nullptr, *o = nullptr, *t = nullptr;
};

// What a side made of a dive, for the three-way decisions.
struct version {
	const flat_tree *files;
	timestamp_t when;
	std::string mtrip;
};

struct placed_dive {
	flat_tree files;
	timestamp_t when;
	std::string mtrip;
	std::string order; // a stable order among dives of one start time
};

struct merger {
	git_repository *repo;
	log_merge_result *out;
	std::string *why;
	flat_tree result;
	std::vector<placed_dive> dives;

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

	std::string describe(timestamp_t when, const flat_tree &files)
	{
		for (auto &f : files) {
			const std::string &name = f.first;
			if (name.compare(0, 5, "Dive-") == 0 && name.find('/') == std::string::npos)
				return trGettext("Dive ") + name.substr(5);
		}
		int y, mo, d, h, mi, s, wd;
		git_split_time(when, &y, &mo, &d, &h, &mi, &s, &wd);
		char buf[64];
		snprintf(buf, sizeof(buf), trGettext("The dive of %04d-%02d-%02d %02d:%02d"), y, mo, d, h,
			 mi);
		return buf;
	}

	void keep(const flat_tree &files, timestamp_t when, const std::string &mtrip,
		  const std::string &order)
	{
		dives.push_back({files, when, mtrip, order});
	}

	// The other side's version beside ours: a dive of its own (new identity), its notes saying
	// whence it is, so that neither a load nor a later merge takes the two for one.
	bool add_copy(const version &v, const std::string &order)
	{
		flat_tree marked = *v.files;
		for (auto &f : marked) {
			if (!is_dive_file(f.first))
				continue;
			std::string text = blob_text(repo, &f.second), notes;
			std::string kept;
			for (record_line &l : split_record(text)) {
				if (l.key == "notes") {
					struct git_line gl;
					git_read_line(l.raw.data(), l.raw.data() + l.raw.size(), &gl);
					if (!gl.strings.empty())
						notes = gl.strings[0];
				} else if (l.raw.compare(0, 9, "Identity ") != 0) {
					kept += l.raw;
				}
			}
			std::string mark =
			    trGettext("Copy from another device: this dive was changed on this device "
				      "and on another one, and both versions are kept.");
			struct membufferpp b;
			put_git_quoted(&b, notes.empty() ? mark.c_str() : (mark + "\n" + notes).c_str());
			kept += "notes " + std::string(mb_cstring(&b)) + "\n";
			flat_entry plain;
			if (!write_blob(kept, &plain))
				return false;
			struct membufferpp id;
			git_put_dive_identity(&id, git_derived_dive_identity(plain.id.id));
			if (!write_blob(kept + mb_cstring(&id), &f.second))
				return false;
		}
		keep(marked, v.when, v.mtrip, order + "~copy");
		return true;
	}

	// The dive's own identity on its dive file, in place of the one it had.
	bool give_identity(flat_tree *files, uint64_t identity)
	{
		for (auto &f : *files) {
			if (!is_dive_file(f.first))
				continue;
			std::string kept;
			for (record_line &l : split_record(blob_text(repo, &f.second)))
				if (l.raw.compare(0, 9, "Identity ") != 0)
					kept += l.raw;
			struct membufferpp id;
			git_put_dive_identity(&id, identity);
			if (!write_blob(kept + mb_cstring(&id), &f.second))
				return false;
		}
		return true;
	}

	// One identity, one dive: a copy that still shares its original's identity (or, stored
	// without one, its original's files) gets one of its own; the dive matched by the identity
	// keeps it.
	bool unique_identities()
	{
		std::map<std::string, std::vector<placed_dive *>> by_identity;
		for (placed_dive &d : dives) {
			std::string key;
			for (auto &f : d.files) {
				if (!is_dive_file(f.first))
					continue;
				std::string text = blob_text(repo, &f.second);
				uint64_t id;
				if (git_find_dive_identity(text.data(), text.size(), &id))
					key = "id:" + hex_of(id);
			}
			// Stored without one, it is known by its folder's tree id when read.
			git_oid tree;
			if (key.empty() && write_tree(d.files, "", &tree) == 0)
				key = "id:" + hex_of(git_derived_dive_identity(tree.id));
			if (key.empty()) {
				*why = compat_last_error_message();
				git_error_clear();
				return false;
			}
			by_identity[key].push_back(&d);
		}
		for (auto &same : by_identity) {
			std::vector<placed_dive *> &ds = same.second;
			if (ds.size() < 2)
				continue;
			std::stable_sort(
			    ds.begin(), ds.end(), [](const placed_dive *x, const placed_dive *y) {
				    bool kx = x->order.compare(0, 3, "id:") == 0,
					 ky = y->order.compare(0, 3, "id:") == 0;
				    if (kx != ky)
					    return kx;
				    return x->when != y->when ? x->when < y->when : x->order < y->order;
			    });
			for (size_t i = 1; i < ds.size(); i++)
				if (!give_identity(&ds[i]->files, git_new_dive_identity()))
					return false;
		}
		return true;
	}

	// Both sides changed the files of one dive: file by file, records field by field. False when
	// a field or a file that cannot be merged as a record differs; *ok false on a write error.
	bool merge_files(const flat_tree &b, const flat_tree &o, const flat_tree &t, flat_tree *merged,
			 bool *ok)
	{
		std::set<std::string> names;
		for (const flat_tree *f : {&b, &o, &t})
			for (auto &e : *f)
				names.insert(e.first);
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
				return false;
			} else {
				std::string text;
				if (!merge_log_record(blob_text(repo, eb), blob_text(repo, eo),
						      blob_text(repo, et), &text))
					return false;
				flat_entry e;
				if (!write_blob(text, &e)) {
					*ok = false;
					return false;
				}
				(*merged)[name] = e;
				continue;
			}
			if (take)
				(*merged)[name] = *take;
		}
		return true;
	}

	bool merge_dive(const group &g, const version *b, const version *o, const version *t)
	{
		std::string order = (g.o ? g.o : g.t ? g.t : g.b)->key;
		auto same = [](const version *x, const version *y) {
			if (!x || !y)
				return !x && !y;
			return *x->files == *y->files && x->when == y->when && x->mtrip == y->mtrip;
		};
		if (same(o, t) || same(b, t)) {
			if (o)
				keep(*o->files, o->when, o->mtrip, order);
			return true;
		}
		if (same(b, o)) {
			if (t)
				keep(*t->files, t->when, t->mtrip, order);
			return true;
		}
		// An edit is newer work than a delete.
		if (!o || !t) {
			const version *kept = o ? o : t;
			keep(*kept->files, kept->when, kept->mtrip, order);
			out->notices.push_back(
			    describe(kept->when, *kept->files) +
			    (!o ? trGettext(" was deleted on this device but changed on another; "
					    "the changed dive is kept")
				: trGettext(" was deleted on another device but changed on this "
					    "one; the changed dive is kept")));
			return true;
		}
		static const flat_tree none;
		const flat_tree &bf = b ? *b->files : none;
		// Start time and trip: one side's change wins; both changing them differently is a conflict.
		bool clean = true;
		timestamp_t when = o->when;
		std::string mtrip = o->mtrip;
		timestamp_t bwhen = b ? b->when : o->when;
		if (o->when != t->when) {
			if (bwhen == o->when)
				when = t->when;
			else if (bwhen != t->when)
				clean = false;
		}
		std::string btrip = b ? b->mtrip : o->mtrip;
		if (o->mtrip != t->mtrip) {
			if (btrip == o->mtrip)
				mtrip = t->mtrip;
			else if (btrip != t->mtrip)
				clean = false;
		}
		flat_tree merged;
		bool ok = true;
		if (clean)
			clean = merge_files(bf, *o->files, *t->files, &merged, &ok);
		if (!ok)
			return false;
		if (clean) {
			keep(merged, when, mtrip, order);
			out->combined.push_back(when);
			return true;
		}
		keep(*o->files, o->when, o->mtrip, order);
		out->notices.push_back(
		    describe(o->when, *o->files) +
		    trGettext(" was changed on this device and on another; both versions are kept") +
		    trGettext(": the other device's version is the dive beside it whose notes begin with "
			      "\"Copy from another device\". Delete the version you do not want."));
		return add_copy(*t, order);
	}

	bool is_log_file(const std::string &path)
	{
		std::string name = basename_of(path);
		return name == "00-Trip" || name == "00-Tolvenmark" || name.compare(0, 5, "Site-") == 0;
	}

	// *merged gets the merge of a file's three versions; false when it is gone. Unset why: no error.
	bool merge_file(const std::string &path, const flat_entry *b, const flat_entry *o,
			const flat_entry *t, flat_entry *merged_entry)
	{
		auto same = [](const flat_entry *x, const flat_entry *y) { return x ? y && *x == *y : !y; };
		const flat_entry *take = nullptr;
		if (same(o, t) || same(b, t))
			take = o;
		else if (same(b, o))
			take = t;
		else if (!o || !t)
			take = o ? o : t; // an edit outlives a delete
		if (take || same(o, t) || same(b, t) || same(b, o)) {
			if (take)
				*merged_entry = *take;
			return take != nullptr;
		}
		std::string merged;
		if (is_log_file(path)) {
			if (!merge_log_record(blob_text(repo, b), blob_text(repo, o), blob_text(repo, t),
					      &merged))
				out->notices.push_back(
				    std::string(trGettext("Settings, a trip or a dive site (")) + path +
				    trGettext(") was changed on this device and on another; this device's "
					      "values are "
					      "kept where both changed the same field"));
		} else {
			git_merge_file_input in_b = GIT_MERGE_FILE_INPUT_INIT,
					     in_o = GIT_MERGE_FILE_INPUT_INIT,
					     in_t = GIT_MERGE_FILE_INPUT_INIT;
			std::string tb = blob_text(repo, b), to = blob_text(repo, o), tt = blob_text(repo, t);
			if (memchr(tb.data(), 0, tb.size()) || memchr(to.data(), 0, to.size()) ||
			    memchr(tt.data(), 0, tt.size())) {
				*why = "both sides changed " + path;
				return false;
			}
			in_b.ptr = tb.data(), in_b.size = tb.size(), in_b.path = path.c_str();
			in_o.ptr = to.data(), in_o.size = to.size(), in_o.path = path.c_str();
			in_t.ptr = tt.data(), in_t.size = tt.size(), in_t.path = path.c_str();
			git_merge_file_options opts = GIT_MERGE_FILE_OPTIONS_INIT;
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
		return write_blob(merged, merged_entry);
	}

	// Writes the files below prefix as nested trees.
	int write_tree(const flat_tree &files, const std::string &prefix, git_oid *id)
	{
		git_treebuilder *bld = nullptr;
		if (git_treebuilder_new(&bld, repo, nullptr) != 0)
			return -1;
		std::set<std::string> subdirs;
		int ret = 0;
		for (auto it = files.lower_bound(prefix);
		     it != files.end() && it->first.compare(0, prefix.size(), prefix) == 0 && !ret; ++it) {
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
			ret = write_tree(files, prefix + sub + "/", &sub_id);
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

// Puts entries under a directory, a taken name made unique as the writer does.
std::string free_name(const std::set<std::string> &taken, const std::string &name, const git_oid &id)
{
	if (!taken.count(name))
		return name;
	const std::string unique = git_unique_name(name, &id);
	std::string n = unique;
	for (int i = 2; taken.count(n); i++)
		n = unique + std::to_string(i);
	return n;
}

std::string trip_location(const std::string &text)
{
	for (record_line &l : split_record(text)) {
		if (l.key != "location")
			continue;
		struct git_line gl;
		git_read_line(l.raw.data(), l.raw.data() + l.raw.size(), &gl);
		return gl.strings.empty() ? std::string() : gl.strings[0];
	}
	return std::string();
}

std::string without_start(const std::string &text)
{
	std::string out;
	for (record_line &l : split_record(text))
		if (l.key != "date" && l.key != "time")
			out += l.raw;
	return out;
}

// The trip file with the start of its first dive, as the writer keeps it.
std::string with_trip_start(const std::string &text, timestamp_t when)
{
	git_date_parts d = git_split_date(when);
	char buf[64];
	snprintf(buf, sizeof(buf), "date %04d-%02d-%02d\ntime %02d:%02d:%02d\n", d.year, d.month, d.day,
		 d.hour, d.min, d.sec);
	return buf + text;
}

// Where a merged trip's folder goes: its path, and the month the names of its dives count from
// (0 when its dives span several).
struct trip_place {
	std::string dir;
	int ref_year, ref_month;
};

// The three sides of a merge and what its phases decide, in their order.
struct log_merge {
	side b, o, t;
	merger m;
	std::map<std::string, group> groups;
	trip_links links;
	std::map<std::string, trip_place> trip_dirs;
	std::map<std::string, std::set<std::string>> taken; // names in each directory

	log_merge(git_repository *repo, log_merge_result *out, std::string *why) : m{repo, out, why, {}, {}}
	{
	}
};

void read_sides(git_tree *base, git_tree *ours, git_tree *theirs, log_merge &lm)
{
	git_repository *repo = lm.m.repo;
	read_side(repo, base, &lm.b, nullptr);
	std::map<uint64_t, std::string> base_dirs;
	for (const side_dive &d : lm.b.dives)
		if (!d.repeat)
			base_dirs[d.identity] = d.dir;
	read_side(repo, ours, &lm.o, &base_dirs);
	read_side(repo, theirs, &lm.t, &base_dirs);
}

// Dives by identity across the sides; a dive an older program rewrote without its identity
// is still the base dive in its place.
void group_dives(log_merge &lm)
{
	side &o = lm.o, &t = lm.t;
	std::map<std::string, group> &groups = lm.groups;
	std::map<std::string, side_dive *> base_by_dir;
	for (side_dive &d : lm.b.dives) {
		groups[d.key].b = &d;
		base_by_dir[d.dir] = &d;
	}
	for (side *s : {&o, &t}) {
		for (side_dive &d : s->dives) {
			if (!d.stored_identity && !groups.count(d.key)) {
				auto at = base_by_dir.find(d.dir);
				if (at != base_by_dir.end())
					d.key = at->second->key;
			}
			group &g = groups[d.key];
			if (s == &o ? g.o
				    : g.t) // two dives of one side claim one base dive: the second is new
				d.key = "dir:" + d.dir;
			group &mine = groups[d.key];
			(s == &o ? mine.o : mine.t) = &d;
		}
	}
}

// A dive that an older program rewrote without its identity and moved matches neither: when
// it appears on a side in the sync in which a base dive disappears from that side, it is that
// dive moved, not a delete and an add.
void match_moved_dives(log_merge &lm)
{
	git_repository *repo = lm.m.repo;
	side &o = lm.o, &t = lm.t;
	std::map<std::string, group> &groups = lm.groups;
	for (side *s : {&o, &t}) {
		auto mine = [s, &o](group &g) -> side_dive *& { return s == &o ? g.o : g.t; };
		std::vector<group *> gone;
		std::vector<std::string> added;
		for (auto &entry : groups) {
			group &g = entry.second;
			if (g.b && !mine(g))
				gone.push_back(&g);
			else if (!g.b && mine(g) && !mine(g)->stored_identity)
				added.push_back(entry.first);
		}
		// A copy looks like its original: the original chooses first.
		std::stable_partition(added.begin(), added.end(),
				      [&](const std::string &key) { return !mine(groups[key])->repeat; });
		if (gone.empty())
			continue;
		std::vector<lasting_marks> gone_marks;
		for (group *g : gone)
			gone_marks.push_back(marks_of(repo, *g->b));
		for (const std::string &key : added) {
			group &g = groups[key];
			side_dive *d = mine(g);
			lasting_marks dm = marks_of(repo, *d);
			size_t best = gone.size();
			int best_score = 0;
			timestamp_t best_gap = 0;
			for (size_t i = 0; i < gone.size(); i++) {
				if (mine(*gone[i]))
					continue;
				int score = sameness(*d, dm, *gone[i]->b, gone_marks[i]);
				timestamp_t gap = d->when > gone[i]->b->when ? d->when - gone[i]->b->when
									     : gone[i]->b->when - d->when;
				if (score > best_score || (score && score == best_score && gap < best_gap))
					best = i, best_score = score, best_gap = gap;
			}
			if (best == gone.size())
				continue;
			mine(*gone[best]) = d;
			d->key = gone[best]->b->key;
			mine(g) = nullptr;
			if (!g.o && !g.t)
				groups.erase(key);
		}
	}
}

// Trips: a trip of one side is the base trip that holds most of its dives, or a new one.
void link_trips(log_merge &lm)
{
	side &o = lm.o, &t = lm.t;
	trip_links &links = lm.links;
	for (side *s : {&o, &t}) {
		const char *tag = s == &o ? "o:" : "t:";
		std::map<std::string, std::map<std::string, int>> shared;
		for (side_dive &d : s->dives) {
			if (d.trip.empty())
				continue;
			auto g = lm.groups.find(d.key);
			std::string btrip = g != lm.groups.end() && g->second.b ? g->second.b->trip : "";
			shared[d.trip][btrip]++;
		}
		for (auto &st : shared) {
			std::string best;
			int most = 0;
			for (auto &c : st.second)
				if (!c.first.empty() && c.second > most)
					best = c.first, most = c.second;
			if (!best.empty())
				links.join(tag + st.first, "b:" + best);
		}
	}
	for (side_dive &d : lm.b.dives)
		d.mtrip = d.trip.empty() ? "" : links.find("b:" + d.trip);
	for (side_dive &d : o.dives)
		d.mtrip = d.trip.empty() ? "" : links.find("o:" + d.trip);
	for (side_dive &d : t.dives)
		d.mtrip = d.trip.empty() ? "" : links.find("t:" + d.trip);
}

// Each dive from what the sides made of it.
bool merge_dives(log_merge &lm)
{
	for (auto &entry : lm.groups) {
		group &g = entry.second;
		version vb, vo, vt;
		if (g.b)
			vb = {&g.b->files, g.b->when, g.b->mtrip};
		if (g.o)
			vo = {&g.o->files, g.o->when, g.o->mtrip};
		if (g.t)
			vt = {&g.t->files, g.t->when, g.t->mtrip};
		if (!lm.m.merge_dive(g, g.b ? &vb : nullptr, g.o ? &vo : nullptr, g.t ? &vt : nullptr))
			return false;
	}
	return lm.m.unique_identities();
}

// The text of a merged trip's file from its sides' (f: base, ours, theirs; null where a side has
// none), without its start.
std::string merged_trip_text(git_repository *repo, const flat_entry *const f[3], log_merge_result *out)
{
	// The start is that of the trip's first dive after the merge, whatever each side had.
	std::string tb = without_start(blob_text(repo, f[0])), to = without_start(blob_text(repo, f[1])),
		    tt = without_start(blob_text(repo, f[2])), text;
	if (to == tt || tb == tt || !f[2])
		text = f[1] ? to : tt;
	else if (tb == to || !f[1])
		text = tt;
	else if (!merge_log_record(tb, to, tt, &text))
		out->notices.push_back(
		    std::string(trGettext("Settings, a trip or a dive site (")) + "00-Trip" +
		    trGettext(") was changed on this device and on another; this device's values are "
			      "kept where both changed the same field"));
	return text;
}

// The trip files of each merged trip.
bool place_trips(log_merge &lm)
{
	merger &m = lm.m;
	std::map<std::string, const flat_entry *> trip_files[3];
	side *sides[3] = {&lm.b, &lm.o, &lm.t};
	const char *tags[3] = {"b:", "o:", "t:"};
	for (int i = 0; i < 3; i++)
		for (auto &f : sides[i]->tree.files)
			if (basename_of(f.first) == "00-Trip" && is_trip_dir(dirname_of(f.first))) {
				std::string mt = lm.links.find(tags[i] + dirname_of(f.first));
				if (!trip_files[i].count(mt))
					trip_files[i][mt] = &f.second;
			}
	std::map<std::string, timestamp_t> trip_start;
	for (const placed_dive &d : m.dives)
		if (!d.mtrip.empty() && (!trip_start.count(d.mtrip) || d.when < trip_start[d.mtrip]))
			trip_start[d.mtrip] = d.when;
	for (auto &ts : trip_start) {
		const flat_entry *f[3];
		for (int i = 0; i < 3; i++) {
			auto it = trip_files[i].find(ts.first);
			f[i] = it == trip_files[i].end() ? nullptr : it->second;
		}
		std::string text = with_trip_start(merged_trip_text(m.repo, f, m.out), ts.second);
		flat_entry file;
		if (!m.write_blob(text, &file))
			return false;
		git_date_parts start = git_split_date(ts.second);
		char label[16];
		std::string location = trip_location(text);
		git_trip_label(location.empty() ? nullptr : location.c_str(), label, sizeof(label));
		char month[16], name[64];
		snprintf(month, sizeof(month), "%04d/%02d", start.year, start.month);
		snprintf(name, sizeof(name), "%02d-%s", start.day, label);
		std::string dir = std::string(month) + "/" + free_name(lm.taken[month], name, file.id);
		lm.taken[month].insert(basename_of(dir));
		m.result[dir + "/00-Trip"] = file;
		int ref_year = start.year, ref_month = start.month;
		for (const placed_dive &d : m.dives) {
			if (d.mtrip != ts.first)
				continue;
			git_date_parts p = git_split_date(d.when);
			if (p.year != start.year)
				ref_year = ref_month = 0;
			else if (p.month != start.month && ref_year)
				ref_month = 0;
		}
		lm.trip_dirs[ts.first] = {dir, ref_year, ref_month};
	}
	return true;
}

// Every dive in its place as the writer names it.
void place_dives(log_merge &lm)
{
	merger &m = lm.m;
	std::sort(m.dives.begin(), m.dives.end(), [](const placed_dive &x, const placed_dive &y) {
		return x.when != y.when ? x.when < y.when : x.order < y.order;
	});
	for (const placed_dive &d : m.dives) {
		git_date_parts p = git_split_date(d.when);
		std::string parent;
		char name[64];
		auto trip = lm.trip_dirs.find(d.mtrip);
		if (trip != lm.trip_dirs.end()) {
			parent = trip->second.dir;
			git_dive_dir_name(d.when, trip->second.ref_year, trip->second.ref_month, name,
					  sizeof(name));
		} else {
			char month[16];
			snprintf(month, sizeof(month), "%04d/%02d", p.year, p.month);
			parent = month;
			git_dive_dir_name(d.when, p.year, p.month, name, sizeof(name));
		}
		git_oid first = d.files.empty() ? git_oid() : d.files.begin()->second.id;
		std::string dir = parent + "/" + free_name(lm.taken[parent], name, first);
		lm.taken[parent].insert(basename_of(dir));
		for (auto &f : d.files)
			m.result[dir + "/" + f.first] = f.second;
		m.out->dives.push_back(d.when);
	}
}

// The rest (settings, sites, files of no dive or trip) by path.
bool merge_other_files(log_merge &lm)
{
	side &b = lm.b, &o = lm.o, &t = lm.t;
	std::set<std::string> paths;
	for (side *s : {&b, &o, &t}) {
		std::set<std::string> dive_dirs;
		for (const side_dive &d : s->dives)
			dive_dirs.insert(d.dir);
		for (auto &e : s->tree.files) {
			const std::string &path = e.first;
			bool inside = basename_of(path) == "00-Trip" && is_trip_dir(dirname_of(path));
			for (std::string d = dirname_of(path); !d.empty() && !inside; d = dirname_of(d))
				inside = dive_dirs.count(d) > 0;
			if (!inside)
				paths.insert(path);
		}
	}
	for (const std::string &path : paths) {
		auto fb = b.tree.files.find(path), fo = o.tree.files.find(path), ft = t.tree.files.find(path);
		flat_entry e;
		if (lm.m.merge_file(path, fb == b.tree.files.end() ? nullptr : &fb->second,
				    fo == o.tree.files.end() ? nullptr : &fo->second,
				    ft == t.tree.files.end() ? nullptr : &ft->second, &e))
			lm.m.result[path] = e;
		else if (!lm.m.why->empty())
			return false;
	}
	return true;
}

} // namespace

int merge_log_trees(git_repository *repo, git_tree *base, git_tree *ours, git_tree *theirs,
		    log_merge_result *out, std::string *why)
{
	log_merge lm(repo, out, why);
	read_sides(base, ours, theirs, lm);
	group_dives(lm);
	match_moved_dives(lm);
	link_trips(lm);
	if (!merge_dives(lm) || !place_trips(lm))
		return -1;
	place_dives(lm);
	if (!merge_other_files(lm))
		return -1;
	if (lm.m.write_tree(lm.m.result, "", &out->tree) != 0) {
		*why = compat_last_error_message();
		git_error_clear();
		return -1;
	}
	return 0;
}
