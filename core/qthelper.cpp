/*
 * Turns measured values held as integers (mm, grams, millikelvin, mbar, ml, permille) into display
 * text, and typed text back into such integers. The formatters choose unit and precision from
 * prefs.units, read at the time of the call, so a changed preference shows in the next text. Two
 * sets of parsers do the reverse. The parse functions drop the characters that cannot belong to a
 * number and look for a unit word anywhere in the text, while the string_to functions read a
 * leading number and expect the unit right behind it. In both, a unit written in the text beats
 * the preference.
 */
#include "core/qthelper.h"

#include "core/dive.h"
#include "core/gas.h"
#include "core/gettext.h"
#include "core/planner/planner.h"
#include "core/pref.h"
#include "core/strtod.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>
#include <QStringList>
#include <limits.h>
#include <math.h>

// Unit words the parsers look for and the gas names are translated in the "QObject" context,
// unlike the formatters' unit names.
static QString qtr(const char *text)
{
	return QCoreApplication::translate("QObject", text);
}

static QString number(double value, int decimals)
{
	// A plain %1 formats in the C locale, so the decimal mark is a point whatever the user's
	// language.
	return QString("%1").arg(value, 0, 'f', decimals);
}

// Value and unit are joined without a space, as in "12.3m". Both go into one arg() call, so a
// percent sign in either is not taken for a placeholder.
static QString with_unit(const QString &value, bool showunit, const char *unit)
{
	return QString("%1%2").arg(value, showunit ? QString::fromUtf8(unit) : QString());
}

QString get_depth_string(int mm, bool showunit, bool showdecimal)
{
	if (prefs.units.length == units::METERS) {
		double meters = mm / 1000.0;
		// One decimal only below 20 m: 12340 mm gives "12.3", 25400 mm gives "25". Feet are shown
		// whole, so showdecimal has no effect there.
		return with_unit(number(meters, (showdecimal && meters < 20.0) ? 1 : 0), showunit,
				 trGettext("m"));
	}
	return with_unit(number(mm_to_feet(mm), 0), showunit, trGettext("ft"));
}

QString get_depth_string(depth_t depth, bool showunit, bool showdecimal)
{
	return get_depth_string(depth.mm, showunit, showdecimal);
}

QString get_depth_unit()
{
	return QString("%1").arg(
	    QString::fromUtf8(prefs.units.length == units::METERS ? trGettext("m") : trGettext("ft")));
}

QString weight_string(int weight_in_grams)
{
	if (prefs.units.weight == units::KG) {
		double kg = weight_in_grams / 1000.0;
		// The limit is tested before rounding, so 4500 g gives "4.5" and 25400 g gives "25", but
		// 19960 g still gives "20.0".
		return number(kg, kg < 20.0 ? 1 : 0);
	}
	double lbs = grams_to_lbs(weight_in_grams);
	return number(lbs, lbs < 40.0 ? 1 : 0);
}

QString get_weight_string(weight_t weight, bool showunit)
{
	const char *unit = prefs.units.weight == units::KG ? trGettext("kg") : trGettext("lbs");
	return with_unit(weight_string(weight.grams), showunit, unit);
}

QString get_weight_unit()
{
	return QString("%1").arg(
	    QString::fromUtf8(prefs.units.weight == units::KG ? trGettext("kg") : trGettext("lbs")));
}

QString get_temperature_string(temperature_t temp, bool showunit)
{
	if (temp.mkelvin == 0)
		return QString(); // not recorded
	bool celsius = prefs.units.temperature == units::CELSIUS;
	double value = celsius ? mkelvin_to_C(temp.mkelvin) : mkelvin_to_F(temp.mkelvin);
	QString degree = showunit ? QStringLiteral("\u00b0") : QString();
	QString unit = showunit ? QString::fromUtf8(celsius ? trGettext("C") : trGettext("F")) : QString();
	return QString("%1%2%3").arg(number(value, 1), degree, unit);
}

QString get_temp_unit()
{
	return prefs.units.temperature == units::CELSIUS ? QStringLiteral("\u00b0C")
							 : QStringLiteral("\u00b0F");
}

QString get_volume_string(volume_t volume, bool showunit)
{
	int decimals;
	const char *unit;
	double value = get_volume_units(volume.mliter, &decimals, &unit);
	return with_unit(number(value, decimals), showunit, unit);
}

QString get_volume_unit()
{
	const char *unit;
	// Only the unit name is wanted, so this relies on get_volume_units accepting a null pointer
	// for the decimals.
	get_volume_units(0, nullptr, &unit);
	return QString::fromUtf8(unit);
}

QString get_pressure_string(pressure_t pressure, bool showunit)
{
	if (prefs.units.pressure == units::BAR)
		return with_unit(number(pressure.mbar / 1000.0, 1), showunit, trGettext("bar"));
	return with_unit(QString::number(mbar_to_PSI(pressure.mbar)), showunit, trGettext("psi"));
}

