#include "core/appstate.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/pref.h"

static std::mutex appStateLock;
static std::string currentApplicationState;
// Asked for every segment of a plan: kept apart from the state's text so it needs no lock.
static std::atomic<bool> planning{false};

char *getCurrentAppState()
{
	std::lock_guard<std::mutex> guard(appStateLock);
	return strdup(currentApplicationState.c_str());
}

void setCurrentAppState(const char *state)
{
	std::lock_guard<std::mutex> guard(appStateLock);
	currentApplicationState = state ? state : "";
	planning.store(currentApplicationState == "PlanDive" || currentApplicationState == "EditPlannedDive",
		       std::memory_order_release);
}

bool in_planner()
{
	return planning.load(std::memory_order_acquire);
}

enum deco_mode decoMode()
{
	return in_planner() ? prefs.planner_deco_mode : prefs.display_deco_mode;
}
