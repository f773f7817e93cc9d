/*
 * Passes a request to redraw the title to the one registered object, which emits the signal on its
 * own thread. The constructor registers the object and the destructor clears the pointer, so
 * instance() can return null.
 */
#include "core/windowtitleupdate.h"

#include <QThread>

#include "core/platform.h"

std::atomic<WindowTitleUpdate *> WindowTitleUpdate::m_instance{nullptr};

WindowTitleUpdate::WindowTitleUpdate(QObject *parent) : QObject(parent)
{
	Q_ASSERT_X(m_instance == nullptr, "WindowTitleUpdate", "WindowTitleUpdate recreated!");
	m_instance = this;
}

WindowTitleUpdate::~WindowTitleUpdate()
{
	m_instance = nullptr;
}

WindowTitleUpdate *WindowTitleUpdate::instance()
{
	return m_instance;
}

void WindowTitleUpdate::emitSignal()
{
	emit updateTitle();
}

void updateWindowTitle(void)
{
	WindowTitleUpdate *w = WindowTitleUpdate::instance();
	if (!w)
		return;
	// On the object's own thread the signal goes out before this returns; from another it is
	// queued.
	if (QThread::currentThread() == w->thread())
		w->emitSignal();
	else
		QMetaObject::invokeMethod(
		    w, [w] { w->emitSignal(); }, Qt::QueuedConnection);
}
