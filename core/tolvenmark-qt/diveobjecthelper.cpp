/*
 * Turns one dive and the log around it into display texts and choice lists for the pages. The
 * dive's own values are read through m_dive at each call, and a helper made without a dive answers
 * them with 0, false or an empty result. What needs the whole log, such as site names and hint
 * lists, depends on log_tables_are_mine: when true the tables are read now, when false the answer
 * comes from the shared remembered texts. rememberLogTexts therefore has to run before the tables
 * are handed to a job, or the pages get old or empty answers.
 */
#include "core/tolvenmark-qt/diveobjecthelper.h"

#include <QCoreApplication>
#include <QHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QTextDocument>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/equipment.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper-gps.h"
#include "core/qthelper.h"
#include "core/tag.h"
#include "core/translation.h"

static const QString EMPTY_DIVE_STRING = QStringLiteral("");

namespace
{

QString utf8(const char *text)
{
	return text ? QString::fromUtf8(text) : EMPTY_DIVE_STRING;
}

QString qobject_tr(const char *text)
{
	return QCoreApplication::translate("QObject", text);
}

// The log counts whole seconds and Qt milliseconds: 86400 becomes 86400000, which is 2 January
// 1970, 00:00. Reading it as UTC keeps the device's time zone from shifting the day or hour shown.
QDateTime utc_time(timestamp_t when)
{
	return QDateTime::fromMSecsSinceEpoch(when * 1000, Qt::UTC);
}

QString date_pattern(const char *pattern)
{
	return pattern ? QString::fromUtf8(pattern) : QString();
}

// What the pages ask of a dive's site: its name and position.
struct SiteTexts {
	QString name;
	degrees_t latitude{}, longitude{};
};

// What the pages ask of the whole log, as it was when its tables were last handed to a job: while
// the job holds them, this thread may not read them (a sync's check reads the server's log into
// them), and the pages answer from here. This thread's only.
struct LogTexts {
	QHash<uint32_t, SiteTexts> sites;
	// The first site of each name, in the table's order, as a lookup by name finds it.
	QHash<QString, uint32_t> siteByName;
	// As the dives hold them: the edit form adds a placeholder for several buddies and the
	// tank table's names (edit_buddies, edit_cylinders).
	QStringList suits, buddies, divemasters, locations, cylinders;
	// Set by read_buddies together with the buddies list; the two belong to the same reading of
	// the log and must be replaced together.
	bool severalBuddies = false;
};
LogTexts remembered;
// Goes up by one for each list read from the log, so a full read_lists adds 5.
int hintListsBuilt = 0;

QHash<uint32_t, SiteTexts> read_sites()
{
	QHash<uint32_t, SiteTexts> sites;
	for (int i = 0; const struct dive_site *ds = get_dive_site(i); i++)
		sites.insert(ds->uuid, {utf8(ds->name), ds->latitude, ds->longitude});
	return sites;
}

QHash<QString, uint32_t> read_site_names()
{
	QHash<QString, uint32_t> names;
	for (int i = 0; const struct dive_site *ds = get_dive_site(i); i++) {
		const QString name = utf8(ds->name);
		// An insert would overwrite an earlier entry, so this check is what lets the first site of
		// a name win. Sites 7 and 9, both named "Reef", leave "Reef" pointing to 7.
		if (!names.contains(name))
			names.insert(name, ds->uuid);
	}
	return names;
}

// From the log's site table while it is ours, else as remembered; none when the dive has no site.
bool site_of(const struct dive *d, SiteTexts *out)
{
	if (!log_tables_are_mine()) {
		auto it = remembered.sites.constFind(d->dive_site_uuid);
		if (it == remembered.sites.constEnd())
			return false;
		*out = *it;
		return true;
	}
	const struct dive_site *ds = get_dive_site_for_dive(d);
	if (!ds)
		return false;
	*out = {utf8(ds->name), ds->latitude, ds->longitude};
	return true;
}

// printGPSCoords hands back a heap text.
QString coords_text(degrees_t latitude, degrees_t longitude)
{
	char *text = const_cast<char *>(printGPSCoords(latitude.udeg, longitude.udeg));
	QString result = QString::fromUtf8(text);
	free(text);
	return result;
}

QString gps_text(const struct dive *d)
{
	SiteTexts site;
	return site_of(d, &site) ? coords_text(site.latitude, site.longitude) : EMPTY_DIVE_STRING;
}

QString format_weight(const struct dive *d, int idx)
{
	// The bounds are tested before the slot is addressed, so an index out of range gets an answer
	// too; a slot without a description counts as unused.
	if (!d || idx < 0 || idx >= MAX_WEIGHTSYSTEMS)
		return EMPTY_DIVE_STRING;
	const weightsystem_t &ws = d->weightsystem[idx];
	if (!ws.description || !*ws.description)
		return EMPTY_DIVE_STRING;
	return QString::fromUtf8(ws.description) + ", " + get_weight_string(ws.weight, true);
}

QString format_cylinder(const struct dive *d, int idx)
{
	if (!d || idx < 0 || idx >= MAX_CYLINDERS)
		return EMPTY_DIVE_STRING;
	const cylinder_t &cyl = d->cylinder[idx];
	bool described = cyl.type.description && *cyl.type.description;
	// Later slots without a description are left out, but the first one is shown as "unknown" with
	// its size, pressures and gas, so a dive has at least one cylinder text.
	if (!described && idx != 0)
		return EMPTY_DIVE_STRING;
	QString text = described ? QString::fromUtf8(cyl.type.description) : qobject_tr("unknown");
	text += ", " + get_volume_string(cyl.type.size, true);
	text += ", " + get_pressure_string(cyl.type.workingpressure, true);
	text += ", " + get_pressure_string(cyl.start, false) + " - " + get_pressure_string(cyl.end, true);
	text += ", " + get_gas_string(cyl.gasmix);
	return text;
}

// Works on its own copy, so the caller's list stays as it was. {"b", "A", "b"} comes back as {"A",
// "b"}; the order is by character code, which puts capitals before small letters and treats "Ann"
// and "ann" as two entries.
QStringList sorted_unique(QStringList list)
{
	list.removeAll(EMPTY_DIVE_STRING);
	list.removeDuplicates();
	std::sort(list.begin(), list.end());
	return list;
}

// One text per dive of the log.
template <typename F> QStringList collect(F text_of)
{
	hintListsBuilt++;
	QStringList list;
	for (int i = 0; struct dive *d = get_dive(i); i++)
		list << text_of(d);
	return sorted_unique(list);
}

QStringList read_suits()
{
	return collect([](const struct dive *d) { return utf8(d->suit); });
}

QStringList read_divemasters()
{
	return collect([](const struct dive *d) { return utf8(d->divemaster); });
}

QStringList read_buddies(bool *several)
{
	hintListsBuilt++;
	// Static, so the pattern is built once. It takes a comma and one whitespace character: "Ann,
	// Bob" gives "Ann" and "Bob".
	static const QRegularExpression separator(QStringLiteral(",\\s"));
	QStringList list;
	*several = false;
	for (int i = 0; struct dive *d = get_dive(i); i++) {
		QString buddy = utf8(d->buddy);
		if (buddy.contains(',')) {
			list << buddy.split(separator);
			*several = true;
		} else {
			list << buddy;
		}
	}
	return sorted_unique(list);
}

QStringList read_cylinders()
{
	hintListsBuilt++;
	QStringList list;
	for (int i = 0; struct dive *d = get_dive(i); i++) {
		for (int j = 0; j < MAX_CYLINDERS; j++)
			list << utf8(d->cylinder[j].type.description);
	}
	return sorted_unique(list);
}

// Several buddies of one dive are edited as one placeholder.
QStringList edit_buddies(const QStringList &buddies, bool several)
{
	return several ? sorted_unique(buddies + QStringList{DiveObjectHelper::tr("Multiple Buddies")})
		       : buddies;
}

QStringList edit_cylinders(QStringList list)
{
	// The table ends at its first entry without a name or at MAX_TANK_INFO, whichever comes first.
	// The names go into a copy, so the remembered list keeps only what the dives hold.
	for (int i = 0; i < MAX_TANK_INFO && tank_info[i].name; i++)
		list << QString::fromUtf8(tank_info[i].name);
	return sorted_unique(list);
}

QStringList read_locations(const QHash<uint32_t, SiteTexts> &sites)
{
	return collect([&sites](const struct dive *d) { return sites.value(d->dive_site_uuid).name; });
}

void read_lists(LogTexts *lists, const QHash<uint32_t, SiteTexts> &sites)
{
	lists->suits = read_suits();
	lists->buddies = read_buddies(&lists->severalBuddies);
	lists->divemasters = read_divemasters();
	lists->locations = read_locations(sites);
	lists->cylinders = read_cylinders();
}

// The list read from the log while its tables are ours (and remembered), else the one remembered.
QStringList log_list(QStringList LogTexts::*which, const std::function<QStringList()> &read)
{
	if (!log_tables_are_mine())
		return remembered.*which;
	remembered.*which = read();
	return remembered.*which;
}

// A pressure of 0 mbar counts as not given. With recorded 0 and sampled 200000 the text is that of
// 200 bar; with both 0 there is none.
QString pressure_or_sampled(pressure_t recorded, pressure_t sampled)
{
	if (recorded.mbar)
		return get_pressure_string(recorded, true);
	if (sampled.mbar)
		return get_pressure_string(sampled, true);
	return EMPTY_DIVE_STRING;
}

// Notes are shown as rich text: everything of the log is escaped, only our own line breaks are markup.
QString notes_for_display(const struct dive *d)
{
	QString notes = QString::fromUtf8(d->notes);
	if (d->dc.model && strcmp(d->dc.model, "planned dive") == 0) {
		// The planner writes an HTML table; keep its row boundaries as line breaks.
		const QString marker = QStringLiteral("&#92n");
		for (const char *tag : {"<thead>", "<br>", "<tr>", "</tr>"})
			notes.replace(QString::fromLatin1(tag), QString::fromLatin1(tag) + marker);
		QTextDocument doc;
		doc.setHtml(notes);
		return doc.toPlainText().toHtmlEscaped().replace(marker.toHtmlEscaped(),
								 QStringLiteral("<br>"));
	}
	// Escaping comes first; done after the replacement it would also escape the line breaks just
	// inserted, and the page would show them as text.
	return notes.toHtmlEscaped().replace(QStringLiteral("\n"), QStringLiteral("<br>"));
}

} // namespace

