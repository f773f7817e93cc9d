#ifndef TESTS_DCLIB_SIM_TRANSPORT_H
#define TESTS_DCLIB_SIM_TRANSPORT_H

// Simulated dive computers behind the library's custom I/O table, so that drivers run without
// hardware. Time is logical: a read that cannot be satisfied times out at once with the bytes that
// are there, and sleeps are recorded by the test context instead of spent.
//
// Every operation appends a line to trace(), for example
//   "open /dev/ttyS0", "configure 9600 8 0 0 0", "timeout 1000", "dtr 1", "rts 0", "break 1",
//   "halfduplex 1", "purge 3", "available 2", "write 0A0B", "read 4", "read 10 timeout 4",
//   "sleep 100", "close", "packet open", "packet write 0102", "packet read 3", "packet read timeout",
//   "packet close"
// so a test can compare the whole conversation, including the bytes on the wire.
//
// A driver test in outline:
//   dcsim::Context ctx;                       // captures the log, records sleeps
//   dcsim::SimSerial line;
//   line.expect(dcsim::hex("A5 00"), dcsim::hex("5A 01 02 FB"));  // command -> answer
//   line.install(ctx);
//   dc_device_t *device = nullptr;
//   ASSERT_EQ(dc_device_open(&device, ctx, descriptor, "/dev/ttyUSB0"), DC_STATUS_SUCCESS);
//   ...
//   EXPECT_EQ(line.trace(), (std::vector<std::string>{"open /dev/ttyUSB0", ...}));
//   EXPECT_TRUE(line.errors().empty());
// Time-outs: script a shorter answer. Corrupt checksums: script the wrong byte. Transport
// failures: fail(Op::Read, DC_STATUS_IO, ...).
#include "sim/bytes.h"
#include "sim/context.h"

