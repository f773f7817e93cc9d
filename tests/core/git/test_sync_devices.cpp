// Two devices editing one cloud log offline, on a log with a trip that spans two months, a trip
// of four dives and a dive of its own: which dives each device holds after both have synced, a
// save and a reload, and what the diver is told; also with changes another program made with git
// (an older program that writes no dive identity, a folder copied by hand). And a sync right
// after a kill left the lock of the remote-tracking branch.
#include "core/divelist.h"
#include "core/parse.h"
#include "core/git/git-format.h"
#include "core/git/git-sync.h"
#include "core/git/savelock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <functional>
#include <map>

#include "two_devices.h"

static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());

namespace
{

// Red Sea: dives 1 to 3 in January and 4 in February; Bonaire: dives 5 to 8 in March; dive 9 in
// April, in no trip.
const timestamp_t JAN28 = 1485597600; // 2017-01-28 10:00:00
const timestamp_t DAY = 86400;
const timestamp_t START[] = {0,
			     JAN28,
			     JAN28 + 2 * DAY,
			     JAN28 + 3 * DAY,
			     JAN28 + 4 * DAY,
			     JAN28 + 41 * DAY,
			     JAN28 + 42 * DAY,
			     JAN28 + 43 * DAY,
			     JAN28 + 44 * DAY,
			     JAN28 + 63 * DAY};

struct dive *make_dive(int n, timestamp_t when, struct dive_trip *trip)
{
	struct dive *d = new_dive(when, 40 * 60);
	d->number = n;
	for (int i = 0; i <= 40; i++)
		add_depth_sample(&d->dc, i * 60, i == 0 || i == 40 ? 0 : 15000 + n * 100 + i * 10);
	d->cylinder[0].type.size.mliter = 12000;
	d->cylinder[0].type.workingpressure.mbar = 232000;
	record_dive(d);
	if (trip)
		add_dive_to_trip(d, trip);
	return d;
}

void build_log()
{
	struct dive_trip *red = nullptr, *bonaire = nullptr;
	for (int n = 1; n <= 9; n++) {
		struct dive *d = make_dive(n, START[n], nullptr);
		if (n <= 4) {
			if (!red)
				red = create_and_hookup_trip_from_dive(d);
			else
				add_dive_to_trip(d, red);
		} else if (n <= 8) {
			if (!bonaire)
				bonaire = create_and_hookup_trip_from_dive(d);
			else
				add_dive_to_trip(d, bonaire);
		}
	}
	free(red->location);
	red->location = strdup("Red Sea, Egypt");
	free(bonaire->location);
	bonaire->location = strdup("Bonaire");
	sort_table(&dive_table);
}

std::vector<struct dive *> numbered(int n)
{
	std::vector<struct dive *> out;
	for (int i = 0; i < dive_table.nr; i++)
		if (dive_table.dives[i]->number == n)
			out.push_back(dive_table.dives[i]);
	return out;
}

struct dive *one(int n)
{
	std::vector<struct dive *> d = numbered(n);
	EXPECT_EQ(d.size(), 1u) << "dive " << n;
	return d.empty() ? nullptr : d[0];
}

void remove_dive(int n)
{
	struct dive *d = one(n);
	if (d)
		delete_single_dive(get_divenr(d));
}

void edit_notes(int n, const char *text)
{
	struct dive *d = one(n);
	if (d)
		set_notes(d, text);
}

// The log as "number:trip" for each dive in time order ("-" for no trip).
std::string layout()
{
	std::string out;
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *d = dive_table.dives[i];
		out += (out.empty() ? "" : " ") + std::to_string(d->number) + ":" +
		       (d->divetrip ? d->divetrip->location : "-");
	}
	return out;
}

const char *const RED = "Red Sea, Egypt";

std::string standard_layout(std::initializer_list<int> gone)
{
	std::string out;
	for (int n = 1; n <= 9; n++) {
		if (std::find(gone.begin(), gone.end(), n) != gone.end())
			continue;
		out += (out.empty() ? "" : " ") + std::to_string(n) + ":" +
		       (n <= 4	 ? RED
			: n <= 8 ? "Bonaire"
				 : "-");
	}
	return out;
}

