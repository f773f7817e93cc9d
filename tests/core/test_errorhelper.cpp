#include "core/errorhelper.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace
{

int callbacks;
void count_callback()
{
	callbacks++;
}

TEST(ErrorHelper, MessagesAreJoinedByOneLineFeedAndTakenOnce)
{
	EXPECT_EQ(get_error_string(), "");
	EXPECT_EQ(report_error("first %d", 1), -1);
	EXPECT_EQ(report_error("%s", "second"), -1);
	EXPECT_EQ(get_error_string(), "first 1\nsecond");
	EXPECT_EQ(get_error_string(), "");
	// outside text goes through "%s" and keeps its percent signs
	EXPECT_EQ(report_message("100% %s %n"), -1);
	EXPECT_EQ(get_error_string(), "100% %s %n");
}

TEST(ErrorHelper, CallbackRunsAfterEachReport)
{
	callbacks = 0;
	set_error_cb(count_callback);
	report_error("a");
	report_error("b");
	set_error_cb(nullptr);
	report_error("c");
	EXPECT_EQ(callbacks, 2);
	EXPECT_EQ(get_error_string(), "a\nb\nc");
}

// A download thread reports while the user interface thread takes the text: every message
// arrives whole, exactly once, and a taken text stays valid after later reports.
TEST(ErrorHelper, ReportsFromAnotherThreadAreNeitherLostNorTorn)
{
	const int count = 2000;
	const std::string payload(200, 'm');
	std::atomic<bool> done{false};
	std::thread reporter([&] {
		for (int i = 0; i < count; i++)
			report_error("%s", payload.c_str());
		done = true;
	});
	std::string all;
	while (!done) {
		std::string part = get_error_string();
		if (!part.empty())
			all += (all.empty() ? "" : "\n") + part;
	}
	reporter.join();
	std::string rest = get_error_string();
	if (!rest.empty())
		all += (all.empty() ? "" : "\n") + rest;
	size_t pieces = 0, pos = 0;
	while (pos <= all.size()) {
		size_t end = all.find('\n', pos);
		if (end == std::string::npos)
			end = all.size();
		EXPECT_EQ(all.substr(pos, end - pos), payload);
		pieces++;
		pos = end + 1;
	}
	EXPECT_EQ(pieces, (size_t)count);
}

} // namespace
