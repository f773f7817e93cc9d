// The log model: every Qt message of the process becomes a row, added on the user-interface thread.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QIdentityProxyModel>
#include <QSignalSpy>
#include <QThread>
#include <thread>

#include "qt-models/messagehandlermodel.h"

namespace
{

class MessageHandlerModelTest : public testing::Test
{
      protected:
	void SetUp() override
	{
		model = MessageHandlerModel::self();
		model->reset();
		// The echo goes to a file: standard error stays free for the sanitizers' reports.
		echo = tmpfile();
		ASSERT_NE(echo, nullptr);
		model->setEchoStream(echo);
	}
	void TearDown() override
	{
		QObject::disconnect(model, nullptr, nullptr, nullptr);
		model->setEchoStream(nullptr);
		fclose(echo);
	}
	// What was echoed since the last call.
	std::string echoed()
	{
		fflush(echo);
		std::string text;
		char buffer[4096];
		fseek(echo, readUpTo, SEEK_SET);
		while (size_t n = fread(buffer, 1, sizeof buffer, echo))
			text.append(buffer, n);
		readUpTo = ftell(echo);
		fseek(echo, 0, SEEK_END);
		return text;
	}

	QString message(int row) const
	{
		return model->data(model->index(row), MessageHandlerModel::Message).toString();
	}

	int argc = 1;
	char name[16] = "test";
	char *argv[2] = {name, nullptr};
	QCoreApplication app{argc, argv};
	MessageHandlerModel *model = nullptr;
	FILE *echo = nullptr;
	long readUpTo = 0;
};

TEST_F(MessageHandlerModelTest, MessageBecomesRowAndIsEchoed)
{
	QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
	echoed();
	qWarning("depth %d m, no credentials here", 12);
	EXPECT_EQ(echoed(), "INFO: depth 12 m, no credentials here\n");
	ASSERT_EQ(model->rowCount(), 1);
	EXPECT_EQ(inserted.count(), 1);
	QModelIndex row = model->index(0);
	EXPECT_EQ(model->data(row, 257).toString(), "depth 12 m, no credentials here");
	EXPECT_EQ(model->data(row, Qt::DisplayRole).toString(), "depth 12 m, no credentials here");
	EXPECT_EQ(model->data(row, 258).toInt(), 1);
	EXPECT_EQ(model->roleNames().value(257), QByteArray("message"));
	EXPECT_EQ(model->roleNames().value(258), QByteArray("severity"));
	// every other role answers with its number, the size hint included
	for (int role : {1, int(Qt::SizeHintRole), 256, 259})
		EXPECT_EQ(model->data(row, role).toString(), QString("Role: %1").arg(role)) << role;
	EXPECT_FALSE(model->data(model->index(1), 257).isValid());
	EXPECT_FALSE(model->data(model->index(-1), 257).isValid());

	echoed();
	qDebug("debug line");
	qInfo("info line");
	qCritical("critical line");
	EXPECT_EQ(echoed(), "INFO: debug line\nINFO: info line\nINFO: critical line\n");
	ASSERT_EQ(model->rowCount(), 4);
	EXPECT_EQ(model->data(model->index(1), 258).toInt(), 0);
	EXPECT_EQ(model->data(model->index(2), 258).toInt(), 4);
	EXPECT_EQ(model->data(model->index(3), 258).toInt(), 2);

	// the program echoes to standard error
	model->setEchoStream(nullptr);
	testing::internal::CaptureStderr();
	qWarning("to standard error");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "INFO: to standard error\n");
	model->setEchoStream(echo);
}

TEST_F(MessageHandlerModelTest, ResetRemovesRowsAndOnEmptyAnnouncesNothing)
{
	echoed();
	qDebug("one");
	qDebug("two");
	echoed();
	QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
	model->reset();
	ASSERT_EQ(removed.count(), 1);
	EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
	EXPECT_EQ(removed.at(0).at(2).toInt(), 1);
	EXPECT_EQ(model->rowCount(), 0);
	model->reset();
	EXPECT_EQ(removed.count(), 1);
}

