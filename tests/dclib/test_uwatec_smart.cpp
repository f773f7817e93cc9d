// The Uwatec Smart driver over the stand-in IrDA stack: the test answers the enumeration and plays
// the computer on the other end of the socket.
#include "uwatec_smart.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/irdastack.h"
#include "sim/uwatec.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using dcsim::bytes;
using dcsim::to_hex;

namespace
{

// A socket may return fewer bytes than asked for, so this reads on until `size` is reached. End of
// stream and errors both give false. A size of 0 succeeds without reading, which the one-byte
// commands need.
bool read_all(int fd, unsigned char *data, size_t size)
{
	while (size > 0) {
		ssize_t n = read(fd, data, size);
		if (n <= 0)
			return false;
		data += n;
		size -= (size_t)n;
	}
	return true;
}

// Repeats after partial writes and continues at the first unsent byte. False means the other end
// can't be written to any more.
bool write_all(int fd, const bytes &data)
{
	size_t done = 0;
	while (done < data.size()) {
		ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n <= 0)
			return false;
		done += (size_t)n;
	}
	return true;
}

// Raw commands: their length follows from the code.
void play_computer(dcsim::UwatecComputer *computer, int fd)
{
	// Serves commands until a read or write fails, which normally happens when the driver closes
	// its end of the socket.
	for (;;) {
		unsigned char command[9];
		if (!read_all(fd, command, 1))
			return;
		// The first byte decides how much more to read: 1C 10 27 00 00 is five bytes, 1B stands
		// alone. Nine is the longest command and also the size of the buffer.
		size_t size = command[0] == 0x1C ? 5 : (command[0] == 0xC6 || command[0] == 0xC4) ? 9 : 1;
		if (!read_all(fd, command + 1, size - 1))
			return;
		bytes cmd(command, command + size);
		bytes reply = computer->answer(cmd);
		// The dive data follows the answer directly, with no packet framing in between.
		bytes data = computer->data(cmd);
		reply.insert(reply.end(), data.begin(), data.end());
		if (!write_all(fd, reply))
			return;
	}
}

int collect(const unsigned char *, unsigned int, const unsigned char *fp, unsigned int fsize, void *userdata)
{
	static_cast<std::vector<std::string> *>(userdata)->push_back(to_hex(fp, fsize));
	return 1;
}

void on_progress(dc_device_t *, dc_event_type_t, const void *data, void *userdata)
{
	static_cast<std::vector<dc_event_progress_t> *>(userdata)->push_back(
	    *static_cast<const dc_event_progress_t *>(data));
}

} // namespace

// No simulated IrDA stack is set up here, so the socket can't be opened. The caller's pointer must
// stay null.
TEST(UwatecSmart, WithoutIrdaTheOpenIsUnsupported)
{
	dcsim::Context ctx;
	dc_device_t *device = nullptr;
	EXPECT_EQ(dc_device_open(&device, ctx, dcsim::find_descriptor("Uwatec", "Smart Pro"), nullptr),
		  DC_STATUS_UNSUPPORTED);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Failed to open the irda socket."));
	EXPECT_EQ(device, nullptr);
}

