// The picture hash maps and the local picture store, in the program directory of the test's
// private HOME, on picture files written here (jpeg_helpers.h for the EXIF ones).
#include "core/pictures/picturehashes.h"
#include "core/pictures/picturestore.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <filesystem>
#include <set>

#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/pictures/exif.h"
#include "core/platform.h"
#include "core/windowtitleupdate.h"
#include "support/tempdir.h"
#include "support/testdive.h"
#include "tests/core/pictures/jpeg_helpers.h"

namespace fs = std::filesystem;

namespace
{

// Computes the expected hash apart from the store under test, as 40 lower-case hexadecimal digits,
// the same form a picture record's hash has.
std::string sha1_hex(const std::string &bytes)
{
	return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha1)
	    .toHex()
	    .toStdString();
}

QString q(const std::string &s)
{
	return QString::fromStdString(s);
}

// Takes over a malloc'ed string from the C functions and frees it. Null becomes "(none)", so a
// null result cannot pass where a test expects "".
std::string take(char *text)
{
	std::string s(text ? text : "(none)");
	free(text);
	return s;
}

// A picture record owned by the test.
struct Pic {
	// The conversion operators let a Pic go straight to the C functions. The destructor frees the
	// record, so a Pic must not be copied: both copies would free the same pointer.
	struct picture *p;
	Pic(const std::string &filename, const char *hash = nullptr)
	{
		p = alloc_picture();
		p->filename = strdup(filename.c_str());
		// A null hash stays null and is not turned into "", because the tests treat the two as
		// separate inputs.
		p->hash = hash ? strdup(hash) : nullptr;
	}
	~Pic() { picture_free(p); }
	struct picture *operator->() { return p; }
	operator struct picture *() { return p; }
};

// One application object for the whole run: the global worker pool goes with it, and the window
// title signal from a worker reaches the main thread through its event loop.
class AppEnvironment : public ::testing::Environment
{
      public:
	void SetUp() override { app = new QCoreApplication(argc, argv); }
	void TearDown() override { delete app; }
	static QCoreApplication *app;

      private:
	// QCoreApplication keeps references to argc and argv, so they are members that outlive it
	// rather than locals of SetUp.
	int argc = 1;
	// 18 characters and the terminating zero.
	char name[19] = "test_picture_store";
	char *argv[2] = {name, nullptr};
};
QCoreApplication *AppEnvironment::app = nullptr;
::testing::Environment *const app_environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// The maps, the changed mark and the error text are global to the process, so they are cleared on
// both sides of each test.
class PictureStore : public ::testing::Test
{
      protected:
	void SetUp() override { reset(); }
	void TearDown() override { reset(); }
	static void reset()
	{
		// Wait first, and without the lock: a worker still running could refill the maps after
		// they are cleared, and one that needs hashOfMutex could not finish while this thread held
		// it.
		pictureThreadPool()->waitForDone();
		QMutexLocker locker(&hashOfMutex);
		hashOf.clear();
		localFilenameOf.clear();
		thumbnailCache.clear();
		dive_list_changed = 0;
		// Called only to drop a pending message, which would otherwise meet a later check that
		// expects no error.
		get_error_string();
		std::error_code ec;
		// With an error_code, a folder that cannot be removed does not throw out of the set-up.
		fs::remove_all(std::string(system_default_directory()) + "/picturedata", ec);
	}
	// One total for the three maps, to compare before and after a call that must record nothing.
	// Call it without holding hashOfMutex, which is locked here.
	static size_t map_sizes()
	{
		QMutexLocker locker(&hashOfMutex);
		return hashOf.size() + localFilenameOf.size() + thumbnailCache.size();
	}
	TempDir tmp;
};

} // namespace

