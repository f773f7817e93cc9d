/*
 * Exposes the account's three texts as Qt properties, so that QML or a connected widget can read,
 * write and watch them. The object keeps no copy of a value: getters and setters work on the
 * global prefs, so two instances show the same account, but only the instance whose setter ran
 * emits the signal.
 */
#ifndef CORE_TOLVENMARK_QT_FACEBOOKSETTINGS_H
#define CORE_TOLVENMARK_QT_FACEBOOKSETTINGS_H

#include <QObject>

// The social network account, held in memory only: nothing reaches the settings store.
class FacebookSettings : public QObject
{
	Q_OBJECT
	Q_PROPERTY(QString accessToken READ accessToken WRITE setAccessToken NOTIFY accessTokenChanged)
	Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
	Q_PROPERTY(QString albumId READ albumId WRITE setAlbumId NOTIFY albumIdChanged)
      public:
	FacebookSettings(QObject *parent = nullptr);
	QString accessToken() const;
	QString userId() const;
	QString albumId() const;

      signals:
	void accessTokenChanged(const QString &value);
	void userIdChanged(const QString &value);
	void albumIdChanged(const QString &value);

      public slots:
	void setAccessToken(const QString &value);
	void setUserId(const QString &value);
	void setAlbumId(const QString &value);

      private:
	const QString group = QStringLiteral("WebApps");
	const QString subgroup = QStringLiteral("Facebook");
};

#endif
