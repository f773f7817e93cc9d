/*
 * Publishes the proxy preferences as Qt properties over the global prefs. Each field has its own
 * setter and signal, so a change of host and port arrives as two steps, and a slot on the first
 * still reads the old value of the second.
 */
#ifndef CORE_TOLVENMARK_QT_PROXYSETTINGS_H
#define CORE_TOLVENMARK_QT_PROXYSETTINGS_H

#include "core/tolvenmark-qt/settingskeys.h"

#include <QObject>

// Takes effect at the next start, when the proxy is installed from prefs. The password lives in
// the credential store, never in the settings file.
class ProxySettings : public QObject
{
	Q_OBJECT
	Q_PROPERTY(int type READ type WRITE setType NOTIFY typeChanged)
	Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
	Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
	Q_PROPERTY(bool auth READ auth WRITE setAuth NOTIFY authChanged)
	Q_PROPERTY(QString user READ user WRITE setUser NOTIFY userChanged)
	Q_PROPERTY(QString pass READ pass WRITE setPass NOTIFY passChanged)
      public:
	ProxySettings(QObject *parent = nullptr);
	int type() const;
	QString host() const;
	int port() const;
	bool auth() const;
	QString user() const;
	QString pass() const;

      signals:
	void typeChanged(int value);
	void hostChanged(const QString &value);
	void portChanged(int value);
	void authChanged(bool value);
	void userChanged(const QString &value);
	void passChanged(const QString &value);

      public slots:
	void setType(int value);
	void setHost(const QString &value);
	void setPort(int value);
	void setAuth(bool value);
	void setUser(const QString &value);
	void setPass(const QString &value);

      private:
	// The group is called "Network", not after the class, so look for that name in the store.
	const QString group = QString::fromLatin1(proxy_keys::group);
};

#endif
