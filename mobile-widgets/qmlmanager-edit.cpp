// The edit form applied to a dive, dives added by hand, deletion with a one-step undo, the hint
// lists of the form and the cancel of a download.
#include <QDateTime>
#include <QRegularExpression>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/download/dclib-import.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/equipment.h"
#include "core/fakedc.h"
#include "core/fixup.h"
#include "core/qthelper-files.h"
#include "core/git/git-format.h"
#include "core/git/save-git.h"
#include "core/pref.h"
#include "core/qthelper-gps.h"
#include "core/qthelper.h"
#include "core/tolvenmark-qt/diveobjecthelper.h"
#include "core/translation.h"
#include "qmlmanager.h"
#include "qt-models/divelistmodel.h"

namespace
{

const char manuallyAdded[] = "manually added dive";

bool isManuallyAdded(const struct dive *d)
{
	return d->dc.model && !strcmp(d->dc.model, manuallyAdded);
}

// Texts are stored in the log's encoding.
char *copyText(const QString &text)
{
	return strdup(text.toUtf8().constData());
}

void replaceText(char **field, const QString &text)
{
	free(*field);
	*field = copyText(text);
}

void dropSamples(struct divecomputer *dc)
{
	free(dc->sample);
	dc->sample = nullptr;
	dc->samples = dc->alloc_samples = 0;
}

// Date texts the diver may type in place of the configured format: tried group by group, a group
// only when its pattern occurs in the text. A date with slashes is written here month first and
// read in the order of the numeric date the diver knows (typedDateOrder).
struct DateFallback {
	const char *pattern;
	std::initializer_list<std::pair<const char *, bool>> formats; // format, on the lower-cased text
};

const DateFallback dateFallbacks[] = {
    {"\\d+-\\d+-\\d+[^\\d]+\\d+:\\d+", {{"yyyy-M-d h:m:s", false}, {"yy-M-d h:m:s", false}}},
    {"\\d+-\\d+-\\d+[^\\d]+\\d+", {{"yyyy-M-d h:m", false}, {"yy-M-d h:m", false}}},
    {"\\d+/\\d+/\\d+[^\\d]+\\d+:\\d+:\\d+",
     {{"M/d/yyyy h:m:s", false},
      {"M/d/yy h:m:s", false},
      {"M/d/yyyy h:m:sap", true},
      {"M/d/yy h:m:sap", true}}},
    {"\\d+/\\d+/\\d+[^\\d]+\\d+:\\d+",
     {{"M/d/yyyy h:m", false}, {"M/d/yy h:m", false}, {"M/d/yyyy h:map", true}, {"M/d/yy h:map", true}}},
    {"\\d+\\.\\d+\\.\\d+[^\\d]+\\d+:\\d+:\\d+", {{"d.M.yyyy h:m:s", false}, {"d.M.yy h:m:s", false}}},
    {"\\d+\\.\\d+\\.\\d+[^\\d]+\\d+:\\d+", {{"d.M.yyyy h:m", false}, {"d.M.yy h:m", false}}},
};

// The order of day, month and year ("dMy", "Mdy", "yMd", ...) of a date format that writes the
// month as a number; empty when it names the month or lacks a part.
QString numericDateOrder(const QString &format)
{
	QString order;
	for (int i = 0; i < format.size();) {
		const QChar c = format[i];
		int run = 1;
		while (i + run < format.size() && format[i + run] == c)
			run++;
		if (c == '\'') {
			const int close = format.indexOf('\'', i + 1);
			if (close < 0)
				break;
			i = close + 1;
			continue;
		}
		if (c == 'M' && run > 2)
			return QString();
		// a weekday's name tells nothing of the order
		if ((c == 'd' && run <= 2) || c == 'M' || c == 'y') {
			if (order.contains(c))
				return QString();
			order += c;
		}
		i += run;
	}
	return order.size() == 3 ? order : QString();
}

// The order in which a typed numeric date is read: that of the short date the form shows, else
// that of the locale's; month first where neither writes one.
QString typedDateOrder()
{
	QString order = numericDateOrder(QString::fromUtf8(prefs.date_format_short));
	if (order.isEmpty())
		order = numericDateOrder(getLocale().dateFormat(QLocale::ShortFormat));
	return order.isEmpty() ? QStringLiteral("Mdy") : order;
}

// A fallback format with its slashed month-first date put in the given order.
QString inDateOrder(const QString &format, const QString &order)
{
	const int date = format.indexOf(' ');
	const QStringList parts = format.left(date).split('/');
	if (parts.size() != 3 || order.size() != 3)
		return format;
	QStringList ordered;
	for (QChar c : order)
		ordered << parts[c == 'M' ? 0 : c == 'd' ? 1 : 2];
	return ordered.join('/') + format.mid(date);
}

QDateTime parseUtc(const QString &text, const QString &format)
{
	QDateTime dt = QDateTime::fromString(text, format);
	if (dt.isValid())
		dt = QDateTime(dt.date(), dt.time(), Qt::UTC);
	return dt;
}

// Drops len characters at pos with the blanks and commas that part them from what follows (or,
// at the end, from what precedes): "Sat, Jan 4" becomes "Jan 4".
QString cutWord(QString text, int pos, int len)
{
	auto separator = [](QChar c) { return c.isSpace() || c == ','; };
	int end = pos + len;
	while (end < text.size() && separator(text[end]))
		end++;
	if (end == text.size())
		while (pos > 0 && separator(text[pos - 1]))
			pos--;
	return text.remove(pos, end - pos);
}

// Where the name stands as a word of its own in the text, ignoring case; -1 when nowhere.
int wordAt(const QString &text, const QString &name)
{
	for (int at = text.indexOf(name, 0, Qt::CaseInsensitive); at >= 0;
	     at = text.indexOf(name, at + 1, Qt::CaseInsensitive)) {
		const int end = at + name.size();
		if ((at == 0 || !text[at - 1].isLetter()) && (end == text.size() || !text[end].isLetter()))
			return at;
	}
	return -1;
}

// The form's date in a date and time format, read in the locale the pages write dates in (and,
// as before, in the system's). The weekday follows from the date: the format's weekday is left
// out, and so is a weekday name in the text, whichever of the seven, long or short, and whether
// or not it fits the date (Qt refuses a date whose weekday does not).
QDateTime parseFormDate(const QString &text, QString format)
{
	for (const char *code : {"dddd", "ddd"}) {
		const int at = format.indexOf(code);
		if (at >= 0) {
			format = cutWord(format, at, (int)strlen(code));
			break;
		}
	}
	format = format.simplified();
	const QLocale loc = getLocale();
	QStringList texts = {text};
	// the long names first: a short one may begin a long one
	for (QLocale::FormatType type : {QLocale::LongFormat, QLocale::ShortFormat}) {
		for (int day = 1; day <= 7; day++) {
			const QString name = loc.dayName(day, type);
			const int at = name.isEmpty() ? -1 : wordAt(text, name);
			if (at >= 0)
				texts << cutWord(text, at, name.size());
		}
	}
	for (const QString &candidate : texts) {
		QDateTime dt = loc.toDateTime(candidate.simplified(), format);
		if (!dt.isValid() && loc != QLocale())
			dt = QDateTime::fromString(candidate.simplified(), format);
		if (dt.isValid())
			return QDateTime(dt.date(), dt.time(), Qt::UTC);
	}
	return QDateTime();
}

QString plainText(const QString &richText)
{
	QTextDocument doc;
	doc.setHtml(richText);
	return doc.toPlainText();
}

// A dive without weights has no total to show: "0.0kg" would read as a weight entered.
QString weightText(const struct dive *d, const DiveObjectHelper &shown)
{
	if (weightsystem_none(&d->weightsystem[0]) && weightsystem_none(&d->weightsystem[1]))
		return QString();
	return shown.sumWeight();
}

// A dive without any cylinder data has no gas to show: its mix would read as air.
QString gasMixText(const struct dive *d, const DiveObjectHelper &shown)
{
	return cylinder_none(&d->cylinder[0]) ? QString() : shown.firstGas();
}

// The list rows follow the dive table; without the pages' model there are none to keep in step.
void removeRow(int id)
{
	if (DiveListModel *model = DiveListModel::instance())
		model->removeDiveById(id);
}

} // namespace

