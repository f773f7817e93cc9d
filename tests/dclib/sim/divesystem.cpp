/*
 * Builds dives field by field and plays the computer's end of the serial line. serve installs a
 * responder that checks a written packet, records its payload, and frames either a refusal or what
 * answer returns. A header request leaves its dive number in last_header_, and a sample request is
 * answered from that dive, so the header has to be asked for first.
 */
#include "sim/divesystem.h"

namespace dcsim
{

bytes idive_dive(unsigned int headersize, unsigned int samplesize, const std::vector<IdiveSample> &samples,
		 unsigned int start, unsigned int firmware, unsigned int surface, unsigned int water)
{
	ByteWriter w(headersize, 0x00);
	w.seek(1).u16le((unsigned int)samples.size());
	w.seek(7).u32le(start).u16le(surface);
	w.seek(34).u8(water);
	if (headersize == 54)
		w.seek(42).u32le(firmware);
	for (size_t i = 0; i < samples.size(); ++i) {
		const IdiveSample &s = samples[i];
		const size_t base = headersize + i * samplesize;
		// Touches the last byte first so that the buffer spans the whole sample; in a 54-byte
		// sample the fields below end at offset 30.
		w.seek(base + samplesize - 1).u8(0);
		// The mask keeps the low 16 bits of a negative temperature, so -5 is stored as 0xFFFB.
		w.seek(base + 2).u32le(s.time).u16le(s.depth).u16le((unsigned int)s.temperature & 0xFFFF);
		w.u8(s.o2).u8(s.he);
		w.seek(base + 18).u8(s.mode).u16le(s.setpoint).u16le(s.stopdepth).u16le(s.stoptime);
		if (samplesize == 64)
			w.u16le(s.ndl);
		w.seek(base + 29).u16le(s.cns);
		if (samplesize == 64)
			w.seek(base + 49).u8(s.tank);
	}
	return w.data();
}

std::vector<IdiveSample> idive_profile(unsigned int n, unsigned int seed)
{
	std::vector<IdiveSample> out;
	for (unsigned int i = 0; i < n; ++i)
		out.push_back(IdiveSample{10 * (i + 1), 100 + 10 * i + seed, 200});
	return out;
}

bytes idive_frame(const bytes &payload)
{
	ByteWriter w;
	w.u8(0x55).u8((unsigned int)payload.size()).raw(payload).crc_ccitt_be();
	return w.data();
}

bytes Idive::dive(unsigned int start, const std::vector<IdiveSample> &samples) const
{
	return idive_dive(header_size(), sample_size(), samples, start, ix3m() ? firmware : 0);
}

std::vector<bytes> Idive::requests_of(unsigned int command) const
{
	std::vector<bytes> out;
	for (const auto &r : requests) {
		if (r[0] == command)
			out.push_back(r);
	}
	return out;
}

bytes Idive::answer(const bytes &request)
{
	const unsigned int cmd = request[0];
	const unsigned int number = request.size() >= 3 ? request[1] | request[2] << 8 : 0;
	// Takes the dives to be numbered without gaps: first 1 with three dives gives 3, and with none
	// gives 0.
	const unsigned int last = first + (unsigned int)dives.size() - 1;
	if (cmd == 0x10 || cmd == 0x11) {
		ByteWriter w(id_size(), 0x00);
		w.u16le(model).u32le(firmware).u32le(serial);
		return w.data();
	}
	if (cmd == 0x98 || cmd == 0x78)
		return ByteWriter().u16le(first).u16le(last).data();
	if (cmd == 0xA0 || cmd == 0x79) {
		// at throws for a number that is not in dives.
		const bytes &d = dives.at(number);
		return bytes(d.begin(), d.begin() + header_size());
	}
	// Samples from `number` (counted from 1) of the dive last asked for; padded with zeros.
	const bytes &d = dives.at(last_header_);
	bytes out(sample_size() * per_request(), 0x00);
	// Sample 1 starts right behind the header; with 64-byte samples, sample 4 starts at 54 + 3 *
	// 64 = 246.
	const size_t from = header_size() + (number - 1) * sample_size();
	for (size_t i = 0; i < out.size() && from + i < d.size(); ++i)
		out[i] = d[from + i];
	return out;
}

void Idive::serve(SimSerial &line)
{
	line.respond([this](const bytes &written) {
		// Framing the payload again and comparing checks the marker, length and CRC in one go.
		if (written.size() < 4 ||
		    written != idive_frame(bytes(written.begin() + 2, written.end() - 2))) {
			malformed.push_back(written);
			return bytes();
		}
		const bytes request(written.begin() + 2, written.end() - 2);
		requests.push_back(request);
		unsigned int attempt = 0;
		for (const auto &r : requests)
			attempt += r[0] == request[0];
		// Has to come before answer, since a sample request carries a sample number but no dive
		// number.
		if (request[0] == 0xA0 || request[0] == 0x79)
			last_header_ = request[1] | request[2] << 8;
		const unsigned int code = nak ? nak(request, attempt) : 0;
		bytes payload = {request[0]};
		if (code) {
			payload.push_back((unsigned char)code);
			payload.push_back(0x15);
		} else {
			const bytes data = answer(request);
			payload.insert(payload.end(), data.begin(), data.end());
			payload.push_back(0x06);
		}
		// spoil runs after framing, so the CRC is not recomputed over its changes.
		bytes packet = idive_frame(payload);
		if (spoil)
			spoil(packet, request);
		return packet;
	});
}

} // namespace dcsim