// Two of the three devices have a name the driver accepts, and the later one, GALILEO at 0x222,
// must be chosen. The phone comes last of all but doesn't match, so simply taking the last device
// would fail.
TEST(UwatecSmart, DownloadsFromTheLastMatchingDevice)
{
	dcsim::UwatecComputer computer;
	computer.model = 0x11;
	for (unsigned int i = 1; i <= 4; ++i)
		computer.dives.push_back(
		    {i * 0x1000, dcsim::uwatec_dive(i * 0x1000, 20 + 30 * i, (unsigned char)i)});
	dcsim::SimIrda irda;
	irda.add_device({0x00000111, "Uwatec Smart", 0, {0, 0}});
	irda.add_device({0x00000222, "GALILEO", 0, {0, 0}});
	irda.add_device({0x00000333, "Phone", 0, {0, 0}});
	// The callback refers to `computer`, which is declared before `irda` and therefore outlives
	// it.
	irda.play([&computer](int fd) { play_computer(&computer, fd); });

	dcsim::Context ctx;
	dc_device_t *device = nullptr;
	ASSERT_EQ(uwatec_smart_device_open(&device, ctx), DC_STATUS_SUCCESS);
	ASSERT_EQ(irda.connects().size(), 1u);
	EXPECT_EQ(irda.connects()[0].address, 0x222u);
	EXPECT_EQ(irda.connects()[0].lsap, 1u);

	std::vector<dc_event_progress_t> progress;
	dc_device_set_events(device, DC_EVENT_PROGRESS, on_progress, &progress);
	// The bytes 00 10 00 00 are the little-endian timestamp 0x1000 of the oldest dive. That dive
	// is left out and the three newer ones come back, newest first.
	ASSERT_EQ(dc_device_set_fingerprint(device, dcsim::hex("00 10 00 00").data(), 4), DC_STATUS_SUCCESS);
	std::vector<std::string> dives;
	ASSERT_EQ(dc_device_foreach(device, collect, &dives), DC_STATUS_SUCCESS);
	EXPECT_EQ(dives, (std::vector<std::string>{"00400000", "00300000", "00200000"}));

	// Only the memory newer than the fingerprint is transferred, so the expected total uses the
	// same limit, plus 17 for the commands.
	const unsigned int total = (unsigned int)computer.memory(0x1000).size() + 17;
	ASSERT_FALSE(progress.empty());
	// Progress may repeat a value but must not go back.
	for (size_t i = 1; i < progress.size(); ++i)
		EXPECT_LE(progress[i - 1].current, progress[i].current);
	EXPECT_EQ(progress.back().current, total);
	EXPECT_EQ(progress.back().maximum, total);

	// The close has to come before the join: the computer's loop ends only when its socket fails.
	// The recorded commands are read after the join, when nothing adds to them any more.
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	irda.join();
	ASSERT_GE(computer.commands.size(), 2u);
	EXPECT_EQ(to_hex(computer.commands[0]), "1B");
	EXPECT_EQ(to_hex(computer.commands[1]), "1C10270000");
}

// Finding no known name must fail without any connection attempt and must not leak the socket that
// was opened for the enumeration.
TEST(UwatecSmart, NoMatchingDeviceClosesTheSocket)
{
	dcsim::SimIrda irda;
	irda.add_device({0x00000333, "Phone", 0, {0, 0}});
	dcsim::Context ctx;
	dc_device_t *device = nullptr;
	EXPECT_EQ(uwatec_smart_device_open(&device, ctx), DC_STATUS_IO);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "No dive computer found."));
	EXPECT_TRUE(irda.connects().empty());
	char byte;
	// A result of 0 is end of stream. MSG_DONTWAIT keeps the test from hanging if the other end
	// were still open; the call would then return -1.
	EXPECT_EQ(recv(irda.peer(), &byte, 1, MSG_DONTWAIT), 0); // the transport's end is gone
}

TEST(UwatecSmart, FailingCloseIsReported)
{
	dcsim::UwatecComputer computer;
	dcsim::SimIrda irda;
	irda.add_device({0x00000444, "ALADIN Tec", 0, {0, 0}});
	irda.play([&computer](int fd) { play_computer(&computer, fd); });
	dcsim::Context ctx;
	dc_device_t *device = nullptr;
	ASSERT_EQ(uwatec_smart_device_open(&device, ctx), DC_STATUS_SUCCESS);

	// The transport's end of the pair was created just before the computer's; make sure it is
	// that one, then close it behind the driver's back.
	const int fd = irda.peer() - 1;
	// A byte sent from the computer's end must be waiting on the guessed descriptor. If the guess
	// is wrong, the assertions stop the test before it closes some unrelated descriptor.
	ASSERT_EQ(send(irda.peer(), "x", 1, 0), 1);
	int pending = 0;
	ASSERT_EQ(ioctl(fd, FIONREAD, &pending), 0);
	ASSERT_EQ(pending, 1);
	ASSERT_EQ(close(fd), 0);

	// The driver now closes a descriptor that is already gone, and that error must reach the
	// caller instead of being dropped.
	EXPECT_NE(dc_device_close(device), DC_STATUS_SUCCESS);
}
