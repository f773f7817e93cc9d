// The download thread extends the known dive computer list and draws dive identifiers while the
// user interface thread does the same; run under ThreadSanitizer.
#include "core/device.h"
#include "core/dive.h"
#include "core/divelist-ids.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace
{

const int ROUNDS = 400;

void count_and_extend(void *ctx, const char *model, uint32_t deviceid, const char *, const char *,
		      const char *)
{
	auto *count = static_cast<int *>(ctx);
	++*count;
	// As the download does: a serial number lookup that may register the computer.
	if (deviceid % 50 == 0)
		create_device_node(model, deviceid, "from callback", "", "");
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

TEST(DeviceThreads, DownloadAndInterfaceThreadShareTheList)
{
	dcList.dcMap.clear();
	std::atomic<bool> go{false};

	// The download thread: registers computers and walks the list.
	std::thread download([&] {
		while (!go)
			std::this_thread::yield();
		for (int i = 1; i <= ROUNDS; i++) {
			create_device_node("Download", i, "serial", "fw", "");
			if (i % 20 == 0) {
				int count = 0;
				call_for_each_dc(&count, count_and_extend, false);
				EXPECT_GE(count, i);
			}
		}
	});

	// The user interface thread: processes dives, reads nicknames, writes the log.
	for (int i = 1; i <= ROUNDS; i++) {
		if (i == 1)
			go = true;
		struct dive d = {};
		d.dc.model = "Interface";
		d.dc.deviceid = i;
		set_dc_nickname(&d);
		(void)get_dc_nickname("Download", i);
		if (i % 20 == 0) {
			int count = 0;
			call_for_each_dc(&count, count_and_extend, false);
		}
	}
	download.join();

	EXPECT_EQ(dcList.dcMap.count("Download"), ROUNDS);
	EXPECT_EQ(dcList.dcMap.count("Interface"), ROUNDS);
	EXPECT_EQ(dcList.getExact("Download", 100)->serialNumber, "from callback");
	// Every Interface computer after the first has a model already listed under another id.
	EXPECT_EQ(dcList.getExact("Interface", 1)->nickName, "");
	EXPECT_EQ(dcList.getExact("Interface", 0x2a)->nickName, "Interface (2a)");
	dcList.dcMap.clear();
}

TEST(DeviceThreads, AnEditorKeepsItsCopyWhileADownloadRuns)
{
	dcList.dcMap.clear();
	dcList.addDC("Mine", 1, "old");
	std::atomic<bool> go{false}, finished{false};
	std::thread download([&] {
		while (!go)
			std::this_thread::yield();
		for (int i = 1; i <= ROUNDS; i++)
			create_device_node("Download", i, "serial", "fw", "");
		finished = true;
	});

	// The user interface thread: an editor renames a computer and keeps its copy, again and again
	// for as long as the download runs.
	int edits = 0;
	for (int i = 1; i <= 10 || !finished; i++) {
		if (i == 1)
			go = true;
		edits = i;
		QMultiMap<QString, DiveComputerNode> before = dcList.mapCopy();
		QMultiMap<QString, DiveComputerNode> edited = before;
		edited.remove("Mine");
		edited.insert("Mine", DiveComputerNode("Mine", 1, "", "", QString("name %1").arg(i)));
		EXPECT_TRUE(dcList.keepEdits(before, edited));
	}
	download.join();

	// Nothing the download brought was lost to a copy taken before it came.
	EXPECT_EQ(dcList.dcMap.count("Download"), ROUNDS);
	EXPECT_EQ(dcList.dcMap.count("Mine"), 1);
	EXPECT_EQ(dcList.getExact("Mine", 1)->nickName, QString("name %1").arg(edits));
	dcList.dcMap.clear();
}

TEST(IdentifierThreads, EachIdentifierOnce)
{
	QtMessageHandler previous = qInstallMessageHandler(quiet);

	// A foreign identifier registered earlier is never handed out again.
	struct dive d = {};
	int first = dive_getUniqID(&d);
	d.id = first + 3;
	EXPECT_EQ(dive_getUniqID(&d), first + 3);
	d.id = 0;
	int next = dive_getUniqID(&d);
	EXPECT_NE(next, first + 3);
	EXPECT_GT(next, first);

	std::vector<int> a, b;
	auto draw = [](std::vector<int> *out) {
		for (int i = 0; i < 2000; i++) {
			struct dive fresh = {};
			out->push_back(dive_getUniqID(&fresh));
		}
	};
	std::thread download(draw, &a);
	draw(&b);
	download.join();

	std::set<int> all(a.begin(), a.end());
	all.insert(b.begin(), b.end());
	all.insert(first);
	all.insert(first + 3);
	all.insert(next);
	EXPECT_EQ(all.size(), 4003u);
	qInstallMessageHandler(previous);
}

} // namespace
