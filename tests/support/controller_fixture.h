// The fixture of the controller's tests: the process prepared once, no stored state before each
// test, and a controller over the pages' models; everything it leaves behind is forgotten after.
//
//   class ControllerSync : public ControllerFixture {
//     void SetUp() override { ControllerFixture::SetUp(); prefs.git_local_only = true; start_controller(); }
//   };
#ifndef TESTS_SUPPORT_CONTROLLER_FIXTURE_H
#define TESTS_SUPPORT_CONTROLLER_FIXTURE_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QtTest/QTest>
#include <git2.h>
#include <memory>

#include "core/git/checkcloudconnection.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/git/git-access.h"
#include "core/pref.h"
#include "mobile-widgets/qmlinterface.h"
#include "mobile-widgets/qmlmanager.h"
#include "qt-models/messagehandlermodel.h"
#include "support/controller_log.h"
#include "support/controller_state.h"

class ControllerFixture : public testing::Test
{
      protected:
	static void SetUpTestSuite() { prepare_controller_process(); }
	static void TearDownTestSuite() { git_libgit2_shutdown(); }
	// The preferences a test sets before start_controller() are those the controller starts with.
	void SetUp() override { forget_stored_state(); }
	void TearDown() override
	{
		manager.reset();
		owner.reset();
		clear_dive_file_data();
		mark_divelist_changed(false);
		clear_git_id();
		get_error_string();
		setCloudCertificatePin(QByteArray());
		set_web_wait_ms(WebWait::Account, 0);
		prefs.git_local_only = true;
		QSettings().clear();
	}
	// A new controller (the one before it gone) on the pages' models; the log is read from here on.
	void start_controller()
	{
		manager.reset();
		if (!owner) {
			owner = std::make_unique<QObject>();
			models = create_page_models(owner.get());
		}
		manager = std::make_unique<QMLManager>();
		manager->dlSortModel = models.diveProxy;
		firstRow = MessageHandlerModel::self()->rowCount();
	}
	// The read or sync that runs behind the window is over and its result taken; false when it
	// still runs after a bound generous for a busy machine.
	bool log_settled(int timeoutMs = 120000)
	{
		QElapsedTimer clock;
		clock.start();
		while (manager->logLoading()) {
			if (clock.elapsed() > timeoutMs)
				return false;
			QTest::qWait(10);
		}
		return true;
	}
	// The no-cloud log opened again (as when leaving an account), its read waited for.
	void open_nocloud_log()
	{
		manager->openNoCloudRepo();
		if (!log_settled())
			ADD_FAILURE() << "the no-cloud log was not read";
	}
	// A sync with the cloud, waited for.
	void sync_with_cloud()
	{
		manager->loadDivesWithValidCredentials();
		if (!log_settled())
			ADD_FAILURE() << "the sync did not end";
	}
	// The controller's log lines since then, without their time prefix.
	QStringList lines() const { return controller_lines(log_since(firstRow)); }
	int rows() const { return models.diveProxy->rowCount(); }

	std::unique_ptr<QObject> owner;
	PageModels models;
	std::unique_ptr<QMLManager> manager;
	int firstRow = 0;
};

#endif
