/*
 * Declares the QObject face of the technical profile and decompression preferences, for QML and
 * other Qt code. Each property ties a getter, a setter slot and a change signal together, while
 * the values live in the global prefs. Two objects of this class therefore show the same values,
 * but only the one whose setter ran emits a signal. Code that wants to follow changes has to
 * connect to the object through which they are made.
 */
#ifndef CORE_TOLVENMARK_QT_TECHNICALDETAILSSETTINGS_H
#define CORE_TOLVENMARK_QT_TECHNICALDETAILSSETTINGS_H

#include "core/tolvenmark-qt/settingskeys.h"

#include "core/tolvenmark-qt/settingstypes.h"

#include <QObject>

/* The property names are looked up as text at run time, and some differ from their getters, as
   tankbar does from tankBar(). Renaming one breaks its users in QML without a compile error. */
class TechnicalDetailsSettings : public QObject
{
	Q_OBJECT
	Q_PROPERTY(double modpO2 READ modpO2 WRITE setModpO2 NOTIFY modpO2Changed)
	Q_PROPERTY(bool ead READ ead WRITE setEad NOTIFY eadChanged)
	Q_PROPERTY(bool mod READ mod WRITE setMod NOTIFY modChanged)
	Q_PROPERTY(bool dcceiling READ dcceiling WRITE setDCceiling NOTIFY dcceilingChanged)
	Q_PROPERTY(bool redceiling READ redceiling WRITE setRedceiling NOTIFY redceilingChanged)
	Q_PROPERTY(bool calcceiling READ calcceiling WRITE setCalcceiling NOTIFY calcceilingChanged)
	Q_PROPERTY(bool calcceiling3m READ calcceiling3m WRITE setCalcceiling3m NOTIFY calcceiling3mChanged)
	Q_PROPERTY(
	    bool calcalltissues READ calcalltissues WRITE setCalcalltissues NOTIFY calcalltissuesChanged)
	Q_PROPERTY(bool calcndltts READ calcndltts WRITE setCalcndltts NOTIFY calcndlttsChanged)
	Q_PROPERTY(bool buehlmann READ buehlmann WRITE setBuehlmann NOTIFY buehlmannChanged)
	Q_PROPERTY(int gflow READ gflow WRITE setGflow NOTIFY gflowChanged)
	Q_PROPERTY(int gfhigh READ gfhigh WRITE setGfhigh NOTIFY gfhighChanged)
	Q_PROPERTY(short vpmb_conservatism READ vpmbConservatism WRITE setVpmbConservatism NOTIFY
		       vpmbConservatismChanged)
	Q_PROPERTY(bool hrgraph READ hrgraph WRITE setHRgraph NOTIFY hrgraphChanged)
	Q_PROPERTY(bool tankbar READ tankBar WRITE setTankBar NOTIFY tankBarChanged)
	Q_PROPERTY(
	    bool percentagegraph READ percentageGraph WRITE setPercentageGraph NOTIFY percentageGraphChanged)
	Q_PROPERTY(bool rulergraph READ rulerGraph WRITE setRulerGraph NOTIFY rulerGraphChanged)
	Q_PROPERTY(bool show_ccr_setpoint READ showCCRSetpoint WRITE setShowCCRSetpoint NOTIFY
		       showCCRSetpointChanged)
	Q_PROPERTY(
	    bool show_ccr_sensors READ showCCRSensors WRITE setShowCCRSensors NOTIFY showCCRSensorsChanged)
	Q_PROPERTY(bool zoomed_plot READ zoomedPlot WRITE setZoomedPlot NOTIFY zoomedPlotChanged)
	Q_PROPERTY(bool show_sac READ showSac WRITE setShowSac NOTIFY showSacChanged)
	Q_PROPERTY(bool display_unused_tanks READ displayUnusedTanks WRITE setDisplayUnusedTanks NOTIFY
		       displayUnusedTanksChanged)
	Q_PROPERTY(bool show_average_depth READ showAverageDepth WRITE setShowAverageDepth NOTIFY
		       showAverageDepthChanged)
	Q_PROPERTY(bool show_pictures_in_profile READ showPicturesInProfile WRITE setShowPicturesInProfile
		       NOTIFY showPicturesInProfileChanged)
	Q_PROPERTY(deco_mode deco READ deco WRITE setDecoMode NOTIFY decoModeChanged)
      public:
	/* Loads no settings: until prefs has been filled elsewhere, the getters answer with whatever
	   it holds. A parent, when given, deletes this object along with itself. */
	TechnicalDetailsSettings(QObject *parent = nullptr);
	double modpO2() const;
	bool ead() const;
	bool mod() const;
	bool dcceiling() const;
	bool redceiling() const;
	bool calcceiling() const;
	bool calcceiling3m() const;
	bool calcalltissues() const;
	bool calcndltts() const;
	/* True when the planner uses the BUEHLMANN model; the model shown in the profile is deco(). */
	bool buehlmann() const;
	int gflow() const;
	int gfhigh() const;
	/* The level as the user chose it, which can lie outside the range the model works with. */
	short vpmbConservatism() const;
	bool hrgraph() const;
	bool tankBar() const;
	bool percentageGraph() const;
	bool rulerGraph() const;
	bool showCCRSetpoint() const;
	bool showCCRSensors() const;
	bool zoomedPlot() const;
	bool showSac() const;
	bool displayUnusedTanks() const;
	bool showAverageDepth() const;
	bool showPicturesInProfile() const;
	deco_mode deco() const;

