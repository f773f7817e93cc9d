// The record merge of log files changed on both sides: fields against the merge base, lists
// (cylinders, events, samples) whole, never line by line; and whole logs merged in randomized rounds.
#include "core/git/git-merge.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "git_storage_helpers.h"

namespace
{

// Fields and a one-entry cylinder list side by side, so a case can touch either alone. Several
// expected texts below spell these lines out again, so a change here has to be carried into them.
const std::string dive_base = "duration 45:00 min\n"
			      "rating 3\n"
			      "notes \"Reef\"\n"
			      "cylinder vol=12.0l workpressure=232.0bar description=\"12l\"\n";

// Samples start with two spaces, while the event has a single space before its time. The search
// for a doubled "  1:00" sample relies on this to pass over the event line.
const std::string dc_base = "model \"Perdix\"\n"
			    "event 1:00 type=25 name=\"gaschange\"\n"
			    "  0:00 0.0m\n"
			    "  1:00 10.0m\n"
			    "  2:00 12.0m\n";

std::string replace(std::string text, const std::string &from, const std::string &to)
{
	// Only the first match is replaced. A pattern that matches nothing fails the test, since the
	// side would otherwise equal the base and its case would prove nothing; the text then comes
	// back unchanged and the other cases still run.
	size_t at = text.find(from);
	EXPECT_NE(at, std::string::npos) << from;
	if (at != std::string::npos)
		text.replace(at, from.size(), to);
	return text;
}

} // namespace

TEST(GitMerge, RecordFieldsMergeAndListsNeverDouble)
{
	struct Case {
		const char *what;
		std::string base, ours, theirs;
		// The expected return value, false for a conflict. A conflict can still have a checked
		// result: with rating 3 turned into 4 here and 1 there, the output must hold our 4.
		bool clean;
		std::string merged; // empty: not checked
	} cases[] = {
	    {"notes here, cylinder there", dive_base, replace(dive_base, "\"Reef\"", "\"Reef, turtle\""),
	     replace(dive_base, "vol=12.0l", "vol=15.0l"), true,
	     "duration 45:00 min\nrating 3\nnotes \"Reef, turtle\"\n"
	     "cylinder vol=15.0l workpressure=232.0bar description=\"12l\"\n"},
	    {"a second cylinder there, rating here", dive_base, replace(dive_base, "rating 3", "rating 5"),
	     dive_base + "cylinder vol=7.0l workpressure=200.0bar\n", true,
	     "duration 45:00 min\nrating 5\nnotes \"Reef\"\n"
	     "cylinder vol=12.0l workpressure=232.0bar description=\"12l\"\n"
	     "cylinder vol=7.0l workpressure=200.0bar\n"},
	    {"the same change on both sides", dive_base, replace(dive_base, "rating 3", "rating 4"),
	     replace(dive_base, "rating 3", "rating 4"), true, replace(dive_base, "rating 3", "rating 4")},
	    {"one field both ways", dive_base, replace(dive_base, "rating 3", "rating 4"),
	     replace(dive_base, "rating 3", "rating 1"), false, replace(dive_base, "rating 3", "rating 4")},
	    {"a cylinder changed both ways", dive_base, replace(dive_base, "vol=12.0l", "vol=10.0l"),
	     replace(dive_base, "vol=12.0l", "vol=15.0l"), false, ""},
	    {"a field dropped there, another changed here", dive_base,
	     replace(dive_base, "duration 45:00", "duration 46:00"), replace(dive_base, "rating 3\n", ""),
	     true,
	     "duration 46:00 min\nnotes \"Reef\"\n"
	     "cylinder vol=12.0l workpressure=232.0bar description=\"12l\"\n"},
	    {"a field added on one side", dive_base, dive_base + "visibility 3\n", dive_base, true,
	     dive_base + "visibility 3\n"},
	    {"one sample both ways", dc_base, replace(dc_base, "1:00 10.0m", "1:00 11.0m"),
	     replace(dc_base, "1:00 10.0m", "1:00 9.0m"), false, ""},
	    {"an event here, a sample there", dc_base, replace(dc_base, "event 1:00", "event 1:30"),
	     replace(dc_base, "2:00 12.0m", "2:00 13.0m"), true,
	     "model \"Perdix\"\nevent 1:30 type=25 name=\"gaschange\"\n  0:00 0.0m\n  1:00 10.0m\n"
	     "  2:00 13.0m\n"},
	    {"a quoted text over lines", "notes \"a\nb\"\nrating 1\n", "notes \"a\nb\nc\"\nrating 1\n",
	     "notes \"a\nb\"\nrating 2\n", true, "notes \"a\nb\nc\"\nrating 2\n"},
	    {"both sides added the file alike", "", dive_base, dive_base, true, dive_base},
	    {"both sides added the file differently", "", dive_base,
	     replace(dive_base, "rating 3", "rating 2"), false, ""},
	};
	for (const Case &c : cases) {
		std::string merged;
		EXPECT_EQ(merge_log_record(c.base, c.ours, c.theirs, &merged), c.clean) << c.what;
		if (!c.merged.empty()) {
			EXPECT_EQ(merged, c.merged) << c.what;
		}
		// The merged list of samples never holds two lines of one time.
		size_t a = merged.find("  1:00"),
		       b = a == std::string::npos ? a : merged.find("  1:00", a + 1);
		EXPECT_EQ(b, std::string::npos) << c.what << "\n" << merged;
	}
}