bool QMLManager::checkDate(struct dive *d, const DiveObjectHelper &shown, QString date)
{
	if (date == shown.date() + " " + shown.time())
		return false;
	const QString time = " " + QString::fromUtf8(prefs.time_format);
	const QString format = QString::fromUtf8(prefs.date_format) + time;
	QDateTime dt = parseFormDate(date, format);
	// The form shows the short date: what the diver leaves of it must read too.
	const QString shownFormat = QString::fromUtf8(prefs.date_format_short) + time;
	if (!dt.isValid() && shownFormat != format)
		dt = parseFormDate(date, shownFormat);
	if (!dt.isValid()) {
		appendTextToLog("unable to parse date " + date + " with the given format " + format);
		const QString order = typedDateOrder();
		for (const DateFallback &group : dateFallbacks) {
			if (!date.contains(QRegularExpression(group.pattern)))
				continue;
			for (const auto &[form, lower] : group.formats) {
				dt = parseUtc(lower ? date.toLower() : date,
					      inDateOrder(QString::fromLatin1(form), order));
				if (dt.isValid())
					break;
			}
			if (dt.isValid())
				break;
		}
	}
	if (!dt.isValid()) {
		appendTextToLog("none of our parsing attempts worked for the date string");
		m_unreadDate = date;
		return false;
	}
	// A two-digit year read as 19xx means 20xx.
	if (dt.addYears(100) < QDateTime::currentDateTimeUtc().addYears(1))
		dt = dt.addYears(100);
	d->when = d->dc.when = dt.toMSecsSinceEpoch() / 1000;
	return true;
}

