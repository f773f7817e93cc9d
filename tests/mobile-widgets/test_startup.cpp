// Start-up of the user interface, in-process as the program runs it and on the real binary.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QProcess>
#include <QRegularExpression>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <unistd.h>

#include <QSettings>

#include "core/divelist.h"
#include "core/download/connectionlistmodel.h"
#include "core/download/downloadlists.h"
#include "core/git/git-access.h"
#include "core/git/git-sync.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/save-xml.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "mobile-widgets/qmlmanager.h"
#include "qt-models/profilecolors.h"
#include "profile-widget/profilewidget2.h"
#include "qt-models/messagehandlermodel.h"
#include "startup.h"
#include "support/qmlharness.h"
#include "support/tempdir.h"
#include "support/testdive.h"

namespace
{

int app_argc = 1;
char app_name[] = "tolvenmark-mobile";
char *app_argv[] = {app_name, nullptr};

// A line of the log that starts with the text, or holds it anywhere.
bool log_has(const QString &text, bool anywhere = false)
{
	MessageHandlerModel *log = MessageHandlerModel::self();
	for (int row = 0; row < log->rowCount(); row++) {
		const QString line = log->data(log->index(row), MessageHandlerModel::Message).toString();
		if (anywhere ? line.contains(text) : line.startsWith(text))
			return true;
	}
	return false;
}

// A no-cloud log of numbered dives a day apart, stored as the log the start reads.
void store_nocloud_log(int dives)
{
	const QByteArray name = nocloud_storage_name().toUtf8();
	QDir(QString::fromUtf8(system_default_directory()) + "/cloudstorage").removeRecursively();
	ASSERT_EQ(git_create_local_repo(name.constData()), 0);
	for (int i = 0; i < dives; i++) {
		struct dive *d = new_dive(1489486800 + i * 86400, 1800, 12000);
		d->number = i + 1;
		add_single_dive(-1, d);
	}
	ASSERT_EQ(save_dives(name.constData()), 0);
	clear_dive_file_data();
	clear_git_id();
	QSettings s;
	s.setValue("GeneralSettings/default_filename", QString::fromUtf8(name));
	s.setValue("GeneralSettings/default_file_behavior", 1);
	s.setValue("CloudStorage/cloud_verification_status", int(QMLManager::CS_NOCLOUD));
	s.sync();
	SettingsObjectWrapper::instance()->load();
	set_filename(prefs.default_filename, true);
}

// After a run on that log: the log and the settings forgotten, the interface and core released.
void forget_nocloud_run()
{
	clear_dive_file_data();
	clear_git_id();
	QSettings s;
	s.clear();
	s.sync();
	exit_ui();
	release_program();
}

// What the event loop finds once the window is up; checked after the loop has ended.
struct ShellSeen {
	bool ran = false;
	QStringList contextNames;
	QVariant vendors;
	QSize size;
	bool hasIcon = false;
	QString messageText, title;
	QStringList connections;
	bool controllerHasProxy = false;
	QString startPageText;
	int diveSortRole = 0, gpsSortRole = 0;
	Qt::SortOrder diveOrder = Qt::AscendingOrder, gpsOrder = Qt::AscendingOrder;
	bool logged = false;
	bool forcedPrefs = false;
	QColor profileBackground;
	bool profileAskedFiles = true;
	QString screenshot;
};

void look_at_shell(ShellSeen &seen)
{
	seen.ran = true;
	auto *window = qobject_cast<QQuickWindow *>(qqWindowObject);
	if (!window)
		return;
	QQmlContext *context = qmlEngine(window)->rootContext();
	for (const char *name : {"diveModel", "gpsModel", "vendorList", "connectionListModel", "logModel"})
		if (context->contextProperty(name).isValid())
			seen.contextNames << name;
	seen.vendors = context->contextProperty("vendorList");
	seen.size = window->size();
	seen.hasIcon = !window->icon().isNull() && !window->icon().availableSizes().isEmpty();
	seen.messageText = window->property("messageText").toString();
	seen.title = window->title();
	for (int row = 0; row < connectionListModel.rowCount(); row++)
		seen.connections << connectionListModel.address(row);
	auto *dives =
	    qobject_cast<QSortFilterProxyModel *>(context->contextProperty("diveModel").value<QObject *>());
	auto *gps =
	    qobject_cast<QSortFilterProxyModel *>(context->contextProperty("gpsModel").value<QObject *>());
	if (dives && gps) {
		seen.controllerHasProxy =
		    QMLManager::instance() && QMLManager::instance()->dlSortModel == dives;
		seen.diveSortRole = dives->sortRole();
		seen.gpsSortRole = gps->sortRole();
		seen.diveOrder = dives->sortOrder();
		seen.gpsOrder = gps->sortOrder();
	}
	if (QMLManager::instance())
		seen.startPageText = QMLManager::instance()->startPageText();
	seen.forcedPrefs = prefs.animation_speed == 0 && prefs.redceiling;
	seen.profileBackground = getColor(BACKGROUND);
	seen.profileAskedFiles = ProfileWidget2::startedWithFiles();
	seen.logged = log_has("qqwindow devicePixelRatio") && log_has("qqwindow screen has ldpi/pdpi");
	wait_for([window] { return window->isExposed(); });
	seen.screenshot = save_screenshot(window->contentItem(), "Shell");
}

// One whole run as main does it: core set-up, the user interface until the test ends the loop, and
// the release in the program's order. Sanitizers watch the whole run.
TEST(Startup, InProcessRunPublishesTheShellAndReleasesEverything)
{
	QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
	new QApplication(app_argc, app_argv);
	init_program();

	ShellSeen seen;
	QTimer::singleShot(0, [&seen] {
		look_at_shell(seen);
		QCoreApplication::quit();
	});
	run_ui();
	EXPECT_EQ(qqWindowObject, nullptr);
	EXPECT_EQ(QMLManager::instance(), nullptr); // gone with the engine
	exit_ui();
	EXPECT_EQ(QCoreApplication::instance(), nullptr);
	release_program();

	ASSERT_TRUE(seen.ran);
	EXPECT_EQ(seen.contextNames,
		  (QStringList{"diveModel", "gpsModel", "vendorList", "connectionListModel", "logModel"}));
	EXPECT_EQ(seen.vendors.toStringList(), vendorList);
	EXPECT_EQ(seen.size, QSize(800, 1200));
	EXPECT_TRUE(seen.hasIcon);
	EXPECT_EQ(seen.messageText, "Tolvenmark-mobile startup");
	EXPECT_EQ(seen.title, "Tolvenmark-mobile");
	EXPECT_EQ(seen.connections,
		  (QStringList{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3", "/tmp/ttyS1"}));
	EXPECT_TRUE(seen.controllerHasProxy);
	// the start page finished the set-up: a fresh HOME has no credentials
	EXPECT_EQ(seen.startPageText, "<font color=\"red\">Please enter valid cloud credentials.</font>");
	EXPECT_EQ(seen.diveSortRole, 258);
	EXPECT_EQ(seen.gpsSortRole, 261);
	EXPECT_EQ(seen.diveOrder, Qt::DescendingOrder);
	EXPECT_EQ(seen.gpsOrder, Qt::DescendingOrder);
	EXPECT_TRUE(seen.logged);
	EXPECT_TRUE(seen.forcedPrefs);
	// The profile colours are filled, and the profile learns that no files came on the command line.
	EXPECT_EQ(seen.profileBackground, QColor::fromRgbF(0.95, 0.95, 0.9, 1));
	EXPECT_FALSE(seen.profileAskedFiles);
	EXPECT_FALSE(seen.screenshot.isEmpty());
	EXPECT_TRUE(QFile::exists(screenshot_dir() + "/Shell.png"));
}

// Holds the start-up's read of the log at its start until the test opens it.
struct HeldRead {
	std::mutex lock;
	std::condition_variable opened;
	bool open = false;
	bool reached = false;
	bool beforeController = false;
};
HeldRead held;

void hold_the_read()
{
	std::unique_lock<std::mutex> guard(held.lock);
	held.reached = true;
	held.beforeController = QMLManager::instance() == nullptr;
	held.opened.wait(guard, [] { return held.open; });
}

void open_the_read()
{
	{
		std::lock_guard<std::mutex> guard(held.lock);
		held.open = true;
	}
	held.opened.notify_all();
}

// What the event loop finds while the read is held and once it is done.
struct LoadSeen {
	bool exposed = false, reached = false, beforeController = false, loading = false;
	int rowsWhileLoading = -1, rowsAfter = -1;
	bool loadingAfter = true;
};

// The stored no-cloud log is read behind the window as the program starts: the read begins before
// the pages (and the controller) exist, the window is up while it runs, and the list then fills.
TEST(Startup, TheStoredLogIsReadBehindTheShownWindow)
{
	QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
	new QApplication(app_argc, app_argv);
	init_program();
	ASSERT_NO_FATAL_FAILURE(store_nocloud_log(2));
	set_background_load_hook(hold_the_read);

	LoadSeen seen;
	// Polled: the set-up may run nested event loops (the credential store) before the window is up.
	QTimer poll;
	QObject::connect(&poll, &QTimer::timeout, [&seen, &poll] {
		auto *window = qobject_cast<QQuickWindow *>(qqWindowObject);
		QMLManager *manager = QMLManager::instance();
		if (!window || !manager || !manager->dlSortModel || !window->isVisible())
			return;
		poll.stop();
		seen.exposed = wait_for([window] { return window->isExposed(); });
		{
			std::lock_guard<std::mutex> guard(held.lock);
			seen.reached = held.reached;
			seen.beforeController = held.beforeController;
		}
		seen.loading = manager->logLoading();
		seen.rowsWhileLoading = manager->dlSortModel->rowCount();
		// the page fades in
		QElapsedTimer fade;
		fade.start();
		wait_for([&fade] { return fade.elapsed() > 400; });
		save_screenshot(window->contentItem(), "Startup-loading");
		open_the_read();
		wait_for(
		    [manager] { return !manager->logLoading() && manager->dlSortModel->rowCount() == 2; });
		seen.loadingAfter = manager->logLoading();
		seen.rowsAfter = manager->dlSortModel->rowCount();
		QCoreApplication::quit();
	});
	poll.start(10);
	run_ui();
	open_the_read();
	set_background_load_hook(nullptr);
	EXPECT_EQ(dive_table.nr, 2);
	forget_nocloud_run();

	EXPECT_TRUE(seen.exposed);
	EXPECT_TRUE(seen.reached);
	EXPECT_TRUE(seen.beforeController);
	EXPECT_TRUE(seen.loading);
	EXPECT_EQ(seen.rowsWhileLoading, 0);
	EXPECT_FALSE(seen.loadingAfter);
	EXPECT_EQ(seen.rowsAfter, 2);
	EXPECT_TRUE(QFile::exists(screenshot_dir() + "/Startup-loading.png"));
}

// The dives saved in the no-cloud repository, as git reads them.
int saved_dives()
{
	QProcess git;
	git.start(QStringLiteral("git"),
		  {"-C", QString::fromUtf8(system_default_directory()) + "/cloudstorage/localrepo", "ls-tree",
		   "-r", "--name-only", "master"});
	git.waitForFinished(60000);
	return QString::fromUtf8(git.readAllStandardOutput())
	    .split('\n')
	    .filter(QRegularExpression("/Dive(-\\d+)?$"))
	    .size();
}

// The window manager's close and SIGTERM quit as the back key at the list does: a dive added but not
// yet saved is in the stored log when the program has ended. The window stays until then.
TEST(Startup, AWindowCloseOrSigtermQuitsAsTheBackKeyAtTheListDoes)
{
	struct Way {
		const char *said;
		void (*ask)(QQuickWindow *);
	} ways[] = {
	    {"SIGTERM: quitting", [](QQuickWindow *) { ASSERT_EQ(kill(getpid(), SIGTERM), 0); }},
	    {"the window was closed: quitting", [](QQuickWindow *w) { EXPECT_FALSE(w->close()); }},
	};
	for (const Way &way : ways) {
		SCOPED_TRACE(way.said);
		QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
		new QApplication(app_argc, app_argv);
		init_program();
		ASSERT_NO_FATAL_FAILURE(store_nocloud_log(1));

		bool asked = false, shownWhileQuitting = false;
		QTimer poll;
		QObject::connect(&poll, &QTimer::timeout, [&] {
			auto *window = qobject_cast<QQuickWindow *>(qqWindowObject);
			QMLManager *manager = QMLManager::instance();
			if (!window || !manager || !manager->dlSortModel || !window->isVisible() ||
			    manager->logLoading() || manager->dlSortModel->rowCount() != 1)
				return;
			poll.stop();
			add_single_dive(-1, new_dive(1489486800 + 2 * 86400, 1800, 12000));
			mark_divelist_changed(true);
			asked = true;
			way.ask(window);
			QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&shownWhileQuitting, window] {
				shownWhileQuitting = window->isVisible();
			});
		});
		poll.start(10);
		run_ui();
		EXPECT_TRUE(asked);
		EXPECT_TRUE(shownWhileQuitting);
		EXPECT_TRUE(log_has(way.said, true));
		EXPECT_FALSE(unsaved_changes());
		EXPECT_EQ(saved_dives(), 2);
		forget_nocloud_run();
	}
}

// A main page that yields no window ends the process with the message and status 1, never a crash.
// That exit releases nothing by design, so the child process skips the leak check.
TEST(StartupDeathTest, PageWithoutWindowExitsWithOne)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
	qputenv("ASAN_OPTIONS", asanOptions + (asanOptions.isEmpty() ? "" : ":") + "detect_leaks=0");
	TempDir dir;
	write_file(dir.file("item.qml"), "import QtQuick 2.12\nItem {}\n");
	write_file(dir.file("broken.qml"), "import QtQuick 2.12\nItem { width: }\n");
	const std::string pages[] = {"qrc:///qml/no-such-page.qml", "file://" + dir.file("broken.qml"),
				     "file://" + dir.file("item.qml")};
	for (const std::string &page : pages) {
		EXPECT_EXIT(
		    {
			    new QApplication(app_argc, app_argv);
			    run_ui(QUrl(QString::fromStdString(page)));
		    },
		    testing::ExitedWithCode(1), "(^|\n)can't create window object\n$")
		    << page;
	}
}

struct ProgramRun {
	int status = -1;
	QByteArray out, err;
};

// Runs the program; with untilLine it is ended once that line has appeared on standard error.
ProgramRun run_program(const QStringList &args, const QByteArray &untilLine = QByteArray(),
		       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
	QProcess process;
	process.setProcessEnvironment(env);
	process.start(QStringLiteral(TOLVENMARK_BINARY), args);
	ProgramRun r;
	EXPECT_TRUE(process.waitForStarted());
	QElapsedTimer timer;
	timer.start();
	while (!untilLine.isEmpty() && !r.err.contains(untilLine) && timer.elapsed() < 120000 &&
	       process.state() == QProcess::Running) {
		process.waitForReadyRead(200);
		r.err += process.readAllStandardError();
		r.out += process.readAllStandardOutput();
	}
	if (!untilLine.isEmpty())
		process.terminate();
	process.waitForFinished(120000);
	r.err += process.readAllStandardError();
	r.out += process.readAllStandardOutput();
	r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
	return r;
}

TEST(Startup, ProgramQuitsBeforeTheUserInterfaceOrShowsTheWindow)
{
	ProgramRun quit = run_program({"-q"});
	EXPECT_EQ(quit.status, 0) << quit.err.toStdString();
	EXPECT_EQ(quit.out, "");
	EXPECT_FALSE(quit.err.contains("qqwindow")) << quit.err.toStdString();
	EXPECT_FALSE(quit.err.contains("Sanitizer")) << quit.err.toStdString();

	ProgramRun shown = run_program({"-platform", "offscreen"}, "INFO: qqwindow screen has ldpi/pdpi");
	EXPECT_TRUE(shown.err.contains("\nINFO: qqwindow devicePixelRatio ")) << shown.err.toStdString();
	EXPECT_TRUE(shown.err.contains("\nINFO: qqwindow screen has ldpi/pdpi ")) << shown.err.toStdString();
	EXPECT_EQ(shown.out, "");
	EXPECT_FALSE(shown.err.contains("Sanitizer")) << shown.err.toStdString();
	// ended by SIGTERM, which quits as the program itself does
	EXPECT_EQ(shown.status, 0) << shown.err.toStdString();
	EXPECT_TRUE(shown.err.contains(": SIGTERM: quitting\"\n")) << shown.err.toStdString();
}

TEST(Startup, HelpAndVersionPrintAndExitWithoutADisplay)
{
	// The platform a desktop start would pick, with no display to connect to.
	QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
	env.remove("DISPLAY");
	env.remove("WAYLAND_DISPLAY");
	env.insert("QT_QPA_PLATFORM", "xcb");
	for (const char *option : {"--help", "-h", "--version"}) {
		SCOPED_TRACE(option);
		ProgramRun r = run_program({option}, QByteArray(), env);
		EXPECT_EQ(r.status, 0) << r.err.toStdString();
		EXPECT_TRUE(r.out.startsWith("Tolvenmark v")) << r.out.toStdString();
		EXPECT_EQ(r.out.contains("Usage: tolvenmark"), QByteArray(option) != "--version");
		EXPECT_FALSE(r.err.contains("display")) << r.err.toStdString();
	}
}

} // namespace
