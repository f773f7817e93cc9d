#include "core/windowtitleupdate.h"

#include "core/platform.h"

WindowTitleUpdate *WindowTitleUpdate::m_instance = nullptr;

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
	if (WindowTitleUpdate *w = WindowTitleUpdate::instance())
		w->emitSignal();
}