void QMLManager::setupDivesite(struct dive *d, struct dive_site *ds, double lat, double lon,
			       const QString &location)
{
	const degrees_t latitude = {(int)lrint(lat * 1000000)};
	const degrees_t longitude = {(int)lrint(lon * 1000000)};
	if (ds) {
		ds->latitude = latitude;
		ds->longitude = longitude;
	} else {
		d->dive_site_uuid =
		    create_dive_site_with_gps(location.toUtf8().constData(), latitude, longitude, d->when);
	}
}

bool QMLManager::checkLocation(struct dive *d, const DiveObjectHelper &shown, const QString &location,
			       const QString &gps)
{
	bool changed = false;
	struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid);
	const QString shownGps = shown.gps();
	const QString shownLocation = shown.location();
	if (location != shownLocation) {
		struct dive_site *old = ds;
		d->dive_site_uuid = create_dive_site(location.toUtf8().constData(), d->when);
		ds = get_dive_site_by_uuid(d->dive_site_uuid);
		// A rename keeps the dive where it was.
		if (ds && old) {
			ds->latitude = old->latitude;
			ds->longitude = old->longitude;
		}
		changed = true;
	}
	if (gps != shownGps) {
		double lat, lon;
		if (parseGpsText(gps, &lat, &lon)) {
			setupDivesite(d, ds, lat, lon, shownLocation);
			changed = true;
		} else if (gps == QObject::tr("Waiting to aquire GPS location")) {
			const QString position = getCurrentPosition();
			if (position == QObject::tr("Waiting to aquire GPS location")) {
				appendTextToLog("couldn't get GPS location in time");
			} else if (parseGpsText(position, &lat, &lon)) {
				setupDivesite(d, ds, lat, lon, shownLocation);
				changed = true;
			}
		} else {
			appendTextToLog(QString("wasn't able to parse gps string '%1'").arg(gps));
		}
	}
	return changed;
}

bool QMLManager::checkDuration(struct dive *d, const DiveObjectHelper &shown, const QString &duration)
{
	if (duration == shown.duration())
		return false;
	const QString h = tr("h"), min = tr("min"), sec = tr("sec");
	const struct {
		QString pattern;
		bool caseInsensitive;
		int fields; // 3: h, m, s; 2: h, m; 1: m
	} patterns[] = {
	    {QString("(\\d*)\\s*%1[\\s,:]*(\\d*)\\s*%2[\\s,:]*(\\d*)\\s*%3").arg(h, min, sec), true, 3},
	    {QString("(\\d*)\\s*%1[\\s,:]*(\\d*)\\s*%2").arg(h, min), true, 2},
	    {QString("(\\d*)\\s*%1").arg(min), true, 1},
	    {"(\\d*):(\\d*):(\\d*)", false, 3},
	    {"(\\d*):(\\d*)", false, 2},
	    {"(\\d*)", false, 1},
	};
	int hours = 0, minutes = 0, seconds = 0;
	for (const auto &p : patterns) {
		QRegularExpression re(p.pattern, p.caseInsensitive ? QRegularExpression::CaseInsensitiveOption
								   : QRegularExpression::NoPatternOption);
		QRegularExpressionMatch m = re.match(duration);
		if (!m.hasMatch())
			continue;
		if (p.fields == 1) {
			minutes = m.captured(1).toInt();
		} else {
			hours = m.captured(1).toInt();
			minutes = m.captured(2).toInt();
			if (p.fields == 3)
				seconds = m.captured(3).toInt();
		}
		break;
	}
	if (!isManuallyAdded(d)) {
		appendTextToLog("Cannot change the duration on a dive that wasn't manually added");
		m_refusedEdits << tr("duration");
		return false;
	}
	d->duration.seconds = d->dc.duration.seconds = hours * 3600 + minutes * 60 + seconds;
	dropSamples(&d->dc);
	return true;
}

bool QMLManager::checkDepth(struct dive *d, const DiveObjectHelper &shown, const QString &depth)
{
	if (depth == shown.depth())
		return false;
	const int mm = parseLengthToMm(depth);
	if (mm < 0 || mm > 500000)
		return false;
	// The profile a dive computer recorded decides the depth: a typed one would not survive the next
	// load.
	if (!isManuallyAdded(d)) {
		appendTextToLog("Cannot change the depth on a dive that wasn't manually added");
		m_refusedEdits.prepend(tr("depth"));
		return false;
	}
	d->maxdepth.mm = d->dc.maxdepth.mm = mm;
	dropSamples(&d->dc);
	return true;
}

