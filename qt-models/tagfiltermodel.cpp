/*
 * Builds the rows from the global tag list and tests a dive by walking its own tags against the
 * checked rows.
 */
#include "qt-models/tagfiltermodel.h"

#include "core/dive.h"
#include "core/tag.h"

TagFilterModel *TagFilterModel::instance()
{
	static TagFilterModel *self = new TagFilterModel();
	return self;
}

TagFilterModel::TagFilterModel(QObject *parent) : FilterModelBase(parent) {}

void TagFilterModel::repopulate()
{
	// Without a tag list the present rows stay as they are.
	if (!g_tag_list)
		return;
	QStringList names;
	for (const struct tag_entry *e = g_tag_list; e; e = e->next) {
		const char *name = e->tag ? e->tag->name : nullptr;
		// Tags that no dive carries get no row.
		if (name && *name && count_dives_with_tag(name) > 0)
			names.append(QString::fromUtf8(name));
	}
	names.removeDuplicates();
	applySorted(names, tr("Empty tags"));
}

int TagFilterModel::countDives(const char *text) const
{
	return count_dives_with_tag(text);
}

bool TagFilterModel::passes(const struct dive *d) const
{
	if (!d->tag_list)
		return emptyRowChecked();
	// One checked tag is enough; the dive's other tags may be unchecked.
	for (const struct tag_entry *e = d->tag_list; e; e = e->next) {
		// a tag that came after the last rebuild has no row: unchecked
		if (e->tag && e->tag->name && valueChecked(QString::fromUtf8(e->tag->name)))
			return true;
	}
	return false;
}
