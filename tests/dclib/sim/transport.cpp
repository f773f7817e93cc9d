/*
 * Implements the custom I/O table for a simulated serial line and a simulated packet device. Each
 * table entry is a static function that recovers its object from userdata, asks fault() whether an
 * injected failure is due and notes the call in the trace. A write goes to the script while steps
 * remain, otherwise to the responder, and the resulting bytes or packets are queued in input_ for
 * later reads. Writes that nobody expected do not fail the call; they are collected for errors(),
 * so a test has to check that list itself.
 */
#include "sim/transport.h"

#include <algorithm>
#include <cstring>

namespace dcsim
{

namespace
{
// Sizes the call counters, so PacketWrite has to stay the last enumerator of Op.
const size_t op_count = (size_t)Op::PacketWrite + 1;
}

SimTransport::SimTransport() : calls_(op_count, 0)
{
	// Clearing the table leaves null every operation that a derived constructor does not fill in.
	// It must come before userdata is set, since self() depends on that pointer.
	memset(&io_, 0, sizeof(io_));
	io_.userdata = this;
}

void SimTransport::install(Context &context, dc_user_device_t *user_device)
{
	context_ = &context;
	// The callback captures this, so the transport must stay alive for as long as the context may
	// report sleeps.
	context.on_sleep_also([this](unsigned int ms) { note("sleep " + std::to_string(ms)); });
	install(context.get(), user_device);
}

void SimTransport::install(dc_context_t *context, dc_user_device_t *user_device)
{
	dc_context_set_custom_io(context, &io_, user_device);
}

void SimTransport::fail(Op op, dc_status_t status, unsigned int skip, size_t partial)
{
	faults_.push_back({op, skip, status, partial});
}

// Leaves *status untouched when no fault fires, which is why callers preset it to
// DC_STATUS_SUCCESS. The call is counted whether or not it fails.
bool SimTransport::fault(Op op, dc_status_t *status, size_t *partial)
{
	calls_[(size_t)op]++;
	for (auto it = faults_.begin(); it != faults_.end(); ++it) {
		if (it->op != op)
			continue;
		// Only the first queued fault for an operation counts down; a later one waits until that
		// has fired. With skip 2 and then skip 0 queued for Read, two reads pass, the third takes
		// the first fault and the fourth takes the second.
		if (it->skip > 0) {
			it->skip--;
			return false;
		}
		*status = it->status;
		if (partial)
			*partial = it->partial;
		faults_.erase(it);
		return true;
	}
	return false;
}

std::vector<std::string> SimTransport::trace(const std::string &prefix) const
{
	std::vector<std::string> out;
	for (const auto &line : trace_)
		if (line.compare(0, prefix.size(), prefix) == 0)
			out.push_back(line);
	return out;
}

unsigned int SimTransport::calls(Op op) const
{
	return calls_[(size_t)op];
}

// Adds the script steps still open at this moment to the recorded errors, without storing them.
// Called halfway through a conversation, it therefore also lists steps that may yet be met.
std::vector<std::string> SimTransport::errors() const
{
	std::vector<std::string> out = errors_;
	pending_errors(out);
	return out;
}

// --- serial line ---------------------------------------------------------------------------

SimSerial::SimSerial()
{
	io_.serial_open = op_open;
	io_.serial_close = op_close;
	io_.serial_read = op_read;
	io_.serial_write = op_write;
	io_.serial_purge = op_purge;
	io_.serial_get_available = op_available;
	io_.serial_set_timeout = op_timeout;
	io_.serial_configure = op_configure;
	io_.serial_set_dtr = op_dtr;
	io_.serial_set_rts = op_rts;
	io_.serial_set_halfduplex = op_halfduplex;
	io_.serial_set_break = op_break;
}

SimSerial::~SimSerial() = default;

SimSerial &SimSerial::expect(const bytes &written, const bytes &reply)
{
	script_.push_back({written, reply});
	return *this;
}

// Goes straight to input_, so these bytes are not held back for a purge as answers in arrive() can
// be.
void SimSerial::feed(const bytes &data)
{
	input_.insert(input_.end(), data.begin(), data.end());
}

void SimSerial::arrive(const bytes &data)
{
	if (answer_after_purge_) {
		held_.insert(held_.end(), data.begin(), data.end());
		return;
	}
	input_.insert(input_.end(), data.begin(), data.end());
}

// Makes one more queued byte visible to a zero-timeout read, never more than input_ holds.
void SimSerial::release_one()
{
	if (trickle_ && arrived_ < input_.size())
		arrived_++;
}

void SimSerial::pending_errors(std::vector<std::string> &out) const
{
	for (const auto &step : script_)
		out.push_back("expected write " + to_hex(step.written) + " never came");
}

dc_status_t SimSerial::op_open(dc_custom_io_t *io, dc_context_t *context, const char *name)
{
	auto *self = static_cast<SimSerial *>(SimTransport::self(io));
	self->note(std::string("open ") + (name ? name : ""));
	dc_status_t status = DC_STATUS_SUCCESS;
	if (self->fault(Op::Open, &status, nullptr))
		return status;
	// The open is noted and can fail here before the handover. Afterwards this object's open_
	// stays false, because the next line does the opening and serves the later calls.
	if (self->next_) {
		// The next table takes over the connection and sees the open itself.
		dc_custom_io_t *next = self->next_->io();
		dc_context_set_custom_io(context, next, io->user_device);
		return next->serial_open(next, context, name);
	}
	self->open_ = true;
	return DC_STATUS_SUCCESS;
}

dc_status_t SimSerial::op_close(dc_custom_io_t *io)
{
	auto *self = static_cast<SimSerial *>(SimTransport::self(io));
	self->note("close");
	// Marked closed before the fault check, so a failing close still leaves the line closed.
	self->open_ = false;
	dc_status_t status = DC_STATUS_SUCCESS;
	self->fault(Op::Close, &status, nullptr);
	return status;
}

dc_status_t SimSerial::op_read(dc_custom_io_t *io, void *data, size_t size, size_t *actual)
{
	auto *self = static_cast<SimSerial *>(SimTransport::self(io));
	auto *out = static_cast<unsigned char *>(data);
	dc_status_t status = DC_STATUS_SUCCESS;
	size_t partial = 0;
	bool failed = self->fault(Op::Read, &status, &partial);

	// A read with a time limit waits (in logical time) for everything on its way.
	size_t there = self->timeout_ == 0 ? self->arrived() : self->input_.size();
	// With trickle on, 5 bytes queued and 2 arrived, a read of 4 gets 2 and a timeout when the
	// time limit is 0, but all 4 when the limit is 1000.
	size_t n = failed ? std::min(partial, self->input_.size()) : std::min(size, there);
	for (size_t i = 0; i < n; ++i) {
		out[i] = self->input_.front();
		self->input_.pop_front();
	}
	// A waiting read can take more bytes than had arrived, and without trickle arrived_ is not
	// advanced at all. The unsigned count is therefore clamped at 0 instead of wrapping round.
	self->arrived_ = self->arrived_ > n ? self->arrived_ - n : 0;
	if (actual)
		*actual = n;

	if (failed) {
		self->note("read " + std::to_string(size) + " fail " + std::to_string(status) + " " +
			   std::to_string(n));
		return status;
	}
	// A short read still delivers its bytes and reports their number through *actual along with
	// the timeout.
	if (n < size) {
		self->note("read " + std::to_string(size) + " timeout " + std::to_string(n));
		return DC_STATUS_TIMEOUT;
	}
	self->note("read " + std::to_string(size));
	return DC_STATUS_SUCCESS;
}

// Compares the collected bytes with the front step and loops, since one write may finish a step
// and begin the next. If 0A 0B is expected, writing 0A waits; writing 0B 0C then completes the
// step, queues its reply and leaves 0C for the following step.
void SimSerial::match_script()
{
	while (!script_.empty() && !partial_write_.empty()) {
		const Step &step = script_.front();
		size_t n = std::min(partial_write_.size(), step.written.size());
		// Only the common length is compared, so a wrong byte is reported as soon as it is
		// written. The collected bytes are dropped but the step stays in the script, and errors()
		// lists it as never met unless a later write matches.
		if (!std::equal(partial_write_.begin(), partial_write_.begin() + n, step.written.begin())) {
			error("unexpected write " + to_hex(partial_write_) + ", expected " +
			      to_hex(step.written));
			partial_write_.clear();
			return;
		}
		if (partial_write_.size() < step.written.size())
			return; // more of this command to come
		// The step is a reference into script_, so the remainder and the reply must be taken
		// before pop_front() destroys it.
		bytes rest(partial_write_.begin() + step.written.size(), partial_write_.end());
		arrive(step.reply);
		script_.pop_front();
		partial_write_ = rest;
	}
}

dc_status_t SimSerial::op_write(dc_custom_io_t *io, const void *data, size_t size, size_t *actual)
{
	auto *self = static_cast<SimSerial *>(SimTransport::self(io));
	const auto *in = static_cast<const unsigned char *>(data);
	dc_status_t status = DC_STATUS_SUCCESS;
	size_t partial = 0;
	bool failed = self->fault(Op::Write, &status, &partial);
	// A failing write still hands its first `partial` bytes to the device, and these can complete
	// a script step and bring a reply.
	size_t n = failed ? std::min(partial, size) : size;
	bytes chunk(in, in + n);
	if (actual)
		*actual = n;
	self->note("write " + to_hex(chunk) + (failed ? " fail " + std::to_string(status) : std::string()));
	self->written_.insert(self->written_.end(), chunk.begin(), chunk.end());
	// The echo is queued before the answer, as on a shared line, and bypasses arrive(). It is
	// therefore readable at once even when answers wait for a purge.
	if (self->echo_)
		self->input_.insert(self->input_.end(), chunk.begin(), chunk.end());

	if (chunk.empty()) {
		// nothing reached the device
	} else if (!self->script_.empty()) {
		self->partial_write_.insert(self->partial_write_.end(), chunk.begin(), chunk.end());
		self->match_script();
	} else if (self->responder_) {
		// The responder gets the bytes of this one write; unlike script steps, requests split over
		// several writes are not joined.
		self->arrive(self->responder_(chunk));
	} else {
		self->error("unexpected write " + to_hex(chunk));
	}
	return failed ? status : DC_STATUS_SUCCESS;
}

dc_status_t SimSerial::op_purge(dc_custom_io_t *io, dc_direction_t direction)
{
	auto *self = static_cast<SimSerial *>(SimTransport::self(io));
	self->note("purge " + std::to_string((int)direction));
	dc_status_t status = DC_STATUS_SUCCESS;
	if (self->fault(Op::Purge, &status, nullptr))
		return status;
	// The old input must be cleared before the held answers move in, or they would be dropped
	// together with the echo. An output-only purge or a failing one leaves both queues as they
	// were.
	if (direction & DC_DIRECTION_INPUT) {
		self->input_.clear();
		self->arrived_ = 0;
		self->input_.insert(self->input_.end(), self->held_.begin(), self->held_.end());
		self->held_.clear();
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t SimSerial::op_available(dc_custom_io_t *io, size_t *available)
{
	auto *self = static_cast<SimSerial *>(SimTransport::self(io));
	dc_status_t status = DC_STATUS_SUCCESS;
	if (self->fault(Op::Available, &status, nullptr)) {
		self->note("available fail " + std::to_string(status));
		return status;
	}
	// Releasing before counting makes successive queries on a trickling line report 1, 2, 3 and so
	// on, so a driver that polls for data makes progress.
	self->release_one();
	size_t n = self->arrived();
	self->note("available " + std::to_string(n));
	if (available)
		*available = n;
	return DC_STATUS_SUCCESS;
}

dc_status_t SimSerial::op_timeout(dc_custom_io_t *io, long timeout)
{
	auto *self = static_cast<SimSerial *>(SimTransport::self(io));
	self->note("timeout " + std::to_string(timeout));
	dc_status_t status = DC_STATUS_SUCCESS;
	if (self->fault(Op::Timeout, &status, nullptr))
		return status;
	// A failed call keeps the earlier limit. In op_read() only the value 0 means not waiting; the
	// initial -1 waits like a positive limit.
	self->timeout_ = timeout;
	return DC_STATUS_SUCCESS;
}

dc_status_t SimSerial::op_configure(dc_custom_io_t *io, unsigned int baudrate, unsigned int databits,
				    dc_parity_t parity, dc_stopbits_t stopbits, dc_flowcontrol_t flowcontrol)
{
	auto *self = static_cast<SimSerial *>(SimTransport::self(io));
	self->note("configure " + std::to_string(baudrate) + " " + std::to_string(databits) + " " +
		   std::to_string((int)parity) + " " + std::to_string((int)stopbits) + " " +
		   std::to_string((int)flowcontrol));
	dc_status_t status = DC_STATUS_SUCCESS;
	if (self->fault(Op::Configure, &status, nullptr))
		return status;
	// The rate is the one setting kept, for devices that answer at a certain speed; the others
	// show up only in the trace.
	self->baudrate_ = baudrate;
	return DC_STATUS_SUCCESS;
}

dc_status_t SimSerial::op_dtr(dc_custom_io_t *io, int level)
{
	auto *self = static_cast<SimSerial *>(SimTransport::self(io));
	self->note("dtr " + std::to_string(level));
	dc_status_t status = DC_STATUS_SUCCESS;
	if (self->fault(Op::Dtr, &status, nullptr))
		return status;
	// Stays at its initial -1 until a call succeeds, so a test can tell a line never set from one
	// set to 0.
	self->dtr_ = level;
	return DC_STATUS_SUCCESS;
}

dc_status_t SimSerial::op_rts(dc_custom_io_t *io, int level)
{
	auto *self = static_cast<SimSerial *>(SimTransport::self(io));
	self->note("rts " + std::to_string(level));
	dc_status_t status = DC_STATUS_SUCCESS;
	if (self->fault(Op::Rts, &status, nullptr))
		return status;
	self->rts_ = level;
	return DC_STATUS_SUCCESS;
}

// Has no effect on the simulated line: the call is traced and may fail, but echo depends on
// set_echo() alone.
dc_status_t SimSerial::op_halfduplex(dc_custom_io_t *io, unsigned int value)
{
	auto *self = static_cast<SimSerial *>(SimTransport::self(io));
	self->note("halfduplex " + std::to_string(value));
	dc_status_t status = DC_STATUS_SUCCESS;
	self->fault(Op::HalfDuplex, &status, nullptr);
	return status;
}

dc_status_t SimSerial::op_break(dc_custom_io_t *io, unsigned int level)
{
	auto *self = static_cast<SimSerial *>(SimTransport::self(io));
	self->note("break " + std::to_string(level));
	dc_status_t status = DC_STATUS_SUCCESS;
	self->fault(Op::Break, &status, nullptr);
	return status;
}

// --- packet device -------------------------------------------------------------------------

SimPacket::SimPacket(int packet_size)
{
	// The serial entries stay null from the base constructor. packet_size also decides in
	// op_write() whether a report number is stripped.
	io_.packet_size = packet_size;
	io_.packet_open = op_open;
	io_.packet_close = op_close;
	io_.packet_read = op_read;
	io_.packet_write = op_write;
}

SimPacket &SimPacket::expect(const bytes &packet, const std::vector<bytes> &replies)
{
	script_.push_back({packet, replies});
	return *this;
}

void SimPacket::pending_errors(std::vector<std::string> &out) const
{
	for (const auto &step : script_)
		out.push_back("expected packet " + to_hex(step.packet) + " never came");
}

void SimPacket::queue(const std::vector<bytes> &replies)
{
	for (const auto &reply : replies) {
		// An oversized reply is reported but still queued, so the conversation carries on and the
		// mistake shows in errors().
		if (reply.size() > (size_t)io_.packet_size)
			error("reply packet " + to_hex(reply) + " is larger than the packet size " +
			      std::to_string(io_.packet_size));
		input_.push_back(reply);
	}
}

dc_status_t SimPacket::op_open(dc_custom_io_t *io, dc_context_t *, const char *name)
{
	auto *self = static_cast<SimPacket *>(SimTransport::self(io));
	self->note(std::string("packet open") + (name && *name ? std::string(" ") + name : std::string()));
	dc_status_t status = DC_STATUS_SUCCESS;
	if (self->fault(Op::PacketOpen, &status, nullptr))
		return status;
	self->open_ = true;
	return DC_STATUS_SUCCESS;
}

dc_status_t SimPacket::op_close(dc_custom_io_t *io)
{
	auto *self = static_cast<SimPacket *>(SimTransport::self(io));
	self->note("packet close");
	self->open_ = false;
	dc_status_t status = DC_STATUS_SUCCESS;
	self->fault(Op::PacketClose, &status, nullptr);
	return status;
}

// Delivers at most one packet per call and never joins two. A packet shorter than the buffer is a
// success here, whereas a short serial read is a timeout.
dc_status_t SimPacket::op_read(dc_custom_io_t *io, void *data, size_t size, size_t *actual)
{
	auto *self = static_cast<SimPacket *>(SimTransport::self(io));
	dc_status_t status = DC_STATUS_SUCCESS;
	if (actual)
		*actual = 0;
	if (self->fault(Op::PacketRead, &status, nullptr)) {
		self->note("packet read fail " + std::to_string(status));
		return status;
	}
	if (self->input_.empty()) {
		self->note("packet read timeout");
		return DC_STATUS_TIMEOUT;
	}
	bytes packet = self->input_.front();
	// The whole packet leaves the queue even if the buffer is smaller: reading 8 bytes of a
	// 20-byte packet loses the other 12.
	self->input_.pop_front();
	size_t n = std::min(size, packet.size());
	if (n)
		memcpy(data, packet.data(), n);
	if (actual)
		*actual = n;
	self->note("packet read " + std::to_string(n));
	return DC_STATUS_SUCCESS;
}

dc_status_t SimPacket::op_write(dc_custom_io_t *io, const void *data, size_t size, size_t *actual)
{
	auto *self = static_cast<SimPacket *>(SimTransport::self(io));
	const auto *in = static_cast<const unsigned char *>(data);
	dc_status_t status = DC_STATUS_SUCCESS;
	if (actual)
		*actual = 0;
	if (self->fault(Op::PacketWrite, &status, nullptr)) {
		self->note("packet write fail " + std::to_string(status));
		return status;
	}
	// USB HID: a leading report number 0 is counted but not sent.
	size_t skip = (self->io_.packet_size >= 64 && size > 0 && in[0] == 0x00) ? 1 : 0;
	// With packet size 64, writing 00 01 02 gives the device 01 02 while *actual becomes 3. With
	// size 20 the leading zero is data and stays.
	bytes packet(in + skip, in + size);
	self->note("packet write " + to_hex(packet));
	self->written_.push_back(packet);
	if (actual)
		*actual = size;

	if (!self->script_.empty()) {
		Step step = self->script_.front();
		// A packet has to match its step in full, as nothing is collected across writes. On a
		// mismatch the step remains, no reply is queued and the driver still sees a successful
		// write.
		if (step.packet != packet) {
			self->error("unexpected packet " + to_hex(packet) + ", expected " +
				    to_hex(step.packet));
			return DC_STATUS_SUCCESS;
		}
		self->script_.pop_front();
		self->queue(step.replies);
	} else if (self->responder_) {
		self->queue(self->responder_(packet));
	} else {
		self->error("unexpected packet " + to_hex(packet));
	}
	return DC_STATUS_SUCCESS;
}

} // namespace dcsim
