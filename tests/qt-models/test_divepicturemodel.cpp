// The picture models: rows from the displayed dive or the displayed site, thumbnails made on the
// thread pool and kept in the picture store's cache, removal from the selected dive, and picture
// names that lead nowhere or somewhere they must not.
#include "qt-models/divepicturemodel.h"
#include "qt-models/divesitepicturesmodel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>

#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/pictures/imagedownloader.h"
#include "core/metrics.h"
#include "core/pictures/picturehashes.h"
#include "support/tempdir.h"
#include "support/testdive.h"

namespace
{

void ensure_app()
{
	static int argc = 1;
	static char arg0[] = "picture-models-test";
	static char *argv[] = {arg0, nullptr};
	if (!QCoreApplication::instance())
		new QGuiApplication(argc, argv);
}

// Fresh models for each test; the program's are singletons.
class PictureModel : public DivePictureModel
{
};

class SitePicturesModel : public DiveSitePicturesModel
{
};

struct Pic {
	std::string name;
	int offset;
};

void add_pictures(struct dive *d, const std::vector<Pic> &pictures)
{
	struct picture **tail = &d->picture_list;
	while (*tail)
		tail = &(*tail)->next;
	for (const Pic &p : pictures) {
		struct picture *picture = alloc_picture();
		picture->filename = p.name.empty() ? nullptr : strdup(p.name.c_str());
		picture->offset.seconds = p.offset;
		*tail = picture;
		tail = &picture->next;
	}
}

std::vector<std::string> names_of(const struct dive *d)
{
	std::vector<std::string> names;
	for (const struct picture *p = d->picture_list; p; p = p->next)
		names.push_back(p->filename ? p->filename : "");
	return names;
}

// The table-wide CRC of PNG chunks.
uint32_t crc32(const QByteArray &bytes)
{
	uint32_t crc = 0xffffffffu;
	for (char c : bytes) {
		crc ^= uint8_t(c);
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
	}
	return ~crc;
}

QByteArray be32(uint32_t v)
{
	QByteArray b(4, 0);
	for (int i = 0; i < 4; i++)
		b[i] = char(v >> (24 - 8 * i));
	return b;
}

// A PNG whose header claims width x height pixels, with no image data after it.
QByteArray png_header(uint32_t width, uint32_t height)
{
	QByteArray ihdr = "IHDR" + be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
	return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32(ihdr));
}

class PictureModels : public testing::Test
{
      protected:
	PictureModels()
	{
		ensure_app();
		reset_store();
		mark_divelist_changed(false);
	}
	~PictureModels() override
	{
		while (get_dive(0))
			delete_single_dive(0);
		selected_dive = -1;
		amount_selected = 0;
		clear_dive(&displayed_dive);
		displayed_dive_site.uuid = 0;
		reset_store();
		mark_divelist_changed(false);
	}
	static void reset_store()
	{
		thumbnailPool()->waitForDone();
		pictureThreadPool()->waitForDone();
		QMutexLocker locker(&hashOfMutex);
		hashOf.clear();
		localFilenameOf.clear();
		thumbnailCache.clear();
	}

	std::string file(const std::string &name) const { return dir.file(name); }
	std::string png(const std::string &name, int width, int height) const
	{
		QImage image(width, height, QImage::Format_RGB32);
		image.fill(Qt::darkCyan);
		const std::string path = file(name);
		EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
		return path;
	}

	// A dive of the log with the pictures, selected, and shown as the displayed dive.
	struct dive *show_dive(const std::vector<Pic> &pictures, int site = 0)
	{
		TestDive d(1600000000 + 10000 * dive_table.nr, 1800, 20000);
		add_pictures(d, pictures);
		d->dive_site_uuid = site;
		struct dive *dive = d.release();
		add_single_dive(-1, dive);
		select_dive(get_divenr(dive));
		copy_dive(dive, &displayed_dive);
		return dive;
	}

	QVariant cell(int row, int column, int role = Qt::DisplayRole) const
	{
		return model.data(model.index(row, column), role);
	}
	// Thumbnails are made on their pool and announced on this thread: runs its events until the
	// row's is in, for at most 30 s.
	bool thumbnail_in(const QAbstractItemModel &m, int row) const
	{
		QElapsedTimer waited;
		waited.start();
		while (m.index(row, 0).data(Qt::DecorationRole).value<QImage>().isNull()) {
			if (waited.elapsed() > 30000)
				return false;
			QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
			QThread::msleep(2);
		}
		return true;
	}
	bool thumbnail_in(int row) const { return thumbnail_in(model, row); }
	// No thumbnail is being made any more, what was made is announced, and the hashing and
	// fetching the thumbnails started (on the picture pool, queued before their task ends) is over.
	static void pictures_settle()
	{
		thumbnailPool()->waitForDone();
		pictureThreadPool()->waitForDone();
		QCoreApplication::processEvents();
	}

