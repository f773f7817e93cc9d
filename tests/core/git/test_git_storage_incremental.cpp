// The git dive log against real repositories: what libgit2 refuses or updates, and incremental
// saves checked against the tree a save from scratch writes.

#include "git_storage_helpers.h"

#include "core/git/save-git.h"
#include "core/sha1.h"

namespace
{

// ---- libgit2 differences ----

TEST_F(GitStorage, RepositoryOfAnotherUserIsRefusedWithAReason)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs to hand a folder to another user";
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	commit_files(repo, {{"00-Tolvenmark", "version 3\n"}});
	int status = -1;
	run_command("chown -R nobody '" + repo + "'", &status);
	ASSERT_EQ(status, 0);
	const char *branch = nullptr;
	git_repository *handle = is_git_repository((repo + "[main]").c_str(), &branch, nullptr, false);
	EXPECT_EQ(handle, unusable_git_repository);
	EXPECT_NE(get_error_string().find("belongs to another user"), std::string::npos);
	free((void *)branch);
}

TEST_F(GitStorage, WorkTreeIsUpdatedOnlyWhenHeadNamesTheBranch)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo, "master");
	record_dive(make_dive(T0, 1));
	// saving to "main" while HEAD names "master" leaves the work tree alone
	ASSERT_EQ(save(repo, false, "main"), 0) << get_error_string();
	fsck_clean(repo);
	EXPECT_EQ(run_command("ls -A '" + repo + "'"), ".git\n");
	EXPECT_EQ(git(repo, "symbolic-ref HEAD"), "refs/heads/master");
	// once HEAD names it, the files appear
	git(repo, "symbolic-ref HEAD refs/heads/main");
	git(repo, "reset -q --hard");
	dive_table.dives[0]->rating = 3;
	invalidate_dive_cache(dive_table.dives[0]);
	ASSERT_EQ(save(repo, false, "main"), 0) << get_error_string();
	EXPECT_EQ(git(repo, "status --porcelain"), "");
	EXPECT_NE(read_file(repo + "/2017/01/14-Sat-10=20=30/Dive-1").find("rating 3"), std::string::npos);
}

// A heart rate or bearing that returns to 0 must not read back as the value before it.
TEST_F(GitStorage, HeartRateAndBearingReturningToZeroSurviveARoundTrip)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	struct dive *d = make_dive(T0, 1);
	d->dc.sample[1].heartbeat = 90;
	d->dc.sample[1].bearing.degrees = 90;
	d->dc.sample[2].heartbeat = 0;
	d->dc.sample[2].bearing.degrees = 0;
	record_dive(d);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	reset();
	ASSERT_EQ(load(repo), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	const struct divecomputer &dc = dive_table.dives[0]->dc;
	ASSERT_EQ(dc.samples, 4);
	const int expected[][2] = {{0, -1}, {90, 90}, {0, 0}, {0, -1}}; // heart rate, bearing
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(dc.sample[i].heartbeat, expected[i][0]) << "sample " << i;
		EXPECT_EQ(dc.sample[i].bearing.degrees, expected[i][1]) << "sample " << i;
	}
}

// A value too large for its unit is refused with a report; the rest of the dive stays.
TEST_F(GitStorage, HugeNumbersAreRefusedAndTheDiveKept)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	commit_files(repo,
		     {
			 {"2017/01/14-Sat-10=20=30/Dive", "duration 30:00 min\n"},
			 {"2017/01/14-Sat-10=20=30/Divecomputer",
			  "maxdepth 1e9m\n  0:10 4.0m\n  0:20 1e9m 20.0°C\n  0:30 -5e12m\n  0:40 6.0m\n"},
		     });
	ASSERT_EQ(load(repo), 0);
	std::string errors = get_error_string();
	EXPECT_NE(errors.find("out of range"), std::string::npos) << errors;
	ASSERT_EQ(dive_table.nr, 1);
	const struct divecomputer &dc = dive_table.dives[0]->dc;
	EXPECT_GE(dc.maxdepth.mm, 0);
	ASSERT_EQ(dc.samples, 4);
	// a refused depth keeps the one before it; the other values of the line are read
	const int depths[] = {4000, 4000, 4000, 6000};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(dc.sample[i].depth.mm, depths[i]) << "sample " << i;
	EXPECT_EQ(dc.sample[1].temperature.mkelvin, 293150u);
}