// Randomized rounds over logs stored with and without dive identities: each side edits, moves,
// takes out of its trip or deletes dives in the program, and another program rewrites dives
// without their identity, moves them out of their trip or copies their folders with git. The merge
// must keep every dive neither side deleted exactly once, each copy once more, and speak of a
// delete only where a side made one. TOLVENMARK_MERGE_SEED picks another series of rounds.
namespace
{

const int DIVES = 8;

// Dive n of the log, its profile its own, so that only its own versions look alike.
struct dive *numbered_dive(int n, timestamp_t when)
{
	struct dive *d = new_dive(when, 1800);
	d->number = n;
	// 31 samples, one a minute, at the surface at both ends. At any sample between, two dives
	// differ by 200 per number: at i = 1, dive 1 has 9000 + 200 + 150 = 9350 and dive 2 has 9550.
	for (int i = 0; i <= 30; i++)
		add_depth_sample(&d->dc, i * 60, i == 0 || i == 30 ? 0 : 9000 + n * 200 + (i % 7) * 150);
	d->cylinder[0].type.size.mliter = 12000;
	return d;
}

// Dives are looked up by number because deleting and sorting shift their places in the table.
// Returns the first match, or null when there is none.
struct dive *dive_numbered(int n)
{
	for (int i = 0; i < dive_table.nr; i++)
		if (dive_table.dives[i]->number == n)
			return dive_table.dives[i];
	return nullptr;
}

// What one side did to each dive, indexed by dive number, so slot 0 stays unused. The test works
// out the expected counts and notices from these flags alone.
struct side_plan {
	bool deleted[DIVES + 1] = {}, changed[DIVES + 1] = {}, copied[DIVES + 1] = {};
};

} // namespace

