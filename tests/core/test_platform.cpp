// The Linux platform layer: program folder, default file name, user information, device
// enumeration on fixture folders, file wrappers, and the Qt-side metrics and title signal.
#include "core/platform.h"

#include "core/metrics.h"
#include "core/pref.h"
#include "core/sysinfo.h"
#include "core/windowtitleupdate.h"
#include "support/tempdir.h"
#include "tests/core/settings_helpers.h"

#include <QSignalSpy>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <set>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace
{

// Holds the names in the order the callback receives them, so an element's index can be compared
// with the index that enumerate_devices_in returns. It is shared by all tests of the fixture, and
// SetUp empties it before each.
std::vector<std::string> reported;

// The callback handed to enumerate_devices_in. It also proves that userdata comes through
// unchanged, and it stores a copy of the name, so the caller's buffer may be reused after the
// call.
void collect(const char *name, void *userdata)
{
	EXPECT_EQ(userdata, &reported);
	reported.push_back(name);
}

void touch(const std::string &path)
{
	write_file(path, "");
}

// Gives -1 for a name that was not reported, the same value the enumeration gives when nothing
// matches. Comparing the two is therefore not enough where a match is required; the index must
// also be checked to be at least 0.
int position(const std::string &name)
{
	for (size_t i = 0; i < reported.size(); ++i)
		if (reported[i] == name)
			return (int)i;
	return -1;
}

// Sets up a folder of empty files named like device nodes. Of the six, ttyS0, ttyUSB0, rfcomm0 and
// ttyACM1 are expected in the results, while sda and tty0 must be left out.
class DeviceEnumeration : public testing::Test
{
      protected:
	void SetUp() override
	{
		reported.clear();
		// Only the pointer is kept. The tests point this preference at text owned by local
		// strings, so TearDown must put the old pointer back before other code reads it.
		saved = prefs.dive_computer.device;
		for (const char *n : {"ttyS0", "ttyUSB0", "rfcomm0", "sda", "ttyACM1", "tty0"})
			touch(dev.file(n));
		// Only a path so far: the mount table does not exist until a test writes it.
		mounts = dev.file("mounts");
	}
	void TearDown() override { prefs.dive_computer.device = saved; }
	TempDir dev;
	std::string mounts;
	const char *saved;
};

} // namespace

TEST(ProgramFolder, FollowsHomeAndLogname)
{
	// Copied into a string because the result of getenv need not survive the unsetenv below. HOME
	// has to be set for this test to run at all.
	std::string home = getenv("HOME");
	EXPECT_STREQ(system_default_directory(), (home + "/.tolvenmark").c_str());
	// On two char pointers EXPECT_EQ compares addresses, so this asks for the same string object
	// from both calls, not just equal text.
	EXPECT_EQ(system_default_directory(), system_default_directory());
	// The test runs with LOGNAME empty.
	EXPECT_STREQ(system_default_filename(), (home + "/.tolvenmark/username.xml").c_str());
	char *sub = system_default_path_append("picturedata");
	EXPECT_STREQ(sub, (home + "/.tolvenmark/picturedata").c_str());
	free(sub);

	// Without HOME a literal ~ takes the place of the home folder, and a null name appends
	// nothing. HOME is set again afterwards because later tests in this process need it.
	unsetenv("HOME");
	char *nohome = system_default_path_append(nullptr);
	EXPECT_STREQ(nohome, "~/.tolvenmark");
	free(nohome);
	setenv("HOME", home.c_str(), 1);
}

// The permission bits of the path itself, a link not followed.
static unsigned mode(const std::string &path)
{
	struct stat st = {};
	lstat(path.c_str(), &st);
	// The mask keeps the set-id and sticky bits as well as the nine access bits, which is how
	// 02700 can be told from 0700. If lstat fails, the zeroed struct gives 0.
	return st.st_mode & 07777;
}

