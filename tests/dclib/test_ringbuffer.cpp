/*
 * Checks the ring arithmetic against hand-worked tables, then runs the backwards-reading stream
 * over a simulated memory device. The stream tests fill the model so that a byte equals the low
 * byte of its address, which lets expected() work out the right answer from an address alone. A
 * read goes from the stream through the device to the model, which records the address and size of
 * the fetch in reads, so a test can check both the bytes and how they were fetched. The stream is
 * freed before its device is closed, and the context and model stay alive until then.
 */
#include "rbstream.h"
#include "ringbuffer.h"

#include "sim/context.h"
#include "sim/memdevice.h"

#include <gtest/gtest.h>

#include <vector>

using dcsim::bytes;

TEST(DcRingbuffer, Arithmetic)
{
	const unsigned int begin = 0x100, end = 0x400, size = end - begin;
	// A decrement that lands exactly on begin gives begin, but going back a whole ring from begin
	// gives end. From 0x102, 5 back is 3 below begin and wraps to end - 3 = 0x3FD; adding two
	// whole rings of 0x300 to the delta changes nothing.
	struct {
		unsigned int a, delta, inc, dec;
	} moves[] = {
	    {begin, 0, begin, begin},		{begin, size, begin, end},
	    {begin + 5, 5, begin + 10, begin},	{end - 1, 1, begin, end - 2},
	    {begin + 2, 5, begin + 7, end - 3}, {begin + 2, 2 * size + 5, begin + 7, end - 3},
	};
	for (const auto &m : moves) {
		EXPECT_EQ(ringbuffer_increment(m.a, m.delta, begin, end), m.inc) << m.a << " + " << m.delta;
		EXPECT_EQ(ringbuffer_decrement(m.a, m.delta, begin, end), m.dec) << m.a << " - " << m.delta;
	}

	// Equal addresses can mean an empty or a full ring, so the mode decides between 0 and 0x300.
	// From 0x160 round to 0x150 the way leads over the end: 0x300 - 0x10 = 0x2F0.
	struct {
		unsigned int a, b;
		int mode;
		unsigned int distance;
	} distances[] = {
	    {0x150, 0x150, DC_RINGBUFFER_EMPTY, 0},	    {0x150, 0x150, DC_RINGBUFFER_FULL, size},
	    {0x150, 0x160, DC_RINGBUFFER_EMPTY, 0x10},	    {0x160, 0x150, DC_RINGBUFFER_EMPTY, size - 0x10},
	    {begin, end - 1, DC_RINGBUFFER_FULL, size - 1},
	};
	for (const auto &d : distances)
		EXPECT_EQ(ringbuffer_distance(d.a, d.b, d.mode, begin, end), d.distance)
		    << d.a << " -> " << d.b;

	// 848 % 768 = 80, the plain remainder without begin added.
	EXPECT_EQ(ringbuffer_normalize(0x350, begin, end), 0x350u % size);
}

namespace
{

// Memory whose every byte tells its own address (low byte), so reads are easy to check.
dcsim::MemModel ring_memory(size_t size)
{
	dcsim::MemModel m;
	// The values repeat after 256 bytes, so the bytes alone cannot tell 0x100 from 0x200; the
	// recorded fetch addresses do that.
	for (size_t i = 0; i < size; ++i)
		m.memory.push_back((unsigned char)(i & 0xFF));
	return m;
}

// Counts straight up and knows nothing of the ring, so a range that wraps has to be put together
// from two calls.
bytes expected(unsigned int from, unsigned int count)
{
	bytes out;
	for (unsigned int i = 0; i < count; ++i)
		out.push_back((unsigned char)((from + i) & 0xFF));
	return out;
}

} // namespace

