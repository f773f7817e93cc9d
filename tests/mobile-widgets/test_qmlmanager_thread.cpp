// Download progress arrives on the download thread and is shown on the controller's thread.
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <memory>

#include "support/controller_log.h"
#include "core/translation.h"
#include "mobile-widgets/qmlmanager.h"
#include "support/qmlharness.h"

namespace
{

TEST(ControllerThreads, DownloadProgressIsShownOnTheUserInterfaceThread)
{
	ui_application();
	init_settings_names();
	MessageHandlerModel::self();
	QMLManager manager;
	int firstRow = MessageHandlerModel::self()->rowCount();
	QThread *seenOn = nullptr;
	QObject::connect(&manager, &QMLManager::progressMessageChanged,
			 [&seenOn] { seenOn = QThread::currentThread(); });
	std::atomic<int> sent{0};
	std::unique_ptr<QThread> worker(QThread::create([&sent] {
		for (const char *text : {"Model: 42", "Serial: 4711"}) {
			progressCallback(text);
			sent++;
		}
	}));
	worker->start();
	worker->wait();
	EXPECT_EQ(sent, 2);
	// nothing reached the controller while it did not run its event loop
	EXPECT_EQ(seenOn, nullptr);
	EXPECT_TRUE(wait_for([&manager] { return manager.progressMessage() == "Serial: 4711"; }));
	EXPECT_EQ(seenOn, QThread::currentThread());
	QStringList lines = controller_lines(log_since(firstRow));
	EXPECT_TRUE(lines.contains("Model: 42"));
	EXPECT_EQ(lines.last(), "Serial: 4711");
}

} // namespace
