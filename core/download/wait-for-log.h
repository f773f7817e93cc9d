// Work of a download that touches the log (its copy of the dives at the start, taking the dives
// in) while a read on a worker holds the log's tables (core/file-read.h): it waits, and runs on
// this thread once the read has been taken.
#ifndef CORE_DOWNLOAD_WAIT_FOR_LOG_H
#define CORE_DOWNLOAD_WAIT_FOR_LOG_H

#include <QObject>
#include <QTimer>
#include <functional>

class WaitForLog : public QObject
{
	Q_OBJECT
      public:
	explicit WaitForLog(QObject *parent = nullptr);
	// Runs the work now when the log's tables are this thread's (true), else once they are
	// (false); work still waiting is replaced.
	bool run(std::function<void()> work);
	bool waiting() const { return bool(m_work); }
	// The waiting work is dropped unrun.
	void drop();

      signals:
	void waitingChanged();

      private:
	void look();
	QTimer m_look;
	std::function<void()> m_work;
};

#endif
