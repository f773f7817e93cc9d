/*
 * Checks the built-in preference values, how preferences are copied, how the locale picks the
 * units, and what command line options and the file location report do. Nearly everything works on
 * process-wide state: prefs, default_prefs, the option counters and the environment. Tests that
 * change prefs or default_prefs therefore keep the old value first and put it back at the end.
 * Printed text is captured from stdout and compared, so a change of wording in the program shows
 * up here.
 */
#include "core/pref.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/commandline.h"
#include "core/git/git-access.h"
#include "core/platform.h"

namespace
{

// Compares member by member, since padding bytes could make equal structs differ in a plain memory
// compare. A member added to struct units has to be added here too, or differences in it go
// unnoticed.
bool same_units(const struct units &a, const struct units &b)
{
	return a.length == b.length && a.volume == b.volume && a.pressure == b.pressure &&
	       a.temperature == b.temperature && a.weight == b.weight &&
	       a.vertical_speed_time == b.vertical_speed_time && a.duration_units == b.duration_units &&
	       a.show_units_table == b.show_units_table;
}

TEST(Prefs, BuiltInDefaults)
{
	const struct preferences &p = default_prefs;
	EXPECT_EQ(p.default_filename, nullptr);
	EXPECT_EQ(p.default_cylinder, nullptr);
	ASSERT_NE(p.cloud_base_url, nullptr);
	EXPECT_EQ(strncmp(p.cloud_base_url, "https://", 8), 0);
	EXPECT_EQ(p.cloud_base_url[strlen(p.cloud_base_url) - 1], '/');
	EXPECT_EQ(p.cloud_git_url, nullptr);
	EXPECT_FALSE(p.pp_graphs.po2 || p.pp_graphs.pn2 || p.pp_graphs.phe);
	EXPECT_DOUBLE_EQ(p.pp_graphs.po2_threshold_min, 0.16);
	EXPECT_DOUBLE_EQ(p.pp_graphs.po2_threshold_max, 1.6);
	EXPECT_DOUBLE_EQ(p.pp_graphs.pn2_threshold, 4.0);
	EXPECT_DOUBLE_EQ(p.pp_graphs.phe_threshold, 13.0);
	EXPECT_DOUBLE_EQ(p.modpO2, 1.6);
	EXPECT_TRUE(p.dcceiling);
	EXPECT_FALSE(p.redceiling || p.calcceiling || p.calcceiling3m || p.calcalltissues || p.calcndltts);
	EXPECT_EQ(p.gflow, 30);
	EXPECT_EQ(p.gfhigh, 75);
	EXPECT_EQ(p.animation_speed, 500);
	EXPECT_EQ(p.unit_system, METRIC);
	EXPECT_TRUE(same_units(p.units, SI_units));
	EXPECT_TRUE(p.coordinates_traditional);
	EXPECT_TRUE(p.show_average_depth);
	EXPECT_FALSE(p.tankbar || p.zoomed_plot || p.hrgraph || p.show_sac || p.save_userid_local);
	EXPECT_EQ(p.ascrate75, 150);
	EXPECT_EQ(p.ascrate50, 150);
	EXPECT_EQ(p.ascratestops, 150);
	EXPECT_EQ(p.ascratelast6m, 150);
	EXPECT_EQ(p.descrate, 300);
	EXPECT_EQ(p.sacfactor, 400);
	EXPECT_EQ(p.problemsolvingtime, 4);
	EXPECT_EQ(p.bottompo2, 1400);
	EXPECT_EQ(p.decopo2, 1600);
	EXPECT_EQ(p.display_deco_mode, BUEHLMANN);
	EXPECT_EQ(p.bestmixend.mm, 30000);
	EXPECT_EQ(p.proxy_type, 0);
	EXPECT_EQ(p.proxy_port, 0);
	EXPECT_EQ(p.proxy_pass, nullptr);
	EXPECT_TRUE(p.display_runtime && p.display_duration && p.display_transitions && p.safetystop);
	EXPECT_FALSE(p.display_variations || p.doo2breaks || p.drop_stone_mode || p.last_stop);
	EXPECT_EQ(p.reserve_gas, 40000);
	EXPECT_EQ(p.min_switch_duration, 60);
	EXPECT_EQ(p.bottomsac, 20000);
	EXPECT_EQ(p.decosac, 17000);
	EXPECT_EQ(p.o2consumption, 720);
	EXPECT_EQ(p.pscr_ratio, 100);
	EXPECT_EQ(p.defaultsetpoint, 1100);
	EXPECT_TRUE(p.show_pictures_in_profile);
	EXPECT_EQ(p.default_file_behavior, UNDEFINED_DEFAULT_FILE);
	EXPECT_EQ(p.cloud_storage_password, nullptr);
	EXPECT_EQ(p.cloud_verification_status, CS_UNKNOWN);
	EXPECT_TRUE(p.cloud_background_sync);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(p.geocoding.category[i], TC_NONE);
	EXPECT_EQ(p.planner_deco_mode, BUEHLMANN);
	EXPECT_EQ(p.vpmb_conservatism, 3);
	EXPECT_EQ(p.time_threshold, 600);
	EXPECT_EQ(p.distance_threshold, 1000);
	EXPECT_TRUE(p.git_local_only);
	EXPECT_EQ(p.cloud_timeout, 10);
	EXPECT_TRUE(p.locale.use_system_language);
	EXPECT_EQ(p.locale.language, nullptr);
	EXPECT_FALSE(p.update_manager.dont_check_for_updates);
	EXPECT_EQ(p.dive_computer.download_mode, 0);

	// The values are positional and follow the order in which struct units declares its members.
	EXPECT_TRUE(same_units(IMPERIAL_units, {units::FEET, units::CUFT, units::PSI, units::FAHRENHEIT,
						units::LBS, units::MINUTES, units::MIXED, false}));
}

TEST(Prefs, CopyGivesOwnTextsAndSharesTheLocaleTexts)
{
	struct preferences src = default_prefs;
	// A local array has an address of its own, so the pointer comparison below really shows that
	// the copy shares this text.
	char language[] = "de";
	src.default_cylinder = "";
	src.userid = "user";
	src.cloud_storage_password = "secret";
	src.locale.language = language;
	src.gflow = 42;
	// Left uninitialised, so copy_prefs must fill the struct without reading or freeing what was
	// there. The empty default_cylinder in the source arrives as null.
	struct preferences dest;
	copy_prefs(&src, &dest);
	EXPECT_EQ(dest.default_cylinder, nullptr);
	EXPECT_STREQ(dest.userid, "user");
	EXPECT_NE(dest.userid, src.userid);
	EXPECT_STREQ(dest.cloud_storage_password, "secret");
	EXPECT_NE(dest.cloud_storage_password, src.cloud_storage_password);
	EXPECT_NE(dest.cloud_base_url, src.cloud_base_url);
	EXPECT_STREQ(dest.cloud_base_url, src.cloud_base_url);
	EXPECT_EQ(dest.locale.language, src.locale.language);
	EXPECT_EQ(dest.gflow, 42);
	((char *)dest.userid)[0] = 'X';
	// The write above went into the copy's own memory, so the source must still read "user".
	EXPECT_STREQ(src.userid, "user");
	// The copied texts belong to dest and are freed here. The locale language is not among them,
	// because it is shared with src.
	for (const char *s :
	     {dest.divelist_font, dest.cloud_base_url, dest.userid, dest.cloud_storage_password})
		free((void *)s);
}

TEST(Prefs, GetUnitsIsTheCurrentUnits)
{
	// The address is compared, so callers see later changes to prefs.units through the pointer.
	EXPECT_EQ(get_units(), &prefs.units);
}

// A null name means the variable is unset, while "" sets it to an empty value.
struct LocaleCase {
	const char *measurement, *all, *lang;
	bool imperial;
};

// The first of LC_MEASUREMENT, LC_ALL and LANG that is set decides.
TEST(Prefs, SystemPrefsChooseImperialOnlyForTheUnitedStates)
{
	// For example, LC_ALL de_DE beats LANG en_US and gives metric. The country is found by "_US"
	// in the name, so es_USA counts and en_U does not.
	const LocaleCase cases[] = {
	    {nullptr, nullptr, "en_US.UTF-8", true},
	    {"de_DE.UTF-8", nullptr, "en_US.UTF-8", false},
	    {nullptr, "en_US", "de_DE", true},
	    {nullptr, "de_DE", "en_US", false},
	    {"en_US", "de_DE", "de_DE", true},
	    {nullptr, nullptr, "C.UTF-8", false},
	    {nullptr, nullptr, "en_GB.UTF-8", false},
	    {nullptr, nullptr, "es_USA", true},
	    {nullptr, nullptr, "en_U", false},
	    {nullptr, nullptr, nullptr, false},
	    {"", nullptr, "en_US", true}, // empty counts as unset, as for the C library
	    {"", "", "", false},
	};
	struct preferences saved = default_prefs;
	for (const auto &c : cases) {
		// Start each round from metric, or the imperial units of one case would carry over into
		// the next.
		default_prefs.units = SI_units;
		auto set = [](const char *name, const char *value) {
			if (value)
				setenv(name, value, 1);
			else
				unsetenv(name);
		};
		set("LC_MEASUREMENT", c.measurement);
		set("LC_ALL", c.all);
		set("LANG", c.lang);
		setup_system_prefs();
		EXPECT_EQ(same_units(default_prefs.units, IMPERIAL_units), c.imperial)
		    << (c.measurement ? c.measurement : "-") << " " << (c.all ? c.all : "-") << " "
		    << (c.lang ? c.lang : "-");
		// Even when the units turn imperial, unit_system keeps its built-in value.
		EXPECT_EQ(default_prefs.unit_system, METRIC);
		if (!c.imperial) {
			EXPECT_TRUE(same_units(default_prefs.units, SI_units));
		}
		EXPECT_DOUBLE_EQ(default_prefs.font_size, system_divelist_default_font_size);
		// Each setup call leaves a font name that is freed here. The pointer is stale after the
		// last round until saved is put back below.
		free((void *)default_prefs.divelist_font);
	}
	unsetenv("LC_MEASUREMENT");
	setenv("LC_ALL", "C.UTF-8", 1);
	setenv("LANG", "C.UTF-8", 1);
	default_prefs = saved;
}

TEST(Prefs, ShortAndLongOptionsThatDoNotExit)
{
	// The options add to these counters, so the checks use the difference from the starting
	// values.
	int v = verbose, q = quit, r = force_root;
	testing::internal::CaptureStdout();
	// Short options can be combined: two v and one q here, and --verbose below adds the third step
	// of verbose.
	parse_argument("-vvq");
	parse_argument("-psQT_something");
	parse_argument("--import");
	parse_argument("--survey");
	parse_argument("--allow_run_as_root");
	parse_argument("--verbose");
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(verbose, v + 3);
	EXPECT_EQ(quit, q + 1);
	EXPECT_EQ(force_root, r + 1);
	EXPECT_TRUE(imported);
	EXPECT_EQ(run_survey, 1);
	EXPECT_TRUE(version_printed);
	// the version block at most once per run
	size_t first = out.find("Tolvenmark v");
	// None at all is fine too, as an earlier test in the same process may already have printed the
	// block.
	if (first != std::string::npos) {
		EXPECT_EQ(out.find("Tolvenmark v", first + 1), std::string::npos);
	}
	testing::internal::CaptureStdout();
	// The version has been printed by now, so a direct call must stay silent.
	print_version();
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	verbose = v;
	quit = q;
	force_root = r;
}

TEST(Prefs, UserAndCloudTimeoutOptions)
{
	short saved = default_prefs.cloud_timeout;
	// 30 differs from the default of 10, so the loop below can tell a value that was kept from one
	// reset to the default.
	parse_argument("--cloud-timeout=30");
	EXPECT_EQ(default_prefs.cloud_timeout, 30);
	// Accepted are 1 to 59. Values outside, without digits, or too big for a 64-bit integer leave
	// the earlier 30 in place.
	for (const char *ignored :
	     {"--cloud-timeout=60", "--cloud-timeout=0", "--cloud-timeout=-5", "--cloud-timeout=abc",
	      "--cloud-timeout=", "--cloud-timeout=99999999999999999999"}) {
		parse_argument(ignored);
		EXPECT_EQ(default_prefs.cloud_timeout, 30) << ignored;
	}
	parse_argument("--cloud-timeout=59");
	EXPECT_EQ(default_prefs.cloud_timeout, 59);
	parse_argument("--cloud-timeout=1");
	EXPECT_EQ(default_prefs.cloud_timeout, 1);
	default_prefs.cloud_timeout = saved;

	parse_argument("--user=test");
	EXPECT_STREQ(settings_suffix, "test");
	parse_argument("--user=Diver_2.b-c");
	EXPECT_STREQ(settings_suffix, "Diver_2.b-c");
	parse_argument("--user=");
	EXPECT_STREQ(settings_suffix, "");
	std::string longest(64, 'u');
	// The argument is a temporary that is gone after this statement, so settings_suffix can't
	// point into it. All 64 characters must arrive.
	parse_argument(("--user=" + longest).c_str());
	EXPECT_EQ(settings_suffix, longest);
}

TEST(Prefs, FileLocationsWithoutCredentials)
{
	struct preferences saved = prefs;
	// An e-mail address without a password does not count as credentials, so both the folder and
	// the address are replaced by messages.
	prefs.cloud_storage_email = "diver@example.com";
	prefs.cloud_storage_password = nullptr;
	testing::internal::CaptureStdout();
	print_files();
	std::string out = testing::internal::GetCapturedStdout();
	std::string dir = system_default_directory();
	EXPECT_EQ(out, "\nFile locations:\n\n"
		       "Unable to get local git directory\n"
		       "Cloud URL: No valid cloud credentials set.\n\n"
		       "Image hashes: " +
			   dir +
			   "/hashes\n"
			   "Local picture directory: " +
			   dir + "/picturedata/\n\n");
	prefs = saved;
}

TEST(Prefs, FileLocationsWithCredentialsNeverShowThePassword)
{
	struct preferences saved = prefs;
	prefs.cloud_storage_email = "diver@example.com";
	// This and the proxy password both contain "ecret", so the single search below covers the two.
	prefs.cloud_storage_password = "Very$ecret-pass";
	prefs.cloud_git_url = "https://cloud.example.org/git";
	prefs.proxy_pass = "proxy-Secret";
	testing::internal::CaptureStdout();
	print_files();
	std::string out = testing::internal::GetCapturedStdout();
	std::string remote = "https://cloud.example.org/git/diver@example.com";
	// The expected folder comes from the same function, so this checks what is printed, not how
	// the folder name is formed.
	char *local = get_local_dir(remote.c_str(), "diver@example.com");
	EXPECT_NE(out.find(std::string("Local git storage: ") + local + "\n"), std::string::npos) << out;
	EXPECT_NE(out.find("Cloud URL: " + remote + "[diver@example.com]\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("ecret"), std::string::npos);
	free(local);
	// building the cloud address keeps the reduced e-mail address
	if (prefs.cloud_storage_email_encoded != saved.cloud_storage_email_encoded)
		free((void *)prefs.cloud_storage_email_encoded);
	// This has to follow the free above, since it overwrites the only pointer to the reduced
	// address.
	prefs = saved;
}

} // namespace
