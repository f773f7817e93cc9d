/*
 * Holds the table of supported dive computers and gives access to it through an iterator and a set
 * of getters. The iterator hands out pointers straight into the constant table, one row per call.
 * Descriptors can also be built on the heap with dc_descriptor_new, and both kinds go through the
 * same getters. dc_descriptor_free tells them apart by address, so it accepts either. The
 * transport is not stored in a row but worked out from the family.
 */
#include "dclib/descriptor.h"

#include "iterator-private.h"

#include <cstdlib>
#include <cstring>
#include <functional>

// The model number has a meaning only within its family, and the pair need not be unique: Galileo
// Sol, Luna and Terra are all model 17 of one family. A name is no key either, since the OSTC 2
// appears with models 17, 19 and 27. In table rows the two strings are literals; in records from
// dc_descriptor_new they are heap copies owned by the record.
struct dc_descriptor_t {
	const char *vendor;
	const char *product;
	dc_family_t type;
	unsigned int model;
	unsigned int serial;
};

namespace
{

// Rows of one family are contiguous; the order is the order callers meet vendors and products.
const dc_descriptor_t g_descriptors[] = {
    {"Suunto", "Solution", DC_FAMILY_SUUNTO_SOLUTION, 0, 0},
    {"Suunto", "Eon", DC_FAMILY_SUUNTO_EON, 0, 0},
    {"Suunto", "Solution Alpha", DC_FAMILY_SUUNTO_EON, 0, 0},
    {"Suunto", "Solution Nitrox", DC_FAMILY_SUUNTO_EON, 0, 0},
    {"Suunto", "Spyder", DC_FAMILY_SUUNTO_VYPER, 1, 0},
    {"Suunto", "Stinger", DC_FAMILY_SUUNTO_VYPER, 3, 0},
    {"Suunto", "Mosquito", DC_FAMILY_SUUNTO_VYPER, 4, 0},
    {"Suunto", "D3", DC_FAMILY_SUUNTO_VYPER, 5, 0},
    {"Suunto", "Vyper", DC_FAMILY_SUUNTO_VYPER, 10, 0},
    {"Suunto", "Vytec", DC_FAMILY_SUUNTO_VYPER, 11, 0},
    {"Suunto", "Cobra", DC_FAMILY_SUUNTO_VYPER, 12, 0},
    {"Suunto", "Gekko", DC_FAMILY_SUUNTO_VYPER, 13, 0},
    {"Suunto", "Zoop", DC_FAMILY_SUUNTO_VYPER, 22, 0},
    {"Suunto", "Vyper 2", DC_FAMILY_SUUNTO_VYPER2, 16, 0},
    {"Suunto", "Cobra 2", DC_FAMILY_SUUNTO_VYPER2, 17, 0},
    {"Suunto", "Vyper Air", DC_FAMILY_SUUNTO_VYPER2, 19, 0},
    {"Suunto", "Cobra 3", DC_FAMILY_SUUNTO_VYPER2, 20, 0},
    {"Suunto", "HelO2", DC_FAMILY_SUUNTO_VYPER2, 21, 0},
    {"Suunto", "D9", DC_FAMILY_SUUNTO_D9, 14, 0},
    {"Suunto", "D6", DC_FAMILY_SUUNTO_D9, 15, 0},
    {"Suunto", "D4", DC_FAMILY_SUUNTO_D9, 18, 0},
    {"Suunto", "D4i", DC_FAMILY_SUUNTO_D9, 25, 0},
    {"Suunto", "D6i", DC_FAMILY_SUUNTO_D9, 26, 0},
    {"Suunto", "D9tx", DC_FAMILY_SUUNTO_D9, 27, 0},
    {"Suunto", "DX", DC_FAMILY_SUUNTO_D9, 28, 0},
    {"Suunto", "Vyper Novo", DC_FAMILY_SUUNTO_D9, 29, 0},
    {"Suunto", "Zoop Novo", DC_FAMILY_SUUNTO_D9, 30, 0},
    {"Suunto", "D4f", DC_FAMILY_SUUNTO_D9, 32, 0},
    {"Suunto", "EON Steel", DC_FAMILY_SUUNTO_EONSTEEL, 0, 0},
    {"Suunto", "EON Core", DC_FAMILY_SUUNTO_EONSTEEL, 1, 0},
    {"Uwatec", "Aladin Air Twin", DC_FAMILY_UWATEC_ALADIN, 28, 0},
    {"Uwatec", "Aladin Sport Plus", DC_FAMILY_UWATEC_ALADIN, 62, 0},
    {"Uwatec", "Aladin Pro", DC_FAMILY_UWATEC_ALADIN, 63, 0},
    {"Uwatec", "Aladin Air Z", DC_FAMILY_UWATEC_ALADIN, 68, 0},
    {"Uwatec", "Aladin Air Z O2", DC_FAMILY_UWATEC_ALADIN, 164, 0},
    {"Uwatec", "Aladin Air Z Nitrox", DC_FAMILY_UWATEC_ALADIN, 244, 0},
    {"Uwatec", "Aladin Pro Ultra", DC_FAMILY_UWATEC_ALADIN, 255, 0},
    {"Uwatec", "Memomouse", DC_FAMILY_UWATEC_MEMOMOUSE, 0, 0},
    {"Uwatec", "Smart Pro", DC_FAMILY_UWATEC_SMART, 16, 0},
    {"Uwatec", "Galileo Sol", DC_FAMILY_UWATEC_SMART, 17, 0},
    {"Uwatec", "Galileo Luna", DC_FAMILY_UWATEC_SMART, 17, 0},
    {"Uwatec", "Galileo Terra", DC_FAMILY_UWATEC_SMART, 17, 0},
    {"Uwatec", "Aladin Tec", DC_FAMILY_UWATEC_SMART, 18, 0},
    {"Uwatec", "Aladin Prime", DC_FAMILY_UWATEC_SMART, 18, 0},
    {"Uwatec", "Aladin Tec 2G", DC_FAMILY_UWATEC_SMART, 19, 0},
    {"Uwatec", "Aladin 2G", DC_FAMILY_UWATEC_SMART, 19, 0},
    {"Subgear", "XP-10", DC_FAMILY_UWATEC_SMART, 19, 0},
    {"Uwatec", "Smart Com", DC_FAMILY_UWATEC_SMART, 20, 0},
    {"Uwatec", "Aladin 2G", DC_FAMILY_UWATEC_SMART, 21, 0},
    {"Uwatec", "Aladin Tec 3G", DC_FAMILY_UWATEC_SMART, 21, 0},
    {"Uwatec", "Aladin Sport", DC_FAMILY_UWATEC_SMART, 21, 0},
    {"Subgear", "XP-3G", DC_FAMILY_UWATEC_SMART, 21, 0},
    {"Uwatec", "Smart Tec", DC_FAMILY_UWATEC_SMART, 24, 0},
    {"Uwatec", "Galileo Trimix", DC_FAMILY_UWATEC_SMART, 25, 0},
    {"Uwatec", "Smart Z", DC_FAMILY_UWATEC_SMART, 28, 0},
    {"Subgear", "XP Air", DC_FAMILY_UWATEC_SMART, 28, 0},
    {"Scubapro", "Meridian", DC_FAMILY_UWATEC_MERIDIAN, 32, 0},
    {"Scubapro", "Mantis", DC_FAMILY_UWATEC_MERIDIAN, 32, 0},
    {"Scubapro", "Chromis", DC_FAMILY_UWATEC_MERIDIAN, 36, 0},
    {"Scubapro", "Mantis 2", DC_FAMILY_UWATEC_MERIDIAN, 38, 0},
    {"Scubapro", "Aladin Sport Matrix", DC_FAMILY_UWATEC_G2, 23, 0},
    {"Scubapro", "Aladin Square", DC_FAMILY_UWATEC_G2, 34, 0},
    {"Scubapro", "G2", DC_FAMILY_UWATEC_G2, 50, 0},
    {"Reefnet", "Sensus", DC_FAMILY_REEFNET_SENSUS, 1, 0},
    {"Reefnet", "Sensus Pro", DC_FAMILY_REEFNET_SENSUSPRO, 2, 0},
    {"Reefnet", "Sensus Ultra", DC_FAMILY_REEFNET_SENSUSULTRA, 3, 0},
    {"Aeris", "500 AI", DC_FAMILY_OCEANIC_VTPRO, 0x4151, 0},
    {"Oceanic", "Versa Pro", DC_FAMILY_OCEANIC_VTPRO, 0x4155, 0},
    {"Aeris", "Atmos 2", DC_FAMILY_OCEANIC_VTPRO, 0x4158, 0},
    {"Oceanic", "Pro Plus 2", DC_FAMILY_OCEANIC_VTPRO, 0x4159, 0},
    {"Aeris", "Atmos AI", DC_FAMILY_OCEANIC_VTPRO, 0x4244, 0},
    {"Oceanic", "VT Pro", DC_FAMILY_OCEANIC_VTPRO, 0x4245, 0},
    {"Sherwood", "Wisdom", DC_FAMILY_OCEANIC_VTPRO, 0x4246, 0},
    {"Aeris", "Elite", DC_FAMILY_OCEANIC_VTPRO, 0x424F, 0},
    {"Genesis", "React Pro", DC_FAMILY_OCEANIC_VEO250, 0x4247, 0},
    {"Oceanic", "Veo 200", DC_FAMILY_OCEANIC_VEO250, 0x424B, 0},
    {"Oceanic", "Veo 250", DC_FAMILY_OCEANIC_VEO250, 0x424C, 0},
    {"Seemann", "XP5", DC_FAMILY_OCEANIC_VEO250, 0x4251, 0},
    {"Oceanic", "Veo 180", DC_FAMILY_OCEANIC_VEO250, 0x4252, 0},
    {"Aeris", "XR-2", DC_FAMILY_OCEANIC_VEO250, 0x4255, 0},
    {"Sherwood", "Insight", DC_FAMILY_OCEANIC_VEO250, 0x425A, 0},
    {"Hollis", "DG02", DC_FAMILY_OCEANIC_VEO250, 0x4352, 0},
    {"Oceanic", "Atom 1.0", DC_FAMILY_OCEANIC_ATOM2, 0x4250, 0},
    {"Aeris", "Epic", DC_FAMILY_OCEANIC_ATOM2, 0x4257, 0},
    {"Oceanic", "VT3", DC_FAMILY_OCEANIC_ATOM2, 0x4258, 0},
    {"Aeris", "Elite T3", DC_FAMILY_OCEANIC_ATOM2, 0x4259, 0},
    {"Oceanic", "Atom 2.0", DC_FAMILY_OCEANIC_ATOM2, 0x4342, 0},
    {"Oceanic", "Geo", DC_FAMILY_OCEANIC_ATOM2, 0x4344, 0},
    {"Aeris", "Manta", DC_FAMILY_OCEANIC_ATOM2, 0x4345, 0},
    {"Aeris", "XR-1 NX", DC_FAMILY_OCEANIC_ATOM2, 0x4346, 0},
    {"Oceanic", "Datamask", DC_FAMILY_OCEANIC_ATOM2, 0x4347, 0},
    {"Aeris", "Compumask", DC_FAMILY_OCEANIC_ATOM2, 0x4348, 0},
    {"Aeris", "F10", DC_FAMILY_OCEANIC_ATOM2, 0x434D, 0},
    {"Oceanic", "OC1", DC_FAMILY_OCEANIC_ATOM2, 0x434E, 0},
    {"Sherwood", "Wisdom 2", DC_FAMILY_OCEANIC_ATOM2, 0x4350, 0},
    {"Sherwood", "Insight 2", DC_FAMILY_OCEANIC_ATOM2, 0x4353, 0},
    {"Genesis", "React Pro White", DC_FAMILY_OCEANIC_ATOM2, 0x4354, 0},
    {"Tusa", "Element II (IQ-750)", DC_FAMILY_OCEANIC_ATOM2, 0x4357, 0},
    {"Oceanic", "Veo 1.0", DC_FAMILY_OCEANIC_ATOM2, 0x4358, 0},
    {"Oceanic", "Veo 2.0", DC_FAMILY_OCEANIC_ATOM2, 0x4359, 0},
    {"Oceanic", "Veo 3.0", DC_FAMILY_OCEANIC_ATOM2, 0x435A, 0},
    {"Tusa", "Zen (IQ-900)", DC_FAMILY_OCEANIC_ATOM2, 0x4441, 0},
    {"Tusa", "Zen Air (IQ-950)", DC_FAMILY_OCEANIC_ATOM2, 0x4442, 0},
    {"Aeris", "Atmos AI 2", DC_FAMILY_OCEANIC_ATOM2, 0x4443, 0},
    {"Oceanic", "Pro Plus 2.1", DC_FAMILY_OCEANIC_ATOM2, 0x4444, 0},
    {"Oceanic", "Geo 2.0", DC_FAMILY_OCEANIC_ATOM2, 0x4446, 0},
    {"Oceanic", "VT4", DC_FAMILY_OCEANIC_ATOM2, 0x4447, 0},
    {"Oceanic", "OC1", DC_FAMILY_OCEANIC_ATOM2, 0x4449, 0},
    {"Beuchat", "Voyager 2G", DC_FAMILY_OCEANIC_ATOM2, 0x444B, 0},
    {"Oceanic", "Atom 3.0", DC_FAMILY_OCEANIC_ATOM2, 0x444C, 0},
    {"Hollis", "DG03", DC_FAMILY_OCEANIC_ATOM2, 0x444D, 0},
    {"Oceanic", "OCS", DC_FAMILY_OCEANIC_ATOM2, 0x4450, 0},
    {"Oceanic", "OC1", DC_FAMILY_OCEANIC_ATOM2, 0x4451, 0},
    {"Oceanic", "VT 4.1", DC_FAMILY_OCEANIC_ATOM2, 0x4452, 0},
    {"Aeris", "Epic", DC_FAMILY_OCEANIC_ATOM2, 0x4453, 0},
    {"Aeris", "Elite T3", DC_FAMILY_OCEANIC_ATOM2, 0x4455, 0},
    {"Oceanic", "Atom 3.1", DC_FAMILY_OCEANIC_ATOM2, 0x4456, 0},
    {"Aeris", "A300 AI", DC_FAMILY_OCEANIC_ATOM2, 0x4457, 0},
    {"Sherwood", "Wisdom 3", DC_FAMILY_OCEANIC_ATOM2, 0x4458, 0},
    {"Aeris", "A300", DC_FAMILY_OCEANIC_ATOM2, 0x445A, 0},
    {"Hollis", "TX1", DC_FAMILY_OCEANIC_ATOM2, 0x4542, 0},
    {"Beuchat", "Mundial 2", DC_FAMILY_OCEANIC_ATOM2, 0x4543, 0},
    {"Sherwood", "Amphos", DC_FAMILY_OCEANIC_ATOM2, 0x4545, 0},
    {"Sherwood", "Amphos Air", DC_FAMILY_OCEANIC_ATOM2, 0x4546, 0},
    {"Oceanic", "Pro Plus 3", DC_FAMILY_OCEANIC_ATOM2, 0x4548, 0},
    {"Aeris", "F11", DC_FAMILY_OCEANIC_ATOM2, 0x4549, 0},
    {"Oceanic", "OCi", DC_FAMILY_OCEANIC_ATOM2, 0x454B, 0},
    {"Aeris", "A300CS", DC_FAMILY_OCEANIC_ATOM2, 0x454C, 0},
    {"Beuchat", "Mundial 3", DC_FAMILY_OCEANIC_ATOM2, 0x4550, 0},
    {"Oceanic", "F10", DC_FAMILY_OCEANIC_ATOM2, 0x4553, 0},
    {"Oceanic", "F11", DC_FAMILY_OCEANIC_ATOM2, 0x4554, 0},
    {"Subgear", "XP-Air", DC_FAMILY_OCEANIC_ATOM2, 0x4555, 0},
    {"Sherwood", "Vision", DC_FAMILY_OCEANIC_ATOM2, 0x4556, 0},
    {"Oceanic", "VTX", DC_FAMILY_OCEANIC_ATOM2, 0x4557, 0},
    {"Aqualung", "i300", DC_FAMILY_OCEANIC_ATOM2, 0x4559, 0},
    {"Aqualung", "i750TC", DC_FAMILY_OCEANIC_ATOM2, 0x455A, 0},
    {"Aqualung", "i450T", DC_FAMILY_OCEANIC_ATOM2, 0x4641, 0},
    {"Aqualung", "i550", DC_FAMILY_OCEANIC_ATOM2, 0x4642, 0},
    {"Aqualung", "i200", DC_FAMILY_OCEANIC_ATOM2, 0x4646, 0},
    {"Mares", "Nemo", DC_FAMILY_MARES_NEMO, 0, 0},
    {"Mares", "Nemo Steel", DC_FAMILY_MARES_NEMO, 0, 0},
    {"Mares", "Nemo Titanium", DC_FAMILY_MARES_NEMO, 0, 0},
    {"Mares", "Nemo Excel", DC_FAMILY_MARES_NEMO, 17, 0},
    {"Mares", "Nemo Apneist", DC_FAMILY_MARES_NEMO, 18, 0},
    {"Mares", "Puck", DC_FAMILY_MARES_PUCK, 7, 0},
    {"Mares", "Puck Air", DC_FAMILY_MARES_PUCK, 19, 0},
    {"Mares", "Nemo Air", DC_FAMILY_MARES_PUCK, 4, 0},
    {"Mares", "Nemo Wide", DC_FAMILY_MARES_PUCK, 1, 0},
    {"Mares", "Darwin", DC_FAMILY_MARES_DARWIN, 0, 0},
    {"Mares", "M1", DC_FAMILY_MARES_DARWIN, 0, 0},
    {"Mares", "M2", DC_FAMILY_MARES_DARWIN, 0, 0},
    {"Mares", "Darwin Air", DC_FAMILY_MARES_DARWIN, 1, 0},
    {"Mares", "Airlab", DC_FAMILY_MARES_DARWIN, 1, 0},
    {"Mares", "Matrix", DC_FAMILY_MARES_ICONHD, 15, 0},
    {"Mares", "Smart", DC_FAMILY_MARES_ICONHD, 16, 0},
    {"Mares", "Smart Apnea", DC_FAMILY_MARES_ICONHD, 0x10010, 0},
    {"Mares", "Icon HD", DC_FAMILY_MARES_ICONHD, 20, 0},
    {"Mares", "Icon HD Net Ready", DC_FAMILY_MARES_ICONHD, 21, 0},
    {"Mares", "Puck Pro", DC_FAMILY_MARES_ICONHD, 24, 0},
    {"Mares", "Nemo Wide 2", DC_FAMILY_MARES_ICONHD, 25, 0},
    {"Mares", "Puck 2", DC_FAMILY_MARES_ICONHD, 31, 0},
    {"Mares", "Quad", DC_FAMILY_MARES_ICONHD, 41, 0},
    {"Heinrichs Weikamp", "OSTC", DC_FAMILY_HW_OSTC, 0, 0},
    {"Heinrichs Weikamp", "OSTC Mk2", DC_FAMILY_HW_OSTC, 1, 0},
    {"Heinrichs Weikamp", "OSTC 2N", DC_FAMILY_HW_OSTC, 2, 0},
    {"Heinrichs Weikamp", "OSTC 2C", DC_FAMILY_HW_OSTC, 3, 0},
    {"Heinrichs Weikamp", "Frog", DC_FAMILY_HW_FROG, 0, 0},
    {"Heinrichs Weikamp", "OSTC 2", DC_FAMILY_HW_OSTC3, 17, 0},
    {"Heinrichs Weikamp", "OSTC 2", DC_FAMILY_HW_OSTC3, 19, 0},
    {"Heinrichs Weikamp", "OSTC 2", DC_FAMILY_HW_OSTC3, 27, 0},
    {"Heinrichs Weikamp", "OSTC 3", DC_FAMILY_HW_OSTC3, 10, 0},
    {"Heinrichs Weikamp", "OSTC Plus", DC_FAMILY_HW_OSTC3, 19, 0},
    {"Heinrichs Weikamp", "OSTC Plus", DC_FAMILY_HW_OSTC3, 26, 0},
    {"Heinrichs Weikamp", "OSTC 4", DC_FAMILY_HW_OSTC3, 59, 0},
    {"Heinrichs Weikamp", "OSTC cR", DC_FAMILY_HW_OSTC3, 5, 0},
    {"Heinrichs Weikamp", "OSTC cR", DC_FAMILY_HW_OSTC3, 7, 0},
    {"Heinrichs Weikamp", "OSTC Sport", DC_FAMILY_HW_OSTC3, 18, 0},
    {"Heinrichs Weikamp", "OSTC Sport", DC_FAMILY_HW_OSTC3, 19, 0},
    {"Tusa", "IQ-700", DC_FAMILY_CRESSI_EDY, 5, 0},
    {"Cressi", "Edy", DC_FAMILY_CRESSI_EDY, 8, 0},
    {"Cressi", "Leonardo", DC_FAMILY_CRESSI_LEONARDO, 1, 0},
    {"Cressi", "Giotto", DC_FAMILY_CRESSI_LEONARDO, 4, 0},
    {"Cressi", "Newton", DC_FAMILY_CRESSI_LEONARDO, 5, 0},
    {"Cressi", "Drake", DC_FAMILY_CRESSI_LEONARDO, 6, 0},
    {"Zeagle", "N2iTiON3", DC_FAMILY_ZEAGLE_N2ITION3, 0, 0},
    {"Apeks", "Quantum X", DC_FAMILY_ZEAGLE_N2ITION3, 0, 0},
    {"Dive Rite", "NiTek Trio", DC_FAMILY_ZEAGLE_N2ITION3, 0, 0},
    {"Scubapro", "XTender 5", DC_FAMILY_ZEAGLE_N2ITION3, 0, 0},
    {"Atomic Aquatics", "Cobalt", DC_FAMILY_ATOMICS_COBALT, 0, 0},
    {"Atomic Aquatics", "Cobalt 2", DC_FAMILY_ATOMICS_COBALT, 2, 0},
    {"Shearwater", "Predator", DC_FAMILY_SHEARWATER_PREDATOR, 2, 0},
    {"Shearwater", "Petrel", DC_FAMILY_SHEARWATER_PETREL, 3, 0},
    {"Shearwater", "Petrel 2", DC_FAMILY_SHEARWATER_PETREL, 3, 0},
    {"Shearwater", "Nerd", DC_FAMILY_SHEARWATER_PETREL, 4, 0},
    {"Shearwater", "Nerd 2", DC_FAMILY_SHEARWATER_PETREL, 4, 0},
    {"Shearwater", "Perdix", DC_FAMILY_SHEARWATER_PETREL, 5, 0},
    {"Shearwater", "Perdix AI", DC_FAMILY_SHEARWATER_PETREL, 6, 0},
    {"Dive Rite", "NiTek Q", DC_FAMILY_DIVERITE_NITEKQ, 0, 0},
    {"Citizen", "Hyper Aqualand", DC_FAMILY_CITIZEN_AQUALAND, 0, 0},
    {"DiveSystem", "Orca", DC_FAMILY_DIVESYSTEM_IDIVE, 2, 0},
    {"DiveSystem", "iDive Pro", DC_FAMILY_DIVESYSTEM_IDIVE, 3, 0},
    {"DiveSystem", "iDive DAN", DC_FAMILY_DIVESYSTEM_IDIVE, 4, 0},
    {"DiveSystem", "iDive Tech", DC_FAMILY_DIVESYSTEM_IDIVE, 5, 0},
    {"DiveSystem", "iDive Reb", DC_FAMILY_DIVESYSTEM_IDIVE, 6, 0},
    {"DiveSystem", "iDive Stealth", DC_FAMILY_DIVESYSTEM_IDIVE, 7, 0},
    {"DiveSystem", "iDive Free", DC_FAMILY_DIVESYSTEM_IDIVE, 8, 0},
    {"DiveSystem", "iDive Easy", DC_FAMILY_DIVESYSTEM_IDIVE, 9, 0},
    {"DiveSystem", "iDive X3M", DC_FAMILY_DIVESYSTEM_IDIVE, 10, 0},
    {"DiveSystem", "iDive Deep", DC_FAMILY_DIVESYSTEM_IDIVE, 11, 0},
    {"Ratio", "iX3M Easy", DC_FAMILY_DIVESYSTEM_IDIVE, 34, 0},
    {"Ratio", "iX3M Deep", DC_FAMILY_DIVESYSTEM_IDIVE, 35, 0},
    {"Ratio", "iX3M Tech+", DC_FAMILY_DIVESYSTEM_IDIVE, 36, 0},
    {"Ratio", "iX3M Reb", DC_FAMILY_DIVESYSTEM_IDIVE, 37, 0},
    {"Ratio", "iX3M Pro Easy", DC_FAMILY_DIVESYSTEM_IDIVE, 50, 0},
    {"Ratio", "iX3M Pro Deep", DC_FAMILY_DIVESYSTEM_IDIVE, 52, 0},
    {"Ratio", "iX3M Pro Tech+", DC_FAMILY_DIVESYSTEM_IDIVE, 53, 0},
    {"Ratio", "iDive Free", DC_FAMILY_DIVESYSTEM_IDIVE, 64, 0},
    {"Ratio", "iDive Easy", DC_FAMILY_DIVESYSTEM_IDIVE, 66, 0},
    {"Ratio", "iDive Deep", DC_FAMILY_DIVESYSTEM_IDIVE, 68, 0},
    {"Ratio", "iDive Tech+", DC_FAMILY_DIVESYSTEM_IDIVE, 69, 0},
    {"Cochran", "Commander TM", DC_FAMILY_COCHRAN_COMMANDER, 0, 0},
    {"Cochran", "Commander I", DC_FAMILY_COCHRAN_COMMANDER, 1, 0},
    {"Cochran", "Commander II", DC_FAMILY_COCHRAN_COMMANDER, 2, 0},
    {"Cochran", "EMC-14", DC_FAMILY_COCHRAN_COMMANDER, 3, 0},
    {"Cochran", "EMC-16", DC_FAMILY_COCHRAN_COMMANDER, 4, 0},
    {"Cochran", "EMC-20H", DC_FAMILY_COCHRAN_COMMANDER, 5, 0},
};

// Taken from the array itself, so the end of the iteration follows the table when rows are added
// or removed.
constexpr unsigned int descriptor_count = sizeof(g_descriptors) / sizeof(g_descriptors[0]);
// A row that is lost or added by accident stops the build. A deliberate change to the table has to
// change this number as well.
static_assert(descriptor_count == 226, "the descriptor table has 226 rows");

// The base must stay the first member, since the iterator functions receive a pointer to it and
// cast it back to this type. The other member is the index of the row to hand out next, from 0 up
// to descriptor_count.
struct dc_descriptor_iterator_t {
	dc_iterator_t base;
	unsigned int current;
};

// The untyped output must point to a variable of type const dc_descriptor_t *, because the cast
// below cannot check it. What is stored there is the address of the table row and not a copy, so
// it stays valid after the iterator is gone and the caller has nothing to release.
dc_status_t dc_descriptor_iterator_next(dc_iterator_t *abstract, void *out)
{
	auto *iterator = reinterpret_cast<dc_descriptor_iterator_t *>(abstract);
	// Once the index has reached 226 it is no longer advanced, so each further call gives the same
	// answer and leaves the output untouched.
	if (iterator->current >= descriptor_count)
		return DC_STATUS_DONE;
	*static_cast<const dc_descriptor_t **>(out) = &g_descriptors[iterator->current++];
	return DC_STATUS_SUCCESS;
}

dc_status_t dc_descriptor_iterator_free(dc_iterator_t *iterator)
{
	// The iterator is a single block from malloc and owns nothing else. The rows it has handed out
	// are not affected.
	free(iterator);
	return DC_STATUS_SUCCESS;
}

} // namespace