struct Row;

class SyncDevices : public TwoDevices
{
      protected:
	void run(const std::vector<Row> &rows);
};

struct Row {
	const char *what;
	std::function<void()> edit_a, edit_b;
	std::string expected_layout;
	std::function<void()> check;
	const char *notice; // said to A; none: nothing is said
	bool old_log;	    // stored by a program that kept no dive identities
	// Shell commands another program runs with git in the device's cache after the device's own
	// edits (committed for it); $DIVE7 is the folder of dive 7.
	const char *outside_a = nullptr, *outside_b = nullptr;
};

// Dive 7 of the log: Bonaire, 2017-03-12 10:00.
const std::string DIVE7 =
    "DIVE7=$(git ls-files | sed -n 's|/Dive-7$||p' | grep -E '^2017/03/[^/]+/12-[A-Za-z]+-10=00=00$'); "
    "test -n \"$DIVE7\" && ";

} // namespace

// Each row: edits on A and on B made offline, B syncs first, then A (which merges); then A saves
// once more for something unrelated and both reload. Both devices must then hold the expected log.
void SyncDevices::run(const std::vector<Row> &rows)
{
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		new_account();
		seed_remote_with(build_log, r.old_log);
		ASSERT_EQ(open_as('A'), 0) << get_error_string();
		ASSERT_EQ(layout(), standard_layout({}));
		ASSERT_EQ(open_as('B'), 0) << get_error_string();

		auto outside = [this](const char *script) {
			if (script)
				sh("cd " + shell_quote(cache()) + " && " + DIVE7 + script + " && " + GIT +
				   "add -A && " + GIT + "commit -q -m 'another program'");
		};
		ASSERT_EQ(open_as('A', false), 0);
		r.edit_a();
		ASSERT_EQ(save_as('A', false), 0) << get_error_string();
		outside(r.outside_a);
		ASSERT_EQ(open_as('B', false), 0);
		r.edit_b();
		ASSERT_EQ(save_as('B', false), 0) << get_error_string();
		outside(r.outside_b);
		ASSERT_EQ(open_as('B'), 0) << get_error_string();

		get_error_string();
		take_sync_notices();
		ASSERT_EQ(open_as('A'), 0) << get_error_string();
		std::string said = get_error_string(), notices = take_sync_notices();
		if (r.notice) {
			EXPECT_TRUE(contains(said, r.notice)) << said;
			EXPECT_TRUE(contains(notices, r.notice)) << notices;
		} else {
			EXPECT_EQ(said, "");
			EXPECT_EQ(notices, "");
		}
		auto check = [&r](const char *when) {
			SCOPED_TRACE(when);
			if (!r.expected_layout.empty()) {
				EXPECT_EQ(layout(), r.expected_layout);
			}
			r.check();
			std::map<uint64_t, int> identities;
			for (int i = 0; i < dive_table.nr; i++)
				EXPECT_EQ(++identities[dive_table.dives[i]->identity], 1)
				    << "two dives, one identity";
		};
		check("A after the merge");

		// Something unrelated saved on A, then both devices start again.
		set_notes(one(1), "unrelated");
		ASSERT_EQ(save_as('A'), 0) << get_error_string();
		ASSERT_EQ(open_as('A'), 0) << get_error_string();
		check("A after a save");
		EXPECT_EQ(git_cache("status --porcelain"), "");
		EXPECT_EQ(git_cache("rev-parse HEAD"),
			  trim(sh(GIT + "-C " + shell_quote(server->bare(account)) + " rev-parse " +
				  shell_quote(account))));
		ASSERT_EQ(open_as('B'), 0) << get_error_string();
		check("B");
		EXPECT_EQ(notes_of(one(1)), "unrelated");
	}
}

