#ifndef CORE_APPSTATE_H
#define CORE_APPSTATE_H

// The application state the pages set ("PlanDive", "EditPlannedDive", ...): the deco
// calculations follow the planner's model while a plan is made or edited.

#include "core/pref.h"

char *getCurrentAppState(); // heap copy, the caller frees it
void setCurrentAppState(const char *state);
bool in_planner();
enum deco_mode decoMode();

#endif
