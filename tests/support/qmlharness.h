#ifndef TESTS_SUPPORT_QMLHARNESS_H
#define TESTS_SUPPORT_QMLHARNESS_H

// Headless harness for the pages: an offscreen, software-rendered application and a QML engine built
// by the same functions as the program's start-up (types, import path, models, context properties).
//
//   QmlHarness h;
//   QQuickWindow *w = h.load(QUrl("qrc:///qml/main.qml"));
//   h.click(h.find_item("downloadButton"));
//   ASSERT_TRUE(wait_for([&] { return h.find_item("downloadPage"); }));
//   save_screenshot(w->contentItem(), "DownloadPage");   // <build>/screenshots/DownloadPage.png
#include <QImage>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "mobile-widgets/qmlinterface.h"

class QApplication;
class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;

// The process's application object, created on first use with the offscreen platform and the
// software scene graph; it lives until the process ends.
QApplication *ui_application();

class QmlHarness
{
      public:
	QmlHarness();
	~QmlHarness();
	QmlHarness(const QmlHarness &) = delete;
	QmlHarness &operator=(const QmlHarness &) = delete;

	QQmlApplicationEngine &engine() { return *m_engine; }
	const PageModels &models() const { return m_models; }
	// Loads a page whose root is a window, sizes it like a phone in portrait (the program's own
	// 800 x 1200 unless given), shows it and waits until it is exposed. Null when the page fails.
	QQuickWindow *load(const QUrl &page, int width = 800, int height = 1200);
	QQuickWindow *window() const { return m_window; }

	// The first item or object below the window (or its root object) with that objectName.
	QQuickItem *find_item(const QString &objectName) const;
	QObject *find_object(const QString &objectName) const;

	// Input goes to the window at the item's centre, as a finger would.
	void click(QQuickItem *item) const;
	void press_and_hold(QQuickItem *item, int milliseconds = 1500) const;
	void type_text(const QString &text) const;

      private:
	void settle() const;
	std::unique_ptr<QQmlApplicationEngine> m_engine;
	PageModels m_models;
	QQuickWindow *m_window = nullptr;
};

// How long a page may take to get somewhere on a loaded machine (two tests per core beside a
// compile, rendering in software under the address sanitizer): a wait ends as soon as its
// condition holds, so only a failing test waits this long.
constexpr int loaded_machine_page_wait_ms = 20000;

// Processes events until the condition holds or the time is up; answers the condition.
bool wait_for(const std::function<bool()> &condition, int timeoutMs = loaded_machine_page_wait_ms);

// Renders the item and writes <build>/screenshots/<name>.png; answers the file written, or an
// empty text when nothing could be rendered.
QString save_screenshot(QQuickItem *item, const QString &name);
// The same, answering the picture itself (null when nothing could be rendered or written).
QImage take_screenshot(QQuickItem *item, const QString &name);
QString screenshot_dir();

// The main of a Qt Quick Test executable: the test environment, the types and context properties of
// the program, then every TestCase in sourceDir.
int run_quick_tests(int argc, char **argv, const char *name, const char *sourceDir);

#endif
