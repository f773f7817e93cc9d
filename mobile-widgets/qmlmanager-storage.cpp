// Loading, syncing and saving the log from the controller, and the progress callbacks that the
// lower layers call while they work.
#include "qmlmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/divelist.h"
#include "core/platform.h"

QString nocloud_storage_name()
{
	return QString::fromUtf8(system_default_directory()) +
	       QStringLiteral("/cloudstorage/localrepo[master]");
}

static QString application_state_name(Qt::ApplicationState state)
{
	switch (state) {
	case Qt::ApplicationSuspended:
		return QStringLiteral("suspended");
	case Qt::ApplicationHidden:
		return QStringLiteral("hidden");
	case Qt::ApplicationInactive:
		return QStringLiteral("inactive");
	case Qt::ApplicationActive:
		return QStringLiteral("active");
	}
	return QStringLiteral("none of the four: 0x") + QString::number(int(state), 16);
}

void QMLManager::applicationStateChanged(Qt::ApplicationState state)
{
	if (!timer.isValid())
		timer.start();
	appendTextToLog(QStringLiteral("AppState changed to ") + application_state_name(state) + " with " +
			(alreadySaving ? "" : "no ") + "save ongoing and " +
			(unsaved_changes() ? "" : "no ") + "unsaved changes");
	if (state == Qt::ApplicationInactive && !alreadySaving && unsaved_changes()) {
		saveChangesCloud(false);
		appendTextToLog(QStringLiteral("done saving to git local / remote"));
	}
}

void QMLManager::quit()
{
	if (unsaved_changes())
		saveChangesCloud(false);
	QCoreApplication::quit();
}

int gitProgressCB(const char *text)
{
	static QElapsedTimer clock;
	static qint64 lastTime = 0;
	if (!clock.isValid())
		clock.start();
	// Looked up on every call: a controller may go and another come within one process.
	QMLManager *manager = QMLManager::instance();
	if (manager) {
		QString message = QString::fromUtf8(text ? text : "");
		manager->appendTextToLog(message);
		manager->setNotificationText(message);
		// Keeps the window alive during long git operations; user input waits, so no edit can
		// start while git works.
		if (clock.elapsed() - lastTime > 50)
			QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
		lastTime = clock.elapsed();
	}
	return 0;
}

void progressCallback(const char *text)
{
	QMLManager *manager = QMLManager::instance();
	if (!manager)
		return;
	// Called on the download thread: only a copy of the text crosses to the controller's thread.
	QString message = QString::fromUtf8(text ? text : "");
	QMetaObject::invokeMethod(
	    manager,
	    [manager, message] {
		    manager->appendTextToLog(message);
		    manager->setProgressMessage(message);
	    },
	    Qt::QueuedConnection);
}

void appendTextToLogStandalone(const char *text)
{
	if (QMLManager *manager = QMLManager::instance())
		manager->appendTextToLog(QString::fromUtf8(text ? text : ""));
}
