// Dive records: allocation, copies, clearing, samples, events, pictures, dive computers and
// the time queries. Every binary runs under AddressSanitizer and LeakSanitizer, so the
// alloc → fill → copy → clear tests also prove that nothing leaks or is freed twice.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/device.h"
#include "core/divesite.h"
#include "core/planner/planner.h"
#include "core/profile.h"
#include "tests/core/dive_helpers.h"

namespace
{

// A dive that uses every owned and shared part of the records.
struct dive *make_full_dive()
{
	// The texts below are heap copies because clearing the dive frees them; a literal would make
	// that free fail.
	struct dive *d = new_dive(1500000000);
	d->notes = strdup("notes");
	d->buddy = strdup("Anna, Bob");
	d->divemaster = strdup("Carl");
	d->suit = strdup("7mm");
	d->cylinder[0].type.description = strdup("AL80");
	d->cylinder[0].type.size.mliter = 11100;
	d->cylinder[0].gasmix.o2.permille = 320;
	// This slot has a description but no gas, so copies must handle a partly filled cylinder.
	d->cylinder[1].type.description = strdup("ALU7");
	d->weightsystem[0].description = strdup("belt");
	d->weightsystem[0].weight.grams = 4000;
	taglist_add_tag(&d->tag_list, "boat");
	taglist_add_tag(&d->tag_list, "night");

	struct picture *pic = alloc_picture();
	pic->filename = strdup("/pics/a.jpg");
	pic->hash = strdup("abc");
	pic->offset.seconds = 30;
	d->picture_list = pic;

	d->dc.model = strdup("Computer A");
	d->dc.serial = strdup("SERIAL-A");
	d->dc.fw_version = strdup("1.4");
	add_extra_data(&d->dc, "Battery", "3.9 V");
	for (int t = 0; t < 5; t++)
		add_depth_sample(&d->dc, t * 60, 1000 * t);
	add_event(&d->dc, 60, 0, 0, 0, "bookmark");

	// The first computer is embedded in the dive, while further ones are separate heap records
	// linked through next.
	struct divecomputer *second = (struct divecomputer *)calloc(1, sizeof(*second));
	second->model = strdup("Computer B");
	second->serial = strdup("SERIAL-B");
	add_depth_sample(second, 0, 0);
	add_depth_sample(second, 60, 5000);
	// The flags value 1 names the first cylinder, which the copy test later reads back as gas
	// index 0.
	add_event(second, 30, 25, 1, 21, "gaschange");
	d->dc.next = second;
	return d;
}

} // namespace

TEST(DiveLookup, TableBoundsAndUniqueIds)
{
	TestDive a, b;
	{
		// The inner block ends the table's lifetime while both dives still exist.
		ScopedDiveTable table({a, b});
		EXPECT_EQ(get_dive(-1), nullptr);
		EXPECT_EQ(get_dive(2), nullptr);
		EXPECT_EQ(get_dive(1), b);
		EXPECT_EQ(get_dive_by_uniq_id(b->id), b);
		EXPECT_EQ(get_dive_by_uniq_id(-5), nullptr);
		EXPECT_EQ(get_idx_by_uniq_id(b->id), 1);
		// A failed search returns the number of dives, here 2, and not -1. Passing that index on
		// to get_dive gives null.
		EXPECT_EQ(get_idx_by_uniq_id(-5), 2);
		EXPECT_EQ(get_dive_from_table(0, &dive_table), a);
	}
}

TEST(DiveLookup, DiveComputerIndexFallsBackToFirst)
{
	TestDive d(make_full_dive());
	EXPECT_EQ(get_dive_dc(nullptr, 0), nullptr);
	EXPECT_EQ(get_dive_dc(d, 0), &d->dc);
	EXPECT_EQ(get_dive_dc(d, 1), d->dc.next);
	// An index past the last computer yields the first one; only a missing dive yields null.
	EXPECT_EQ(get_dive_dc(d, 5), &d->dc);
}

TEST(DiveLookup, SlotCountsAndCylinderUseTexts)
{
	TestDive d;
	EXPECT_EQ(nr_cylinders(d), 0);
	EXPECT_EQ(nr_weightsystems(d), 0);
	// The count is the highest slot in use plus one, so empty slots below it are included: slot 3
	// gives 4 cylinders, and weight slot 2 gives 3.
	d->cylinder[3].gasmix.o2.permille = 500;
	d->weightsystem[2].weight.grams = 1000;
	EXPECT_EQ(nr_cylinders(d), 4);
	EXPECT_EQ(nr_weightsystems(d), 3);

	EXPECT_EQ(cylinderuse_from_text("OC-gas"), 0);
	EXPECT_EQ(cylinderuse_from_text("diluent"), 1);
	EXPECT_EQ(cylinderuse_from_text("not used"), 3);
	// Unknown text and null both give -1, which is not a usable slot type and has to be checked by
	// the caller.
	EXPECT_EQ(cylinderuse_from_text("helium"), -1);
	EXPECT_EQ(cylinderuse_from_text(nullptr), -1);
}