TEST_F(SyncDevices, ConflictsStayKeptThroughSavesAndLoads)
{
	run({
	    {"same field on both: visibility 1 on A, 4 on B",
	     [] {
		     one(6)->visibility = 1;
		     invalidate_dive_cache(one(6));
	     },
	     [] {
		     one(6)->visibility = 4;
		     invalidate_dive_cache(one(6));
	     },
	     "",
	     [] {
		     std::vector<struct dive *> d = numbered(6);
		     ASSERT_EQ(d.size(), 2u);
		     EXPECT_EQ(d[0]->visibility + d[1]->visibility, 5);
		     EXPECT_NE(d[0]->identity, d[1]->identity);
		     int marked = 0;
		     for (struct dive *x : d)
			     marked += notes_of(x).find("Copy from another device") == 0;
		     EXPECT_EQ(marked, 1);
		     EXPECT_EQ(dive_table.nr, 10);
	     },
	     "Dive 6 was changed on this device and on another; both versions are kept: the other "
	     "device's version is the dive beside it whose notes begin with \"Copy from another "
	     "device\"",
	     false},
	    {"both add a cylinder to one dive",
	     [] {
		     one(2)->cylinder[1].type.size.mliter = 10000;
		     invalidate_dive_cache(one(2));
	     },
	     [] {
		     one(2)->cylinder[1].type.size.mliter = 7000;
		     invalidate_dive_cache(one(2));
	     },
	     "",
	     [] {
		     std::vector<struct dive *> d = numbered(2);
		     ASSERT_EQ(d.size(), 2u);
		     EXPECT_EQ(cylinders(d[0]), 2);
		     EXPECT_EQ(cylinders(d[1]), 2);
		     EXPECT_EQ(d[0]->cylinder[1].type.size.mliter + d[1]->cylinder[1].type.size.mliter,
			       17000);
	     },
	     "Dive 2 was changed on this device and on another; both versions are kept", false},
	    {"deleted on A, edited on B: the edit comes back", [] { remove_dive(8); },
	     [] { edit_notes(8, "Turtle"); }, standard_layout({}),
	     [] { EXPECT_EQ(notes_of(one(8)), "Turtle"); },
	     "Dive 8 was deleted on this device but changed on another; the changed dive is kept", false},
	});
}

TEST_F(SyncDevices, MovedDivesMatchByIdentity)
{
	run({
	    {"start time one hour later on A, notes on B",
	     [] {
		     struct dive *d = one(7);
		     d->when = d->dc.when = START[7] + 3600;
		     invalidate_dive_cache(d);
	     },
	     [] { edit_notes(7, "Seahorse"); }, standard_layout({}),
	     [] {
		     EXPECT_EQ(one(7)->when, START[7] + 3600);
		     EXPECT_EQ(notes_of(one(7)), "Seahorse");
	     },
	     nullptr, false},
	    {"start time on A, notes on B, in a log stored without identities",
	     [] {
		     struct dive *d = one(3);
		     d->when = d->dc.when = START[3] - 1800;
		     invalidate_dive_cache(d);
	     },
	     [] { edit_notes(3, "Dolphins"); }, standard_layout({}),
	     [] {
		     EXPECT_EQ(one(3)->when, START[3] - 1800);
		     EXPECT_EQ(notes_of(one(3)), "Dolphins");
	     },
	     nullptr, true},
	    {"a dive added before the trip's first dive on A, the trip's last dive edited on B",
	     [] {
		     struct dive_trip *bonaire = one(5)->divetrip;
		     make_dive(10, START[5] - DAY, bonaire);
		     sort_table(&dive_table);
	     },
	     [] { edit_notes(8, "Tarpon"); },
	     "1:Red Sea, Egypt 2:Red Sea, Egypt 3:Red Sea, Egypt 4:Red Sea, Egypt 10:Bonaire 5:Bonaire "
	     "6:Bonaire 7:Bonaire 8:Bonaire 9:-",
	     [] { EXPECT_EQ(notes_of(one(8)), "Tarpon"); }, nullptr, false},
	});
}

