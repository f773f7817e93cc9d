/*
 * Maps a device family to the two functions that serve it: one opens its device, the other creates
 * its parser. A single constant table holds the rows, and dc_family_find scans it and returns a
 * pointer to the matching one. The caller then works through the row's function pointers and needs
 * no knowledge of a driver's own parameter list. Small lambdas bridge the difference: they take
 * the common arguments and pass on just those the driver function accepts. A new family therefore
 * needs its driver's header here and a row in the table.
 */
#include "families.h"
#include "suunto_vyper.h"
#include "suunto_solution.h"
#include "suunto_parsers.h"
#include "suunto_eon.h"
#include "uwatec_smart.h"
#include "uwatec_meridian.h"
#include "scubapro_g2.h"
#include "suunto_vyper2.h"
#include "suunto_d9.h"
#include "shearwater.h"
#include "hw_ostc_parser.h"
#include "hw_ostc.h"
#include "hw_ostc3.h"
#include "atomics_cobalt.h"
#include "reefnet_common.h"
#include "cressi_edy.h"
#include "cressi_leonardo.h"
#include "mares_iconhd.h"
#include "uwatec_smart_parser.h"
#include "suunto_eonsteel.h"
#include "cochran_commander.h"
#include "oceanic_atom2.h"
#include "oceanic_atom2_parser.h"
#include "oceanic_veo250.h"
#include "oceanic_vtpro.h"
#include "mares_common.h"
#include "diverite_nitekq.h"
#include "citizen_aqualand.h"
#include "divesystem_idive.h"
#include "uwatec_memomouse.h"