TEST(DiveCopy, CopyDuplicatesOwnedPartsAndSharesSerials)
{
	// Held as a plain pointer because the test clears and frees the source itself, halfway
	// through.
	struct dive *s = make_full_dive();
	// Filled with a nonzero pattern, so the zeros found in the copy cannot have come from the
	// source.
	memset(s->git_id, 0xab, sizeof(s->git_id));
	TestDive d;
	// copy_dive has to release what the target already owns, or LeakSanitizer would report this
	// text.
	d->notes = strdup("replaced");
	copy_dive(s, d);

	EXPECT_EQ(d->id, s->id);
	for (unsigned char c : d->git_id)
		EXPECT_EQ(c, 0);
	// Equal content with a different pointer proves a duplicate; the same pair of checks is
	// repeated for the other owned parts.
	EXPECT_STREQ(d->notes, "notes");
	EXPECT_NE(d->notes, s->notes);
	EXPECT_STREQ(d->cylinder[0].type.description, "AL80");
	EXPECT_NE(d->cylinder[0].type.description, s->cylinder[0].type.description);
	EXPECT_NE(d->weightsystem[0].description, s->weightsystem[0].description);

	ASSERT_NE(d->picture_list, nullptr);
	EXPECT_NE(d->picture_list, s->picture_list);
	EXPECT_STREQ(d->picture_list->hash, "abc");
	EXPECT_NE(d->picture_list->filename, s->picture_list->filename);

	ASSERT_NE(d->tag_list, nullptr);
	EXPECT_NE(d->tag_list->tag, s->tag_list->tag); // private copy of the tag record
	EXPECT_STREQ(d->tag_list->tag->name, s->tag_list->tag->name);

	EXPECT_NE(d->dc.sample, s->dc.sample);
	// The array is sized to the 5 samples, whereas one grown by prepare_sample starts with room
	// for 10.
	EXPECT_EQ(d->dc.samples, 5);
	EXPECT_EQ(d->dc.alloc_samples, 5); // exact size
	// Serial, firmware and extra data are the copy's own, freed with it.
	EXPECT_NE(d->dc.serial, s->dc.serial);
	EXPECT_STREQ(d->dc.serial, "SERIAL-A");
	EXPECT_STREQ(d->dc.fw_version, "1.4");
	ASSERT_NE(d->dc.extra_data, nullptr);
	EXPECT_NE(d->dc.extra_data, s->dc.extra_data);
	EXPECT_STREQ(d->dc.extra_data->value, "3.9 V");
	ASSERT_NE(d->dc.next, nullptr);
	EXPECT_NE(d->dc.next, s->dc.next);
	EXPECT_STREQ(d->dc.next->serial, "SERIAL-B");
	EXPECT_NE(d->dc.next->sample, s->dc.next->sample);
	ASSERT_NE(d->dc.next->events, nullptr);
	EXPECT_NE(d->dc.next->events, s->dc.next->events);
	EXPECT_STREQ(d->dc.next->events->name, "gaschange");
	EXPECT_EQ(d->dc.next->events->gas.index, 0);
	EXPECT_EQ(d->dc.next->next, nullptr);

	// Clearing one copy leaves the other whole.
	clear_dive(s);
	// These reads follow links into the second computer and the second tag. If the copy still
	// pointed into the source, AddressSanitizer would stop here.
	EXPECT_STREQ(d->dc.next->model, "Computer B");
	EXPECT_STREQ(d->tag_list->next->tag->name, "night");
	// clear_dive releases the contents but not the record itself.
	free(s);
}

TEST(DiveCopy, CloneTakesOverAndNewCopyGetsItsOwnId)
{
	struct dive *s = make_full_dive();
	int id = s->id;
	// This copy must be made before the clone below, which empties the source.
	TestDive copy(create_new_copy(s));
	EXPECT_NE(copy->id, id);
	EXPECT_STREQ(copy->buddy, "Anna, Bob");

	// The clone takes over the parts and the id instead of duplicating them. The source is left
	// all zero, so just its bare record remains to be freed.
	TestDive clone(clone_dive(s));
	EXPECT_EQ(clone->id, id);
	EXPECT_STREQ(clone->notes, "notes");
	struct dive zero = {};
	EXPECT_EQ(memcmp(s, &zero, sizeof(zero)), 0);
	free(s);
}

TEST(DiveCopy, ClearZeroesTheRecordAndAcceptsNone)
{
	struct dive *d = make_full_dive();
	clear_dive(d);
	struct dive zero = {};
	EXPECT_EQ(memcmp(d, &zero, sizeof(zero)), 0);
	// A null dive is accepted and ignored.
	clear_dive(nullptr);
	free(d);
}