class GitMergeRounds : public GitStorage
{
      protected:
	// The program's edits on one side, then another program's. Start times and trips of dive n
	// change only on side n % 2, so that no round holds a conflict that keeps two versions.
	void edit_side(const std::string &dir, const char *branch, int which, std::mt19937 &rnd,
		       side_plan *plan)
	{
		reset();
		ASSERT_EQ(load(dir, branch), 0) << get_error_string();
		for (int n = 1; n <= DIVES; n++) {
			struct dive *d = dive_numbered(n);
			ASSERT_TRUE(d) << n;
			// Values 4 and 5 have no case and leave the dive alone, so some dives stay unchanged
			// on a side.
			switch (rnd() % 6) {
			case 0:
				// Each side writes a different field, notes or buddy, so both edits of one dive
				// can be merged without a conflict.
				if (which == 0) {
					free(d->notes);
					d->notes = strdup("edited here");
				} else {
					free(d->buddy);
					d->buddy = strdup("edited there");
				}
				plan->changed[n] = true;
				break;
			case 1:
				if (n % 2 != which)
					break;
				// Shifts the start by 10 to 50 minutes. The dives lie a day apart, so their order
				// stays the same.
				d->when = d->dc.when = d->when + 600 * (1 + (timestamp_t)(rnd() % 5));
				plan->changed[n] = true;
				break;
			case 2:
				if (n % 2 != which || !d->divetrip)
					break;
				remove_dive_from_trip(d, false);
				d->tripflag = NO_TRIP;
				plan->changed[n] = true;
				break;
			case 3:
				delete_single_dive(get_divenr(d));
				plan->deleted[n] = true;
				break;
			}
			// A deletion leaves changed[n] false, so d is not used again after delete_single_dive.
			if (plan->changed[n])
				invalidate_dive_cache(d);
		}
		sort_table(&dive_table);
		ASSERT_EQ(save(dir, false, branch), 0) << get_error_string();

		// Another program works on the branch with git.
		std::string script;
		for (int n = 1; n <= DIVES; n++) {
			if (plan->deleted[n])
				continue;
			// Shell code that puts the folder holding Dive-n into D and stops the chain if there
			// is none. Names with a "~" are passed over, so the copies made below are not taken
			// for the original.
			std::string find = "D=$(git ls-files | sed -n 's|/Dive-" + std::to_string(n) +
					   "$||p' | grep -v '~' | head -1) && test -n \"$D\" && ";
			switch (rnd() % 4) {
			case 0: // an older program rewrites it, and maybe takes it out of its trip
				script += find + "sed -i '/^Identity /d' \"$D/Dive-" + std::to_string(n) +
					  "\" && echo 'rating 3' >> \"$D/Dive-" + std::to_string(n) +
					  "\" && ";
				// Takes a folder up one level, from year/month/trip/dive to year/month/dive,
				// unless that name is taken. The closing ";" instead of "&&" lets the script go on
				// when the move is skipped.
				if (n % 2 == which)
					script +=
					    "case \"$D\" in [0-9][0-9][0-9][0-9]/[0-9][0-9]/*/*) N=$(dirname "
					    "\"$(dirname "
					    "\"$D\")\")/$(basename \"$D\") && test ! -e \"$N\" && git mv "
					    "\"$D\" \"$N\";; esac; ";
				plan->changed[n] = true;
				break;
			case 1:
				// The suffix ends in the side's number, so copies of one dive made on both sides
				// get different folder names and both count in the merge.
				script +=
				    find + "cp -r \"$D\" \"$D~c0ffee" + std::to_string(which) + "\" && ";
				plan->copied[n] = true;
				break;
			}
		}
		// With no rewrite or copy drawn there is nothing to commit, and git commit would return an
		// error.
		if (!script.empty()) {
			int status = -1;
			std::string out = run_command(
			    "cd '" + dir + "' && git checkout -q -f " + branch + " && " + script +
				"git add -A && git -c user.name=Other -c user.email=o@example.com commit "
				"-q -m 'another program' && git checkout -q -f main 2>&1",
			    &status);
			ASSERT_EQ(status, 0) << out;
		}
	}
};

