/*
 * Publishes the partial pressure graph settings as Qt properties: a switch per gas, a lower and an
 * upper threshold for po2 and a single one each for pn2 and phe. Values live in prefs.pp_graphs,
 * not in the object, so getters are current whoever changed them, while signals come only from the
 * setters here.
 */
#ifndef CORE_TOLVENMARK_QT_PARTIALPRESSUREGASSETTINGS_H
#define CORE_TOLVENMARK_QT_PARTIALPRESSUREGASSETTINGS_H

#include "core/tolvenmark-qt/settingskeys.h"

#include <QObject>

class PartialPressureGasSettings : public QObject
{
	Q_OBJECT
	Q_PROPERTY(bool show_po2 READ showPo2 WRITE setShowPo2 NOTIFY showPo2Changed)
	Q_PROPERTY(bool show_pn2 READ showPn2 WRITE setShowPn2 NOTIFY showPn2Changed)
	Q_PROPERTY(bool show_phe READ showPhe WRITE setShowPhe NOTIFY showPheChanged)
	Q_PROPERTY(double po2_threshold_min READ po2ThresholdMin WRITE setPo2ThresholdMin NOTIFY
		       po2ThresholdMinChanged)
	Q_PROPERTY(double po2_threshold_max READ po2ThresholdMax WRITE setPo2ThresholdMax NOTIFY
		       po2ThresholdMaxChanged)
	Q_PROPERTY(double pn2_threshold READ pn2Threshold WRITE setPn2Threshold NOTIFY pn2ThresholdChanged)
	Q_PROPERTY(double phe_threshold READ pheThreshold WRITE setPheThreshold NOTIFY pheThresholdChanged)
      public:
	PartialPressureGasSettings(QObject *parent = nullptr);
	bool showPo2() const;
	bool showPn2() const;
	bool showPhe() const;
	double po2ThresholdMin() const;
	double po2ThresholdMax() const;
	double pn2Threshold() const;
	double pheThreshold() const;

      signals:
	void showPo2Changed(bool value);
	void showPn2Changed(bool value);
	void showPheChanged(bool value);
	void po2ThresholdMaxChanged(double value);
	void po2ThresholdMinChanged(double value);
	void pn2ThresholdChanged(double value);
	void pheThresholdChanged(double value);

      public slots:
	void setShowPo2(bool value);
	void setShowPn2(bool value);
	void setShowPhe(bool value);
	/* The parameter has to stay double to match the SettingKey<double> row: update_pref deduces
	   its type from row and value together, and a float or int argument would not fit. */
	void setPo2ThresholdMin(double value);
	void setPo2ThresholdMax(double value);
	void setPn2Threshold(double value);
	void setPheThreshold(double value);

      private:
	const QString group = QString::fromLatin1(tec_keys::group);
};

#endif
