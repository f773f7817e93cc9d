#include "core/git/save-git.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <git2/sys/repository.h>

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/fixup.h"
#include "core/gettext.h"
#include "core/git/git-access.h"
#include "core/git/git-compat.h"
#include "core/git/git-guard.h"
#include "core/git/git-sync.h"
#include "core/git/load-git.h"
#include "core/git/save-git-worktree.h"
#include "core/membuffer.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/qthelper-net.h"
#include "core/git/savelock.h"

// ---- the tree ----

namespace
{

// A tree's entry as the tree builder holds it.
struct tree_entry {
	std::string name;
	git_oid id;
	bool is_tree;
};

// Entries by name, as a tree builder holds them.
typedef std::map<std::string, tree_entry> entry_map;

// A directory's entries are only collected; most of them make a tree stored already, and only
// the others are handed to a tree builder and written.
struct dir {
	entry_map entries;
	dir *subdirs = nullptr;
	dir *sibling = nullptr;
	bool unique = false;
	// A stored tree reused whole: written as this id, in the place a built one would take.
	bool reused = false;
	git_oid id;
	std::string name;
};

// One save: the first failure is kept and everything after it is skipped.
struct saver {
	git_repository *repo;
	bool cached_ok;
	bool select_only;
	int error = 0;
	git_odb *odb = nullptr;

	~saver() { git_odb_free(odb); }

	git_odb *objects()
	{
		if (!odb && git_repository_odb(&odb, repo) != 0)
			odb = nullptr;
		return odb;
	}