// The wrappers point into the dive, so they must not outlive it, and they are made once: a
// cylinder described later gets none from this object. They are numbered without gaps, so with
// slots 0 and 2 described, entry 1 wraps slot 2.
DiveObjectHelper::DiveObjectHelper(struct dive *d) : m_dive(d)
{
	if (!m_dive)
		return;
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		const char *description = m_dive->cylinder[i].type.description;
		if (description && *description)
			m_cyls.append(new CylinderObjectHelper(&m_dive->cylinder[i]));
	}
}

DiveObjectHelper::~DiveObjectHelper()
{
	// The wrappers get no parent when they are made, so this is what frees them; pointers handed
	// out by cylinderObjects end here.
	qDeleteAll(m_cyls);
}

int DiveObjectHelper::number() const
{
	return m_dive ? m_dive->number : 0;
}

int DiveObjectHelper::id() const
{
	return m_dive ? m_dive->id : 0;
}

int DiveObjectHelper::rating() const
{
	return m_dive ? m_dive->rating : 0;
}

int DiveObjectHelper::visibility() const
{
	return m_dive ? m_dive->visibility : 0;
}

QString DiveObjectHelper::date() const
{
	if (!m_dive)
		return EMPTY_DIVE_STRING;
	return getLocale().toString(utc_time(m_dive->when).date(), date_pattern(prefs.date_format_short));
}

