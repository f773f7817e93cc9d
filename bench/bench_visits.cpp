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

#include <QSortFilterProxyModel>
#include <QTimer>

#include "benchpages.h"
#include "core/platform.h"
#include "mobile-widgets/qmlmanager.h"
#include "resident.h"

namespace
{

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
	const int visits = argc > 3 ? atoi(argv[3]) : 100;
	drive_program(argv[0], [=] {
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
}
