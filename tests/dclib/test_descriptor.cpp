/*
 * Pins down the table of supported dive computers as callers see it through the iterator and the
 * descriptor getters. The helpers walk the table from start to end and give the tests either the
 * complete list of rows or one row picked by vendor, product and model. Rows belong to the table,
 * so the pointers stay usable after the iterator is freed. Adding, moving or removing a row means
 * updating the expected total, the per-family counts and possibly the expected last row. A final
 * test covers how a status variable collects errors.
 */
#include "dclib/descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Collects the row pointers in table order. The EXPECT macros are used because the ASSERT ones
// return without a value, which a function with a result can't do.
std::vector<const dc_descriptor_t *> walk_table()
{
	std::vector<const dc_descriptor_t *> rows;
	dc_iterator_t *it = nullptr;
	EXPECT_EQ(dc_descriptor_iterator(&it), DC_STATUS_SUCCESS);
	const dc_descriptor_t *d = nullptr;
	while (dc_iterator_next(it, &d) == DC_STATUS_SUCCESS)
		rows.push_back(d);
	EXPECT_EQ(dc_iterator_free(it), DC_STATUS_SUCCESS);
	return rows;
}

// Takes the first row on which the three values agree. The model is part of the key because names
// repeat: "Aladin 2G" exists with models 19 and 21. Returns null when no row matches.
const dc_descriptor_t *find(const std::string &vendor, const std::string &product, unsigned int model)
{
	for (const auto *d : walk_table())
		if (vendor == dc_descriptor_get_vendor(d) && product == dc_descriptor_get_product(d) &&
		    dc_descriptor_get_model(d) == model)
			return d;
	return nullptr;
}

} // namespace

TEST(DcDescriptor, WalkYieldsEveryRowThenDoneForever)
{
	dc_iterator_t *it = nullptr;
	ASSERT_EQ(dc_descriptor_iterator(&it), DC_STATUS_SUCCESS);
	const dc_descriptor_t *d = nullptr;
	int n = 0;
	while (dc_iterator_next(it, &d) == DC_STATUS_SUCCESS)
		++n;
	EXPECT_EQ(n, 226);
	// The call that ended the loop returned DC_STATUS_DONE without writing to d, so d still points
	// at the last row.
	const dc_descriptor_t *last = d;
	EXPECT_EQ(dc_iterator_next(it, &d), DC_STATUS_DONE);
	EXPECT_EQ(dc_iterator_next(it, &d), DC_STATUS_DONE);
	EXPECT_EQ(d, last) << "a finished walk leaves the slot alone";
	EXPECT_STREQ(dc_descriptor_get_product(last), "EMC-20H");
	EXPECT_EQ(dc_iterator_free(it), DC_STATUS_SUCCESS);
}

TEST(DcDescriptor, RowsAreTheSamePointersOnEveryWalkAndFreeingDoesNothing)
{
	auto first = walk_table();
	// Freeing a row must leave the table intact, otherwise the second walk would differ. The cast
	// is needed because the walk hands out const rows.
	for (const auto *d : first)
		dc_descriptor_free(const_cast<dc_descriptor_t *>(d));
	auto second = walk_table();
	ASSERT_EQ(first.size(), second.size());
	EXPECT_EQ(first, second);
	EXPECT_STREQ(dc_descriptor_get_vendor(second.front()), "Suunto");
	EXPECT_STREQ(dc_descriptor_get_product(second.front()), "Solution");
}