TEST(DcRbstream, ReadsBackwardsPageAlignedAndWraps)
{
	dcsim::Context ctx;
	dcsim::MemModel m = ring_memory(0x400);
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	dc_rbstream_t *rb = nullptr;
	// The start address 0x105 is not on a page boundary. Rounded up it is 0x110, and a 64-byte
	// packet ending there would begin below the ring, so the fetch starts at 0x100 instead.
	ASSERT_EQ(dc_rbstream_new(&rb, device, 16, 64, 0x100, 0x400, 0x105), DC_STATUS_SUCCESS);

	bytes out(5);
	ASSERT_EQ(dc_rbstream_read(rb, nullptr, out.data(), 5), DC_STATUS_SUCCESS);
	EXPECT_EQ(out, expected(0x100, 5));
	using R = std::vector<std::pair<unsigned int, unsigned int>>;
	EXPECT_EQ(m.reads, (R{{0x100, 64}})) << "a whole packet is read, even near the start";

	// The next read wraps to the packet below the end and continues backwards.
	out.assign(80, 0);
	// The position is now at begin, so these 80 bytes are 0x3B0 to 0x3FF. The packet at 0x3C0
	// gives the upper 64 and the one at 0x380 the other 16, which leaves 48 bytes cached for the
	// next read.
	ASSERT_EQ(dc_rbstream_read(rb, nullptr, out.data(), 80), DC_STATUS_SUCCESS);
	bytes want = expected(0x400 - 80, 80);
	EXPECT_EQ(out, want);
	EXPECT_EQ(m.reads, (R{{0x100, 64}, {0x3C0, 64}, {0x380, 64}}));

	// Consecutive reads continue seamlessly inside the cached packet.
	out.assign(8, 0);
	ASSERT_EQ(dc_rbstream_read(rb, nullptr, out.data(), 8), DC_STATUS_SUCCESS);
	EXPECT_EQ(out, expected(0x400 - 88, 8));
	EXPECT_EQ(m.reads.size(), 3u);

	dc_rbstream_free(rb);
	dc_device_close(device);
}

TEST(DcRbstream, ProgressGrowsPerChunk)
{
	dcsim::Context ctx;
	dcsim::MemModel m = ring_memory(0x200);
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	std::vector<unsigned int> currents;
	// A lambda without captures turns into a plain function pointer, so the vector has to travel
	// in as userdata.
	dc_device_set_events(
	    device, DC_EVENT_PROGRESS,
	    [](dc_device_t *, dc_event_type_t, const void *data, void *userdata) {
		    static_cast<std::vector<unsigned int> *>(userdata)->push_back(
			static_cast<const dc_event_progress_t *>(data)->current);
	    },
	    &currents);
	dc_rbstream_t *rb = nullptr;
	ASSERT_EQ(dc_rbstream_new(&rb, device, 32, 32, 0, 0x200, 0x200), DC_STATUS_SUCCESS);
	dc_event_progress_t progress = {0, 100};
	bytes out(100);
	ASSERT_EQ(dc_rbstream_read(rb, &progress, out.data(), 100), DC_STATUS_SUCCESS);
	EXPECT_EQ(out, expected(0x200 - 100, 100));
	// 100 bytes in packets of 32 are 32 + 32 + 32 + 4: the last step counts the bytes handed out,
	// not the 32 fetched.
	EXPECT_EQ(currents, (std::vector<unsigned int>{32, 64, 96, 100}));
	EXPECT_EQ(progress.current, 100u);
	dc_rbstream_free(rb);
	dc_device_close(device);
}

TEST(DcRbstream, ReadFailureIsPassedOnAndThePositionKept)
{
	dcsim::Context ctx;
	dcsim::MemModel m = ring_memory(0x100);
	// The index counts from zero: the fetch at 0xF0 succeeds and the next one, at 0xE0, fails. The
	// failed fetch is recorded too, so the retry begins at reads[2].
	m.fail_read_at = 1;
	m.read_status = DC_STATUS_PROTOCOL;
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	dc_rbstream_t *rb = nullptr;
	ASSERT_EQ(dc_rbstream_new(&rb, device, 16, 16, 0, 0x100, 0x100), DC_STATUS_SUCCESS);
	bytes out(32);
	EXPECT_EQ(dc_rbstream_read(rb, nullptr, out.data(), 32), DC_STATUS_PROTOCOL);
	// The failed call left the stream where it was: the retry starts again at the top.
	ASSERT_EQ(dc_rbstream_read(rb, nullptr, out.data(), 32), DC_STATUS_SUCCESS);
	EXPECT_EQ(out, expected(0xE0, 32));
	EXPECT_EQ(m.reads.front().first, 0xF0u);
	EXPECT_EQ(m.reads[2].first, 0xF0u);
	dc_rbstream_free(rb);
	dc_device_close(device);
}

// A walk over a ring stops at the next packet once a cancel is asked for.
TEST(DcRbstream, ACancelIsSeenBetweenPackets)
{
	dcsim::Context ctx;
	dcsim::MemModel m = ring_memory(0x100);
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	dc_device_set_cancel(
	    device,
	    [](void *userdata) {
		    // True from the first fetch on, so the first of the four packets goes through and the
		    // second is not asked for.
		    return static_cast<dcsim::MemModel *>(userdata)->reads.size() >= 1 ? 1 : 0;
	    },
	    &m);
	dc_rbstream_t *rb = nullptr;
	ASSERT_EQ(dc_rbstream_new(&rb, device, 16, 16, 0, 0x100, 0x100), DC_STATUS_SUCCESS);
	bytes out(64);
	EXPECT_EQ(dc_rbstream_read(rb, nullptr, out.data(), 64), DC_STATUS_CANCELLED);
	EXPECT_EQ(m.reads.size(), 1u);
	dc_rbstream_free(rb);
	dc_device_close(device);
}