// Deleting a trip's first or only other-month dive renames the folders of its other dives.
TEST_F(SyncDevices, DeletesAcrossRenamedFolders)
{
	run({
	    {"the trip's first dive deleted on A, a sibling edited on B", [] { remove_dive(5); },
	     [] { edit_notes(6, "Frogfish"); }, standard_layout({5}),
	     [] { EXPECT_EQ(notes_of(one(6)), "Frogfish"); }, nullptr, false},
	    {"the only other-month dive deleted on A, a sibling deleted on B", [] { remove_dive(4); },
	     [] { remove_dive(2); }, standard_layout({2, 4}), [] {}, nullptr, false},
	    {"the only other-month dive deleted on A, a sibling edited on B", [] { remove_dive(4); },
	     [] { edit_notes(3, "Reef shark"); }, standard_layout({4}),
	     [] { EXPECT_EQ(notes_of(one(3)), "Reef shark"); }, nullptr, false},
	    {"dives 6 and 5 deleted on A, dive 5 on B",
	     [] {
		     remove_dive(6);
		     remove_dive(5);
	     },
	     [] { remove_dive(5); }, standard_layout({5, 6}), [] {}, nullptr, false},
	    {"both delete the same dive", [] { remove_dive(9); }, [] { remove_dive(9); },
	     standard_layout({9}), [] {}, nullptr, false},
	});
}

// An older program that writes no dive identity rewrites a dive and moves it out of its trip,
// while this program moves the same dive's start and edits it: the folder and the identity both
// differ from the base, yet it is one dive, moved, not deleted.
TEST_F(SyncDevices, OlderProgramMovesAndRewrites)
{
	const char *older = "N=2017/03/$(basename \"$DIVE7\") && git mv \"$DIVE7\" \"$N\" && "
			    "sed -i '/^Identity /d' \"$N/Dive-7\" && echo 'rating 3' >> \"$N/Dive-7\"";
	auto later_start = [] {
		struct dive *d = one(7);
		d->when = d->dc.when = START[7] + 3600;
		set_notes(d, "Seahorse");
	};
	auto one_dive = [] {
		struct dive *d = one(7);
		ASSERT_TRUE(d);
		EXPECT_EQ(d->when, START[7] + 3600);
		EXPECT_EQ(notes_of(d), "Seahorse");
		EXPECT_EQ(d->rating, 3);
		EXPECT_EQ(dive_table.nr, 9);
	};
	std::string out_of_trip = "1:Red Sea, Egypt 2:Red Sea, Egypt 3:Red Sea, Egypt 4:Red Sea, Egypt "
				  "5:Bonaire 6:Bonaire 7:- 8:Bonaire 9:-";
	run({
	    {"older program on B, log stored without identities", later_start, [] {}, out_of_trip, one_dive,
	     nullptr, true, nullptr, older},
	    {"older program on B, log with identities", later_start, [] {}, out_of_trip, one_dive, nullptr,
	     false, nullptr, older},
	    {"older program on A, which merges", [] {}, later_start, out_of_trip, one_dive, nullptr, true,
	     older, nullptr},
	});
}

// A dive folder copied with git, identity and all, on one device, and the dive edited on the other:
// the copy is a dive of its own, the edit lands on the original, and nobody is told of a delete.
TEST_F(SyncDevices, CopiedFolderKeepsItsOriginal)
{
	const char *copy = "cp -r \"$DIVE7\" \"$DIVE7~0c0ffee\"";
	auto edit = [] { edit_notes(7, "Seahorse"); };
	auto original_and_copy = [] {
		std::vector<struct dive *> d = numbered(7);
		ASSERT_EQ(d.size(), 2u);
		EXPECT_EQ(d[0]->when, START[7]);
		EXPECT_EQ(d[1]->when, START[7]);
		EXPECT_EQ((notes_of(d[0]) == "Seahorse") + (notes_of(d[1]) == "Seahorse"), 1);
		EXPECT_EQ(dive_table.nr, 10);
	};
	run({
	    {"copied on A, edited on B", [] {}, edit, "", original_and_copy, nullptr, false, copy, nullptr},
	    {"copied on B, edited on A, log stored without identities", edit, [] {}, "", original_and_copy,
	     nullptr, true, nullptr, copy},
	    {"copied on B, edited on A", edit, [] {}, "", original_and_copy, nullptr, false, nullptr, copy},
	});
}