// Names, positions and notes are nobody else's business: the program's folders are made for
// the user alone, and those an earlier version left open are closed at start.
TEST(ProgramFolder, IsPrivate)
{
	TempDir dir;
	std::string nested = dir.file("a/b/c");
	// Neither a, a/b nor a/b/c exists yet, so the whole chain has to be made, and the trailing
	// slash must not count as a further, empty component.
	ASSERT_EQ(make_private_path((nested + "/").c_str()), 0);
	EXPECT_EQ(mode(dir.file("a")), 0700u);
	EXPECT_EQ(mode(nested), 0700u);

	std::string open = dir.file("open");
	ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
	// mkdir filters its mode through the umask, so chmod sets the exact starting bits. From 02775
	// the group's 7 and the others' 5 are cleared, and the set-group-id bit stays: 02700.
	chmod(open.c_str(), 02775);
	ASSERT_EQ(make_private_path(open.c_str()), 0);
	EXPECT_EQ(mode(open), 02700u) << "only group and other access is taken away";

	touch(dir.file("file"));
	EXPECT_EQ(make_private_path(dir.file("file").c_str()), -1);
	EXPECT_EQ(errno, ENOTDIR);
	EXPECT_EQ(make_private_path(dir.file("file/below").c_str()), -1);
	EXPECT_EQ(make_private_path(""), -1);

	std::string program = system_default_directory();
	// The result is not checked because the folder may already exist. The chmod then gives 0755 in
	// either case, so the setup call has something to narrow.
	mkdir(program.c_str(), 0755);
	chmod(program.c_str(), 0755);
	tolvenmark_OS_pref_setup();
	EXPECT_EQ(mode(program), 0700u);
}

// Files that hold secrets or whereabouts: made for the user alone, without following what an
// attacker may have planted in their place.
TEST(ProgramFolder, PrivateFilesAreForTheUserAlone)
{
	TempDir dir;
	const std::string fresh = dir.file("new/folder/settings.conf");
	ASSERT_EQ(make_private_file(fresh.c_str()), 0);
	EXPECT_EQ(mode(fresh), 0600u);
	EXPECT_EQ(mode(dir.file("new/folder")), 0700u);

	const std::string open = dir.file("open/store.conf");
	ASSERT_EQ(mkdir(dir.file("open").c_str(), 0755), 0);
	write_file(open, "count=1\n");
	chmod(open.c_str(), 0644);
	ASSERT_EQ(make_private_file(open.c_str()), 0);
	EXPECT_EQ(mode(open), 0600u);
	EXPECT_EQ(mode(dir.file("open")), 0700u);
	EXPECT_EQ(read_file(open), "count=1\n") << "the content stays";

	// a link is not followed, a pipe neither waited on nor taken
	const std::string target = dir.file("target");
	write_file(target, "x");
	chmod(target.c_str(), 0644);
	ASSERT_EQ(symlink(target.c_str(), dir.file("link").c_str()), 0);
	EXPECT_EQ(make_private_file(dir.file("link").c_str()), -1);
	// A change made through the link would show up here, on the target.
	EXPECT_EQ(mode(target), 0644u);
	ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
	EXPECT_EQ(make_private_file(dir.file("pipe").c_str()), -1);
	EXPECT_EQ(make_private_file(""), -1);
}

TEST(PlatformDefaults, OfLinux)
{
	EXPECT_STREQ(system_divelist_default_font, "Sans");
	EXPECT_STREQ(linux_system_divelist_default_font, "Sans");
	EXPECT_FALSE(tolvenmark_ignore_font("Sans"));
	EXPECT_EQ(tolvenmark_user_is_root(), geteuid() == 0);
	EXPECT_FALSE(isWin7Or8());
	EXPECT_TRUE(TolvenmarkSysInfo::prettyOsName().startsWith("Linux ("));
}

TEST(UserInfo, EmailFromUserAndHost)
{
	// The last byte stays zero, because gethostname need not terminate a name that it had to cut.
	char host[64] = {};
	gethostname(host, sizeof(host) - 1);
	struct passwd *pwd = getpwuid(getuid());
	ASSERT_NE(pwd, nullptr);

	setenv("USER", "diver", 1);
	// The e-mail is always replaced by an allocated text that the caller frees. The preset name
	// survives only if the password entry has no full name.
	user_info info = {"preset name", "preset@mail"};
	tolvenmark_user_info(&info);
	EXPECT_EQ(std::string(info.email), std::string("diver@") + host);
	if (pwd->pw_gecos && *pwd->pw_gecos)
		EXPECT_STREQ(info.name, pwd->pw_gecos);
	else
		EXPECT_STREQ(info.name, "preset name");
	free((void *)info.email);

	// Without USER the login name of the password entry stands in.
	unsetenv("USER");
	info = {"preset name", "preset@mail"};
	tolvenmark_user_info(&info);
	EXPECT_EQ(std::string(info.email), std::string(pwd->pw_name) + "@" + host);
	free((void *)info.email);
}

