// Fetching pictures into the cache folder from the test cloud server (tests/support/cloudserver.py):
// by web address, by hash from the image store, and everything that must not be fetched or kept.
#include "core/pictures/imagedownloader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent>

#include <filesystem>
#include <functional>

#include "tests/core/cloud_helpers.h"
#include "core/dive.h"
#include "core/pictures/picturehashes.h"
#include "core/pref.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace
{

// Creates the Qt application when the test run starts, before the first fixture is set up, and
// deletes it after the last test. GoogleTest owns the registered object and frees it.
class AppEnvironment : public ::testing::Environment
{
      public:
	void SetUp() override { app = new QCoreApplication(argc, argv); }
	void TearDown() override { delete app; }

      private:
	QCoreApplication *app = nullptr;
	// QCoreApplication keeps references to argc and argv, so they are members that outlive it and
	// not locals of SetUp. Qt takes the application name from argv[0] and the cache folder's path
	// contains that name. As reset() deletes the whole folder, the name must stay different from
	// that of a real program.
	int argc = 1;
	char name[22] = "test_picture_download";
	char *argv[2] = {name, nullptr};
};
::testing::Environment *const app_environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// A PNG of noise (so that it hardly compresses), different bytes for each seed.
std::string png(int seed, int side = 4)
{
	// The same seed and side give the same bytes on every call, so a test may call png again to
	// compare instead of keeping the first result.
	QImage image(side, side, QImage::Format_RGB32);
	for (int y = 0; y < side; y++) {
		for (int x = 0; x < side; x++) {
			// The arithmetic is unsigned, so overflow wraps in a defined way. The alpha byte is
			// forced to 0xff below because RGB32 expects it.
			uint32_t v = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^
				     (uint32_t(seed) * 83492791u);
			image.setPixel(x, y, (v * 2654435761u) | 0xff000000u);
		}
	}
	QByteArray bytes;
	QBuffer buffer(&bytes);
	buffer.open(QIODevice::WriteOnly);
	image.save(&buffer, "PNG");
	return bytes.toStdString();
}

// Forty lowercase hex digits: the file name under which the cache keeps a picture, and its name in
// the image store.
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

std::string cache_dir()
{
	return QStandardPaths::standardLocations(QStandardPaths::CacheLocation).value(0).toStdString();
}

// A picture record owned by the test.
struct Pic {
	// The strings are copied with strdup because the record is a C structure freed as a whole by
	// picture_free; an empty argument becomes a null pointer, meaning no name or no hash. Tests
	// pass loadPicture a clone, so the record here keeps one owner.
	struct picture *p;
	explicit Pic(const std::string &filename, const std::string &hash = std::string())
	{
		p = alloc_picture();
		p->filename = filename.empty() ? nullptr : strdup(filename.c_str());
		p->hash = hash.empty() ? nullptr : strdup(hash.c_str());
	}
	~Pic() { picture_free(p); }
	operator struct picture *() { return p; }
};

// The maps, the queue, the thread pool and the preferences are global, so every test starts and
// ends with reset(). GoogleTest builds a new fixture for each test, and with it a new server whose
// request count starts at zero.
class PictureDownload : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		reset();
		saved_base = default_prefs.cloud_base_url;
		base = server.base() + "/";
		// The preference holds a bare pointer into base, so base is a member and must not be
		// changed until TearDown has put the old pointer back.
		default_prefs.cloud_base_url = base.c_str();
		fs::create_directories(state("files"));
		fs::create_directories(state("images"));
	}
	void TearDown() override
	{
		// This comes first because it waits for running fetches, which may still use the cloud
		// address and the limits restored below.
		reset();
		default_prefs.cloud_base_url = saved_base;
		setPictureDownloadLimits(50 * 1024 * 1024, 30000);
	}
	static void reset()
	{
		// Without this wait a fetch still running could fill the maps or the cache again after
		// they were cleared. Each mutex is held in a block of its own, so the two are never locked
		// together.
		pictureThreadPool()->waitForDone();
		{
			QMutexLocker locker(&hashOfMutex);
			hashOf.clear();
			localFilenameOf.clear();
		}
		{
			QMutexLocker locker(&pictureQueueMutex);
			// A name is fetched once per run, so a name left in the queue would keep a later case
			// from asking for it again.
			queuedPictures.clear();
		}
		// With an error code a folder that does not exist is no exception. The path may also be a
		// plain file, which one of the cases below puts there.
		std::error_code ec;
		fs::remove_all(cache_dir(), ec);
		fs::remove(cache_dir(), ec);
	}
	static void wait() { pictureThreadPool()->waitForDone(); }
	// One picture fetched by its address counts 3: two names in hashOf and one digest in
	// localFilenameOf. 0 means that nothing was recorded.
	static size_t map_sizes()
	{
		QMutexLocker locker(&hashOfMutex);
		return hashOf.size() + localFilenameOf.size();
	}
	static QByteArray digest_of(const std::string &name)
	{
		QMutexLocker locker(&hashOfMutex);
		return hashOf.value(q(name));
	}
	std::string state(const std::string &name) const
	{
		return fs::path(server.root()).parent_path().string() + "/" + name;
	}
	// Serves bytes under /files/<name> (or /images/<name>); returns the address.
	std::string serve(const std::string &folder, const std::string &name, const std::string &bytes) const
	{
		write_file(state(folder + "/" + name), bytes);
		return server.base() + "/" + folder + "/" + name;
	}
	void answer(const std::string &json) const { server.set_state("answers", json); }
	size_t request_count() const { return server.requests().size(); }
	// Checks the name as well as the content: the file must be called after the digest of the very
	// bytes it holds.
	static bool cached(const std::string &bytes)
	{
		return fs::exists(cache_dir() + "/" + sha1_hex(bytes)) &&
		       read_file(cache_dir() + "/" + sha1_hex(bytes)) == bytes;
	}
	static bool cache_empty()
	{
		std::error_code ec;
		return !fs::exists(cache_dir()) || fs::is_empty(cache_dir(), ec);
	}

	// Plain HTTP, as the server's own certificate would be refused; the lambda is there to change
	// one option inside a member initializer.
	CloudServer server{[] {
		CloudServerOptions o;
		o.https = false;
		return o;
	}()};
	std::string base;
	const char *saved_base = nullptr;
	TempDir tmp;
};

} // namespace

