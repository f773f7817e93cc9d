#include "core/download/wait-for-log.h"

#include "core/divelist.h"

WaitForLog::WaitForLog(QObject *parent) : QObject(parent)
{
	// The read is taken on this thread, but by the controller, which core cannot hear: look again
	// now and then. A read takes a second or more, so this is no delay a diver notices.
	m_look.setInterval(50);
	connect(&m_look, &QTimer::timeout, this, &WaitForLog::look);
}

bool WaitForLog::run(std::function<void()> work)
{
	if (log_tables_are_mine()) {
		drop();
		work();
		return true;
	}
	const bool was = waiting();
	m_work = std::move(work);
	m_look.start();
	if (!was)
		emit waitingChanged();
	return false;
}

void WaitForLog::drop()
{
	m_look.stop();
	if (!m_work)
		return;
	m_work = nullptr;
	emit waitingChanged();
}

void WaitForLog::look()
{
	if (!m_work || !log_tables_are_mine())
		return;
	m_look.stop();
	std::function<void()> work = std::move(m_work);
	m_work = nullptr;
	emit waitingChanged();
	work();
}