QMLManager::FormValues QMLManager::formValuesOf(struct dive *d)
{
	DiveObjectHelper shown(d);
	FormValues v;
	v.text[f_date] = shown.date() + " " + shown.time();
	v.text[f_location] = shown.location();
	v.text[f_gps] = shown.gps();
	v.text[f_duration] = shown.duration();
	v.text[f_depth] = shown.depth();
	v.text[f_airtemp] = shown.airTemp();
	v.text[f_watertemp] = shown.waterTemp();
	v.text[f_suit] = shown.suit();
	v.text[f_buddy] = shown.buddy();
	v.text[f_divemaster] = shown.divemaster();
	v.text[f_weight] = weightText(d, shown);
	// The form holds the wrapper's notes as rich text: what it hands back unchanged is their plain
	// text.
	v.text[f_notes] = plainText(shown.notes());
	v.text[f_startpressure] = shown.startPressure();
	v.text[f_endpressure] = shown.endPressure();
	v.text[f_gasmix] = gasMixText(d, shown);
	v.text[f_cylinder] = shown.getCylinder();
	v.rating = shown.rating();
	v.visibility = shown.visibility();
	return v;
}

void QMLManager::formOpened(const QString &diveId, const QVariantList &values)
{
	m_openForm = ++m_formOpenings;
	m_formStart.reset();
	const struct dive *d = formDive(diveId.toInt());
	if (!d || values.size() != form_fields) {
		appendTextToLog(
		    QStringLiteral("the form opened on no dive or with %1 values").arg(values.size()));
		return;
	}
	FormStart start;
	start.opening = m_openForm;
	start.identity = d->identity;
	start.when = d->when;
	for (int i = 0; i < f_rating; i++)
		start.values.text[i] = values[i].toString();
	start.values.text[f_notes] = plainText(start.values.text[f_notes]);
	start.values.rating = values[f_rating].toInt();
	start.values.visibility = values[f_visibility].toInt();
	m_formStart = std::move(start);
}

void QMLManager::formClosed()
{
	m_openForm = 0;
	m_formStart.reset();
}

void QMLManager::dropHeldForm()
{
	if (!m_openForm)
		return;
	const int opening = m_openForm;
	m_heldEdits.erase(std::remove_if(m_heldEdits.begin(), m_heldEdits.end(),
					 [opening](const FormEdit &e) { return e.opening == opening; }),
			  m_heldEdits.end());
	formClosed();
}

int QMLManager::commitChanges(QString diveId, QString date, QString location, QString gps, QString duration,
			      QString depth, QString airtemp, QString watertemp, QString suit, QString buddy,
			      QString diveMaster, QString weight, QString notes, QString startpressure,
			      QString endpressure, QString gasmix, QString cylinder, int rating,
			      int visibility)
{
	// The sync may read the log anew: the save is held here, with the dive's identity, and made
	// once the sync is over.
	const bool hold = savesWait() || m_collectingForm;
	if (!hold && refuseWhileLoading("saving the edit"))
		return -2;
	FormValues now;
	const QString texts[f_rating] = {
	    date,  location,   gps,    duration,	 depth,		airtemp,     watertemp, suit,
	    buddy, diveMaster, weight, plainText(notes), startpressure, endpressure, gasmix,	cylinder};
	std::copy(std::begin(texts), std::end(texts), now.text);
	now.rating = rating;
	now.visibility = visibility;
	struct dive *d = formDive(diveId.toInt());
	FormEdit edit;
	edit.adding = d && d == m_addedDive;
	edit.opening = m_openForm;
	edit.values = now;
	FormValues base;
	// What the form showed when it opened, also where the log has changed since: a field the diver
	// left alone keeps what the log holds when the save is made.
	const bool fromStart = !edit.adding && m_formStart && m_formStart->opening == m_openForm &&
			       (!d || (m_formStart->identity ? d->identity == m_formStart->identity
							     : d->when == m_formStart->when));
	if (fromStart) {
		edit.identity = m_formStart->identity;
		edit.when = m_formStart->when;
		base = m_formStart->values;
	} else if (d) {
		edit.identity = d->identity;
		edit.when = d->when;
		base = formValuesOf(d);
	} else {
		editedDiveGone(QStringLiteral("cannot commit changes: no dive"));
		return -1;
	}
	for (int i = 0; i < f_rating; i++)
		edit.changed[i] = edit.adding || now.text[i] != base.text[i];
	edit.changed[f_rating] = edit.adding || rating != base.rating;
	edit.changed[f_visibility] = edit.adding || visibility != base.visibility;
	if (hold) {
		holdEdit(std::move(edit));
		return -2;
	}
	if (!d)
		d = heldEditDive(edit);
	if (!d) {
		editedDiveGone(QStringLiteral("cannot commit changes: the dive is gone"));
		return -1;
	}
	return applyEdit(edit, d);
}