QString distance_string(int distanceInMeters)
{
	if (prefs.units.length == units::METERS) {
		if (distanceInMeters > 999)
			return QString::fromUtf8(trGettext("%1km")).arg(distanceInMeters / 1000);
		return QString::fromUtf8(trGettext("%1m")).arg(distanceInMeters);
	}
	double miles = m_to_mile(distanceInMeters);
	if (miles >= 1.0)
		return QString::fromUtf8(trGettext("%1mi")).arg((int)miles);
	return QString::fromUtf8(trGettext("%1yd")).arg((int)(miles * 1760));
}

QString get_gas_string(struct gasmix gas)
{
	// Permille to percent, rounded to nearest: 209 becomes 21 and 325 becomes 33.
	int o2 = (get_o2(&gas) + 5) / 10;
	int he = (get_he(&gas) + 5) / 10;
	// Tested before the other cases, since air would otherwise come out as "EAN21".
	if (gasmix_is_air(&gas))
		return qtr("AIR");
	// Uses the rounded helium, so a trace below 5 permille is named as a nitrox mix; 180 and 450
	// permille give "18/45".
	if (he)
		return QString("%1/%2").arg(o2).arg(he);
	if (o2 == 100)
		return qtr("OXYGEN");
	return QString("EAN%1").arg(o2, 2, 10, QChar('0'));
}

QString get_divepoint_gas_string(struct dive *d, const struct divedatapoint &p)
{
	// The cylinder number indexes a fixed array, so one outside 0 to MAX_CYLINDERS - 1 must be
	// turned away before the lookup below.
	if (!d || p.cylinderid < 0 || p.cylinderid >= MAX_CYLINDERS)
		return QString();
	return get_gas_string(d->cylinder[p.cylinderid].gasmix);
}

// The number of a free text: commas count as decimal points and everything but digits, points
// (and a minus, when allowed) is dropped. False when nothing is left.
static bool free_text_number(const QString &text, bool keep_minus, double &value)
{
	static const QRegularExpression signed_junk("[^-0-9.]");
	static const QRegularExpression unsigned_junk("[^0-9.]");
	QString digits = text;
	// Must come before the removal, which would otherwise drop the comma and turn "12,5" into 125.
	digits.replace(',', '.');
	digits.remove(keep_minus ? signed_junk : unsigned_junk);
	if (digits.isEmpty())
		return false;
	value = digits.toDouble(); // an invalid number gives 0
	return true;
}

// Which of the two unit words the text names: 1 or 2, or by preference (pref_first/pref_second),
// 0 when neither.
static int unit_choice(const QString &text, const char *first, const char *second, bool pref_first,
		       bool pref_second)
{
	// The first word wins when a text holds both. The search ignores case and finds the word
	// inside longer ones too.
	if (text.contains(qtr(first), Qt::CaseInsensitive))
		return 1;
	if (text.contains(qtr(second), Qt::CaseInsensitive))
		return 2;
	return pref_first ? 1 : pref_second ? 2 : 0;
}

int parseLengthToMm(const QString &text)
{
	double value;
	if (!free_text_number(text, true, value))
		return 0;
	switch (unit_choice(text, "m", "ft", prefs.units.length == units::METERS,
			    prefs.units.length == units::FEET)) {
	case 1:
		return (int)lrint(value * 1000);
	case 2:
		return (int)feet_to_mm(value);
	}
	return 0;
}

int parseTemperatureToMkelvin(const QString &text)
{
	double value;
	// The 0 returned here is also the value that get_temperature_string treats as not recorded.
	if (!free_text_number(text, true, value))
		return 0;
	switch (unit_choice(text, "C", "F", prefs.units.temperature == units::CELSIUS,
			    prefs.units.temperature == units::FAHRENHEIT)) {
	case 1:
		return (int)C_to_mkelvin(value);
	case 2:
		return (int)F_to_mkelvin(value);
	}
	return 0;
}

int parseWeightToGrams(const QString &text)
{
	double value;
	if (!free_text_number(text, false, value))
		return 0;
	switch (unit_choice(text, "kg", "lbs", prefs.units.weight == units::KG,
			    prefs.units.weight == units::LBS)) {
	case 1:
		return (int)lrint(value * 1000);
	case 2:
		return lbs_to_grams(value);
	}
	return 0;
}

int parsePressureToMbar(const QString &text)
{
	double value;
	if (!free_text_number(text, false, value))
		return 0;
	switch (unit_choice(text, "bar", "psi", prefs.units.pressure == units::BAR,
			    prefs.units.pressure == units::PSI)) {
	case 1:
		return (int)lrint(value * 1000);
	case 2:
		return (int)psi_to_mbar(value);
	}
	return 0;
}

// Percent of a gas mix text in permille. A text that is no integer counts as 0; a number too
// large to be a percentage of anything gives -1, which callers refuse like any value above 1000.
static int gas_permille(const QString &number)
{
	bool ok;
	int percent = number.toInt(&ok);
	if (!ok) {
		// toInt fails both for text that is no integer and for one that does not fit an int. The
		// pattern tells them apart: "32.5" gives 0, "99999999999" gives -1.
		static const QRegularExpression integer("^\\s*[-+]?[0-9]+\\s*$");
		return integer.match(number).hasMatch() ? -1 : 0;
	}
	// Keeps the multiplication below from overflowing; 300000000 fits an int, but ten times that
	// does not.
	if (percent > INT_MAX / 10 || percent < INT_MIN / 10)
		return -1;
	return percent * 10;
}