TEST(DiveCopy, SelectiveCopyReplacesOnlyChosenParts)
{
	TestDive s(make_full_dive());
	s->rating = 4;
	s->dive_site_uuid = 77;
	TestDive d;
	d->notes = strdup("old notes");
	d->suit = strdup("old suit");
	// The source has no weight in slot 1. Weights are replaced as a whole, so this entry has to
	// vanish instead of being merged with the copied belt.
	d->weightsystem[1].description = strdup("ankle");
	taglist_add_tag(&d->tag_list, "cave");

	struct dive_components what = {};
	what.notes = 1;
	what.rating = 1;
	what.tags = 1;
	what.weights = 1;
	what.cylinders = 1;
	// With false as the last argument, the parts that are not chosen stay as they are: the suit is
	// kept, and site 77 is not taken over.
	selective_copy_dive(s, d, what, false);
	EXPECT_STREQ(d->notes, "notes");
	EXPECT_STREQ(d->suit, "old suit");
	EXPECT_EQ(d->rating, 4);
	EXPECT_EQ(d->dive_site_uuid, 0u);
	EXPECT_TRUE(taglist_contains(d->tag_list, "boat"));
	EXPECT_FALSE(taglist_contains(d->tag_list, "cave"));
	EXPECT_STREQ(d->weightsystem[0].description, "belt");
	EXPECT_EQ(d->weightsystem[1].description, nullptr);
	EXPECT_STREQ(d->cylinder[1].type.description, "ALU7");
	EXPECT_TRUE(d->cylinder[1].manually_added);

	struct dive_components site = {};
	site.divesite = 1;
	// With true, the target is cleared first. Notes are not chosen this time, so the ones copied
	// above are gone.
	selective_copy_dive(s, d, site, true);
	EXPECT_EQ(d->dive_site_uuid, 77u);
	EXPECT_EQ(d->notes, nullptr);
}

TEST(DiveCopy, CopyCylindersUsedOnlyKeepsPressuresBySlot)
{
	TestDive s, d;
	// slot 0: open-circuit gas, not used; slot 1: used; slot 2: marked not used
	s->cylinder[0].gasmix.o2.permille = 320;
	s->cylinder[0].cylinder_use = OC_GAS;
	s->cylinder[1].gasmix.o2.permille = 500;
	s->cylinder[1].type.description = strdup("ALU7");
	s->cylinder[2].gasmix.o2.permille = 1000;
	s->cylinder[2].cylinder_use = NOT_USED;
	// the dive starts on slot 1, so slot 0 is not breathed
	add_depth_sample(&s->dc, 0, 0);
	add_event(&s->dc, 0, 25, 2, 50, "gaschange");
	ASSERT_FALSE(is_cylinder_used(s, 0));
	ASSERT_TRUE(is_cylinder_used(s, 1));
	ASSERT_FALSE(is_cylinder_used(s, 2));

	d->cylinder[0].type.description = strdup("old");
	// These pressures belong to the target and are not part of the copied equipment, so they have
	// to survive the copy.
	d->cylinder[1].start.mbar = 200000;
	d->cylinder[1].sample_end.mbar = 50000;
	// Copied cylinders are packed together: source slot 1 lands in 0 and slot 2 in 1. Slot 0 is
	// dropped as unused, but slot 2 stays because it is explicitly marked NOT_USED, so the filter
	// is not the same as is_cylinder_used.
	copy_cylinders(s, d, true);
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 500);
	EXPECT_STREQ(d->cylinder[0].type.description, "ALU7");
	EXPECT_EQ(d->cylinder[1].gasmix.o2.permille, 1000);
	EXPECT_EQ(d->cylinder[1].cylinder_use, NOT_USED);
	EXPECT_TRUE(d->cylinder[0].manually_added);
	// the pressures of slot 1 return to slot 1
	EXPECT_EQ(d->cylinder[1].start.mbar, 200000);
	EXPECT_EQ(d->cylinder[1].sample_end.mbar, 50000);
	// Just two cylinders passed the filter, so the third target slot is empty.
	EXPECT_TRUE(cylinder_none(&d->cylinder[2]));

	// A missing source or target makes the call do nothing.
	copy_cylinders(nullptr, d, false);
	copy_cylinders(s, nullptr, false);
}

