// The command line: options, usage, versions and the file listing.
#include "core/commandline.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <git2.h>

#include "core/git/git-access.h"
#include "core/git/git-sync.h"
#include "core/pictures/picturestore.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/qthelper-net.h"
#include "core/version.h"
#include "dclib/version.h"

// Prints the block once per process: version_printed is set at the end, so "-v -v" or print_help
// after a "-v" does not repeat it.
void print_version(void)
{
	if (version_printed)
		return;
	printf("Tolvenmark v%s,\n", tolvenmark_git_version());
	printf("built with dclib v%s\n", dc_version(nullptr));
	print_qt_versions();
	int major, minor, revision;
	git_libgit2_version(&major, &minor, &revision);
	printf("built with libgit2 %d.%d.%d\n", major, minor, revision);
	version_printed = true;
}

void print_help(void)
{
	print_version();
	printf("\nUsage: tolvenmark [options] [logfile ...] [--import logfile ...]");
	printf("\n\noptions include:");
	printf("\n --help|-h             This help text");
	printf("\n --import logfile ...  Logs before this option is treated as base, everything after is "
	       "imported");
	printf("\n --verbose|-v          Verbose debug (repeat to increase verbosity)");
	printf("\n --version             Prints current version");
	printf("\n --survey              Offer to submit a user survey");
	printf("\n --user=<test>         Choose configuration space for user <test>");
	printf("\n --cloud-timeout=<nr>  Set timeout for cloud connection (0 < timeout < 60)");
}

// Never returns, and callers rely on that: the 'p' case in parse_argument has no break after it,
// and parse_long_option uses the name straight after its check.
[[noreturn]] static void bad_argument(const char *arg)
{
	fprintf(stderr, "Bad argument '%s'\n", arg);
	exit(1);
}

// The user name becomes part of the settings store's file name: no path separators, no
// hidden or relative names.
static bool valid_user_name(const char *name)
{
	// Up to 64 characters pass, and an empty name passes too. The letter ranges are spelled out so
	// that the answer does not depend on the locale.
	size_t len = strlen(name);
	if (len > 64 || name[0] == '.')
		return false;
	for (const char *p = name; *p; p++) {
		char c = *p;
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
			  c == '.' || c == '_' || c == '-';
		if (!ok)
			return false;
	}
	return true;
}

static bool starts_with(const char *s, const char *prefix)
{
	return !strncmp(s, prefix, strlen(prefix));
}

static void parse_long_option(const char *arg)
{
	if (starts_with(arg, "--user=")) {
		const char *name = arg + strlen("--user=");
		if (!valid_user_name(name))
			bad_argument(arg);
		// The suffix is owned heap memory. Freeing the previous one lets --user be given
		// repeatedly, with the last name winning.
		free(settings_suffix);
		settings_suffix = strdup(name);
		return;
	}
	if (starts_with(arg, "--cloud-timeout=")) {
		// Text that is not a number gives 0, which the range check drops. So 30 is taken, while 0,
		// 60 or "abc" leave the default unchanged; the range also makes the cast to short
		// lossless.
		long timeout = strtol(arg + strlen("--cloud-timeout="), nullptr, 10);
		if (timeout > 0 && timeout < 60)
			default_prefs.cloud_timeout = (short)timeout;
		return;
	}
	if (!strcmp(arg, "--help")) {
		print_help();
		exit(0);
	}
	if (!strcmp(arg, "--import")) {
		imported = true;
		return;
	}
	if (!strcmp(arg, "--verbose")) {
		print_version();
		verbose++;
		return;
	}
	if (!strcmp(arg, "--version")) {
		print_version();
		exit(0);
	}
	if (!strcmp(arg, "--survey")) {
		run_survey = 1;
		return;
	}
	if (!strcmp(arg, "--allow_run_as_root")) {
		force_root++;
		return;
	}
	bad_argument(arg);
}

// Letters after a single dash are handled one by one: "-vvq" adds 2 to verbose and 1 to quit. A
// lone "-" or a word without a dash is refused.
void parse_argument(const char *arg)
{
	if (arg[0] != '-' || !arg[1])
		bad_argument(arg);
	if (arg[1] == '-') {
		parse_long_option(arg);
		return;
	}
	for (const char *p = arg + 1; *p; p++) {
		switch (*p) {
		case 'h':
			print_help();
			exit(0);
		case 'v':
			print_version();
			verbose++;
			break;
		case 'q':
			quit++;
			break;
		case 'p':
			// Qt's own platform-style arguments
			if (starts_with(arg, "-psQT"))
				return;
			bad_argument(arg);
		default:
			bad_argument(arg);
		}
	}
}

void print_files(void)
{
	// Both stay null without credentials, which leads to the "Unable to get" line below. When
	// is_git_repository fills them, they are freed at the end.
	const char *branch = nullptr, *remote = nullptr;
	char *cloud = nullptr;
	const char *cloud_text;

	printf("\nFile locations:\n\n");
	if (!prefs.cloud_storage_email || !*prefs.cloud_storage_email || !prefs.cloud_storage_password ||
	    !*prefs.cloud_storage_password) {
		cloud_text = "No valid cloud credentials set.\n";
	} else {
		cloud = cloud_url();
		// Only borrows the string, so cloud must not be freed before the URL is printed. In the
		// other branch cloud_text is a literal and cloud stays null.
		cloud_text = cloud;
		is_git_repository(cloud, &branch, &remote, true);
	}
	if (remote && branch) {
		char *dir = get_local_dir(remote, branch);
		printf("Local git storage: %s\n", dir);
		free(dir);
	} else {
		printf("Unable to get local git directory\n");
	}
	printf("Cloud URL: %s\n", cloud_text);
	char *hashes = hashfile_name_string();
	char *pictures = picturedir_string();
	printf("Image hashes: %s\n", hashes);
	printf("Local picture directory: %s\n\n", pictures);
	free(hashes);
	free(pictures);
	free(cloud);
	free((void *)branch);
	free((void *)remote);
}