	int fail(int ret)
	{
		if (!error)
			error = ret < 0 ? ret : -1;
		return error;
	}
};

dir *new_dir(dir *parent, const std::string &name, bool unique)
{
	dir *d = new dir;
	d->name = name;
	d->unique = unique;
	if (parent) {
		d->sibling = parent->subdirs;
		parent->subdirs = d;
	}
	return d;
}

void free_dir(dir *d)
{
	while (d) {
		free_dir(d->subdirs);
		dir *next = d->sibling;
		delete d;
		d = next;
	}
}

// Year, month and "Pictures" directories are shared by name.
dir *mktree(saver &s, dir *parent, const std::string &name)
{
	for (dir *d = parent->subdirs; d; d = d->sibling)
		if (!d->unique && d->name == name)
			return d;
	return new_dir(parent, name, false);
}

// A failed write with the library's reason (no space, no permission): the diver is told why.
int write_failed(const std::string &what)
{
	const char *msg = compat_last_error_message();
	int ret = *msg ? report_error("%s (%s)", what.c_str(), msg) : report_error("%s", what.c_str());
	git_error_clear();
	return ret;
}

// A name taken already is made unique when asked to, and replaced otherwise.
int tree_insert(dir *d, const std::string &name, bool unique, const git_oid *id, git_filemode_t mode)
{
	std::string n = unique && d->entries.count(name) ? git_unique_name(name, id) : name;
	d->entries[n] = tree_entry{n, *id, mode == GIT_FILEMODE_TREE};
	return 0;
}

// The tree of a directory's entries, through a tree builder, which checks them.
int build_tree(saver &s, dir *d, git_oid *result)
{
	git_treebuilder *bld = nullptr;
	if (git_treebuilder_new(&bld, s.repo, nullptr) != 0)
		return write_failed("git treebuilder failed");
	int ret = 0;
	for (const auto &entry : d->entries) {
		const tree_entry &e = entry.second;
		ret = git_treebuilder_insert(nullptr, bld, e.name.c_str(), &e.id,
					     e.is_tree ? GIT_FILEMODE_TREE : GIT_FILEMODE_BLOB);
		if (ret) {
			const char *msg = compat_last_error_message();
			if (*msg)
				fprintf(stderr, "tree_insert failed with return %d error %s\n", ret, msg);
			break;
		}
	}
	if (!ret && git_treebuilder_write(result, bld))
		ret = write_failed("tree write failed");
	git_treebuilder_free(bld);
	return ret;
}

// Stores a blob. Unlike a blob write stream, which always goes through a temporary file, a
// whole-object write finds an object already stored with one lookup: most files of a save are.
int write_blob(saver &s, git_oid *id, const char *data, size_t len)
{
	git_odb *odb = s.objects();
	if (!odb)
		return compat_blob_create_frombuffer(id, s.repo, data, len);
	return git_odb_write(id, odb, data, len, GIT_OBJECT_BLOB);
}

int write_blob(saver &s, git_oid *id, const struct membuffer *b)
{
	return write_blob(s, id, b->buffer ? b->buffer : "", b->len);
}

int blob_insert(saver &s, dir *d, struct membuffer *b, const std::string &name, bool unique = true)
{
	git_oid id;
	int ret = write_blob(s, &id, b);
	free_buffer(b);
	if (ret)
		return ret;
	return tree_insert(d, name, unique, &id, GIT_FILEMODE_BLOB);
}

bool year_writable(saver &s, timestamp_t when)
{
	git_date_parts d = git_split_date(when);
	if (git_valid_date(d.year, d.month, d.day))
		return true;
	// A directory the reader would skip loses the dive at the next load: refuse instead.
	report_error("Cannot save a dive dated in year %d", d.year);
	s.fail(-1);
	return false;
}

// Whether the object database holds a tree of this id: its header tells, without inflating it.
static bool stored_tree_exists(saver &s, const git_oid *id)
{
	git_odb *odb = s.objects();
	if (!odb) {
		git_error_clear();
		return compat_object_exists(s.repo, id, GIT_OBJECT_TREE);
	}
	size_t len;
	git_object_t type;
	if (git_odb_read_header(&len, &type, odb, id) != 0) {
		git_error_clear();
		return false;
	}
	return type == GIT_OBJECT_TREE;
}

void save_one_dive(saver &s, dir *tree, struct dive *dive, int ref_year, int ref_month)
{
	if (s.error || !year_writable(s, dive->when))
		return;
	char name[64];
	git_dive_dir_name(dive->when, ref_year, ref_month, name, sizeof(name));

	if (s.cached_ok && dive_cache_is_valid(dive)) {
		git_oid id;
		memcpy(id.id, dive->git_id, sizeof(dive->git_id));
		// The stored tree must be in this object database; otherwise write the dive anew.
		if (stored_tree_exists(s, &id)) {
			if (tree_insert(tree, name, true, &id, GIT_FILEMODE_TREE)) {
				report_error("cached dive tree insert failed");
				s.fail(-1);
			}
			return;
		}
	}

	dir *d = new_dir(tree, name, true);
	if (s.error)
		return;
	struct membuffer b = {};
	git_save_dive_file(&b, dive);
	char file[32];
	if (dive->number)
		snprintf(file, sizeof(file), "Dive-%d", dive->number);
	else
		snprintf(file, sizeof(file), "Dive");
	if (blob_insert(s, d, &b, file)) {
		write_failed("dive save-file tree insert failed");
		s.fail(-1);
		return;
	}
	int nr = number_of_computers(dive);
	int idx = nr > 1 ? 1 : 0;
	for (struct divecomputer *dc = &dive->dc; dc; dc = dc->next, idx++) {
		git_save_dc_file(&b, dive, dc);
		char dcname[32];
		if (idx)
			snprintf(dcname, sizeof(dcname), "Divecomputer-%03u", (unsigned)idx);
		else
			snprintf(dcname, sizeof(dcname), "Divecomputer");
		if (blob_insert(s, d, &b, dcname)) {
			write_failed("divecomputer tree insert failed");
			s.fail(-1);
			return;
		}
	}
	if (dive->picture_list) {
		dir *pics = mktree(s, d, "Pictures");
		for (struct picture *pic = dive->picture_list; pic && !s.error; pic = pic->next) {
			git_save_picture_file(&b, pic);
			char pname[64];
			git_picture_name(pic->offset.seconds, pname, sizeof(pname));
			if (blob_insert(s, pics, &b, pname)) {
				write_failed("picture tree insert failed");
				s.fail(-1);
			}
		}
	}
}

// A tree's entries as the tree builder writes them: sorted by name, a tree's name compared as if
// it ended in '/'; each "mode name\0" and the raw id.
bool entry_before(const tree_entry &a, const tree_entry &b)
{
	size_t n = std::min(a.name.size(), b.name.size());
	int cmp = memcmp(a.name.data(), b.name.data(), n);
	if (cmp)
		return cmp < 0;
	unsigned char ca = a.name.size() > n ? a.name[n] : a.is_tree ? '/' : 0;
	unsigned char cb = b.name.size() > n ? b.name[n] : b.is_tree ? '/' : 0;
	return ca < cb;
}

// What a trip reused whole was made of, and its tree.
struct trip_memo {
	std::string tripfile;
	int ref_year, ref_month;
	std::vector<std::pair<timestamp_t, git_oid>> dives;
	git_oid tree;
};

// A trip is mostly what it was at the save before: the trips reused whole are kept from one save
// for the next, which then needs neither their names nor their hashes. A save keeps what it used
// and drops the rest.
struct save_memory {
	std::mutex lock;
	std::unordered_map<const dive_trip_t *, trip_memo> trips, last_trips;