TEST(DcDescriptor, FamiliesAreContiguousAndInTableOrder)
{
	const dc_family_t order[] = {
	    DC_FAMILY_SUUNTO_SOLUTION,
	    DC_FAMILY_SUUNTO_EON,
	    DC_FAMILY_SUUNTO_VYPER,
	    DC_FAMILY_SUUNTO_VYPER2,
	    DC_FAMILY_SUUNTO_D9,
	    DC_FAMILY_SUUNTO_EONSTEEL,
	    DC_FAMILY_UWATEC_ALADIN,
	    DC_FAMILY_UWATEC_MEMOMOUSE,
	    DC_FAMILY_UWATEC_SMART,
	    DC_FAMILY_UWATEC_MERIDIAN,
	    DC_FAMILY_UWATEC_G2,
	    DC_FAMILY_REEFNET_SENSUS,
	    DC_FAMILY_REEFNET_SENSUSPRO,
	    DC_FAMILY_REEFNET_SENSUSULTRA,
	    DC_FAMILY_OCEANIC_VTPRO,
	    DC_FAMILY_OCEANIC_VEO250,
	    DC_FAMILY_OCEANIC_ATOM2,
	    DC_FAMILY_MARES_NEMO,
	    DC_FAMILY_MARES_PUCK,
	    DC_FAMILY_MARES_DARWIN,
	    DC_FAMILY_MARES_ICONHD,
	    DC_FAMILY_HW_OSTC,
	    DC_FAMILY_HW_FROG,
	    DC_FAMILY_HW_OSTC3,
	    DC_FAMILY_CRESSI_EDY,
	    DC_FAMILY_CRESSI_LEONARDO,
	    DC_FAMILY_ZEAGLE_N2ITION3,
	    DC_FAMILY_ATOMICS_COBALT,
	    DC_FAMILY_SHEARWATER_PREDATOR,
	    DC_FAMILY_SHEARWATER_PETREL,
	    DC_FAMILY_DIVERITE_NITEKQ,
	    DC_FAMILY_CITIZEN_AQUALAND,
	    DC_FAMILY_DIVESYSTEM_IDIVE,
	    DC_FAMILY_COCHRAN_COMMANDER,
	};
	// Row counts, index for index with the order array above. They add up to the 226 rows expected
	// by the full walk.
	const int counts[] = {1, 3, 9, 5, 10, 2, 7,  1, 18, 4, 3, 1, 1, 1, 8, 8,  57,
			      5, 4, 5, 9, 4,  1, 11, 2, 4,  4, 2, 1, 6, 1, 1, 21, 6};
	// Run-length encodes the walk: a new run starts whenever the family changes. A family split
	// into two places would therefore give an extra run and fail the size check below.
	std::vector<std::pair<dc_family_t, int>> runs;
	for (const auto *d : walk_table()) {
		EXPECT_EQ(dc_descriptor_get_serial(d), 0u);
		dc_family_t f = dc_descriptor_get_type(d);
		if (runs.empty() || runs.back().first != f)
			runs.emplace_back(f, 0);
		runs.back().second++;
	}
	// Must stop the test on a mismatch, since the loop below indexes both arrays by run number.
	ASSERT_EQ(runs.size(), sizeof(order) / sizeof(order[0]));
	for (size_t i = 0; i < runs.size(); ++i) {
		EXPECT_EQ(runs[i].first, order[i]) << "run " << i;
		EXPECT_EQ(runs[i].second, counts[i]) << "run " << i;
	}
}

TEST(DcDescriptor, RowsCarryTheirModelNumbers)
{
	struct {
		const char *vendor, *product;
		unsigned int model;
		dc_family_t family;
	} rows[] = {
	    {"Mares", "Smart Apnea", 0x10010, DC_FAMILY_MARES_ICONHD},
	    {"Genesis", "React Pro White", 0x4354, DC_FAMILY_OCEANIC_ATOM2},
	    {"Tusa", "Element II (IQ-750)", 0x4357, DC_FAMILY_OCEANIC_ATOM2},
	    {"Uwatec", "Aladin 2G", 19, DC_FAMILY_UWATEC_SMART},
	    {"Uwatec", "Aladin 2G", 21, DC_FAMILY_UWATEC_SMART},
	    {"Heinrichs Weikamp", "OSTC 4", 59, DC_FAMILY_HW_OSTC3},
	    {"Suunto", "Vyper", 10, DC_FAMILY_SUUNTO_VYPER},
	    {"Ratio", "iDive Tech+", 69, DC_FAMILY_DIVESYSTEM_IDIVE},
	    {"Atomic Aquatics", "Cobalt 2", 2, DC_FAMILY_ATOMICS_COBALT},
	};
	for (const auto &r : rows) {
		const dc_descriptor_t *d = find(r.vendor, r.product, r.model);
		// Stops at a missing row, so its name is reported instead of a misleading family mismatch.
		ASSERT_NE(d, nullptr) << r.vendor << " / " << r.product;
		EXPECT_EQ(dc_descriptor_get_type(d), r.family) << r.product;
	}
}

