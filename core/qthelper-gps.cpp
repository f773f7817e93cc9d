/*
 * Writes positions held in millionths of a degree as text and reads typed positions back as
 * degrees. parseGpsText tidies the text, tries a plain pair of decimals with parseSpecialCoords,
 * and then calls parseCoord for the latitude and again for the longitude. Both calls share one
 * cursor, pos, so the first must stop exactly where the second coordinate begins. An empty text
 * and the position 0, 0 stand for each other.
 */
#include "core/qthelper-gps.h"

#include "core/gettext.h"
#include "core/pref.h"

#include <QRegExp>
#include <QRegularExpression>
#include <stdio.h>
#include <string.h>

static const QString DEGREE_SIGNS = QStringLiteral("dD\u00b0");

const char *printGPSCoords(int lat, int lon)
{
	if (lat == 0 && lon == 0)
		return strdup("");
	QString text;
	if (!prefs.coordinates_traditional) {
		char buf[64];
		snprintf(buf, sizeof(buf), "%f %f", lat / 1000000.0, lon / 1000000.0);
		text = QString::fromLatin1(buf);
	} else {
		const char *lath = lat >= 0 ? trGettext("N") : trGettext("S");
		const char *lonh = lon >= 0 ? trGettext("E") : trGettext("W");
		auto traditional = [](int udeg, const char *hemisphere) {
			// unsigned arithmetic: the magnitude of INT_MIN fits
			unsigned int v = udeg < 0 ? 0u - (unsigned int)udeg : (unsigned int)udeg;
			// For 12345678 this gives 12 degrees, m = 20740680, 20 minutes and 44.441 seconds. The
			// sign is left to the hemisphere letter.
			unsigned int degrees = v / 1000000;
			unsigned int m = (v % 1000000) * 60;
			unsigned int minutes = m / 1000000;
			// m is a multiple of 60, so its remainder is at most 999980 and the seconds at most
			// 59.9988, which prints as 59.999 and not as 60.000.
			double seconds = ((m % 1000000) * 60.0) / 1000000;
			char buf[64];
			snprintf(buf, sizeof(buf), "%u\u00b0%02d'%06.3f\"", degrees, (int)minutes, seconds);
			return QString::fromUtf8(buf) + QString::fromUtf8(hemisphere);
		};
		text = traditional(lat, lath) + " " + traditional(lon, lonh);
	}
	return strdup(text.toUtf8().constData());
}

bool parseSpecialCoords(const QString &txt, double &latitude, double &longitude)
{
	static const QRegularExpression pair("\\A(-?\\d+(?:\\.\\d+)?),?\\s+(-?\\d+(?:\\.\\d+)?)\\z");
	QRegularExpressionMatch match = pair.match(txt);
	if (!match.hasMatch())
		return false;
	latitude = match.captured(1).toDouble();
	longitude = match.captured(2).toDouble();
	return true;
}