// Oxygen in permille: "AIR" gives 209, "EAN32" gives 320 and "18/45" gives 180. The named forms
// are tested first because their letters would make the plain integer conversion fail.
int parseGasMixO2(const QString &text)
{
	if (text.contains(qtr("AIR"), Qt::CaseInsensitive))
		return 209;
	if (text.contains(qtr("EAN"), Qt::CaseInsensitive)) {
		static const QRegularExpression non_digits("[^0-9]");
		QString digits = text;
		digits.remove(non_digits);
		return gas_permille(digits);
	}
	if (text.contains('/'))
		return gas_permille(text.split('/', Qt::KeepEmptyParts).at(0));
	return gas_permille(text);
}

int parseGasMixHE(const QString &text)
{
	// Empty parts must be kept: "18/" then still has a second piece, which counts as 0, and at(1)
	// stays within the list.
	if (text.contains('/'))
		return gas_permille(text.split('/', Qt::KeepEmptyParts).at(1));
	return 0;
}

// The number at the start of str; rest receives the trimmed text after it.
static double prefix_number(const char *str, QString &rest)
{
	const char *end = str;
	// A null text gives 0 and an empty rest, so the callers then fall through to the preferred
	// unit with a value of 0.
	double value = str ? strtod_flags(str, &end, 0) : 0.0;
	rest = str ? QString::fromUtf8(end).trimmed() : QString();
	return value;
}

// Accepts the English word or its translation. Unlike unit_choice, the comparison is
// case-sensitive and only looks at the start of rest.
static bool starts_with_unit(const QString &rest, const char *word)
{
	return rest.startsWith(QString::fromUtf8(word)) || rest.startsWith(qtr(word));
}

weight_t string_to_weight(const char *str)
{
	QString rest;
	double value = prefix_number(str, rest);
	weight_t weight;
	// A written unit is tested before the preference, so "10 kg" is 10000 g even for a user of
	// pounds. A bare or unknown unit follows the preference.
	if (starts_with_unit(rest, "kg"))
		weight.grams = (int)lrint(value * 1000);
	else if (rest.startsWith("lb") || rest.startsWith(qtr("lbs")) || prefs.units.weight == units::LBS)
		weight.grams = lbs_to_grams(value);
	else
		weight.grams = (int)lrint(value * 1000);
	return weight;
}

depth_t string_to_depth(const char *str)
{
	QString rest;
	double value = prefix_number(str, rest);
	// Depths count downwards from the surface, so a negative number becomes 0.
	if (value < 0)
		value = 0;
	depth_t depth;
	if (starts_with_unit(rest, "m"))
		depth.mm = (int)lrint(value * 1000);
	else if (starts_with_unit(rest, "ft") || prefs.units.length == units::FEET)
		depth.mm = (int)feet_to_mm(value);
	else
		depth.mm = (int)lrint(value * 1000);
	return depth;
}

pressure_t string_to_pressure(const char *str)
{
	QString rest;
	double value = prefix_number(str, rest);
	pressure_t pressure;
	if (starts_with_unit(rest, "bar"))
		pressure.mbar = (int)lrint(value * 1000);
	else if (starts_with_unit(rest, "psi") || prefs.units.pressure == units::PSI)
		pressure.mbar = (int)psi_to_mbar(value);
	else
		pressure.mbar = (int)lrint(value * 1000);
	return pressure;
}

// Water capacity in ml. A bare number counts as cubic feet only when the preference is not litres
// and a working pressure is known; without that pressure it is read as litres.
volume_t string_to_volume(const char *str, pressure_t workp)
{
	QString rest;
	double value = prefix_number(str, rest);
	volume_t volume;
	if (rest.startsWith('l') || rest.startsWith(QChar(0x2113)) || rest.startsWith(qtr("l"))) {
		// litres, whatever the preference
	} else if (starts_with_unit(rest, "cuft") || (workp.mbar && prefs.units.volume != units::LITER)) {
		// A free-gas volume becomes the water capacity at the working pressure.
		if (workp.mbar)
			value /= bar_to_atm(workp.mbar / 1000.0);
		value = cuft_to_l(value);
	}
	volume.mliter = (int)lrint(value * 1000);
	return volume;
}

fraction_t string_to_fraction(const char *str)
{
	const char *end;
	double value = str ? strtod_flags(str, &end, 0) : 0.0;
	// The text is in percent, so "32.5" gives 325 permille. The result is then held within 0 to
	// 1000, so "120" gives 1000 where gas_permille would give 1200.
	long permille = lrint(value * 10);
	fraction_t fraction;
	fraction.permille = (int)(permille < 0 ? 0 : permille > 1000 ? 1000 : permille);
	return fraction;
}

void parse_display_units(char *line)
{
	qDebug() << line;
}
