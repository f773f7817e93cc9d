// The dive log in memory: the global dive table, trips, selection, numbering and the
// processing of newly read dives.
#ifndef CORE_DIVELIST_H
#define CORE_DIVELIST_H

#include <atomic>
#include <cstdint>
#include <thread>

#include "core/units.h"

struct dive;
struct dive_trip;
struct dive_table;
struct dive_site;

// The log, sorted by start time after process_dives, and the target of a download.
extern struct dive_table dive_table;
extern struct dive_table downloadTable;
extern struct dive_trip *dive_trip_list;
extern unsigned int amount_selected;
// Table index of the current (shown) dive, -1 when none.
extern int selected_dive;
// Index of the shown dive computer of the current dive (0 = first).
extern int dc_number;
extern short autogroup;
// Written from the picture hashing workers too.
extern std::atomic<short> dive_list_changed;
extern int min_datafile_version;

// The log's tables (dive_table, the trips and dive_site_table) belong to one thread at a time:
// the interface thread, or a worker that reads a log into them (core/file-read.h) and hands them
// over when it is done. Only the owner reads or changes them; debug and sanitizer builds stop a
// thread that does either without owning them, in the central accessors and lookups. Tables
// nobody claimed yet belong to the first thread that asks.
void claim_log_tables();
// From their owner to another thread (a worker about to start on them).
void give_log_tables(std::thread::id to);
bool log_tables_are_mine();

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LOG_TABLES_CHECKED 1
// Stops the program, naming the caller, when the log's tables are another thread's.
void check_log_tables_mine(const char *where);
#define assert_log_tables_mine() check_log_tables_mine(__func__)
#else
#define assert_log_tables_mine() ((void)0)
#endif
#if defined(LOG_TABLES_CHECKED)
#define assert_log_tables_read() check_log_tables_mine(__func__)
#else
#define assert_log_tables_read() ((void)0)
#endif

// Table
// Lookups in a dive table (none rather than failure); get_dive and the id lookups use the log.
struct dive *get_dive(int nr);
struct dive *get_dive_from_table(int nr, struct dive_table *dt);
struct dive *get_dive_by_uniq_id(int id);
int get_idx_by_uniq_id(int id); // the table's size when no dive has the id
struct dive **grow_dive_table(struct dive_table *table);
void sort_table(struct dive_table *table);
void add_single_dive(int idx, struct dive *dive);
void delete_single_dive(int idx);
int get_divenr(const struct dive *dive);
int get_divesite_idx(const struct dive_site *ds);
int get_dive_id_closest_to(timestamp_t when);
int number_of_computers(const struct dive *dive);
bool dive_cache_is_valid(const struct dive *dive);
void clear_dive_file_data();

// Trips
// Into the list sorted by start; a trip with the start of one already there joins that one
// (*trip then points to it).
void insert_trip(struct dive_trip **trip);
// Held while trips are inserted mostly in time order (a reader, automatic grouping): each
// insertion looks on from the trip the last one placed instead of from the head of the list, so
// that a log's trips go in with one walk of the list, not one walk each. Scopes nest.
void begin_trip_insertions();
void end_trip_insertions();
class trip_insertion_scope
{
      public:
	trip_insertion_scope() { begin_trip_insertions(); }
	~trip_insertion_scope() { end_trip_insertions(); }
	trip_insertion_scope(const trip_insertion_scope &) = delete;
	trip_insertion_scope &operator=(const trip_insertion_scope &) = delete;
};
void delete_trip(struct dive_trip *trip);
struct dive_trip *find_matching_trip(timestamp_t when);
struct dive_trip *find_trip_by_idx(int idx);
bool trip_has_selected_dives(const struct dive_trip *trip);
bool is_trip_before_after(const struct dive *dive, bool before);
void add_dive_to_trip(struct dive *dive, struct dive_trip *trip);
void remove_dive_from_trip(struct dive *dive, short was_autogen);
struct dive_trip *create_and_hookup_trip_from_dive(struct dive *dive);
void autogroup_dives();
void remove_autogen_trips();
void combine_trips(struct dive_trip *trip_a, struct dive_trip *trip_b);
void set_autogroup(bool value);

// Selection and the current dive
void select_dive(int idx);
void deselect_dive(int idx);
void select_dives_in_trip(struct dive_trip *trip);
void deselect_dives_in_trip(struct dive_trip *trip);
void filter_dive(struct dive *d, bool shown);
struct dive *first_selected_dive();
struct dive *last_selected_dive();
bool consecutive_selected();

// Numbering, change mark, data file version
void mark_divelist_changed(int changed);
int unsaved_changes();
void set_dive_nr_for_current_dive();
void report_datafile_version(int version);
int get_min_datafile_version();
void reset_min_datafile_version();
struct dive *merge_two_dives(struct dive *a, struct dive *b);
void process_dives(bool is_imported, bool prefer_imported);

#endif