TEST_F(PictureDownload, LocalFileLoadsAtOnceAndIsHashedInTheBackground)
{
	std::string bytes = png(1);
	std::string file = tmp.file("reef.png");
	write_file(file, bytes);
	Pic pic(file);
	SHashedImage image(pic);
	EXPECT_FALSE(image.isNull());
	EXPECT_EQ(image.width(), 4);
	// The image is ready as soon as it is constructed, but its digest is computed in the thread
	// pool, so the map may be read after this wait and not before.
	wait();
	EXPECT_EQ(digest_of(file).toHex().toStdString(), sha1_hex(bytes));
	EXPECT_EQ(request_count(), 0u);
	EXPECT_TRUE(cache_empty());
}

TEST_F(PictureDownload, WebAddressIsFetchedIntoTheCacheOnce)
{
	std::string bytes = png(2);
	std::string url = serve("files", "pic.png", bytes);
	Pic pic(url);
	// The constructor returns an empty image at once and leaves the fetch to the pool. The picture
	// shows up in an image built after wait().
	EXPECT_TRUE(SHashedImage(pic).isNull());
	wait();
	ASSERT_TRUE(cached(bytes));
	std::string path = cache_dir() + "/" + sha1_hex(bytes);
	EXPECT_EQ(localFilePath(q(url)), q(path));
	EXPECT_EQ(digest_of(url).toHex().toStdString(), sha1_hex(bytes));
	EXPECT_EQ(fileFromHash(sha1_hex(bytes).c_str()), q(path));

	SHashedImage again(pic);
	EXPECT_FALSE(again.isNull());
	wait();
	EXPECT_EQ(server.count("/files/pic.png"), 1);
	EXPECT_EQ(request_count(), 1u);
	auto reqs = server.requests();
	EXPECT_FALSE(reqs[0]["user_agent"].toString().isEmpty());
}

// Each file name is fetched once per run, whether or not the first answer was a picture.
TEST_F(PictureDownload, SecondLoadOfTheSameNameMakesNoRequest)
{
	std::string good = serve("files", "good.png", png(3));
	std::string missing = server.base() + "/files/missing.png";
	for (const std::string &url : {good, missing}) {
		SCOPED_TRACE(url);
		Pic pic(url);
		loadPicture(clone_picture(pic), false);
		loadPicture(clone_picture(pic), false);
		// For the good address the image must exist and for the missing one it must be empty; one
		// comparison covers both. The fetch has already ended here, as loadPicture does its work
		// before it returns.
		EXPECT_TRUE(SHashedImage(pic).isNull() == (url == missing));
		wait();
		EXPECT_EQ(server.count(q(url.substr(url.rfind("/files/")))), 1);
	}
	EXPECT_EQ(request_count(), 2u);
}