// ---- incremental saves write the tree a full save writes ----

// The tree a save from scratch writes for the log in memory: every dive written anew into a new
// repository. The dives' stored ids and the saved commit are put back afterwards.
std::string full_save_tree(const std::string &dir)
{
	std::vector<std::string> ids;
	for (int i = 0; i < dive_table.nr; i++) {
		ids.emplace_back((const char *)dive_table.dives[i]->git_id, 20);
		invalidate_dive_cache(dive_table.dives[i]);
	}
	std::string saved = saved_git_id ? saved_git_id : "";
	init_repo(dir);
	EXPECT_EQ(save(dir), 0) << get_error_string();
	std::string tree = git(dir, "rev-parse main^{tree}");
	for (int i = 0; i < dive_table.nr; i++)
		memcpy(dive_table.dives[i]->git_id, ids[i].data(), 20);
	git_oid id;
	EXPECT_EQ(git_oid_fromstr(&id, saved.c_str()), 0);
	set_git_id(&id);
	return tree;
}

// Each save after a change reuses what it can (unchanged trips whole, unchanged dives by their
// stored trees) and must still write exactly the tree a save from scratch writes: trips across
// months, pictures, dives outside trips. The work tree and the index follow every save.
TEST_F(GitStorage, IncrementalSavesWriteTheTreeAFullSaveWrites)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	build_fixture();
	const timestamp_t mar = 1488362400; // 2017-03-01 10:00:00
	struct dive_trip *spring = make_trip(mar - 86400, "Spring");
	struct dive_trip *across = make_trip(mar + 27 * 86400, "Across");
	std::vector<struct dive *> dives = {make_dive(mar, 11),
					    make_dive(mar + 1800, 12),
					    make_dive(mar + 3600, 13),
					    make_dive(mar + 28 * 86400, 14),
					    make_dive(mar + 33 * 86400, 15),
					    make_dive(mar + 60 * 86400, 16)};
	for (struct dive *d : dives)
		record_dive(d);
	sort_table(&dive_table);
	for (int i = 0; i < 3; i++)
		add_dive_to_trip(dives[i], spring);
	add_dive_to_trip(dives[3], across);
	add_dive_to_trip(dives[4], across);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	reset();
	ASSERT_EQ(load(repo), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 8);

	auto by_number = [](int number) {
		for (int i = 0; i < dive_table.nr; i++)
			if (dive_table.dives[i]->number == number)
				return dive_table.dives[i];
		return (struct dive *)nullptr;
	};
	auto edit = [](struct dive *d) {
		ASSERT_NE(d, nullptr);
		d->rating = d->rating % 5 + 1;
		invalidate_dive_cache(d);
	};
	struct Step {
		const char *what;
		std::function<void()> change;
	} steps[] = {
	    {"nothing changed", [] {}},
	    {"a dive in a trip", [&] { edit(by_number(13)); }},
	    {"the trip's notes", [&] { by_number(14)->divetrip->notes = strdup("new notes"); }},
	    {"a site's name",
	     [] {
		     struct dive_site *ds = get_dive_site_by_uuid(0x0badf00d);
		     free(ds->name);
		     ds->name = strdup("Reef South");
	     }},
	    {"a dive with pictures", [&] { edit(by_number(7)); }},
	    {"a dive outside trips", [&] { edit(by_number(16)); }},
	    {"a dive moved to another trip",
	     [&] {
		     struct dive *d = by_number(15);
		     struct dive_trip *to = by_number(11)->divetrip;
		     remove_dive_from_trip(d, false);
		     add_dive_to_trip(d, to);
	     }},
	    {"a dive deleted", [&] { delete_single_dive(get_divenr(by_number(11))); }},
	};
	int n = 0;
	for (const Step &step : steps) {
		SCOPED_TRACE(step.what);
		step.change();
		ASSERT_EQ(save(repo), 0) << get_error_string();
		EXPECT_EQ(std::string(saved_git_id), git(repo, "rev-parse main"));
		std::string full = full_save_tree(tmp.file("full" + std::to_string(n++)));
		EXPECT_EQ(git(repo, "rev-parse main^{tree}"), full);
		EXPECT_EQ(git(repo, "status --porcelain"), "");
		EXPECT_EQ(git(repo, "diff --cached --name-only HEAD"), "");
	}
	EXPECT_EQ(commit_count(repo), 8);
	fsck_clean(repo);
}