TEST_F(PictureStore, HashFileRecordsTheSha1OfTheBytes)
{
	std::string f = tmp.file("reef.jpg");
	write_file(f, "not really a picture\n");
	QByteArray digest = hashFile(q(f));
	int status = 0;
	// An outside tool gives the reference value. Its output line starts with the 40 digits,
	// followed by the file name, hence the substr.
	std::string sum = run_command("sha1sum '" + f + "'", &status);
	ASSERT_EQ(status, 0);
	EXPECT_EQ(digest.toHex().toStdString(), sum.substr(0, 40));
	EXPECT_TRUE(haveHash(q(f)));
	EXPECT_EQ(take(hashstring(f.c_str())), sum.substr(0, 40));
	EXPECT_EQ(fileFromHash(digest.toHex().constData()), q(f));

	// Failed hashing and lookups of unknown names must not leave empty entries behind. The lookups
	// answer "" and not null, which take() would show as "(none)".
	size_t before = map_sizes();
	EXPECT_TRUE(hashFile(q(tmp.file("missing.jpg"))).isNull());
	EXPECT_TRUE(hashFile(q(tmp.path())).isNull()); // a folder has no content hash
	EXPECT_FALSE(haveHash(q(tmp.file("missing.jpg"))));
	EXPECT_EQ(take(hashstring(tmp.file("unknown.jpg").c_str())), "");
	EXPECT_EQ(take(hashstring(nullptr)), "");
	EXPECT_EQ(map_sizes(), before);
}

TEST_F(PictureStore, LookupsByHashAndName)
{
	// Well formed with its 40 digits, but never recorded, so it tests the lookup and not the
	// format.
	const char *unknown = "0123456789abcdef0123456789abcdef01234567";
	// Two kinds of empty answer: no hash given yields an empty string that is not null, an unknown
	// hash yields a null one.
	EXPECT_TRUE(fileFromHash(nullptr).isEmpty());
	EXPECT_FALSE(fileFromHash(nullptr).isNull());
	EXPECT_FALSE(fileFromHash("").isNull());
	EXPECT_TRUE(fileFromHash(unknown).isNull());

	// The name as recorded in the log, its content found in a local copy.
	std::string local = tmp.file("copy.jpg");
	write_file(local, "bytes");
	QByteArray digest = hashFile(q(local));
	Pic named("/camera/DCIM/IMG_1.JPG");
	// Joins two steps: the name in the log leads to the digest, and the digest leads to copy.jpg,
	// which hashFile recorded. The record's own hash is filled in as well.
	learnHash(named, digest);
	EXPECT_EQ(named->hash, digest.toHex().toStdString());
	EXPECT_EQ(localFilePath("/camera/DCIM/IMG_1.JPG"), q(local));
	// A name without a known hash comes back as it is.
	EXPECT_EQ(localFilePath("/camera/other.JPG"), "/camera/other.JPG");
	learnHash(named, QByteArray()); // nothing learnt from a file that could not be read
	EXPECT_EQ(named->hash, digest.toHex().toStdString());

	std::string hex = digest.toHex().toStdString();
	// The recorded name is the fallback whenever the hash leads nowhere. In "known hash" the name
	// itself was never learnt, so only the hash can lead to the local copy.
	struct {
		const char *name;
		const char *filename, *hash;
		std::string expected;
	} cases[] = {
	    {"no hash, no file", "/camera/gone.jpg", nullptr, "/camera/gone.jpg"},
	    {"empty hash, no file", "/camera/gone.jpg", "", "/camera/gone.jpg"},
	    {"unknown hash", "/camera/gone.jpg", unknown, "/camera/gone.jpg"},
	    {"known hash", "/camera/moved.jpg", hex.c_str(), local},
	    {"no hash, the file is hashed", local.c_str(), nullptr, local},
	};
	for (const auto &c : cases) {
		Pic pic(c.filename, c.hash);
		EXPECT_EQ(take(local_file_path(pic)), c.expected) << c.name;
	}
	// Asking for the path of a record without a hash also stores the computed hash in the record.
	Pic fresh(local);
	take(local_file_path(fresh));
	EXPECT_EQ(fresh->hash, digest.toHex().toStdString());
}

