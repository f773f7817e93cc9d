// The git log reader: the input lays out the files of a commit (see git_archive.h), which go into
// a repository held in memory; the log read from it is processed and written again in every
// file format of the storage.
#include "fuzz/fuzz.h"
#include "fuzz/git_archive.h"

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/git/git-access.h"
#include "core/git/load-git.h"
#include "core/membuffer.h"
#include "core/git/save-git.h"

#include <git2.h>

namespace
{

void write_again()
{
	struct membufferpp b;
	git_save_settings(&b);
	for (int i = 0; i < dive_site_table.nr; i++)
		git_save_site(&b, get_dive_site(i));
	for (dive_trip_t *trip = dive_trip_list; trip; trip = trip->next) {
		char name[64];
		git_trip_dir_name(trip, name, sizeof(name));
		git_save_trip_file(&b, trip);
	}
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *d = dive_table.dives[i];
		char name[64];
		git_dive_dir_name(d->when, 0, 0, name, sizeof(name));
		git_save_dive_file(&b, d);
		for (struct divecomputer *dc = &d->dc; dc; dc = dc->next)
			git_save_dc_file(&b, d, dc);
	}
	git_commit_message(&b, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool initialised = git_libgit2_init() > 0;
	(void)initialised;
	fuzz::reset_log();
	git_oid commit;
	git_repository *repo = fuzz::memory_repository(
	    fuzz::split_archive(std::string(reinterpret_cast<const char *>(data), size)), &commit);
	if (!repo)
		return 0;
	char sha[GIT_OID_HEXSZ + 1];
	git_oid_tostr(sha, sizeof(sha), &commit);
	// Takes over the repository and the revision text.
	git_load_dives(repo, strdup(sha));
	process_dives(false, false);
	write_again();
	fuzz::reset_log();
	return 0;
}
