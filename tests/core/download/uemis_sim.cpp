/*
 * Plays the device end of a file-based exchange for tests: a background thread polls req.txt, and
 * replies appear as numbered files under ANS. UemisRecord builds the binary dive record that
 * UemisDive carries as base64, and device_answer() puts it into the log replies. Control starts at
 * pause_hook(), which calls settle() on the current device; that starts the thread on first use
 * and blocks until the trigger in req.txt has been handled. The queue of unsent parts, the trigger
 * numbers and the recorded requests are shared between the two threads under lock_.
 */
#include "uemis_sim.h"

#include <stdio.h>
#include <sys/stat.h>

#include <chrono>

#include <QByteArray>

namespace
{

// Reads exactly count decimal digits starting at a position. Returns -1 if the text ends early or
// holds another character, so a half-written request file simply fails to parse.
int digits(const std::string &text, size_t at, size_t count)
{
	int value = 0;
	for (size_t i = at; i < at + count; i++) {
		if (i >= text.size() || text[i] < '0' || text[i] > '9')
			return -1;
		value = value * 10 + text[i] - '0';
	}
	return value;
}

// Every '{' ends a token, so "a{b{" gives "a", "b" and an empty last token. The result has at
// least one element even for empty text, which lets callers index [0] without a check.
std::vector<std::string> split(const std::string &text)
{
	std::vector<std::string> tokens(1);
	for (char c : text) {
		if (c == '{')
			tokens.emplace_back();
		else
			tokens.back() += c;
	}
	return tokens;
}

// A payload cut into the parts of a multi-part answer.
std::vector<std::string> parts(const std::string &payload, size_t size)
{
	std::vector<std::string> files;
	for (size_t at = 0; at < payload.size(); at += size) {
		// With 10 characters and size 4 the parts carry 4, 4 and 2 characters, marked "1m ", "1m "
		// and "1me". An empty payload yields no part at all.
		bool last = at + size >= payload.size();
		files.push_back(std::string(last ? "1me" : "1m ") + payload.substr(at, size));
	}
	return files;
}

} // namespace

// ---- records -----------------------------------------------------------------------------------

UemisRecord::UemisRecord(uint16_t diveid) : bytes(291, 0)
{
	const unsigned char mark[7] = {'D', 'i', 'v', 'e', 1, 0, 0};
	std::copy(mark, mark + 7, bytes.begin());
	u16(7, diveid);
	u32(9, 0x00ab12cd);
	u8(17, 5).u8(18, 2).u8(19, 1).u16(43, 1013).u16(45, 215);
	tank(0, 11.1f, 32);
}

// The setters return the record so calls can be chained. at() throws std::out_of_range for an
// offset past the current end; only sample() and end() grow the record.
UemisRecord &UemisRecord::u8(size_t offset, uint8_t value)
{
	bytes.at(offset) = value;
	return *this;
}

// Low byte first whatever the host's byte order: 1013 is 0x03f5, stored as f5 then 03. u32()
// applies the same order to its two halves.
UemisRecord &UemisRecord::u16(size_t offset, uint16_t value)
{
	return u8(offset, value & 0xff).u8(offset + 1, value >> 8);
}

UemisRecord &UemisRecord::u32(size_t offset, uint32_t value)
{
	return u16(offset, value & 0xffff).u16(offset + 2, value >> 16);
}

UemisRecord &UemisRecord::tank(int record, float litres, uint8_t o2_percent)
{
	// The float's bit pattern is stored, not its rounded value; memcpy gets at it without breaking
	// aliasing rules.
	uint32_t bits;
	memcpy(&bits, &litres, sizeof(bits));
	// Tank blocks are 25 bytes apart, so tank 1 starts at 116 + 25 = 141.
	size_t at = 116 + 25 * (size_t)record;
	return u32(at, bits).u8(at + 4, o2_percent);
}

UemisRecord &UemisRecord::sample(const Sample &s)
{
	// The old size is the start of the new 37-byte block, so it must be taken before the resize.
	// Bytes not set below stay zero.
	size_t at = bytes.size();
	bytes.resize(at + 37, 0);
	u16(at, s.time).u16(at + 2, s.water_pressure).u16(at + 4, s.temperature);
	u16(at + 18, s.hold_depth).u16(at + 20, s.hold_time).u8(at + 22, s.tank);
	u8(at + 23, s.tank_pressure & 0xff).u8(at + 24, s.tank_pressure >> 8).u8(at + 28, s.cns);
	for (int i = 0; i < 8; i++)
		u8(at + 29 + i, s.flags[i]);
	return *this;
}

