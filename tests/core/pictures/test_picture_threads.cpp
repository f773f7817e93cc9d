// A picture hashing worker marks the log changed while the user interface thread reads and
// clears the mark; run under ThreadSanitizer.
#include "core/pictures/picturehashes.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "core/dive.h"
#include "core/divelist.h"
#include "support/tempdir.h"

TEST(PictureThreads, WorkerMarksTheLogChangedWhileTheInterfaceClearsIt)
{
	TempDir tmp;
	std::string file = tmp.file("changed.jpg");
	write_file(file, "content that no longer has the recorded hash");
	// Never matches the file, so each round finds a new hash and sets the mark.
	const char *old_hash = "0123456789abcdef0123456789abcdef01234567";
	const int ROUNDS = 200;
	// Atomic, so that the test's own flag is not reported as a data race.
	std::atomic<bool> done{false};

	std::thread worker([&] {
		for (int i = 0; i < ROUNDS; i++) {
			struct picture *copy = alloc_picture();
			copy->filename = strdup(file.c_str());
			copy->hash = strdup(old_hash);
			hashPicture(copy);
		}
		done = true;
	});
	// Only the competing access matters here. Either side may come last, so the mark is not
	// checked after the loop.
	while (!done) {
		if (unsaved_changes())
			mark_divelist_changed(false);
	}
	worker.join();

	// Now nothing clears the mark during the run, so it must still be set after the join.
	mark_divelist_changed(false);
	std::thread last([&] {
		struct picture *copy = alloc_picture();
		copy->filename = strdup(file.c_str());
		copy->hash = strdup(old_hash);
		hashPicture(copy);
	});
	last.join();
	EXPECT_TRUE(unsaved_changes());
}
