#include "core/download/uemis-downloader.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/download/uemis.h"
#include "core/gettext.h"
#include "core/parse.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/strtod.h"
#include "core/timeconv.h"
#include "core/units.h"

namespace
{

// The device's answer files, numbered from 0; the memory checks count against this many.
const int ANSWER_FILE_BUDGET = 4000;
// Four digits carry the number in the request file.
const int MAX_ANSWER_FILES = 10000;
const size_t REQUEST_LIMIT = 2048;
const int NUM_PARAM_BUFS = 10;
const size_t OBJECT_ID_LIMIT = 9;
const int SECTION_LIMIT = 79;
// Status bytes in front of an answer's payload.
const size_t STATUS_SIZE = 3;
const size_t STATUS_PEEK = 100;

const char *const FILE_SYSTEM_FULL =
    QT_TRANSLATE_NOOP("gettextFromC", "Uemis Zurich: the file system is full.\nDisconnect/reconnect "
				      "the dive computer\nand click Retry");
const char *const FILE_SYSTEM_ALMOST_FULL =
    QT_TRANSLATE_NOOP("gettextFromC", "Uemis Zurich: the file system is almost full.\nDisconnect/"
				      "reconnect the dive computer\nand click 'Retry'");
const char *const CANT_OPEN_REQTXT = QT_TRANSLATE_NOOP("gettextFromC", "can't open req.txt");

enum memory_checkpoint { CHECK_LOG = 1, CHECK_BLOCK = 2, CHECK_DETAILS = 3 };

void sleep_for(int milliseconds)
{
	struct timespec ts;
	ts.tv_sec = milliseconds / 1000;
	ts.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
	while (nanosleep(&ts, &ts) && errno == EINTR)
		;
}

// The state of the one download that runs at a time.
std::string reqtxt_path;
int filenr;
int number_of_files;
std::string param_buff[NUM_PARAM_BUFS];
std::string mbuf;	   // the payloads of the last answer
int answer_parts;	   // parts of the last multi-part answer
int request_length;	   // where the number after the request text goes
int dive_to_read;	   // the next details record to ask for
int max_deleted_seen = -1; // the highest details record found deleted
int max_mem_used = -1;	   // the most answer files one downloaded dive took
bool memory_was_short;	   // a memory check said too full during this download
char uemis_info_buffer[256];
std::string device_error; // the device's own error text, handed back as it is

const char *const suit[] = {"", QT_TRANSLATE_NOOP("gettextFromC", "wetsuit"),
			    QT_TRANSLATE_NOOP("gettextFromC", "semidry"),
			    QT_TRANSLATE_NOOP("gettextFromC", "drysuit")};
const char *const suit_type[] = {"",
				 QT_TRANSLATE_NOOP("gettextFromC", "shorty"),
				 QT_TRANSLATE_NOOP("gettextFromC", "vest"),
				 QT_TRANSLATE_NOOP("gettextFromC", "long john"),
				 QT_TRANSLATE_NOOP("gettextFromC", "jacket"),
				 QT_TRANSLATE_NOOP("gettextFromC", "full suit"),
				 QT_TRANSLATE_NOOP("gettextFromC", "2 pcs full suit")};
const char *const suit_thickness[] = {"",
				      QT_TRANSLATE_NOOP("gettextFromC", "0.5-2mm"),
				      QT_TRANSLATE_NOOP("gettextFromC", "2-3mm"),
				      QT_TRANSLATE_NOOP("gettextFromC", "3-5mm"),
				      QT_TRANSLATE_NOOP("gettextFromC", "5-7mm"),
				      QT_TRANSLATE_NOOP("gettextFromC", "8mm+"),
				      QT_TRANSLATE_NOOP("gettextFromC", "membrane")};

// Progress texts; device texts only ever arrive as arguments.
__attribute__((format(printf, 1, 2))) void uemis_info(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(uemis_info_buffer, sizeof(uemis_info_buffer), fmt, ap);
	va_end(ap);
	progress_bar_text = uemis_info_buffer;
	if (verbose)
		fprintf(stderr, "Uemis downloader: %s\n", uemis_info_buffer);
}

// ---- texts of the device -----------------------------------------------------------------------

// The token at pos up to the next "{", which is passed; a backslash keeps a following backslash
// or "{" as it is.
std::string next_token(const std::string &text, size_t &pos)
{
	std::string token;
	while (pos < text.size() && text[pos] != '{') {
		if (text[pos] == '\\' && pos + 1 < text.size() &&
		    (text[pos + 1] == '\\' || text[pos + 1] == '{'))
			pos++;
		token += text[pos++];
	}
	if (pos < text.size())
		pos++;
	return token;
}

// The value that follows a mark, up to the next "{" and at most limit characters.
std::string value_after(const std::string &text, const std::string &mark, size_t limit, size_t from = 0)
{
	size_t at = text.find(mark, from);
	if (at == std::string::npos)
		return std::string();
	at += mark.size();
	size_t end = text.find('{', at);
	if (end == std::string::npos)
		end = text.size();
	return text.substr(at, std::min(end - at, limit));
}

bool contains(const std::string &text, const char *what)
{
	return text.find(what) != std::string::npos;
}

// A number of the device's texts; 0 for anything that is not one.
long long number_of(const std::string &text)
{
	char *end = nullptr;
	errno = 0;
	long long value = strtoll(text.c_str(), &end, 10);
	if (errno || end == text.c_str())
		return 0;
	return value;
}

// ---- the request and answer files --------------------------------------------------------------

std::string answer_path(const char *path, int number)
{
	char name[32];
	snprintf(name, sizeof(name), "/ANS/ANS%d.TXT", number);
	return std::string(path) + name;
}

int count_answer_files(const char *path)
{
	DIR *dir = (DIR *)tolvenmark_opendir((std::string(path) + "/ANS").c_str());
	if (!dir)
		return 0;
	int count = 0;
	while (struct dirent *entry = readdir(dir))
		if (strstr(entry->d_name, ".TXT") || strstr(entry->d_name, ".txt"))
			count++;
	closedir(dir);
	return count < MAX_ANSWER_FILES ? count : MAX_ANSWER_FILES;
}

bool uemis_init(const char *path)
{
	if (!path || !*path)
		return false;
	reqtxt_path = std::string(path) + "/req.txt";
	int fd = tolvenmark_open(reqtxt_path.c_str(), O_RDONLY | O_CREAT, 0666);
	if (fd < 0)
		return false;
	char head[6];
	ssize_t got = read(fd, head, sizeof(head));
	close(fd);
	if (got < 0)
		return false;
	filenr = 0;
	if (got == (ssize_t)sizeof(head)) {
		for (int i = 1; i < 5; i++) {
			if (head[i] < '0' || head[i] > '9')
				return false;
			filenr = filenr * 10 + head[i] - '0';
		}
	}
	number_of_files = count_answer_files(path);
	for (std::string &param : param_buff)
		param.clear();
	return true;
}

int open_reqtxt()
{
	int fd = tolvenmark_open(reqtxt_path.c_str(), O_RDWR | O_CREAT, 0666);
	if (fd < 0)
		fprintf(stderr, "open %s failed with errno %d\n", reqtxt_path.c_str(), errno);
	return fd;
}

// Asks the device to answer into the file of the current number: "n" or "r" and the number in
// front, the number again behind the request text.
bool write_trigger(int fd, char kind)
{
	char head[16], tail[16];
	snprintf(head, sizeof(head), "%c%04d", kind, filenr);
	snprintf(tail, sizeof(tail), "%04d", filenr);
	bool written = pwrite(fd, head, 5, 0) == 5 && pwrite(fd, tail, 4, request_length) == 4;
	fsync(fd);
	return written;
}

bool reopen_and_trigger(char kind)
{
	int fd = open_reqtxt();
	if (fd < 0)
		return false;
	write_trigger(fd, kind);
	close(fd);
	return true;
}

// The next answer file, while the number stays below limit.
bool next_file(int limit)
{
	if (filenr + 1 >= limit)
		return false;
	filenr++;
	return true;
}

// An answer file this large is no answer of the device.
const size_t ANSWER_FILE_LIMIT = 1 << 20;

// The first bytes of an answer file, or the whole of it; false when it is there but cannot be read
// whole.
bool read_answer(const char *path, int number, std::string &content, size_t limit = ANSWER_FILE_LIMIT + 1)
{
	content.clear();
	int fd = tolvenmark_open(answer_path(path, number).c_str(), O_RDONLY, 0);
	if (fd < 0)
		return errno == ENOENT;
	char buffer[4096];
	bool ok = true;
	while (content.size() < limit) {
		ssize_t got = read(fd, buffer, std::min(sizeof(buffer), limit - content.size()));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			ok = false;
		if (got <= 0)
			break;
		content.append(buffer, (size_t)got);
	}
	close(fd);
	if (content.size() > ANSWER_FILE_LIMIT) {
		fprintf(stderr, "Uemis downloader: answer file %d is too large\n", number);
		return false;
	}
	return ok;
}

// "dive log # 17, 2025-03-01 10:22": the first object of an answer part, and its date when the
// part shows one.
void report_part(const char *word, const std::string &part)
{
	std::string what;
	size_t at = part.find("object_id");
	if (at != std::string::npos && at + 14 <= part.size()) {
		size_t start = at + 14;
		size_t end = part.find('{', start);
		if (end == std::string::npos)
			end = part.size();
		what = part.substr(start, std::min(end - start, OBJECT_ID_LIMIT));
		const std::string date_mark = "{date{ts{";
		if (end < part.size() && part.compare(end, date_mark.size(), date_mark) == 0 &&
		    part.find("{duration{", end) != std::string::npos &&
		    end + date_mark.size() + 16 <= part.size()) {
			std::string date = part.substr(end + date_mark.size(), 16);
			if (date[10] == 'T')
				date[10] = ' ';
			what += ", " + date;
		}
	}
	uemis_info(trGettext("%s %s"), word, what.c_str());
}

bool holds_answer_whole(const char *request)
{
	for (const char *name : {"getDivelogs", "getDeviceData", "getDirectory", "getDivespot", "getDive"})
		if (!strcmp(request, name))
			return true;
	return false;
}

const char *progress_word(const char *request)
{
	if (!strcmp(request, "getDivelogs"))
		return trGettext("dive log #");
	if (!strcmp(request, "getDivespot"))
		return trGettext("dive spot #");
	if (!strcmp(request, "getDive"))
		return trGettext("details for #");
	return trGettext("data");
}

// One exchange: the request with parameter slots 0 .. n_param_in - 1, then the answer in the
// answer buffer, split into slots 0 .. n_param_out - 1 unless it is one of the whole answers.
bool uemis_get_answer(const char *path, const char *request, int n_param_in, int n_param_out,
		      const char **error_text)
{
	const bool whole = holds_answer_whole(request);
	char head[16];
	snprintf(head, sizeof(head), "n%04d12345678", filenr);
	std::string text = head;
	text += request;
	text += '{';
	for (int i = 0; i < n_param_in && i < NUM_PARAM_BUFS; i++) {
		text += param_buff[i];
		text += '{';
	}
	if (whole)
		text += '{';
	text += '{';
	if (text.size() + 4 > REQUEST_LIMIT) {
		fprintf(stderr, "Uemis downloader: request %s of %d bytes not sent\n", request,
			(int)text.size());
		*error_text =
		    trGettext("Uemis Zurich: a request to the dive computer was too long.\nDisconnect/"
			      "reconnect the dive computer\nand click Retry");
		return false;
	}
	char length[16];
	snprintf(length, sizeof(length), "%08d", (int)text.size() - 13);
	text.replace(5, 8, length);
	request_length = (int)text.size();

	// Without an answer file left the request is not written at all.
	if (filenr + 1 >= number_of_files) {
		*error_text = trGettext(FILE_SYSTEM_FULL);
		return false;
	}
	int fd = open_reqtxt();
	if (fd < 0) {
		*error_text = trGettext(CANT_OPEN_REQTXT);
		return false;
	}
	if (pwrite(fd, text.data(), text.size(), 0) != (ssize_t)text.size()) {
		*error_text =
		    trGettext("Short write to req.txt file.\nIs the Uemis Zurich plugged in correctly?");
		close(fd);
		return false;
	}
	filenr++;
	write_trigger(fd, 'n');
	close(fd);
	uemis_pause(500);
	mbuf.clear();

	const char *word = progress_word(request);
	bool more_files = true;
	bool searching = true, assembling = false, multi = false;
	int wait = 500;
	std::string status, part;
	while (more_files && (searching || assembling)) {
		if (import_thread_cancelled)
			return false;
		progress_bar_fraction = std::min(filenr / (double)ANSWER_FILE_BUDGET, 1.0);
		if (!read_answer(path, filenr - 1, status, STATUS_PEEK))
			status.clear();
		const bool answered = !status.empty() && status[0] == '1';
		if (answered) {
			searching = false;
			if (status.size() > 1 && status[1] == 'm')
				assembling = multi = true;
			if (status.size() > 2 && status[2] == 'e')
				assembling = false;
			if (assembling) {
				if (!next_file(number_of_files)) {
					*error_text = trGettext(FILE_SYSTEM_FULL);
					assembling = more_files = false;
				} else if (!reopen_and_trigger('n')) {
					*error_text = trGettext(CANT_OPEN_REQTXT);
					return false;
				}
			}
		} else {
			if (!next_file(number_of_files - 1)) {
				*error_text = trGettext(FILE_SYSTEM_FULL);
				searching = assembling = more_files = false;
			} else if (!reopen_and_trigger('r')) {
				*error_text = trGettext(CANT_OPEN_REQTXT);
				return false;
			}
			if (wait < 2000)
				wait += 500;
			if (more_files)
				uemis_pause(wait);
		}
		if (multi && answered && more_files) {
			if (!read_answer(path, assembling ? filenr - 2 : filenr - 1, part))
				return false;
			if (part.size() > STATUS_SIZE) {
				mbuf.append(part, STATUS_SIZE, std::string::npos);
				report_part(word, part.substr(STATUS_SIZE));
				answer_parts++;
			}
			uemis_pause(50);
		}
	}
	if (!more_files)
		return false;
	if (!multi) {
		if (!read_answer(path, filenr - 1, part))
			return false;
		if (part.size() > STATUS_SIZE) {
			mbuf.append(part, STATUS_SIZE, std::string::npos);
			report_part(word, part.substr(STATUS_SIZE));
		}
	}
	if (!whole) {
		size_t pos = 0;
		for (int i = 0; i < n_param_out && i < NUM_PARAM_BUFS; i++)
			param_buff[i] = next_token(mbuf, pos);
	}
	return true;
}

// ---- memory of the device ----------------------------------------------------------------------

// 0 while there is room for what the checkpoint needs, 1 when the device is too full.
int get_memory(const struct dive_table *table, int checkpoint)
{
	if (table->nr <= 0)
		return 0;
	const int left = ANSWER_FILE_BUDGET - filenr;
	bool full = false;
	switch (checkpoint) {
	case CHECK_LOG:
		max_mem_used = std::max(max_mem_used, filenr / table->nr);
		full = max_mem_used * 10 > left;
		break;
	case CHECK_BLOCK:
		full = left < 30;
		break;
	case CHECK_DETAILS:
		full = left <= 2;
		break;
	}
	if (full)
		memory_was_short = true;
	return full ? 1 : 0;
}

// ---- building the dives ------------------------------------------------------------------------

void append_text(char **field, const char *separator, const std::string &value)
{
	if (value.empty() || value == " ")
		return;
	std::string joined = *field && **field ? std::string(*field) + separator + value : value;
	free(*field);
	*field = strdup(joined.c_str());
}

bool read_double(const std::string &text, double &value)
{
	const char *end = nullptr;
	value = ascii_strtod(text.c_str(), &end);
	return end != text.c_str() && isfinite(value);
}

void parse_tag(struct dive *dive, const std::string &tag, const std::string &value)
{
	double number;
	if (tag == "date") {
		int year, month, day, hour, minute, second;
		if (sscanf(value.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute,
			   &second) == 6) {
			struct tm tm = {};
			tm.tm_year = year;
			tm.tm_mon = month - 1;
			tm.tm_mday = day;
			tm.tm_hour = hour;
			tm.tm_min = minute;
			tm.tm_sec = second;
			dive->when = dive->dc.when = utc_mktime(&tm);
		}
	} else if (tag == "duration") {
		if (read_double(value, number) && number >= 0 && number < 100000)
			dive->dc.duration.seconds = (int)lrint(number * 60);
	} else if (tag == "depth") {
		if (read_double(value, number) && number >= 0 && number < 100000)
			dive->dc.maxdepth.mm = (int)lrint(number * 10);
	} else if (tag == "file_content") {
		uemis_parse_divelog_binary(value.c_str(), dive);
	} else if (tag == "altitude") {
		dive->dc.surface_pressure.mbar = (int)number_of(value);
	} else if (tag == "f32Weight") {
		if (read_double(value, number) && number >= 0 && number < 1000) {
			weightsystem_t *ws = &dive->weightsystem[0];
			ws->weight.grams = uemis_get_weight_unit(dive->dc.diveid) ? lbs_to_grams(number)
										  : (int)lrint(number * 1000);
			free((void *)ws->description);
			ws->description = strdup(trGettext("unknown"));
		}
	} else if (tag == "notes") {
		append_text(&dive->notes, " ", value);
	} else if (tag == "u8DiveSuit" || tag == "u8DiveSuitType" || tag == "u8SuitThickness") {
		const char *const *table = tag == "u8DiveSuit"	     ? suit
					   : tag == "u8DiveSuitType" ? suit_type
								     : suit_thickness;
		const long long size = tag == "u8DiveSuit" ? 4 : 7;
		long long index = number_of(value);
		if (index > 0 && index < size)
			append_text(&dive->suit, " ", trGettext(table[index]));
	} else if (tag == "nickname") {
		append_text(&dive->buddy, ",", value);
	}
}

struct dive *uemis_start_dive(uint32_t deviceid)
{
	struct dive *dive = alloc_dive();
	dive->dc.model = strdup("Uemis Zurich");
	dive->dc.deviceid = deviceid;
	dive->downloaded = true;
	return dive;
}

void record_uemis_dive(device_data_t *devdata, struct dive *dive)
{
	if (devdata->create_new_trip) {
		if (!devdata->trip)
			devdata->trip = create_and_hookup_trip_from_dive(dive);
		else
			add_dive_to_trip(dive, devdata->trip);
	}
	record_dive_to_table(dive, devdata->download_table);
	mark_divelist_changed(true);
}

struct dive *get_dive_by_uemis_diveid(device_data_t *devdata, uint32_t diveid)
{
	struct dive_table *table = devdata->download_table;
	for (int i = 0; i < table->nr; i++)
		if (table->dives[i]->dc.diveid == diveid)
			return table->dives[i];
	return nullptr;
}

// A block of dive logs ("divelog") or one details record ("dive"), from its first "{". Logs add
// dives to the download table and newest gets the last log's id; details fill in their dive.
bool process_raw_buffer(device_data_t *devdata, uint32_t deviceid, const std::string &buffer,
			std::string &newest)
{
	size_t pos = buffer.find('{');
	if (pos == std::string::npos)
		return false;
	pos++;
	const std::string kind = next_token(buffer, pos);
	if (next_token(buffer, pos) != "1.0")
		return false;
	bool log;
	std::string dive_no;
	if (kind == "divelog") {
		if (contains(buffer, "divelog{1.0{{{{"))
			return false;
		log = true;
	} else if (kind == "dive") {
		if (contains(buffer, "deleted{bool{true"))
			return false;
		log = false;
		dive_no = value_after(buffer, "dive_no{int{", OBJECT_ID_LIMIT);
	} else {
		return false;
	}

	struct dive *dive = log ? uemis_start_dive(deviceid) : nullptr;
	std::string sections[SECTION_LIMIT];
	int nr_sections = 0;
	while (pos + 1 < buffer.size() && buffer[pos] != '{') {
		std::string tag = next_token(buffer, pos);
		size_t after_tag = pos;
		if (next_token(buffer, after_tag) == "1.0") {
			size_t dash = tag.find('-');
			if (nr_sections < SECTION_LIMIT)
				sections[nr_sections++] =
				    dash == std::string::npos ? tag : tag.substr(dash + 1);
			pos = after_tag;
			continue;
		}
		bool section = false;
		for (int i = 0; i < nr_sections && !section; i++)
			section = sections[i] == tag;
		if (section)
			continue;
		next_token(buffer, pos); // the type
		std::string value = next_token(buffer, pos);
		if (log && tag == "object_id") {
			newest = value.substr(0, OBJECT_ID_LIMIT);
			dive->dc.diveid = (uint32_t)number_of(newest);
		} else if (!log && tag == "logfilenr") {
			dive = get_dive_by_uemis_diveid(
			    devdata, (uint32_t)number_of(value.substr(0, OBJECT_ID_LIMIT)));
			if (dive && !dive_no.empty() && dive_no != "0")
				dive->number = (int)number_of(dive_no);
		} else if (!log && tag == "divespot_id") {
			long long spot = number_of(value.substr(0, OBJECT_ID_LIMIT));
			if (dive && spot != -1) {
				dive->dive_site_uuid = create_dive_site("from Uemis", dive->when);
				uemis_mark_divelocation((int)dive->dc.diveid, (int)spot,
							dive->dive_site_uuid);
			}
		} else if (dive) {
			parse_tag(dive, tag, value);
		}
		if (log && tag == "file_content" && pos < buffer.size() && buffer[pos] != '{' &&
		    buffer.find("{{", pos) != std::string::npos) {
			record_uemis_dive(devdata, dive);
			dive = uemis_start_dive(deviceid);
		}
	}
	if (log) {
		if (!dive->dc.diveid) {
			discard_dive(dive);
			return false;
		}
		record_uemis_dive(devdata, dive);
	}
	return true;
}

// The highest Uemis dive id the log (or, when it already holds some, the download) knows for
// this device: the device sends the logs after it.
std::string uemis_get_divenr(uint32_t deviceid, struct dive_table *table, bool force)
{
	const struct dive_table *from = force || table->nr ? table : &dive_table;
	uint32_t maxdiveid = 0;
	for (int i = 0; i < from->nr; i++) {
		for (const struct divecomputer *dc = &from->dives[i]->dc; dc; dc = dc->next) {
			if (!same_string(dc->model, "Uemis Zurich"))
				continue;
			if (dc->deviceid != 0 && dc->deviceid != 0x7fffffff && dc->deviceid != deviceid)
				continue;
			if (dc->diveid > maxdiveid)
				maxdiveid = dc->diveid;
		}
	}
	if (max_deleted_seen >= 0 && (uint32_t)max_deleted_seen > maxdiveid)
		maxdiveid = (uint32_t)max_deleted_seen;
	return std::to_string(maxdiveid);
}

// A site whose name another site already has is merged into that one.
void move_to_named_site(struct dive *dive)
{
	struct dive_site *ds = get_dive_site_by_uuid(dive->dive_site_uuid);
	if (!ds || !ds->name)
		return;
	for (int i = 0; i < dive_site_table.nr; i++) {
		struct dive_site *other = dive_site_table.dive_sites[i];
		if (other != ds && same_string(other->name, ds->name)) {
			uint32_t unused = ds->uuid;
			dive->dive_site_uuid = other->uuid;
			delete_dive_site(unused);
			return;
		}
	}
}

bool load_divespot(const char *path, int divespot)
{
	param_buff[2] = std::to_string(divespot);
	const char *ignored = nullptr;
	if (!uemis_get_answer(path, "getDivespot", 3, 0, &ignored))
		return false;
	size_t pos = mbuf.find('{');
	if (pos == std::string::npos || contains(mbuf, "deleted{bool{true"))
		return false;
	pos++;
	if (next_token(mbuf, pos) != "divespot" || next_token(mbuf, pos) != "1.0")
		return false;
	if (number_of(value_after(mbuf, "object_id{int{", OBJECT_ID_LIMIT)) != divespot)
		return false;
	std::string name;
	double latitude = 0, longitude = 0;
	while (pos < mbuf.size() && mbuf[pos] != '{') {
		std::string tag = next_token(mbuf, pos);
		std::string type = next_token(mbuf, pos);
		std::string value = next_token(mbuf, pos);
		double number;
		if (type == "string" && !value.empty() && value != " ") {
			if (!name.empty())
				name += ", ";
			name += value;
		} else if (type == "float" && read_double(value, number)) {
			if (tag == "latitude" && fabs(number) <= 90)
				latitude = number;
			else if (tag == "longitude" && fabs(number) <= 180)
				longitude = number;
		}
	}
	uemis_set_divelocation(divespot, name.c_str(), longitude, latitude);
	return true;
}

void get_uemis_divespot(const char *path, int divespot, struct dive *dive)
{
	struct dive_site *ds = get_dive_site_by_uuid(dive->dive_site_uuid);
	if (!ds || !ds->name || !strstr(ds->name, "from Uemis"))
		return;
	if (!load_divespot(path, divespot)) {
		delete_dive_site(dive->dive_site_uuid);
		dive->dive_site_uuid = 0;
		return;
	}
	move_to_named_site(dive);
}

void mark_not_downloaded(struct dive_table *table, int from)
{
	for (int i = from; i < table->nr; i++)
		table->dives[i]->downloaded = false;
}

// Asks for details records from dive_to_read on until the one of the dive at index comes. False
// when the device has no room left or stopped answering.
bool get_matching_dive(int index, device_data_t *data, const char *path, uint32_t deviceid,
		       const char **error_text)
{
	struct dive_table *table = data->download_table;
	struct dive *dive = table->dives[index];
	const uint32_t wanted = dive->dc.diveid;
	const std::string mark = "logfilenr{int{" + std::to_string(wanted) + "{";
	bool found = false, found_below = false, found_above = false;
	int deleted_files = 0;
	while (!found && !import_thread_cancelled) {
		param_buff[2] = std::to_string(dive_to_read);
		if (!uemis_get_answer(path, "getDive", 3, 0, error_text))
			return false;
		if (get_memory(table, CHECK_DETAILS)) {
			mark_not_downloaded(table, index);
			return false;
		}
		if (contains(mbuf, mark.c_str())) {
			found = true;
			if (contains(mbuf, "deleted{bool{true")) {
				deleted_files++;
				max_deleted_seen = dive_to_read;
				dive->downloaded = false;
			} else {
				std::string ignored;
				process_raw_buffer(data, deviceid, mbuf, ignored);
				int divespot = uemis_get_divespot_id_by_diveid(wanted);
				if (divespot >= 0)
					get_uemis_divespot(path, divespot, dive);
			}
		} else {
			long long nr = number_of(value_after(mbuf, "logfilenr{int{", OBJECT_ID_LIMIT));
			if (nr > 0 && nr < wanted) {
				found_below = true;
			} else {
				// Going back stops at the first record: the dive is not there.
				if (dive_to_read <= 0)
					found_below = true;
				found_above = true;
				dive_to_read = std::max(dive_to_read - 2, -1);
			}
			if (found_above && found_below)
				break;
		}
		dive_to_read++;
	}
	dive_to_read = std::max(dive_to_read - deleted_files, 0);
	return true;
}

// Takes the dive at index out of the download table; the ones after it keep their order.
void uemis_delete_dive(struct dive_table *table, int index)
{
	struct dive *dive = table->dives[index];
	memmove(&table->dives[index], &table->dives[index + 1],
		(table->nr - index - 1) * sizeof(struct dive *));
	table->dives[--table->nr] = nullptr;
	// A site it made stays unused and is not saved.
	discard_dive(dive);
}

} // namespace

