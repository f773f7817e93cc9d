// A simulated Uemis Zurich: a mount folder with "req.txt" and "ANS", a responder thread that
// answers each request the device's way, and a builder of dive log records laid out from the
// record's tables.
#ifndef TESTS_CORE_DOWNLOAD_UEMIS_SIM_H
#define TESTS_CORE_DOWNLOAD_UEMIS_SIM_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.h"

// One decoded dive log record: the header and seven tank records, then samples.
class UemisRecord
{
      public:
	explicit UemisRecord(uint16_t diveid = 1);
	UemisRecord &u8(size_t offset, uint8_t value);
	UemisRecord &u16(size_t offset, uint16_t value);
	UemisRecord &u32(size_t offset, uint32_t value);
	UemisRecord &tank(int record, float litres, uint8_t o2_percent);
	struct Sample {
		uint16_t time, water_pressure, temperature = 250;
		uint16_t hold_depth = 0, hold_time = 0;
		uint8_t tank = 0;
		uint16_t tank_pressure = 20000; // tens of millibar
		uint8_t cns = 0;
		uint8_t flags[8] = {0, 0, 0, 0, 0, 0, 0, 0};
	};
	UemisRecord &sample(const Sample &s);
	// The record after the last sample: no-fly, no-dive and desaturation times (minutes),
	// allowed altitude and battery.
	UemisRecord &end(uint16_t no_fly, uint16_t no_dive, uint16_t desat, uint16_t altitude,
			 uint16_t battery);
	std::string base64() const;
	std::vector<unsigned char> bytes;
};

// One dive on the device: its log and its details record.
struct UemisDive {
	int id;
	std::string date = "2026-03-01T10:00:00";
	std::string duration = "45.5"; // minutes
	std::string depth = "1830";    // centimetres
	std::string record;	       // base64
	std::string details;	       // tags after "logfilenr" and "dive_no", empty: none
	int number = 0;
	int spot = -1;
	bool deleted = false;
};

// A dive of two samples on 2026-03-(id + 1).
UemisDive uemis_two_sample_dive(int id);

class UemisDevice
{
      public:
	// A mount folder with this many (empty) answer files; the request file holds this number
	// when it is not negative.
	explicit UemisDevice(int answer_files = 200, int start_number = -1);
	~UemisDevice();
	const std::string &path() const { return dir_.path(); }
	std::string file(const std::string &name) const { return dir_.file(name); }

	// What the device holds and answers.
	std::string device_id = "11211469"; // the serial of UemisRecord, 0x00ab12cd
	std::vector<UemisDive> dives;
	std::map<int, std::string> spots; // spot id -> tags
	int logs_per_block = 2;
	size_t part_size = 300;		    // multi-part answers are cut into parts this long
	std::string terminate = "ok{{{";    // payload of the terminateSync answer
	std::map<std::string, int> not_yet; // request name -> "not yet" answers before the answer
	bool silent = false;		    // answers nothing at all
	std::function<void(const std::string &request)> on_request;
	// The answer files of one request, status bytes included; replaces the device's own answers.
	std::function<std::vector<std::string>(const std::string &request)> answer;

	// What it saw: each request text (from byte 13) and each trigger ("n0001", "r0002").
	std::vector<std::string> requests() const;
	std::vector<std::string> triggers() const;
	// The request file as it stood at each trigger.
	std::vector<std::string> snapshots() const;

	// Waits until the trigger now in the request file has been answered; the first call starts
	// the responder, so the device is set up before the download begins.
	void settle();
	// The pauses the downloader asked for; the download's pause hook records and settles here.
	std::vector<int> pauses;
	static void pause_hook(int milliseconds);
	static UemisDevice *current;

	std::vector<std::string> device_answer(const std::string &request);

      private:
	void run();
	void handle(const std::string &content, int number);
	TempDir dir_;
	std::thread thread_;
	std::atomic<bool> stop_{false};
	mutable std::mutex lock_;
	std::condition_variable handled_changed_;
	int handled_ = -1;
	int handling_ = -1; // the trigger being answered, or the last one answered
	std::vector<std::string> pending_;
	std::string pending_request_;
	std::vector<std::string> requests_, triggers_, snapshots_;
};

#endif