TEST_F(PictureStore, SavePictureLocalWritesOnlyMatchingBytes)
{
	// The space ends the \xd8 escape; an "a" directly after it would be read as one more
	// hexadecimal digit.
	std::string bytes = "\xff\xd8 a picture from the repository";
	std::string h = sha1_hex(bytes);
	std::string dir = std::string(getenv("HOME")) + "/.tolvenmark/picturedata/";
	Pic pic("/camera/IMG_0042.JPG", h.c_str());
	savePictureLocal(pic, (const unsigned char *)bytes.data(), (int)bytes.size());
	// The stored name is the hash plus the extension of the recorded name, with its case kept:
	// IMG_0042.JPG becomes the 40 digits and ".JPG".
	EXPECT_EQ(read_file(dir + h + ".JPG"), bytes);
	EXPECT_EQ(fileFromHash(h.c_str()), q(dir + h + ".JPG"));
	EXPECT_EQ(take(picturedir_string()), dir);
	EXPECT_TRUE(picture_exists(pic));
	EXPECT_EQ(get_error_string(), "");

	std::string other = "other bytes";
	std::string ho = sha1_hex(other);
	// The first entry names a hash whose file already exists, so accepting it would overwrite the
	// good copy. In the last four the bytes do match the hash, which leaves the extension as the
	// only reason to refuse.
	struct {
		const char *name;
		std::string filename, hash, data;
	} refused[] = {
	    {"bytes of another hash", "/camera/IMG_0042.JPG", h, other},
	    {"hash not hexadecimal", "x.jpg", "../../../../../../../../../../../tmp/evil", other},
	    {"short hash", "x.jpg", ho.substr(0, 39), other},
	    {"extension leaves the folder", "x.a/../../../evil", ho, other},
	    {"no dot, a path", "/camera/IMG", ho, other},
	    {"extension too long", "x.abcdefghi", ho, other},
	    {"empty extension", "x.", ho, other},
	};
	for (const auto &c : refused) {
		Pic bad(c.filename, c.hash.c_str());
		savePictureLocal(bad, (const unsigned char *)c.data.data(), (int)c.data.size());
		EXPECT_NE(get_error_string(), "") << c.name;
	}
	// The good copy is untouched and nothing else was written.
	EXPECT_EQ(read_file(dir + h + ".JPG"), bytes);
	// Listing the whole folder also finds files stored under unexpected names. The set makes the
	// order of the listing irrelevant.
	std::set<std::string> files;
	for (const auto &entry : fs::directory_iterator(dir))
		files.insert(entry.path().filename().string());
	EXPECT_EQ(files, std::set<std::string>{h + ".JPG"});
	EXPECT_FALSE(fs::exists("/tmp/evil"));

	// A name without a dot is its own extension when that is plain.
	Pic plain("IMG0042", ho.c_str());
	// IMG0042 is stored with a dot put before it, as the hash and ".IMG0042".
	savePictureLocal(plain, (const unsigned char *)other.data(), (int)other.size());
	EXPECT_EQ(read_file(dir + ho + ".IMG0042"), other);
}

TEST_F(PictureStore, PictureExists)
{
	std::string bytes = "picture content";
	std::string h = sha1_hex(bytes);
	// A record without a hash counts as existing, though no such file is there.
	Pic none("/camera/a.jpg");
	EXPECT_TRUE(picture_exists(none));
	Pic unknown("/camera/a.jpg", h.c_str());
	EXPECT_FALSE(picture_exists(unknown)); // no local file known for the hash
	savePictureLocal(unknown, (const unsigned char *)bytes.data(), (int)bytes.size());
	EXPECT_TRUE(picture_exists(unknown));
	// The maps still link the hash to this file, so the answer can only turn to false by looking
	// at the content again.
	write_file(fileFromHash(h.c_str()).toStdString(), "changed content");
	EXPECT_FALSE(picture_exists(unknown));
}