QString DiveObjectHelper::time() const
{
	if (!m_dive)
		return EMPTY_DIVE_STRING;
	return getLocale().toString(utc_time(m_dive->when).time(), date_pattern(prefs.time_format));
}

int DiveObjectHelper::timestamp() const
{
	return m_dive ? (int)m_dive->when : 0;
}

void DiveObjectHelper::rememberLogTexts()
{
	// Leaves the remembered texts untouched while a job holds the tables, so a late call cannot
	// mix the job's data into them.
	if (!log_tables_are_mine())
		return;
	// The sites go first because read_lists looks up the locations in them.
	remembered.sites = read_sites();
	remembered.siteByName = read_site_names();
	read_lists(&remembered, remembered.sites);
}

QVariantMap DiveObjectHelper::hintLists(bool newDive)
{
	// Read into a local set, so a call for the form leaves what rememberLogTexts kept unchanged.
	LogTexts lists;
	const bool mine = log_tables_are_mine();
	if (mine)
		read_lists(&lists, read_sites());
	const LogTexts &from = mine ? lists : remembered;
	// Plain lists: a string list handed to the pages reads its property again at every access.
	const auto plain = [](const QStringList &texts) { return QVariantList(texts.begin(), texts.end()); };
	return {
	    {QStringLiteral("suits"), plain(from.suits)},
	    {QStringLiteral("buddies"),
	     plain(newDive ? from.buddies : edit_buddies(from.buddies, from.severalBuddies))},
	    {QStringLiteral("divemasters"), plain(from.divemasters)},
	    {QStringLiteral("locations"), plain(from.locations)},
	    {QStringLiteral("cylinders"), plain(newDive ? from.cylinders : edit_cylinders(from.cylinders))}};
}