      signals:
	/* The signals carry the value passed to the setter and are sent only after a real change.
	   Writing to prefs directly sends none of them. */
	void modpO2Changed(double value);
	void eadChanged(bool value);
	void modChanged(bool value);
	void dcceilingChanged(bool value);
	void redceilingChanged(bool value);
	void calcceilingChanged(bool value);
	void calcceiling3mChanged(bool value);
	void calcalltissuesChanged(bool value);
	void calcndlttsChanged(bool value);
	void buehlmannChanged(bool value);
	/* Sent after the model has received the new factor, so a slot may recalculate at once. The
	   same holds for gfhighChanged() and vpmbConservatismChanged(). */
	void gflowChanged(int value);
	void gfhighChanged(int value);
	void vpmbConservatismChanged(short value);
	void hrgraphChanged(bool value);
	void tankBarChanged(bool value);
	void percentageGraphChanged(bool value);
	void rulerGraphChanged(bool value);
	void showCCRSetpointChanged(bool value);
	void showCCRSensorsChanged(bool value);
	void zoomedPlotChanged(bool value);
	void showSacChanged(bool value);
	void displayUnusedTanksChanged(bool value);
	void showAverageDepthChanged(bool value);
	void showPicturesInProfileChanged(bool value);
	/* Its argument type is why the constructor registers the settings types. */
	void decoModeChanged(deco_mode value);

      public slots:
	/* As slots these can be connected straight to a control's change signal; the comparison in the
	   setter ends the echo when the control is updated in return. */
	void setMod(bool value);
	void setModpO2(double value);
	void setEad(bool value);
	void setDCceiling(bool value);
	void setRedceiling(bool value);
	void setCalcceiling(bool value);
	void setCalcceiling3m(bool value);
	void setCalcalltissues(bool value);
	void setCalcndltts(bool value);
	/* False selects VPMB only when the planner was on BUEHLMANN; from another mode it changes
	   nothing. */
	void setBuehlmann(bool value);
	/* Takes effect in the running decompression model too, not just in prefs and the store. */
	void setGflow(int value);
	void setGfhigh(int value);
	void setVpmbConservatism(short value);
	void setHRgraph(bool value);
	void setTankBar(bool value);
	void setPercentageGraph(bool value);
	void setRulerGraph(bool value);
	void setShowCCRSetpoint(bool value);
	void setShowCCRSensors(bool value);
	void setZoomedPlot(bool value);
	void setShowSac(bool value);
	void setDisplayUnusedTanks(bool value);
	void setShowAverageDepth(bool value);
	void setShowPicturesInProfile(bool value);
	/* Leaves the planner's model alone, so the profile can show one model while the planner works
	   with the other. */
	void setDecoMode(deco_mode value);

      private:
	/* The settings group that the setters write under. It is converted once per object because the
	   store functions take a QString. */
	const QString group = QString::fromLatin1(tec_keys::group);
};

#endif
