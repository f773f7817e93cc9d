/*
 * Publishes the general preferences as Qt properties for QML and widgets. The object holds no
 * values of its own: each getter reads the global prefs, so a change made there by other code
 * shows at the next read, but without a signal. Signals come from the setters of the instance that
 * was called.
 */
#ifndef CORE_TOLVENMARK_QT_GENERALSETTINGSOBJECTWRAPPER_H
#define CORE_TOLVENMARK_QT_GENERALSETTINGSOBJECTWRAPPER_H

#include "core/tolvenmark-qt/settingskeys.h"

#include <QObject>

/* The property names follow the spelling of the prefs fields (defaultsetpoint, o2consumption)
   while the accessors are camel case. QML and QObject::property() look a property up by that name
   as text, so a renamed property fails at run time, not at compile time. */
class GeneralSettingsObjectWrapper : public QObject
{
	Q_OBJECT
	Q_PROPERTY(QString default_filename READ defaultFilename WRITE setDefaultFilename NOTIFY
		       defaultFilenameChanged)
	Q_PROPERTY(QString default_cylinder READ defaultCylinder WRITE setDefaultCylinder NOTIFY
		       defaultCylinderChanged)
	Q_PROPERTY(short default_file_behavior READ defaultFileBehavior WRITE setDefaultFileBehavior NOTIFY
		       defaultFileBehaviorChanged)
	Q_PROPERTY(
	    bool use_default_file READ useDefaultFile WRITE setUseDefaultFile NOTIFY useDefaultFileChanged)
	Q_PROPERTY(
	    int defaultsetpoint READ defaultSetPoint WRITE setDefaultSetPoint NOTIFY defaultSetPointChanged)
	Q_PROPERTY(int o2consumption READ o2Consumption WRITE setO2Consumption NOTIFY o2ConsumptionChanged)
	Q_PROPERTY(int pscr_ratio READ pscrRatio WRITE setPscrRatio NOTIFY pscrRatioChanged)
      public:
	GeneralSettingsObjectWrapper(QObject *parent = nullptr);
	QString defaultFilename() const;
	QString defaultCylinder() const;
	short defaultFileBehavior() const;
	bool useDefaultFile() const;
	int defaultSetPoint() const;
	int o2Consumption() const;
	int pscrRatio() const;

      public slots:
	void setDefaultFilename(const QString &value);
	void setDefaultCylinder(const QString &value);
	void setDefaultFileBehavior(short value);
	void setUseDefaultFile(bool value);
	void setDefaultSetPoint(int value);
	void setO2Consumption(int value);
	void setPscrRatio(int value);

      signals:
	void defaultFilenameChanged(const QString &value);
	void defaultCylinderChanged(const QString &value);
	void defaultFileBehaviorChanged(short value);
	void useDefaultFileChanged(bool value);
	void defaultSetPointChanged(int value);
	void o2ConsumptionChanged(int value);
	void pscrRatioChanged(int value);

      private:
	const QString group = QString::fromLatin1(general_keys::group);
};

#endif