int DiveObjectHelper::hintListBuilds()
{
	return hintListsBuilt;
}

QString DiveObjectHelper::sitePosition(const QString &name)
{
	if (name.isEmpty())
		return EMPTY_DIVE_STRING;
	if (log_tables_are_mine()) {
		struct dive_site *ds = nullptr;
		if (!get_dive_site_uuid_by_name(name.toUtf8().constData(), &ds) || !ds)
			return EMPTY_DIVE_STRING;
		return coords_text(ds->latitude, ds->longitude);
	}
	// Two steps: name to uuid, then uuid to position. Both maps were filled by the same
	// rememberLogTexts call, so a uuid found here is also in sites.
	auto uuid = remembered.siteByName.constFind(name);
	if (uuid == remembered.siteByName.constEnd())
		return EMPTY_DIVE_STRING;
	const SiteTexts site = remembered.sites.value(*uuid);
	return coords_text(site.latitude, site.longitude);
}

QString DiveObjectHelper::location() const
{
	SiteTexts site;
	return m_dive && site_of(m_dive, &site) ? site.name : EMPTY_DIVE_STRING;
}

QString DiveObjectHelper::gps() const
{
	return m_dive ? gps_text(m_dive) : EMPTY_DIVE_STRING;
}

QString DiveObjectHelper::gps_decimal() const
{
	if (!m_dive)
		return EMPTY_DIVE_STRING;
	// printGPSCoords is handed only the numbers, so the notation is chosen through the shared
	// preference. It is switched for this one call and put back; no return may come between, or
	// the rest of the program would keep the changed setting.
	bool saved = prefs.coordinates_traditional;
	prefs.coordinates_traditional = false;
	QString text = gps_text(m_dive);
	prefs.coordinates_traditional = saved;
	return text;
}

QString DiveObjectHelper::duration() const
{
	if (!m_dive)
		return EMPTY_DIVE_STRING;
	return get_dive_duration_string(m_dive->duration.seconds, qobject_tr("h"), qobject_tr("min"),
					qobject_tr("sec"), QStringLiteral(":"), false);
}

bool DiveObjectHelper::noDive() const
{
	// Both durations must be 0: when the dive computer recorded a time, the dive counts as one
	// even if its own duration is 0. Without a dive the answer is false.
	return m_dive && m_dive->duration.seconds == 0 && m_dive->dc.duration.seconds == 0;
}

QString DiveObjectHelper::depth() const
{
	return m_dive ? get_depth_string(m_dive->dc.maxdepth.mm, true, true) : EMPTY_DIVE_STRING;
}

