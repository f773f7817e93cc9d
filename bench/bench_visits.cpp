// Resident memory over a hundred visits of a page, for bench/run, on whatever platform Qt is given
// (bench/run asks for the offscreen one with the software renderer):
//
//   bench_visits details N [VISITS]   the list's row N tapped, its details page shown, back to the list
//   bench_visits settings N  Settings opened from the drawer's action, back
//
// The log is the one bench_startup prepare stored for the start. Prints the resident MiB after the
// 10th and after the 100th visit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTimer>

#include "core/platform.h"
#include "mobile-widgets/qmlmanager.h"
#include "resident.h"
#include "startup.h"

namespace
{

bool wait_for(const std::function<bool()> &condition, int ms = 20000)
{
	QElapsedTimer timer;
	timer.start();
	while (!condition()) {
		if (timer.elapsed() > ms)
			return false;
		QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
		// The visits run inside one event of the loop, where processEvents() leaves what was
		// deleted later alive: the program's own loop would have freed it by now.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	}
	return true;
}

QQuickWindow *window()
{
	return qobject_cast<QQuickWindow *>(qqWindowObject);
}

QQuickItem *shown(QQuickItem *root, const QString &name)
{
	if (!root->isVisible())
		return nullptr;
	if (root->objectName() == name)
		return root;
	for (QQuickItem *child : root->childItems())
		if (QQuickItem *found = shown(child, name))
			return found;
	return nullptr;
}

QQuickItem *shown(const QString &name)
{
	return shown(window()->contentItem(), name);
}

int depth()
{
	return window()->property("stackView").value<QObject *>()->property("depth").toInt();
}

// A pushed page slides in: it is in view once it stands at the window's left edge.
bool in_view(const QString &name)
{
	return wait_for([&] {
		QQuickItem *page = shown(name);
		return page && qAbs(page->mapToScene(QPointF(0, 0)).x()) < 0.5 && page->width() > 0;
	});
}

void tap(QQuickItem *item)
{
	QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
	QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

bool back(const QString &name)
{
	if (QQuickItem *page = shown(name))
		page->forceActiveFocus();
	QTest::keyClick(window(), Qt::Key_Back);
	return wait_for([] { return depth() == 1; }) && in_view(QStringLiteral("DiveList"));
}

bool visit(const char *kind, int row)
{
	if (!strcmp(kind, "details")) {
		QQuickItem *entry = nullptr;
		if (!wait_for([&] { return (entry = shown(QStringLiteral("diveEntry%1").arg(row))); }))
			return false;
		// A tap while the list still settles after the start may go unseen: tapped again.
		bool opened = false;
		for (int attempt = 0; attempt < 5 && !opened; attempt++) {
			tap(entry);
			opened = wait_for([] { return depth() == 2; }, 4000);
		}
		if (!opened || !in_view(QStringLiteral("DiveDetails"))) {
			fprintf(stderr, "bench_visits: the details page was not shown (depth %d)\n", depth());
			return false;
		}
		return back(QStringLiteral("DiveDetails"));
	}
	QObject *action = window()->findChild<QObject *>(QStringLiteral("settingsAction"));
	if (!action || !QMetaObject::invokeMethod(action, "trigger"))
		return false;
	return in_view(QStringLiteral("Settings")) && back(QStringLiteral("Settings"));
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 3 || argc > 4 || (strcmp(argv[1], "details") && strcmp(argv[1], "settings"))) {
		fputs("usage: bench_visits details ROW | settings -\n", stderr);
		return 2;
	}
	const char *kind = argv[1];
	const int row = atoi(argv[2]);
	int qtArgc = 1;
	QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
	new QApplication(qtArgc, argv);
	tolvenmark_console_init();
	init_program();
	const int visits = argc > 3 ? atoi(argv[3]) : 100;
	// Driven from inside the event loop once the window is there (events also run while the page
	// loads); the process ends from here, with what it measured.
	auto *start = new QTimer(qApp);
	start->setInterval(100);
	QObject::connect(start, &QTimer::timeout, qApp, [=] {
		if (!window())
			return;
		start->stop();
		QMLManager *manager = QMLManager::instance();
		bool ready = wait_for([&] {
			return window() && manager->dlSortModel &&
			       !manager->property("logLoading").toBool() &&
			       manager->dlSortModel->rowCount() > row && in_view(QStringLiteral("DiveList"));
		});
		double tenth = 0;
		for (int n = 1; ready && n <= visits; n++) {
			if (!visit(kind, row)) {
				fprintf(stderr, "bench_visits: visit %d did not come back to the list\n", n);
				_exit(1);
			}
			if (n == 10)
				tenth = rss_mib();
		}
		if (!ready) {
			fprintf(stderr,
				"bench_visits: the list was not shown (window %d, rows %d, list %d)\n",
				!!window(),
				manager && manager->dlSortModel ? manager->dlSortModel->rowCount() : -1,
				window() && shown(QStringLiteral("DiveList")));
			_exit(1);
		}
		printf("%.1f %.1f\n", tenth, rss_mib());
		fflush(stdout);
		_exit(0);
	});
	start->start();
	run_ui();
	_exit(1);
}