// The entries are matched by position, release first and step second. The extern "C" in front also
// gives the constant external linkage, which a const object at namespace scope would not have by
// default.
extern "C" const dc_iterator_vtable_t dc_descriptor_iterator_vtable = {
    dc_descriptor_iterator_free,
    dc_descriptor_iterator_next,
};

// Creates an iterator that stands before the first row. Iterators share only the constant table,
// so several can run at the same time without disturbing each other. On failure the output is not
// written.
extern "C" dc_status_t dc_descriptor_iterator(dc_iterator_t **out)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *iterator = static_cast<dc_descriptor_iterator_t *>(malloc(sizeof(dc_descriptor_iterator_t)));
	if (iterator == nullptr)
		return DC_STATUS_NOMEMORY;
	// malloc leaves the block uninitialised, so both members have to be set before the pointer is
	// given out. Without the vtable the generic iterator calls could not find the two functions
	// above.
	iterator->base.vtable = &dc_descriptor_iterator_vtable;
	iterator->current = 0;
	*out = &iterator->base;
	return DC_STATUS_SUCCESS;
}

namespace
{
// Decides by address alone and reads nothing through the pointer, so it works for heap records and
// table rows alike. The end is exclusive: the address just past the last row does not count as a
// row.
bool is_table_row(const dc_descriptor_t *descriptor)
{
	const dc_descriptor_t *end = g_descriptors + sizeof(g_descriptors) / sizeof(g_descriptors[0]);
	// The built-in < gives no specified result for pointers into different objects, which is the
	// case for a heap record. std::less is guaranteed to order all pointers consistently.
	std::less<const dc_descriptor_t *> before;
	return !before(descriptor, g_descriptors) && before(descriptor, end);
}
} // namespace

