/*
 * Offers the three taxonomy categories as separate Qt properties over one array in the global
 * prefs. A property cannot take an index, so each position has its own getter, setter and signal.
 */
#ifndef CORE_TOLVENMARK_QT_GEOCODINGPREFERENCES_H
#define CORE_TOLVENMARK_QT_GEOCODINGPREFERENCES_H

#include "core/tolvenmark-qt/settingskeys.h"

#include "core/tolvenmark-qt/settingstypes.h"

#include <QObject>

class GeocodingPreferences : public QObject
{
	Q_OBJECT
	Q_PROPERTY(taxonomy_category first_category READ firstTaxonomyCategory WRITE setFirstTaxonomyCategory
		       NOTIFY firstTaxonomyCategoryChanged)
	Q_PROPERTY(taxonomy_category second_category READ secondTaxonomyCategory WRITE
		       setSecondTaxonomyCategory NOTIFY secondTaxonomyCategoryChanged)
	Q_PROPERTY(taxonomy_category third_category READ thirdTaxonomyCategory WRITE setThirdTaxonomyCategory
		       NOTIFY thirdTaxonomyCategoryChanged)
      public:
	GeocodingPreferences(QObject *parent = nullptr);
	taxonomy_category firstTaxonomyCategory() const;
	taxonomy_category secondTaxonomyCategory() const;
	taxonomy_category thirdTaxonomyCategory() const;

      signals:
	void firstTaxonomyCategoryChanged(taxonomy_category value);
	void secondTaxonomyCategoryChanged(taxonomy_category value);
	void thirdTaxonomyCategoryChanged(taxonomy_category value);

      public slots:
	void setFirstTaxonomyCategory(taxonomy_category value);
	void setSecondTaxonomyCategory(taxonomy_category value);
	void setThirdTaxonomyCategory(taxonomy_category value);

      private:
	/* Returns true when the category changed, which tells the caller to emit; an equal value gives
	   false and leaves store and prefs alone. The index must be 0 to 2, as it goes straight into
	   the prefs array and the key list. */
	bool setCategory(int index, taxonomy_category value);
	const QString group = QString::fromLatin1(geocoding_keys::group);
};

#endif