	// Holding lock.
	void start_save()
	{
		last_trips = std::move(trips);
		trips.clear();
	}
} memory;

int hash_tree(std::vector<tree_entry> &entries, git_oid *id)
{
	std::sort(entries.begin(), entries.end(), entry_before);
	std::string bytes;
	for (const tree_entry &e : entries) {
		bytes += e.is_tree ? "40000 " : "100644 ";
		bytes += e.name;
		bytes += '\0';
		bytes.append((const char *)e.id.id, GIT_OID_RAWSZ);
	}
	return object_id_of(id, "tree", bytes.data(), bytes.size());
}

// An entry inserted as tree_insert does with a unique name.
void add_unique(entry_map &named, tree_entry e)
{
	if (named.count(e.name))
		e.name = git_unique_name(e.name, &e.id);
	named[e.name] = e;
}

// The same for a trip's few entries, without a map.
void add_unique(std::vector<tree_entry> &entries, tree_entry e)
{
	for (const tree_entry &old : entries)
		if (old.name == e.name) {
			e.name = git_unique_name(e.name, &e.id);
			break;
		}
	entries.push_back(std::move(e));
}

// Whether the object database holds the tree of exactly these entries (sorted on the way), and
// its id.
bool stored_tree(saver &s, std::vector<tree_entry> &entries, git_oid *id)
{
	git_odb *odb = s.objects();
	// The empty tree is one the library knows without storing it: it is always written.
	if (!odb || entries.empty())
		return false;
	if (hash_tree(entries, id) || !git_odb_exists_ext(odb, id, GIT_ODB_LOOKUP_NO_REFRESH)) {
		git_error_clear();
		return false;
	}
	return true;
}

std::vector<tree_entry> entries_of(const entry_map &named)
{
	std::vector<tree_entry> entries;
	entries.reserve(named.size());
	for (const auto &entry : named)
		entries.push_back(entry.second);
	return entries;
}

void reuse_tree(dir *d, const git_oid *id)
{
	d->reused = true;
	d->id = *id;
	d->entries.clear();
}

// When the object database holds the tree of exactly these entries, the directory is that tree.
bool reuse_stored_tree(saver &s, dir *d, std::vector<tree_entry> &entries)
{
	git_oid id;
	if (d->subdirs || !stored_tree(s, entries, &id))
		return false;
	reuse_tree(d, &id);
	return true;
}

// The trip as at the last save: the same file, the same dives at the same times with the same
// stored trees; then its entries, and so its tree, are the same too.
bool same_trip(const trip_memo &memo, const std::string &tripfile, const std::vector<struct dive *> &dives,
	       int ref_year, int ref_month)
{
	if (memo.ref_year != ref_year || memo.ref_month != ref_month || memo.dives.size() != dives.size() ||
	    memo.tripfile != tripfile)
		return false;
	for (size_t i = 0; i < dives.size(); i++)
		if (!dive_cache_is_valid(dives[i]) || memo.dives[i].first != dives[i]->when ||
		    memcmp(memo.dives[i].second.id, dives[i]->git_id, sizeof(dives[i]->git_id)))
			return false;
	return true;
}

// A trip whose dives all still have their stored trees is the tree it was: its id is hashed from
// the entries the builder would make (names made unique the same way), and when the object
// database holds that tree, the trip is reused whole; a stored tree has all its entries, so
// no dive needs a look-up of its own. Any difference in the entries gives another id, which is
// not stored, and the trip is then built as usual. What needs no repository is worked out ahead
// for all trips, several at once: the trip's file, the folder names' reference month, and the
// tree's id, or that it is the tree remembered from the last save.
struct trip_plan {
	std::string file;
	int ref_year = 0, ref_month = 0;
	bool remembered = false, hashed = false;
	git_oid tree;
	trip_memo memo;
};

void plan_trip(trip_plan &plan, const dive_trip_t *trip, const std::vector<struct dive *> &dives,
	       bool cached_ok)
{
	struct membufferpp b;
	git_save_trip_file(&b, trip);
	plan.file.assign(b.buffer ? b.buffer : "", b.len);
	git_date_parts start = git_split_date(trip->when);
	plan.ref_year = start.year;
	plan.ref_month = start.month;
	if (!dives.empty()) {
		timestamp_t first = dives[0]->when, last = dives[0]->when;
		for (struct dive *dive : dives) {
			first = std::min(first, dive->when);
			last = std::max(last, dive->when);
		}
		git_date_parts f = git_split_date(first), l = git_split_date(last);
		if (f.year != start.year || l.year != start.year)
			plan.ref_year = plan.ref_month = 0;
		else if (f.month != start.month || l.month != start.month)
			plan.ref_month = 0;
	}
	if (!cached_ok)
		return;
	auto last = memory.last_trips.find(trip);
	if (last != memory.last_trips.end() &&
	    same_trip(last->second, plan.file, dives, plan.ref_year, plan.ref_month)) {
		plan.remembered = true;
		plan.tree = last->second.tree;
		return;
	}
	std::vector<tree_entry> entries;
	entries.reserve(dives.size() + 1);
	tree_entry file = {"00-Trip", {}, false};
	if (object_id_of(&file.id, "blob", plan.file.data(), plan.file.size()))
		return;
	entries.push_back(file);
	trip_memo memo = {plan.file, plan.ref_year, plan.ref_month, {}, {}};
	memo.dives.reserve(dives.size());
	for (struct dive *dive : dives) {
		git_date_parts when = git_split_date(dive->when);
		if (!dive_cache_is_valid(dive) || !git_valid_date(when.year, when.month, when.day))
			return;
		char name[64];
		git_dive_dir_name(dive->when, plan.ref_year, plan.ref_month, name, sizeof(name));
		tree_entry e = {name, {}, true};
		memcpy(e.id.id, dive->git_id, sizeof(dive->git_id));
		memo.dives.emplace_back(dive->when, e.id);
		add_unique(entries, std::move(e));
	}
	if (hash_tree(entries, &plan.tree))
		return;
	memo.tree = plan.tree;
	plan.memo = std::move(memo);
	plan.hashed = true;
}

// The trips in the order of their first dives, planned on a few threads for a large log; the
// memory is only read meanwhile.
std::vector<trip_plan> plan_trips(const std::vector<const dive_trip_t *> &trips,
				  const std::vector<const std::vector<struct dive *> *> &dives,
				  bool cached_ok)
{
	std::vector<trip_plan> plans(trips.size());
	auto work = [&](size_t first, size_t step) {
		for (size_t i = first; i < trips.size(); i += step)
			plan_trip(plans[i], trips[i], *dives[i], cached_ok);
	};
	size_t threads =
	    trips.size() < 64 ? 1 : std::min<size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
	std::vector<std::thread> helpers;
	for (size_t t = 1; t < threads; t++) {
		try {
			helpers.emplace_back(work, t, threads);
		} catch (const std::system_error &) {
			// Without the thread its share is done here afterwards.
			helpers.emplace_back();
		}
	}
	work(0, threads);
	for (size_t t = 1; t < threads; t++) {
		if (helpers[t - 1].joinable())
			helpers[t - 1].join();
		else
			work(t, threads);
	}
	return plans;
}

bool reuse_trip(saver &s, dir *d, const dive_trip_t *key, trip_plan &plan)
{
	git_odb *odb = s.objects();
	if (!s.cached_ok || !odb || !(plan.remembered || plan.hashed))
		return false;
	if (!git_odb_exists_ext(odb, &plan.tree, GIT_ODB_LOOKUP_NO_REFRESH)) {
		git_error_clear();
		return false;
	}
	reuse_tree(d, &plan.tree);
	if (plan.remembered)
		memory.trips[key] = std::move(memory.last_trips[key]);
	else
		memory.trips[key] = std::move(plan.memo);
	return true;
}

// A copied or split dive starts with the identity of its original: the later one gets its own,
// so that a merge with another device never takes two dives for one.
void unique_identities()
{
	std::vector<uint64_t> ids((size_t)dive_table.nr);
	for (int i = 0; i < dive_table.nr; i++)
		ids[(size_t)i] = dive_table.dives[i]->identity;
	for (size_t i : git_repeated_identities(ids)) {
		struct dive *dive = dive_table.dives[i];
		dive->identity = git_new_dive_identity();
		invalidate_dive_cache(dive);
	}
}

// dives: the trip's dives in table order.
void save_one_trip(saver &s, dir *tree, dive_trip_t *trip, const std::vector<struct dive *> &dives,
		   trip_plan &plan)
{
	char name[64];
	git_trip_dir_name(trip, name, sizeof(name));
	dir *d = new_dir(tree, name, true);
	if (s.error)
		return;
	if (reuse_trip(s, d, trip, plan))
		return;

	git_oid id;
	if (write_blob(s, &id, plan.file.data(), plan.file.size())) {
		write_failed("trip blob creation failed");
		s.fail(-1);
		return;
	}
	if (tree_insert(d, "00-Trip", false, &id, GIT_FILEMODE_BLOB)) {
		report_error("trip description tree insert failed");
		s.fail(-1);
		return;
	}
	for (struct dive *dive : dives) {
		if (s.error)
			return;
		save_one_dive(s, d, dive, plan.ref_year, plan.ref_month);
	}
}

void save_sites(saver &s, dir *root)
{
	dir *sites = mktree(s, root, "01-Divesites");
	std::vector<std::pair<std::string, std::string>> files;
	// Dives per site, all and selected, counted in one pass rather than once per site.
	std::unordered_map<uint32_t, std::pair<int, int>> used;
	for (int j = 0; j < dive_table.nr; j++) {
		std::pair<int, int> &n = used[dive_table.dives[j]->dive_site_uuid];
		n.first++;
		n.second += dive_table.dives[j]->selected;
	}
	for (int i = 0; i < dive_site_table.nr && !s.error;) {
		struct dive_site *ds = dive_site_table.dive_sites[i];
		auto count = used.find(ds->uuid);
		if (dive_site_is_empty(ds) || count == used.end()) {
			for (int j = 0; j < dive_table.nr; j++)
				if (dive_table.dives[j]->dive_site_uuid == ds->uuid) {
					// The dives are saved after the sites: write them without the id.
					dive_table.dives[j]->dive_site_uuid = 0;
					invalidate_dive_cache(dive_table.dives[j]);
				}
			delete_dive_site(ds->uuid);
			continue;
		}
		i++;
		// A partial save writes the sites of the selected dives; the others stay in memory.
		if (s.select_only && !count->second.second)
			continue;
		if (ds->name &&
		    (!strncmp(ds->name, "Auto-created dive", 17) || !strncmp(ds->name, "New Dive", 8)))
			fprintf(stderr, "found an auto divesite %s\n", ds->name);
		struct membufferpp b;
		git_save_site(&b, ds);
		char name[32];
		snprintf(name, sizeof(name), "Site-%08x", ds->uuid);
		files.emplace_back(name, std::string(b.buffer ? b.buffer : "", b.len));
	}
	if (s.error)
		return;
	// Sites rarely change between saves: when the stored tree of these files is there, no
	// file is stored again.
	entry_map named;
	for (const auto &file : files) {
		tree_entry e = {file.first, {}, false};
		if (object_id_of(&e.id, "blob", file.second.data(), file.second.size())) {
			named.clear();
			break;
		}
		add_unique(named, e);
	}
	std::vector<tree_entry> entries = entries_of(named);
	if (!entries.empty() && reuse_stored_tree(s, sites, entries))
		return;
	for (const auto &file : files) {
		git_oid id;
		if (write_blob(s, &id, file.second.data(), file.second.size()) ||
		    tree_insert(sites, file.first, true, &id, GIT_FILEMODE_BLOB)) {
			write_failed("dive site tree insert failed");
			s.fail(-1);
			return;
		}
	}
}

void create_git_tree(saver &s, dir *root)
{
	git_storage_update_progress(trGettext("Start saving data"));
	struct membuffer b = {};
	git_save_settings(&b);
	if (blob_insert(s, root, &b, "00-Tolvenmark")) {
		write_failed("settings file tree insert failed");
		s.fail(-1);
		return;
	}
	save_sites(s, root);
	unique_identities();
	size_t trips = 0;
	for (dive_trip_t *trip = dive_trip_list; trip; trip = trip->next, trips++)
		trip->index = 0;
	std::unordered_map<dive_trip_t *, std::vector<struct dive *>> trip_dives;
	trip_dives.reserve(trips);
	std::vector<const dive_trip_t *> trip_order;
	std::vector<const std::vector<struct dive *> *> trip_order_dives;
	std::unordered_map<const dive_trip_t *, size_t> plan_of;
	if (!s.select_only) {
		for (int i = 0; i < dive_table.nr; i++) {
			dive_trip_t *trip = dive_table.dives[i]->divetrip;
			if (!trip)
				continue;
			std::vector<struct dive *> &dives = trip_dives[trip];
			if (dives.empty()) {
				plan_of[trip] = trip_order.size();
				trip_order.push_back(trip);
				trip_order_dives.push_back(&dives);
			}
			dives.push_back(dive_table.dives[i]);
		}
	}
	std::vector<trip_plan> plans = plan_trips(trip_order, trip_order_dives, s.cached_ok);
	git_storage_update_progress(trGettext("Start saving dives"));
	for (int i = 0; i < dive_table.nr && !s.error; i++) {
		struct dive *dive = dive_table.dives[i];
		dive_trip_t *trip = dive->divetrip;
		if (s.select_only) {
			if (!dive->selected)
				continue;
			trip = nullptr;
		}
		// The trip is saved whole at its first dive.
		if (trip && trip->index)
			continue;
		timestamp_t when = trip ? trip->when : dive->when;
		if (!year_writable(s, when))
			return;
		git_date_parts d = git_split_date(when);
		char yname[16], mname[8];
		snprintf(yname, sizeof(yname), "%04d", d.year);
		snprintf(mname, sizeof(mname), "%02d", d.month);
		dir *month = mktree(s, mktree(s, root, yname), mname);
		if (s.error)
			return;
		if (trip) {
			trip->index = 1;
			save_one_trip(s, month, trip, trip_dives[trip], plans[plan_of[trip]]);
		} else {
			save_one_dive(s, month, dive, d.year, d.month);
		}
	}
}

int write_git_tree(saver &s, dir *d, git_oid *result)
{
	if (d->reused) {
		git_oid_cpy(result, &d->id);
		return 0;
	}
	for (dir *sub = d->subdirs; sub; sub = sub->sibling) {
		git_oid id;
		int ret = write_git_tree(s, sub, &id);
		if (ret)
			return ret;
		ret = tree_insert(d, sub->name, sub->unique, &id, GIT_FILEMODE_TREE);
		if (ret)
			return ret;
	}
	// Most directories are trees already stored by the last save: they need no writing.
	std::vector<tree_entry> entries = entries_of(d->entries);
	if (stored_tree(s, entries, result))
		return 0;
	return build_tree(s, d, result);
}

// The saved commit: its id when it is in this repository.
bool saved_commit(git_repository *repo, git_oid *id)
{
	return saved_git_id && git_oid_fromstr(id, saved_git_id) == 0 &&
	       compat_object_exists(repo, id, GIT_OBJECT_COMMIT);
}

// A HEAD that is neither a branch's name nor a commit id (garbage written over it) makes the
// branch's update fail and the repository unusable to git: it names the log's branch again.
void mend_unreadable_head(git_repository *repo, const char *branch)
{
	const char *gitdir = git_repository_path(repo);
	if (!gitdir)
		return;
	std::string path = std::string(gitdir) + "HEAD";
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		return;
	char text[128] = {};
	size_t n = fread(text, 1, sizeof(text) - 1, f);
	fclose(f);
	git_oid id;
	if (!strncmp(text, "ref: refs/", 10) ||
	    (n >= GIT_OID_HEXSZ && git_oid_fromstrn(&id, text, GIT_OID_HEXSZ) == 0))
		return;
	git_error_clear();
	std::string fresh = "ref: refs/heads/" + std::string(branch) + "\n";
	std::string tmp = path + ".tolvenmark";
	f = fopen(tmp.c_str(), "wb");
	if (!f)
		return;
	bool written = fwrite(fresh.data(), 1, fresh.size(), f) == fresh.size();
	written = fflush(f) == 0 && fsync(fileno(f)) == 0 && written;
	fclose(f);
	if (written && rename(tmp.c_str(), path.c_str()) == 0)
		fprintf(stderr, "git storage: HEAD could not be read, it names '%s' again\n", branch);
	else
		unlink(tmp.c_str());
}

int create_new_commit(git_repository *repo, const char *branch, const git_oid *tree_id, bool create_empty)
{
	mend_unreadable_head(repo, branch);
	git_reference *ref = nullptr;
	git_object *parent = nullptr;
	int ret = git_branch_lookup(&ref, repo, branch, GIT_BRANCH_LOCAL);
	if (ret == GIT_ENOTFOUND) {
		git_error_clear();
		ref = nullptr;
		git_oid id;
		if (saved_commit(repo, &id) &&
		    git_object_lookup(&parent, repo, &id, GIT_OBJECT_COMMIT) != 0) {
			git_error_clear();
			parent = nullptr;
		}
		// A new branch only where no log was ever stored: a commit without a parent over stored
		// commits would leave their dives off every branch.
		if (!parent && git_repository_holds_commits(repo, branch))
			return report_error(trGettext("The stored dive log could not be read (its branch "
						      "'%s' is missing): nothing was saved over it"),
					    branch);
	} else if (ret == 0) {
		if (git_reference_peel(&parent, ref, GIT_OBJECT_COMMIT)) {
			const char *msg = compat_last_error_message();
			report_error(trGettext("The stored dive log could not be read (the latest save on "
					       "branch '%s' is damaged: %s): nothing was saved over it"),
				     branch, *msg ? msg : "unknown error");
			git_error_clear();
			git_reference_free(ref);
			return -1;
		}
		if (saved_git_id) {
			if (verbose && existing_filename)
				fprintf(stderr, "existing filename %s\n", existing_filename);
			// The branch moved since our data was loaded or saved here: committing would
			// silently drop what the other side wrote.
			git_oid id;
			if (saved_commit(repo, &id) && !git_oid_equal(&id, git_object_id(parent))) {
				git_object_free(parent);
				git_reference_free(ref);
				report_error("The git branch does not match the git parent of the source");
				return report_error(
				    "%s",
				    trGettext("The dive log was changed elsewhere (another device, "
					      "copy of the program or git command) since it was loaded "
					      "here, so nothing was saved over it. Your changes are "
					      "still open here: with an account, a Manual sync with the "
					      "cloud reads the other changes and saves yours with them; "
					      "without one, reopen the log to load the other changes "
					      "(your open changes are then lost)."));
			}
		}
	} else if (ret == GIT_EINVALIDSPEC) {
		git_error_clear();
		return report_error("Invalid branch name '%s'", branch);
	} else {
		const char *msg = compat_last_error_message();
		report_error(trGettext("The stored dive log could not be read (its branch '%s' is damaged: "
				       "%s): nothing was saved over it"),
			     branch, *msg ? msg : "unknown error");
		git_error_clear();
		return -1;
	}

	git_tree *tree = nullptr;
	git_signature *author = nullptr;
	git_commit *commit = nullptr;
	git_oid commit_id;
	std::string refname;
	int result = -1;
	if (git_tree_lookup(&tree, repo, tree_id)) {
		report_error("Could not look up newly created tree");
		goto out;
	}
	if (get_authorship(repo, &author)) {
		report_error("No user name configuration in git repo");
		goto out;
	}
	{
		git_tree *parent_tree = nullptr;
		bool same = false;
		if (parent && git_commit_tree(&parent_tree, (git_commit *)parent) == 0) {
			same = git_oid_equal(git_tree_id(parent_tree), tree_id);
			git_tree_free(parent_tree);
		}
		if (same && ref) {
			result = 0;
			goto out;
		}
		if (same) {
			git_oid_cpy(&commit_id, git_object_id(parent));
		} else {
			struct membufferpp msg;
			git_commit_message(&msg, create_empty);
			const git_commit *parents[1] = {(const git_commit *)parent};
			if (git_commit_create(&commit_id, repo, nullptr, author, author, nullptr,
					      mb_cstring(&msg), tree, parent ? 1 : 0, parents)) {
				write_failed("Git commit create failed");
				goto out;
			}
		}
	}
	if (git_commit_lookup(&commit, repo, &commit_id)) {
		report_error("Could not look up newly created commit");
		goto out;
	}
	if (!ref && git_branch_create(&ref, repo, branch, commit, 0)) {
		write_failed("Failed to create branch '" + std::string(branch) + "'");
		goto out;
	}
	refname = git_reference_name(ref);
	save_crash_point("git-commit");
	// From here until the branch has moved, a kill leaves work that the next save mends.
	begin_save_record(repo, branch, parent ? git_object_id(parent) : nullptr, &commit_id);
	save_crash_point("git-record");
	if (!git_repository_is_bare(repo) && compat_head_names_branch(repo, refname.c_str())) {
		if (update_git_checkout(repo, parent, tree)) {
			const char *msg = compat_last_error_message();
			report_error("Git branch '%s' is checked out, but worktree is dirty (%s)", branch,
				     *msg ? msg : strerror(errno));
			git_error_clear();
		}
	}
	save_crash_point("git-checkout");
	{
		git_reference *moved = nullptr;
		if (git_reference_set_target(&moved, ref, &commit_id, "Tolvenmark save event")) {
			write_failed("Failed to update branch '" + std::string(branch) + "'");
			goto out;
		}
		git_reference_free(moved);
	}
	save_crash_point("git-branch");
	end_save_record(repo);
	if (!create_empty)
		set_git_id(&commit_id);
	result = 0;
out:
	git_error_clear();
	git_commit_free(commit);
	git_signature_free(author);
	git_tree_free(tree);
	git_object_free(parent);
	git_reference_free(ref);
	return result;
}

} // namespace