// The form closes on it: what was typed is not dropped without a word.
void QMLManager::editedDiveGone(const QString &logLine)
{
	appendTextToLog(logLine);
	setNotificationText(tr("The dive being edited is no longer in the dive log: the edit was not saved"));
}

void QMLManager::holdEdit(FormEdit edit)
{
	if (!m_collectingForm) {
		appendTextToLog(
		    QStringLiteral("a sync with the cloud is running: the save waits for its end"));
		setProgressNotification(
		    tr("The dive log is being synced with the cloud: the dive is saved as "
		       "soon as the sync is done"));
	}
	for (FormEdit &held : m_heldEdits) {
		const bool same = held.adding || edit.adding
				      ? held.adding == edit.adding
				      : (held.identity ? held.identity == edit.identity
						       : !edit.identity && held.when == edit.when);
		if (!same)
			continue;
		// A form opened again on the dive keeps what an earlier one changed and it did not.
		if (held.opening != edit.opening) {
			for (int i = 0; i < f_rating; i++) {
				if (held.changed[i] && !edit.changed[i])
					edit.values.text[i] = held.values.text[i];
			}
			if (held.changed[f_rating] && !edit.changed[f_rating])
				edit.values.rating = held.values.rating;
			if (held.changed[f_visibility] && !edit.changed[f_visibility])
				edit.values.visibility = held.values.visibility;
			edit.changed |= held.changed;
		}
		held = std::move(edit);
		return;
	}
	m_heldEdits.push_back(std::move(edit));
}

struct dive *QMLManager::heldEditDive(const FormEdit &edit) const
{
	if (edit.adding)
		return m_addedDive;
	for (int i = 0; struct dive *d = get_dive(i); i++) {
		if (edit.identity ? d->identity == edit.identity : d->when == edit.when)
			return d;
	}
	return nullptr;
}

void QMLManager::collectHeldForm()
{
	if (m_heldEdits.empty())
		return;
	m_collectingForm = true;
	emit heldFormDue();
	m_collectingForm = false;
}

void QMLManager::saveHeldEdits()
{
	if (m_pendingLoad || !holdsEdits())
		return;
	collectHeldForm();
	// A save that syncs holds the log again: what is left waits for that sync.
	while (!m_pendingLoad && !m_heldEdits.empty()) {
		const FormEdit edit = std::move(m_heldEdits.front());
		m_heldEdits.erase(m_heldEdits.begin());
		const bool ofOpenForm = edit.opening && edit.opening == m_openForm;
		int savedId = -1;
		if (struct dive *d = heldEditDive(edit)) {
			savedId = applyEdit(edit, d);
		} else {
			editedDiveGone(QStringLiteral("the dive of a waiting save is gone: not saved"));
		}
		if (ofOpenForm) {
			formClosed();
			emit heldFormSaved(savedId);
		}
	}
	if (!m_pendingLoad && m_undoHeld) {
		const int id = m_undoHeld;
		m_undoHeld = 0;
		if (!undoDelete(id))
			setNotificationText(tr("The deleted dive could not be brought back"));
	}
}