// A copy of the program killed while it held the writer lock of the repository at dir.
static void killed_while_writing(const std::string &dir)
{
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		alarm(30);
		git_repository *repo = nullptr;
		if (git_repository_open(&repo, dir.c_str()) != 0 || take_writer_lock(repo) != 0)
			_exit(3);
		raise(SIGKILL);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// A sync killed while the library moved the remote-tracking branch left its lock, and the next sync
// comes at once. Only a copy of the program holding the writer lock syncs, and the lock's record
// tells the next one that its writer was killed: the lock goes, and the sync goes on. One a running
// process holds stays, and so does a fresh one of another writer (git, or a writer that cannot be
// told) until it is a minute old; the diver then hears what blocks the sync, not that the server
// failed.
TEST_F(SyncDevices, StaleRemoteTrackingLock)
{
	struct Case {
		const char *what;
		bool killed; // a copy of the program, while it synced
		bool held_open, other_owner;
		time_t age;
		const char *said; // "": nothing
		bool synced;
	} cases[] = {
	    {"left by a killed sync", true, false, false, 0, "", true},
	    {"held open by a running process", false, true, false, 0,
	     "Another program is using the local copy of the dive log", false},
	    {"held open by a running process, an hour old", false, true, false, 3600,
	     "Another program is using the local copy of the dive log", false},
	    {"of another writer, fresh", false, false, false, 0,
	     "An interrupted sync left a lock; it will be cleared in ", false},
	    {"of another writer, two minutes old", false, false, false, 120, "", true},
	    {"of another owner, fresh", false, false, true, 0,
	     "An interrupted sync left a lock; it will be cleared in ", false},
	    {"of another owner, an hour old", false, false, true, 3600, "", true},
	    {"left by a killed sync, held open by a running process", true, true, false, 0,
	     "Another program is using the local copy of the dive log", false},
	};
	new_account();
	seed_remote(2);
	ASSERT_EQ(open_as('A'), 0) << get_error_string();
	ASSERT_EQ(open_as('B'), 0) << get_error_string();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.other_owner && geteuid() != 0)
			continue; // only root hands a file to another owner
		ASSERT_EQ(open_as('B'), 0) << get_error_string();
		set_notes(dive_number(1), c.what);
		ASSERT_EQ(save_as('B'), 0) << get_error_string();

		become('A');
		if (c.killed) {
			ASSERT_NO_FATAL_FAILURE(killed_while_writing(cache()));
		}
		std::string lock = cache() + "/.git/refs/remotes/origin/" + account + ".lock";
		write_file(lock, "");
		int fd = c.held_open ? open(lock.c_str(), O_RDONLY) : -1;
		if (c.other_owner) {
			ASSERT_EQ(chown(lock.c_str(), 4242, 4242), 0);
		}
		if (c.age) {
			struct utimbuf old = {time(nullptr) - c.age, time(nullptr) - c.age};
			ASSERT_EQ(utime(lock.c_str(), &old), 0);
		}
		get_error_string();
		ASSERT_EQ(open_as('A'), 0);
		std::string said = get_error_string();
		if (*c.said) {
			EXPECT_TRUE(contains(said, c.said)) << said;
		} else {
			EXPECT_EQ(said, "");
		}
		EXPECT_FALSE(contains(said, "Cannot sync with cloud server")) << said;
		EXPECT_EQ(exists(lock), !c.synced);
		EXPECT_EQ(notes_of(dive_number(1)) == c.what, c.synced);
		if (fd >= 0)
			close(fd);
		unlink(lock.c_str());
	}

	// A's offline edit reaches the server again.
	ASSERT_EQ(open_as('A'), 0) << get_error_string();
	set_notes(dive_number(2), "from A");
	ASSERT_EQ(save_as('A'), 0) << get_error_string();
	EXPECT_EQ(git_cache("rev-parse HEAD"), trim(sh(GIT + "-C " + shell_quote(server->bare(account)) +
						       " rev-parse " + shell_quote(account))));
}
