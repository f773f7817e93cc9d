#ifndef CORE_WINDOWTITLEUPDATE_H
#define CORE_WINDOWTITLEUPDATE_H

#include <QObject>

// Tells a window that the title (the log's changed state) is to be redrawn. At most one lives at
// a time; without one, updateWindowTitle() does nothing.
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
	static WindowTitleUpdate *m_instance;
};

#endif
