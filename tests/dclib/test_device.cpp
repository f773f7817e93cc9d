/*
 * Exercises the generic device layer: opening, dispatch through the driver's function table,
 * events, cancelling, block-wise dumps and the dive walk. Most tests run on an in-memory device
 * whose behaviour is set through a MemModel, which also records what the driver was asked to do.
 * The model is filled in before the call under test, and the test then compares the returned
 * status, the recorded calls and what the callbacks collected. Two small recorders, one for events
 * and one for dives, receive the callbacks through their userdata pointer.
 */
#include "dclib/device.h"
#include "dclib/parser.h"

#include "device-private.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/memdevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::first_of_family;
using dcsim::MemModel;
using dcsim::MemOps;

namespace
{

// Event recorder. Register fn together with a pointer to an Events object, because fn casts
// userdata to that type without a check.
struct Events {
	// Holds room for each payload kind, but an event fills just the member that matches its type.
	// The others stay zero or empty.
	struct Item {
		dc_event_type_t type;
		dc_event_progress_t progress;
		dc_event_devinfo_t devinfo;
		dc_event_clock_t clock;
		bytes vendor;
	};
	std::vector<Item> items;

	static void fn(dc_device_t *, dc_event_type_t type, const void *data, void *userdata)
	{
		// Payloads are copied out of data here, so the tests can look at them after the emitting
		// call has returned and its locals are gone.
		Item item = {type, {0, 0}, {0, 0, 0}, {0, 0}, {}};
		switch (type) {
		case DC_EVENT_PROGRESS:
			item.progress = *static_cast<const dc_event_progress_t *>(data);
			break;
		case DC_EVENT_DEVINFO:
			item.devinfo = *static_cast<const dc_event_devinfo_t *>(data);
			break;
		case DC_EVENT_CLOCK:
			item.clock = *static_cast<const dc_event_clock_t *>(data);
			break;
		case DC_EVENT_VENDOR: {
			auto *v = static_cast<const dc_event_vendor_t *>(data);
			// The vendor event carries a pointer and a size, so copying the struct alone would
			// keep a pointer into the sender's memory. The bytes themselves are copied.
			item.vendor.assign(v->data, v->data + v->size);
			break;
		}
		// Events without a payload, such as DC_EVENT_WAITING, arrive with null data, which must
		// not be dereferenced. They are recorded by type alone.
		default:
			break;
		}
		static_cast<Events *>(userdata)->items.push_back(item);
	}

	// Reduces the recording to (current, maximum) pairs in order of arrival, so a whole progress
	// sequence can be compared with one literal.
	std::vector<std::pair<unsigned int, unsigned int>> progress() const
	{
		std::vector<std::pair<unsigned int, unsigned int>> out;
		for (const auto &i : items)
			if (i.type == DC_EVENT_PROGRESS)
				out.emplace_back(i.progress.current, i.progress.maximum);
		return out;
	}
};

// Dive recorder. fn dereferences userdata, so passing null for it is fine only where the walk is
// refused before any dive is handed out, as in the dispatch test.
struct Dives {
	std::vector<bytes> seen;
	std::vector<bytes> fingerprints;
	size_t stop_after = 0; // 0: never stop
	static int fn(const unsigned char *data, unsigned int size, const unsigned char *fp,
		      unsigned int fsize, void *userdata)
	{
		auto *self = static_cast<Dives *>(userdata);
		self->seen.emplace_back(data, data + size);
		self->fingerprints.emplace_back(fp, fp + fsize);
		// Nonzero asks for the next dive, zero ends the walk. The dive is stored before the
		// decision: with stop_after = 1 the first call leaves one dive in seen, 1 < 1 is false,
		// and the walk ends with that dive kept.
		return self->stop_after == 0 || self->seen.size() < self->stop_after;
	}
};

// Three dives, newest first. The first four bytes of each serve as its fingerprint, and the fifth
// makes the data longer than the fingerprint.
MemModel three_dives()
{
	MemModel m;
	m.dives = {dcsim::hex("03030303 AA"), dcsim::hex("02020202 BB"), dcsim::hex("01010101 CC")};
	return m;
}

} // namespace