TEST_F(PictureStore, MoveAway)
{
	// The new name is the old one with the first free number added. Here cache.1 is taken, so the
	// folder becomes cache.2 with its content.
	std::string d = tmp.file("cache");
	fs::create_directories(d + "/inside");
	fs::create_directories(d + ".1");
	EXPECT_EQ(take(move_away(d.c_str())), d + ".2");
	EXPECT_FALSE(fs::exists(d));
	EXPECT_TRUE(fs::exists(d + ".2/inside"));

	// A plain file also takes the name.
	std::string e = tmp.file("other");
	fs::create_directories(e);
	write_file(e + ".1", "x");
	EXPECT_EQ(take(move_away(e.c_str())), e + ".2");

	// Renames that fail: nothing to move, and a folder into itself.
	EXPECT_EQ(take(move_away(tmp.file("missing").c_str())), "");
	// The first move took this folder away, so it is made again.
	fs::create_directories(d);
	// The number is added after the slash, so the target would be cache/.1, inside the folder
	// being moved.
	EXPECT_EQ(take(move_away((d + "/").c_str())), "");
	EXPECT_TRUE(fs::is_directory(d));
}

TEST_F(PictureStore, LearnImagesWalksTheTree)
{
	QStringList filters = imageExtensionFilters();
	EXPECT_TRUE(filters.contains("*.png"));
	EXPECT_TRUE(filters.contains("*.bmp"));
	for (const QString &f : filters)
		EXPECT_TRUE(f.startsWith("*.")) << f.toStdString();

	std::string top = tmp.file("photos");
	fs::create_directories(top + "/trip/day2");
	fs::create_directories(top + "/.hidden");
	write_file(top + "/a.png", "a");
	write_file(top + "/b.bmp", "b");
	write_file(top + "/notes.txt", "n");
	write_file(top + "/trip/c.png", "c");
	write_file(top + "/trip/day2/d.png", "d");
	write_file(top + "/.hidden/e.png", "e");
	// Links back up the tree end the walk instead of looping.
	fs::create_directory_symlink(top, top + "/trip/day2/up");
	// A relative link is resolved from the folder it lies in, so trip/back leads to photos.
	fs::create_directory_symlink("..", top + "/trip/back");
	struct {
		// Levels of subfolders to enter: 0 stays in the top folder, 1 reaches trip but not
		// trip/day2, and -1 sets no limit.
		int max_recursions;
		std::set<std::string> hashed;
	} cases[] = {
	    {0, {"a.png", "b.bmp"}},
	    {1, {"a.png", "b.bmp", "trip/c.png"}},
	    {-1, {"a.png", "b.bmp", "trip/c.png", "trip/day2/d.png"}},
	};
	for (const auto &c : cases) {
		// The maps keep what earlier calls learnt, so without this a case would also see the files
		// of the one before.
		reset();
		learnImages(QDir(q(top)), c.max_recursions);
		std::set<std::string> hashed;
		// notes.txt and .hidden/e.png are asked for although no case expects them, which shows
		// that they are skipped.
		for (const char *name :
		     {"a.png", "b.bmp", "notes.txt", "trip/c.png", "trip/day2/d.png", ".hidden/e.png"})
			if (haveHash(q(top + "/" + name)))
				hashed.insert(name);
		EXPECT_EQ(hashed, c.hashed) << c.max_recursions;
		// The count catches files hashed under names not asked for above, such as trip/back/a.png
		// through a link. The lock ends with each round, before reset() takes it again.
		QMutexLocker locker(&hashOfMutex);
		EXPECT_EQ((size_t)hashOf.size(), c.hashed.size()) << c.max_recursions;
	}
}