TEST_F(PictureDownload, PictureWithoutNameIsFetchedByHash)
{
	std::string bytes = png(4);
	std::string hash = sha1_hex(bytes);
	serve("images", hash, bytes);
	Pic pic("", hash);
	EXPECT_TRUE(SHashedImage(pic).isNull());
	wait();
	EXPECT_EQ(server.count(q("/images/" + hash)), 1);
	EXPECT_EQ(request_count(), 1u);
	ASSERT_TRUE(cached(bytes));
	EXPECT_FALSE(SHashedImage(pic).isNull());
	wait();
	EXPECT_EQ(request_count(), 1u);
}

// An answer by hash that is no picture, or the picture of another hash, is not kept; the fetch
// falls back once to the picture's own name, and only when that is a web address.
TEST_F(PictureDownload, HashAnswerThatIsNoPictureFallsBackToTheName)
{
	std::string bytes = png(5);
	std::string hash = sha1_hex(bytes);
	std::string url = serve("files", "fallback.png", bytes);
	struct Case {
		const char *what;
		std::string images_answer; // empty: 404
		std::string name;
		bool stored;
	} cases[] = {
	    {"missing in the store", "", url, true},
	    {"not a picture", "<html>no</html>", url, true},
	    {"a picture of another hash", png(6), url, true},
	    {"a bare name", "", "IMG_0042.JPG", false},
	    {"no name", "", "", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Three cases share one address, so the queue has to forget it. The request log and the
		// stored answer are removed too, or the counts and replies of the case before would leak
		// into this one.
		reset();
		fs::remove(state("requests.log"));
		fs::remove(state("images/" + hash));
		if (!c.images_answer.empty())
			serve("images", hash, c.images_answer);
		Pic pic(c.name, hash);
		loadPicture(clone_picture(pic), true);
		auto reqs = server.requests();
		ASSERT_GE(reqs.size(), 1u);
		EXPECT_EQ(reqs[0]["path"].toString().toStdString(), "/images/" + hash);
		// Two requests are expected where the name is a web address: the store first, then the
		// name. A bare file name or none at all ends after the store.
		EXPECT_EQ(reqs.size(), c.name == url ? 2u : 1u);
		if (reqs.size() > 1) {
			EXPECT_EQ(reqs[1]["path"].toString(), "/files/fallback.png");
		}
		EXPECT_EQ(cached(bytes), c.stored);
		if (!c.images_answer.empty()) {
			// The rejected answer must not be kept under its own digest either, even where it is a
			// proper picture.
			EXPECT_FALSE(fs::exists(cache_dir() + "/" + sha1_hex(c.images_answer)));
		}
		EXPECT_EQ(map_sizes(), c.stored ? 3u : 0u); // path and name -> digest, digest -> path
	}
}

// None of these leave a trace in the maps or the cache, and a later picture still loads.
TEST_F(PictureDownload, FailedFetchesChangeNothing)
{
	std::string later_bytes = png(7);
	std::string later = serve("files", "later.png", later_bytes);
	struct Case {
		const char *what;
		std::string name;
		std::function<void()> setup;
	} cases[] = {
	    {"server error", serve("files", "e500.png", png(8)),
	     [&] { answer("{\"/files/e500.png\": 500}"); }},
	    {"not found", server.base() + "/files/nothing.png", [] {}},
	    {"no picture", serve("files", "text.png", "just some text\n"), [] {}},
	    {"cache folder cannot be made", serve("files", "blocked.png", png(9)),
	     [] {
		     // A plain file takes the folder's place, so the folder cannot be created. The setup
		     // runs after reset(), which would delete that file again.
		     fs::create_directories(fs::path(cache_dir()).parent_path());
		     write_file(cache_dir(), "a file where the folder should be");
	     }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		reset();
		c.setup();
		Pic pic(c.name);
		EXPECT_TRUE(SHashedImage(pic).isNull());
		wait();
		EXPECT_EQ(map_sizes(), 0u);
		EXPECT_TRUE(!fs::is_directory(cache_dir()) || cache_empty());
		EXPECT_EQ(localFilePath(q(c.name)), q(c.name));
		std::error_code ec;
		// Clears the blocking file away so that the later picture can be stored. Its address works
		// in each round because reset() emptied the queue.
		fs::remove(cache_dir(), ec);
		Pic next(later);
		SHashedImage image(next);
		wait();
		EXPECT_TRUE(cached(later_bytes));
	}
}

// Only explicit http:// and https:// addresses with a host are ever fetched.
TEST_F(PictureDownload, OtherNamesAndSchemesAreNeverFetched)
{
	std::string bytes = png(10);
	serve("files", "pic.png", bytes);
	std::string local = tmp.file("pic.png");
	std::string hostport = "127.0.0.1:" + std::to_string(server.port);
	const std::string names[] = {
	    "IMG_1.JPG",
	    hostport + "/files/pic.png",
	    "//" + hostport + "/files/pic.png",
	    "ftp://" + hostport + "/files/pic.png",
	    "file://" + local,
	    "file:" + local,
	    "http:///files/pic.png",
	    "gopher://" + hostport + "/files/pic.png",
	};
	// The bare name also exists on the server, so a request that wrongly went there would succeed
	// and be noticed.
	write_file(state("files/IMG_1.JPG"), bytes);
	for (const std::string &name : names) {
		SCOPED_TRACE(name);
		Pic pic(name);
		EXPECT_TRUE(SHashedImage(pic).isNull());
		wait();
		{
			// The image above may have queued the name already; without clearing it the direct
			// call could be skipped as a repeat and prove nothing.
			QMutexLocker locker(&pictureQueueMutex);
			queuedPictures.clear();
		}
		loadPicture(clone_picture(pic), false);
	}
	// A hash that is no hash never becomes part of a store address.
	for (const char *hash : {"../files/pic.png", "0123", "?x=1"}) {
		Pic pic("", hash);
		loadPicture(clone_picture(pic), true);
	}
	EXPECT_EQ(request_count(), 0u);
	EXPECT_EQ(map_sizes(), 0u);
	EXPECT_TRUE(cache_empty());
}

TEST_F(PictureDownload, StalledServerIsGivenUpAndTheNextPictureStillLoads)
{
	// The second limit drops from 30000 to 1500 so that the test does not wait long for the
	// stalled answer; TearDown restores both.
	setPictureDownloadLimits(50 * 1024 * 1024, 1500);
	answer("{\"/files/stall.png\": \"stall\"}");
	std::string stalled = serve("files", "stall.png", png(11));
	std::string bytes = png(12);
	std::string next = serve("files", "next.png", bytes);
	Pic a(stalled), b(next);
	EXPECT_TRUE(SHashedImage(a).isNull());
	EXPECT_TRUE(SHashedImage(b).isNull());
	wait();
	EXPECT_TRUE(cached(bytes));
	EXPECT_FALSE(cached(png(11)));
	EXPECT_EQ(server.count("/files/stall.png"), 1);
	EXPECT_EQ(localFilePath(q(stalled)), q(stalled));
}

TEST_F(PictureDownload, BodyOverTheSizeLimitIsDropped)
{
	std::string big = png(13, 64);
	std::string small = png(14, 1);
	// The limit of 2000 tests something only while the two files lie on either side of it. The big
	// one has 64 x 64 = 4096 noise pixels, the small one a single pixel.
	ASSERT_GT(big.size(), 2000u);
	ASSERT_LT(small.size(), 2000u);
	setPictureDownloadLimits(2000, 30000);
	Pic a(serve("files", "big.png", big)), b(serve("files", "small.png", small));
	loadPicture(clone_picture(a), false);
	loadPicture(clone_picture(b), false);
	EXPECT_FALSE(cached(big));
	EXPECT_TRUE(cached(small));
}

// The test server's certificate is self-signed: the fetch must fail, not look away.
TEST_F(PictureDownload, CertificateErrorsAreNotIgnored)
{
	CloudServerOptions o;
	o.https = true;
	CloudServer secure(o);
	std::string bytes = png(15);
	// serve() writes into the folder of the fixture's server, so the file for this second server
	// is put in place by hand. It exists, so a missing file cannot be what stops the fetch.
	std::string folder = fs::path(secure.root()).parent_path().string() + "/files";
	fs::create_directories(folder);
	write_file(folder + "/pic.png", bytes);
	Pic pic(secure.base() + "/files/pic.png");
	loadPicture(clone_picture(pic), false);
	EXPECT_FALSE(cached(bytes));
	EXPECT_EQ(map_sizes(), 0u);
	// The handshake fails before any HTTP request is sent, so the server logs none.
	EXPECT_EQ(secure.count("/files/pic.png"), 0);
}

// A redirect is followed only to another web address.
TEST_F(PictureDownload, RedirectsOnlyToWebAddresses)
{
	std::string bytes = png(16);
	std::string target = serve("files", "target.png", bytes);
	std::string local = tmp.file("local.png");
	write_file(local, png(17));
	struct Case {
		std::string location;
		bool stored;
	} cases[] = {
	    {target, true},
	    {"file://" + local, false},
	    {"ftp://127.0.0.1:" + std::to_string(server.port) + "/files/target.png", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.location);
		reset();
		answer("{\"/files/moved.png\": \"redirect " + c.location + "\"}");
		Pic pic(server.base() + "/files/moved.png");
		loadPicture(clone_picture(pic), false);
		EXPECT_EQ(cached(bytes), c.stored);
		EXPECT_FALSE(cached(png(17)));
		EXPECT_EQ(map_sizes(), c.stored ? 3u : 0u);
	}
	// Qt sends a request again when its kept-alive connection closed before the answer was
	// read (a refused redirect aborts its reply): a loaded machine may show one more ask here.
	EXPECT_GE(server.count("/files/moved.png"), 3);
	EXPECT_LE(server.count("/files/moved.png"), 4);
	// The log runs on through all three cases, and the first alone may reach the target.
	EXPECT_EQ(server.count("/files/target.png"), 1);
}

// A name in a log or a redirect must not reach this machine or its network; the configured cloud
// server may.
TEST_F(PictureDownload, LocalAndPrivateDestinationsAreRefused)
{
	struct Case {
		std::string url;
		bool allowed;
	} cases[] = {
	    {server.base() + "/files/x.png", true},
	    {"http://127.0.0.1:1/x.png", false},
	    {"http://localhost:" + std::to_string(server.port) + "/files/x.png", false},
	    {"http://10.1.2.3/x.png", false},
	    {"http://172.16.0.1/x.png", false},
	    {"http://172.31.255.1/x.png", false},
	    {"http://172.32.0.1/x.png", true},
	    {"http://192.168.1.1/x.png", false},
	    {"http://169.254.169.254/latest", false},
	    {"http://100.64.0.1/x.png", false},
	    {"http://0.0.0.0/x.png", false},
	    {"http://224.0.0.1/x.png", false},
	    {"http://[::1]/x.png", false},
	    {"http://[::]/x.png", false},
	    {"http://[fe80::1]/x.png", false},
	    {"http://[fd12::1]/x.png", false},
	    {"http://[::ffff:127.0.0.1]/x.png", false},
	    {"http://[::ffff:192.168.0.1]/x.png", false},
	    {"http://8.8.8.8/x.png", true},
	    {"https://[2001:4860::8888]/x.png", true},
	    {"file:///etc/passwd", false},
	    {"http://no-such-host.invalid/x.png", false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(pictureDestinationAllowed(QUrl(q(c.url))), c.allowed) << c.url;

	// Neither as a picture's own name nor through a redirect does the request leave.
	std::string bytes = png(18);
	serve("files", "target.png", bytes);
	// This name leads to the same test server, so a request that got through would show in its
	// count for target.png.
	std::string local = "http://localhost:" + std::to_string(server.port) + "/files/target.png";
	Pic direct(local);
	loadPicture(clone_picture(direct), false);
	answer("{\"/files/moved.png\": \"redirect " + local + "\"}");
	Pic moved(server.base() + "/files/moved.png");
	loadPicture(clone_picture(moved), false);
	EXPECT_FALSE(cached(bytes));
	EXPECT_EQ(server.count("/files/target.png"), 0);
	EXPECT_GE(server.count("/files/moved.png"), 1);
}

// Qt would inflate a compressed answer whole before its size is known: we ask for the bytes as
// they are, and a server that compresses anyway gets no inflating.
TEST_F(PictureDownload, CompressedAnswersAreNeverInflated)
{
	std::string bytes = png(19);
	write_file(state("files/plain.png"), bytes);
	// Starts at -1 so that a command that never reported a status does not pass for success.
	int status = -1;
	run_command("gzip -c '" + state("files/plain.png") + "' > '" + state("files/plain.gz") + "'",
		    &status);
	ASSERT_EQ(status, 0);
	answer("{\"/files/packed.png\": \"encoded plain.gz\"}");
	Pic pic(server.base() + "/files/packed.png");
	loadPicture(clone_picture(pic), false);
	EXPECT_FALSE(cached(bytes));
	auto reqs = server.requests();
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0]["accept_encoding"].toString().toStdString(), "identity");
}
