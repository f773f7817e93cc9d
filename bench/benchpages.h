// The program's window as the page benchmarks drive it: waits that run its events, the pages shown
// by name, taps where an item is drawn.
#ifndef BENCH_BENCHPAGES_H
#define BENCH_BENCHPAGES_H

#include <unistd.h>

#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include "core/platform.h"
#include "startup.h"

inline bool wait_for(const std::function<bool()> &condition, int ms = 20000)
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

inline QQuickWindow *window()
{
	return qobject_cast<QQuickWindow *>(qqWindowObject);
}

inline QQuickItem *shown(QQuickItem *root, const QString &name)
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

// The item of that name below root, shown or not.
inline QQuickItem *named(QQuickItem *root, const QString &name)
{
	if (root->objectName() == name)
		return root;
	for (QQuickItem *child : root->childItems())
		if (QQuickItem *found = named(child, name))
			return found;
	return nullptr;
}

inline QQuickItem *shown(const QString &name)
{
	return shown(window()->contentItem(), name);
}

inline int depth()
{
	return window()->property("stackView").value<QObject *>()->property("depth").toInt();
}

// A pushed page slides in: it is in view once it stands at the window's left edge.
inline bool in_view(const QString &name)
{
	return wait_for([&] {
		QQuickItem *page = shown(name);
		return page && qAbs(page->mapToScene(QPointF(0, 0)).x()) < 0.5 && page->width() > 0;
	});
}

inline void tap(QQuickItem *item)
{
	QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
	QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// Starts the program as tolvenmark-mobile does and hands the window, once it is there, to drive,
// which runs inside the event loop (events also run while a page loads) and ends the process with
// what it measured.
[[noreturn]] inline void drive_program(char *program, const std::function<void()> &drive)
{
	static int qtArgc = 1;
	static char *qtArgv[] = {program, nullptr};
	QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
	new QApplication(qtArgc, qtArgv);
	tolvenmark_console_init();
	init_program();
	auto *start = new QTimer(qApp);
	start->setInterval(100);
	QObject::connect(start, &QTimer::timeout, qApp, [start, drive] {
		if (!window())
			return;
		start->stop();
		drive();
	});
	start->start();
	run_ui();
	_exit(1);
}

#endif