QString DiveObjectHelper::divemaster() const
{
	return m_dive ? utf8(m_dive->divemaster) : EMPTY_DIVE_STRING;
}

QString DiveObjectHelper::buddy() const
{
	return m_dive ? utf8(m_dive->buddy) : EMPTY_DIVE_STRING;
}

QString DiveObjectHelper::airTemp() const
{
	return m_dive ? get_temperature_string(m_dive->airtemp, true) : EMPTY_DIVE_STRING;
}

QString DiveObjectHelper::waterTemp() const
{
	return m_dive ? get_temperature_string(m_dive->watertemp, true) : EMPTY_DIVE_STRING;
}

QString DiveObjectHelper::notes() const
{
	if (!m_dive || !m_dive->notes)
		return EMPTY_DIVE_STRING;
	return notes_for_display(m_dive);
}

QString DiveObjectHelper::tags() const
{
	if (!m_dive)
		return EMPTY_DIVE_STRING;
	char buffer[256];
	buffer[0] = '\0';
	taglist_get_tagstring(m_dive->tag_list, buffer, sizeof(buffer));
	return QString::fromUtf8(buffer);
}

QString DiveObjectHelper::gas() const
{
	QString text;
	if (!m_dive)
		return text;
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		if (!is_cylinder_used(m_dive, i))
			continue;
		const cylinder_t &cyl = m_dive->cylinder[i];
		QString entry = utf8(cyl.type.description);
		if (!entry.isEmpty())
			entry += ' ';
		entry += QString::fromUtf8(gasname(&cyl.gasmix));
		// Skips an entry whose text already occurs in the result, so two equal cylinders with the
		// same gas are named once.
		if (entry.isEmpty() || text.contains(entry))
			continue;
		if (!text.isEmpty())
			text += " / ";
		text += entry;
	}
	return text;
}

QString DiveObjectHelper::sac() const
{
	if (!m_dive || !m_dive->sac)
		return EMPTY_DIVE_STRING;
	int decimals;
	const char *unit;
	// The call fills decimals and unit, so it has to come before the line that formats with them.
	double value = get_volume_units(m_dive->sac, &decimals, &unit);
	return QString::number(value, 'f', decimals) + QString::fromUtf8(unit);
}

QString DiveObjectHelper::weightList() const
{
	QString text;
	for (const QString &w : weights())
		text += w + "; ";
	return text;
}

QStringList DiveObjectHelper::weights() const
{
	QStringList list;
	for (int i = 0; i < MAX_WEIGHTSYSTEMS; i++) {
		QString w = weight(i);
		// Unused slots are dropped, so a position in this list is not the idx that weight takes.
		if (w != EMPTY_DIVE_STRING)
			list << w;
	}
	return list;
}

QString DiveObjectHelper::weight(int idx) const
{
	return format_weight(m_dive, idx);
}

bool DiveObjectHelper::singleWeight() const
{
	return m_dive && weightsystem_none(&m_dive->weightsystem[1]);
}

QString DiveObjectHelper::suit() const
{
	return m_dive ? utf8(m_dive->suit) : EMPTY_DIVE_STRING;
}

QStringList DiveObjectHelper::cylinderList() const
{
	// log_list remembers the plain list first and the tank table's names are added afterwards, so
	// they do not enter the remembered one.
	return edit_cylinders(log_list(&LogTexts::cylinders, read_cylinders));
}

QStringList DiveObjectHelper::cylinders() const
{
	QStringList list;
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		QString c = cylinder(i);
		if (c != EMPTY_DIVE_STRING)
			list << c;
	}
	return list;
}

QString DiveObjectHelper::cylinder(int idx) const
{
	return format_cylinder(m_dive, idx);
}

QList<CylinderObjectHelper *> DiveObjectHelper::cylinderObjects() const
{
	return m_cyls;
}

QString DiveObjectHelper::trip() const
{
	if (!m_dive || !m_dive->divetrip)
		return EMPTY_DIVE_STRING;
	return utf8(m_dive->divetrip->location);
}

