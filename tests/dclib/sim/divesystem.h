#ifndef TESTS_DCLIB_SIM_DIVESYSTEM_H
#define TESTS_DCLIB_SIM_DIVESYSTEM_H

// A simulated DiveSystem iDive or Ratio iX3M on a SimSerial line, and a builder of its dives.
//
// Requests and answers are packets: 0x55, the payload's length, the payload and a big-endian
// CRC-CCITT. An answer repeats the command byte and ends with 0x06 (ACK) or, refused, is the
// command byte, an error code and 0x15 (NAK). Identify (10 / 11) answers model, firmware and
// serial; range (98 / 78) the first and last dive number; header (A0 / 79) a dive's header;
// samples (A8 / 7A) one sample, or three 64-byte samples on an iX3M from firmware 40000000.
//
//   dcsim::SimSerial line;
//   dcsim::Idive computer;
//   computer.dives[1] = computer.dive(2682000, dcsim::idive_profile(3));
//   computer.serve(line);
//   line.install(ctx);
#include "sim/transport.h"

#include <functional>
#include <map>
#include <vector>

namespace dcsim
{

struct IdiveSample {
	unsigned int time;
	unsigned int depth; // 1/10 m
	int temperature;    // 1/10 °C
	unsigned int o2 = 21, he = 0;
	unsigned int mode = 0;
	unsigned int setpoint = 0;
	unsigned int stopdepth = 0, stoptime = 0xFFFF, ndl = 0x7FFF;
	unsigned int cns = 0;
	unsigned int tank = 0;
};

// A stored dive: header (50 bytes for iDive models, 54 for iX3M) and samples of samplesize bytes;
// start in seconds since 2008-01-01, firmware only in an iX3M header.
bytes idive_dive(unsigned int headersize, unsigned int samplesize, const std::vector<IdiveSample> &samples,
		 unsigned int start = 2682000, unsigned int firmware = 0, unsigned int surface = 1013,
		 unsigned int water = 0);
// n samples 10 s apart, from 10 m (plus seed / 10 m) a metre deeper each.
std::vector<IdiveSample> idive_profile(unsigned int n, unsigned int seed = 0);
// The packet that carries payload.
bytes idive_frame(const bytes &payload);

class Idive
{
      public:
	unsigned int model = 3, firmware = 1234, serial = 98765;
	unsigned int first = 1;		     // the oldest dive's number
	std::map<unsigned int, bytes> dives; // by number, from first on
	// Per request (payload): 0 answers, anything else is the NAK code. Unset: always answer.
	// attempt: of this command, from 1.
	std::function<unsigned int(const bytes &request, unsigned int attempt)> nak;
	// Changes a framed answer before it is sent.
	std::function<void(bytes &packet, const bytes &request)> spoil;
	std::vector<bytes> requests;  // the payloads received
	std::vector<bytes> malformed; // writes that were not one well-formed packet

	bool ix3m() const { return model > 33; }
	unsigned int id_size() const { return ix3m() ? 26 : 10; }
	unsigned int header_size() const { return ix3m() ? 54 : 50; }
	unsigned int sample_size() const { return !ix3m() ? 42 : firmware >= 40000000 ? 64 : 54; }
	unsigned int per_request() const { return sample_size() == 64 ? 3 : 1; }
	// A dive as this computer stores it now: in its model's layout for its firmware.
	bytes dive(unsigned int start, const std::vector<IdiveSample> &samples) const;
	// The requests received with this command byte.
	std::vector<bytes> requests_of(unsigned int command) const;

	bytes answer(const bytes &request);
	// Answers every packet written to the line.
	void serve(SimSerial &line);

      private:
	unsigned int last_header_ = 0;
};

} // namespace dcsim

#endif