int do_git_save(git_repository *repo, const char *branch, const char *remote, bool select_only,
		bool create_empty)
{
	if (verbose)
		fprintf(stderr, "git storage: do git save\n");
	if (!create_empty)
		git_storage_update_progress(trGettext("Preparing to save data"));
	writer_lock_guard lock(repo);
	if (!lock.held)
		return -1;
	stale_lock_state locks = recover_stale_locks(repo);
	if (locks.blocked())
		return refuse_locked_save(locks);
	recover_interrupted_save(repo);
	saver s;
	s.repo = repo;
	s.select_only = select_only;
	git_oid saved;
	s.cached_ok = saved_commit(repo, &saved);

	// The work tree's index is read while the tree is built; dropped unless the update uses it.
	struct index_ahead_guard {
		~index_ahead_guard() { worktree_index.forget_read(); }
	} ahead;
	if (!create_empty)
		worktree_index.read_ahead(repo);
	std::unique_lock<std::mutex> remembering(memory.lock);
	memory.start_save();
	dir *root = new_dir(nullptr, "", false);
	if (s.error) {
		free_dir(root);
		return -1;
	}
	if (!create_empty)
		create_git_tree(s, root);
	if (s.error) {
		free_dir(root);
		return -1;
	}
	if (verbose)
		fprintf(stderr, "git storage, write git tree\n");
	git_oid tree_id;
	int ret = write_git_tree(s, root, &tree_id);
	free_dir(root);
	remembering.unlock();
	if (ret)
		return report_error("git tree write failed");
	if (create_new_commit(repo, branch, &tree_id, create_empty))
		return report_error("creating commit failed");
	if (!create_empty)
		git_storage_update_progress(trGettext("Done creating local cache"));
	if (remote && prefs.cloud_background_sync && !prefs.git_local_only && is_cloud_git_url(remote))
		return sync_with_remote(repo, remote, branch, RT_HTTPS);
	return 0;
}

int git_save_dives(git_repository *repo, const char *branch, const char *remote, bool select_only)
{
	if (repo == unusable_git_repository) {
		int ret = report_error("Unable to open git repository '%s'", branch ? branch : "");
		free((void *)branch);
		return ret;
	}
	int ret = do_git_save(repo, branch ? branch : "", remote, select_only, false);
	git_repository_free(repo);
	free((void *)branch);
	return ret;
}
