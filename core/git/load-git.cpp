/*
 * Turns the tree of a commit into trips, dives, sites and settings. One walk over the tree drives
 * everything: folders open trips and dives, and files inside them are split into lines whose
 * keywords pick a handler from a table. Folders, files and handlers communicate through the shared
 * reader state, so a dive or trip stays open there until a later folder or the end of the load
 * closes it. With worker threads, an earlier walk lists the files so that their contents can be
 * fetched before the main walk asks for them. A summary for checking runs the same load against
 * emptied global tables and then puts the old ones back.
 */
#include "core/git/load-git.h"
#include "core/git/load-git-private.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "core/derived.h"
#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/git/git-access.h"
#include "core/git/git-compat.h"
#include "core/git/load-git-pack.h"
#include "core/git/load-git-prefetch.h"
#include "core/membuffer.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/pictures/picturestore.h"
#include "core/qthelper-gps.h"
#include "core/strtod.h"

using namespace git_load;

namespace
{

// ---- files ----

// A keyword line: the handler of its keyword in the table, if the line is one for it.
void dispatch_line(const keyword_table &keywords, const struct git_line &l)
{
	// The keyword is the leading run of lowercase letters and must end at a space or at the end of
	// the line: "gps 1 2" gives kw = 3 and the rest "1 2". Lines of another shape are passed over
	// without a report.
	const char *line = l.line.c_str();
	size_t kw = 0;
	while (line[kw] >= 'a' && line[kw] <= 'z')
		kw++;
	if (kw == 0 || (line[kw] && line[kw] != ' '))
		return;
	const keyword_action *table = keywords.actions;
	size_t n = keywords.count;
	std::string keyword(line, kw);
	const keyword_action *a =
	    std::lower_bound(table, table + n, keyword, [](const keyword_action &k, const std::string &w) {
		    return strcmp(k.keyword, w.c_str()) < 0;
	    });
	if (a == table + n || keyword != a->keyword) {
		report_error("Unmatched action '%s'", keyword.c_str());
		return;
	}
	// Handlers get a writable copy, so they may cut it up without changing the line in l. With
	// nothing after the keyword it is an empty string, and &rest[0] still points to its
	// terminator.
	std::string rest = line[kw] ? std::string(line + kw + 1) : std::string();
	a->fn(&rest[0], l);
}

// A file's text: read ahead by a worker, or looked up on the spot.
struct file_text {
	std::unique_ptr<prefetched> ahead;
	git_blob *blob = nullptr;
	// Points into the memory of ahead or blob, whichever supplied the text, so it must not be used
	// after this object is gone.
	const char *data = nullptr;
	size_t size = 0;

