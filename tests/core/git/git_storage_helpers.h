/*
 * Tests here drive the storage code against real repositories. A repository is made with init_repo
 * and commit_files, written and read by the program's own code through save and load, and then
 * looked at from outside with git, commit_count and fsck_clean. Dives, trips and sites live in
 * global tables, which GitStorage::reset empties before and after each test. The same reset stands
 * between saving and loading in save_and_reload_dives, so that what is found afterwards came out
 * of the repository.
 */
#ifndef TESTS_CORE_GIT_GIT_STORAGE_HELPERS_H
#define TESTS_CORE_GIT_GIT_STORAGE_HELPERS_H

// Repositories built and checked with the git command line, the fixture that clears the log
// around each test, and small dive builders, for the git storage tests.
#include "core/git/git-access.h"
#include "core/git/git-compat.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/git/git-sync.h"
#include "core/git/load-git.h"
#include "core/membuffer.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/qthelper-net.h"
#include "core/git/save-git.h"
#include "core/save-xml.h"
#include "core/tag.h"
#include "support/testdive.h"
#include "support/tempdir.h"
namespace
{

// Runs git in dir with a fixed identity, so commits don't depend on the machine's configuration.
// Error output is merged into the result, which lets a failed assertion print it. Both strings go
// through a shell: dir is put in single quotes and must not contain one, while args is pasted as
// it stands and brings its own quoting.
inline std::string git(const std::string &dir, const std::string &args, int *status = nullptr)
{
	std::string out = run_command(
	    "git -C '" + dir + "' -c user.name=Tester -c user.email=tester@example.com " + args + " 2>&1",
	    status);
	// Without the final newline a hash or a number compares directly with a plain string. The
	// empty check comes first because back() needs at least one character.
	while (!out.empty() && out.back() == '\n')
		out.pop_back();
	return out;
}

// The identity is also stored in the repository's own configuration, for commits made there
// without the options that git() adds. A failed assertion leaves just this function, so the caller
// runs on.
inline void init_repo(const std::string &dir, const char *branch = "main")
{
	int status = -1;
	run_command("git init -q -b " + std::string(branch) + " '" + dir + "'", &status);
	ASSERT_EQ(status, 0);
	git(dir, "config user.name Tester");
	git(dir, "config user.email tester@example.com");
}

// Writes path and content pairs below dir and commits the whole working tree; "add -A" also stages
// files changed or deleted beforehand. If nothing differs from the last commit, git commit fails
// and so does the assertion.
inline void commit_files(const std::string &dir,
			 const std::vector<std::pair<std::string, std::string>> &files,
			 const std::string &message = "fixture")
{
	for (const auto &f : files) {
		std::string path = dir + "/" + f.first;
		// The file can't be created before its directory exists: for "a/b/c" this makes dir/a/b.
		run_command("mkdir -p \"$(dirname '" + path + "')\"");
		write_file(path, f.second);
	}
	int status = -1;
	git(dir, "add -A", &status);
	ASSERT_EQ(status, 0);
	std::string out = git(dir, "commit -q -m '" + message + "'", &status);
	ASSERT_EQ(status, 0) << out;
}

// Joins the two parts into the program's own syntax, "/tmp/x" and "main" giving "/tmp/x[main]".
// The checks are EXPECT because gtest's fatal assertions can't be used in a function that returns
// a value; after a failure the bad handle is still returned.
inline git_repository *open_repo(const std::string &dir, const char **branch, const char *name = "main")
{
	std::string storage = dir + "[" + name + "]";
	git_repository *repo = is_git_repository(storage.c_str(), branch, nullptr, false);
	EXPECT_NE(repo, nullptr);
	EXPECT_NE(repo, unusable_git_repository);
	return repo;
}

// Returns the loader's result, 0 for success. The table is sorted afterwards so that tests can
// address dives by index in date order.
inline int load(const std::string &dir, const char *name = "main")
{
	const char *branch = nullptr;
	git_repository *repo = open_repo(dir, &branch, name);
	int ret = git_load_dives(repo, branch);
	sort_table(&dive_table);
	return ret;
}

// Opens the repository anew for each save, so commits made in between with the git command are
// seen. The remote is null because these repositories are local.
inline int save(const std::string &dir, bool select_only = false, const char *name = "main")
{
	const char *branch = nullptr;
	git_repository *repo = open_repo(dir, &branch, name);
	return git_save_dives(repo, branch, nullptr, select_only);
}

// Searches the text as well as the exit status, so a complaint that git prints without failing
// still counts. This relies on git() merging error output into its result. Dangling objects are
// left out, since unreachable leftovers are no damage.
inline void fsck_clean(const std::string &dir)
{
	int status = -1;
	std::string out = git(dir, "fsck --strict --no-dangling", &status);
	EXPECT_EQ(status, 0) << out;
	EXPECT_EQ(out.find("error"), std::string::npos) << out;
	EXPECT_EQ(out.find("warning"), std::string::npos) << out;
}

// The library is started once for the suite and shut down with a matching call, while the
// program's global state is emptied around each test.
class GitStorage : public ::testing::Test
{
      protected:
	static void SetUpTestSuite() { git_libgit2_init(); }
	static void TearDownTestSuite() { git_libgit2_shutdown(); }
	void SetUp() override
	{
		reset();
		// Reading the error text also empties it, so a message left by an earlier test can't show
		// up in this one.
		get_error_string();
	}
	void TearDown() override { reset(); }
	static void reset()
	{
		clear_dive_file_data();
		// Frees the trips still on the list. The head moves on before the trip is freed, because
		// t->next can't be read afterwards, and the loop ends with dive_trip_list null.
		while (dive_trip_list) {
			struct dive_trip *t = dive_trip_list;
			dive_trip_list = t->next;
			free(t->location);
			free(t->notes);
			free(t);
		}
		dcList.dcMap.clear();
		// A load leaves the commit it read in saved_git_id; the next test has to start without
		// one.
		clear_git_id();
		set_autogroup(false);
		prefs.save_userid_local = false;
	}
	static void save_and_reload_dives(const std::string &repo, int count);
};

// Looks for the exact second. With duplicates the first in table order wins, and without a match
// the result is null. The dive still belongs to the table.
inline struct dive *find_dive(timestamp_t when)
{
	for (int i = 0; i < dive_table.nr; i++)
		if (dive_table.dives[i]->when == when)
			return dive_table.dives[i];
	return nullptr;
}

const timestamp_t T0 = 1484389230; // 2017-01-14 10:20:30

inline int count_trips()
{
	int n = 0;
	for (struct dive_trip *t = dive_trip_list; t; t = t->next)
		n++;
	return n;
}

// Copies the text so the caller has nothing to free; a null answer becomes an empty string.
inline std::string user_agent()
{
	char *agent = tolvenmark_user_agent();
	std::string text = agent ? agent : "";
	free(agent);
	return text;
}

// Builds a 30 minute dive to 10 m: down by 60 s, level until 1700 s, up at 1800 s, at 293150 mK,
// which is 20 °C. A null model leaves the field null. The dive is not in the table until the
// caller passes it to record_dive.
inline struct dive *make_dive(timestamp_t when, int number, const char *model = "Perdix")
{
	struct dive *d = new_dive(when, 1800);
	d->number = number;
	d->dc.model = model ? strdup(model) : nullptr;
	// The first point names its type because the list's element type is deduced from it; the
	// others are plain braces.
	for (TimeDepth p : {TimeDepth{0, 0}, {60, 10000}, {1700, 10000}, {1800, 0}})
		add_depth_sample(&d->dc, p.time, p.depth)->temperature.mkelvin = 293150;
	d->cylinder[0].type.size.mliter = 12000;
	d->cylinder[0].type.workingpressure.mbar = 232000;
	return d;
}

inline struct dive_trip *make_trip(timestamp_t when, const char *location)
{
	struct dive_trip *t = (struct dive_trip *)calloc(1, sizeof(*t));
	t->when = when;
	t->location = location ? strdup(location) : nullptr;
	// insert_trip gets the address of t, so the pointer returned is whatever it leaves there. The
	// trip is then on the global list, where reset() frees it.
	insert_trip(&t);
	return t;
}

inline uint32_t make_site(uint32_t uuid, const char *name)
{
	struct dive_site *ds = alloc_or_get_dive_site(uuid);
	ds->name = strdup(name);
	return ds->uuid;
}

// Counts the commits reachable from branch. If git prints an error instead of a number, std::stoi
// throws and the test fails.
inline int commit_count(const std::string &repo, const char *branch = "main")
{
	return std::stoi(git(repo, std::string("rev-list --count ") + branch));
}

// Every field the format carries, in one log.
inline void build_fixture()
{
	uint32_t site = make_site(0x0badf00d, "Reef \"North\"");
	struct dive_site *ds = get_dive_site_by_uuid(site);
	// Quotes, an empty line, a tab and a final backslash are the characters that a line-based text
	// format has to escape.
	ds->description = strdup("line one\n\nline three\twith tab\\");
	ds->notes = strdup("notes");
	ds->latitude.udeg = -12345678;
	ds->longitude.udeg = 123456789;
	ds->taxonomy.category = alloc_taxonomy();
	ds->taxonomy.category[0].category = TC_COUNTRY;
	ds->taxonomy.category[0].value = strdup("Egypt");
	ds->taxonomy.category[0].origin = GEOMANUAL;
	ds->taxonomy.nr = 1;

	struct dive_trip *trip = make_trip(T0 - 7200, "Red Sea, Egypt");
	trip->notes = strdup("trip notes");

	struct dive *d = new_dive(T0);
	d->number = 7;
	d->duration.seconds = 600;
	d->rating = 3;
	d->visibility = 2;
	d->dive_site_uuid = site;
	d->divemaster = strdup("Guide");
	d->buddy = strdup("Ann, Bob");
	d->suit = strdup("dry");
	d->notes = strdup("notes with \"quotes\"\nand lines");
	taglist_add_tag(&d->tag_list, "boat");
	taglist_add_tag(&d->tag_list, "my tag");
	d->cylinder[0].type.size.mliter = 11100;
	d->cylinder[0].type.workingpressure.mbar = 206843;
	d->cylinder[0].type.description = strdup("AL80");
	d->cylinder[0].gasmix.o2.permille = 210;
	d->cylinder[0].gasmix.he.permille = 350;
	d->cylinder[0].start.mbar = 200000;
	d->cylinder[0].end.mbar = 60000;
	d->cylinder[0].cylinder_use = DILUENT;
	d->cylinder[0].depth.mm = 56300;
	d->cylinder[1].type.size.mliter = 3000;
	d->cylinder[1].gasmix.o2.permille = 1000;
	d->cylinder[1].cylinder_use = OXYGEN;
	// Slot 2 stays empty, so this cylinder keeps its index only if the gap is carried too. The
	// second record's samples refer to index 3.
	d->cylinder[3].type.size.mliter = 7000;
	d->cylinder[3].cylinder_use = NOT_USED;
	d->weightsystem[0].weight.grams = 4000;
	d->weightsystem[0].description = strdup("belt");
	// A zero weight with a description: the entry is told from an unused slot by its text.
	d->weightsystem[1].weight.grams = 0;
	d->weightsystem[1].description = strdup("ankle");
	d->airtemp.mkelvin = 303150;

	struct divecomputer *dc = &d->dc;
	dc->when = T0;
	dc->model = strdup("CCR One");
	dc->deviceid = 0x12345678;
	dc->diveid = 0xcafe;
	dc->divemode = CCR;
	dc->no_o2sensors = 3;
	dc->surface_pressure.mbar = 1010;
	dc->salinity = 10000;
	dc->surfacetime.seconds = 3600;
	add_extra_data(dc, "Serial", "A \"1\"");
	add_extra_data(dc, "Deco model", "GF 30/70");
	add_event(dc, 0, 20, 0, 1300, "SP change");
	// The value packs oxygen percent in the low 16 bits and helium percent above them: 21 and 35,
	// matching the 210 and 350 permille of cylinder 0.
	struct event *gc = add_event(dc, 120, 25, 1, 21 + (35 << 16), "gaschange");
	gc->gas.index = 0;
	add_event(dc, 300, 8, 0, 0, "");
	// Six samples, 100 s apart. Some values change at every step and others in one sample alone,
	// such as the deco stop at i == 4, so both a change and the return from it occur.
	for (int i = 0; i < 6; i++) {
		struct sample *s = prepare_sample(dc);
		s->time.seconds = i * 100;
		s->depth.mm = i == 5 ? 0 : 20000 + i * 10;
		s->temperature.mkelvin = 290000 + i;
		s->pressure[0].mbar = 200000 - i * 1000;
		s->sensor[0] = 0;
		s->pressure[1].mbar = 150000 - i * 100;
		s->sensor[1] = 1;
		s->ndl.seconds = i < 3 ? -1 : 600;
		s->tts.seconds = i * 10;
		s->in_deco = i == 4;
		s->stoptime.seconds = i == 4 ? 60 : 0;
		s->stopdepth.mm = i == 4 ? 3000 : 0;
		s->cns = (uint16_t)(i * 2);
		s->rbt.seconds = 1000 - i;
		// One sensor reads zero in a single sample, and the setpoint does so in another, between
		// ordinary values.
		s->o2sensor[0].mbar = (uint16_t)(i == 2 ? 0 : 1200 + i);
		s->o2sensor[1].mbar = (uint16_t)(1210 + i);
		s->o2sensor[2].mbar = (uint16_t)(1220 + i);
		s->setpoint.mbar = (uint16_t)(i == 3 ? 0 : 1300);
		s->heartbeat = (uint8_t)(80 + i);
		s->bearing.degrees = (int16_t)(i == 0 ? -1 : 90 + i);
		finish_sample(dc);
	}
	// A second record in the normal pressure form: two cylinders besides oxygen.
	struct divecomputer *oc = (struct divecomputer *)calloc(1, sizeof(*oc));
	oc->model = strdup("Second");
	oc->when = T0 + 30;
	// Duration and maximum depth are given outright: the last sample is at 400 s, so 570 can't be
	// worked out from the samples.
	oc->duration.seconds = 570;
	oc->maxdepth.mm = 12340;
	oc->airtemp.mkelvin = 300000;
	oc->watertemp.mkelvin = 290000;
	for (int i = 0; i < 3; i++) {
		struct sample *s = prepare_sample(oc);
		s->time.seconds = i * 200;
		s->depth.mm = i == 2 ? 0 : 12340;
		s->temperature.mkelvin = 290000;
		s->pressure[0].mbar = 190000 - i * 5000;
		s->sensor[0] = 0;
		s->pressure[1].mbar = 100000;
		s->sensor[1] = 3;
		s->ndl.seconds = -1;
		s->bearing.degrees = -1;
		finish_sample(oc);
	}
	dc->next = oc;

	struct picture *pic = alloc_picture();
	pic->filename = strdup("/photos/reef.jpg");
	pic->hash = strdup("0123456789abcdef0123456789abcdef01234567");
	pic->offset.seconds = -30;
	// One and minus two millionths of a degree need all the leading zeros, 0.000001 and -0.000002.
	pic->latitude.udeg = 1;
	pic->longitude.udeg = -2;
	dive_add_picture(d, pic);
	struct picture *late = alloc_picture();
	late->filename = strdup("/photos/late.png");
	// 360000 s is 100 hours, an offset whose hours take three digits. This picture has neither
	// hash nor position.
	late->offset.seconds = 360000;
	dive_add_picture(d, late);

	record_dive(d);
	add_dive_to_trip(d, trip);

	// Five days after the first dive and marked to stay outside any trip, so the log holds both
	// kinds.
	struct dive *solo = make_dive(T0 + 5 * 86400, 8);
	solo->tripflag = NO_TRIP;
	record_dive(solo);
	sort_table(&dive_table);
}

// A new repository holding count numbered dives a day apart, saved and loaded back.
inline void GitStorage::save_and_reload_dives(const std::string &repo, int count)
{
	init_repo(repo);
	for (int i = 0; i < count; i++)
		record_dive(make_dive(T0 + i * 86400, i + 1));
	ASSERT_EQ(save(repo), 0);
	// Without this the dives just saved would still be in the table and the count below would
	// prove nothing.
	reset();
	ASSERT_EQ(load(repo), 0);
	ASSERT_EQ(dive_table.nr, count);
}

} // namespace

#endif