// Builds a descriptor that is not tied to the table. Family and model are taken as given and not
// looked up, so a combination that no row has is possible. The caller owns the result and releases
// it with dc_descriptor_free; null means that a name was missing or memory ran out.
extern "C" dc_descriptor_t *dc_descriptor_new(const char *vendor, const char *product, dc_family_t type,
					      unsigned int model)
{
	if (vendor == nullptr || product == nullptr)
		return nullptr;
	// The zeroed block matters twice: the serial, which is not set below, stays 0, and a string
	// that could not be copied is null when the record is released.
	auto *descriptor = static_cast<dc_descriptor_t *>(calloc(1, sizeof(dc_descriptor_t)));
	if (descriptor == nullptr)
		return nullptr;
	// The names are copied, so the caller may change or free its own strings afterwards. That is
	// also what allows dc_descriptor_free to release them.
	descriptor->vendor = strdup(vendor);
	descriptor->product = strdup(product);
	descriptor->type = type;
	descriptor->model = model;
	// Both copies are made before this single test. If just one failed, dc_descriptor_free
	// releases the other one, and free() ignores the null.
	if (descriptor->vendor == nullptr || descriptor->product == nullptr) {
		dc_descriptor_free(descriptor);
		return nullptr;
	}
	return descriptor;
}