	file_text() = default;
	// A copy would free the same blob a second time.
	file_text(const file_text &) = delete;
	file_text &operator=(const file_text &) = delete;
	~file_text()
	{
		// load_branch clears state.prefetch before it destroys the prefetcher; without one, the
		// unique_ptr frees the entry itself.
		if (ahead && state.prefetch)
			state.prefetch->give_back(std::move(ahead));
		git_blob_free(blob);
	}
};

void for_each_line(const file_text &text, const keyword_table &keywords)
{
	const char *p = text.data;
	const char *end = p + text.size;
	struct git_line l;
	while (p < end) {
		p = git_read_line(p, end, &l);
		dispatch_line(keywords, l);
	}
}

// False after reporting what when the file's object cannot be read.
bool lookup_blob(const git_oid *id, const char *what, file_text *out)
{
	if (git_blob_lookup(&out->blob, state.repo, id) != 0) {
		// The library's error is cleared because load_branch later asks for the last error to
		// explain a failed walk, and an old one from here would mislead. The count in
		// state.unreadable is what makes the whole load return an error, although the walk goes
		// on.
		git_error_clear();
		report_error("%s", what);
		state.unreadable++;
		return false;
	}
	out->data = (const char *)git_blob_rawcontent(out->blob);
	out->size = (size_t)git_blob_rawsize(out->blob);
	return true;
}

// The same, read ahead where it was; with samples_will_do a dive computer file whose samples were
// read ahead comes without its text.
bool read_blob(const tree_entry *entry, const char *what, file_text *out, bool samples_will_do = false)
{
	const git_oid *id = &entry->id;
	if (state.prefetch) {
		out->ahead = state.prefetch->take(id);
		if (out->ahead && (out->ahead->read() || (samples_will_do && out->ahead->samples_read))) {
			out->data = out->ahead->data();
			out->size = out->ahead->size();
			return true;
		}
		// A failed read ahead is read again here, so that its error is the lookup's own.
		state.prefetch->give_back(std::move(out->ahead));
	}
	return lookup_blob(id, what, out);
}

void finish_active_trip()
{
	// Does nothing when no trip is open, so it can be called at each point where one might be. The
	// state lets go of the trip before it is handed over.
	dive_trip_t *trip = state.active_trip;
	if (!trip)
		return;
	state.active_trip = nullptr;
	insert_trip(&trip);
}

// The hash and extension of a picture become a file name only in their safe form.
void store_picture_data(struct picture *pic, const picture_entry &entry)
{
	// The extension is what follows the last dot. For "a/b.jpg" that is "jpg"; for "a.d/b" the
	// last dot belongs to a folder and a slash follows it, so the name is refused. A name without
	// a dot needs only a good hash.
	const char *dot = pic->filename ? strrchr(pic->filename, '.') : nullptr;
	const char *ext = dot ? dot + 1 : "";
	if (!git_safe_picture_hash(pic->hash) || (*ext && !git_safe_picture_extension(ext)) ||
	    (dot && strchr(dot, '/'))) {
		report_error("Picture data of '%s' not stored: unsafe hash or file name",
			     pic->filename ? pic->filename : "");
		return;
	}
	savePictureLocal(pic, (const unsigned char *)entry.data.data(), (int)entry.data.size());
}

void finish_active_dive()
{
	struct dive *dive = state.active_dive;
	if (!dive)
		return;
	// A picture's description and its data are separate files, so they are matched by hash only
	// once the whole dive has been read. Pictures already in the local store are left alone.
	for (struct picture *pic = dive->picture_list; pic; pic = pic->next) {
		if (git_safe_picture_hash(pic->hash) && picture_exists(pic))
			continue;
		auto it = std::find_if(state.pel.begin(), state.pel.end(), [pic](const picture_entry &e) {
			return same_string(e.hash.c_str(), pic->hash);
		});
		if (state.check_only)
			continue;
		if (it != state.pel.end())
			store_picture_data(pic, *it);
		else
			fprintf(stderr, "didn't find picture entry for %s\n",
				pic->filename ? pic->filename : "");
	}
	// The data belongs to this dive's folder only; clearing it also releases the memory before the
	// next dive is read.
	state.pel.clear();
	state.active_dive = nullptr;
	state.active_dc = nullptr;
	record_dive(dive);
}

void read_settings_file(const tree_entry *entry)
{
	file_text text;
	if (!read_blob(entry, "Unable to read settings file", &text))
		return;
	// Reset before the lines are handled, so that a handler's own setting is the one that remains.
	prefs.save_userid_local = false;
	for_each_line(text, settings_keywords);
}

void read_site_file(const tree_entry *entry, const char *name)
{
	// Skips the four letters of "Site" and one separator: "Site-1a2b" gives "1a2b", while "Site"
	// and "Site-" leave nothing and are reported.
	const char *id = strlen(name) > 5 ? name + 5 : "";
	if (!*id) {
		report_error("Dive site without uuid");
		return;
	}
	file_text text;
	if (!read_blob(entry, "Unable to read dive site file", &text))
		return;
	// The site is fetched or created only after its file was read, so an unreadable file adds no
	// empty site.
	state.active_site = alloc_or_get_dive_site(git_get_hex(id));
	for_each_line(text, site_keywords);
	state.active_site = nullptr;
}

void read_trip_file(const tree_entry *entry)
{
	file_text text;
	if (!read_blob(entry, "Unable to read trip file", &text))
		return;
	for_each_line(text, trip_keywords);
}

void read_dive_file(const tree_entry *entry, const char *suffix)
{
	file_text text;
	if (!read_blob(entry, "Unable to read dive file", &text))
		return;
	// The suffix still has its separator: "-42" gives number 42. A file named just "Dive" leaves
	// the number as it was.
	if (*suffix)
		state.active_dive->number = git_get_int(suffix + 1);
	state.cylinder_index = state.weightsystem_index = 0;
	state.o2pressure_sensor = 1;
	for_each_line(text, dive_keywords);
	// walk_dir has already given the dive an identity derived from its git id; this looks for one
	// in the file's own text.
	git_find_dive_identity(text.data, text.size, &state.active_dive->identity);
}

void read_dc_file(const tree_entry *entry)
{
	static const char what[] = "Unable to read divecomputer file";
	file_text text;
	if (!read_blob(entry, what, &text, true))
		return;
	// Samples parsed by a worker depend on the oxygen sensor number it assumed. The dive's own
	// file may have set another one by now, since "Dive" and "Dive-1" sort before "Divecomputer"
	// in a git tree; then the samples are parsed again from the text.
	prefetched *ahead = text.ahead.get();
	bool samples_ahead =
	    ahead && ahead->samples_read && ahead->o2pressure_sensor == state.o2pressure_sensor;
	// Samples read ahead for another start: the text, dropped with them, is looked up.
	if (ahead && !samples_ahead && !ahead->read() && !lookup_blob(&entry->id, what, &text))
		return;
	struct dive *dive = state.active_dive;
	struct divecomputer *dc = &dive->dc;
	while (dc->next)
		dc = dc->next;
	// The first computer is embedded in the dive and is filled if it is still unused. Setting when
	// below marks it as taken, so with a dive time other than zero the next file gets a new
	// computer at the end of the list.
	if (dc->samples || dc->model || dc->when) {
		struct divecomputer *n = (struct divecomputer *)calloc(1, sizeof(*n));
		if (!n)
			exit(1);
		dc->next = n;
		dc = n;
	}
	// Defaults from the dive, set before the lines run so that a keyword line can replace them.
	dc->when = dive->when;
	dc->duration = dive->duration;
	state.active_dc = dc;
	// The computer filled here has no samples yet (one with samples gets a new one after it).
	if (samples_ahead) {
		// The samples were read ahead as this dive reads them; they take no part in the
		// handlers of the keyword lines, which run here in their order.
		for (const struct git_line &l : ahead->keyword_lines)
			dispatch_line(dc_keywords, l);
		// The sample array changes owner here. Clearing the pointer in ahead keeps the buffer from
		// being released with it or reused while the dive holds it.
		free(dc->sample);
		dc->sample = ahead->dc.sample;
		dc->samples = ahead->dc.samples;
		dc->alloc_samples = ahead->dc.alloc_samples;
		ahead->dc.sample = nullptr;
	} else {
		// Room for the samples is set aside in one go from a count of the sample lines.
		reserve_samples(dc, dc->samples + sample_lines(text.data, text.size));
		for_each_dc_line(
		    text.data, text.data + text.size,
		    [](const struct git_line &l) {
			    // Both callbacks return true whatever happens to a line, so one bad line does not
			    // end the file.
			    dispatch_line(dc_keywords, l);
			    return true;
		    },
		    [](const char *sample) {
			    parse_sample_line(sample);
			    return true;
		    });
	}
	state.active_dc = nullptr;
}

void parse_picture_filename(char *, const struct git_line &l)
{
	replace(&state.active_picture->filename, copy_first(l));
}

void parse_picture_hash(char *, const struct git_line &l)
{
	replace(&state.active_picture->hash, copy_first(l));
}

void parse_picture_gps(char *rest, const struct git_line &)
{
	char *end;
	// The longitude is parsed from where the latitude stopped, so the two must be read in this
	// order.
	state.active_picture->latitude = parse_degrees(rest, &end);
	state.active_picture->longitude = parse_degrees(end, &end);
}

// Keep this in strcmp order when adding a keyword: dispatch_line does a binary search, and an
// entry out of place can be reported as unmatched.
const keyword_action picture_action[] = {
    {"filename", parse_picture_filename},
    {"gps", parse_picture_gps},
    {"hash", parse_picture_hash},
};
const keyword_table picture_keywords = {picture_action, sizeof(picture_action) / sizeof(picture_action[0])};

void read_picture_file(const tree_entry *entry, const char *name)
{
	int offset;
	if (!git_picture_offset(name, &offset)) {
		report_error("Unknown file name %s", name);
		return;
	}
	file_text text;
	if (!read_blob(entry, "Unable to read picture file", &text))
		return;
	struct picture *pic = alloc_picture();
	pic->offset.seconds = offset;
	state.active_picture = pic;
	for_each_line(text, picture_keywords);
	state.active_picture = nullptr;
	// The dive gets the picture only after all its lines were read, and owns it from here on.
	dive_add_picture(state.active_dive, pic);
}

void read_picture_blob(const tree_entry *entry, const char *name)
{
	git_blob *blob = nullptr;
	if (git_blob_lookup(&blob, state.repo, &entry->id) != 0) {
		git_error_clear();
		report_error("Unable to read picture data %s", name);
		state.unreadable++;
		return;
	}
	picture_entry e;
	// The bytes are copied because the blob is freed below, while the entry lives until
	// finish_active_dive.
	e.data.assign((const char *)git_blob_rawcontent(blob), (size_t)git_blob_rawsize(blob));
	// The hash is the file name after "PIC-": "PIC-abc" gives "abc".
	e.hash = name + 4;
	state.pel.insert(state.pel.begin(), std::move(e));
	git_blob_free(blob);
}

int walk_file(const char *root, const tree_entry *entry)
{
	const char *name = entry->name.c_str();
	if (verbose > 1)
		fprintf(stderr, "git load handling file %s\n", name);
	// A name that fits no case, or comes without the dive or trip it needs, falls through to the
	// report at the end. It does not count as unreadable, so it alone does not fail the load.
	switch (name[0]) {
	case '+':
	case '-':
		if (state.active_dive) {
			read_picture_file(entry, name);
			return 0;
		}
		break;
	case '0':
		if (state.active_trip && !strcmp(name, "00-Trip")) {
			read_trip_file(entry);
			return 0;
		}
		if (!strcmp(name, "00-Tolvenmark")) {
			// A check still recognises the settings file, so that it is not reported as unknown.
			if (!state.check_only)
				read_settings_file(entry);
			return 0;
		}
		break;
	case 'D':
		// Must be tested before "Dive", which is a prefix of this name too.
		if (state.active_dive && !strncmp(name, "Divecomputer", 12)) {
			read_dc_file(entry);
			return 0;
		}
		if (state.active_dive && !strncmp(name, "Dive", 4)) {
			read_dive_file(entry, name + 4);
			return 0;
		}
		break;
	case 'P':
		if (state.active_dive && !strncmp(name, "PIC-", 4)) {
			read_picture_blob(entry, name);
			return 0;
		}
		break;
	case 'S':
		if (!strncmp(name, "Site", 4)) {
			read_site_file(entry, name);
			return 0;
		}
		break;
	}
	report_error("Unknown file %s%s (%p %p)", root, name, (void *)state.active_dive,
		     (void *)state.active_trip);
	return 0;
}

int walk_dir(const char *root, const tree_entry *entry)
{
	// Returns 0 to enter a folder and 1 to skip it.
	const char *name = entry->name.c_str();
	if (!strcmp(name, "Pictures"))
		return state.active_dive ? 0 : 1;
	timestamp_t when = 0;
	switch (git_classify_dir(root, name, &when)) {
	case GIT_DIR_SKIP:
		return 1;
	case GIT_DIR_ENTER:
		return 0;
	case GIT_DIR_TRIP: {
		finish_active_trip();
		dive_trip_t *trip = (dive_trip_t *)calloc(1, sizeof(*trip));
		if (!trip)
			exit(1);
		trip->when = when;
		state.active_trip = trip;
		return 0;
	}
	case GIT_DIR_DIVE: {
		// A dive folder under a path of exactly eight characters closes the open trip first, so
		// the dive is not added to it. Under a path of another length the dive joins the trip that
		// is still open.
		if (strlen(root) == 8)
			finish_active_trip();
		// The previous dive ends only here, when the next one starts, because nothing in the walk
		// marks the end of a folder.
		finish_active_dive();
		struct dive *dive = alloc_dive();
		dive->when = when;
		if (state.active_trip)
			add_dive_to_trip(dive, state.active_trip);
		memcpy(dive->git_id, entry->id.id, sizeof(dive->git_id));
		dive->identity = git_derived_dive_identity(dive->git_id);
		state.active_dive = dive;
		// Also when its dive file cannot be read: nothing of the dive before carries over.
		state.cylinder_index = state.weightsystem_index = 0;
		state.o2pressure_sensor = 1;
		return 0;
	}
	}
	return 1;
}

int walk_cb(const char *root, const tree_entry &entry, void *)
{
	// Only a folder's result steers the walk; a file's result is dropped.
	if (entry.type == GIT_OBJECT_TREE)
		return walk_dir(root, &entry);
	if (entry.type == GIT_OBJECT_BLOB)
		walk_file(root, &entry);
	return 0;
}

// The files the walk below will read, in its order, with the directory rules it follows. The
// list need not be exact: the walk looks up any file it does not find next in the list.
struct file_list {
	std::vector<prefetch_item> items;
	// Stands in for state.active_dive, which this walk does not set: from the first dive folder
	// on, "Pictures" folders are entered, as in walk_dir.
	bool dive_seen = false;
};

int list_cb(const char *root, const tree_entry &entry, void *data)
{
	file_list *list = (file_list *)data;
	const char *name = entry.name.c_str();
	if (entry.type == GIT_OBJECT_TREE) {
		if (!strcmp(name, "Pictures"))
			return list->dive_seen ? 0 : 1;
		timestamp_t when = 0;
		switch (git_classify_dir(root, name, &when)) {
		case GIT_DIR_SKIP:
			return 1;
		case GIT_DIR_DIVE:
			list->dive_seen = true;
			return 0;
		default:
			return 0;
		}
	}
	// Picture data can be large and is read where it is met.
	if (entry.type == GIT_OBJECT_BLOB && strncmp(name, "PIC-", 4))
		list->items.push_back({entry.id, !strncmp(name, "Divecomputer", 12)});
	return 0;
}

int default_read_ahead_workers()
{
	// Leaves one core for the walk and uses three workers at most: 2 cores give 1, 4 give 3, 16
	// give 3. An unknown core count is reported as 0 and gives no workers.
	unsigned cores = std::thread::hardware_concurrency();
	return cores > 1 ? (int)std::min(cores - 1, 3u) : 0;
}

int load_branch(git_repository *repo, const char *branch, int workers)
{
	git_object *object = nullptr;
	// Accepts a revision in general, not just a branch name: git_read_dive_summary passes a commit
	// id in hex.
	if (git_revparse_single(&object, repo, branch) != 0) {
		git_error_clear();
		return report_error("Unable to look up revision '%s'", branch);
	}
	git_object *commit = nullptr;
	int error = git_object_peel(&commit, object, GIT_OBJECT_COMMIT);
	git_object_free(object);
	if (error != 0) {
		git_error_clear();
		return report_error("Revision '%s' is not a valid commit", branch);
	}
	git_tree *tree = nullptr;
	if (git_commit_tree(&tree, (git_commit *)commit) != 0) {
		git_error_clear();
		git_object_free(commit);
		return report_error("Could not look up tree of commit in branch '%s'", branch);
	}
	git_storage_update_progress(trGettext("Load dives from local cache"));
	// The walk meets the trips in time order.
	trip_insertion_scope inserting;
	// Needed before the walk, since file lookups take the repository from the state.
	state.repo = repo;
	state.unreadable = 0;
	// Reading ahead, the trees are read from the packs too; without, everything the library's way.
	std::unique_ptr<pack_files> packs = workers > 0 ? open_pack_files(repo) : nullptr;
	tree_reader trees(repo, packs.get());
	std::unique_ptr<blob_prefetcher> prefetch;
	if (workers > 0) {
		file_list list;
		trees.walk(git_tree_id(tree), list_cb, &list);
		// A failure while listing is not reported: the main walk reads the same trees and meets
		// the error itself.
		git_error_clear();
		prefetch =
		    std::make_unique<blob_prefetcher>(repo, packs.get(), std::move(list.items), workers);
		state.prefetch = prefetch.get();
	}
	// The callbacks never stop the walk: it fails only when a folder's tree cannot be read, and
	// then the folders after it are missing, which must not pass for a complete log.
	int walked = trees.walk(git_tree_id(tree), walk_cb, nullptr);
	int ret = 0;
	if (walked < 0) {
		const git_error *e = git_error_last();
		ret = report_error("Unable to read all folders of the dive log (%s)",
				   e && e->message ? e->message : "");
	} else if (state.unreadable) {
		// Saved, the log in memory would drop what could not be read from the branch.
		ret = report_error("Unable to read %d files of the dive log", state.unreadable);
	}
	git_error_clear();
	// The state drops its pointer before the prefetcher is destroyed. That happens while packs and
	// the repository, which it was given, still exist.
	state.prefetch = nullptr;
	prefetch.reset();
	// No later folder closes the last dive and trip, so they are closed here, also after a failed
	// walk.
	finish_active_dive();
	finish_active_trip();
	state.repo = nullptr;
	set_git_id(git_object_id(commit));
	if (!ret)
		git_storage_update_progress(trGettext("Successfully opened dive data"));
	git_tree_free(tree);
	git_object_free(commit);
	return ret;
}

} // namespace

