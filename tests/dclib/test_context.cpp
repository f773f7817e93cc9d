/*
 * Checks the library context through its C functions: the filtering and formatting of log lines,
 * the hex dump, the custom I/O table and sleeping. A log call passes the level filter and then
 * reaches one callback with its user data, so callback and level have to be set before the calls
 * they should govern. Some tests make a bare context and free it themselves; others use
 * dcsim::Context, which records log lines and sleeps for later comparison. Refused arguments are
 * tested by the status they return.
 */
#include "dclib/context.h"

#include "context-private.h"
#include "sim/context.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace
{

// The callback is static because the library takes a plain function pointer; the object itself
// travels as userdata and must outlive the logging.
struct Captured {
	std::vector<std::pair<dc_loglevel_t, std::string>> lines;
	static void fn(dc_context_t *, dc_loglevel_t level, const char *, unsigned int, const char *,
		       const char *message, void *userdata)
	{
		static_cast<Captured *>(userdata)->lines.emplace_back(level, message);
	}
};

// One letter per level, from the most to the least severe, so the joined messages spell out which
// levels passed: ewi means all but debug.
void log_all_levels(dc_context_t *context)
{
	ERROR(context, "e");
	WARNING(context, "w");
	INFO(context, "i");
	DEBUG(context, "d");
}

} // namespace

TEST(DcContext, LevelFilterPassesOnlyLevelsUpToTheContextLevel)
{
	struct {
		dc_loglevel_t level;
		std::string expect;
	} cases[] = {
	    {DC_LOGLEVEL_NONE, ""},    {DC_LOGLEVEL_ERROR, "e"},    {DC_LOGLEVEL_WARNING, "ew"},
	    {DC_LOGLEVEL_INFO, "ewi"}, {DC_LOGLEVEL_DEBUG, "ewid"}, {DC_LOGLEVEL_ALL, "ewid"},
	};
	for (const auto &c : cases) {
		dc_context_t *context = nullptr;
		ASSERT_EQ(dc_context_new(&context), DC_STATUS_SUCCESS);
		Captured cap;
		dc_context_set_logfunc(context, Captured::fn, &cap);
		dc_context_set_loglevel(context, c.level);
		log_all_levels(context);
		std::string got;
		for (auto &l : cap.lines)
			got += l.second;
		EXPECT_EQ(got, c.expect) << "level " << c.level;
		dc_context_free(context);
	}
}

TEST(DcContext, FreshContextWritesErrorsAndWarningsToStandardError)
{
	dc_context_t *context = nullptr;
	ASSERT_EQ(dc_context_new(&context), DC_STATUS_SUCCESS);
	// No callback is set, so the lines go to standard error; the capture has to begin before the
	// first one is written.
	testing::internal::CaptureStderr();
	dc_context_log(context, DC_LOGLEVEL_ERROR, "src/x.cpp", 42, "fn", "Failed to send the command.");
	dc_context_log(context, DC_LOGLEVEL_WARNING, "src/y.cpp", 7, "gn", "careful %d", 3);
	dc_context_log(context, DC_LOGLEVEL_INFO, "src/z.cpp", 1, "hn", "dropped");
	// The INFO line before this was dropped at the default level; raising the level lets the next
	// one out.
	dc_context_set_loglevel(context, DC_LOGLEVEL_INFO);
	dc_context_log(context, DC_LOGLEVEL_INFO, "src/z.cpp", 1, "hn", "shown");
	std::string err = testing::internal::GetCapturedStderr();
	dc_context_free(context);

	// The stamp is seconds with six decimals. Errors and warnings end in their source position,
	// the INFO line does not. regex_match has to cover the whole output, so the dropped line would
	// make it fail.
	std::regex expect(R"(\[\d+\.\d{6}\] ERROR: Failed to send the command\. \[in src/x\.cpp:42 \(fn\)\]
\[\d+\.\d{6}\] WARNING: careful 3 \[in src/y\.cpp:7 \(gn\)\]
\[\d+\.\d{6}\] INFO: shown
)");
	EXPECT_TRUE(std::regex_match(err, expect)) << err;
}

