#ifndef TESTS_FUZZ_FUZZ_H
#define TESTS_FUZZ_FUZZ_H

// What the fuzz targets share. Each target defines LLVMFuzzerTestOneInput; replay.cpp runs it over
// the target's corpus as a unit test, and with TOLVENMARK_FUZZ libFuzzer drives it.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// A broken invariant: says which and aborts, so that both libFuzzer and the replay report it.
#define FUZZ_CHECK(cond, ...)                                                                                \
	do {                                                                                                 \
		if (!(cond)) {                                                                               \
			fprintf(stderr, "%s:%d: %s failed: ", __FILE__, __LINE__, #cond);                    \
			fprintf(stderr, __VA_ARGS__);                                                        \
			fputc('\n', stderr);                                                                 \
			abort();                                                                             \
		}                                                                                            \
	} while (0)

namespace fuzz
{

// Empties the log and the settings a log read changes.
void reset_log();
// Reads an XML document into the empty log and processes it as opening a file does.
void read_xml(const std::string &text);
// The whole log in the XML format.
std::string save_xml();

// For readers that take a file name: the bytes in an anonymous in-memory file, reached by path.
// Returns its descriptor (close it when done), or -1.
inline int memory_file(const char *name, const uint8_t *data, size_t size, std::string &path)
{
	int fd = memfd_create(name, MFD_CLOEXEC);
	if (fd < 0)
		return -1;
	size_t done = 0;
	while (done < size) {
		ssize_t n = write(fd, data + done, size - done);
		if (n <= 0)
			break;
		done += (size_t)n;
	}
	path = "/proc/self/fd/" + std::to_string(fd);
	return fd;
}

} // namespace fuzz

#endif