// One row per family, in descriptor order: the family, an adaptor to its device open function (name
// and model from the descriptor) and one to its parser create function (model, serial and clock
// from the device or the descriptor).
namespace
{
// The values in a row follow the field order of dc_family_entry_t. The lambdas capture nothing,
// which is what lets them convert to plain function pointers, so a row cannot carry state of its
// own. Their parameters must stay those of dc_family_open_fn and dc_family_create_fn; one that the
// driver has no use for is left unnamed. The table has static storage, so a pointer to a row stays
// valid after the lookup returns.
const dc_family_entry_t g_families[] = {
    {DC_FAMILY_SUUNTO_SOLUTION,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     // The model is dropped because this open function takes only the port name. Rows whose
	     // driver needs the model while opening name that parameter and pass it on, as the one for
	     // DC_FAMILY_SUUNTO_D9 does.
	     return suunto_solution_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &) {
	     return suunto_solution_parser_create(out, c);
     }},
    {DC_FAMILY_SUUNTO_EON,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return suunto_eon_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &) {
	     // The final 0 is fixed for this family. The DC_FAMILY_SUUNTO_VYPER row calls the same
	     // parser with 1, so a change to that last parameter has to be carried through both rows.
	     return suunto_eon_parser_create(out, c, 0);
     }},
    {DC_FAMILY_SUUNTO_VYPER,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return suunto_vyper_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     // Model 1 goes to the Eon parser; any other number, 0 included, gets the Vyper parser.
	     // The choice rests on a.model alone, so a wrong model picks the wrong parser without an
	     // error at this point.
	     return a.model == 1 ? suunto_eon_parser_create(out, c, 1) : suunto_vyper_parser_create(out, c);
     }},
    {DC_FAMILY_SUUNTO_VYPER2,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return suunto_vyper2_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     // Shares its parser with DC_FAMILY_SUUNTO_D9, although the two families open through
	     // different functions. A change to that parser reaches both.
	     return suunto_d9_parser_create(out, c, a.model, a.serial);
     }},
    {DC_FAMILY_SUUNTO_D9,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int model) {
	     return suunto_d9_device_open(out, c, name, model);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return suunto_d9_parser_create(out, c, a.model, a.serial);
     }},
    {DC_FAMILY_SUUNTO_EONSTEEL,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int model) {
	     return suunto_eonsteel_device_open(out, c, name, model);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return suunto_eonsteel_parser_create(out, c, a.model);
     }},
    {DC_FAMILY_UWATEC_ALADIN,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return uwatec_aladin_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     // Aladin opens through its own function, but its dives go to the Memomouse parser. That
	     // parser takes both devtime and systime, so whoever fills dc_parser_args_t must set the
	     // pair beforehand; the adaptor checks neither.
	     return uwatec_memomouse_parser_create(out, c, a.devtime, a.systime);
     }},
    {DC_FAMILY_UWATEC_MEMOMOUSE,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return uwatec_memomouse_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return uwatec_memomouse_parser_create(out, c, a.devtime, a.systime);
     }},
    {DC_FAMILY_UWATEC_SMART,
     [](dc_device_t **out, dc_context_t *c, const char *, unsigned int) {
	     // The name is ignored because this open function takes none, so what the caller passes
	     // has no effect on which device is opened.
	     return uwatec_smart_device_open(out, c);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return uwatec_smart_parser_create(out, c, a.model, a.devtime, a.systime);
     }},
    {DC_FAMILY_UWATEC_MERIDIAN,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return uwatec_meridian_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     // The Smart, Meridian and G2 rows all create this parser and differ only in how they
	     // open. The family is not passed on, so the model is what the arguments offer to tell
	     // their dives apart.
	     return uwatec_smart_parser_create(out, c, a.model, a.devtime, a.systime);
     }},
    {DC_FAMILY_UWATEC_G2,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int model) {
	     // Unlike the Smart and Meridian adaptors, this one hands the model to the open function
	     // as well.
	     return scubapro_g2_device_open(out, c, name, model);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return uwatec_smart_parser_create(out, c, a.model, a.devtime, a.systime);
     }},
    {DC_FAMILY_REEFNET_SENSUS,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return reefnet_sensus_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     // The Reefnet parsers take the clock pair but no model, so a.model has no influence on
	     // these three rows.
	     return reefnet_sensus_parser_create(out, c, a.devtime, a.systime);
     }},
    {DC_FAMILY_REEFNET_SENSUSPRO,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return reefnet_sensuspro_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return reefnet_sensuspro_parser_create(out, c, a.devtime, a.systime);
     }},
    {DC_FAMILY_REEFNET_SENSUSULTRA,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return reefnet_sensusultra_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return reefnet_sensusultra_parser_create(out, c, a.devtime, a.systime);
     }},
    {DC_FAMILY_OCEANIC_VTPRO,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int model) {
	     return oceanic_vtpro_device_open(out, c, name, model);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return oceanic_vtpro_parser_create(out, c, a.model);
     }},
    {DC_FAMILY_OCEANIC_VEO250,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return oceanic_veo250_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return oceanic_veo250_parser_create(out, c, a.model);
     }},
    {DC_FAMILY_OCEANIC_ATOM2,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int model) {
	     return oceanic_atom2_device_open(out, c, name, model);
     },
     // The React Pro White stores its dives the way the Veo 250 family does.
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     // Only the parser differs for model 0x4354: it is still opened by
	     // oceanic_atom2_device_open like the rest of the family. The Veo 250 parser takes no
	     // serial, so a.serial is dropped on that branch.
	     return a.model == 0x4354 ? oceanic_veo250_parser_create(out, c, a.model)
				      : oceanic_atom2_parser_create(out, c, a.model, a.serial);
     }},
    {DC_FAMILY_MARES_NEMO,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return mares_nemo_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return mares_nemo_parser_create(out, c, a.model);
     }},
    {DC_FAMILY_MARES_PUCK,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return mares_puck_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     // Puck dives go to the Nemo parser. It learns the model but not the family, just as in
	     // the Nemo row.
	     return mares_nemo_parser_create(out, c, a.model);
     }},
    {DC_FAMILY_MARES_DARWIN,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int model) {
	     return mares_darwin_device_open(out, c, name, model);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return mares_darwin_parser_create(out, c, a.model);
     }},
    {DC_FAMILY_MARES_ICONHD,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return mares_iconhd_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return mares_iconhd_parser_create(out, c, a.model);
     }},
    {DC_FAMILY_HW_OSTC,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return hw_ostc_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     // The last argument is a fixed 0, so a.model does not reach this parser; the serial does.
	     return hw_ostc_parser_create(out, c, a.serial, 0);
     }},
    {DC_FAMILY_HW_FROG,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return hw_frog_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     // Serial comes before model here, the reverse of the Suunto D9, Oceanic Atom 2 and
	     // Shearwater calls. Both fields are unsigned int, so swapping them would still compile
	     // and quietly hand the parser the wrong values.
	     return hw_ostc3_parser_create(out, c, a.serial, a.model);
     }},
    {DC_FAMILY_HW_OSTC3,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return hw_ostc3_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return hw_ostc3_parser_create(out, c, a.serial, a.model);
     }},
    {DC_FAMILY_CRESSI_EDY,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return cressi_edy_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return cressi_edy_parser_create(out, c, a.model);
     }},
    {DC_FAMILY_CRESSI_LEONARDO,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return cressi_leonardo_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return cressi_leonardo_parser_create(out, c, a.model);
     }},
    {DC_FAMILY_ZEAGLE_N2ITION3,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return zeagle_n2ition3_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     // Created by the same function as in the Cressi Edy row; only opening the device is
	     // specific to this family.
	     return cressi_edy_parser_create(out, c, a.model);
     }},
    {DC_FAMILY_ATOMICS_COBALT,
     [](dc_device_t **out, dc_context_t *c, const char *, unsigned int) {
	     // As with Uwatec Smart, no port name reaches the driver. Its parser takes nothing from
	     // dc_parser_args_t either.
	     return atomics_cobalt_device_open(out, c);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &) {
	     return atomics_cobalt_parser_create(out, c);
     }},
    {DC_FAMILY_SHEARWATER_PREDATOR,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return shearwater_predator_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     // The Predator and Petrel rows share this parser, with the model ahead of the serial in
	     // both.
	     return shearwater_common_parser_create(out, c, a.model, a.serial);
     }},
    {DC_FAMILY_SHEARWATER_PETREL,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return shearwater_petrel_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return shearwater_common_parser_create(out, c, a.model, a.serial);
     }},
    {DC_FAMILY_DIVERITE_NITEKQ,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return diverite_nitekq_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &) {
	     return diverite_nitekq_parser_create(out, c);
     }},
    {DC_FAMILY_CITIZEN_AQUALAND,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return citizen_aqualand_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &) {
	     return citizen_aqualand_parser_create(out, c);
     }},
    {DC_FAMILY_DIVESYSTEM_IDIVE,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int model) {
	     return divesystem_idive_device_open(out, c, name, model);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return divesystem_idive_parser_create(out, c, a.model);
     }},
    {DC_FAMILY_COCHRAN_COMMANDER,
     [](dc_device_t **out, dc_context_t *c, const char *name, unsigned int) {
	     return cochran_commander_device_open(out, c, name);
     },
     [](dc_parser_t **out, dc_context_t *c, const dc_parser_args_t &a) {
	     return cochran_commander_parser_create(out, c, a.model);
     }},
};
} // namespace

// Compares the rows in table order and stops at the first match. Each family has one row at
// present, so the position of a row does not affect the result; a second row for the same family
// would never be reached.
const dc_family_entry_t *dc_family_find(dc_family_t family)
{
	// Bound by reference because the address of the row is returned. With a plain copy the caller
	// would get a pointer to a loop variable that no longer exists.
	for (const auto &row : g_families) {
		if (row.family == family)
			return &row;
	}
	// Reached when no row carries the family, for instance after a new enum value was added
	// without a row. Callers must test for null before they use open or create.
	return nullptr;
}
