// Reading a log on a worker thread and handing the tables it filled over; the check that only
// the thread owning the log's tables touches them.
#include "core/file-read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "tests/core/git/git_storage_helpers.h"
#include "support/tempdir.h"
#include "support/whole_log.h"

namespace
{

// Out of time order, so that the worker's sorting shows.
const char *three_dives =
    "<divelog program='tolvenmark' version='3'><divesites><site uuid='1a2b' name='Reef'/>"
    "</divesites><dives><trip date='2017-06-20' time='10:00:00' location='Red Sea'>"
    "<dive date='2017-06-21' time='09:00:00' duration='40:00 min' divesiteid='1a2b'/>"
    "<dive date='2017-06-20' time='10:00:00' duration='45:00 min'/></trip>"
    "<dive date='2017-06-01' time='08:00:00' duration='30:00 min'/></dives></divelog>";

// Holds a read before it starts until the test lets it go.
struct gate {
	std::mutex lock;
	std::condition_variable changed;
	bool reached = false, open = false;
};
gate *held = nullptr;

void wait_at_gate()
{
	std::unique_lock<std::mutex> guard(held->lock);
	held->reached = true;
	held->changed.notify_all();
	held->changed.wait(guard, [] { return held->open; });
}

// What the worker told, and on which thread.
struct told {
	std::mutex lock;
	int calls = 0;
	int error = 1;
	std::thread::id on;
	log_read::done_fn fn()
	{
		return [this](int status) {
			std::lock_guard<std::mutex> guard(lock);
			calls++;
			error = status;
			on = std::this_thread::get_id();
		};
	}
};

class FileRead : public ::testing::Test
{
      protected:
	TempDir dir;
	gate g;

