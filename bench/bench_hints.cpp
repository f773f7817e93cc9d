// The edit form's opening on a large log, for bench/run, on whatever platform Qt is given (bench/run
// asks for the offscreen one with the software renderer):
//
//   bench_hints DIVES ROUNDS
//
// The log is the one bench_startup prepare stored for the start, DIVES dives. The first row's
// details page is shown; then each round times the pencil's work (the page's startEditMode: the
// form filled, its hint lists taken) with one completion run of the buddy field, and, alternately,
// building the form's five hint lists once, which any opening has to pay at least. The form is
// closed again between rounds, untimed. Prints "ours floor" in milliseconds, a line a round.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QSortFilterProxyModel>
#include <QTimer>

#include "benchpages.h"
#include "core/platform.h"
#include "core/tolvenmark-qt/diveobjecthelper.h"
#include "mobile-widgets/qmlmanager.h"

namespace
{

double elapsed_ms(const QElapsedTimer &timer)
{
	return timer.nsecsElapsed() / 1e6;
}

bool open_details()
{
	QQuickItem *entry = nullptr;
	if (!wait_for([&] { return (entry = shown(QStringLiteral("diveEntry0"))); }))
		return false;
	// A tap while the list still settles after the start may go unseen: tapped again.
	for (int attempt = 0; attempt < 5; attempt++) {
		tap(entry);
		if (wait_for([] { return depth() == 2; }, 4000))
			return in_view(QStringLiteral("DiveDetails"));
	}
	return false;
}

bool form_shown(QObject *details, bool open)
{
	QQuickItem *form = named(window()->contentItem(), QStringLiteral("diveDetailsEditScroll"));
	return wait_for([&] {
		return form && details->property("state").toString() == (open ? "edit" : "view") &&
		       form->isVisible() == open && (!open || form->scale() == 1.0);
	});
}

// One opening and one completion: the page's own functions, as the pencil and a pause in typing
// call them.
double open_and_complete(QObject *details, QObject *buddy, QObject *completion)
{
	QElapsedTimer timer;
	timer.start();
	QMetaObject::invokeMethod(details, "startEditMode");
	buddy->setProperty("text", QStringLiteral("Buddy 11"));
	QMetaObject::invokeMethod(completion, "triggered");
	return elapsed_ms(timer);
}

double build_lists()
{
	QElapsedTimer timer;
	timer.start();
	const QVariantMap lists = DiveObjectHelper::hintLists(false);
	const double ms = elapsed_ms(timer);
	return lists.size() == 5 ? ms : -1;
}

void fail(const char *what)
{
	fprintf(stderr, "bench_hints: %s\n", what);
	fflush(stderr);
	_exit(1);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		fputs("usage: bench_hints DIVES ROUNDS\n", stderr);
		return 2;
	}
	const int dives = atoi(argv[1]);
	const int rounds = atoi(argv[2]);
	drive_program(argv[0], [=] {
		QMLManager *manager = QMLManager::instance();
		const bool listed = wait_for(
		    [&] {
			    return manager->dlSortModel && !manager->property("logLoading").toBool() &&
				   manager->dlSortModel->rowCount() == dives &&
				   in_view(QStringLiteral("DiveList"));
		    },
		    120000);
		if (!listed)
			fail("the list was not filled");
		if (!open_details())
			fail("the details page was not shown");
		QQuickItem *details = named(window()->contentItem(), QStringLiteral("DiveDetails"));
		QQuickItem *buddy = named(window()->contentItem(), QStringLiteral("buddyInput"));
		QObject *completion =
		    buddy ? buddy->findChild<QObject *>(QStringLiteral("completionTimer")) : nullptr;
		if (!details || !completion)
			fail("the form's buddy field was not found");
		for (int round = 0; round < rounds; round++) {
			const double floor = build_lists();
			const double ours = open_and_complete(details, buddy, completion);
			if (!form_shown(details, true))
				fail("the form did not open");
			if (floor < 0 || !buddy->property("text").toString().startsWith("Buddy 11"))
				fail("the completion did not run");
			QMetaObject::invokeMethod(details, "endEditMode");
			if (!form_shown(details, false))
				fail("the form did not close");
			printf("%.4f %.4f\n", ours, floor);
		}
		fflush(stdout);
		_exit(0);
	});
}
