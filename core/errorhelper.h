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

#endif
