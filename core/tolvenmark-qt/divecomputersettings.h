#ifndef CORE_TOLVENMARK_QT_DIVECOMPUTERSETTINGS_H
#define CORE_TOLVENMARK_QT_DIVECOMPUTERSETTINGS_H

#include "core/tolvenmark-qt/settingskeys.h"

#include <QObject>

// The dive computer of the last download. The download thread sets these while the user interface
// thread reads them: the getters copy under a lock, and a replaced text is never freed, so a
// reader of the raw prefs text cannot see it disappear.
class DiveComputerSettings : public QObject
{
	Q_OBJECT
	Q_PROPERTY(QString vendor READ dc_vendor WRITE setVendor NOTIFY vendorChanged)
	Q_PROPERTY(QString product READ dc_product WRITE setProduct NOTIFY productChanged)
	Q_PROPERTY(QString device READ dc_device WRITE setDevice NOTIFY deviceChanged)
	Q_PROPERTY(QString device_name READ dc_device_name WRITE setDeviceName NOTIFY deviceNameChanged)
	Q_PROPERTY(int download_mode READ downloadMode WRITE setDownloadMode NOTIFY downloadModeChanged)
      public:
	DiveComputerSettings(QObject *parent = nullptr);
	QString dc_vendor() const;
	QString dc_product() const;
	QString dc_device() const;
	QString dc_device_name() const;
	int downloadMode() const;

      signals:
	void vendorChanged(const QString &value);
	void productChanged(const QString &value);
	void deviceChanged(const QString &value);
	void deviceNameChanged(const QString &value);
	void downloadModeChanged(int value);

      public slots:
	void setVendor(const QString &value);
	void setProduct(const QString &value);
	void setDevice(const QString &value);
	void setDeviceName(const QString &value);
	void setDownloadMode(int value);

      private:
	bool setText(const char **field, const char *key, const QString &value);
	const QString group = QString::fromLatin1(dc_keys::group);
};

#endif