// A log with many trips has them worked out several at once; the saves after it (the first,
// which hashes every trip, and the next, which finds them as they were) still write the tree a
// save from scratch writes.
TEST_F(GitStorage, ManyTripsGiveTheTreeAFullSaveWrites)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	for (int t = 0; t < 80; t++) {
		struct dive_trip *trip =
		    make_trip(T0 + t * 7 * 86400 - 3600, t % 2 ? "Reef" : "Wreck, North");
		for (int k = 0; k < 2; k++) {
			struct dive *d = make_dive(T0 + t * 7 * 86400 + k * 86400, 2 * t + k + 1);
			record_dive(d);
			add_dive_to_trip(d, trip);
		}
	}
	sort_table(&dive_table);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	reset();
	ASSERT_EQ(load(repo), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 160);
	for (int round = 0; round < 3; round++) {
		SCOPED_TRACE(round);
		struct dive *d = dive_table.dives[37 * round + 5];
		d->rating = round + 1;
		invalidate_dive_cache(d);
		ASSERT_EQ(save(repo), 0) << get_error_string();
		EXPECT_EQ(git(repo, "rev-parse main^{tree}"),
			  full_save_tree(tmp.file("full" + std::to_string(round))));
		EXPECT_EQ(git(repo, "status --porcelain"), "");
	}
	fsck_clean(repo);
}

// Dives in the same second share a folder name, the later one made unique by its id. A save
// that reuses their trip as stored and one that builds the trip from the dives' stored trees
// (after an edit of another dive in it) keep both names: only the edited dive's files change.
TEST_F(GitStorage, DivesInTheSameSecondKeepTheirNamesThroughIncrementalSaves)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	struct dive_trip *trip = make_trip(T0 - 3600, "Pair");
	struct dive_trip *other = make_trip(T0 + 10 * 86400, "Other");
	std::vector<struct dive *> dives = {make_dive(T0, 1), make_dive(T0, 2), make_dive(T0 + 7200, 3),
					    make_dive(T0 + 10 * 86400, 4)};
	for (struct dive *d : dives)
		record_dive(d);
	sort_table(&dive_table);
	dives[1]->rating = 2; // the pair's trees differ
	for (int i = 0; i < 3; i++)
		add_dive_to_trip(dives[i], trip);
	add_dive_to_trip(dives[3], other);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	reset();
	ASSERT_EQ(load(repo), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 4);
	std::string pair = git(repo, "ls-tree -d --name-only main:2017/01/14-Pair");
	ASSERT_NE(pair.find("~"), std::string::npos) << pair;

	ASSERT_EQ(save(repo), 0) << get_error_string();
	EXPECT_EQ(commit_count(repo), 1);
	for (int number : {4, 3}) {
		SCOPED_TRACE(number);
		struct dive *d = dive_table.dives[number - 1];
		ASSERT_EQ(d->number, number);
		d->visibility = 3;
		invalidate_dive_cache(d);
		ASSERT_EQ(save(repo), 0) << get_error_string();
		std::string changed = git(repo, "diff --name-only main~1 main");
		EXPECT_EQ(changed.find('\n'), std::string::npos) << changed;
		EXPECT_NE(changed.find("/Dive-" + std::to_string(number)), std::string::npos) << changed;
		EXPECT_EQ(git(repo, "ls-tree -d --name-only main:2017/01/14-Pair"), pair);
		EXPECT_EQ(git(repo, "status --porcelain"), "");
	}
	fsck_clean(repo);
}

