#ifndef CORE_QTHELPER_GPS_H
#define CORE_QTHELPER_GPS_H

// Positions as text: printed in decimal or traditional (degrees, minutes, seconds) style, and
// parsed from whatever notation a user types.

#include <QString>

// A new UTF-8 heap text that the caller frees; empty for 0,0 (no position).
const char *printGPSCoords(int lat, int lon);
// Degrees, north and east positive. An empty text is 0,0. On false the outputs are undefined.
bool parseGpsText(const QString &gps_text, double *latitude, double *longitude);

// The steps of parseGpsText, for tests: a plain pair of decimal numbers, and one coordinate
// starting at pos (pos is left where the next coordinate begins).
bool parseSpecialCoords(const QString &txt, double &latitude, double &longitude);
bool parseCoord(const QString &txt, int &pos, const QString &positives, const QString &negatives,
		const QString &others, double &value);

#endif
