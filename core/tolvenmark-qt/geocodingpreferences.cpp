/*
 * Keeps the three taxonomy categories in prefs and the store. The public setters only pick a slot
 * and a signal; setCategory does the work and its result decides whether the signal is sent.
 */
#include "core/tolvenmark-qt/geocodingpreferences.h"

#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"

GeocodingPreferences::GeocodingPreferences(QObject *parent) : QObject(parent)
{
	// Done in the constructor, so it has run before anyone can connect to this object's signals.
	register_settings_types();
}

taxonomy_category GeocodingPreferences::firstTaxonomyCategory() const
{
	return prefs.geocoding.category[0];
}

taxonomy_category GeocodingPreferences::secondTaxonomyCategory() const
{
	return prefs.geocoding.category[1];
}

taxonomy_category GeocodingPreferences::thirdTaxonomyCategory() const
{
	return prefs.geocoding.category[2];
}

bool GeocodingPreferences::setCategory(int index, taxonomy_category value)
{
	if (value == prefs.geocoding.category[index])
		return false;
	// The cast stores the category as a plain number. The same index picks the key and the field:
	// 1 gives "cat1" and category[1].
	store_setting(group, geocoding_keys::categories[index], (int)value);
	prefs.geocoding.category[index] = value;
	return true;
}

void GeocodingPreferences::setFirstTaxonomyCategory(taxonomy_category value)
{
	if (setCategory(0, value))
		emit firstTaxonomyCategoryChanged(value);
}

void GeocodingPreferences::setSecondTaxonomyCategory(taxonomy_category value)
{
	if (setCategory(1, value))
		emit secondTaxonomyCategoryChanged(value);
}

void GeocodingPreferences::setThirdTaxonomyCategory(taxonomy_category value)
{
	if (setCategory(2, value))
		emit thirdTaxonomyCategoryChanged(value);
}