TEST(Samples, ArrayGrowsAndNewSamplesInheritSensors)
{
	struct divecomputer dc = {};
	EXPECT_EQ(prepare_sample(nullptr), nullptr);
	for (int i = 0; i < 3; i++) {
		// Each prepare_sample needs its finish_sample. The sensors are set explicitly in this loop
		// alone; samples added later take them over from the sample before.
		struct sample *s = prepare_sample(&dc);
		s->sensor[0] = 2;
		s->sensor[1] = 3;
		finish_sample(&dc);
	}
	EXPECT_EQ(dc.alloc_samples, 10);
	for (int i = 3; i < 11; i++) {
		prepare_sample(&dc);
		finish_sample(&dc);
	}
	EXPECT_EQ(dc.samples, 11);
	// The eleventh sample no longer fits into 10 places and raises the capacity to 25. The array
	// may move when it grows, so pointers to samples must be fetched again afterwards, as done for
	// last.
	EXPECT_EQ(dc.alloc_samples, 25);
	struct sample *last = dc.sample + 10;
	EXPECT_EQ(last->sensor[0], 2);
	EXPECT_EQ(last->sensor[1], 3);
	// Unset values start at -1, because 0 would be a real reading.
	EXPECT_EQ(last->ndl.seconds, -1);
	EXPECT_EQ(last->bearing.degrees, -1);

	struct sample model = {};
	model.depth.mm = 4200;
	model.heartbeat = 80;
	// Takes the values from the model but the time from the argument.
	struct sample *added = add_sample(&model, 700, &dc);
	EXPECT_EQ(added->time.seconds, 700);
	EXPECT_EQ(added->depth.mm, 4200);
	EXPECT_EQ(dc.samples, 12);
	EXPECT_TRUE(has_hr_data(&dc));
	EXPECT_FALSE(has_hr_data(nullptr));
	free_dc_contents(&dc);
}

TEST(Samples, PressureSlots)
{
	struct divecomputer dc = {};
	struct sample *s = prepare_sample(&dc);
	finish_sample(&dc);
	// Sensor 1 claims slot 0, which holds no pressure yet.
	add_sample_pressure(s, 1, 200000);
	EXPECT_EQ(s->sensor[0], 1);
	EXPECT_EQ(s->pressure[0].mbar, 200000);
	// A sensor that already has a slot overwrites its own pressure there and does not use up the
	// second slot.
	add_sample_pressure(s, 1, 190000);
	EXPECT_EQ(s->pressure[0].mbar, 190000);
	// A pressure of 0 counts as no reading, so it neither erases the old value nor takes a slot.
	add_sample_pressure(s, 1, 0);
	EXPECT_EQ(s->pressure[0].mbar, 190000);
	EXPECT_EQ(s->pressure[1].mbar, 0);
	// slot 1 still names sensor 0, so sensor 0 goes there
	add_sample_pressure(s, 0, 150000);
	EXPECT_EQ(s->pressure[1].mbar, 150000);
	// both slots hold other sensors: dropped
	add_sample_pressure(s, 4, 100000);
	EXPECT_EQ(s->pressure[0].mbar, 190000);
	EXPECT_EQ(s->pressure[1].mbar, 150000);
	// A dropped reading must not leave its sensor number behind, or the old pressure would be
	// credited to the wrong cylinder.
	EXPECT_NE(s->sensor[0], 4);
	EXPECT_NE(s->sensor[1], 4);
	free_dc_contents(&dc);
}

TEST(Samples, LegacyPressureFormat)
{
	TestDive d;
	struct sample *s = add_depth_sample(&d->dc, 0, 0);
	add_sample_pressure(s, 0, 200000);
	EXPECT_EQ(legacy_format_o2pressures(d, &d->dc), 256);

	// An oxygen cylinder in slot 1 together with CCR mode makes the result the index of that
	// cylinder, 1.
	d->cylinder[1].cylinder_use = OXYGEN;
	d->cylinder[1].gasmix.o2.permille = 1000;
	d->dc.divemode = CCR;
	add_sample_pressure(s, 1, 180000);
	EXPECT_EQ(legacy_format_o2pressures(d, &d->dc), 1);

	// The samples and cylinders are unchanged; the dive mode alone turns the result from 1 into
	// -1.
	d->dc.divemode = OC;
	EXPECT_EQ(legacy_format_o2pressures(d, &d->dc), -1);
}