int QMLManager::applyEdit(const FormEdit &edit, struct dive *d)
{
	// The log's values now, with the fields the diver changed in their place.
	FormValues v = formValuesOf(d);
	for (int i = 0; i < f_rating; i++) {
		if (edit.changed[i])
			v.text[i] = edit.values.text[i];
	}
	if (edit.changed[f_rating])
		v.rating = edit.values.rating;
	if (edit.changed[f_visibility])
		v.visibility = edit.values.visibility;
	const QString &date = v.text[f_date], &location = v.text[f_location], &gps = v.text[f_gps],
		      &duration = v.text[f_duration], &depth = v.text[f_depth], &airtemp = v.text[f_airtemp],
		      &watertemp = v.text[f_watertemp], &suit = v.text[f_suit],
		      &diveMaster = v.text[f_divemaster], &weight = v.text[f_weight],
		      &notes = v.text[f_notes], &startpressure = v.text[f_startpressure],
		      &endpressure = v.text[f_endpressure], &gasmix = v.text[f_gasmix],
		      &cylinder = v.text[f_cylinder];
	QString buddy = v.text[f_buddy];
	const int rating = v.rating, visibility = v.visibility;
	const bool adding = d == m_addedDive;
	DiveObjectHelper shown(d);
	m_refusedEdits.clear();
	m_unreadDate.clear();
	bool needResort = checkDate(d, shown, date);
	bool diveChanged = needResort;
	diveChanged |= checkLocation(d, shown, location, gps);
	diveChanged |= checkDuration(d, shown, duration);
	diveChanged |= checkDepth(d, shown, depth);
	// The form's save of a dive added by hand records it even when every field kept its default.
	diveChanged |= adding;

	if (airtemp != shown.airTemp()) {
		d->airtemp.mkelvin = parseTemperatureToMkelvin(airtemp);
		diveChanged = true;
	}
	if (watertemp != shown.waterTemp()) {
		d->watertemp.mkelvin = parseTemperatureToMkelvin(watertemp);
		diveChanged = true;
	}
	// The form edits one total; several weight systems are shown read-only.
	if (weightsystem_none(&d->weightsystem[1]) && weight != weightText(d, shown)) {
		d->weightsystem[0].weight.grams = parseWeightToGrams(weight);
		diveChanged = true;
	}
	cylinder_t &cyl = d->cylinder[0];
	if (startpressure != shown.startPressure() || endpressure != shown.endPressure()) {
		cyl.start.mbar = parsePressureToMbar(startpressure);
		cyl.end.mbar = parsePressureToMbar(endpressure);
		if (cyl.end.mbar > cyl.start.mbar)
			cyl.end.mbar = cyl.start.mbar;
		diveChanged = true;
	}
	if (gasmix != gasMixText(d, shown)) {
		const int o2 = parseGasMixO2(gasmix);
		const int he = parseGasMixHE(gasmix);
		if (o2 >= 0 && o2 <= 1000 && he >= 0 && he <= 1000 && o2 + he <= 1000) {
			cyl.gasmix.o2.permille = o2;
			cyl.gasmix.he.permille = he;
			diveChanged = true;
		}
	}
	if (cylinder != shown.getCylinder()) {
		int size = 0, wp = 0;
		const QByteArray name = cylinder.toUtf8();
		for (int i = 0; i < MAX_TANK_INFO && tank_info[i].name; i++) {
			const tank_info_t &ti = tank_info[i];
			if (strcmp(ti.name, name.constData()))
				continue;
			if (ti.ml > 0) {
				size = ti.ml;
				wp = ti.bar * 1000;
			} else {
				const double atm = bar_to_atm(psi_to_bar(ti.psi));
				size = atm != 0 ? (int)(cuft_to_l(ti.cuft) * 1000 / atm) : 0;
				wp = (int)psi_to_mbar(ti.psi);
			}
			break;
		}
		free((void *)cyl.type.description);
		cyl.type.description = copyText(cylinder);
		cyl.type.size.mliter = size;
		cyl.type.workingpressure.mbar = wp;
		diveChanged = true;
	}
	if (suit != shown.suit()) {
		replaceText(&d->suit, suit);
		diveChanged = true;
	}
	if (buddy != shown.buddy()) {
		if (buddy.contains(","))
			buddy.replace(QRegularExpression("\\s*,\\s*"), ", ");
		// The form's placeholder for several buddies means "unchanged".
		if (!buddy.contains("Multiple Buddies")) {
			replaceText(&d->buddy, buddy);
			diveChanged = true;
		}
	}
	if (diveMaster != shown.divemaster()) {
		replaceText(&d->divemaster, diveMaster);
		diveChanged = true;
	}
	if (rating != shown.rating()) {
		d->rating = rating;
		diveChanged = true;
	}
	if (visibility != shown.visibility()) {
		d->visibility = visibility;
		diveChanged = true;
	}
	if (notes != plainText(shown.notes())) {
		replaceText(&d->notes, notes);
		diveChanged = true;
	}

	DiveListModel *model = DiveListModel::instance();
	if (adding) {
		// Dives downloaded while the form was open may hold its number by now.
		m_addedDive = nullptr;
		d->number =
		    d->number ? DiveListModel::freeNumber(d->number) : DiveListModel::nextDiveNumber();
		add_single_dive(-1, d);
		needResort = false;
		if (model)
			model->insertDive(get_idx_by_uniq_id(d->id), d);
	}
	int modelIdx = model ? model->getDiveIdx(d->id) : -1;
	const int oldIdx = get_idx_by_uniq_id(d->id);
	if (needResort) {
		sort_table(&dive_table);
		const int newIdx = get_idx_by_uniq_id(d->id);
		if (newIdx != oldIdx && modelIdx >= 0) {
			model->removeDive(modelIdx);
			modelIdx += newIdx - oldIdx;
			model->insertDive(modelIdx, d);
			diveChanged = true;
		}
	}
	if (diveChanged) {
		if (isManuallyAdded(d) && d->dc.samples == 0 && d->maxdepth.mm > 0 &&
		    d->maxdepth.mm == d->dc.maxdepth.mm) {
			d->meandepth.mm = d->dc.meandepth.mm = 0;
			struct divecomputer *fake = fake_dc(&d->dc, true);
			free(d->dc.sample);
			d->dc.sample = fake->sample;
			d->dc.samples = fake->samples;
			d->dc.alloc_samples = fake->alloc_samples;
		}
		// The derived values (SAC, mean depth, ...) as the next load would compute them.
		fixup_dive(d);
		if (model)
			model->updateDive(model->getDiveIdx(d->id), d);
		invalidate_dive_cache(d);
		mark_divelist_changed(true);
	}
	int savedId = d->id;
	if (diveChanged || needResort) {
		// The save gives a new dive its identity anyway; given here, it finds the dive again
		// after a sync inside the save has read the log anew and freed this one.
		if (!d->identity)
			d->identity = git_new_dive_identity();
		const uint64_t identity = d->identity;
		// The commit names the edited dive, not the latest of the log.
		set_git_commit_dive(d);
		changesNeedSaving();
		set_git_commit_dive(nullptr);
		// A sync the save started holds the log now: the page finds the dive by its identity
		// once the sync is over.
		if (log_tables_are_mine()) {
			savedId = -1;
			for (int i = 0; const struct dive *now = get_dive(i); i++) {
				if (now->identity == identity) {
					savedId = now->id;
					break;
				}
			}
		}
	}
	// Said after the save, whose progress notices would otherwise replace it.
	QStringList notices;
	if (!m_unreadDate.isEmpty())
		notices
		    << tr("Date not changed: \"%1\" could not be read as a date and time").arg(m_unreadDate);
	if (!m_refusedEdits.isEmpty()) {
		notices << tr("Not changed: the dive computer recorded this dive's %1")
			       .arg(m_refusedEdits.join(tr(" and ")));
	}
	if (!notices.isEmpty())
		setNotificationText(notices.join("\n"));
	return savedId;
}