TEST(DcRbstream, CreationChecksArgumentsInOrder)
{
	dcsim::Context ctx;
	dcsim::MemModel m = ring_memory(0x400);
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	// The address may equal end, so 0x401 is the first value refused above the ring. The last row
	// breaks three rules at once and must report the packet size, which pins the order of the
	// checks.
	struct {
		unsigned int pagesize, packetsize, begin, end, address;
		const char *message;
	} cases[] = {
	    {0, 64, 0x100, 0x400, 0x200, "Zero length page or packet size!"},
	    {16, 0, 0x100, 0x400, 0x200, "Zero length page or packet size!"},
	    {16, 40, 0x100, 0x400, 0x200, "Packet size not a multiple of the page size!"},
	    {16, 64, 0x108, 0x400, 0x200, "Ringbuffer not aligned to the page size!"},
	    {16, 64, 0x100, 0x3F8, 0x200, "Ringbuffer not aligned to the page size!"},
	    {16, 64, 0x100, 0x400, 0x0FF, "Address outside the ringbuffer!"},
	    {16, 64, 0x100, 0x400, 0x401, "Address outside the ringbuffer!"},
	    {16, 40, 0x108, 0x400, 0x000, "Packet size not a multiple of the page size!"},
	};
	for (const auto &c : cases) {
		// Without this the messages of earlier rows would turn up in the list compared below.
		ctx.clear_log();
		// A non-null marker that is compared but not dereferenced; it shows that a refused call
		// leaves the out-parameter alone.
		dc_rbstream_t *rb = reinterpret_cast<dc_rbstream_t *>(&ctx);
		EXPECT_EQ(dc_rbstream_new(&rb, device, c.pagesize, c.packetsize, c.begin, c.end, c.address),
			  DC_STATUS_INVALIDARGS)
		    << c.message;
		EXPECT_EQ(rb, reinterpret_cast<dc_rbstream_t *>(&ctx));
		EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{c.message});
	}
	dc_rbstream_t *rb = nullptr;
	EXPECT_EQ(dc_rbstream_new(nullptr, device, 16, 64, 0x100, 0x400, 0x200), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_rbstream_new(&rb, nullptr, 16, 64, 0x100, 0x400, 0x200), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_rbstream_read(nullptr, nullptr, nullptr, 0), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_rbstream_free(nullptr), DC_STATUS_SUCCESS);
	dc_device_close(device);
}

TEST(DcRbstream, RingAtTheTopOfTheAddressSpace)
{
	// The last 136 bytes below 4 GiB, pages of 60: rounding the address up must not wrap, and
	// every fetch stays inside the ring.
	const unsigned int begin = 4294967160u, end = 4294967280u;
	dcsim::Context ctx;
	dcsim::MemModel m;
	m.base = begin;
	// Ends when the address wraps from 4294967295 to 0, after 136 bytes. The model thus holds 16
	// bytes past end, and a fetch that strays into them has to be caught by the range check below.
	for (unsigned int a = begin; a != 0; ++a)
		m.memory.push_back((unsigned char)(a & 0xFF));
	dc_device_t *device = dcsim::mem_device_open(ctx, m);
	dc_rbstream_t *rb = nullptr;
	ASSERT_EQ(dc_rbstream_new(&rb, device, 60, 60, begin, end, end), DC_STATUS_SUCCESS);
	bytes out(130);
	ASSERT_EQ(dc_rbstream_read(rb, nullptr, out.data(), 130), DC_STATUS_SUCCESS);
	// The whole ring, then wrapped round to the ten bytes below its end.
	bytes want = expected(end - 10, 10), ring = expected(begin, 120);
	// 130 bytes are 10 more than the ring's 120. The buffer is filled from its back, so the whole
	// ring forms the tail and the 10 bytes read after wrapping come first.
	want.insert(want.end(), ring.begin(), ring.end());
	EXPECT_EQ(out, want);
	// The sum is made in 64 bits: in 32 bits, 4294967280 + 60 would come out as 44 and pass.
	for (const auto &r : m.reads)
		EXPECT_TRUE(r.first >= begin && (uint64_t)r.first + r.second <= end) << r.first;
	dc_rbstream_free(rb);

	// A packet read at the start of a ring that ends at 4 GiB would pass the limit.
	EXPECT_EQ(dc_rbstream_new(&rb, device, 60, 120, 4294967220u, 4294967280u, 4294967280u),
		  DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Ringbuffer wraps past the address limit!"));
	dc_device_close(device);
}
