/*
 * Builds the check list from the dives' suit texts, and tests a dive by the same field.
 */
#include "qt-models/suitsfiltermodel.h"

#include "core/dive.h"
#include "core/tag.h"

SuitsFilterModel *SuitsFilterModel::instance()
{
	static SuitsFilterModel *self = new SuitsFilterModel();
	return self;
}

SuitsFilterModel::SuitsFilterModel(QObject *parent) : FilterModelBase(parent) {}

void SuitsFilterModel::repopulate()
{
	applyDiveTexts([](const struct dive *d) -> const char * { return d->suit; }, tr("No suit set"));
}

int SuitsFilterModel::countDives(const char *text) const
{
	return count_dives_with_suit(text);
}

bool SuitsFilterModel::passes(const struct dive *d) const
{
	// Must read the same field as repopulate, or the checks would not match the rows.
	return textPasses(d->suit);
}
