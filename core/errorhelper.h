// The process-wide error text that the user interface shows.
#ifndef CORE_ERRORHELPER_H
#define CORE_ERRORHELPER_H

#include <string>

// Appends the message (a line feed separates messages) and returns -1.
int report_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int report_message(const char *msg);

// Takes the collected text and empties it; "" when nothing was reported.
// Safe while another thread reports: the text is copied under the lock.
std::string get_error_string(void);

void set_error_cb(void (*cb)(void));

// What a report says of the storage it was written to: the system's own words for a full file
// system or a refused write (in the language they were reported in), as a failed write passes
// them on.
enum class storage_problem { none, full, not_writable };
storage_problem storage_problem_in(const std::string &report);

#endif
