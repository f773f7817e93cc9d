#include "support/qmlharness.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest>

#include "core/pref.h"
#include "qt-models/profilecolors.h"
#include "support/testenv.h"

namespace
{

void prefer_headless_rendering()
{
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
}

QPoint centre_of(QQuickItem *item)
{
	return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Wires the program's types and context properties into every engine Qt Quick Test creates.
class QuickTestSetup : public QObject
{
	Q_OBJECT
      public slots:
	void applicationAvailable()
	{
		register_qml_types();
		fill_profile_color();
	}
	void qmlEngineAvailable(QQmlEngine *engine)
	{
		prepare_qml_engine(engine);
		set_context_properties(engine, create_page_models(engine));
	}
};

} // namespace

QApplication *ui_application()
{
	static QApplication *application = nullptr;
	if (!application) {
		prefer_headless_rendering();
		static int argc = 1;
		static char name[] = "tolvenmark-test";
		static char *argv[] = {name, nullptr};
		application = new QApplication(argc, argv);
	}
	return application;
}

QmlHarness::QmlHarness()
{
	ui_application();
	register_qml_types();
	// as start-up does before the window loads: without the colours every profile is painted in
	// black; the touch program never animates the profile's axes
	fill_profile_color();
	prefs.animation_speed = 0;
	m_engine = std::make_unique<QQmlApplicationEngine>();
	prepare_qml_engine(m_engine.get());
	m_models = create_page_models(m_engine.get());
	set_context_properties(m_engine.get(), m_models);
}

QmlHarness::~QmlHarness()
{
	m_engine.reset();
}

QQuickWindow *QmlHarness::load(const QUrl &page, int width, int height)
{
	m_engine->load(page);
	const QList<QObject *> roots = m_engine->rootObjects();
	m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.last());
	if (!m_window)
		return nullptr;
	m_window->resize(width, height);
	m_window->show();
	if (!QTest::qWaitForWindowExposed(m_window))
		return nullptr;
	return m_window;
}

QObject *QmlHarness::find_object(const QString &objectName) const
{
	if (!m_window)
		return nullptr;
	if (m_window->objectName() == objectName)
		return m_window;
	return m_window->findChild<QObject *>(objectName);
}

QQuickItem *QmlHarness::find_item(const QString &objectName) const
{
	if (!m_window)
		return nullptr;
	if (auto *item = m_window->contentItem()->findChild<QQuickItem *>(objectName))
		return item;
	return m_window->findChild<QQuickItem *>(objectName);
}

// Items are laid out when the window next draws: a column places a notice that just appeared only
// then. One frame first, so that the point pressed is where the diver sees the item, however
// slowly the test runs.
void QmlHarness::settle() const
{
	QSignalSpy drawn(m_window, &QQuickWindow::frameSwapped);
	m_window->update();
	drawn.wait(2000);
}

void QmlHarness::click(QQuickItem *item) const
{
	if (!m_window || !item)
		return;
	settle();
	QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre_of(item));
}

void QmlHarness::press_and_hold(QQuickItem *item, int milliseconds) const
{
	if (!m_window || !item)
		return;
	settle();
	QPoint at = centre_of(item);
	QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, at);
	QTest::qWait(milliseconds);
	// On a loaded machine a long frame can end the wait before the hold's timer, due by then,
	// was handled: a release first would make it a click.
	QCoreApplication::processEvents();
	QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, at);
}

void QmlHarness::type_text(const QString &text) const
{
	if (!m_window)
		return;
	// QTest has no keyClicks for a window: one key press and release per character.
	for (QChar c : text) {
		Qt::Key key = c.isLetterOrNumber() && c.unicode() < 128 ? Qt::Key(c.toUpper().unicode())
									: Qt::Key_unknown;
		if (c == QLatin1Char(' '))
			key = Qt::Key_Space;
		QTest::sendKeyEvent(QTest::Click, m_window, key, QString(c), Qt::NoModifier);
	}
}

bool wait_for(const std::function<bool()> &condition, int timeoutMs)
{
	QElapsedTimer timer;
	timer.start();
	while (!condition()) {
		if (timer.elapsed() > timeoutMs)
			return false;
		QTest::qWait(10);
	}
	return true;
}

QString screenshot_dir()
{
	return QStringLiteral(TOLVENMARK_SCREENSHOT_DIR);
}

QImage take_screenshot(QQuickItem *item, const QString &name)
{
	// grabWindow() yields a null image offscreen with the software renderer; an item grab renders.
	if (!item)
		return QImage();
	QSharedPointer<QQuickItemGrabResult> grab = item->grabToImage();
	if (!grab)
		return QImage();
	bool ready = false;
	QObject::connect(grab.data(), &QQuickItemGrabResult::ready, [&ready] { ready = true; });
	// a loaded machine can take many seconds to render a page; a quiet one returns at once
	if (!wait_for([&ready] { return ready; }, 30000) || grab->image().isNull())
		return QImage();
	// The window's own colour is not part of the grab (it renders black): pages paint their
	// background, as Kirigami's windows do.
	QDir().mkpath(screenshot_dir());
	const QString path = screenshot_dir() + QLatin1Char('/') + name + QStringLiteral(".png");
	// light compression: a page test saves many pictures, and zlib's default level is slow
	return grab->image().save(path, "PNG", 80) ? grab->image() : QImage();
}

QString save_screenshot(QQuickItem *item, const QString &name)
{
	if (take_screenshot(item, name).isNull())
		return QString();
	return screenshot_dir() + QLatin1Char('/') + name + QStringLiteral(".png");
}

int run_quick_tests(int argc, char **argv, const char *name, const char *sourceDir)
{
	enter_test_environment();
	prefer_headless_rendering();
	// The profile item owns a widget-based view: Qt Quick Test uses this application if one exists.
	ui_application();
	QuickTestSetup setup;
	int rc = quick_test_main_with_setup(argc, argv, name, sourceDir, &setup);
	leave_test_environment();
	return rc;
}

#include "qmlharness.moc"