TEST(DcDevice, OpenRefusesMissingArguments)
{
	dcsim::Context ctx;
	// The address of ctx serves as a recognisable non-null marker. It is never used as a device,
	// only compared, to show that a refused call doesn't write to the output slot.
	dc_device_t *device = reinterpret_cast<dc_device_t *>(&ctx); // must stay untouched
	EXPECT_EQ(dc_device_open(nullptr, ctx, first_of_family(DC_FAMILY_HW_OSTC), "/dev/x"),
		  DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_device_open(&device, ctx, nullptr, "/dev/x"), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(device, reinterpret_cast<dc_device_t *>(&ctx));

	// No row of the table has family NULL or an unknown number; lay one out like a row.
	struct {
		// The members must keep the order and types that the library reads through
		// dc_descriptor_t, because the rows are passed by cast. Change this struct together with
		// the real one.
		const char *vendor, *product;
		unsigned int family, model, serial;
	} rows[] = {{"Nobody", "Nothing", DC_FAMILY_NULL, 0, 0}, {"Nobody", "Else", 0x7777, 0, 0}};
	for (const auto &row : rows) {
		EXPECT_EQ(
		    dc_device_open(&device, ctx, reinterpret_cast<const dc_descriptor_t *>(&row), "/dev/x"),
		    DC_STATUS_INVALIDARGS);
		EXPECT_EQ(device, reinterpret_cast<dc_device_t *>(&ctx)) << "left unchanged";
		// The parser factory has to refuse the same rows. Starting from null shows that it hands
		// nothing out.
		dc_parser_t *parser = nullptr;
		EXPECT_EQ(dc_parser_new2(&parser, ctx, reinterpret_cast<const dc_descriptor_t *>(&row), 0, 0),
			  DC_STATUS_INVALIDARGS);
		EXPECT_EQ(parser, nullptr);
	}
}

TEST(DcDevice, FailedOpenHandsOutNothingForEveryFamily)
{
	// A line that does not exist, for serial and packet drivers alike. Families without a driver
	// answer DC_STATUS_UNSUPPORTED; the others fail at their transport.
	dcsim::Context ctx;
	// Zero-initialised, so callbacks that aren't set are null. With opening refused, the rest of
	// the line's functions are not needed.
	dc_custom_io_t absent = {};
	absent.serial_open = [](dc_custom_io_t *, dc_context_t *, const char *) {
		return DC_STATUS_NODEVICE;
	};
	absent.packet_open = [](dc_custom_io_t *, dc_context_t *, const char *) {
		return DC_STATUS_NODEVICE;
	};
	absent.packet_size = 64;
	dc_context_set_custom_io(ctx, &absent, nullptr);

	dc_iterator_t *it = nullptr;
	ASSERT_EQ(dc_descriptor_iterator(&it), DC_STATUS_SUCCESS);
	const dc_descriptor_t *d = nullptr;
	while (dc_iterator_next(it, &d) == DC_STATUS_SUCCESS) {
		dc_family_t family = dc_descriptor_get_type(d);
		// IrDA and raw USB never go through the table; their own tests cover them.
		if (family == DC_FAMILY_UWATEC_SMART || family == DC_FAMILY_ATOMICS_COBALT)
			continue;
		// Starts non-null on purpose. Once the descriptor is accepted, a failed open must clear
		// the slot, unlike the refused arguments in the test above, which leave it unchanged.
		dc_device_t *device = reinterpret_cast<dc_device_t *>(&ctx);
		dc_status_t rc = dc_device_open(&device, ctx, d, "/dev/does-not-exist");
		// Which of the two statuses appears depends on whether the family has a driver, so both
		// are accepted.
		EXPECT_TRUE(rc == DC_STATUS_UNSUPPORTED || rc == DC_STATUS_NODEVICE)
		    << dc_descriptor_get_product(d) << ": " << rc;
		EXPECT_EQ(device, nullptr) << dc_descriptor_get_product(d);
	}
	dc_iterator_free(it);
}

TEST(DcDevice, DispatchWithoutDeviceOrEntryIsUnsupported)
{
	dcsim::Context ctx;
	MemModel m;
	dc_device_t *bare = dcsim::mem_device_open(ctx, m, MemOps::None);
	ASSERT_NE(bare, nullptr);
	unsigned char buf[4];
	// The arguments are valid ones, so the refusals below can come only from the missing device or
	// the missing table entry.
	dc_datetime_t dt = {2020, 1, 2, 3, 4, 5, 0};
	dc_buffer_t *buffer = dc_buffer_new(0);
	// The same calls run first without a device and then with a device whose function table offers
	// no operations. Both must give the same answer.
	for (dc_device_t *device : {static_cast<dc_device_t *>(nullptr), bare}) {
		EXPECT_EQ(dc_device_set_fingerprint(device, buf, 4), DC_STATUS_UNSUPPORTED);
		EXPECT_EQ(dc_device_read(device, 0, buf, 4), DC_STATUS_UNSUPPORTED);
		EXPECT_EQ(dc_device_write(device, 0, buf, 4), DC_STATUS_UNSUPPORTED);
		EXPECT_EQ(dc_device_dump(device, buffer), DC_STATUS_UNSUPPORTED);
		EXPECT_EQ(dc_device_foreach(device, Dives::fn, nullptr), DC_STATUS_UNSUPPORTED);
		EXPECT_EQ(dc_device_timesync(device, &dt), DC_STATUS_UNSUPPORTED);
		// The dump helper reads through the device's read entry, so a missing entry shows up here
		// as well.
		EXPECT_EQ(device_dump_read(device, buf, 4, 4), DC_STATUS_UNSUPPORTED);
	}
	EXPECT_EQ(dc_device_set_events(nullptr, 0, nullptr, nullptr), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_device_set_cancel(nullptr, nullptr, nullptr), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_device_get_type(nullptr), DC_FAMILY_NULL);
	EXPECT_EQ(device_is_cancelled(nullptr), 0);
	EXPECT_EQ(dc_device_close(nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_device_close(bare), DC_STATUS_SUCCESS) << "a table without close still closes";
	dc_buffer_free(buffer);
}

TEST(DcDevice, AllocateFillsTheBaseAndIsinstanceChecksTheTable)
{
	dcsim::Context ctx;
	MemModel m;
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	ASSERT_NE(device, nullptr);
	// Allocation has to set the context and clear the rest of the base, because drivers and the
	// event code read these fields without initialising them first.
	EXPECT_EQ(device->context, ctx.get());
	EXPECT_EQ(device->event_mask, 0u);
	EXPECT_EQ(device->event_callback, nullptr);
	EXPECT_EQ(device->cancel_callback, nullptr);
	EXPECT_EQ(device->devinfo.model, 0u);
	EXPECT_EQ(device->clock.systime, 0);
	// The device is recognised by the function table it was opened with. A different table from
	// the same simulator is not accepted, and a null device matches none.
	EXPECT_TRUE(dc_device_isinstance(device, &dcsim::mem_device_vtable));
	EXPECT_FALSE(dc_device_isinstance(device, &dcsim::mem_device_readonly_vtable));
	EXPECT_FALSE(dc_device_isinstance(nullptr, &dcsim::mem_device_vtable));
	dc_device_close(device);
}

TEST(DcDevice, EventsReachTheCallbackOnlyWhenMasked)
{
	dcsim::Context ctx;
	MemModel m;
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	Events ev;
	// DC_EVENT_WAITING and DC_EVENT_DEVINFO are left out of the mask, so of the four events
	// emitted below two arrive, in the order they were sent.
	dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_VENDOR, Events::fn, &ev);

	dc_event_progress_t progress = {1, 2};
	dc_event_devinfo_t devinfo = {7, 8, 9};
	const unsigned char raw[] = {0xDE, 0xAD};
	dc_event_vendor_t vendor = {raw, 2};
	device_event_emit(device, DC_EVENT_WAITING, nullptr);
	device_event_emit(device, DC_EVENT_PROGRESS, &progress);
	device_event_emit(device, DC_EVENT_DEVINFO, &devinfo);
	device_event_emit(device, DC_EVENT_VENDOR, &vendor);

	ASSERT_EQ(ev.items.size(), 2u);
	EXPECT_EQ(ev.items[0].type, DC_EVENT_PROGRESS);
	EXPECT_EQ(ev.items[0].progress.current, 1u);
	EXPECT_EQ(ev.items[1].type, DC_EVENT_VENDOR);
	EXPECT_EQ(ev.items[1].vendor, dcsim::hex("DEAD"));

	// Without a device nothing is delivered, and nothing breaks.
	device_event_emit(nullptr, DC_EVENT_DEVINFO, &devinfo);
	dc_device_close(device);
}

TEST(DcDevice, DeviceInfoAndClockAreRememberedWhateverTheMask)
{
	dcsim::Context ctx;
	MemModel m;
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	Events ev;
	// A callback with an empty mask: nothing is delivered, yet the device must still remember its
	// information and clock.
	dc_device_set_events(device, 0, Events::fn, &ev);
	dc_event_devinfo_t devinfo = {0x4354, 0x102, 123456};
	// The device time has its top bit set, so storing it in a signed or narrower field on the way
	// would show up.
	dc_event_clock_t clock = {0xFFFF0000u, 1500000000};
	device_event_emit(device, DC_EVENT_DEVINFO, &devinfo);
	device_event_emit(device, DC_EVENT_CLOCK, &clock);
	EXPECT_TRUE(ev.items.empty());
	EXPECT_EQ(device->devinfo.model, 0x4354u);
	EXPECT_EQ(device->devinfo.firmware, 0x102u);
	EXPECT_EQ(device->devinfo.serial, 123456u);
	EXPECT_EQ(device->clock.devtime, 0xFFFF0000u);
	EXPECT_EQ(device->clock.systime, 1500000000);

	// A later event replaces the remembered one.
	devinfo.serial = 1;
	// Changing the mask applies from the next event on. The earlier device info isn't delivered
	// again, so one item arrives in total.
	dc_device_set_events(device, DC_EVENT_DEVINFO, Events::fn, &ev);
	device_event_emit(device, DC_EVENT_DEVINFO, &devinfo);
	EXPECT_EQ(device->devinfo.serial, 1u);
	ASSERT_EQ(ev.items.size(), 1u);
	EXPECT_EQ(ev.items[0].devinfo.serial, 1u);
	dc_device_close(device);
}

using DcDeviceDeathTest = testing::Test;

// The payload checks are assertions, so they exist only in builds without NDEBUG. In other builds
// the test is skipped, as nothing would stop the program.
TEST_F(DcDeviceDeathTest, InconsistentEventPayloadsStopTheProgram)
{
#ifdef NDEBUG
	GTEST_SKIP() << "assertions are compiled out";
#endif
	// This style runs each death statement in a freshly started copy of the test program instead
	// of a bare fork, which matters if threads exist.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// Two broken progress payloads: a maximum of zero, and a current value of 5 beyond a maximum
	// of 4.
	dc_event_progress_t zero = {0, 0}, over = {5, 4};
	// The device is null in these calls, so the payload has to be checked before the missing
	// device ends the call quietly.
	EXPECT_DEATH(device_event_emit(nullptr, DC_EVENT_PROGRESS, &zero), "progress->maximum != 0");
	EXPECT_DEATH(device_event_emit(nullptr, DC_EVENT_PROGRESS, &over),
		     "progress->maximum >= progress->current");
	// The pattern stops before the compared constant, so the way null is spelled in the assertion
	// text doesn't matter.
	EXPECT_DEATH(device_event_emit(nullptr, DC_EVENT_PROGRESS, nullptr), "progress != ");
	EXPECT_DEATH(device_event_emit(nullptr, DC_EVENT_WAITING, &zero), "data == ");
	EXPECT_DEATH(device_event_emit(nullptr, DC_EVENT_CLOCK, nullptr), "data != ");
}

TEST(DcDevice, DumpReadReadsBlocksAndReportsProgress)
{
	dcsim::Context ctx;
	MemModel m;
	// Each byte holds its own offset, so a block stored at the wrong place in the output would be
	// noticed.
	for (int i = 0; i < 100; ++i)
		m.memory.push_back((unsigned char)i);
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	Events ev;
	dc_device_set_events(device, DC_EVENT_PROGRESS, Events::fn, &ev);

	bytes out(100);
	ASSERT_EQ(device_dump_read(device, out.data(), 100, 32), DC_STATUS_SUCCESS);
	EXPECT_EQ(out, m.memory);
	using R = std::vector<std::pair<unsigned int, unsigned int>>;
	// 100 bytes in blocks of 32 make three full reads and a last one of 100 - 96 = 4 bytes.
	// Progress is reported once before the first read and once after each, which gives five events
	// for four reads.
	EXPECT_EQ(m.reads, (R{{0, 32}, {32, 32}, {64, 32}, {96, 4}}));
	EXPECT_EQ(ev.progress(), (R{{0, 100}, {32, 100}, {64, 100}, {96, 100}, {100, 100}}));
	dc_device_close(device);
}

TEST(DcDevice, DumpReadStopsAtTheFirstFailingBlock)
{
	dcsim::Context ctx;
	MemModel m;
	m.memory.assign(100, 0x55);
	// The index counts from zero: reads 0 and 1 succeed and read 2 times out. The failing read is
	// recorded too, hence three entries.
	m.fail_read_at = 2;
	m.read_status = DC_STATUS_TIMEOUT;
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	bytes out(100);
	EXPECT_EQ(device_dump_read(device, out.data(), 100, 32), DC_STATUS_TIMEOUT);
	EXPECT_EQ(m.reads.size(), 3u);
	// A block size of zero would never advance, and a total size of zero would give a progress
	// maximum of zero, which the event code asserts against. Both are refused before any read, so
	// the count stays at three.
	EXPECT_EQ(device_dump_read(device, out.data(), 100, 0), DC_STATUS_INVALIDARGS) << "no endless loop";
	EXPECT_EQ(device_dump_read(device, out.data(), 0, 32), DC_STATUS_INVALIDARGS) << "no empty progress";
	EXPECT_EQ(m.reads.size(), 3u);
	dc_device_close(device);
}

// A cancel asked for during a dump is seen before the next block: the dump stops there.
TEST(DcDevice, DumpReadStopsBetweenBlocksWhenCancelled)
{
	dcsim::Context ctx;
	MemModel m;
	m.memory.assign(100, 0x55);
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	// The callback looks at the model's own read log and asks to stop once two blocks are in. The
	// third block is then never requested, although 36 bytes remain.
	dc_device_set_cancel(
	    device,
	    [](void *userdata) { return static_cast<MemModel *>(userdata)->reads.size() >= 2 ? 1 : 0; }, &m);
	bytes out(100);
	EXPECT_EQ(device_dump_read(device, out.data(), 100, 32), DC_STATUS_CANCELLED);
	EXPECT_EQ(m.reads.size(), 2u);
	dc_device_close(device);
}

TEST(DcDevice, DumpThroughTheTableFillsTheCallersBuffer)
{
	dcsim::Context ctx;
	MemModel m;
	// Ten bytes with a block size of 4, so the size isn't a multiple of the block. The buffer
	// starts out empty and must end up with exactly the memory's contents.
	m.memory = dcsim::hex("00112233445566778899");
	m.blocksize = 4;
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	dc_buffer_t *buffer = dc_buffer_new(0);
	ASSERT_EQ(dc_device_dump(device, buffer), DC_STATUS_SUCCESS);
	EXPECT_EQ(dcsim::to_hex(dc_buffer_get_data(buffer), dc_buffer_get_size(buffer)),
		  "00112233445566778899");
	dc_buffer_free(buffer);
	dc_device_close(device);
}

TEST(DcDevice, ForeachHandsDivesNewestFirstAndStopsAtTheStoredFingerprint)
{
	// An empty fingerprint means none is set, and stop_after 0 means the callback never stops. The
	// walk ends before the dive that matches the stored fingerprint: with the second dive's
	// fingerprint one dive comes out, with the newest one's none.
	struct {
		const char *name;
		bytes fingerprint;
		size_t stop_after;
		size_t expect;
	} cases[] = {
	    {"all dives", {}, 0, 3},
	    {"stored fingerprint of the second", dcsim::hex("02020202"), 0, 1},
	    {"stored fingerprint of the newest", dcsim::hex("03030303"), 0, 0},
	    {"unknown fingerprint", dcsim::hex("09090909"), 0, 3},
	    {"callback stops after the newest", {}, 1, 1},
	};
	for (const auto &c : cases) {
		dcsim::Context ctx;
		MemModel m = three_dives();
		dc_device_t *device = dcsim::mem_device_open(ctx, m);
		if (!c.fingerprint.empty()) {
			ASSERT_EQ(dc_device_set_fingerprint(device, c.fingerprint.data(), 4),
				  DC_STATUS_SUCCESS);
		}
		Dives dives;
		dives.stop_after = c.stop_after;
		// Reaching the fingerprint and being stopped by the callback both count as success.
		// Neither is reported as a cancel.
		EXPECT_EQ(dc_device_foreach(device, Dives::fn, &dives), DC_STATUS_SUCCESS) << c.name;
		ASSERT_EQ(dives.seen.size(), c.expect) << c.name;
		for (size_t i = 0; i < c.expect; ++i) {
			EXPECT_EQ(dives.seen[i], m.dives[i]) << c.name;
			EXPECT_EQ(dives.fingerprints[i], bytes(m.dives[i].begin(), m.dives[i].begin() + 4));
		}
		dc_device_close(device);
	}
}

TEST(DcDevice, FingerprintSizeMustMatchOrBeZero)
{
	dcsim::Context ctx;
	MemModel m = three_dives();
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	// Five bytes, so that the first call can pass one more than the four-byte fingerprint without
	// reading past the array.
	const unsigned char fp[5] = {2, 2, 2, 2, 2};
	EXPECT_EQ(dc_device_set_fingerprint(device, fp, 5), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_device_set_fingerprint(device, fp, 4), DC_STATUS_SUCCESS);
	// Size zero clears the stored fingerprint, so the next walk would hand out the dives from the
	// newest on again.
	EXPECT_EQ(dc_device_set_fingerprint(device, nullptr, 0), DC_STATUS_SUCCESS);
	EXPECT_TRUE(m.fingerprint.empty());
	EXPECT_EQ(dc_device_foreach(device, nullptr, nullptr), DC_STATUS_SUCCESS)
	    << "a null callback only reads";
	dc_device_close(device);
}

TEST(DcDevice, CancelStopsTheWalkButNeverTheClose)
{
	dcsim::Context ctx;
	MemModel m = three_dives();
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	// Counts how often the cancel callback is asked, which later shows that closing doesn't ask at
	// all.
	int polls = 0;
	auto cancel = [](void *userdata) -> int {
		++*static_cast<int *>(userdata);
		return 1;
	};
	dc_device_set_cancel(device, cancel, &polls);
	EXPECT_EQ(device_is_cancelled(device), 1);
	Dives dives;
	EXPECT_EQ(dc_device_foreach(device, Dives::fn, &dives), DC_STATUS_CANCELLED);
	EXPECT_TRUE(dives.seen.empty());
	// Taken after the walk, so the comparison below covers only the close. A close that obeyed the
	// cancel request would leave the device open.
	int before = polls;
	m.close_status = DC_STATUS_IO;
	EXPECT_EQ(dc_device_close(device), DC_STATUS_IO) << "a failing close still releases the record";
	EXPECT_EQ(polls, before);
	EXPECT_EQ(m.closes, 1);
}

TEST(DcDevice, ForeachEventsCarryDeviceInfoForLaterParsers)
{
	dcsim::Context ctx;
	MemModel m = three_dives();
	// The model sends the device info first and the clock after it, and the checks below rely on
	// that order.
	m.emit_devinfo = true;
	m.devinfo = {30, 2, 4242};
	m.emit_clock = true;
	m.clock = {1000, 1600000000};
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	Events ev;
	dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_DEVINFO | DC_EVENT_CLOCK, Events::fn, &ev);
	ASSERT_EQ(dc_device_foreach(device, nullptr, nullptr), DC_STATUS_SUCCESS);
	ASSERT_GE(ev.items.size(), 2u);
	EXPECT_EQ(ev.items[0].type, DC_EVENT_DEVINFO);
	EXPECT_EQ(ev.items[0].devinfo.serial, 4242u);
	EXPECT_EQ(ev.items[1].type, DC_EVENT_CLOCK);
	EXPECT_EQ(ev.items[1].clock.systime, 1600000000);
	for (auto p : ev.progress())
		EXPECT_LE(p.first, p.second);
	// The information stays in the device after the walk, where code that creates a parser later
	// can pick it up.
	EXPECT_EQ(device->devinfo.model, 30u);
	dc_device_close(device);
}

TEST(DcDevice, ReadWriteAndTimesyncGoThroughTheTable)
{
	dcsim::Context ctx;
	MemModel m;
	m.memory.assign(8, 0);
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	const unsigned char data[] = {1, 2, 3};
	EXPECT_EQ(dc_device_write(device, 2, data, 3), DC_STATUS_SUCCESS);
	unsigned char back[3] = {};
	EXPECT_EQ(dc_device_read(device, 2, back, 3), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(back, back + 3), bytes(data, data + 3));
	// Three bytes from address 7 would end at 10, beyond the 8 bytes of memory.
	EXPECT_EQ(dc_device_read(device, 7, back, 3), DC_STATUS_INVALIDARGS);
	dc_datetime_t dt = {2021, 6, 30, 12, 0, 1, DC_TIMEZONE_NONE};
	EXPECT_EQ(dc_device_timesync(device, &dt), DC_STATUS_SUCCESS);
	ASSERT_EQ(m.timesyncs.size(), 1u);
	EXPECT_EQ(m.timesyncs[0].second, 1);
	// The simulated device has no real family, so this matches the answer for a null device.
	EXPECT_EQ(dc_device_get_type(device), DC_FAMILY_NULL);
	dc_device_close(device);
}