TEST(Events, GasChangeDecoding)
{
	struct divecomputer dc = {};
	// For type 25 the value holds helium percent in the upper 16 bits and oxygen percent in the
	// lower ones: 35 * 65536 + 21 becomes 350 and 210 permille. The flags hold the cylinder number
	// counted from 1, so 2 becomes index 1.
	struct event *ev = add_event(&dc, 100, 25, 2, 35 * 65536 + 21, "gaschange");
	EXPECT_EQ(ev->gas.mix.o2.permille, 210);
	EXPECT_EQ(ev->gas.mix.he.permille, 350);
	EXPECT_EQ(ev->gas.index, 1);
	EXPECT_TRUE(event_is_gaschange(ev));

	// Flags of 21 exceed the cylinder slots and flags of 0 name none, so both give index -1 while
	// the event is still recorded.
	ev = add_event(&dc, 100, 25, 21, 35 * 65536 + 21, "gaschange");
	EXPECT_EQ(ev->gas.index, -1);
	ev = add_event(&dc, 100, 25, 0, 50, "gaschange");
	EXPECT_EQ(ev->gas.index, -1);

	// Type 11 carries oxygen alone and names no cylinder.
	ev = add_event(&dc, 200, 11, 0, 32, "gaschange");
	EXPECT_EQ(ev->gas.mix.o2.permille, 320);
	EXPECT_EQ(ev->gas.mix.he.permille, 0);
	EXPECT_EQ(ev->gas.index, -1);

	// The value 1300 must not be read as a gas here: the mix stays 0 and the index is -1.
	ev = add_event(&dc, 300, 20, 0, 1300, "SP change");
	EXPECT_FALSE(event_is_gaschange(ev));
	EXPECT_EQ(ev->gas.mix.o2.permille, 0);
	EXPECT_EQ(ev->gas.index, -1);
	free_dc_contents(&dc);
}

TEST(Events, OrderedInsertionKeepsEqualTimesInOrder)
{
	struct divecomputer dc = {};
	add_event(&dc, 60, 0, 0, 1, "a");
	add_event(&dc, 120, 0, 0, 2, "b");
	add_event(&dc, 60, 0, 0, 3, "c");
	add_event(&dc, 0, 0, 0, 4, "d");
	add_event(&dc, 60, 0, 0, 5, "e");
	// Events are sorted by time, and one with an equal time goes behind those already there. Time
	// 0 gives d, time 60 gives a, c, e in order of arrival, and time 120 gives b.
	std::string order;
	for (struct event *ev = dc.events; ev; ev = ev->next)
		order += ev->name;
	EXPECT_EQ(order, "daceb");

	// The search returns the first event with that name, here the third in the list.
	EXPECT_EQ(get_next_event(dc.events, "c"), dc.events->next->next);
	EXPECT_EQ(get_next_event(dc.events, "x"), nullptr);
	EXPECT_EQ(get_next_event(dc.events, ""), nullptr);
	EXPECT_EQ(get_next_event(dc.events, nullptr), nullptr);
	free_dc_contents(&dc);
}

TEST(Events, EventKindsAreRememberedOnce)
{
	struct divecomputer dc = {};
	// The list of event kinds is global and may hold kinds from other tests, so the checks count
	// from this starting value.
	int before = evn_used;
	add_event(&dc, 1, 0, 0, 0, "kind-remembered-long");
	add_event(&dc, 2, 0, 0, 0, "kind-remembered"); // a prefix of a known kind
	add_event(&dc, 3, 0, 0, 0, "kind-remembered-long");
	EXPECT_EQ(evn_used, before + 1);
	EXPECT_STREQ(ev_namelist[evn_used - 1].ev_name, "kind-remembered-long");
	EXPECT_TRUE(ev_namelist[evn_used - 1].plot_ev);
	// Counting upwards matters, because a prefix of a known kind is not added. Here many-1 is
	// stored before many-10 and all 25 are new; counting down would lose many-1 and many-2.
	for (int i = 0; i < 25; i++)
		remember_event(("many-" + std::to_string(i)).c_str());
	EXPECT_EQ(evn_used, before + 26);
	EXPECT_GE(evn_allocated, evn_used);
	free_dc_contents(&dc);
}

TEST(Events, RemoveAndRenameOnTheShownDiveComputer)
{
	TestDive d(make_full_dive());
	ScopedDiveTable table({d});
	// remove_event receives no dive or computer. It works on the shown one, so these two globals
	// must point at the second computer first.
	selected_dive = 0;
	dc_number = 1;
	struct divecomputer *second = d->dc.next;
	add_event(second, 30, 0, 0, 7, "note");

	// a copy from another dive matches by content
	struct event *copy = clone_event(second->events->next);
	ASSERT_STREQ(copy->name, "note");
	// Nonzero so that the check below can tell that renaming cleared it.
	memset(d->git_id, 1, sizeof(d->git_id));
	update_event_name(d, copy, "renamed");
	ASSERT_NE(second->events->next, nullptr);
	EXPECT_STREQ(second->events->next->name, "renamed");
	EXPECT_EQ(second->events->next->value, 7);
	EXPECT_EQ(d->git_id[0], 0);

	// no match: nothing changes
	update_event_name(d, copy, "other");
	// The copy still carries the old name "note", and no event in the list has it any more.
	EXPECT_STREQ(second->events->next->name, "renamed");
	free(copy);

	copy = clone_event(second->events);
	// Takes out the gas change, so the renamed event moves to the front. The copy is not part of
	// the list and remains the caller's to free.
	remove_event(copy);
	EXPECT_STREQ(second->events->name, "renamed");
	EXPECT_EQ(second->events->next, nullptr);
	remove_event(copy); // already gone
	free(copy);
}

