/*
 * Fixes the locale, time zone and Git settings and points the home and XDG folders at a fresh
 * private root, which leaving removes. Enter before the application is created, because Qt reads
 * the platform setting then.
 */
#include "support/testenv.h"

#include <QStandardPaths>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
std::string private_root;

void make_private_home()
{
	// A death test's child runs this main again and dies without leaving: its folders go inside
	// the parent's, which the parent removes.
	const char *parent = getenv("TOLVENMARK_TEST_ROOT");
	std::error_code ec;
	std::string tmpl = parent && *parent && std::filesystem::is_directory(parent, ec)
			       ? std::string(parent) + "/child-XXXXXX"
			       : std::string("/tmp/tvm-home-XXXXXX");
	if (!mkdtemp(tmpl.data()))
		abort();
	private_root = tmpl;
	// A child finds the variable set and leaves it alone, so it goes on naming the parent's root.
	if (!parent || !*parent)
		setenv("TOLVENMARK_TEST_ROOT", private_root.c_str(), 1);
	const char *dirs[][2] = {
	    {"HOME", "/home"},
	    {"XDG_CONFIG_HOME", "/config"},
	    {"XDG_DATA_HOME", "/data"},
	    {"XDG_CACHE_HOME", "/cache"},
	    {"XDG_RUNTIME_DIR", "/runtime"},
	};
	for (auto &d : dirs) {
		std::string p = private_root + d[1];
		std::filesystem::create_directories(p);
		// Access is for the owner alone, as XDG_RUNTIME_DIR requires.
		std::filesystem::permissions(p, std::filesystem::perms::owner_all);
		setenv(d[0], p.c_str(), 1);
	}
}
} // namespace

void enter_test_environment()
{
	setenv("LC_ALL", "C.UTF-8", 1);
	setenv("LANG", "C.UTF-8", 1);
	setenv("TZ", "UTC", 1);
	setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
	if (!getenv("QT_QPA_PLATFORM"))
		setenv("QT_QPA_PLATFORM", "offscreen", 1);
	// Makes the C library take up the TZ value just set.
	tzset();
	setlocale(LC_ALL, "C.UTF-8");
	make_private_home();
	QStandardPaths::setTestModeEnabled(true);
}

void leave_test_environment()
{
	// With an error code, a failed removal does not throw.
	std::error_code ec;
	std::filesystem::remove_all(private_root, ec);
}
