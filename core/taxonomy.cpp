/*
 * Keeps the geographic entries of a dive site in a block of TC_NR_CATEGORIES slots, of which the
 * first nr are in use. Lookups go through taxonomy_index_for_category, a linear scan that gives an
 * index or -1, and the country getter and setter build on it. The setter allocates the block on
 * first use, and free_taxonomy releases it and resets the struct so that it can be filled again.
 */
#include "core/taxonomy.h"

#include <stdio.h>
#include <stdlib.h>

// Indexed by taxonomy_category, so the order must match the enum: TC_ADMIN_L1 is 3 and gives
// "State".
const char *taxonomy_category_names[TC_NR_CATEGORIES] = {"None",   "Ocean", "Country", "State",
							 "County", "Town",  "City"};

// Field names of the reverse geocoding reply, one per category.
const char *taxonomy_api_names[TC_NR_CATEGORIES] = {"none",	  "name",	 "countryName", "adminName1",
						    "adminName2", "toponymName", "adminName3"};

struct taxonomy *alloc_taxonomy(void)
{
	return (struct taxonomy *)calloc(TC_NR_CATEGORIES, sizeof(struct taxonomy));
}

void free_taxonomy(struct taxonomy_data *t)
{
	if (!t)
		return;
	if (t->category) {
		for (int i = 0; i < t->nr && i < TC_NR_CATEGORIES; i++)
			free(t->category[i].value);
		free(t->category);
	}
	t->category = NULL;
	t->nr = 0;
}

int taxonomy_index_for_category(struct taxonomy_data *t, enum taxonomy_category cat)
{
	if (!t || !t->category)
		return -1;
	for (int i = 0; i < t->nr && i < TC_NR_CATEGORIES; i++) {
		if (t->category[i].category == cat)
			return i;
	}
	return -1;
}

// The text still belongs to the entry and is valid only until the country is replaced or the
// taxonomy freed.
const char *taxonomy_get_country(struct taxonomy_data *t)
{
	int idx = taxonomy_index_for_category(t, TC_COUNTRY);
	return idx >= 0 ? t->category[idx].value : NULL;
}

void taxonomy_set_country(struct taxonomy_data *t, const char *country, enum taxonomy_origin origin)
{
	if (!t)
		return;
	if (!t->category) {
		t->category = alloc_taxonomy();
		if (!t->category)
			return;
		t->nr = 0;
	}
	int idx = taxonomy_index_for_category(t, TC_COUNTRY);
	if (idx < 0) {
		if (t->nr >= TC_NR_CATEGORIES - 1) {
			fprintf(stderr, "Error adding country taxonomy\n");
			return;
		}
		idx = t->nr++;
	} else if (t->category[idx].value != country) {
		// The old text is freed only if the caller did not hand back the stored pointer itself;
		// otherwise the entry would keep a freed text.
		free(t->category[idx].value);
	}
	t->category[idx].value = (char *)country;
	t->category[idx].origin = origin;
	t->category[idx].category = TC_COUNTRY;
	fprintf(stderr, "%s: set the taxonomy country to %s\n", "taxonomy_set_country",
		country ? country : "");
}

bool taxonomy_origin_from_int(int value, enum taxonomy_origin *origin)
{
	bool known = value >= GEOCODED && value <= GEOCOPIED;
	*origin = known ? (enum taxonomy_origin)value : GEOCODED;
	return known;
}