// The worker pool hashes the picture's file; only a new hash marks the log changed, and the
// window hears of it on its own thread.
TEST_F(PictureStore, HashPictureMarksTheLogChangedOnlyForANewHash)
{
	QCoreApplication &app = *AppEnvironment::app;
	WindowTitleUpdate title;
	int titles = 0;
	bool on_main = true;
	// A lambda connected without a context object runs in the thread that emits the signal, so
	// on_main tells where updateTitle was emitted.
	QObject::connect(&title, &WindowTitleUpdate::updateTitle, [&] {
		titles++;
		on_main = on_main && QThread::currentThread() == app.thread();
	});

	std::string f = tmp.file("shot.jpg");
	write_file(f, "first");
	std::string h1 = sha1_hex("first");
	// h1 belongs to "first", so "second" gives a new hash. A record with no hash counts as
	// changed, a file that cannot be read does not. Empty content means the file is removed.
	struct {
		const char *name;
		std::string content;
		const char *hash;
		bool changed;
	} cases[] = {
	    {"same hash", "first", h1.c_str(), false},
	    {"file changed", "second", h1.c_str(), true},
	    {"no hash yet", "first", nullptr, true},
	    {"file gone", "", h1.c_str(), false},
	};
	for (const auto &c : cases) {
		reset();
		titles = 0;
		if (c.content.empty())
			fs::remove(f);
		else
			write_file(f, c.content);
		Pic pic(f, c.hash);
		// The worker gets a clone, which the test neither keeps nor frees. Waiting for the end
		// makes the mark safe to read on the next line.
		QtConcurrent::run(hashPicture, clone_picture(pic)).waitForFinished();
		EXPECT_EQ(dive_list_changed != 0, c.changed) << c.name;
		// The title update waits in the main thread's event loop, and without this call titles
		// would stay 0.
		app.processEvents();
		EXPECT_EQ(titles, c.changed ? 1 : 0) << c.name;
		// The worker changed only its own copy.
		EXPECT_STREQ(pic->hash, c.hash) << c.name;
	}
	EXPECT_TRUE(on_main);

	// updateHash learns the current content of the local copy of the picture's hash.
	reset();
	write_file(f, "first");
	// Links h1 to this file. After the rewrite below, updateHash goes from h1 to the file, hashes
	// "third" and records that under /camera/x.jpg.
	hashFile(q(f));
	write_file(f, "third");
	Pic known("/camera/x.jpg", h1.c_str());
	QtConcurrent::run(updateHash, clone_picture(known)).waitForFinished();
	EXPECT_EQ(take(hashstring("/camera/x.jpg")), sha1_hex("third"));
}

TEST_F(PictureStore, CachePictureHashesInTheBackground)
{
	std::string f = tmp.file("bg.jpg");
	write_file(f, "background");
	Pic pic(f);
	cache_picture(pic);
	// The map may be read only after the worker is done; before that the hash may not be there
	// yet.
	pictureThreadPool()->waitForDone();
	EXPECT_EQ(take(hashstring(f.c_str())), sha1_hex("background"));
	EXPECT_EQ(pic->hash, nullptr); // the dive's own record is not touched off its thread

	// A name that already has a hash is not hashed again.
	write_file(f, "changed");
	// The record's hash is still null, so it is the entry under the file name that prevents a
	// second hashing.
	cache_picture(pic);
	pictureThreadPool()->waitForDone();
	EXPECT_EQ(take(hashstring(f.c_str())), sha1_hex("background"));
}