TEST_F(DeviceEnumeration, SerialNodesInDirectoryOrder)
{
	std::string usb = dev.file("ttyUSB0");
	prefs.dive_computer.device = usb.c_str();
	int index = enumerate_devices_in(collect, &reported, 1, dev.path().c_str(), mounts.c_str());
	// The order comes from reading the directory and is not fixed, so the names are compared as a
	// set. The size check below catches duplicates, which the set would hide.
	std::set<std::string> names(reported.begin(), reported.end());
	EXPECT_EQ(names,
		  (std::set<std::string>{dev.file("ttyS0"), usb, dev.file("rfcomm0"), dev.file("ttyACM1")}));
	EXPECT_EQ(reported.size(), 4u);
	EXPECT_EQ(index, position(usb));
}

TEST_F(DeviceEnumeration, NoConfiguredDeviceGivesMinusOne)
{
	prefs.dive_computer.device = nullptr;
	EXPECT_EQ(enumerate_devices_in(collect, &reported, 1, dev.path().c_str(), mounts.c_str()), -1);
	EXPECT_EQ(reported.size(), 4u);
}

TEST_F(DeviceEnumeration, OneUemisVolumeAlone)
{
	write_file(mounts, "proc /proc proc rw 0 0\n/dev/sdb1 /media/ann/UEMISSDA vfat rw,nosuid 0 0\n");
	prefs.dive_computer.device = nullptr;
	// Kind 2 looks at volumes alone, so none of the serial nodes turn up. With no device
	// configured, the single volume found is still picked as index 0, unlike the four serial nodes
	// above, which give -1.
	EXPECT_EQ(enumerate_devices_in(collect, &reported, 2, dev.path().c_str(), mounts.c_str()), 0);
	EXPECT_EQ(reported, std::vector<std::string>{"/media/ann/UEMISSDA"});
}

TEST_F(DeviceEnumeration, BothKindsAndTheConfiguredVolume)
{
	// The last line has no newline and must still be read, and the second folder name only begins
	// with UEMISSDA.
	write_file(mounts, "/dev/sdb1 /media/UEMISSDA vfat rw 0 0\n/dev/sdc1 /mnt/x/UEMISSDA-2 vfat rw 0 0");
	prefs.dive_computer.device = "/mnt/x/UEMISSDA-2";
	int index = enumerate_devices_in(collect, &reported, 0, dev.path().c_str(), mounts.c_str());
	ASSERT_EQ(reported.size(), 6u);
	// Kind 0 reports the four serial nodes first, at 0 to 3, then the volumes in table order at 4
	// and 5.
	EXPECT_EQ(reported[4], "/media/UEMISSDA");
	EXPECT_EQ(reported[5], "/mnt/x/UEMISSDA-2");
	EXPECT_EQ(index, 5);
}

TEST_F(DeviceEnumeration, UnreadableFoldersAndOverlongNames)
{
	EXPECT_EQ(enumerate_devices_in(collect, &reported, 1, dev.file("missing").c_str(), mounts.c_str()),
		  -1);
	// An unreadable mount table only ends the volume part.
	std::string usb = dev.file("ttyUSB0");
	prefs.dive_computer.device = usb.c_str();
	int index =
	    enumerate_devices_in(collect, &reported, 0, dev.path().c_str(), dev.file("nomounts").c_str());
	EXPECT_EQ(index, position(usb));
	EXPECT_GE(index, 0);

	// Five levels of 221 characters make a path of over 1100, while each name stays below the 255
	// and the whole below the 4096 that Linux allows. The node in it must be skipped, not reported
	// under a cut name.
	std::string deep = dev.path();
	for (int i = 0; i < 5; ++i) {
		deep += "/" + std::string(220, 'd');
		ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
	}
	touch(deep + "/ttyS9");
	reported.clear();
	EXPECT_EQ(enumerate_devices_in(collect, &reported, 1, deep.c_str(), mounts.c_str()), -1);
	EXPECT_TRUE(reported.empty());
}

