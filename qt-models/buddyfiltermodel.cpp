/*
 * Gathers the distinct names from the buddy and dive master fields of the dive table into sorted
 * rows, and lets a dive pass when a checked row matches one of its people.
 */
#include "qt-models/buddyfiltermodel.h"

#include <QSet>

#include "core/dive.h"
#include "core/divelist-ids.h"
#include "core/divelist.h"
#include "core/tag.h"
#include "core/textutils.h"

BuddyFilterModel *BuddyFilterModel::instance()
{
	static BuddyFilterModel *self = new BuddyFilterModel();
	return self;
}

BuddyFilterModel::BuddyFilterModel(QObject *parent) : FilterModelBase(parent) {}

void BuddyFilterModel::repopulate()
{
	assert_log_tables_read();
	QStringList people;
	QSet<QString> seen;
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		// The added comma keeps the last buddy apart from the first dive master: "Anna, Bo" and
		// "Cy" give three names. Names differing in case stay separate rows.
		const QString both = QString::fromUtf8(d->buddy) + "," + QString::fromUtf8(d->divemaster);
		for (const QString &part : both.split(",", Qt::SkipEmptyParts)) {
			const QString name = part.trimmed();
			if (!name.isEmpty() && !seen.contains(name)) {
				seen.insert(name);
				people.append(name);
			}
		}
	}
	applySorted(people, tr("No buddies"));
}

int BuddyFilterModel::countDives(const char *text) const
{
	return count_dives_with_person(text);
}

bool BuddyFilterModel::passes(const struct dive *d) const
{
	if (same_string(d->buddy, "") && same_string(d->divemaster, ""))
		return emptyRowChecked();
	// Each name of the lists on its own, matched as the row's count matches it: a dive with
	// "Anna, Bo" passes for Bo.
	const QStringList rows = stringList();
	// The last row is the one for dives without people, already answered above, so the loop stops
	// before it. An empty list skips the loop.
	for (int i = 0; i < rows.size() - 1; i++) {
		if (!rowChecked(i))
			continue;
		const QByteArray name = rows.at(i).toUtf8();
		if (string_sequence_contains(d->buddy, name.constData()) ||
		    string_sequence_contains(d->divemaster, name.constData()))
			return true;
	}
	return false;
}
