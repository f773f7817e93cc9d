// Times the program's start as a diver sees it, for bench/run, on whatever platform Qt is given
// (bench/run asks for the offscreen one with the software renderer):
//
//   bench_startup prepare STORAGE   store the settings that open STORAGE ("dir[branch]") as the
//                                   no-cloud log at the next start; "-" stores none (a first start)
//   bench_startup run DIVES         start as tolvenmark-mobile does and print the seconds from the
//                                   process's creation to the first frame, and to the first frame
//                                   that shows the list filled with DIVES rows; with BENCH_START
//                                   set (seconds on the boot clock, taken by the caller just
//                                   before it made the process) from then on
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QQuickWindow>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTimer>

#include "core/platform.h"
#include "core/translation.h"
#include "mobile-widgets/qmlmanager.h"
#include "startup.h"

namespace
{

double boot_clock()
{
	struct timespec ts;
	clock_gettime(CLOCK_BOOTTIME, &ts);
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// When the kernel created this process, on the boot clock (in clock ticks, 10 ms here): the
// dynamic loading of Qt before main counts as part of the start.
double process_creation()
{
	FILE *f = fopen("/proc/self/stat", "r");
	if (!f)
		return boot_clock();
	char line[2048];
	size_t n = fread(line, 1, sizeof(line) - 1, f);
	fclose(f);
	line[n] = 0;
	// The fields after the command name, which may hold blanks, in parentheses.
	const char *p = strrchr(line, ')');
	unsigned long long ticks = 0;
	for (int field = 2; p && *p && field < 22; p++)
		if (*p == ' ' && ++field == 22)
			ticks = strtoull(p + 1, nullptr, 10);
	return ticks ? (double)ticks / sysconf(_SC_CLK_TCK) : boot_clock();
}

int prepare(int argc, char **argv, const char *storage)
{
	QCoreApplication app(argc, argv);
	init_settings_names();
	QSettings s;
	s.clear();
	if (strcmp(storage, "-")) {
		s.setValue("GeneralSettings/default_filename", QString::fromUtf8(storage));
		s.setValue("GeneralSettings/default_file_behavior", 1);
		s.setValue("CloudStorage/cloud_verification_status", int(QMLManager::CS_NOCLOUD));
	}
	s.sync();
	return s.status() == QSettings::NoError ? 0 : 1;
}

// Watches the window's frames from its first one on.
class FrameWatch : public QObject
{
      public:
	FrameWatch(double start, int dives) : start(start), dives(dives) {}
	double firstFrame = 0, filled = 0;

      protected:
	bool eventFilter(QObject *watched, QEvent *event) override
	{
		auto *window = qobject_cast<QQuickWindow *>(watched);
		if (window && !connected) {
			connected = true;
			connect(window, &QQuickWindow::frameSwapped, this, &FrameWatch::frame,
				Qt::DirectConnection);
		}
		return QObject::eventFilter(watched, event);
	}

      private:
	void frame()
	{
		double t = boot_clock() - start;
		if (!firstFrame)
			firstFrame = t;
		QMLManager *manager = QMLManager::instance();
		// Read by name, so that the same bench runs against builds without the property.
		if (filled || !manager || !manager->dlSortModel || manager->property("logLoading").toBool() ||
		    manager->dlSortModel->rowCount() != dives)
			return;
		filled = t;
		QTimer::singleShot(0, qApp, &QCoreApplication::quit);
	}
	double start;
	int dives;
	bool connected = false;
};

} // namespace

int main(int argc, char **argv)
{
	if (argc == 3 && !strcmp(argv[1], "prepare"))
		return prepare(argc, argv, argv[2]);
	if (argc != 3 || strcmp(argv[1], "run")) {
		fputs("usage: bench_startup prepare STORAGE | run DIVES\n", stderr);
		return 2;
	}
	const char *launched = getenv("BENCH_START");
	const double start = launched && *launched ? atof(launched) : process_creation();
	const int dives = atoi(argv[2]);
	int qtArgc = 1;
	QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
	new QApplication(qtArgc, argv);
	tolvenmark_console_init();
	init_program();
	FrameWatch watch(start, dives);
	qApp->installEventFilter(&watch);
	QTimer::singleShot(120000, qApp, [] {
		fputs("bench_startup: the list was not filled within two minutes\n", stderr);
		fflush(stderr);
		_exit(1);
	});
	run_ui();
	printf("%.4f %.4f\n", watch.firstFrame, watch.filled);
	fflush(stdout);
	// The release of a large log is no part of the start.
	_exit(watch.filled > 0 ? 0 : 1);
}