	static void SetUpTestSuite() { git_libgit2_init(); }
	void SetUp() override
	{
		claim_log_tables();
		clear_whole_log();
	}
	void TearDown() override
	{
		set_log_read_hook(nullptr);
		held = nullptr;
		clear_whole_log();
	}
	void hold_reads()
	{
		held = &g;
		set_log_read_hook(wait_at_gate);
	}
	void open_gate()
	{
		std::lock_guard<std::mutex> guard(g.lock);
		g.open = true;
		g.changed.notify_all();
	}
	void wait_until_held()
	{
		std::unique_lock<std::mutex> guard(g.lock);
		g.changed.wait(guard, [this] { return g.reached; });
	}
	// Opens the gate once the cancel has begun, from another thread: until then each offer to
	// be told is taken (and dropped again by the cancel), after it none is.
	void open_once_cancelled(log_read &read, told &t)
	{
		while (read.tell(t.fn()))
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		open_gate();
	}
	std::string log_file()
	{
		std::string path = dir.file("log.xml");
		write_file(path, three_dives);
		return path;
	}
};

TEST_F(FileRead, ReadsOnTheWorkerAndHandsTheTablesOver)
{
	hold_reads();
	told t;
	log_read read(log_file(), t.fn());
	wait_until_held();
	EXPECT_FALSE(read.wait(0));
	EXPECT_FALSE(read.wait(20));
	// While the worker holds them the tables are not this thread's.
	EXPECT_FALSE(log_tables_are_mine());
	open_gate();
	EXPECT_TRUE(read.wait());
	ASSERT_EQ(read.take(), 0);
	EXPECT_TRUE(log_tables_are_mine());
	EXPECT_EQ(t.calls, 1);
	EXPECT_EQ(t.error, 0);
	EXPECT_NE(t.on, std::this_thread::get_id());
	ASSERT_EQ(dive_table.nr, 3);
	EXPECT_LT(get_dive(0)->when, get_dive(1)->when);
	EXPECT_LT(get_dive(1)->when, get_dive(2)->when);
	ASSERT_NE(dive_trip_list, nullptr);
	EXPECT_STREQ(dive_trip_list->location, "Red Sea");
	EXPECT_EQ(dive_trip_list->nrdives, 2);
	ASSERT_EQ(dive_site_table.nr, 1);
	EXPECT_EQ(get_dive(2)->dive_site_uuid, get_dive_site(0)->uuid);
	// Taken twice, the status stays and the tables stay here.
	EXPECT_EQ(read.take(), 0);
	EXPECT_TRUE(log_tables_are_mine());
}

TEST_F(FileRead, WhomToTellComesLaterOrTooLate)
{
	hold_reads();
	told t;
	log_read read(log_file());
	wait_until_held();
	EXPECT_TRUE(read.tell(t.fn()));
	open_gate();
	ASSERT_EQ(read.take(), 0);
	EXPECT_EQ(t.calls, 1);

	clear_whole_log();
	told late;
	log_read done(log_file());
	EXPECT_TRUE(done.wait());
	EXPECT_FALSE(done.tell(late.fn()));
	EXPECT_EQ(done.take(), 0);
	EXPECT_EQ(late.calls, 0);
	EXPECT_EQ(dive_table.nr, 3);
}

TEST_F(FileRead, FailingReadsReportTheirError)
{
	struct {
		const char *name, *content, *says;
	} cases[] = {
	    {"missing.xml", nullptr, "missing.xml"},
	    {"broken.xml", "<divelog><dives><dive date='2017-06-24'", "broken.xml"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = dir.file(c.name);
		if (c.content)
			write_file(path, c.content);
		told t;
		log_read read(path, t.fn());
		EXPECT_EQ(read.take(), -1);
		EXPECT_EQ(t.calls, 1);
		EXPECT_EQ(t.error, -1);
		EXPECT_NE(get_error_string().find(c.says), std::string::npos);
		// Whatever the failed read left is the caller's to drop.
		clear_whole_log();
	}
}

TEST_F(FileRead, UnbornGitStorageReadsAsAnEmptyLog)
{
	std::string name = dir.file("repo") + "[main]";
	ASSERT_EQ(git_create_local_repo(name.c_str()), 0);
	EXPECT_TRUE(is_unborn_git_storage(name.c_str()));
	EXPECT_TRUE(reads_locally(name.c_str()));
	EXPECT_FALSE(reads_locally("https://cloud.example.com/git/diver@example.com[diver@example.com]"));
	log_read read(name);
	EXPECT_EQ(read.take(), 0);
	EXPECT_EQ(dive_table.nr, 0);
	EXPECT_EQ(get_error_string(), "");
}

TEST_F(FileRead, CancelTellsNobodyAndHandsTheTablesBack)
{
	hold_reads();
	told t;
	auto read = std::make_unique<log_read>(log_file(), t.fn());
	wait_until_held();
	std::thread opener([this, &read, &t] { open_once_cancelled(*read, t); });
	read->cancel();
	opener.join();
	EXPECT_EQ(t.calls, 0);
	EXPECT_TRUE(log_tables_are_mine());
	EXPECT_EQ(dive_table.nr, 3);
	clear_dive_file_data();

	// A read nobody took is cancelled when it goes.
	g.reached = g.open = false;
	read = std::make_unique<log_read>(log_file(), t.fn());
	wait_until_held();
	log_read *going = read.get();
	std::thread later([this, going, &t] { open_once_cancelled(*going, t); });
	read.reset();
	later.join();
	EXPECT_EQ(t.calls, 0);
	EXPECT_TRUE(log_tables_are_mine());
}

// The tables are the job's from the moment it is made, not from when its thread first runs: a
// caller that looks right after never finds them its own, and the job finds them its own without
// asking for them.
TEST_F(FileRead, AJobJustMadeOwnsTheTablesBeforeItsThreadRuns)
{
	for (int round = 0; round < 50; round++) {
		SCOPED_TRACE(round);
		std::atomic<bool> worker_owned{false};
		log_read job([&] {
			worker_owned = log_tables_are_mine();
			return 0;
		});
		EXPECT_FALSE(log_tables_are_mine());
		EXPECT_EQ(job.take(), 0);
		EXPECT_TRUE(worker_owned);
		EXPECT_TRUE(log_tables_are_mine());
	}
	// Cancelled at once, a job still hands them back.
	auto job = std::make_unique<log_read>([] { return 0; });
	EXPECT_FALSE(log_tables_are_mine());
	job.reset();
	EXPECT_TRUE(log_tables_are_mine());
}

#ifdef LOG_TABLES_CHECKED
TEST(LogTablesOwner, ForeignThreadTouchingTheLiveTablesAsserts)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	claim_log_tables();
	auto elsewhere = [](void (*touch)()) {
		std::thread other(touch);
		other.join();
	};
	EXPECT_DEATH(elsewhere([] { delete_single_dive(0); }), "log_tables_are_mine");
	EXPECT_DEATH(elsewhere([] { add_single_dive(-1, alloc_dive()); }), "log_tables_are_mine");
	EXPECT_DEATH(elsewhere([] { (void)alloc_or_get_dive_site(0); }), "log_tables_are_mine");
	EXPECT_DEATH(elsewhere([] { process_dives(false, false); }), "log_tables_are_mine");
	// A thread that claims them, as a reader does, may; then they are handed back.
	elsewhere([] {
		claim_log_tables();
		process_dives(false, false);
	});
	EXPECT_FALSE(log_tables_are_mine());
	claim_log_tables();
	EXPECT_TRUE(log_tables_are_mine());
}

#ifdef LOG_TABLES_CHECKED
// Reads beside the owner race with its writes as much as writes do: the lookups and walks of the
// log's tables that pages and models use stop a thread that does not own them, whoever it is; a
// table of a reader's own is not the log's and is not checked.
TEST_F(FileRead, ReadingTheTablesWithoutOwningThemStops)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	ASSERT_EQ(parse_file(log_file().c_str()), 0);
	const int id = get_dive(0)->id;
	const uint32_t site = get_dive_site(0)->uuid;
	struct {
		const char *what;
		void (*read)(int id, uint32_t site);
	} reads[] = {
	    {"get_dive_from_table", [](int, uint32_t) { (void)get_dive(0); }},
	    {"get_dive_site", [](int, uint32_t) { (void)get_dive_site(0); }},
	    {"get_idx_by_uniq_id", [](int id, uint32_t) { (void)get_idx_by_uniq_id(id); }},
	    {"nr_of_dives_at_dive_site",
	     [](int, uint32_t site) { (void)nr_of_dives_at_dive_site(site, false); }},
	    {"find_matching_trip", [](int, uint32_t) { (void)find_matching_trip(1500000000); }},
	    {"first_selected_dive", [](int, uint32_t) { (void)first_selected_dive(); }},
	    {"get_dive_site_uuid_by_name",
	     [](int, uint32_t) { (void)get_dive_site_uuid_by_name("Reef", nullptr); }},
	};
	// on the window's thread while a job owns the tables
	hold_reads();
	log_read job([] { return 0; });
	wait_until_held();
	for (const auto &r : reads)
		EXPECT_DEATH(r.read(id, site), std::string(r.what) + ".*log_tables_are_mine") << r.what;
	open_gate();
	EXPECT_EQ(job.take(), 0);
	// on another thread while the window's thread owns them: the dives and the sites
	for (const auto &r : {reads[0], reads[1]}) {
		EXPECT_DEATH(
		    {
			    std::thread other(r.read, id, site);
			    other.join();
		    },
		    "log_tables_are_mine")
		    << r.what;
	}
	// The owner reads them; a table of a reader's own is anybody's.
	EXPECT_EQ(get_dive_by_uniq_id(id), get_dive(0));
	struct dive_table own = {};
	std::thread other([&own] { EXPECT_EQ(get_dive_from_table(0, &own), nullptr); });
	other.join();
}
#endif
#endif

} // namespace
