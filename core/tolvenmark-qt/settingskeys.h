#ifndef CORE_TOLVENMARK_QT_SETTINGSKEYS_H
#define CORE_TOLVENMARK_QT_SETTINGSKEYS_H

// The stored keys of the settings groups, each spelled here once: the loader, the setters and
// sync() take the key and the prefs field from the same row. The default of a row is the same
// field of default_prefs.

#include "core/pref.h"
#include "core/tolvenmark-qt/settingsstore.h"

template <typename T> struct SettingKey {
	const char *key;
	T &(*field)(preferences &);

	T &of(preferences &p) const { return field(p); }
};

// A setter's steps for the row's field (see update_pref in settingsstore.h).
template <typename T> bool update_pref(const SettingKey<T> &k, T value, const QString &group)
{
	return update_pref(k.of(prefs), value, group, k.key);
}

namespace planner_keys
{
constexpr const char *group = "Planner";

constexpr SettingKey<bool> last_stop{"last_stop", [](preferences &p) -> bool & { return p.last_stop; }};
constexpr SettingKey<bool> verbatim_plan{"verbatim_plan",
					 [](preferences &p) -> bool & { return p.verbatim_plan; }};
constexpr SettingKey<bool> display_duration{"display_duration",
					    [](preferences &p) -> bool & { return p.display_duration; }};
constexpr SettingKey<bool> display_runtime{"display_runtime",
					   [](preferences &p) -> bool & { return p.display_runtime; }};
constexpr SettingKey<bool> display_transitions{
    "display_transitions", [](preferences &p) -> bool & { return p.display_transitions; }};
constexpr SettingKey<bool> display_variations{"display_variations",
					      [](preferences &p) -> bool & { return p.display_variations; }};
constexpr SettingKey<bool> safetystop{"safetystop", [](preferences &p) -> bool & { return p.safetystop; }};
constexpr SettingKey<bool> doo2breaks{"doo2breaks", [](preferences &p) -> bool & { return p.doo2breaks; }};
constexpr SettingKey<bool> switch_at_req_stop{"switch_at_req_stop",
					      [](preferences &p) -> bool & { return p.switch_at_req_stop; }};
constexpr SettingKey<bool> drop_stone_mode{"drop_stone_mode",
					   [](preferences &p) -> bool & { return p.drop_stone_mode; }};

constexpr SettingKey<int> reserve_gas{"reserve_gas", [](preferences &p) -> int & { return p.reserve_gas; }};
constexpr SettingKey<int> ascrate75{"ascrate75", [](preferences &p) -> int & { return p.ascrate75; }};
constexpr SettingKey<int> ascrate50{"ascrate50", [](preferences &p) -> int & { return p.ascrate50; }};
constexpr SettingKey<int> ascratestops{"ascratestops",
				       [](preferences &p) -> int & { return p.ascratestops; }};
constexpr SettingKey<int> ascratelast6m{"ascratelast6m",
					[](preferences &p) -> int & { return p.ascratelast6m; }};
constexpr SettingKey<int> descrate{"descrate", [](preferences &p) -> int & { return p.descrate; }};
constexpr SettingKey<int> sacfactor{"sacfactor", [](preferences &p) -> int & { return p.sacfactor; }};
constexpr SettingKey<int> problemsolvingtime{"problemsolvingtime",
					     [](preferences &p) -> int & { return p.problemsolvingtime; }};
constexpr SettingKey<int> bottompo2{"bottompo2", [](preferences &p) -> int & { return p.bottompo2; }};
constexpr SettingKey<int> decopo2{"decopo2", [](preferences &p) -> int & { return p.decopo2; }};
constexpr SettingKey<int> bestmixend{"bestmixend", [](preferences &p) -> int & { return p.bestmixend.mm; }};
constexpr SettingKey<int> min_switch_duration{"min_switch_duration",
					      [](preferences &p) -> int & { return p.min_switch_duration; }};
constexpr SettingKey<int> bottomsac{"bottomsac", [](preferences &p) -> int & { return p.bottomsac; }};
constexpr SettingKey<int> decosac{"decosac", [](preferences &p) -> int & { return p.decosac; }};
// Stored as its number.
constexpr SettingKey<deco_mode> deco{"deco_mode",
				     [](preferences &p) -> deco_mode & { return p.planner_deco_mode; }};

constexpr const SettingKey<bool> *flags[] = {
    &last_stop,		 &verbatim_plan, &display_duration, &display_runtime,	 &display_transitions,
    &display_variations, &safetystop,	 &doo2breaks,	    &switch_at_req_stop, &drop_stone_mode,
};
constexpr const SettingKey<int> *numbers[] = {
    &reserve_gas,	 &ascrate75, &ascrate50, &ascratestops, &ascratelast6m,	      &descrate,  &sacfactor,
    &problemsolvingtime, &bottompo2, &decopo2,	 &bestmixend,	&min_switch_duration, &bottomsac, &decosac,
};
} // namespace planner_keys

namespace animation_keys
{
constexpr const char *group = "Animations";

constexpr SettingKey<int> animation_speed{"animation_speed",
					  [](preferences &p) -> int & { return p.animation_speed; }};
} // namespace animation_keys

namespace location_keys
{
constexpr const char *group = "LocationService";

constexpr SettingKey<int> time_threshold{"time_threshold",
					 [](preferences &p) -> int & { return p.time_threshold; }};
constexpr SettingKey<int> distance_threshold{"distance_threshold",
					     [](preferences &p) -> int & { return p.distance_threshold; }};
constexpr const SettingKey<int> *numbers[] = {&time_threshold, &distance_threshold};
} // namespace location_keys

#endif
