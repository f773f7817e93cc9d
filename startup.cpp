#include "startup.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QSocketNotifier>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QLocale>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <git2.h>
#include <unistd.h>
#include <system_error>
#include <thread>

#include "core/download/connectionlistmodel.h"
#include "core/download/downloadlists.h"
#include "core/parse-xml.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/qthelper-net.h"
#include "core/tag.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "core/translation.h"
#include "mobile-widgets/qmlinterface.h"
#include "mobile-widgets/qmlmanager.h"
#include "qt-models/profilecolors.h"
#include "profile-widget/profilewidget2.h"

QObject *qqWindowObject = nullptr;

namespace
{

// The git library's set-up reads every certificate the system trusts (about 8 ms here): it runs
// on a thread of its own while the steps before the log's first read, which use nothing of the
// library, go on.
class git_library_setup
{
      public:
	git_library_setup()
	{
		try {
			worker = std::thread(git_libgit2_init);
		} catch (const std::system_error &) {
			git_libgit2_init();
		}
	}
	~git_library_setup() { wait(); }
	void wait()
	{
		if (worker.joinable())
			worker.join();
	}

      private:
	std::thread worker;
};

// The write end of the pipe the quit signal's handler writes to: a handler may do no more.
int quit_signal_fd = -1;

void on_quit_signal(int)
{
	const int saved = errno;
	const char byte = 1;
	if (write(quit_signal_fd, &byte, 1) < 0) {
		// the pipe is full: a quit is already on its way
	}
	errno = saved;
}

// While the window is up, the window manager's close and SIGTERM quit as the back key at the list
// does (QMLManager::quit): what waits to be saved is saved, or named at the next start. The
// signal only writes a byte; this thread reads it between its events.
class QuitRoutes : public QObject
{
      public:
	explicit QuitRoutes(QWindow *window) : window(window)
	{
		window->installEventFilter(this);
		if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
			qWarning() << "no pipe for SIGTERM, it ends the program without saving";
			return;
		}
		notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
		connect(notifier, &QSocketNotifier::activated, this, [this] {
			char bytes[16];
			while (read(fds[0], bytes, sizeof(bytes)) > 0) {
			}
			quitProgram("SIGTERM");
		});
		quit_signal_fd = fds[1];
		struct sigaction action = {};
		action.sa_handler = on_quit_signal;
		sigemptyset(&action.sa_mask);
		action.sa_flags = SA_RESTART;
		installed = sigaction(SIGTERM, &action, &before) == 0;
	}
	~QuitRoutes() override
	{
		if (installed)
			sigaction(SIGTERM, &before, nullptr);
		quit_signal_fd = -1;
		delete notifier;
		for (int fd : fds)
			if (fd >= 0)
				close(fd);
	}
	QuitRoutes(const QuitRoutes &) = delete;
	QuitRoutes &operator=(const QuitRoutes &) = delete;

      protected:
	bool eventFilter(QObject *watched, QEvent *event) override
	{
		if (watched != window || event->type() != QEvent::Close || !QMLManager::instance())
			return false;
		// The window stays until the quit has done its work.
		event->ignore();
		quitProgram("the window was closed");
		return true;
	}

      private:
	void quitProgram(const char *why)
	{
		QMLManager *manager = QMLManager::instance();
		if (quitting)
			return;
		quitting = true;
		if (!manager) {
			QCoreApplication::quit();
			return;
		}
		manager->appendTextToLog(QStringLiteral("%1: quitting").arg(QString::fromUtf8(why)));
		// Not inside the delivery of the event that asked for it.
		QMetaObject::invokeMethod(manager, &QMLManager::quit, Qt::QueuedConnection);
	}

	QWindow *window;
	int fds[2] = {-1, -1};
	QSocketNotifier *notifier = nullptr;
	struct sigaction before = {};
	bool installed = false;
	bool quitting = false;
};

} // namespace

void init_program()
{
	git_library_setup git;
	setup_system_prefs();
	if (QLocale().measurementSystem() == QLocale::MetricSystem)
		default_prefs.units = SI_units;
	else
		default_prefs.units = IMPERIAL_units;
	copy_prefs(&default_prefs, &prefs);
	fill_profile_color();
	ProfileWidget2::setFilesOnCommandLineQuery(haveFilesOnCommandLine);
	fill_computer_list();
	parse_xml_init();
	taglist_init_global();
	init_ui();
	git.wait();
	if (prefs.default_file_behavior == LOCAL_DEFAULT_FILE)
		set_filename(prefs.default_filename, true);
	else
		set_filename(nullptr, true);
	prefs.animation_speed = 0;
	prefs.redceiling = true;
	init_proxy();
}

void release_program()
{
	taglist_free_global();
	parse_xml_exit();
	tolvenmark_console_exit();
	free_prefs();
	git_libgit2_shutdown();
}

void init_ui()
{
	init_qt_late();
}

bool haveFilesOnCommandLine()
{
	return false;
}

double get_screen_dpi()
{
	QScreen *screen = QGuiApplication::primaryScreen();
	return screen ? screen->physicalDotsPerInchX() : 0.0;
}

static void no_window()
{
	QMLManager::dropEarlyRead();
	fputs("can't create window object\n", stderr);
	exit(1);
}

void run_ui(const QUrl &mainPage)
{
	register_qml_types();
	QQmlApplicationEngine engine;
	prepare_qml_engine(&engine);
	// Owned by the application object, so they outlive the event loop as the controller expects.
	PageModels models = create_page_models(qApp);
	set_non_bt_addresses();
	set_context_properties(&engine, models);
	// Called twice on purpose: the lists must not change.
	fill_computer_list();

	// The no-cloud log is read while the pages load; the controller's set-up takes the read over.
	QMLManager::startEarlyRead();
	engine.load(mainPage);
	const QList<QObject *> roots = engine.rootObjects();
	if (roots.isEmpty())
		no_window();
	qqWindowObject = roots.first();
	auto *window = qobject_cast<QQuickWindow *>(qqWindowObject);
	if (!window)
		no_window();
	// Before the lines that say the window is up: from then on a SIGTERM quits as the program does.
	QuitRoutes quitRoutes(window);
	window->setIcon(QIcon(QStringLiteral(":tolvenmark-mobile-icon")));
	qqWindowObject->setProperty("messageText", QVariant(QStringLiteral("Tolvenmark-mobile startup")));
	QScreen *screen = window->screen();
	qDebug() << "qqwindow devicePixelRatio" << screen->devicePixelRatio() << window->devicePixelRatio();
	if (QMLManager *manager = QMLManager::instance()) {
		QObject::connect(window, &QQuickWindow::screenChanged, manager, &QMLManager::screenChanged);
		manager->setDevicePixelRatio(window->devicePixelRatio(), screen);
		manager->dlSortModel = models.diveProxy;
		manager->screenChanged(screen);
	}
	qDebug() << "qqwindow screen has ldpi/pdpi" << screen->logicalDotsPerInch()
		 << screen->physicalDotsPerInch();
	window->setHeight(1200);
	window->setWidth(800);
	window->show();
	qApp->exec();
	// A set-up that never ran leaves the read to nobody.
	QMLManager::dropEarlyRead();
	qqWindowObject = nullptr;
}

void exit_ui()
{
	delete qApp;
	set_filename(nullptr, true);
}