// Table rows are constant; only records made by dc_descriptor_new are released.
extern "C" void dc_descriptor_free(dc_descriptor_t *descriptor)
{
	// The row test has to come before the first free(), because neither the rows nor their string
	// literals come from the heap. It lets a caller pass on a descriptor without knowing where it
	// came from; for a row the call does nothing.
	if (descriptor == nullptr || is_table_row(descriptor))
		return;
	// The strings are const in the record because rows point to literals. Past the test above they
	// can only be the copies made by strdup, so the const may be cast away.
	free(const_cast<char *>(descriptor->vendor));
	free(const_cast<char *>(descriptor->product));
	// The record goes last, since the two pointers above are read from it.
	free(descriptor);
}

// The string belongs to the descriptor. For a table row it lasts as long as the program, for a
// record from dc_descriptor_new only until that record is freed.
extern "C" const char *dc_descriptor_get_vendor(const dc_descriptor_t *descriptor)
{
	return descriptor ? descriptor->vendor : nullptr;
}

// Follows the same ownership as the vendor name, so a caller that outlives the descriptor must
// copy it. The product alone does not identify a row: Aladin 2G is listed for models 19 and 21.
extern "C" const char *dc_descriptor_get_product(const dc_descriptor_t *descriptor)
{
	return descriptor ? descriptor->product : nullptr;
}