TEST(Events, ExtraDataAppendsInArrivalOrder)
{
	struct divecomputer dc = {};
	add_extra_data(&dc, "Serial", "1234");
	add_extra_data(&dc, "FW Version", "1.2");
	ASSERT_NE(dc.extra_data, nullptr);
	EXPECT_STREQ(dc.extra_data->key, "Serial");
	EXPECT_STREQ(dc.extra_data->next->value, "1.2");
	EXPECT_EQ(dc.extra_data->next->next, nullptr);
	// extra data is shared between copies and released by its owner
	while (dc.extra_data) {
		// The link must be read before its node is freed.
		struct extra_data *next = dc.extra_data->next;
		free((void *)dc.extra_data->key);
		free((void *)dc.extra_data->value);
		free(dc.extra_data);
		dc.extra_data = next;
	}
}

TEST(DiveComputers, MakeFirstAndDelete)
{
	TestDive d(make_full_dive());
	struct divecomputer *third = (struct divecomputer *)calloc(1, sizeof(*third));
	third->model = strdup("Computer C");
	d->dc.next->next = third;
	ScopedDiveTable table({d});
	selected_dive = 0;
	EXPECT_EQ(count_divecomputers(), 3);

	// The first computer is already in front and cannot be moved there. The call reports that on
	// stderr, which is captured for comparison, and leaves the order alone.
	dc_number = 0;
	testing::internal::CaptureStderr();
	make_first_dc();
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "data inconsistent: can't find the current DC");
	EXPECT_STREQ(d->dc.model, "Computer A");

	dc_number = 1;
	// The order changes from A, B, C to B, A, C. The front record is embedded in the dive, so
	// contents have to be exchanged and not just links; the sample counts 2 and 5 show that the
	// data moved along with the model.
	make_first_dc();
	EXPECT_STREQ(d->dc.model, "Computer B");
	EXPECT_EQ(d->dc.samples, 2);
	EXPECT_STREQ(d->dc.next->model, "Computer A");
	EXPECT_EQ(d->dc.next->samples, 5);
	EXPECT_STREQ(d->dc.next->next->model, "Computer C");
	EXPECT_EQ(count_divecomputers(), 3);

	// Deletes the last computer, C. Index 2 no longer exists afterwards, so the shown number falls
	// back to 1.
	dc_number = 2;
	delete_current_divecomputer();
	EXPECT_EQ(count_divecomputers(), 2);
	EXPECT_EQ(dc_number, 1);

	// Deleting the embedded first computer moves the contents of its successor into the dive, so
	// index 0 stays valid and now shows A.
	dc_number = 0;
	delete_current_divecomputer();
	EXPECT_EQ(count_divecomputers(), 1);
	EXPECT_STREQ(d->dc.model, "Computer A");
	EXPECT_EQ(d->dc.samples, 5);
	EXPECT_EQ(dc_number, 0);

	delete_current_divecomputer(); // the last one stays
	EXPECT_STREQ(d->dc.model, "Computer A");
}