// Builds address, short date, title and dive count as one text. An unnamed trip at hex address
// 1f40 with 3 dives, all in June 2023, gives "1f40++Jun@23::Jun 2023 (3 dive(s))" in English
// without a translation. The address tells apart trips that share title and dates.
QString DiveObjectHelper::tripMeta() const
{
	if (!m_dive || !m_dive->divetrip)
		return EMPTY_DIVE_STRING;
	const dive_trip_t *dt = m_dive->divetrip;
	QLocale loc = getLocale();
	QString numDives = tr("(%n dive(s))", "", dt->nrdives);
	QDateTime first = utc_time(dt->when);
	QString shortDate =
	    QStringLiteral("%1@%2").arg(loc.toString(first, "MMM"), loc.toString(first, "yy"));
	QString title = utf8(dt->location);
	if (title.isEmpty()) {
		// The head of the trip's list is the dive added last: the newest when added in time order.
		QDateTime last = dt->dives ? utc_time(dt->dives->when) : first;
		QString firstMonth = loc.toString(first, "MMM");
		QString lastMonth = loc.toString(last, "MMM");
		QString firstYear = loc.toString(first, "yyyy");
		QString lastYear = loc.toString(last, "yyyy");
		// The year is compared along with the month, since June 2022 and June 2023 have the same
		// month text. June to August 2023 gives "Jun-Aug 2023", December 2022 to January 2023
		// gives "Dec 2022 - Jan 2023".
		if (firstMonth == lastMonth && firstYear == lastYear)
			title = firstMonth + " " + firstYear;
		else if (firstYear == lastYear)
			title = firstMonth + "-" + lastMonth + " " + firstYear;
		else
			title = firstMonth + " " + firstYear + " - " + lastMonth + " " + lastYear;
	}
	// The texts go in through arg calls with several arguments, which replace in a single pass: a
	// trip name that contains "%1" stays as it is.
	return QStringLiteral("%1++%2::%3")
	    .arg(QString::number((quintptr)dt, 16), shortDate, QStringLiteral("%1 %2").arg(title, numDives));
}

int DiveObjectHelper::maxcns() const
{
	return m_dive ? m_dive->maxcns : 0;
}

int DiveObjectHelper::otu() const
{
	return m_dive ? m_dive->otu : 0;
}

QString DiveObjectHelper::sumWeight() const
{
	if (!m_dive)
		return EMPTY_DIVE_STRING;
	weight_t sum;
	sum.grams = (int)total_weight(m_dive);
	return get_weight_string(sum, true);
}

QString DiveObjectHelper::getCylinder() const
{
	return m_dive ? utf8(m_dive->cylinder[0].type.description) : EMPTY_DIVE_STRING;
}

QString DiveObjectHelper::startPressure() const
{
	if (!m_dive)
		return EMPTY_DIVE_STRING;
	return pressure_or_sampled(m_dive->cylinder[0].start, m_dive->cylinder[0].sample_start);
}

QString DiveObjectHelper::endPressure() const
{
	if (!m_dive)
		return EMPTY_DIVE_STRING;
	return pressure_or_sampled(m_dive->cylinder[0].end, m_dive->cylinder[0].sample_end);
}

QString DiveObjectHelper::firstGas() const
{
	return m_dive ? get_gas_string(m_dive->cylinder[0].gasmix) : EMPTY_DIVE_STRING;
}

QStringList DiveObjectHelper::suitList() const
{
	return log_list(&LogTexts::suits, read_suits);
}

QStringList DiveObjectHelper::buddyList() const
{
	// log_list is not used because read_buddies also sets the flag, which edit_buddies needs from
	// the same reading.
	if (log_tables_are_mine())
		remembered.buddies = read_buddies(&remembered.severalBuddies);
	return edit_buddies(remembered.buddies, remembered.severalBuddies);
}

QStringList DiveObjectHelper::divemasterList() const
{
	return log_list(&LogTexts::divemasters, read_divemasters);
}

QStringList DiveObjectHelper::locationList() const
{
	// The lambda runs only while the tables are ours. It matches the dives against sites read at
	// that moment and leaves remembered.sites as it was.
	return log_list(&LogTexts::locations, [] { return read_locations(read_sites()); });
}
