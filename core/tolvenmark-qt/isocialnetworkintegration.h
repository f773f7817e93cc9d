#ifndef CORE_TOLVENMARK_QT_ISOCIALNETWORKINTEGRATION_H
#define CORE_TOLVENMARK_QT_ISOCIALNETWORKINTEGRATION_H

#include <QObject>

// What a social network uploader would offer; nothing implements it yet.
class ISocialNetworkIntegration : public QObject
{
	Q_OBJECT
      public:
	ISocialNetworkIntegration(QObject *parent);
	virtual ~ISocialNetworkIntegration();
	virtual QString socialNetworkName() const = 0;
	virtual QString socialNetworkIcon() const = 0;
	virtual bool isConnected() = 0;
	virtual void requestLogin() = 0;
	virtual void requestLogoff() = 0;
	virtual void requestUpload() = 0;
};

#endif
