#ifndef TESTS_QT_MODELS_TREEMODELTEST_H
#define TESTS_QT_MODELS_TREEMODELTEST_H

// What the tree model tests share: a GUI application for fonts and icons, and the Qt log lines
// written while a test runs, where the model tester reports what it finds wrong.
#include <QGuiApplication>
#include <QStringList>

inline void ensure_gui_application()
{
	static int argc = 1;
	static char arg0[] = "tree-model-test";
	static char *argv[] = {arg0, nullptr};
	if (!QCoreApplication::instance())
		new QGuiApplication(argc, argv);
}

class CapturedLog
{
      public:
	CapturedLog()
	{
		lines().clear();
		previous = qInstallMessageHandler(collect);
	}
	~CapturedLog() { qInstallMessageHandler(previous); }
	CapturedLog(const CapturedLog &) = delete;
	CapturedLog &operator=(const CapturedLog &) = delete;

	static QStringList &lines()
	{
		static QStringList all;
		return all;
	}
	// The model tester's complaints among the lines.
	static QStringList testerFailures() { return lines().filter("FAIL"); }

      private:
	static void collect(QtMsgType, const QMessageLogContext &, const QString &msg)
	{
		lines().append(msg);
	}
	QtMessageHandler previous;
};

#endif
