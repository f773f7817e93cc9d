/*
 * Registers the enumeration metatypes once per process, however many settings groups ask for it.
 */
#include "core/tolvenmark-qt/settingstypes.h"

void register_settings_types()
{
	// A local static is initialised once, even when threads race, so repeated calls cost next to
	// nothing.
	static const bool registered = [] {
		qRegisterMetaType<deco_mode>("deco_mode");
		qRegisterMetaType<taxonomy_category>("taxonomy_category");
		return true;
	}();
	(void)registered;
}