bool QMLManager::profileEditable(int id) const
{
	const struct dive *d = formDive(id);
	return d && isManuallyAdded(d);
}

QString QMLManager::formWeight(int id) const
{
	const struct dive *d = formDive(id);
	return d ? weightText(d, DiveObjectHelper(const_cast<struct dive *>(d))) : QString();
}

QString QMLManager::formGasMix(int id) const
{
	const struct dive *d = formDive(id);
	return d ? gasMixText(d, DiveObjectHelper(const_cast<struct dive *>(d))) : QString();
}

void QMLManager::forgetDeletedDive()
{
	if (deletedDive) {
		clear_dive(deletedDive);
		free(deletedDive);
		deletedDive = nullptr;
	}
	if (deletedTrip) {
		free(deletedTrip->location);
		free(deletedTrip->notes);
		free(deletedTrip);
		deletedTrip = nullptr;
	}
	if (deletedSite) {
		clear_dive_site(deletedSite);
		free(deletedSite);
		deletedSite = nullptr;
	}
	m_deletedFrom.clear();
}

bool QMLManager::deleteDive(int id)
{
	if (refuseWhileLoading("deleting a dive"))
		return false;
	struct dive *d = get_dive_by_uniq_id(id);
	if (!d) {
		appendTextToLog("trying to delete non-existing dive");
		return false;
	}
	forgetDeletedDive();
	deletedDive = alloc_dive();
	copy_dive(d, deletedDive);
	// The copy carries the trip's links without being in its list.
	deletedDive->divetrip = nullptr;
	deletedDive->next = nullptr;
	deletedDive->pprev = nullptr;
	m_deletedFrom = QString::fromUtf8(existing_filename);
	if (struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid)) {
		deletedSite = (struct dive_site *)calloc(1, sizeof(struct dive_site));
		copy_dive_site(ds, deletedSite);
	}
	// The trip is kept by value and found again by its start time at undo: it may be gone by then.
	struct dive_trip *trip = d->divetrip;
	if (trip) {
		deletedTrip = (struct dive_trip *)calloc(1, sizeof(struct dive_trip));
		deletedTrip->location = trip->location ? strdup(trip->location) : nullptr;
		deletedTrip->notes = trip->notes ? strdup(trip->notes) : nullptr;
		deletedTrip->expanded = trip->expanded;
		deletedTrip->autogen = trip->autogen;
		deletedTrip->when = trip->when;
	}
	const bool alone = trip && trip->nrdives == 1;
	m_quietProgress = true;
	// Named while it is still in the log with its trip.
	set_git_commit_dive(d);
	removeRow(id);
	delete_single_dive(get_idx_by_uniq_id(id));
	if (trip && !alone)
		deletedTrip->when = trip->when;
	changesNeedSaving();
	set_git_commit_dive(nullptr);
	m_quietProgress = false;
	return true;
}