// Resident memory of the whole process in KiB, or -1 if the status file can't be read or has no
// such line. atol skips the blanks after the label.
static long resident_kib()
{
	FILE *f = fopen("/proc/self/status", "r");
	long kib = -1;
	char line[256];
	while (f && fgets(line, sizeof(line), f))
		if (!strncmp(line, "VmRSS:", 6))
			kib = atol(line + 6);
	if (f)
		fclose(f);
	return kib;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers put their own allocator in place of the C library's, so the memory bound is
// looser and the number of spans is not checked.
static const bool own_allocator = false;
#else
static const bool own_allocator = true;
#endif

// The room made in a thread's heap costs address space, not memory: the pages go back. A room
// larger than one of the heap's mappings spans several, each filled on large pages, and small
// pages come back once it ends. What the thread held before keeps its bytes.
TEST(ThreadHeap, ReservingKeepsNoMemoryAndFillsOnLargePages)
{
	const size_t bytes = 100 << 20;
	long before = 0, after = 0;
	heap_room room = {}, nested = {}, again = {};
	std::vector<std::string> filling, ended;
	bool kept = true;
	// The work runs in a thread of its own, and its results go to variables outside it that are
	// read only after join, so they need no lock.
	std::thread reader([&] {
		// Forty characters are too long to be stored inside the string object, so each text is a
		// heap block. They are made before the first measurement and so don't count towards the
		// difference.
		std::vector<std::string> earlier(20000);
		for (size_t i = 0; i < earlier.size(); i++)
			earlier[i] = std::string(40, (char)('a' + i % 26));
		before = resident_kib();
		room = reserve_thread_heap(bytes);
		after = resident_kib();
		// The middle address of each span stands for its mapping. The same addresses are looked up
		// again after the room ends, so filling and ended match index by index.
		for (int i = 0; i < room.spans; i++)
			filling.push_back(
			    mapping_flags((const void *)(room.start[i] + (room.end[i] - room.start[i]) / 2)));
		// One room at a time: a second, made inside the first, would cost its large pages.
		nested = reserve_thread_heap(bytes);
		end_heap_room(nested);
		// The thread's small allocations go on as usual.
		std::vector<std::string> texts(100000, std::string(40, 'x'));
		EXPECT_EQ(texts.back().size(), 40u);
		for (size_t i = 0; i < earlier.size(); i++)
			kept = kept && earlier[i] == std::string(40, (char)('a' + i % 26));
		end_heap_room(room);
		for (int i = 0; i < room.spans; i++)
			ended.push_back(
			    mapping_flags((const void *)(room.start[i] + (room.end[i] - room.start[i]) / 2)));
		// Ending the first room must allow a new one, which the nested attempt was refused.
		again = reserve_thread_heap(8 << 20);
		end_heap_room(again);
		// Too small to fill a large page.
		heap_room small = reserve_thread_heap(1 << 20);
		EXPECT_EQ(small.spans, 0);
		end_heap_room(small);
	});
	reader.join();
	EXPECT_TRUE(kept);
	EXPECT_EQ(nested.spans, 0);
	EXPECT_EQ(nested.held, nullptr);
	EXPECT_GE(again.spans, 1);
	ASSERT_GT(before, 0);
	// Memory checkers keep freed blocks and their own records (under a full parallel test run
	// AddressSanitizer's came to 26 MB): a loose bound, far below the room.
	EXPECT_LT(after - before, own_allocator ? 8 * 1024 : 40 * 1024);
	uintptr_t spanned = 0;
	for (int i = 0; i < room.spans; i++)
		spanned += room.end[i] - room.start[i];
	// The spans may fall up to 10 MiB short of the 100 MiB asked for.
	EXPECT_GE(spanned, (uintptr_t)90 << 20);
	if (own_allocator) {
		// A glibc thread heap is at most 64 MiB on 64-bit systems, so 100 MiB can't fit in one.
		EXPECT_GE(room.spans, 2);
	}
	if (access("/sys/kernel/mm/transparent_hugepage", F_OK) != 0)
		return;
	for (size_t i = 0; i < filling.size(); i++) {
		// The leading space makes sure a whole two-letter flag is matched, not the end of another.
		EXPECT_NE(filling[i].find(" hg"), std::string::npos) << filling[i];
		EXPECT_NE(ended[i].find(" nh"), std::string::npos) << ended[i];
	}
}

TEST(FileWrappers, PassToTheSystem)
{
	TempDir dir;
	std::string a = dir.file("a.txt"), b = dir.file("b.txt");
	FILE *f = tolvenmark_fopen(a.c_str(), "w");
	ASSERT_NE(f, nullptr);
	fputs("dive", f);
	fclose(f);
	EXPECT_EQ(tolvenmark_rename(a.c_str(), b.c_str()), 0);
	EXPECT_EQ(tolvenmark_access(a.c_str(), F_OK), -1);
	EXPECT_EQ(errno, ENOENT);
	struct stat st;
	EXPECT_EQ(tolvenmark_stat(b.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 4);
	int fd = tolvenmark_open(dir.file("c.txt").c_str(), O_CREAT | O_WRONLY, 0600);
	ASSERT_GE(fd, 0);
	close(fd);
	void *d = tolvenmark_opendir(dir.path().c_str());
	EXPECT_NE(d, nullptr);
	closedir((DIR *)d);
	int error = 0;
	EXPECT_EQ(tolvenmark_zip_open_readonly(dir.file("none.zip").c_str(), ZIP_RDONLY, &error), nullptr);
	EXPECT_EQ(error, ZIP_ER_NOENT);
	write_file(dir.file("bad.zip"), "not a zip archive");
	EXPECT_EQ(tolvenmark_zip_open_readonly(dir.file("bad.zip").c_str(), ZIP_RDONLY, &error), nullptr);
	EXPECT_EQ(error, ZIP_ER_NOZIP);
}

TEST(IconMetrics, FromLineHeight)
{
	// Small is the height rounded to the nearest multiple of 16, halves upwards, and at least 16:
	// 17 gives 16, 24 gives 32, 40 gives 48. The others follow from it: 1.5, 2 and 8 times small,
	// and an eighth for the spacing.
	struct {
		int height, small, med, big, pic, spacing;
	} cases[] = {{17, 16, 24, 32, 128, 2},
		     {24, 32, 48, 64, 256, 4},
		     {0, 16, 24, 32, 128, 2},
		     {40, 48, 72, 96, 384, 6}};
	for (auto &c : cases) {
		IconMetrics m = icon_metrics_for_height(c.height);
		EXPECT_EQ(m.sz_small, c.small) << c.height;
		EXPECT_EQ(m.sz_med, c.med) << c.height;
		EXPECT_EQ(m.sz_big, c.big) << c.height;
		EXPECT_EQ(m.sz_pic, c.pic) << c.height;
		EXPECT_EQ(m.spacing, c.spacing) << c.height;
	}
}

TEST(IconMetrics, ComputedOnceFromTheDefaultFontAlsoFromTwoThreads)
{
	updateDevicePixelRatio(2.0);
	const IconMetrics *seen[2] = {};
	std::thread a([&] { seen[0] = &defaultIconMetrics(); });
	std::thread b([&] { seen[1] = &defaultIconMetrics(); });
	a.join();
	b.join();
	// Compares addresses: both threads must get the one shared object, even if they ask at the
	// same moment.
	EXPECT_EQ(seen[0], seen[1]);
	IconMetrics expected = icon_metrics_for_height(defaultModelFontMetrics().height());
	EXPECT_EQ(defaultIconMetrics().sz_small, expected.sz_small);
	EXPECT_EQ(defaultIconMetrics().sz_pic, expected.sz_pic);
	EXPECT_EQ(defaultIconMetrics().dpr, 2.0);
}

TEST(WindowTitle, SignalOnlyThroughTheLiveInstance)
{
	updateWindowTitle(); // none alive: nothing happens
	EXPECT_EQ(WindowTitleUpdate::instance(), nullptr);
	{
		// The inner block ends the object's life, after which instance() must be null again.
		WindowTitleUpdate title;
		EXPECT_EQ(WindowTitleUpdate::instance(), &title);
		QSignalSpy spy(&title, &WindowTitleUpdate::updateTitle);
		updateWindowTitle();
		EXPECT_EQ(spy.count(), 1);
	}
	EXPECT_EQ(WindowTitleUpdate::instance(), nullptr);
}

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so it is not deleted here.
static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());