#include "dclib/custom_io.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace dcsim
{

enum class Op {
	Open,
	Close,
	Read,
	Write,
	Purge,
	Available,
	Timeout,
	Configure,
	Dtr,
	Rts,
	HalfDuplex,
	Break,
	PacketOpen,
	PacketClose,
	PacketRead,
	PacketWrite,
};

class SimTransport
{
      public:
	SimTransport();
	virtual ~SimTransport() = default;
	SimTransport(const SimTransport &) = delete;
	SimTransport &operator=(const SimTransport &) = delete;

	dc_custom_io_t *io() { return &io_; }
	// Installs the table in the context; with a test Context the sleeps also go to the trace.
	void install(Context &context, dc_user_device_t *user_device = nullptr);
	void install(dc_context_t *context, dc_user_device_t *user_device = nullptr);

	// The (skip + 1)-th call of op from now fails with status. A failing read or write first
	// passes `partial` bytes (reported through *actual).
	void fail(Op op, dc_status_t status, unsigned int skip = 0, size_t partial = 0);

	const std::vector<std::string> &trace() const { return trace_; }
	// The trace lines that begin with prefix ("write", "read", "sleep", ...).
	std::vector<std::string> trace(const std::string &prefix) const;
	void clear_trace() { trace_.clear(); }
	unsigned int calls(Op op) const;
	// Script mismatches: writes nobody expected, expectations nobody met.
	std::vector<std::string> errors() const;
	bool is_open() const { return open_; }

      protected:
	static SimTransport *self(dc_custom_io_t *io) { return static_cast<SimTransport *>(io->userdata); }
	// Counts the call and tells whether an injected fault fires.
	bool fault(Op op, dc_status_t *status, size_t *partial);
	void note(const std::string &line) { trace_.push_back(line); }
	void error(const std::string &line) { errors_.push_back(line); }
	virtual void pending_errors(std::vector<std::string> &out) const {}

	dc_custom_io_t io_;
	bool open_ = false;

      private:
	struct Fault {
		Op op;
		unsigned int skip;
		dc_status_t status;
		size_t partial;
	};
	std::vector<Fault> faults_;
	std::vector<unsigned int> calls_;
	std::vector<std::string> trace_;
	std::vector<std::string> errors_;
	Context *context_ = nullptr;
};

// A serial line. Replies are scripted per write ("when these bytes have been written, answer
// these"), computed by a responder, or fed directly.
class SimSerial : public SimTransport
{
      public:
	SimSerial();
	~SimSerial() override;

	// Script step: once exactly `written` has been written (over one or several writes), `reply`
	// arrives. Steps are met in order.
	SimSerial &expect(const bytes &written, const bytes &reply);
	// For writes beyond the script: called with each write's bytes, returns the reply.
	void respond(std::function<bytes(const bytes &written)> responder)
	{
		responder_ = std::move(responder);
	}
	// Bytes that arrive without a command.
	void feed(const bytes &data);
	// Every written byte also arrives as input (a line that carries both directions).
	void set_echo(bool on) { echo_ = on; }
	// Input arrives one byte per available query; a read with timeout 0 takes only what arrived,
	// a read with a time limit waits for the rest.
	void set_trickle(bool on) { trickle_ = on; }
	// Answers are held back until the next purge of the input: the device answers only after the
	// interface has dropped the echo of the request.
	void set_answer_after_purge(bool on) { answer_after_purge_ = on; }
	// serial_open installs `next` into the context instead of serving the line itself.
	void hand_over_to(SimSerial *next) { next_ = next; }

	const bytes &written() const { return written_; }
	size_t pending_input() const { return input_.size(); }
	long timeout() const { return timeout_; }
	unsigned int baudrate() const { return baudrate_; }
	int dtr() const { return dtr_; }
	int rts() const { return rts_; }

      private:
	void pending_errors(std::vector<std::string> &out) const override;
	void arrive(const bytes &data);
	void match_script();
	void release_one();
	size_t arrived() const { return trickle_ ? arrived_ : input_.size(); }

	static dc_status_t op_open(dc_custom_io_t *, dc_context_t *, const char *);
	static dc_status_t op_close(dc_custom_io_t *);
	static dc_status_t op_read(dc_custom_io_t *, void *, size_t, size_t *);
	static dc_status_t op_write(dc_custom_io_t *, const void *, size_t, size_t *);
	static dc_status_t op_purge(dc_custom_io_t *, dc_direction_t);
	static dc_status_t op_available(dc_custom_io_t *, size_t *);
	static dc_status_t op_timeout(dc_custom_io_t *, long);
	static dc_status_t op_configure(dc_custom_io_t *, unsigned int, unsigned int, dc_parity_t,
					dc_stopbits_t, dc_flowcontrol_t);
	static dc_status_t op_dtr(dc_custom_io_t *, int);
	static dc_status_t op_rts(dc_custom_io_t *, int);
	static dc_status_t op_halfduplex(dc_custom_io_t *, unsigned int);
	static dc_status_t op_break(dc_custom_io_t *, unsigned int);

	struct Step {
		bytes written;
		bytes reply;
	};
	std::deque<Step> script_;
	bytes partial_write_; // bytes written towards the current step
	std::function<bytes(const bytes &)> responder_;
	std::deque<unsigned char> input_;
	size_t arrived_ = 0;
	bytes written_;
	bool echo_ = false;
	bool trickle_ = false;
	bool answer_after_purge_ = false;
	bytes held_; // answers waiting for the input purge
	SimSerial *next_ = nullptr;
	long timeout_ = -1;
	unsigned int baudrate_ = 0;
	int dtr_ = -1;
	int rts_ = -1;
};

// A packet device: USB HID framing with packet size 64, Bluetooth Low Energy framing with 20.
class SimPacket : public SimTransport
{
      public:
	explicit SimPacket(int packet_size = 64);

	// Script step: when this packet is written, these packets arrive. With packet size 64 or more
	// a leading 0x00 report number is not part of the packet the device sees.
	SimPacket &expect(const bytes &packet, const std::vector<bytes> &replies);
	void respond(std::function<std::vector<bytes>(const bytes &packet)> responder)
	{
		responder_ = std::move(responder);
	}
	void feed(const bytes &packet) { input_.push_back(packet); }

	const std::vector<bytes> &packets_written() const { return written_; }
	size_t pending_packets() const { return input_.size(); }

      private:
	void pending_errors(std::vector<std::string> &out) const override;
	// Queues answers; one larger than the packet size is a fixture mistake and is reported.
	void queue(const std::vector<bytes> &replies);

	static dc_status_t op_open(dc_custom_io_t *, dc_context_t *, const char *);
	static dc_status_t op_close(dc_custom_io_t *);
	static dc_status_t op_read(dc_custom_io_t *, void *, size_t, size_t *);
	static dc_status_t op_write(dc_custom_io_t *, const void *, size_t, size_t *);

	struct Step {
		bytes packet;
		std::vector<bytes> replies;
	};
	std::deque<Step> script_;
	std::function<std::vector<bytes>(const bytes &)> responder_;
	std::deque<bytes> input_;
	std::vector<bytes> written_;
};

} // namespace dcsim

#endif
