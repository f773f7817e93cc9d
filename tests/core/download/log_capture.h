/*
 * Installs itself as Qt's message handler and keeps the logged texts until it is destroyed. The
 * list and its mutex are static, since the handler is a plain function without an object. Nested
 * captures therefore share one list, which a new one clears.
 */
#ifndef TESTS_CORE_DOWNLOAD_LOG_CAPTURE_H
#define TESTS_CORE_DOWNLOAD_LOG_CAPTURE_H

// Collects the Qt log messages of every thread while it lives.
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>

class LogCapture
{
      public:
	LogCapture()
	{
		std::lock_guard<std::mutex> lock(mutex());
		lines().clear();
		previous = qInstallMessageHandler(collect);
	}
	// Puts the former handler back, so nested captures must end in reverse order of their start.
	~LogCapture() { qInstallMessageHandler(previous); }
	LogCapture(const LogCapture &) = delete;
	LogCapture &operator=(const LogCapture &) = delete;

	// Some message contains the text.
	bool has(const QString &part) const
	{
		std::lock_guard<std::mutex> lock(mutex());
		for (const QString &l : lines())
			if (l.contains(part))
				return true;
		return false;
	}
	QString all() const
	{
		std::lock_guard<std::mutex> lock(mutex());
		return lines().join("\n");
	}

      private:
	static std::mutex &mutex()
	{
		static std::mutex m;
		return m;
	}
	static QStringList &lines()
	{
		static QStringList l;
		return l;
	}
	static void collect(QtMsgType, const QMessageLogContext &, const QString &msg)
	{
		std::lock_guard<std::mutex> lock(mutex());
		lines().append(msg);
	}
	QtMessageHandler previous;
};

#endif
