#ifndef TESTS_FUZZ_FUZZ_H
#define TESTS_FUZZ_FUZZ_H

// What the fuzz targets share. Each target defines LLVMFuzzerTestOneInput; replay.cpp runs it over
// the target's corpus as a unit test, and with TOLVENMARK_FUZZ libFuzzer drives it.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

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

} // namespace fuzz

#endif
