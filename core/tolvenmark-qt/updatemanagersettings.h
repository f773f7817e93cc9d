/*
 * Declares the QObject face of the update check's preferences, whose values live in the global
 * prefs.
 */
#ifndef CORE_TOLVENMARK_QT_UPDATEMANAGERSETTINGS_H
#define CORE_TOLVENMARK_QT_UPDATEMANAGERSETTINGS_H

#include "core/tolvenmark-qt/settingskeys.h"

#include <QDate>
#include <QObject>

class UpdateManagerSettings : public QObject
{
	Q_OBJECT
	Q_PROPERTY(bool dont_check_for_updates READ dontCheckForUpdates WRITE setDontCheckForUpdates NOTIFY
		       dontCheckForUpdatesChanged)
	Q_PROPERTY(QString last_version_used READ lastVersionUsed WRITE setLastVersionUsed NOTIFY
		       lastVersionUsedChanged)
	Q_PROPERTY(QDate next_check READ nextCheck WRITE setNextCheck)
      public:
	UpdateManagerSettings(QObject *parent = nullptr);
	bool dontCheckForUpdates() const;
	/* Has no setter or property: it turns true as a side effect of setDontCheckForUpdates(). */
	bool dontCheckExists() const;
	QString lastVersionUsed() const;
	QDate nextCheck() const;

      signals:
	void dontCheckForUpdatesChanged(bool value);
	void lastVersionUsedChanged(const QString &value);
	/* The next_check property does not name this signal, so QML bindings do not follow it; connect
	   to it directly. */
	void nextCheckChanged(const QDate &date);

      public slots:
	void setDontCheckForUpdates(bool value);
	void setLastVersionUsed(const QString &value);
	void setNextCheck(const QDate &date);

      private:
	const QString group = QString::fromLatin1(update_keys::group);
};

#endif
