// The Cochran Commander and EMC driver against simulated computers: wake-up and identification,
// reads with their rate switch and retries, and the logbook and profile ring walk, newest first.
#include "cochran_commander.h"

#include "sim/cochran.h"
#include "sim/context.h"
#include "sim/descriptors.h"

#include "dclib/buffer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;

namespace
{

const char *const PORT = "/dev/ttyS0";
// Indexed by the simulator's model number, which is also the model the driver reports in its
// device info, so the order matters.
const char *const PRODUCTS[] = {"Commander TM", "Commander I", "Commander II", "EMC-14", "EMC-16", "EMC-20H"};

// One delivered dive: the logbook entry followed by the profile samples, or no data at all when
// the driver found the entry corrupt.
struct Dive {
	bytes data;
	bytes fingerprint;
};

// Collects what one download reports. The device is given a pointer to this object for its events,
// so a Walk must stay in place for as long as the device may raise them.
struct Walk {
	std::vector<Dive> dives;
	std::vector<dc_event_progress_t> progress;
	dc_event_devinfo_t devinfo = {};
	int devinfos = 0;
	int vendors = 0;
	size_t stop_after = 0; // 0: never

	static int on_dive(const unsigned char *data, unsigned int size, const unsigned char *fp,
			   unsigned int fsize, void *userdata)
	{
		auto *self = static_cast<Walk *>(userdata);
		self->dives.push_back({bytes(data, data + size), bytes(fp, fp + fsize)});
		return self->stop_after == 0 || self->dives.size() < self->stop_after;
	}
	static void on_event(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
	{
		// The event data is copied, so the tests can look at it after the callback has returned.
		// Of several device info events the last one stays, while devinfos counts them.
		auto *self = static_cast<Walk *>(userdata);
		if (event == DC_EVENT_PROGRESS)
			self->progress.push_back(*static_cast<const dc_event_progress_t *>(data));
		else if (event == DC_EVENT_DEVINFO) {
			self->devinfo = *static_cast<const dc_event_devinfo_t *>(data);
			self->devinfos++;
		} else if (event == DC_EVENT_VENDOR)
			self->vendors++;
	}
	dc_status_t run(dc_device_t *device)
	{
		dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_DEVINFO | DC_EVENT_VENDOR, on_event,
				     this);
		return dc_device_foreach(device, on_dive, this);
	}
	void expect_sane_progress() const
	{
		// The position may stand still between two events but must not fall or pass the maximum.
		// The maximum itself may change on the way.
		for (size_t i = 0; i < progress.size(); ++i) {
			EXPECT_LE(progress[i].current, progress[i].maximum) << i;
			if (i) {
				EXPECT_GE(progress[i].current, progress[i - 1].current) << i;
			}
		}
	}
};

dc_status_t open(dcsim::Context &ctx, dcsim::CochranDevice &sim, dc_device_t **device)
{
	// The simulator has to be in the context before the driver opens the port. Changes to its
	// identification must be made before this call, because opening already reads it.
	sim.install(ctx);
	const dc_descriptor_t *descriptor = dcsim::find_descriptor("Cochran", PRODUCTS[sim.facts().model]);
	EXPECT_NE(descriptor, nullptr);
	return dc_device_open(device, ctx, descriptor, PORT);
}

// Distinct bytes for dive n, part p.
bytes pattern(unsigned int n, unsigned int size, unsigned int p = 0)
{
	// Values wrap at 256, so a pattern repeats after 256 bytes. For example n = 1, p = 1 starts
	// 38, 39, 40.
	bytes out(size);
	for (unsigned int i = 0; i < size; ++i)
		out[i] = (unsigned char)(n * 31 + p * 7 + i);
	return out;
}

std::vector<dcsim::CochranDive> simple_dives(unsigned int model, unsigned int count, unsigned int first = 0)
{
	// Each dive gets 5 to 8 sample bytes by its number, so dives 0 to 3 have 5, 6, 7 and 8, and a
	// wrong boundary shows up as a wrong length. Model 0 has no bytes ahead of the samples; the
	// others get three, with a different pattern so that they can be told from the samples.
	std::vector<dcsim::CochranDive> dives;
	for (unsigned int n = first; n < first + count; ++n)
		dives.push_back({model == 0 ? bytes() : pattern(n, 3, 1), pattern(n, 5 + n % 4)});
	return dives;
}

// The number stored in a delivered dive's entry.
unsigned int dive_number(const dcsim::CochranFacts &f, const Dive &dive)
{
	// Low byte first. The dive must not be empty, so tests with corrupt entries check that before
	// they ask for a number.
	return dive.data[f.pt_dive_number] | (dive.data[f.pt_dive_number + 1] << 8);
}

// The wake-up the driver sends before every exchange, as the line sees it.
const std::vector<std::string> WAKE_UP = {
    "configure 9600 8 0 2 0", "timeout 5000", "break 1", "sleep 16", "break 0", "purge 3", "read 1"};

std::vector<std::string> command_lines(const bytes &command)
{
	// The bytes go out one by one with a pause between them but none after the last: 05 9D becomes
	// "write 05", "sleep 16", "write 9D".
	std::vector<std::string> lines;
	for (size_t i = 0; i < command.size(); ++i) {
		if (i)
			lines.push_back("sleep 16");
		lines.push_back("write " + dcsim::to_hex(&command[i], 1));
	}
	return lines;
}

// An answer is read in pieces of at most 1024 bytes.
std::vector<std::string> read_lines(unsigned int size)
{
	// 0x1234 bytes, or 4660, give four reads of 1024 and one of 564.
	std::vector<std::string> lines;
	for (unsigned int done = 0; done < size; done += 1024)
		lines.push_back("read " + std::to_string(size - done < 1024 ? size - done : 1024));
	return lines;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
	std::vector<std::string> out;
	for (const auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

TEST(CochranCommander, IdentificationChoosesTheModel)
{
	// All three bytes count: 11 32 33 differs from a Commander II only in the last one and is
	// unknown. Some models answer to several identifications.
	struct Case {
		const char *id;
		int model; // -1: unknown
	} cases[] = {
	    {"0A 31 32", 0}, {"11 32 31", 1}, {"11 32 32", 2},	{"37 33 30", 3},
	    {"37 33 31", 3}, {"41 33 30", 4}, {"41 33 31", 4},	{"32 33 30", 5},
	    {"32 33 31", 5}, {"40 33 30", 5}, {"11 32 33", -1}, {"0A 31 31", -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.id);
		dcsim::Context ctx;
		// An unknown identification still needs a simulated computer to answer with it, so model 2
		// stands in.
		dcsim::CochranDevice sim(c.model < 0 ? 2 : c.model);
		bytes id = hex(c.id);
		// The three bytes that tell the models apart sit at offset 0x3D of the identification
		// page.
		std::copy(id.begin(), id.end(), sim.id().begin() + 0x3D);
		sim.lay_out(simple_dives(sim.facts().model, 2), sim.facts().profile_begin + 100);
		dc_device_t *device = nullptr;
		dc_status_t status = open(ctx, sim, &device);
		if (c.model < 0) {
			EXPECT_EQ(status, DC_STATUS_UNSUPPORTED);
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Unknown model"));
			// A failed open must release the port again.
			EXPECT_FALSE(sim.is_open());
			continue;
		}
		ASSERT_EQ(status, DC_STATUS_SUCCESS);
		Walk walk;
		EXPECT_EQ(walk.run(device), DC_STATUS_SUCCESS);
		EXPECT_EQ(walk.devinfo.model, (unsigned int)c.model);
		EXPECT_EQ(walk.dives.size(), 2u);
		EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
		EXPECT_TRUE(sim.errors().empty());
	}
}

TEST(CochranCommander, WakeUpAndSecondIdentificationForm)
{
	dcsim::Context ctx;
	dcsim::CochranDevice sim(2);
	// The first form's answer lacks "(C)": the second form's answer is taken as it is.
	sim.id()[0] = 'X';
	// The second answer is spoilt as well, which shows that the driver doesn't look for "(C)" in
	// it.
	sim.second_id()[0] = '?';
	dc_device_t *device = nullptr;
	ASSERT_EQ(open(ctx, sim, &device), DC_STATUS_SUCCESS);
	// Both commands ask for 0x43, or 67, bytes: the first at address 0xFF9D, the second at 0x7FBD,
	// low byte first. One wake-up serves both, so none stands between the two.
	EXPECT_EQ(sim.trace(), join({{"open /dev/ttyS0"},
				     WAKE_UP,
				     command_lines(hex("05 9D FF 00 43 00")),
				     {"read 67"},
				     command_lines(hex("05 BD 7F 00 43 00")),
				     {"read 67"}}));
	dc_device_close(device);
	EXPECT_TRUE(sim.errors().empty());
}

TEST(CochranCommander, ReadsWakeUpAndSwitchRate)
{
	// Addresses and sizes are sent low byte first. Model 0 uses command 05 with a three-byte
	// address and a two-byte size and gets its answer at the rate of the command. The others use
	// command 15 and switch to a faster rate; models 3 and 5 have addresses of four bytes, so
	// 0x1FFFF0 becomes F0 FF 1F 00.
	struct Case {
		unsigned int model;
		unsigned int address, size;
		const char *command;
		const char *rate; // null: the line stays at 9600
	} cases[] = {
	    {0, 0x12345, 0x20, "05 45 23 01 20 00", nullptr},
	    {1, 0x23456, 0x1234, "15 56 34 02 34 12 00 04", "configure 115200 8 0 2 0"},
	    {2, 0x0ABCDE, 0x10, "15 DE BC 0A 10 00 00 04", "configure 115200 8 0 2 0"},
	    {3, 0x1FFFF0, 0x10, "15 F0 FF 1F 00 10 00 00 00 05", "configure 850000 8 0 2 0"},
	    {5, 0xFFFF00, 0x100, "15 00 FF FF 00 00 01 00 00 05", "configure 850000 8 0 2 0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.model);
		dcsim::Context ctx;
		dcsim::CochranDevice sim(c.model);
		bytes image = pattern(c.model, c.size);
		std::copy(image.begin(), image.end(), sim.memory().begin() + c.address);
		dc_device_t *device = nullptr;
		ASSERT_EQ(open(ctx, sim, &device), DC_STATUS_SUCCESS);
		// Drops the lines of the opening, so that the trace holds this one read.
		sim.clear_trace();
		bytes data(c.size);
		ASSERT_EQ(dc_device_read(device, c.address, data.data(), c.size), DC_STATUS_SUCCESS);
		EXPECT_EQ(data, image);
		std::vector<std::string> rate;
		// The switch comes after the command and before the answer. The next wake-up configures
		// 9600 again.
		if (c.rate)
			rate = {"sleep 45", c.rate};
		EXPECT_EQ(
		    sim.trace(),
		    join({{"sleep 550"}, WAKE_UP, command_lines(hex(c.command)), rate, read_lines(c.size)}));
		dc_device_close(device);
		EXPECT_TRUE(sim.errors().empty());
	}
}

TEST(CochranCommander, CommanderTmReadLimits)
{
	dcsim::Context ctx;
	dcsim::CochranDevice sim(0);
	dc_device_t *device = nullptr;
	ASSERT_EQ(open(ctx, sim, &device), DC_STATUS_SUCCESS);
	sim.clear_trace();
	unsigned char byte = 0;
	// A read of no bytes succeeds without waking the computer.
	EXPECT_EQ(dc_device_read(device, 0x10000, &byte, 0), DC_STATUS_SUCCESS);
	EXPECT_TRUE(sim.trace().empty());
	// 0x10001 no longer fits the two size bytes of this model's command, so the driver refuses it
	// before it sends anything.
	bytes big(0x10001);
	EXPECT_EQ(dc_device_read(device, 0x10000, big.data(), (unsigned int)big.size()),
		  DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(sim.trace().empty());
	dc_device_close(device);
}

TEST(CochranCommander, BadHeartbeatIsRetried)
{
	// Each attempt uses up one heartbeat from the list, and once the list is empty the simulator
	// answers correctly. One bad byte thus costs two attempts, and after three failures the read
	// gives up with the status of the failure.
	struct Case {
		std::vector<unsigned int> heartbeats; // of the read's wake-ups; above 0xFF: silence
		dc_status_t status;
		int attempts;
	} cases[] = {
	    {{0x55}, DC_STATUS_SUCCESS, 2},
	    {{0x100, 0x55}, DC_STATUS_SUCCESS, 3},
	    {{0x55, 0x55, 0x55}, DC_STATUS_PROTOCOL, 3},
	    {{0x100, 0x100, 0x100}, DC_STATUS_TIMEOUT, 3},
	};
	for (const auto &c : cases) {
		dcsim::Context ctx;
		dcsim::CochranDevice sim(2);
		dc_device_t *device = nullptr;
		ASSERT_EQ(open(ctx, sim, &device), DC_STATUS_SUCCESS);
		sim.clear_trace();
		// Set after the opening, whose own wake-up would otherwise use up the first value.
		sim.heartbeats(c.heartbeats);
		bytes data(8);
		EXPECT_EQ(dc_device_read(device, 0x20000, data.data(), 8), c.status);
		// The 550 ms pause stands once before each attempt of a read, so counting it counts the
		// attempts.
		EXPECT_EQ(sim.trace("sleep 550").size(), (size_t)c.attempts);
		if (c.heartbeats[0] == 0x55) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Received bad hearbeat byte (55)."));
		}
		dc_device_close(device);
	}

	// Opening does not retry.
	dcsim::Context ctx;
	dcsim::CochranDevice sim(2);
	// Set before the opening this time: a single bad byte is enough to make it fail.
	sim.heartbeats({0x55});
	dc_device_t *device = nullptr;
	EXPECT_EQ(open(ctx, sim, &device), DC_STATUS_PROTOCOL);
	EXPECT_FALSE(sim.is_open());
}

TEST(CochranCommander, WalkDeliversNewestFirst)
{
	// With 600 dives in 512 entries the oldest 88 are overwritten, so numbers 599 down to 88
	// remain; the Commander TM keeps 100 of its 120. A stored fingerprint ends the walk before its
	// own dive: with 14 stored, 19 to 15 go out. The fingerprint of dive 3 matches no entry any
	// more, so all 512 are delivered.
	struct Case {
		const char *name;
		unsigned int model;
		unsigned int count;
		int fingerprint;     // dive number whose fingerprint is stored, or -1
		unsigned int offset; // first dive's distance from the ring's end (0: ring begin + 64)
		std::vector<unsigned int> expected; // first and last dive number delivered, and how many
	} cases[] = {
	    {"no dives", 2, 0, -1, 0, {}},
	    {"more dives than entries", 2, 600, -1, 0, {599, 88, 512}},
	    {"exactly full", 2, 512, -1, 0, {511, 0, 512}},
	    {"fingerprint at newest", 2, 20, 19, 0, {}},
	    {"fingerprint inside", 3, 20, 14, 0, {19, 15, 5}},
	    {"fingerprint of an overwritten entry", 1, 600, 3, 0, {599, 88, 512}},
	    {"profile across the ring's end", 3, 6, -1, 20, {5, 0, 6}},
	    {"commander tm", 0, 120, -1, 30, {119, 20, 100}},
	    {"emc-16", 4, 3, -1, 0, {2, 0, 3}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dcsim::CochranDevice sim(c.model);
		const auto &f = sim.facts();
		auto dives = simple_dives(c.model, c.count);
		// An offset of 20 or 30 bytes puts the first samples just before the ring's end, so the
		// following ones continue at its beginning.
		unsigned int start = c.offset ? f.profile_end - c.offset : f.profile_begin + 64;
		sim.lay_out(dives, start);
		sim.set_serial(123456);
		dc_device_t *device = nullptr;
		ASSERT_EQ(open(ctx, sim, &device), DC_STATUS_SUCCESS);
		if (c.fingerprint >= 0) {
			bytes fp = sim.fingerprint_of(c.fingerprint);
			ASSERT_EQ(dc_device_set_fingerprint(device, fp.data(), (unsigned int)fp.size()),
				  DC_STATUS_SUCCESS);
		}
		Walk walk;
		ASSERT_EQ(walk.run(device), DC_STATUS_SUCCESS);
		walk.expect_sane_progress();
		// Identification is one page; model 0 has one configuration page, the others two.
		EXPECT_EQ(walk.vendors, c.model == 0 ? 2 : 3); // identification and configuration pages
		if (c.count == 0) {
			EXPECT_TRUE(
			    ctx.logged(DC_LOGLEVEL_WARNING, "This dive computer has no recorded dives."));
			EXPECT_EQ(walk.devinfos, 0);
		} else {
			// Holds also where the fingerprint matches the newest dive: the device info comes
			// although no dive does.
			EXPECT_EQ(walk.devinfo.serial, 123456u);
		}
		if (c.expected.empty()) {
			EXPECT_TRUE(walk.dives.empty());
		} else {
			ASSERT_EQ(walk.dives.size(), (size_t)c.expected[2]);
			EXPECT_EQ(dive_number(f, walk.dives.front()), c.expected[0]);
			EXPECT_EQ(dive_number(f, walk.dives.back()), c.expected[1]);
			for (size_t k = 0; k < walk.dives.size(); ++k) {
				// Numbers must fall by one from dive to dive, so a skipped or repeated dive fails
				// here.
				unsigned int n = c.expected[0] - (unsigned int)k;
				const Dive &dive = walk.dives[k];
				ASSERT_EQ(dive_number(f, dive), n) << k;
				// The entries are a ring too: with 512 of them, dive 599 is in slot 87 and dive 88
				// in slot 88. The delivered data is that entry and the dive's samples, without the
				// bytes ahead of them.
				bytes entry(sim.entry(n % f.entry_count),
					    sim.entry(n % f.entry_count) + f.entry_size);
				EXPECT_EQ(dive.data, dcsim::concat({entry, dives[n].samples})) << n;
				EXPECT_EQ(dive.fingerprint, sim.fingerprint_of(n));
			}
		}
		dc_device_close(device);
		EXPECT_TRUE(sim.errors().empty());
	}
}

TEST(CochranCommander, UnclosedDivesEndAtTheNextBegin)
{
	dcsim::Context ctx;
	dcsim::CochranDevice sim(3);
	auto dives = simple_dives(3, 4);
	dives[1].closed = false; // ends where dive 2's samples begin
	dives[3].closed = false; // the newest: ends at the next free address
	sim.lay_out(dives, sim.facts().profile_begin + 64);
	dc_device_t *device = nullptr;
	ASSERT_EQ(open(ctx, sim, &device), DC_STATUS_SUCCESS);
	Walk walk;
	ASSERT_EQ(walk.run(device), DC_STATUS_SUCCESS);
	ASSERT_EQ(walk.dives.size(), 4u);
	const unsigned int es = sim.facts().entry_size;
	// Cuts off the logbook entry. Index 0 is the newest dive, so index k belongs to dive 3 - k.
	auto profile = [&](size_t k) {
		return bytes(walk.dives[k].data.begin() + es, walk.dives[k].data.end());
	};
	EXPECT_EQ(profile(0), dives[3].samples);
	EXPECT_EQ(profile(1), dives[2].samples);
	// Dive 1 has no end of its own and runs on to the start of dive 2's samples, so it takes in
	// the three bytes ahead of them: 6 + 3 = 9 bytes.
	EXPECT_EQ(profile(2), dcsim::concat({dives[1].samples, dives[2].pre}));
	EXPECT_EQ(profile(3), dives[0].samples);
	dc_device_close(device);
}

TEST(CochranCommander, CorruptPointers)
{
	// A head pointer outside the ring: nothing is read from the ring.
	{
		dcsim::Context ctx;
		dcsim::CochranDevice sim(2);
		sim.lay_out(simple_dives(2, 3), sim.facts().profile_begin + 64);
		// The walk starts from this pointer, so a bad one fails the whole download and not just
		// one dive.
		sim.set_last_log(0x00100010);
		dc_device_t *device = nullptr;
		ASSERT_EQ(open(ctx, sim, &device), DC_STATUS_SUCCESS);
		Walk walk;
		EXPECT_EQ(walk.run(device), DC_STATUS_DATAFORMAT);
		EXPECT_TRUE(walk.dives.empty());
		dc_device_close(device);
	}
	// A begin pointer out of the ring in an older entry: that dive goes out empty, for the caller
	// to name, and the walk goes on with the older ones.
	for (unsigned int bad : {0x00000010u, 0x00300000u, 0xFFFFFFF0u}) {
		dcsim::Context ctx;
		dcsim::CochranDevice sim(3);
		sim.lay_out(simple_dives(3, 5), sim.facts().profile_begin + 64);
		sim.set_entry_pointer(2, sim.facts().pt_begin, bad);
		dc_device_t *device = nullptr;
		ASSERT_EQ(open(ctx, sim, &device), DC_STATUS_SUCCESS);
		Walk walk;
		EXPECT_EQ(walk.run(device), DC_STATUS_SUCCESS);
		ASSERT_EQ(walk.dives.size(), 5u);
		// Entry 2 of 0 to 4 is the third from the newest, so only index 2 is empty. The two older
		// dives still arrive.
		for (size_t i = 0; i < walk.dives.size(); ++i)
			EXPECT_EQ(walk.dives[i].data.empty(), i == 2) << i;
		EXPECT_FALSE(ctx.messages(DC_LOGLEVEL_ERROR).empty());
		walk.expect_sane_progress();
		dc_device_close(device);
	}
	// A Commander TM entry whose number does not match its slot goes out empty.
	{
		dcsim::Context ctx;
		dcsim::CochranDevice sim(0);
		sim.lay_out(simple_dives(0, 5), sim.facts().profile_begin + 64);
		// Slot 3 should hold dive number 3 and now says 9.
		sim.entry(3)[sim.facts().pt_dive_number] = 9;
		dc_device_t *device = nullptr;
		ASSERT_EQ(open(ctx, sim, &device), DC_STATUS_SUCCESS);
		Walk walk;
		EXPECT_EQ(walk.run(device), DC_STATUS_SUCCESS);
		ASSERT_EQ(walk.dives.size(), 5u);
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Corrupt dive (3)."));
		EXPECT_TRUE(walk.dives[1].data.empty());
		EXPECT_EQ(dive_number(sim.facts(), walk.dives[2]), 2u);
		// Dive 2's profile runs up to dive 4's start: dive 3's samples stay with it.
		const unsigned int es = sim.facts().entry_size;
		// Dive 2 has 7 sample bytes and dive 3 has 8; this model has none ahead of them, so the
		// sum is exact.
		EXPECT_EQ(walk.dives[2].data.size(), es + 7 + 8);
		dc_device_close(device);
	}
}

TEST(CochranCommander, FingerprintSizesAndDump)
{
	dcsim::Context ctx;
	dcsim::CochranDevice sim(0);
	sim.lay_out(simple_dives(0, 3), sim.facts().profile_begin + 64);
	dc_device_t *device = nullptr;
	ASSERT_EQ(open(ctx, sim, &device), DC_STATUS_SUCCESS);
	unsigned char fp[6] = {1, 2, 3, 4, 5, 6};
	EXPECT_EQ(dc_device_set_fingerprint(device, fp, 4), DC_STATUS_SUCCESS);
	// This model takes a fingerprint of 4 bytes, or none at all; 6 are refused.
	EXPECT_EQ(dc_device_set_fingerprint(device, fp, 6), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_device_set_fingerprint(device, fp, 0), DC_STATUS_SUCCESS);

	dc_buffer_t *buffer = dc_buffer_new(0);
	Walk events;
	// Here the Walk only receives events; the dump hands out no dives.
	dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_VENDOR, Walk::on_event, &events);
	ASSERT_EQ(dc_device_dump(device, buffer), DC_STATUS_SUCCESS);
	// The dump begins at address 0x10000 and runs to the end of the memory, so the part below it
	// is left out.
	bytes expected(sim.memory().begin() + 0x10000, sim.memory().end());
	EXPECT_EQ(bytes(dc_buffer_get_data(buffer), dc_buffer_get_data(buffer) + dc_buffer_get_size(buffer)),
		  expected);
	EXPECT_EQ(events.vendors, 2);
	ASSERT_FALSE(events.progress.empty());
	// The last event must report the dump as complete.
	EXPECT_EQ(events.progress.back().current, events.progress.back().maximum);
	dc_buffer_free(buffer);
	dc_device_close(device);
}

} // namespace