TEST_F(GitMergeRounds, NothingLostOrDoubled)
{
	const char *env = getenv("TOLVENMARK_MERGE_SEED");
	unsigned series = env ? (unsigned)strtoul(env, nullptr, 10) : 1;
	for (int round = 0; round < 8; round++) {
		// Series 3 gives seeds 3000 to 3007. The trace prints the seed of a failing round, and
		// dividing it by 1000 gives the series to set for a rerun.
		unsigned seed = series * 1000 + (unsigned)round;
		bool old_log = round % 2;
		SCOPED_TRACE("seed " + std::to_string(seed) + (old_log ? ", old log" : ""));
		std::mt19937 rnd(seed);
		TempDir tmp;
		std::string dir = tmp.file("log");
		init_repo(dir);
		reset();
		struct dive_trip *trip = make_trip(T0, "Reef");
		for (int n = 1; n <= DIVES; n++) {
			struct dive *d = numbered_dive(n, T0 + (n - 1) * 86400);
			record_dive(d);
			if (n <= DIVES / 2)
				add_dive_to_trip(d, trip);
		}
		sort_table(&dive_table);
		ASSERT_EQ(save(dir), 0) << get_error_string();
		// The identities are stripped before the branches are made, so the merge base and both
		// sides start without them.
		if (old_log) {
			int status = -1;
			run_command(
			    "cd '" + dir +
				"' && git checkout -q -f main && find . -path ./.git -prune -o "
				"-type f -name 'Dive-*' -exec sed -i '/^Identity /d' {} + && git commit -q "
				"-a -m old",
			    &status);
			ASSERT_EQ(status, 0);
		}
		git(dir, "branch ours main");
		git(dir, "branch theirs main");
		side_plan plans[2];
		// Both calls draw from one generator, so their order is part of what a seed means.
		edit_side(dir, "ours", 0, rnd, &plans[0]);
		edit_side(dir, "theirs", 1, rnd, &plans[1]);
		// A failed ASSERT in edit_side returns only from that function, so the round has to be
		// stopped here.
		if (HasFatalFailure())
			return;

		git_repository *repo = nullptr;
		ASSERT_EQ(git_repository_open(&repo, dir.c_str()), 0);
		git_tree *trees[3] = {};
		// The order is base, ours, theirs, as passed to merge_log_trees. The ^{tree} suffix makes
		// git resolve each branch to its tree, which the cast below needs.
		const char *names[3] = {"main^{tree}", "ours^{tree}", "theirs^{tree}"};
		for (int i = 0; i < 3; i++) {
			git_object *obj = nullptr;
			ASSERT_EQ(git_revparse_single(&obj, repo, names[i]), 0);
			trees[i] = (git_tree *)obj;
		}
		log_merge_result merged;
		std::string why;
		int ret = merge_log_trees(repo, trees[0], trees[1], trees[2], &merged, &why);
		for (git_tree *t : trees)
			git_tree_free(t);
		git_repository_free(repo);
		ASSERT_EQ(ret, 0) << why;
		char hex[GIT_OID_HEXSZ + 1];
		git_oid_tostr(hex, sizeof(hex), &merged.tree);
		// The merge yields only a tree, so it is wrapped in a commit with both sides as parents
		// and given a branch name that load can open.
		std::string commit =
		    git(dir, std::string("commit-tree ") + hex + " -p ours -p theirs -m merged");
		git(dir, "branch merged " + commit);
		std::string said;
		for (const std::string &n : merged.notices)
			said += n + "\n";

		reset();
		ASSERT_EQ(load(dir, "merged"), 0) << get_error_string();
		for (int n = 1; n <= DIVES; n++) {
			const side_plan &o = plans[0], &t = plans[1];
			// A deletion holds unless the other side changed the dive. Copies are added on top: a
			// dive deleted on ours, and copied but not changed on theirs, gives 0 + 1 = 1.
			int expected = o.deleted[n] && t.deleted[n]    ? 0
				       : o.deleted[n] && !t.changed[n] ? 0
				       : t.deleted[n] && !o.changed[n] ? 0
								       : 1;
			expected += o.copied[n] + t.copied[n];
			int found = 0;
			for (int i = 0; i < dive_table.nr; i++)
				found += dive_table.dives[i]->number == n;
			EXPECT_EQ(found, expected) << "dive " << n << "\n" << said;
			bool told =
			    said.find("Dive " + std::to_string(n) + " was deleted") != std::string::npos;
			// A notice is due just when one side deleted the dive and the other changed it.
			// Deletions on both sides, or of a dive the other side left unchanged, must pass
			// without one.
			EXPECT_EQ(told, (o.deleted[n] && !t.deleted[n] && t.changed[n]) ||
					    (t.deleted[n] && !o.deleted[n] && o.changed[n]))
			    << "dive " << n << "\n"
			    << said;
		}
		EXPECT_EQ(said.find("both versions are kept"), std::string::npos) << said;
		// A copied folder starts with its original's files, including any Identity line, so a
		// merge that kept both as they are would fail here.
		std::set<uint64_t> identities;
		for (int i = 0; i < dive_table.nr; i++)
			EXPECT_TRUE(identities.insert(dive_table.dives[i]->identity).second)
			    << "two dives, one identity";
	}
}
