#include "qt-models/suitsfiltermodel.h"

#include "core/dive.h"
#include "core/divelist.h"
#include "core/tag.h"

SuitsFilterModel *SuitsFilterModel::instance()
{
	static SuitsFilterModel *self = new SuitsFilterModel();
	return self;
}

SuitsFilterModel::SuitsFilterModel(QObject *parent) : FilterModelBase(parent) {}

void SuitsFilterModel::repopulate()
{
	QStringList suits;
	for (int i = 0; i < dive_table.nr; i++) {
		const char *suit = dive_table.dives[i]->suit;
		if (suit && *suit)
			suits.append(QString::fromUtf8(suit));
	}
	suits.removeDuplicates();
	applySorted(suits, tr("No suit set"));
}

int SuitsFilterModel::countDives(const char *text) const
{
	return count_dives_with_suit(text);
}

bool SuitsFilterModel::passes(const struct dive *d) const
{
	return textPasses(d->suit);
}
