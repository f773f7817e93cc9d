// Actions of the pages that this build cannot do yet: each logs so and changes nothing. An action
// leaves this file when its real code arrives.
#include "qmlmanager.h"

void QMLManager::notAvailable(const char *action)
{
	appendTextToLog(QStringLiteral("%1 is not available yet").arg(QLatin1String(action)));
}

void QMLManager::commitChanges(QString, QString, QString, QString, QString, QString, QString, QString,
			       QString, QString, QString, QString, QString, QString, QString, QString,
			       QString, int, int)
{
	notAvailable("editing dives");
}
void QMLManager::deleteDive(int)
{
	notAvailable("deleting dives");
}
bool QMLManager::undoDelete(int)
{
	notAvailable("undoing a deletion");
	return false;
}
QString QMLManager::addDive()
{
	notAvailable("adding dives");
	return QString();
}
void QMLManager::addDiveAborted(int)
{
	notAvailable("adding dives");
}
void QMLManager::cancelDownloadDC()
{
	notAvailable("cancelling a download");
}
QStringList QMLManager::suitInit() const
{
	return QStringList();
}
QStringList QMLManager::buddyInit() const
{
	return QStringList();
}
QStringList QMLManager::divemasterInit() const
{
	return QStringList();
}
QStringList QMLManager::cylinderInit() const
{
	return QStringList();
}