bool QMLManager::undoDelete(int id)
{
	if (!deletedDive || deletedDive->id != id) {
		appendTextToLog("Trying to undo delete but can't find the deleted dive");
		return false;
	}
	// Tapped during the deletion's own sync: the dive comes back once the sync is over.
	if (savesWait()) {
		appendTextToLog(
		    QStringLiteral("a sync with the cloud is running: the undo waits for its end"));
		m_undoHeld = id;
		setNotificationText(
		    tr("The deleted dive comes back as soon as the sync with the cloud is done"));
		return true;
	}
	if (refuseWhileLoading("undoing the deletion"))
		return false;
	// The deleted dive belongs to the log it was deleted from.
	if (m_deletedFrom != QString::fromUtf8(existing_filename)) {
		appendTextToLog("Trying to undo delete but the log was closed since");
		forgetDeletedDive();
		return false;
	}
	struct dive *d = deletedDive;
	deletedDive = nullptr;
	if (deletedSite && !get_dive_site_by_uuid(deletedSite->uuid))
		copy_dive_site(deletedSite, alloc_or_get_dive_site(deletedSite->uuid));
	if (deletedTrip) {
		struct dive_trip *trip = dive_trip_list;
		while (trip && trip->when != deletedTrip->when)
			trip = trip->next;
		if (!trip) {
			trip = deletedTrip;
			deletedTrip = nullptr;
			insert_trip(&trip);
		}
		const tripflag_t flag = d->tripflag;
		add_dive_to_trip(d, trip);
		d->tripflag = flag;
	}
	forgetDeletedDive();
	// At its start-time place: the table stays sorted.
	add_single_dive(-1, d);
	if (DiveListModel *model = DiveListModel::instance())
		model->insertDive(get_idx_by_uniq_id(d->id), d);
	set_git_commit_dive(d);
	changesNeedSaving();
	set_git_commit_dive(nullptr);
	return true;
}

QString QMLManager::addDive()
{
	// A read leaves no log to add to yet; during a sync the form's save waits for its end.
	if (!savesWait() && refuseWhileLoading("adding a dive"))
		return QString();
	appendTextToLog("Adding new dive.");
	if (!DiveListModel::instance())
		return QString();
	// One form adds one dive: a form opened again starts afresh.
	dropAddedDive();
	m_formStart.reset();
	m_openForm = ++m_formOpenings;
	// The sync's job holds the tables: the dive is numbered once they are back.
	m_addedDive = DiveListModel::newManualDive(!m_pendingLoad);
	return QString::number(m_addedDive->id);
}

void QMLManager::dropAddedDive()
{
	if (!m_addedDive)
		return;
	clear_dive(m_addedDive);
	free(m_addedDive);
	m_addedDive = nullptr;
}

void QMLManager::addDiveAborted(int id)
{
	// Only the dive this form added, never one of the log; it never reached the log or the list.
	if (m_addedDive && m_addedDive->id == id)
		dropAddedDive();
}

void QMLManager::cancelDownloadDC()
{
	import_thread_cancelled = 1;
}

namespace
{

// Empty while the log is read on the worker thread.
template <typename F> QStringList uniqueSorted(bool loading, F collect)
{
	QStringList list;
	if (loading)
		return list;
	for (int i = 0; struct dive *d = get_dive(i); i++)
		collect(d, list);
	list.removeDuplicates();
	std::sort(list.begin(), list.end());
	return list;
}

} // namespace

QStringList QMLManager::suitInit() const
{
	return uniqueSorted(logLoading(), [](const struct dive *d, QStringList &list) {
		if (d->suit && *d->suit)
			list << QString::fromUtf8(d->suit);
	});
}

QStringList QMLManager::buddyInit() const
{
	return uniqueSorted(logLoading(), [](const struct dive *d, QStringList &list) {
		if (!d->buddy || !*d->buddy)
			return;
		const QString buddy = QString::fromUtf8(d->buddy);
		if (buddy.contains(","))
			list << buddy.split(QRegularExpression("(,\\s)"));
		else
			list << buddy;
	});
}

QStringList QMLManager::divemasterInit() const
{
	return uniqueSorted(logLoading(), [](const struct dive *d, QStringList &list) {
		if (d->divemaster && *d->divemaster)
			list << QString::fromUtf8(d->divemaster);
	});
}

QStringList QMLManager::cylinderInit() const
{
	return uniqueSorted(logLoading(), [](const struct dive *d, QStringList &list) {
		for (int i = 0; i < MAX_CYLINDERS; i++) {
			const char *description = d->cylinder[i].type.description;
			if (description && *description)
				list << QString::fromUtf8(description);
		}
	});
}
