#ifndef CORE_TAXONOMY_H
#define CORE_TAXONOMY_H

// Geographic taxonomy of a dive site: up to seven (category, value, origin) entries.

enum taxonomy_category {
	TC_NONE,
	TC_OCEAN,
	TC_COUNTRY,
	TC_ADMIN_L1,
	TC_ADMIN_L2,
	TC_LOCALNAME,
	TC_ADMIN_L3,
	TC_NR_CATEGORIES
};

enum taxonomy_origin { GEOCODED, GEOPARSED, GEOMANUAL, GEOCOPIED };

extern const char *taxonomy_category_names[TC_NR_CATEGORIES];
extern const char *taxonomy_api_names[TC_NR_CATEGORIES];

struct taxonomy {
	int category; /* a taxonomy_category */
	char *value;  /* owned */
	enum taxonomy_origin origin;
};

struct taxonomy_data {
	int nr;
	struct taxonomy *category; /* TC_NR_CATEGORIES entries once allocated, none before */
};

struct taxonomy *alloc_taxonomy(void);
void free_taxonomy(struct taxonomy_data *t);
int taxonomy_index_for_category(struct taxonomy_data *t, enum taxonomy_category cat);
const char *taxonomy_get_country(struct taxonomy_data *t);
// The origin a file gives as a number; false (and GEOCODED) for one this program does not know.
bool taxonomy_origin_from_int(int value, enum taxonomy_origin *origin);
// Takes over the text 'country'.
void taxonomy_set_country(struct taxonomy_data *t, const char *country, enum taxonomy_origin origin);

#endif