int git_load_dives(git_repository *repo, const char *branch)
{
	return git_load_dives_reading_ahead(repo, branch, default_read_ahead_workers());
}

int git_load_dives_reading_ahead(git_repository *repo, const char *branch, int workers)
{
	// The marker value is not a real repository and must not reach git_repository_free; the branch
	// text is still freed, after the message has used it.
	if (repo == unusable_git_repository) {
		int ret = report_error("Unable to open git repository at '%s'", branch ? branch : "");
		free((void *)branch);
		return ret;
	}
	dive_table_append_scope appending;
	int ret = load_branch(repo, branch ? branch : "", workers);
	git_repository_free(repo);
	free((void *)branch);
	// Both do nothing when load_branch got as far as its walk, as it has closed them already.
	finish_active_dive();
	finish_active_trip();
	return ret;
}

int git_read_dive_summary(git_repository *repo, const git_oid *commit, std::vector<git_dive_summary> *out)
{
	// The log in memory steps aside while the commit is read the way a load reads it.
	struct dive_table saved_dives = dive_table;
	dive_trip_t *saved_trips = dive_trip_list;
	struct dive_site_table saved_sites = dive_site_table;
	int saved_selected = selected_dive;
	// Copied as text because the load sets the git id anew.
	std::string saved_id = saved_git_id ? saved_git_id : "";
	dive_table = {};
	dive_trip_list = nullptr;
	dive_site_table = {};
	char hex[GIT_OID_HEXSZ + 1];
	git_oid_tostr(hex, sizeof(hex), commit);
	state.check_only = true;
	int ret = load_branch(repo, hex, default_read_ahead_workers());
	state.check_only = false;
	// Summaries are appended even when the load failed, so a caller has to look at the return
	// value before relying on them.
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *dive = dive_table.dives[i];
		git_dive_summary sum;
		sum.when = dive->when;
		// Only neighbouring samples are compared: times 0, 10, 10 set the flag, 0, 10, 20 do not.
		// Starting at 1 means a computer with fewer than two samples is passed over.
		for (struct divecomputer *dc = &dive->dc; dc; dc = dc->next)
			for (int j = 1; j < dc->samples; j++)
				if (dc->sample[j].time.seconds == dc->sample[j - 1].time.seconds)
					sum.repeated_sample_time = true;
		out->push_back(sum);
	}
	// The delete functions work on the global tables, so the temporary log has to be taken down
	// before the saved tables are put back.
	while (dive_table.nr)
		delete_single_dive(0);
	free(dive_table.dives);
	while (dive_trip_list)
		delete_trip(dive_trip_list);
	while (dive_site_table.nr) {
		// Stops if a delete did not shrink the table; otherwise the loop would try the same site
		// forever.
		int before = dive_site_table.nr;
		delete_dive_site(dive_site_table.dive_sites[0]->uuid);
		if (dive_site_table.nr == before)
			break;
	}
	free(dive_site_table.dive_sites);
	dive_table = saved_dives;
	dive_trip_list = saved_trips;
	dive_site_table = saved_sites;
	selected_dive = saved_selected;
	git_oid id;
	// Without an earlier id, or with one that does not parse, the id set by the load must still
	// go, since it names the checked commit and not the log in memory.
	if (!saved_id.empty() && git_oid_fromstr(&id, saved_id.c_str()) == 0)
		set_git_id(&id);
	else
		clear_git_id();
	return ret;
}