// Appends a closing block of the same 37 bytes as a sample, so it is called after the last sample.
// Two samples and this block make 291 + 3 * 37 = 402 bytes.
UemisRecord &UemisRecord::end(uint16_t no_fly, uint16_t no_dive, uint16_t desat, uint16_t altitude,
			      uint16_t battery)
{
	size_t at = bytes.size();
	bytes.resize(at + 37, 0);
	return u16(at + 24, no_fly)
	    .u16(at + 26, no_dive)
	    .u16(at + 28, desat)
	    .u16(at + 30, altitude)
	    .u16(at + 35, battery);
}

std::string UemisRecord::base64() const
{
	return QByteArray((const char *)bytes.data(), (int)bytes.size()).toBase64().toStdString();
}

// ---- the device --------------------------------------------------------------------------------

UemisDevice *UemisDevice::current;

UemisDive uemis_two_sample_dive(int id)
{
	UemisDive d;
	d.id = id;
	char date[32];
	// The day follows the id, so id 1 gives 2026-03-02 and higher ids give later dates.
	snprintf(date, sizeof(date), "2026-03-%02dT10:00:00", id + 1);
	d.date = date;
	d.record = UemisRecord((uint16_t)id).sample({60, 800}).sample({120, 900}).end(0, 0, 0, 0, 0).base64();
	return d;
}

UemisDevice::UemisDevice(int answer_files, int start_number)
{
	mkdir(dir_.file("ANS").c_str(), 0755);
	for (int i = 0; i < answer_files; i++)
		write_file(dir_.file("ANS/ANS" + std::to_string(i) + ".TXT"), "");
	if (start_number >= 0) {
		char head[32];
		// Only a leading number and a zero length are written. With no number behind them, run()
		// doesn't take this for a trigger.
		snprintf(head, sizeof(head), "n%04d00000000", start_number);
		write_file(dir_.file("req.txt"), head);
		handled_ = start_number;
	} else {
		handled_ = 0;
	}
	handling_ = handled_;
	current = this;
}

UemisDevice::~UemisDevice()
{
	// The thread uses this object's members, so it has to be stopped and joined before they are
	// destroyed. It isn't joinable if settle() never ran.
	stop_ = true;
	if (thread_.joinable())
		thread_.join();
	if (current == this)
		current = nullptr;
}

std::vector<std::string> UemisDevice::requests() const
{
	std::lock_guard<std::mutex> l(lock_);
	return requests_;
}

std::vector<std::string> UemisDevice::triggers() const
{
	std::lock_guard<std::mutex> l(lock_);
	return triggers_;
}

std::vector<std::string> UemisDevice::snapshots() const
{
	std::lock_guard<std::mutex> l(lock_);
	return snapshots_;
}

// A trigger is 'n' or another letter, a 4-digit number, an 8-digit length, the text and the number
// again. For "n000300000011getDeviceId0003" the closing number is read at 13 + 11 = 24. The file
// stays in place after handling, so handled_ keeps it from being answered again on the next poll.
void UemisDevice::run()
{
	while (!stop_) {
		std::string content = read_file(dir_.file("req.txt"));
		int number = digits(content, 1, 4);
		int length = digits(content, 5, 8);
		// A trigger is whole once the number stands both in front and behind the request.
		if (number >= 0 && length >= 0 && digits(content, 13 + (size_t)length, 4) == number) {
			bool fresh;
			{
				std::lock_guard<std::mutex> l(lock_);
				fresh = number != handled_;
			}
			if (fresh)
				handle(content, number);
		}
		std::this_thread::sleep_for(std::chrono::microseconds(500));
	}
}

void UemisDevice::handle(const std::string &content, int number)
{
	const int length = digits(content, 5, 8);
	const std::string text = content.substr(13, (size_t)length);
	bool new_request;
	{
		std::lock_guard<std::mutex> l(lock_);
		handling_ = number;
		triggers_.push_back(content.substr(0, 5));
		snapshots_.push_back(content);
		// The next part of an answer is asked for with the same request; another request drops
		// what is left of the last answer.
		new_request = content[0] == 'n' && (pending_.empty() || text != pending_request_);
		if (new_request) {
			requests_.push_back(text);
			pending_request_ = text;
		}
	}
	// The hook and the answer function run without lock_, so a hook may call requests() or the
	// other getters, which take that lock themselves.
	if (new_request) {
		if (on_request)
			on_request(text);
		std::vector<std::string> files = answer ? answer(text) : device_answer(text);
		const std::string name = split(text)[0];
		auto waiting = not_yet.find(name);
		// Puts the given number of "0  " replies ahead of the real answer; each one uses up a
		// trigger.
		if (waiting != not_yet.end())
			files.insert(files.begin(), (size_t)waiting->second, "0  ");
		std::lock_guard<std::mutex> l(lock_);
		pending_ = files;
	}
	std::string file;
	{
		std::lock_guard<std::mutex> l(lock_);
		if (!pending_.empty()) {
			file = pending_.front();
			pending_.erase(pending_.begin());
		}
	}
	// Trigger 5 is answered in ANS4.TXT. When silent is set the part has still left the queue and
	// the trigger still counts as handled.
	if (!silent && !file.empty())
		write_file(dir_.file("ANS/ANS" + std::to_string(number - 1) + ".TXT"), file);
	// Set only after the answer file is written, so whoever wakes in settle() finds it there.
	std::lock_guard<std::mutex> l(lock_);
	handled_ = number;
	handled_changed_.notify_all();
}

