/*
 * Hands out dive identifiers that are unique within one run and answers small queries about trips,
 * comma-separated lists and gas use. The set of known ids and the counter behind new ones are
 * shared by threads, so both are touched only under the mutex. The queries read the dive table
 * without that lock.
 */
#include "core/divelist-ids.h"

#include <QDebug>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <mutex>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/statistics.h"

namespace
{
// The download thread allocates dives while the user interface thread does too. A standard
// mutex, so that the thread sanitizer sees the lock.
std::mutex idMutex;
int maxId = 83529;
QSet<int> ids;
} // namespace

// A new id is not written to d; the caller must store it. Numbers rise by 3, so the first one
// generated is 83532 unless a registered id sits there.
int dive_getUniqID(struct dive *d)
{
	std::lock_guard<std::mutex> lock(idMutex);
	if (d->id) {
		if (!ids.contains(d->id)) {
			qDebug() << "WTF - only I am allowed to create IDs";
			ids.insert(d->id);
		}
		return d->id;
	}
	// A foreign id registered earlier may sit on the next number: skip it, never hand it out twice.
	do {
		maxId += 3;
	} while (ids.contains(maxId));
	ids.insert(maxId);
	return maxId;
}

bool claim_dive_id(int id)
{
	std::lock_guard<std::mutex> lock(idMutex);
	if (!id || ids.contains(id))
		return false;
	ids.insert(id);
	return true;
}

QList<int> getDivesInTrip(struct dive_trip *trip)
{
	QList<int> ret;
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *d = get_dive(i);
		if (d && d->divetrip == trip)
			ret.push_back(get_divenr(d));
	}
	return ret;
}

// Compares whole entries between commas, ignoring case and outer spaces: "wreck, Reef" contains
// "reef" but not "ree".
bool string_sequence_contains(const char *string_sequence, const char *text)
{
	if (!text || !*text || !string_sequence || !*string_sequence)
		return false;
	QString stringToSearch = QString::fromUtf8(text).trimmed();
	const QStringList parts =
	    QString::fromUtf8(string_sequence).split(",", Qt::SkipEmptyParts, Qt::CaseSensitive);
	for (const QString &part : parts) {
		if (part.trimmed().compare(stringToSearch, Qt::CaseInsensitive) == 0)
			return true;
	}
	return false;
}

bool lessThan(const QPair<QString, int> &a, const QPair<QString, int> &b)
{
	return a.second < b.second;
}

// Sums by gas name, so cylinders with the same mix add up. The sort runs from least to most and
// includes entries that were already in the vector.
void selectedDivesGasUsed(QVector<QPair<QString, int>> &gasUsedOrdered)
{
	QMap<QString, int> gasUsed;
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *d = dive_table.dives[i];
		if (!d->selected)
			continue;
		volume_t diveGases[MAX_CYLINDERS] = {};
		get_gas_used(d, diveGases);
		for (int j = 0; j < MAX_CYLINDERS; j++) {
			if (diveGases[j].mliter) {
				QString gasName = gasname(&d->cylinder[j].gasmix);
				gasUsed[gasName] += diveGases[j].mliter;
			}
		}
	}
	for (auto it = gasUsed.cbegin(); it != gasUsed.cend(); ++it)
		gasUsedOrdered.append(qMakePair(it.key(), it.value()));
	std::sort(gasUsedOrdered.begin(), gasUsedOrdered.end(), lessThan);
}