bool parseCoord(const QString &txt, int &pos, const QString &positives, const QString &negatives,
		const QString &others, double &value)
{
	static const QRegularExpression numberRe("\\A(\\d+(?:[\\.,]\\d+)?)");
	bool numberDefined = false, degreesDefined = false, minutesDefined = false, secondsDefined = false;
	double number = 0.0;
	int posBeforeNumber = pos;
	int sign = 0;
	value = 0.0;

	while (pos < txt.size()) {
		QChar c = txt[pos];
		if (c.isDigit()) {
			if (numberDefined)
				return false;
			QRegularExpressionMatch m = numberRe.match(txt.mid(pos));
			// isDigit also accepts digits of other scripts, which \d in the pattern does not
			// match.
			if (!m.hasMatch())
				return false;
			QString digits = m.captured(1);
			number = QString(digits).replace(',', '.').toDouble();
			numberDefined = true;
			posBeforeNumber = pos;
			pos += digits.size() - 1;
		} else if (positives.contains(c)) {
			if (sign != 0)
				return false;
			sign = 1;
			// A letter after the number closes the coordinate and is consumed; one before it, as
			// in N12°30', only sets the sign.
			if (degreesDefined || numberDefined) {
				++pos;
				break;
			}
		} else if (negatives.contains(c)) {
			// A minus found in both sets starts the next coordinate once this one has its sign: in
			// -12°-45° the second minus is left for the longitude.
			if (sign != 0) {
				if (others.contains(c))
					break;
				return false;
			}
			sign = -1;
			if (degreesDefined || numberDefined) {
				++pos;
				break;
			}
		} else if (others.contains(c)) {
			break;
		} else if (DEGREE_SIGNS.contains(c) || (c.isSpace() && !degreesDefined && numberDefined)) {
			if (!numberDefined)
				return false;
			if (degreesDefined) {
				// a second degree mark: its number belongs to the next coordinate
				pos = posBeforeNumber;
				// Otherwise the code after the loop would add the number to this coordinate as
				// minutes.
				numberDefined = false;
				break;
			}
			value += number;
			numberDefined = false;
			degreesDefined = true;
		} else if (c == '\'' || (c.isSpace() && !minutesDefined && numberDefined)) {
			if (!numberDefined || minutesDefined)
				return false;
			value += number / 60.0;
			numberDefined = false;
			minutesDefined = true;
		} else if (c == '"' || (c.isSpace() && !secondsDefined && numberDefined)) {
			if (!numberDefined || secondsDefined)
				return false;
			value += number / 3600.0;
			numberDefined = false;
			secondsDefined = true;
		} else if ((c == ',' || c == ';') && (numberDefined || minutesDefined || secondsDefined)) {
			++pos;
			while (pos < txt.size() && txt[pos].isSpace())
				++pos;
			break;
		} else {
			return false;
		}
		++pos;
	}
	// A trailing number without a mark takes the next smaller unit. In 12 30 15N the spaces act as
	// degree and minute marks, 15 is still pending here, and the result is 12 + 30/60 + 15/3600,
	// about 12.50417.
	if (numberDefined) {
		if (!degreesDefined)
			value = number;
		else if (!minutesDefined)
			value += number / 60.0;
		else if (!secondsDefined)
			value += number / 3600.0;
		else
			return false;
	}
	if (sign == -1)
		value = -value;
	return true;
}

bool parseGpsText(const QString &gps_text, double *latitude, double *longitude)
{
	// Built once: the hemisphere letters are translated as loaded at the first call.
	static const QString POS_LAT = QStringLiteral("+N") + QString::fromUtf8(trGettext("N"));
	static const QString NEG_LAT = QStringLiteral("-S") + QString::fromUtf8(trGettext("S"));
	static const QString POS_LON = QStringLiteral("+E") + QString::fromUtf8(trGettext("E"));
	static const QString NEG_LON = QStringLiteral("-W") + QString::fromUtf8(trGettext("W"));
	// The sets are pasted into one bracket as they are, so N-S and E-W act as ranges there.
	static const QRegExp SPACE_CLEANER(QStringLiteral("\\s*([") + POS_LAT + NEG_LAT + POS_LON + NEG_LON +
					       DEGREE_SIGNS + QStringLiteral("'\"\\s])\\s*"),
					   Qt::CaseSensitive, QRegExp::RegExp2);

	QString normalized = gps_text.trimmed().toUpper();
	// Shrinks runs of spaces to one and drops those beside a mark or letter, so 12° 30' N becomes
	// 12°30'N.
	normalized.replace(SPACE_CLEANER, QStringLiteral("\\1"));
	if (normalized.isEmpty()) {
		*latitude = 0.0;
		*longitude = 0.0;
		return true;
	}
	if (parseSpecialCoords(normalized, *latitude, *longitude))
		return true;
	int pos = 0;
	// Latitude goes first because it moves pos on to the longitude, and text left over makes the
	// result false. On false the outputs may already have been changed.
	return parseCoord(normalized, pos, POS_LAT, NEG_LAT, POS_LON + NEG_LON, *latitude) &&
	       parseCoord(normalized, pos, POS_LON, NEG_LON, QString(), *longitude) &&
	       pos == normalized.size();
}