extern "C" dc_family_t dc_descriptor_get_type(const dc_descriptor_t *descriptor)
{
	// No table row uses DC_FAMILY_NULL, so for rows this value can only mean that there was no
	// descriptor.
	return descriptor ? descriptor->type : DC_FAMILY_NULL;
}

extern "C" unsigned int dc_descriptor_get_model(const dc_descriptor_t *descriptor)
{
	// The 0 returned for a null descriptor is also a real model number, for example that of the
	// Suunto Solution, so a caller that must tell the two apart has to test the pointer itself.
	return descriptor ? descriptor->model : 0;
}

extern "C" unsigned int dc_descriptor_get_serial(const dc_descriptor_t *descriptor)
{
	// Each table row has the serial 0 and dc_descriptor_new leaves it at 0, so the result carries
	// no information about a particular unit.
	return descriptor ? descriptor->serial : 0;
}

// Works on the family alone; vendor and model play no part. The Subgear XP-10 therefore gets
// infrared like the Uwatec models whose family it shares, and a record from dc_descriptor_new gets
// the same answer as a table row of its family.
extern "C" dc_transport_t dc_descriptor_get_transport(const dc_descriptor_t *descriptor)
{
	// Kept apart from the default below, which would otherwise report a serial line for a
	// descriptor that does not exist.
	if (descriptor == nullptr)
		return DC_TRANSPORT_NONE;
	switch (descriptor->type) {
	case DC_FAMILY_ATOMICS_COBALT:
		return DC_TRANSPORT_USB;
	// Two families share this result. It covers both EON models of Suunto and the three Scubapro
	// rows listed under the G2 family.
	case DC_FAMILY_SUUNTO_EONSTEEL:
	case DC_FAMILY_UWATEC_G2:
		return DC_TRANSPORT_USBHID;
	case DC_FAMILY_UWATEC_SMART:
		return DC_TRANSPORT_IRDA;
	// Serial is the fallback, so a family added to the table without a case here is reported as
	// serial. A family that uses another transport needs its own case above.
	default:
		return DC_TRANSPORT_SERIAL;
	}
}