void (*uemis_pause)(int milliseconds) = sleep_for;

void uemis_forget_earlier_downloads(void)
{
	max_deleted_seen = -1;
	max_mem_used = -1;
}

const char *do_uemis_import(device_data_t *data)
{
	const char *mountpath = data->devname;
	struct dive_table *table = data->download_table;
	const char *result = nullptr;
	uint32_t deviceidnr = 0;
	memory_was_short = false;
	device_error.clear();
	if (!table)
		return trGettext("Uemis init failed");

	uemis_info("%s", trGettext("Initialise communication"));
	if (!uemis_init(mountpath))
		return trGettext("Uemis init failed");

	if (!uemis_get_answer(mountpath, "getDeviceId", 0, 1, &result))
		goto bail;
	{
		const std::string deviceid = param_buff[0];
		deviceidnr = (uint32_t)number_of(deviceid);
		param_buff[0] = deviceid;
	}
	if (!uemis_get_answer(mountpath, "initSession", 1, 6, &result))
		goto bail;
	uemis_info("%s", trGettext("Start download"));
	if (!uemis_get_answer(mountpath, "processSync", 0, 2, &result) || import_thread_cancelled)
		goto bail;
	param_buff[1] = "notempty";
	{
		std::string newmax = uemis_get_divenr(deviceidnr, table, data->force_download);
		if (verbose)
			fprintf(stderr, "Uemis downloader: start looking at dive nr %s\n", newmax.c_str());
		dive_to_read = (int)number_of(newmax);
		bool more = true;
		while (more) {
			const int first = table->nr;
			const long long start = number_of(newmax);
			param_buff[2] = newmax;
			answer_parts = 0;
			bool success = uemis_get_answer(mountpath, "getDivelogs", 3, 0, &result);
			int full = get_memory(table, CHECK_BLOCK);
			if (success && mbuf.find('{') != std::string::npos && !full) {
				bool parsed = process_raw_buffer(data, deviceidnr, mbuf, newmax);
				for (int i = first; i < table->nr && !import_thread_cancelled; i++)
					if (!get_matching_dive(i, data, mountpath, deviceidnr, &result))
						break;
				full = get_memory(table, CHECK_LOG);
				// A device that sends no newer log would be asked for the same ones again.
				more = !memory_was_short && !import_thread_cancelled && parsed &&
				       answer_parts > 0 && !result && number_of(newmax) > start;
			} else {
				if (full)
					mark_not_downloaded(table, first);
				more = false;
			}
		}
	}
	for (int i = 0; i < table->nr;) {
		if (table->dives[i]->downloaded)
			i++;
		else
			uemis_delete_dive(table, i);
	}
	if (memory_was_short)
		result = trGettext(FILE_SYSTEM_ALMOST_FULL);

bail : {
	const char *ignored = nullptr;
	if (uemis_get_answer(mountpath, "terminateSync", 0, 3, result ? &ignored : &result) &&
	    param_buff[0] == "error") {
		if (param_buff[2] == "Out of Memory") {
			result = trGettext(FILE_SYSTEM_FULL);
		} else {
			device_error = param_buff[2];
			result =
			    device_error.empty()
				? trGettext("Uemis Zurich: the dive computer reported an error.\nDisconnect/"
					    "reconnect the dive computer\nand click Retry")
				: device_error.c_str();
		}
	}
}
	// Errors say more than an empty table.
	if (!table->nr && !result)
		result = import_thread_cancelled ? trGettext("Download cancelled")
						 : trGettext("No dives to download.");
	return result;
}