TEST(DcDescriptor, TransportFollowsTheFamily)
{
	// If find() misses a row it passes null, which gives DC_TRANSPORT_NONE, so the comparison
	// fails without a crash.
	EXPECT_EQ(dc_descriptor_get_transport(find("Atomic Aquatics", "Cobalt", 0)), DC_TRANSPORT_USB);
	EXPECT_EQ(dc_descriptor_get_transport(find("Suunto", "EON Steel", 0)), DC_TRANSPORT_USBHID);
	EXPECT_EQ(dc_descriptor_get_transport(find("Scubapro", "G2", 50)), DC_TRANSPORT_USBHID);
	EXPECT_EQ(dc_descriptor_get_transport(find("Uwatec", "Smart Pro", 16)), DC_TRANSPORT_IRDA);
	EXPECT_EQ(dc_descriptor_get_transport(find("Shearwater", "Perdix", 5)), DC_TRANSPORT_SERIAL);
	EXPECT_EQ(dc_descriptor_get_transport(nullptr), DC_TRANSPORT_NONE);
}

TEST(DcDescriptor, NullArgumentsAreRefusedOrAnsweredEmpty)
{
	EXPECT_EQ(dc_descriptor_iterator(nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_descriptor_get_vendor(nullptr), nullptr);
	EXPECT_EQ(dc_descriptor_get_product(nullptr), nullptr);
	EXPECT_EQ(dc_descriptor_get_type(nullptr), DC_FAMILY_NULL);
	EXPECT_EQ(dc_descriptor_get_model(nullptr), 0u);
	EXPECT_EQ(dc_descriptor_get_serial(nullptr), 0u);

	const dc_descriptor_t *d = nullptr;
	// A missing iterator and a missing output slot are told apart: the first gives
	// DC_STATUS_UNSUPPORTED, the second, on a real iterator below, DC_STATUS_INVALIDARGS.
	EXPECT_EQ(dc_iterator_next(nullptr, &d), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_iterator_free(nullptr), DC_STATUS_SUCCESS);
	dc_iterator_t *it = nullptr;
	ASSERT_EQ(dc_descriptor_iterator(&it), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_iterator_next(it, nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_iterator_free(it), DC_STATUS_SUCCESS);
}

TEST(DcStatus, SetErrorKeepsTheFirstFailure)
{
	// Each row is the status before the call, the error reported, and the status afterwards. An
	// error is stored only over DC_STATUS_SUCCESS, so TIMEOUT followed by IO stays TIMEOUT, and a
	// later success doesn't erase PROTOCOL.
	struct {
		dc_status_t before, error, after;
	} cases[] = {
	    {DC_STATUS_SUCCESS, DC_STATUS_IO, DC_STATUS_IO},
	    {DC_STATUS_TIMEOUT, DC_STATUS_IO, DC_STATUS_TIMEOUT},
	    {DC_STATUS_SUCCESS, DC_STATUS_SUCCESS, DC_STATUS_SUCCESS},
	    {DC_STATUS_PROTOCOL, DC_STATUS_SUCCESS, DC_STATUS_PROTOCOL},
	};
	for (const auto &c : cases) {
		dc_status_t s = c.before;
		dc_status_set_error(&s, c.error);
		EXPECT_EQ(s, c.after);
	}
}