TEST(Pictures, TimeWindowAroundTheDive)
{
	TestDive d;
	d->when = 1000000;
	d->duration.seconds = 3600;
	// The window reaches 30 minutes beyond both ends of the dive, limits excluded: 1799 seconds is
	// inside and 1800 is not. The shift is added to the capture time, so 1800 seconds early with a
	// shift of 100 counts as 1700. A capture time of 0 never matches.
	struct {
		int shift;
		timestamp_t taken;
		bool expected;
	} cases[] = {
	    {0, 0, false},
	    {0, 1000000 - 1799, true},
	    {0, 1000000 - 1800, false},
	    {100, 1000000 - 1800, true},
	    {0, 1000000 + 3600 + 1799, true},
	    {0, 1000000 + 3600 + 1800, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(dive_check_picture_time(d, c.shift, c.taken), c.expected)
		    << c.taken << " " << c.shift;
}

TEST(Pictures, SortedInsertionAndRemoval)
{
	TestDive d;
	const struct {
		const char *name;
		int offset;
	} pics[] = {{"b", 20}, {"a", -5}, {"c", 20}, {"d", 10}};
	for (const auto &p : pics) {
		struct picture *pic = alloc_picture();
		pic->filename = strdup(p.name);
		pic->offset.seconds = p.offset;
		// The dive's list now owns the picture, so the test does not free it.
		dive_add_picture(d, pic);
	}
	std::string order;
	for (struct picture *p = d->picture_list; p; p = p->next)
		order += p->filename;
	// Sorted by offset: -5, 10, 20, 20. The two equal offsets keep their order of insertion, b
	// before c.
	EXPECT_EQ(order, "adbc");
	EXPECT_EQ(dive_get_picture_count(d), 4u);
	EXPECT_EQ(dive_get_picture_count(nullptr), 0u);
	EXPECT_FALSE(new_picture_for_dive(d, "c"));
	EXPECT_TRUE(new_picture_for_dive(d, "e"));
	EXPECT_TRUE(new_picture_for_dive(nullptr, "e"));

	// The clone has its own filename and no successor, so freeing it does not touch the dive's
	// list.
	struct picture *clone = clone_picture(d->picture_list);
	EXPECT_NE(clone->filename, d->picture_list->filename);
	EXPECT_EQ(clone->next, nullptr);
	picture_free(clone);
	picture_free(nullptr);

	ScopedDiveTable table({d});
	// dive_remove_picture gets just a filename and works on the current dive, so one has to be
	// selected. An unknown name changes nothing.
	selected_dive = 0;
	dive_remove_picture("b");
	dive_remove_picture("zzz");
	EXPECT_EQ(dive_get_picture_count(d), 3u);
}

TEST(Times, TotalTimeEndTimeAndDepthAtTime)
{
	TestDive d;
	d->when = 5000;
	d->duration.seconds = 50;
	EXPECT_EQ(dc_totaltime(&d->dc), 0u);
	add_depth_sample(&d->dc, 0, 0);
	add_depth_sample(&d->dc, 60, 5000);
	add_depth_sample(&d->dc, 120, 700);
	// The last sample, at 700 mm, counts as back at the surface, so the time ends at 60 and not at
	// 120. The end time is therefore 5000 + 60; the stored duration of 50 is not used.
	EXPECT_EQ(dc_totaltime(&d->dc), 60u);
	EXPECT_EQ(dive_totaltime(d), 60u);
	EXPECT_EQ(dive_endtime(d), 5060);

	struct divecomputer shallow = {};
	add_depth_sample(&shallow, 10, 100);
	add_depth_sample(&shallow, 20, 200);
	// Here no sample is deep enough to count as diving, and the result is still 10 and not 0.
	EXPECT_EQ(dc_totaltime(&shallow), 10u);
	free_dc_contents(&shallow);

	EXPECT_EQ(get_depth_at_time(&d->dc, 0), 0);
	// Between samples the earlier one holds. Interpolating between 5000 and 700 would give 2850
	// instead.
	EXPECT_EQ(get_depth_at_time(&d->dc, 90), 5000);
	EXPECT_EQ(get_depth_at_time(&d->dc, 500), 700);
	EXPECT_EQ(get_depth_at_time(nullptr, 5), 0);
}

TEST(Times, DivesNearAMomentAndShifts)
{
	TestDive a, b;
	a->when = 10000;
	a->duration.seconds = 1000;
	b->when = 20000;
	b->duration.seconds = 1000;
	ScopedDiveTable table({a, b});
	EXPECT_EQ(find_dive_including(10500), a);
	// The end of the dive, 20000 + 1000, still belongs to it.
	EXPECT_EQ(find_dive_including(21000), b);
	EXPECT_EQ(find_dive_including(15000), nullptr);
	// The offset widens the dive on both sides, with the limit included: 10000 - 1000 = 9000
	// matches and 8999 does not.
	EXPECT_TRUE(time_during_dive_with_offset(a, 9000, 1000));
	EXPECT_FALSE(time_during_dive_with_offset(a, 8999, 1000));
	// The second argument counts matches from 1. The range 9000 to 21000 covers both dives, so
	// there is no third.
	EXPECT_EQ(find_dive_n_near(15000, 1, 6000), a);
	EXPECT_EQ(find_dive_n_near(15000, 2, 6000), b);
	EXPECT_EQ(find_dive_n_near(15000, 3, 6000), nullptr);

	// Without a selected dive the result is 0; otherwise it is the start time of the selected one.
	EXPECT_EQ(get_times(), 0);
	b->selected = true;
	memset(b->git_id, 1, sizeof(b->git_id));
	// Moves the selected dives alone and clears the git_id of a moved dive.
	shift_times(-3600);
	EXPECT_EQ(b->when, 20000 - 3600);
	EXPECT_EQ(a->when, 10000);
	EXPECT_EQ(b->git_id[5], 0);
	EXPECT_EQ(get_times(), 20000 - 3600);
}

TEST(Times, AverageDepthOfAPlanDoesNotWrapOnLongDives)
{
	struct divedatapoint gas = {}, p1 = {}, p2 = {};
	gas.depth.mm = 21000; // a gas definition (time 0) is not a segment
	gas.next = &p1;
	p1.time = 60;
	p1.depth.mm = 100000;
	p1.next = &p2;
	// Times count from the start of the plan, so this segment lasts 144060 - 60 = 144000 seconds.
	p2.time = 144060; // 40 hours at 100 m: the depth-time sum needs more than 32 bits
	p2.depth.mm = 100000;
	struct diveplan plan = {};
	plan.dp = &gas;
	int avg = -1, max = -1;
	average_max_depth(&plan, &avg, &max);
	EXPECT_EQ(max, 100000);
	// The first segment descends from 0 and averages 50000 mm over 60 s, which gives 3000000. The
	// second adds 100000 * 144000 = 14400000000. Divided by 144060 seconds, the result is 99979
	// mm.
	EXPECT_EQ(avg, (int)((3000000LL + 14400000000LL) / 144060));

	p1.time = 600;
	p1.depth.mm = 30000;
	p2.time = 1200;
	p2.depth.mm = 0;
	average_max_depth(&plan, &avg, &max);
	EXPECT_EQ(max, 30000);
	// Descent and ascent each average 15000 mm over 600 s, so the mean is 15000.
	EXPECT_EQ(avg, (9000000 + 9000000) / 1200);

	plan.dp = &gas;
	// Only the gas definition is left. The total time is 0, so the average must be set to 0
	// without dividing, and its 21000 mm must not become the maximum.
	gas.next = nullptr;
	average_max_depth(&plan, &avg, &max);
	EXPECT_EQ(avg, 0);
	EXPECT_EQ(max, 0);
}

TEST(DiveComputers, DeviceIdFillsSerialAndFirmwareOfTheSameModel)
{
	// Registers the computer whose serial and firmware the calls below look up by model and device
	// id.
	create_device_node("Model Deviceid", 0x1234, "SER-1", "FW-1", "");
	struct divecomputer dc = {};
	set_dc_deviceid(&dc, 0); // nothing for 0
	EXPECT_EQ(dc.deviceid, 0u);

	set_dc_deviceid(&dc, 0x1234); // no model: only the id
	EXPECT_EQ(dc.deviceid, 0x1234u);
	EXPECT_EQ(dc.serial, nullptr);

	dc.model = "model deviceid"; // models compare exactly
	set_dc_deviceid(&dc, 0x1234);
	EXPECT_EQ(dc.serial, nullptr);

	dc.model = "Model Deviceid";
	dc.fw_version = "kept";
	// Only the missing serial is filled in; a firmware version that is already set is kept.
	set_dc_deviceid(&dc, 0x1234);
	EXPECT_STREQ(dc.serial, "SER-1");
	EXPECT_STREQ(dc.fw_version, "kept");
	// The serial was allocated for this record. Model and firmware point to literals here, so
	// free_dc_contents cannot be used.
	free((void *)dc.serial);
}

TEST(Pictures, CreatedPicturesAndTheDiveSitePosition)
{
	TestDive d;
	d->when = 1000000;
	d->duration.seconds = 600;
	// without a capture time only match_all takes the picture
	dive_create_picture(d, "/pics/unknown-time.jpg", 0, false);
	EXPECT_EQ(dive_get_picture_count(d), 0u);
	dive_create_picture(d, "/pics/unknown-time.jpg", 30, true);
	ASSERT_EQ(dive_get_picture_count(d), 1u);
	// The offset is capture time plus shift minus dive start: 0 + 30 - 1000000 = -999970.
	EXPECT_EQ(d->picture_list->offset.seconds, 30 - 1000000);
	dive_create_picture(d, "/pics/unknown-time.jpg", 30, true); // same name: ignored
	EXPECT_EQ(dive_get_picture_count(d), 1u);

	struct picture pic = {};
	dive_set_geodata_from_picture(d, &pic); // no position in the picture
	EXPECT_EQ(d->dive_site_uuid, 0u);

	pic.latitude.udeg = 47000000;
	pic.longitude.udeg = 8000000;
	// Nonzero, to show that attaching a site clears it.
	memset(d->git_id, 1, sizeof(d->git_id));
	// The dive has no site yet, so one is created at the picture's position and its uuid is stored
	// in the dive.
	dive_set_geodata_from_picture(d, &pic);
	struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid);
	ASSERT_NE(ds, nullptr);
	EXPECT_EQ(ds->latitude.udeg, 47000000);
	EXPECT_EQ(ds->longitude.udeg, 8000000);
	EXPECT_EQ(d->git_id[0], 0);

	// a site that has a position keeps it
	struct picture other = {};
	// Longitude stays 0: one nonzero coordinate is enough to count as a position.
	other.latitude.udeg = 1;
	dive_set_geodata_from_picture(d, &other);
	EXPECT_EQ(ds->latitude.udeg, 47000000);

	// a site without a position takes the picture's
	ds->latitude.udeg = 0;
	ds->longitude.udeg = 0;
	dive_set_geodata_from_picture(d, &other);
	EXPECT_EQ(ds->latitude.udeg, 1);
}
