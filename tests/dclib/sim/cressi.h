#ifndef TESTS_DCLIB_SIM_CRESSI_H
#define TESTS_DCLIB_SIM_CRESSI_H

// Simulated Cressi Edy, Zeagle N2iTiON3 and Cressi Leonardo computers on a SimSerial line, each
// answering from a memory image as its protocol says. A tamper hook may change any answer before it
// goes out (a broken trailer, a wrong checksum, a cut-off frame).
#include "sim/bytes.h"
#include "sim/transport.h"

#include "dclib/device.h"

#include <functional>
#include <vector>

namespace dcsim
{

// Called with each answer (without the echo) and the number of the answer, from 0.
using Tamper = std::function<void(bytes &answer, unsigned int index)>;

// Edy: echoes every byte; "ABC" -> 3 bytes, "D" -> the model, 0C -> 45, "R" page -> 128 bytes + 45,
// "F" -> nothing. No model: the computer stays silent on "D".
struct EdyModel {
	bytes memory;
	int model = 8; // -1: no answer
	Tamper tamper;
	std::vector<unsigned int> pages; // pages read, in order
	unsigned int answers = 0;
};
void serve_edy(SimSerial &line, EdyModel &model);

// Zeagle: echoes every frame, then answers in a frame 02 len payload checksum 03; the answer to a
// read is one leading byte followed by the memory.
struct ZeagleModel {
	bytes memory = bytes(0x8000, 0);
	Tamper tamper;
	std::vector<std::pair<unsigned int, unsigned int>> reads; // address, size
	unsigned int answers = 0;
};
void serve_zeagle(SimSerial &line, ZeagleModel &model);
// 02, length, payload, checksum, 03.
bytes zeagle_frame(const bytes &payload);

// Leonardo: text frames; the dump answers its acknowledgement, the memory and its CRC in 4 digits.
struct LeonardoModel {
	bytes memory = bytes(32000, 0);
	Tamper tamper; // also sees the dump's answer (acknowledgement, memory, CRC digits)
	std::vector<std::pair<unsigned int, unsigned int>> reads;
	unsigned int answers = 0;
};
void serve_leonardo(SimSerial &line, LeonardoModel &model);
// "{", the upper-case digits of raw, their CRC-CCITT in 4 digits, "}".
bytes leonardo_frame(const bytes &raw);

// What a download hands out: the dives with their fingerprints, and the progress and device
// information events.
struct Dive {
	bytes data;
	bytes fingerprint;
};
// A dive callback filling a std::vector<Dive>.
int collect_dive(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
		 unsigned int fsize, void *userdata);

struct DownloadEvents {
	std::vector<dc_event_progress_t> progress;
	std::vector<dc_event_devinfo_t> devinfo;

	void attach(dc_device_t *device);
	// Every step within its maximum, and no step going back.
	bool progress_is_sane() const;
};

} // namespace dcsim

#endif
