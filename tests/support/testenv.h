#ifndef TESTS_SUPPORT_TESTENV_H
#define TESTS_SUPPORT_TESTENV_H

// Pins the locale and time zone and points HOME and the XDG folders at a private temporary root,
// so that no test reads or writes the real user's files. Every test main calls both.
void enter_test_environment();
void leave_test_environment();

#endif