	// Rows as "file name @ offset", in row order.
	std::vector<std::string> rows(const QAbstractItemModel &m) const
	{
		std::vector<std::string> out;
		for (int r = 0; r < m.rowCount(); r++)
			out.push_back(m.index(r, 0).data().toString().toStdString() + " @ " +
				      m.index(r, 1).data(Qt::UserRole).toString().toStdString());
		return out;
	}

	TempDir dir;
	PictureModel model;
	QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(PictureModels, ListsTheDisplayedDivesPicturesWithThumbnailsAndOffsets)
{
	const std::string a = png("a.png", 400, 200), b = png("b.png", 100, 300);
	show_dive({{a, 60}, {b, 120}});
	QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
	QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
	model.updateDivePictures();
	ASSERT_TRUE(thumbnail_in(0) && thumbnail_in(1));
	// each thumbnail is announced for its row as it comes
	ASSERT_EQ(changed.count(), 2);
	for (const QList<QVariant> &c : changed) {
		EXPECT_EQ(c[0].toModelIndex(), c[1].toModelIndex());
		EXPECT_EQ(c[2].value<QVector<int>>(), QVector<int>{Qt::DecorationRole});
	}

	ASSERT_EQ(inserted.count(), 1);
	EXPECT_EQ(inserted[0][1].toInt(), 0);
	EXPECT_EQ(inserted[0][2].toInt(), 1);
	EXPECT_EQ(rows(model), (std::vector<std::string>{"a.png @ 60", "b.png @ 120"}));
	const int side = defaultIconMetrics().sz_pic;
	const QImage thumbA = cell(0, 0, Qt::DecorationRole).value<QImage>();
	const QImage thumbB = cell(1, 0, Qt::DecorationRole).value<QImage>();
	EXPECT_EQ(thumbA.size(), QSize(side, side / 2));
	EXPECT_EQ(thumbB.size(), QSize(side / 3, side));
	EXPECT_EQ(cell(0, 0, Qt::ToolTipRole).toString().toStdString(), a);
	EXPECT_EQ(cell(0, 0, Qt::DisplayPropertyRole).toString().toStdString(), a);
	EXPECT_EQ(cell(1, 1).toString().toStdString(), b);
	// Everything else answers nothing.
	EXPECT_FALSE(cell(0, 1, Qt::DecorationRole).isValid());
	EXPECT_FALSE(cell(0, 0, Qt::UserRole).isValid());
	EXPECT_FALSE(model.data(QModelIndex()).isValid());
	EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
	EXPECT_EQ(model.columnCount(), 2);
	// The thumbnails are the store's, for the rest of the run.
	QMutexLocker locker(&hashOfMutex);
	EXPECT_EQ(thumbnailCache.value(QString::fromStdString(a)).size(), thumbA.size());
}

// A PNG at the pixel limit, 10,000 x 10,000 RGB, small on disk as a camera's never is but as a
// hostile one can be; written a row at a time, so the test never holds it whole.
void write_huge_png(const std::string &path, int side)
{
	auto chunk = [](QByteArray &out, const char *type, const QByteArray &data) {
		QByteArray typed = QByteArray(type) + data;
		const quint32 n = data.size(),
			      crc = ::crc32(0, (const Bytef *)typed.constData(), typed.size());
		for (int shift : {24, 16, 8, 0})
			out += char((n >> shift) & 0xff);
		out += typed;
		for (int shift : {24, 16, 8, 0})
			out += char((crc >> shift) & 0xff);
	};
	auto be32 = [](quint32 v) {
		QByteArray b;
		for (int shift : {24, 16, 8, 0})
			b += char((v >> shift) & 0xff);
		return b;
	};
	QByteArray png("\x89PNG\r\n\x1a\n", 8);
	chunk(png, "IHDR", be32(side) + be32(side) + QByteArray("\x08\x02\x00\x00\x00", 5));
	QByteArray idat;
	z_stream z = {};
	deflateInit(&z, 9);
	QByteArray row(1 + 3 * side, '\0'), out(1 << 16, '\0');
	for (int y = 0; y < side; y++) {
		z.next_in = (Bytef *)row.data();
		z.avail_in = row.size();
		const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
		do {
			z.next_out = (Bytef *)out.data();
			z.avail_out = out.size();
			deflate(&z, flush);
			idat += out.left(out.size() - int(z.avail_out));
		} while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
	}
	deflateEnd(&z);
	chunk(png, "IDAT", idat);
	chunk(png, "IEND", QByteArray());
	QFile f(QString::fromStdString(path));
	ASSERT_TRUE(f.open(QIODevice::WriteOnly));
	f.write(png);
}

long peak_rss_kb()
{
	struct rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_maxrss;
}

// Whole, the picture takes 400 MB to decode; its thumbnail is read at the thumbnail's size.
TEST_F(PictureModels, AThumbnailOfAPictureAtThePixelLimitIsDecodedScaled)
{
	const std::string huge = file("huge.png");
	write_huge_png(huge, 10000);
	ASSERT_EQ(QImageReader(QString::fromStdString(huge)).size(), QSize(10000, 10000));
	show_dive({{huge, 60}});
	const long before = peak_rss_kb();
	model.updateDivePictures();
	// the row is there at once; its thumbnail, seconds of decoding, is not waited for
	ASSERT_EQ(model.rowCount(), 1);
	EXPECT_TRUE(cell(0, 0, Qt::DecorationRole).value<QImage>().isNull());
	ASSERT_TRUE(thumbnail_in(0));
	const int side = defaultIconMetrics().sz_pic;
	EXPECT_EQ(cell(0, 0, Qt::DecorationRole).value<QImage>().size(), QSize(side, side));
	EXPECT_LT(peak_rss_kb() - before, 150 * 1024);
}

TEST_F(PictureModels, AFileNameListedTwiceHasOneEntryWithTheLaterOffset)
{
	const std::string a = png("a.png", 20, 20);
	show_dive({{a, 60}, {a, 90}});
	model.updateDivePictures();
	EXPECT_EQ(model.rowCount(), 2);
	EXPECT_EQ(cell(0, 1, Qt::UserRole).toInt(), 90);
	for (int column = 0; column < 2; column++) {
		for (int role : {int(Qt::DisplayRole), int(Qt::DecorationRole), int(Qt::UserRole)})
			EXPECT_FALSE(cell(1, column, role).isValid()) << column << " " << role;
	}
}

TEST_F(PictureModels, APictureThatArrivesLaterGetsItsThumbnailOnceAndKeepsIt)
{
	const std::string late = file("late.png");
	show_dive({{late, 30}});
	model.updateDivePictures();
	ASSERT_EQ(model.rowCount(), 1);
	pictures_settle();
	EXPECT_TRUE(cell(0, 0, Qt::DecorationRole).value<QImage>().isNull());
	EXPECT_EQ(cell(0, 1, Qt::UserRole).toInt(), 30);

	png("late.png", 64, 64);
	model.updateDivePictures();
	ASSERT_TRUE(thumbnail_in(0));
	const QImage thumb = cell(0, 0, Qt::DecorationRole).value<QImage>();
	ASSERT_FALSE(thumb.isNull());
	{
		QMutexLocker locker(&hashOfMutex);
		EXPECT_EQ(thumbnailCache.value(QString::fromStdString(late)), thumb);
		// What the cache holds is shown as it is: a refill scales nothing it already has.
		QImage marker(3, 2, QImage::Format_RGB32);
		marker.fill(Qt::red);
		thumbnailCache.insert(QString::fromStdString(late), marker);
	}
	model.updateDivePictures();
	EXPECT_EQ(cell(0, 0, Qt::DecorationRole).value<QImage>().size(), QSize(3, 2));
}

// Making a thumbnail hashes the picture, and the hash may differ from the one the log carries
// (the file was edited, or the log came from another machine): the maps learn it, but a diver who
// only looked at the pictures has nothing to save.
TEST_F(PictureModels, LookingAtADivesPicturesLeavesTheLogUnchanged)
{
	const std::string a = png("a.png", 30, 20), b = png("b.png", 20, 30);
	struct dive *dive = show_dive({{a, 10}, {b, 20}});
	free(dive->picture_list->hash);
	dive->picture_list->hash = strdup("0123456789abcdef0123456789abcdef01234567");
	copy_dive(dive, &displayed_dive);
	model.updateDivePictures();
	ASSERT_TRUE(thumbnail_in(0) && thumbnail_in(1));
	pictures_settle();
	EXPECT_FALSE(unsaved_changes());
	EXPECT_TRUE(haveHash(QString::fromStdString(a)) && haveHash(QString::fromStdString(b)));
	EXPECT_STREQ(dive->picture_list->hash, "0123456789abcdef0123456789abcdef01234567");
}

TEST_F(PictureModels, RowsGoAwayAnnouncedAndAnEmptyLogAnnouncesNothing)
{
	QSignalSpy anything(&model, &QAbstractItemModel::rowsAboutToBeInserted);
	QSignalSpy removedAny(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
	model.updateDivePictures();
	EXPECT_EQ(model.rowCount(), 0);
	EXPECT_EQ(anything.count() + removedAny.count(), 0);

	show_dive({{png("a.png", 8, 8), 10}, {png("b.png", 8, 8), 20}});
	model.updateDivePictures();
	// The count changes between the announcement and its end, as views need it.
	std::vector<int> countsAtRemoval;
	QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved,
			 [&] { countsAtRemoval.push_back(model.rowCount()); });
	QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
			 [&] { countsAtRemoval.push_back(model.rowCount()); });
	QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
	QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
	show_dive({});
	model.updateDivePictures();
	ASSERT_EQ(removed.count(), 1);
	EXPECT_EQ(removed[0][1].toInt(), 0);
	EXPECT_EQ(removed[0][2].toInt(), 1);
	EXPECT_EQ(inserted.count(), 0);
	EXPECT_EQ(countsAtRemoval, (std::vector<int>{2, 0}));
	EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(PictureModels, RemovingAPictureTakesTheFirstOfThatNameFromTheSelectedDive)
{
	const std::string a = png("a.png", 8, 8), b = png("b.png", 8, 8), c = png("c.png", 8, 8);
	struct dive *dive = show_dive({{a, 10}, {b, 20}, {c, 30}, {b, 40}});
	model.updateDivePictures();
	pictures_settle();
	ASSERT_FALSE(unsaved_changes());

	model.removePicture(QString::fromStdString(b), true);
	EXPECT_EQ(names_of(dive), (std::vector<std::string>{a, c, b}));
	EXPECT_EQ(names_of(&displayed_dive), names_of(dive));
	EXPECT_EQ(rows(model), (std::vector<std::string>{"a.png @ 10", "c.png @ 30", "b.png @ 40"}));
	EXPECT_TRUE(unsaved_changes());

	// Without a selected dive nothing happens at all.
	deselect_dive(get_divenr(dive));
	selected_dive = -1;
	mark_divelist_changed(false);
	QSignalSpy changed(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
	model.removePicture(QString::fromStdString(a), true);
	EXPECT_EQ(names_of(dive), (std::vector<std::string>{a, c, b}));
	EXPECT_EQ(changed.count(), 0);
	EXPECT_FALSE(unsaved_changes());
}

// Names from a log may lead anywhere: each gets a row without a thumbnail and nothing blocks. The
// model asks the network for nothing itself: only a web address goes to the picture store's fetch,
// here into a proxy on the loopback, which sees every request that would leave the machine.
TEST_F(PictureModels, BadPictureNamesGetRowsWithoutThumbnailsAndNoRequest)
{
	QTcpServer proxy;
	ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost));
	QNetworkProxy::setApplicationProxy(
	    QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.serverPort()));
	setPictureDownloadLimits(1024 * 1024, 2000);

	const std::string fifo = file("pipe.png");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	write_file(file("truncated.png"), png_header(64, 64).toStdString() + "\x00\x00\x00\x0dID");
	write_file(file("huge.png"), png_header(60000, 60000).toStdString());
	write_file(file("notes.png"), "these are my dive notes, not a picture\n");
	write_file(file("empty.png"), "");
	const std::string odd = file("a\nb \"c\" \xc3\xa9\xff.png");
	write_file(odd, "");
	const std::vector<Pic> pictures = {
	    {file("missing.png"), 1},
	    {fifo, 2},
	    {file("truncated.png"), 3},
	    {file("huge.png"), 4},
	    {file("notes.png"), 5},
	    {file("empty.png"), 6},
	    {dir.path(), 7},
	    {odd, 8},
	    {"", 9},
	    {"ftp://192.0.2.1/reef.png", 10},
	    {"file:///etc/passwd", 11},
	    {"192.0.2.1/reef.png", 12},
	    {"\\\\server\\share\\reef.png", 13},
	    {"http://192.0.2.1/reef.png", 14},
	};
	show_dive(pictures);
	model.updateDivePictures();

	ASSERT_EQ(model.rowCount(), int(pictures.size()));
	for (int r = 0; r < model.rowCount(); r++) {
		EXPECT_TRUE(cell(r, 0, Qt::DecorationRole).value<QImage>().isNull()) << r;
		EXPECT_EQ(cell(r, 1, Qt::UserRole).toInt(), r + 1);
	}
	// The request line of the next connection, answered "not found"; empty when none comes.
	auto nextRequest = [&proxy](int waitMs) {
		if (!proxy.waitForNewConnection(waitMs))
			return QByteArray();
		QTcpSocket *socket = proxy.nextPendingConnection();
		QByteArray head;
		while (!head.contains("\r\n\r\n") && socket->waitForReadyRead(5000))
			head += socket->readAll();
		socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
		socket->waitForBytesWritten(5000);
		socket->disconnectFromHost();
		return head.left(head.indexOf("\r\n"));
	};
	EXPECT_EQ(nextRequest(10000).toStdString(), "GET http://192.0.2.1/reef.png HTTP/1.1");
	pictures_settle();
	EXPECT_EQ(nextRequest(300).toStdString(), "");
	QNetworkProxy::setApplicationProxy(QNetworkProxy::DefaultProxy);
	setPictureDownloadLimits(50 * 1024 * 1024, 30000);
}