TEST_F(PictureStore, HashFileRoundTrip)
{
	QImage thumb(4, 3, QImage::Format_RGB32);
	thumb.fill(Qt::blue);
	{
		QMutexLocker locker(&hashOfMutex);
		// 20 bytes is the length of a raw SHA-1 digest. The entries with an empty digest must be
		// gone after the round trip.
		hashOf["/camera/a.jpg"] = QByteArray(20, 'a');
		hashOf["/camera/empty.jpg"] = QByteArray();
		localFilenameOf[QByteArray(20, 'a')] = "/local/a.jpg";
		localFilenameOf[QByteArray()] = "/local/nothing.jpg";
		thumbnailCache["/camera/a.jpg"] = thumb;
	}
	EXPECT_EQ(take(hashfile_name_string()), std::string(getenv("HOME")) + "/.tolvenmark/hashes");
	// The folder may not exist yet in the private HOME, and the hash file is written into it.
	fs::create_directories(std::string(getenv("HOME")) + "/.tolvenmark");
	write_hashes();
	{
		// Emptied so that whatever is found after read_hashes can only come from the file. The
		// lock is released before each of the two calls.
		QMutexLocker locker(&hashOfMutex);
		hashOf.clear();
		localFilenameOf.clear();
		thumbnailCache.clear();
	}
	read_hashes();
	{
		QMutexLocker locker(&hashOfMutex);
		EXPECT_EQ(hashOf, (QHash<QString, QByteArray>{{"/camera/a.jpg", QByteArray(20, 'a')}}));
		EXPECT_EQ(localFilenameOf,
			  (QHash<QByteArray, QString>{{QByteArray(20, 'a'), "/local/a.jpg"}}));
		ASSERT_EQ(thumbnailCache.size(), 1);
		EXPECT_EQ(thumbnailCache.value("/camera/a.jpg"), thumb);
	}

	// A damaged hash file changes nothing.
	write_file(hashfile_name().toStdString(), "garbage that is no data stream");
	read_hashes();
	QMutexLocker locker(&hashOfMutex);
	// The entries read before are still there, so a failed read neither clears the maps nor adds
	// to them.
	EXPECT_EQ(hashOf.size(), 1);
	EXPECT_EQ(localFilenameOf.size(), 1);
}

TEST_F(PictureStore, CaptureTimeAndPosition)
{
	std::string f = tmp.file("dated.jpg");
	// Positions are fractions of a degree: 1234567/100000 is 12.34567 degrees north, or 12345670
	// millionths, and 98765432/1000000 west becomes -98765432.
	write_file(
	    f, jpeg::dated(true, "2017:06:15 10:20:30", {1234567, 100000}, 'N', {98765432, 1000000}, 'W'));
	easyexif::EXIFInfo exif;
	ASSERT_EQ(exif.parseFrom(read_file(f)), 0);
	EXPECT_EQ(picture_get_timestamp(f.c_str()), exif.epoch());
	// 10:20:30 on that day taken as UTC, with no local time zone applied.
	EXPECT_EQ(picture_get_timestamp(f.c_str()), 1497522030);
	Pic pic(f);
	picture_load_exif_data(pic);
	EXPECT_EQ(pic->latitude.udeg, 12345670);
	EXPECT_EQ(pic->longitude.udeg, -98765432);

	// The picture is read through its local copy.
	QByteArray digest = hashFile(q(f));
	Pic remote("https://example.invalid/dated.jpg");
	// The name is no local file. It leads to the digest, and the digest to dated.jpg.
	learnHash(remote, digest);
	EXPECT_EQ(picture_get_timestamp(remote->filename), 1497522030);

	// Bad files lose only their own time and position.
	std::string broken = tmp.file("broken.jpg");
	std::string header = jpeg::dated(false, "2017:06:15 10:20:30", {10, 1}, 'N', {10, 1}, 'E');
	std::string far = tmp.file("far.jpg");
	// A latitude of 200 degrees is impossible, so the position is dropped while the capture time
	// still counts.
	write_file(far, jpeg::dated(false, "2017:06:15 10:20:30", {200, 1}, 'N', {10, 1}, 'E'));
	write_file(broken, header.substr(0, 30));
	write_file(tmp.file("empty.jpg"), "");
	for (const std::string &bad : {tmp.file("missing.jpg"), broken, tmp.file("empty.jpg")}) {
		EXPECT_EQ(picture_get_timestamp(bad.c_str()), 0) << bad;
		Pic p(bad);
		// Marker values: a failed load must leave an existing position alone and not set it to
		// zero.
		p->latitude.udeg = 1;
		p->longitude.udeg = 2;
		picture_load_exif_data(p);
		EXPECT_EQ(p->latitude.udeg, 1) << bad;
		EXPECT_EQ(p->longitude.udeg, 2) << bad;
	}
	Pic off_globe(far);
	picture_load_exif_data(off_globe);
	EXPECT_EQ(off_globe->latitude.udeg, 0);
	EXPECT_EQ(picture_get_timestamp(far.c_str()), 1497522030);
}

