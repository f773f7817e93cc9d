#ifndef CORE_WINDOWTITLEUPDATE_H
#define CORE_WINDOWTITLEUPDATE_H

#include <QObject>

#include <atomic>

// Tells a window that the title (the log's changed state) is to be redrawn. At most one lives at
// a time; without one, updateWindowTitle() does nothing. Another thread's call reaches the
// window through its event loop.
class WindowTitleUpdate : public QObject
{
	Q_OBJECT
      public:
	explicit WindowTitleUpdate(QObject *parent = nullptr);
	~WindowTitleUpdate();
	static WindowTitleUpdate *instance();
	void emitSignal();

      signals:
	void updateTitle();

      private:
	static std::atomic<WindowTitleUpdate *> m_instance;
};

#endif