// Many pictures of few files, scaled on several threads at once while the cache fills: every
// look-up and insertion holds the lock (ThreadSanitizer checks this; Qt's pool itself is out of
// its sight, see threadpool.tsan.supp). The rows are read on this thread only.
TEST_F(PictureModels, ThumbnailsScaledInParallelShareTheCacheSafely)
{
	std::vector<Pic> pictures;
	std::vector<std::string> files;
	for (int i = 0; i < 4; i++)
		files.push_back(png("p" + std::to_string(i) + ".png", 40 + 10 * i, 30));
	for (int i = 0; i < 24; i++)
		pictures.push_back({files[i % 4], i + 1});
	show_dive(pictures);
	std::vector<struct picture *> list;
	for (struct picture *p = displayed_dive.picture_list; p; p = p->next)
		list.push_back(p);
	(void)defaultIconMetrics();
	std::atomic<int> made{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		threads.emplace_back([&, t] {
			for (size_t i = t; i < list.size() + t; i++) {
				if (!scaleImages(list[i % list.size()]).second.isNull())
					made++;
			}
		});
	}
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(made, 4 * int(list.size()));
	{
		QMutexLocker locker(&hashOfMutex);
		EXPECT_EQ(thumbnailCache.size(), 4);
	}
	model.updateDivePictures();
	ASSERT_EQ(model.rowCount(), 24);
	// all in the cache: shown at once
	for (int r = 0; r < 4; r++)
		EXPECT_FALSE(cell(r, 0, Qt::DecorationRole).value<QImage>().isNull()) << r;
	EXPECT_EQ(cell(3, 1, Qt::UserRole).toInt(), 24);
}

TEST_F(PictureModels, TheSiteModelListsThePicturesOfEveryDiveAtTheDisplayedSite)
{
	const uint32_t reef = 0x5eef, wreck = 0x3ec4;
	show_dive({{file("r1.png"), 10}, {file("r2.png"), 20}}, reef);
	show_dive({{file("w1.png"), 30}}, wreck);
	show_dive({{file("none.png"), 40}});
	show_dive({{file("r3.png"), 50}}, reef);

	SitePicturesModel site;
	QAbstractItemModelTester siteTester(&site, QAbstractItemModelTester::FailureReportingMode::Fatal);
	displayed_dive_site.uuid = reef;
	site.updateDivePictures();
	EXPECT_EQ(rows(site), (std::vector<std::string>{"r1.png @ 10", "r2.png @ 20", "r3.png @ 50"}));

	displayed_dive_site.uuid = wreck;
	site.updateDivePictures();
	EXPECT_EQ(rows(site), (std::vector<std::string>{"w1.png @ 30"}));

	// No site shown: not the pictures of every dive without one.
	displayed_dive_site.uuid = 0;
	site.updateDivePictures();
	EXPECT_EQ(site.rowCount(), 0);
}

} // namespace
