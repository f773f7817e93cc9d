// Stand-in with the real name for the profile view, which lands later: only what the axes and the
// text items ask of it (print mode and print font scale). It goes when the real view arrives;
// nothing else may grow here.
#ifndef PROFILE_WIDGET_STANDINS_H
#define PROFILE_WIDGET_STANDINS_H

#include <QGraphicsView>

class ProfileWidget2 : public QGraphicsView
{
	Q_OBJECT
      public:
	explicit ProfileWidget2(QWidget *parent = nullptr);
	void setPrintMode(bool mode, bool grayscale = false);
	bool getPrintMode() const;
	void setFontPrintScale(double scale);
	// The scale applies in print mode only.
	double getFontPrintScale() const;

      signals:
	void fontPrintScaleChanged(double scale);

      private:
	bool printMode = false;
	bool isGrayscale = false;
	double fontPrintScale = 1.0;
};

#endif