TEST(DcContext, NullCallbackOrNullContextLogsNothing)
{
	dc_context_t *context = nullptr;
	ASSERT_EQ(dc_context_new(&context), DC_STATUS_SUCCESS);
	dc_context_set_loglevel(context, DC_LOGLEVEL_ALL);
	// A null callback turns logging off and is not an error: even at the highest level nothing is
	// written, and the hex dump still reports success.
	EXPECT_EQ(dc_context_set_logfunc(context, nullptr, nullptr), DC_STATUS_SUCCESS);
	testing::internal::CaptureStderr();
	log_all_levels(context);
	EXPECT_EQ(HEXDUMP(context, DC_LOGLEVEL_INFO, "Read", (const unsigned char *)"x", 1),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	dc_context_free(context);

	EXPECT_EQ(dc_context_log(nullptr, DC_LOGLEVEL_ERROR, "f", 1, "g", "x"), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_context_hexdump(nullptr, DC_LOGLEVEL_ERROR, "f", 1, "g", "Read", nullptr, 0),
		  DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_context_new(nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_context_set_loglevel(nullptr, DC_LOGLEVEL_ALL), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_context_set_logfunc(nullptr, nullptr, nullptr), DC_STATUS_INVALIDARGS);
	// Freeing null is the one call of this group that succeeds without a context.
	EXPECT_EQ(dc_context_free(nullptr), DC_STATUS_SUCCESS);
}

TEST(DcContext, CallbackGetsSourcePositionAndUserData)
{
	dcsim::Context ctx;
	ERROR(ctx.get(), "Unexpected answer byte.");
	ASSERT_EQ(ctx.log().size(), 1u);
	const auto &l = ctx.log()[0];
	EXPECT_EQ(l.level, DC_LOGLEVEL_ERROR);
	EXPECT_NE(l.file.find("test_context.cpp"), std::string::npos);
	EXPECT_GT(l.line, 0u);
	// GoogleTest turns the body of a TEST into a member function of this name.
	EXPECT_EQ(l.function, "TestBody");
	EXPECT_EQ(l.message, "Unexpected answer byte.");
}

TEST(DcContext, DeviceTextPassedAsArgumentIsNeverInterpreted)
{
	dcsim::Context ctx;
	const char *from_device = "%s%n%x %d";
	// The text is an argument and not the format, so its %n writes nothing to memory and its %s
	// asks for no further argument.
	INFO(ctx.get(), "Model: %s", from_device);
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_INFO), std::vector<std::string>{"Model: %s%n%x %d"});
}

TEST(DcContext, LongMessagesAreCutAndTerminated)
{
	dcsim::Context ctx;
	std::string big(10000, 'a');
	INFO(ctx.get(), "%s", big.c_str());
	ASSERT_EQ(ctx.log().size(), 1u);
	// With its terminator the message takes 8224 bytes; the other 1777 characters are dropped.
	EXPECT_EQ(ctx.log()[0].message, std::string(8223, 'a'));
}

TEST(DcContext, HexDumpShowsUpperCaseDigitPairs)
{
	struct {
		std::vector<unsigned char> data;
		const char *prefix;
		std::string expect;
	} cases[] = {
	    {{0x01, 0xAB, 0xFF}, "Read", "Read: size=3, data=01ABFF"},
	    {{}, "Write", "Write: size=0, data="},
	    {{0x00, 0x10}, "Custom Write", "Custom Write: size=2, data=0010"},
	};
	for (const auto &c : cases) {
		dcsim::Context ctx;
		HEXDUMP(ctx.get(), DC_LOGLEVEL_INFO, c.prefix, c.data.data(), (unsigned int)c.data.size());
		EXPECT_EQ(ctx.messages(DC_LOGLEVEL_INFO), std::vector<std::string>{c.expect});
	}
}

TEST(DcContext, HexDumpShowsOnlyWholeBytesThatFit)
{
	dcsim::Context ctx;
	std::vector<unsigned char> data(5000);
	for (size_t i = 0; i < data.size(); ++i)
		data[i] = (unsigned char)(i * 7);
	HEXDUMP(ctx.get(), DC_LOGLEVEL_INFO, "Read", data.data(), (unsigned int)data.size());
	ASSERT_EQ(ctx.log().size(), 1u);
	const std::string &m = ctx.log()[0].message;
	const std::string head = "Read: size=5000, data=";
	ASSERT_EQ(m.compare(0, head.size(), head), 0);
	// The head takes 22 of the 8223 characters and 4100 pairs take 8200. The one character left
	// cannot hold a pair, so the next byte is left out whole.
	EXPECT_EQ(m.size(), head.size() + 2 * 4100);
	EXPECT_EQ(m.substr(head.size(), 6), "00070E");
	char last[3];
	snprintf(last, sizeof last, "%02X", data[4099]);
	EXPECT_EQ(m.substr(m.size() - 2), last);

	// A prefix that fills the buffer leaves no room for bytes; the head is cut.
	ctx.clear_log();
	std::string prefix(9000, 'p');
	HEXDUMP(ctx.get(), DC_LOGLEVEL_INFO, prefix.c_str(), data.data(), 4);
	ASSERT_EQ(ctx.log().size(), 1u);
	EXPECT_EQ(ctx.log()[0].message, std::string(8223, 'p'));
	EXPECT_EQ(HEXDUMP(ctx.get(), DC_LOGLEVEL_INFO, nullptr, data.data(), 4), DC_STATUS_INVALIDARGS);
}