TEST_F(MessageHandlerModelTest, MessageFromInsertionSlotDoesNotReenter)
{
	QStringList seen;
	QObject::connect(model, &QAbstractItemModel::rowsInserted,
			 [&](const QModelIndex &, int first, int last) {
				 EXPECT_EQ(first, last);
				 seen << message(first);
				 // Qt hands messages emitted inside its handler to its own fallback output,
				 // so a slot reaches the model again through addLog itself.
				 if (seen.size() == 1)
					 model->addLog(QtWarningMsg, "logged while inserting");
			 });
	echoed();
	qWarning("first");
	echoed();
	EXPECT_EQ(seen, (QStringList{"first", "logged while inserting"}));
	ASSERT_EQ(model->rowCount(), 2);
	EXPECT_EQ(message(1), "logged while inserting");
}

TEST_F(MessageHandlerModelTest, AViewThatLogsOnEveryRowCannotFeedItself)
{
	int inserted = 0;
	QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] {
		if (++inserted < 100)
			model->addLog(QtWarningMsg, QStringLiteral("binding loop %1").arg(inserted));
	});
	echoed();
	qWarning("first");
	qWarning("second");
	std::string err = echoed();
	// each message keeps the one line its insertion caused; the echo of that echo is only printed
	EXPECT_EQ(model->rowCount(), 4);
	EXPECT_EQ(message(1), "binding loop 1");
	EXPECT_EQ(message(2), "second");
	EXPECT_EQ(message(3), "binding loop 3");
	EXPECT_NE(err.find("INFO: binding loop 2\n"), std::string::npos);
}

TEST_F(MessageHandlerModelTest, WorkerMessagesArriveInOrderOnUserInterfaceThread)
{
	const int count = 200;
	QThread *ui = QThread::currentThread();
	int insertedOffThread = 0;
	QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] {
		if (QThread::currentThread() != ui)
			insertedOffThread++;
	});
	echoed();
	// A joined thread: QThread::wait() ends on Qt's own lock, which the thread sanitizer cannot see,
	// so deleting the QThread right after it was reported as a race inside Qt.
	std::thread worker([count] {
		for (int i = 0; i < count; i++)
			qDebug("worker %d", i);
	});
	worker.join();
	QCoreApplication::processEvents();
	std::string err = echoed();
	EXPECT_NE(err.find("INFO: worker 199\n"), std::string::npos);
	ASSERT_EQ(model->rowCount(), count);
	for (int i = 0; i < count; i++)
		ASSERT_EQ(message(i), QString("worker %1").arg(i));
	EXPECT_EQ(insertedOffThread, 0);
}

// The roles the log page reads. Every other role is answered with its number as text (pinned
// above), which the model tester refuses for the size hint; the rows it checks are the model's own.
class PageRoles : public QIdentityProxyModel
{
      public:
	QVariant data(const QModelIndex &index, int role) const override
	{
		if (role != Qt::DisplayRole && role != MessageHandlerModel::Message &&
		    role != MessageHandlerModel::Severity)
			return QVariant();
		return QIdentityProxyModel::data(index, role);
	}
};

// The log page's view relies on the item model rules: the model tester checks every row change,
// with messages from this thread, from a worker and while the rows are emptied.
TEST_F(MessageHandlerModelTest, KeepsTheItemModelRulesWhileMessagesArrive)
{
	PageRoles page;
	page.setSourceModel(model);
	QAbstractItemModelTester tester(&page, QAbstractItemModelTester::FailureReportingMode::Fatal);
	echoed();
	qWarning("first");
	qCritical("second");
	std::thread worker([] {
		for (int i = 0; i < 20; i++)
			qInfo("worker %d", i);
	});
	worker.join();
	QCoreApplication::processEvents();
	EXPECT_EQ(model->rowCount(), 22);
	model->reset();
	EXPECT_EQ(model->rowCount(), 0);
	qDebug("after the reset");
	EXPECT_EQ(model->rowCount(), 1);
	echoed();
}

} // namespace
