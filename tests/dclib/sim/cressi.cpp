/*
 * Gives a simulated line the answering side of three dive computer protocols and collects what a
 * download reports. Each serve function installs a responder that parses the written bytes, notes
 * the pages or addresses asked for, builds a reply from the model's memory and passes it through
 * finish. The responders hold the model by reference, so it must outlive their use. The frame
 * builders are separate functions, so tests can compose the same frames themselves.
 */
#include "sim/cressi.h"

#include "checksum.h"

#include <memory>

namespace dcsim
{

namespace
{

// The hook sees the count before it is raised, so the first answer is number 0. The count also
// advances without a hook. Silent cases never come here and take no number.
bytes finish(bytes answer, const Tamper &tamper, unsigned int &count)
{
	if (tamper)
		tamper(answer, count);
	count++;
	return answer;
}

// Always returns size bytes; those past the end of the image read as zero, so a short image is
// still answered in full.
bytes slice(const bytes &memory, unsigned int address, unsigned int size)
{
	bytes out(size, 0);
	for (unsigned int i = 0; i < size; ++i) {
		if (address + i < memory.size())
			out[i] = memory[address + i];
	}
	return out;
}

std::string hex_digits(const bytes &raw)
{
	return to_hex(raw);
}

} // namespace

void serve_edy(SimSerial &line, EdyModel &model)
{
	line.set_echo(true);
	// Keeps an unfinished command between calls, since its bytes may arrive in separate writes. It
	// is shared because the responder outlives this function.
	auto pending = std::make_shared<bytes>();
	line.respond([&model, pending](const bytes &written) {
		bytes out;
		for (unsigned char b : written) {
			pending->push_back(b);
			const bytes &cmd = *pending;
			bytes answer;
			bool done = true;
			bool silent = false;
			switch (cmd[0]) {
			case 0x41: // "ABC"
				done = cmd.size() == 3;
				answer = hex("10 20 30");
				break;
			case 0x44:
				// A negative model suppresses the reply, so the masked byte below is never sent in
				// that case.
				silent = model.model < 0;
				answer = bytes{(unsigned char)(model.model & 0xFF)};
				break;
			case 0x0C:
				answer = bytes{0x45};
				break;
			case 0x52:
				done = cmd.size() == 3;
				if (done) {
					// The page number is big-endian and counts 32-byte units, while each answer
					// carries 128 bytes. Page 0x0102 is 258, so the reply starts at 8256, and four
					// consecutive page numbers overlap.
					const unsigned int page = (cmd[1] << 8) | cmd[2];
					model.pages.push_back(page);
					answer = slice(model.memory, page * 32, 128);
					answer.push_back(0x45);
				}
				break;
			case 0x46:
				silent = true;
				break;
			default:
				silent = true; // unknown byte: echo only
				break;
			}
			if (!done)
				continue;
			// Cleared after silent commands too, so the next byte starts a new command.
			pending->clear();
			if (!silent) {
				bytes a = finish(answer, model.tamper, model.answers);
				out.insert(out.end(), a.begin(), a.end());
			}
		}
		return out;
	});
}

bytes zeagle_frame(const bytes &payload)
{
	bytes out{0x02, (unsigned char)(payload.size() & 0xFF), (unsigned char)(payload.size() >> 8)};
	out.insert(out.end(), payload.begin(), payload.end());
	unsigned char sum = checksum_add_uint8(payload.data(), (unsigned int)payload.size(), 0);
	// Chosen so that payload and checksum add up to zero modulo 256. The payload 41 01 02 03 04 05
	// 06 07 sums to 0x5D, which gives 0xA3.
	out.push_back((unsigned char)(0x100 - sum));
	out.push_back(0x03);
	return out;
}

void serve_zeagle(SimSerial &line, ZeagleModel &model)
{
	line.set_echo(true);
	line.respond([&model](const bytes &written) {
		if (written.size() < 6 || written[0] != 0x02)
			return bytes();
		// The command byte follows the 02 marker and the two length bytes.
		const unsigned char command = written[3];
		if (command == 0x41)
			return finish(zeagle_frame(hex("41 01 02 03 04 05 06 07")), model.tamper,
				      model.answers);
		if (command == 0x4D && written.size() == 13) {
			// The address is little-endian, but the size is a single byte, so one read covers at
			// most 255 bytes.
			const unsigned int address = written[4] | (written[5] << 8);
			const unsigned int size = written[6];
			model.reads.emplace_back(address, size);
			bytes payload{0x4D};
			bytes data = slice(model.memory, address, size);
			payload.insert(payload.end(), data.begin(), data.end());
			return finish(zeagle_frame(payload), model.tamper, model.answers);
		}
		return bytes();
	});
}

bytes leonardo_frame(const bytes &raw)
{
	std::string digits = hex_digits(raw);
	bytes text = ascii(digits);
	// The CRC runs over the hex characters, not the raw bytes: for 01 AB it covers the four
	// characters "01AB".
	unsigned short crc = checksum_crc_ccitt_uint16(text.data(), (unsigned int)text.size());
	return concat({ascii("{"), text,
		       ascii(hex_digits(bytes{(unsigned char)(crc >> 8), (unsigned char)crc})), ascii("}")});
}

void serve_leonardo(SimSerial &line, LeonardoModel &model)
{
	line.respond([&model](const bytes &written) {
		if (written == ascii("{123DBA}")) {
			// Unlike in leonardo_frame, the memory goes out raw here and the CRC covers those raw
			// bytes; only the CRC itself is written as digits.
			unsigned short crc =
			    checksum_crc_ccitt_uint16(model.memory.data(), (unsigned int)model.memory.size());
			bytes answer =
			    concat({ascii("{!D5B3}"), model.memory,
				    ascii(hex_digits(bytes{(unsigned char)(crc >> 8), (unsigned char)crc}))});
			return finish(answer, model.tamper, model.answers);
		}
		// "{" 8 digits of address and size, 4 of CRC, "}"
		if (written.size() == 14 && written.front() == '{' && written.back() == '}') {
			// Eight digits make four bytes, both values big-endian: "12340020" asks for 0x20 bytes
			// at 0x1234. hex aborts the test if one of them is not a digit.
			bytes raw = hex(std::string(written.begin() + 1, written.begin() + 9));
			const unsigned int address = (raw[0] << 8) | raw[1];
			const unsigned int size = (raw[2] << 8) | raw[3];
			model.reads.emplace_back(address, size);
			return finish(leonardo_frame(slice(model.memory, address, size)), model.tamper,
				      model.answers);
		}
		return bytes();
	});
}

int collect_dive(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
		 unsigned int fsize, void *userdata)
{
	// Both buffers are copied, so the dives remain usable after the callback returns. Returning 1
	// tells the library to go on with the next dive.
	static_cast<std::vector<Dive> *>(userdata)->push_back(
	    {bytes(data, data + size), bytes(fingerprint, fingerprint + fsize)});
	return 1;
}

void DownloadEvents::attach(dc_device_t *device)
{
	auto on_event = [](dc_device_t *, dc_event_type_t event, const void *data, void *userdata) {
		auto *self = static_cast<DownloadEvents *>(userdata);
		if (event == DC_EVENT_PROGRESS)
			self->progress.push_back(*static_cast<const dc_event_progress_t *>(data));
		else if (event == DC_EVENT_DEVINFO)
			self->devinfo.push_back(*static_cast<const dc_event_devinfo_t *>(data));
	};
	// The device keeps this pointer as userdata, so the object must stay in place while events can
	// arrive.
	dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_DEVINFO, on_event, this);
}

bool DownloadEvents::progress_is_sane() const
{
	for (size_t i = 0; i < progress.size(); ++i) {
		if (progress[i].current > progress[i].maximum)
			return false;
		if (i && progress[i].current < progress[i - 1].current)
			return false;
	}
	// A download without a single progress event counts as a failure; repeated equal values are
	// accepted.
	return !progress.empty();
}

} // namespace dcsim
