#include "profile-widget/standins.h"

ProfileWidget2::ProfileWidget2(QWidget *parent) : QGraphicsView(parent) {}

void ProfileWidget2::setPrintMode(bool mode, bool grayscale)
{
	printMode = mode;
	isGrayscale = mode ? grayscale : false;
}

bool ProfileWidget2::getPrintMode() const
{
	return printMode;
}

void ProfileWidget2::setFontPrintScale(double scale)
{
	fontPrintScale = scale;
	emit fontPrintScaleChanged(scale);
}

double ProfileWidget2::getFontPrintScale() const
{
	return printMode ? fontPrintScale : 1.0;
}