// The work tree moves from one commit's tree to another through the files that differ alone,
// whatever the change: an edit, files removed and added in a folder, a file that becomes a
// folder of the same name, a folder gone and one new. Files in unchanged folders stay as they
// were on disk, the index follows, and the user's untracked file is kept.
TEST_F(GitStorage, CheckoutOfAnotherTreeWritesTheFilesThatDiffer)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	ASSERT_NO_FATAL_FAILURE(commit_files(
	    repo, {{"a", "1"}, {"d/x", "x"}, {"d/y", "y"}, {"t", "file"}, {"gone/k", "k"}, {"same/s", "s"}}));
	git(repo, "checkout -q -b other");
	git(repo, "rm -q -r d/x t gone");
	ASSERT_NO_FATAL_FAILURE(
	    commit_files(repo, {{"a", "2"}, {"d/z", "z"}, {"t/u", "now a folder"}, {"n/m", "m"}}));
	git(repo, "checkout -q main");
	write_file(repo + "/mine.txt", "mine");
	struct stat before;
	ASSERT_EQ(stat((repo + "/same/s").c_str(), &before), 0);

	const char *branch = nullptr;
	git_repository *r = open_repo(repo, &branch);
	ASSERT_NE(r, nullptr);
	git_object *parent = nullptr, *target = nullptr;
	ASSERT_EQ(git_revparse_single(&parent, r, "main^{commit}"), 0);
	ASSERT_EQ(git_revparse_single(&target, r, "other^{tree}"), 0);
	EXPECT_EQ(update_git_checkout(r, parent, (git_tree *)target), 0) << compat_last_error_message();
	git_object_free(parent);
	git_object_free(target);
	git_repository_free(r);
	free((void *)branch);

	EXPECT_EQ(run_command("cd '" + repo +
			      "' && find . -path ./.git -prune -o -type f -print | grep -v mine.txt | "
			      "sed 's|^./||' | sort"),
		  git(repo, "ls-tree -r --name-only other") + "\n");
	EXPECT_EQ(git(repo, "diff --cached --name-only other"), "");
	EXPECT_EQ(git(repo, "diff --name-only other"), "");
	EXPECT_EQ(read_file(repo + "/mine.txt"), "mine");
	struct stat after;
	ASSERT_EQ(stat((repo + "/same/s").c_str(), &after), 0);
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The index read for one save is kept for the next, and read again when it changed on disk in
// between: a file the user staged meanwhile stays staged, out of the saved commits.
TEST_F(GitStorage, AnIndexChangedBetweenSavesIsReadAgain)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	ASSERT_NO_FATAL_FAILURE(save_and_reload_dives(repo, 3));
	for (int round = 0; round < 3; round++) {
		SCOPED_TRACE(round);
		if (round == 1) {
			write_file(repo + "/notes.txt", "mine");
			git(repo, "add notes.txt");
		}
		dive_table.dives[round]->rating = 4;
		invalidate_dive_cache(dive_table.dives[round]);
		ASSERT_EQ(save(repo), 0) << get_error_string();
		EXPECT_EQ(git(repo, "status --porcelain"), round ? "A  notes.txt" : "");
		EXPECT_EQ(git(repo, "ls-tree -r --name-only main").find("notes.txt"), std::string::npos);
		EXPECT_EQ(git(repo, "diff --name-only"), "");
	}
	EXPECT_EQ(commit_count(repo), 4);
	fsck_clean(repo);
}

