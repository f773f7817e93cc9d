#include "core/appstate.h"

#include <string.h>

#include <mutex>
#include <string>

#include "core/pref.h"

static std::mutex appStateLock;
static std::string currentApplicationState;

char *getCurrentAppState()
{
	std::lock_guard<std::mutex> guard(appStateLock);
	return strdup(currentApplicationState.c_str());
}

void setCurrentAppState(const char *state)
{
	std::lock_guard<std::mutex> guard(appStateLock);
	currentApplicationState = state ? state : "";
}

bool in_planner()
{
	std::lock_guard<std::mutex> guard(appStateLock);
	return currentApplicationState == "PlanDive" || currentApplicationState == "EditPlannedDive";
}

enum deco_mode decoMode()
{
	return in_planner() ? prefs.planner_deco_mode : prefs.display_deco_mode;
}
