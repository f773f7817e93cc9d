// Set-up of the libFuzzer binaries, the same that the unit tests' main gives the replays: a
// pinned locale and time zone and a private home, so no run touches the user's files.
#include "fuzz/fuzz.h"

#include <QStandardPaths>
#include <clocale>
#include <ctime>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	setenv("LC_ALL", "C.UTF-8", 1);
	setenv("LANG", "C.UTF-8", 1);
	setenv("TZ", "UTC", 1);
	setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
	setenv("QT_QPA_PLATFORM", "offscreen", 1);
	tzset();
	setlocale(LC_ALL, "C.UTF-8");
	static std::string home = "/tmp/tvm-fuzz-XXXXXX";
	if (!mkdtemp(home.data()))
		abort();
	setenv("HOME", home.c_str(), 1);
	setenv("XDG_CONFIG_HOME", home.c_str(), 1);
	setenv("XDG_DATA_HOME", home.c_str(), 1);
	setenv("XDG_CACHE_HOME", home.c_str(), 1);
	QStandardPaths::setTestModeEnabled(true);
	return 0;
}