std::vector<std::string> UemisDevice::device_answer(const std::string &request)
{
	const std::vector<std::string> t = split(request);
	const std::string &name = t[0];
	// Parameters count from 0 after the request name; a missing one reads as empty.
	auto param = [&](size_t i) { return i + 1 < t.size() ? t[i + 1] : std::string(); };
	if (name == "getDeviceId")
		return {"1  " + device_id + "{"};
	if (name == "initSession")
		return {"1  ok{" + param(0) + "{1{2{3{4{"};
	if (name == "processSync")
		return {"1  sync{ok{"};
	if (name == "terminateSync")
		return {"1  " + terminate};
	if (name == "getDivelogs") {
		const long start = std::stol(param(2).empty() ? "0" : param(2));
		std::string entries;
		int count = 0;
		for (const UemisDive &d : dives) {
			// The start id is exclusive and a block holds at most logs_per_block dives, taken in
			// list order. With ids 1 to 5, start 2 and a limit of 2, dives 3 and 4 are sent.
			if (d.id <= start || count == logs_per_block)
				continue;
			entries += count++ ? "entry{" : "logs-entry{1.0{";
			entries += "object_id{int{" + std::to_string(d.id) + "{date{ts{" + d.date +
				   "{duration{float{" + d.duration + "{depth{float{" + d.depth +
				   "{file_content{bin{" + d.record + "{";
		}
		if (!count)
			return {"1me" + name + "{divelog{1.0{{{{"};
		return parts(name + "{divelog{1.0{" + entries + "{", part_size);
	}
	if (name == "getDive") {
		// Here the parameter is a position in dives, counted from 0, while getDivelogs compares
		// ids. The reply gives the position as object_id and the dive's id as logfilenr.
		const long index = std::stol(param(2).empty() ? "-1" : param(2));
		if (index < 0 || index >= (long)dives.size())
			return {"1  " + name + "{{{"};
		const UemisDive &d = dives[(size_t)index];
		std::string record = name + "{dive{1.0{object_id{int{" + std::to_string(index) +
				     "{logfilenr{int{" + std::to_string(d.id) + "{dive_no{int{" +
				     std::to_string(d.number) + "{";
		if (d.deleted)
			record += "deleted{bool{true{";
		if (d.spot >= 0)
			record += "divespot_id{int{" + std::to_string(d.spot) + "{";
		return {"1  " + record + d.details + "{"};
	}
	if (name == "getDivespot") {
		const int spot = std::stoi(param(2).empty() ? "-1" : param(2));
		auto found = spots.find(spot);
		if (found == spots.end())
			return {"1  " + name + "{{{"};
		return {"1  " + name + "{divespot{1.0{object_id{int{" + std::to_string(spot) + "{" +
			found->second + "{"};
	}
	return {"1  error{unknown{" + name + "{"};
}

void UemisDevice::settle()
{
	// Started by the download's first pause, after the test has set the device up.
	if (!thread_.joinable())
		thread_ = std::thread([this] { run(); });
	std::string content = read_file(dir_.file("req.txt"));
	int number = digits(content, 1, 4);
	std::unique_lock<std::mutex> l(lock_);
	// A test's request hook may have taken the request file away already: then the answer being
	// written is waited for.
	if (number < 0)
		number = handling_;
	// The predicate also covers a trigger handled before the wait began. After 10 seconds the wait
	// gives up without reporting it, so a stuck exchange can't hang the caller here.
	handled_changed_.wait_for(l, std::chrono::seconds(10), [&] { return handled_ == number; });
}

// Static entry point that finds its device through current; without one the pause is ignored. The
// requested time is recorded, not slept.
void UemisDevice::pause_hook(int milliseconds)
{
	if (!current)
		return;
	current->pauses.push_back(milliseconds);
	current->settle();
}