// With real capture times, a picture taken during a dive or within 30 minutes of it is placed on
// the dive at its offset; others are left out unless every picture is wanted.
TEST_F(PictureStore, PicturesArePlacedOnTheDiveByTheirTime)
{
	std::string during = tmp.file("during.jpg"), later = tmp.file("later.jpg");
	write_file(during, jpeg::dated(true, "2017:06:15 10:20:30", {10, 1}, 'N', {20, 1}, 'E'));
	write_file(later, jpeg::dated(true, "2017:06:15 14:00:00", {10, 1}, 'N', {20, 1}, 'E'));
	// The dive starts 600 seconds before the first picture and lasts 40 minutes, from 10:10:30 to
	// 10:50:30. With the 30 minutes added, the limit is 11:20:30, so 14:00:00 is outside.
	TestDive d(1497522030 - 600, 40 * 60, 20000);
	dive_create_picture(d, during.c_str(), 0, false);
	dive_create_picture(d, later.c_str(), 0, false);
	// Stops the test here if no picture was added, because the next lines follow picture_list.
	ASSERT_EQ(dive_get_picture_count(d), 1u);
	EXPECT_EQ(d->picture_list->offset.seconds, 600);
	EXPECT_EQ(d->picture_list->latitude.udeg, 10000000);
	dive_create_picture(d, later.c_str(), 0, true);
	EXPECT_EQ(dive_get_picture_count(d), 2u);
	// Adding a picture also starts its hashing in the background, which must end before the result
	// is checked.
	pictureThreadPool()->waitForDone();
	EXPECT_TRUE(haveHash(q(during)));
	// The site table is global, so it is emptied for the tests that follow. Deleting shrinks the
	// table, so index 0 is taken each time.
	while (dive_site_table.nr)
		delete_dive_site(get_dive_site(0)->uuid);
}

TEST_F(PictureStore, FileNameAndCopy)
{
	// The name is what follows the last slash, so a path that ends in one has an empty name.
	struct {
		const char *path, *name;
	} names[] = {
	    {"/a/b/c.jpg", "c.jpg"},
	    {"c.jpg", "c.jpg"},
	    {"/a/b/", ""},
	    {"", ""},
	};
	for (const auto &c : names)
		EXPECT_EQ(take(get_file_name(c.path)), c.name) << c.path;

	// Folder and name are simply joined, so the folder has to bring its own slash.
	std::string out = tmp.file("out") + "/";
	fs::create_directories(out);
	write_file(tmp.file("src.jpg"), "new picture");
	write_file(out + "x.jpg", "old picture");
	copy_image_and_overwrite(tmp.file("src.jpg").c_str(), out.c_str(), "x.jpg");
	EXPECT_EQ(read_file(out + "x.jpg"), "new picture");
	// No separator is added between folder and name.
	copy_image_and_overwrite(tmp.file("src.jpg").c_str(), (out + "pre-").c_str(), "y.jpg");
	EXPECT_EQ(read_file(out + "pre-y.jpg"), "new picture");
	// A source that cannot be read leaves the target as it was.
	copy_image_and_overwrite(tmp.file("missing.jpg").c_str(), out.c_str(), "x.jpg");
	EXPECT_EQ(read_file(out + "x.jpg"), "new picture");
}