// Where the index file is not patched (an attributes file leaves the update to the library), the
// library's checkout keeps its index for the next one: only for the same index file, and read
// again when the file changed on disk since. Two repositories take turns, one with a file the user
// staged in between; each index ends as git would leave it.
TEST_F(GitStorage, AKeptIndexServesOnlyItsOwnFileAsItIsOnDisk)
{
	TempDir tmp;
	const std::string one = tmp.file("one"), two = tmp.file("two");
	for (const std::string &repo : {one, two}) {
		init_repo(repo);
		ASSERT_NO_FATAL_FAILURE(commit_files(repo, {{".gitattributes", "* -text\n"},
							    {"a", "1"},
							    {repo == one ? "only-one" : "only-two", "x"}}));
		git(repo, "checkout -q -b other");
		ASSERT_NO_FATAL_FAILURE(commit_files(repo, {{"a", "2"}}));
		git(repo, "checkout -q main");
	}
	// The work tree from the branch HEAD names to the other branch's tree, HEAD then naming it.
	auto switch_to = [](const std::string &repo, const char *from, const char *to) {
		const char *branch = nullptr;
		git_repository *r = open_repo(repo, &branch);
		ASSERT_NE(r, nullptr);
		git_object *parent = nullptr, *target = nullptr;
		ASSERT_EQ(git_revparse_single(&parent, r, (std::string(from) + "^{commit}").c_str()), 0);
		ASSERT_EQ(git_revparse_single(&target, r, (std::string(to) + "^{tree}").c_str()), 0);
		EXPECT_EQ(update_git_checkout(r, parent, (git_tree *)target), 0)
		    << compat_last_error_message();
		git_object_free(parent);
		git_object_free(target);
		git_repository_free(r);
		free((void *)branch);
		git(repo, std::string("symbolic-ref HEAD refs/heads/") + to);
	};
	ASSERT_NO_FATAL_FAILURE(switch_to(one, "main", "other"));
	EXPECT_EQ(git(one, "status --porcelain"), "");
	write_file(one + "/notes.txt", "mine");
	git(one, "add notes.txt");
	ASSERT_NO_FATAL_FAILURE(switch_to(one, "other", "main"));
	EXPECT_EQ(git(one, "status --porcelain"), "A  notes.txt");
	ASSERT_NO_FATAL_FAILURE(switch_to(two, "main", "other"));
	EXPECT_EQ(git(two, "status --porcelain"), "");
	EXPECT_EQ(git(two, "ls-files"), ".gitattributes\na\nonly-two");
	EXPECT_EQ(git(one, "status --porcelain"), "A  notes.txt");
	EXPECT_EQ(read_file(one + "/a"), "1");
	EXPECT_EQ(read_file(two + "/a"), "2");
}

// An index whose entry count is far beyond what its bytes hold is refused as damaged, without
// first making room for that many entries (which ended a save for want of memory).
TEST_F(GitStorage, AnIndexCountingMoreEntriesThanItHoldsIsRefused)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	ASSERT_NO_FATAL_FAILURE(save_and_reload_dives(repo, 2));
	std::string index = read_file(repo + "/.git/index");
	std::vector<std::string> paths;
	std::string written;
	ASSERT_TRUE(patchable_index(index, {""}, &paths, &written));
	EXPECT_EQ(paths.size(), std::stoul(git(repo, "ls-files | wc -l")));
	for (uint32_t count : {0xffffffffu, 0x3f000005u, (uint32_t)paths.size() + 1}) {
		SCOPED_TRACE(count);
		std::string damaged = index;
		for (int i = 0; i < 4; i++)
			damaged[8 + i] = (char)(count >> (24 - 8 * i));
		sha1(damaged.data(), damaged.size() - 20, (unsigned char *)&damaged[damaged.size() - 20]);
		paths.clear();
		EXPECT_FALSE(patchable_index(damaged, {""}, &paths, &written));
	}
}

// A save brings the work tree and the index to the saved tree by patching the index file where
// it can, and leaves the rest to the library: either way git finds them clean, the index's cached
// trees (which git commits from) give the saved tree, and a file staged by the user stays staged.
// A work-tree file the user changed is never overwritten.
TEST_F(GitStorage, WorkTreeAndIndexFollowEditsAdditionsAndTheirExceptions)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	ASSERT_NO_FATAL_FAILURE(save_and_reload_dives(repo, 4));
	// git writes the cached trees when it builds an index from a tree
	git(repo, "read-tree HEAD");
	write_file(repo + "/staged.txt", "mine");
	git(repo, "add staged.txt");

	struct Step {
		const char *what;
		void (*prepare)(const std::string &repo);
		void (*change)();
	} steps[] = {
	    {"edit", nullptr,
	     [] {
		     dive_table.dives[0]->rating = 5;
		     invalidate_dive_cache(dive_table.dives[0]);
	     }},
	    {"two edits", nullptr,
	     [] {
		     for (int i : {1, 3}) {
			     dive_table.dives[i]->visibility = 2;
			     invalidate_dive_cache(dive_table.dives[i]);
		     }
	     }},
	    {"added dive", nullptr, [] { record_dive(make_dive(T0 + 40 * 86400, 9)); }},
	    {"edit under an attributes file",
	     [](const std::string &repo) { write_file(repo + "/.gitattributes", "* text=auto\n"); },
	     [] {
		     dive_table.dives[2]->rating = 1;
		     invalidate_dive_cache(dive_table.dives[2]);
	     }},
	};
	for (const Step &step : steps) {
		SCOPED_TRACE(step.what);
		if (step.prepare)
			step.prepare(repo);
		step.change();
		ASSERT_EQ(save(repo), 0) << get_error_string();
		std::string untracked = git(repo, "ls-files --others --exclude-standard");
		EXPECT_EQ(git(repo, "status --porcelain"),
			  "A  staged.txt" + std::string(untracked.empty() ? "" : "\n?? .gitattributes"));
		EXPECT_EQ(git(repo, "diff --name-only"), "");
		EXPECT_EQ(git(repo, "diff --cached --name-only main"), "staged.txt");
		git(repo, "rm -q --cached staged.txt");
		// a stale cached tree would give other files (the index has no empty folders)
		EXPECT_EQ(git(repo, "ls-tree -r $(git -C '" + repo + "' write-tree)"),
			  git(repo, "ls-tree -r main"));
		git(repo, "add staged.txt");
	}
	fsck_clean(repo);

	// the user's own change to a dive's file stays, and the save says why the work tree lags
	std::string file = repo + "/" + git(repo, "ls-files | grep /Dive-1$");
	write_file(file, "changed by hand\n");
	dive_table.dives[0]->rating = 2;
	invalidate_dive_cache(dive_table.dives[0]);
	get_error_string();
	ASSERT_EQ(save(repo), 0);
	EXPECT_EQ(read_file(file), "changed by hand\n");
	EXPECT_NE(get_error_string().find("worktree is dirty"), std::string::npos);
	EXPECT_NE(git(repo, "show main:" + git(repo, "ls-files | grep /Dive-1$")).find("rating 2"),
		  std::string::npos);
}