TEST(DcContext, SysErrorShowsSystemTextAndNumber)
{
	dcsim::Context ctx;
	SYSERROR(ctx.get(), ENOENT);
	SYSERROR(ctx.get(), 100000);
	auto errors = ctx.messages(DC_LOGLEVEL_ERROR);
	ASSERT_EQ(errors.size(), 2u);
	EXPECT_EQ(errors[0], std::string(strerror(ENOENT)) + " (" + std::to_string(ENOENT) + ")");
	// The system's text for an unknown number varies, so only the number in brackets is fixed.
	EXPECT_TRUE(std::regex_match(errors[1], std::regex(R"(.+ \(100000\))"))) << errors[1];
}

TEST(DcContext, CustomIoInstallWritesUserDeviceAndReplacesEarlierTable)
{
	dc_context_t *context = nullptr;
	ASSERT_EQ(dc_context_new(&context), DC_STATUS_SUCCESS);
	EXPECT_EQ(_dc_context_custom_io(context), nullptr);

	dc_custom_io_t first = {}, second = {};
	auto *user = reinterpret_cast<dc_user_device_t *>(&first); // any address will do
	// The context keeps the caller's pointer and writes the user device into the caller's own
	// table, so the table must outlive its use.
	EXPECT_EQ(dc_context_set_custom_io(context, &first, user), DC_STATUS_SUCCESS);
	EXPECT_EQ(_dc_context_custom_io(context), &first);
	EXPECT_EQ(first.user_device, user);
	EXPECT_EQ(dc_context_set_custom_io(context, &second, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(_dc_context_custom_io(context), &second);
	EXPECT_EQ(second.user_device, nullptr);

	// A null table is refused and nothing changes.
	EXPECT_EQ(dc_context_set_custom_io(context, nullptr, user), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(_dc_context_custom_io(context), &second);
	EXPECT_EQ(second.user_device, nullptr);
	// A null context writes nothing into the table.
	EXPECT_EQ(dc_context_set_custom_io(nullptr, &first, nullptr), DC_STATUS_INVALIDARGS);
	// The first table also kept its user device when the second took its place.
	EXPECT_EQ(first.user_device, user);
	EXPECT_EQ(_dc_context_custom_io(nullptr), nullptr);

	dc_context_free(context);
	EXPECT_EQ(second.user_device, nullptr) << "freeing the context leaves the table alone";
}

TEST(DcContext, SleepsGoToTheHookInsteadOfWaiting)
{
	dcsim::Context ctx;
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(dc_context_sleep(ctx.get(), 5000), 0);
	EXPECT_EQ(dc_context_sleep(ctx.get(), 100), 0);
	auto elapsed = std::chrono::steady_clock::now() - start;
	EXPECT_EQ(ctx.sleeps(), (std::vector<unsigned int>{5000, 100}));
	EXPECT_EQ(ctx.total_sleep_ms(), 5100u);
	// The two calls ask for 5.1 s, so ending within 2 s shows that the hook took the place of the
	// wait.
	EXPECT_LT(elapsed, std::chrono::seconds(2));
	EXPECT_EQ(dc_context_set_sleepfunc(nullptr, nullptr, nullptr), DC_STATUS_INVALIDARGS);
}

TEST(DcContext, WithoutHookSleepReallyWaits)
{
	dc_context_t *context = nullptr;
	ASSERT_EQ(dc_context_new(&context), DC_STATUS_SUCCESS);
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(dc_context_sleep(context, 20), 0);
	EXPECT_EQ(dc_context_sleep(nullptr, 0), 0);
	// Only a lower limit is checked, since a busy system may stretch any sleep.
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
	dc_context_free(context);
}