TEST_F(GitStorage, AnIndexFileRemovedBetweenSavesIsRebuiltFromTheTree)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	ASSERT_NO_FATAL_FAILURE(save_and_reload_dives(repo, 3));
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		ASSERT_EQ(unlink((repo + "/.git/index").c_str()), 0);
		dive_table.dives[round]->rating = 4;
		invalidate_dive_cache(dive_table.dives[round]);
		ASSERT_EQ(save(repo), 0) << get_error_string();
		EXPECT_EQ(git(repo, "status --porcelain"), "");
		EXPECT_EQ(git(repo, "ls-files | wc -l"), git(repo, "ls-tree -r --name-only main | wc -l"));
	}
	fsck_clean(repo);
}

// Changes made to dives by other means than an edit reach the next save: a merge that
// renumbers the dives after it, and a save that drops an emptied site from its dives. A reload
// gives what was in memory.
TEST_F(GitStorage, RenumberedDivesAndDivesOfAnEmptiedSiteAreWrittenAgain)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	uint32_t site = make_site(0x517e, "Blue Hole");
	for (int i = 0; i < 5; i++)
		record_dive(make_dive(T0 + i * 3 * 3600, i + 1));
	dive_table.dives[4]->dive_site_uuid = site;
	ASSERT_EQ(save(repo), 0) << get_error_string();
	reset();
	ASSERT_EQ(load(repo), 0);
	ASSERT_EQ(dive_table.nr, 5);

	ASSERT_NE(merge_two_dives(dive_table.dives[1], dive_table.dives[2]), nullptr);
	struct dive_site *ds = get_dive_site_by_uuid(site);
	ASSERT_NE(ds, nullptr);
	free(ds->name);
	ds->name = nullptr;
	ASSERT_TRUE(dive_site_is_empty(ds));
	ASSERT_EQ(save(repo), 0) << get_error_string();
	std::vector<int> numbers;
	for (int i = 0; i < dive_table.nr; i++)
		numbers.push_back(dive_table.dives[i]->number);
	EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
	EXPECT_EQ(dive_table.dives[3]->dive_site_uuid, 0u);

	reset();
	ASSERT_EQ(load(repo), 0);
	ASSERT_EQ(dive_table.nr, 4);
	for (int i = 0; i < dive_table.nr; i++) {
		EXPECT_EQ(dive_table.dives[i]->number, numbers[i]) << i;
		EXPECT_EQ(dive_table.dives[i]->dive_site_uuid, 0u) << i;
	}
	EXPECT_EQ(git(repo, "grep -c divesiteid main -- . | wc -l"), "0");
	fsck_clean(repo);
}

} // namespace
