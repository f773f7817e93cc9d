#include "core/download/uemis-downloader.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "core/derived.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/download/downloaded-dives.h"
#include "core/download/known-dives.h"
#include "core/download/uemis.h"
#include "core/gettext.h"
#include "core/parse.h"
#include "core/platform.h"
#include "core/pref.h"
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
// A block of dive logs takes a few kilobytes; an answer file or a whole answer beyond these is
// not the device's, and holding it would only cost memory.
const size_t ANSWER_FILE_LIMIT = 256 * 1024;
const size_t ANSWER_LIMIT = 2 * 1024 * 1024;

const char *const FILE_SYSTEM_FULL =
    QT_TRANSLATE_NOOP("gettextFromC", "Uemis Zurich: the file system is full.\nDisconnect/reconnect "
				      "the dive computer\nand click Retry");
const char *const FILE_SYSTEM_ALMOST_FULL =
    QT_TRANSLATE_NOOP("gettextFromC", "Uemis Zurich: the file system is almost full.\nDisconnect/"
				      "reconnect the dive computer\nand click 'Retry'");
const char *const CANT_OPEN_REQTXT = QT_TRANSLATE_NOOP("gettextFromC", "can't open req.txt");
const char *const SHORT_WRITE = QT_TRANSLATE_NOOP(
    "gettextFromC", "Short write to req.txt file.\nIs the Uemis Zurich plugged in correctly?");
const char *const INIT_FAILED = QT_TRANSLATE_NOOP("gettextFromC", "Uemis init failed");
const char *const STOPPED_ANSWERING = QT_TRANSLATE_NOOP(
    "gettextFromC", "Uemis Zurich: the dive computer stopped answering after %d dives.\nDisconnect/"
		    "reconnect the dive computer\nand click Retry");
const char *const NOT_A_PLAIN_FILE =
    QT_TRANSLATE_NOOP("gettextFromC", "Uemis Zurich: %s in the folder of the dive computer is a link "
				      "or a special file; it was not used");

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
std::string mbuf;			  // the payloads of the last answer
int answer_parts;			  // parts of the last multi-part answer
int request_length;			  // where the number after the request text goes
int dive_to_read;			  // the next details record to ask for
int details_floor;			  // the records below it are of dives matched before
int max_deleted_seen = -1;		  // the highest details record found deleted
int max_mem_used = -1;			  // the most answer files one downloaded dive took
bool memory_was_short;			  // a memory check said too full during this download
bool device_silent;			  // the device left a request unanswered for too long
bool stop_talking;			  // no more requests: the device is silent or its folder was refused
int dives_listed, dives_done, last_block; // what the progress bar counts
char uemis_info_buffer[256];
std::string device_error;      // the device's own error text, handed back as it is
std::string dive_problems;     // a line for each dive that could not be read whole
std::deque<std::string> texts; // the formatted messages of this download, in stable places

// A message of this download from a heap text of str_printf; it lives until the next download.
const char *keep_text(char *text)
{
	texts.emplace_back(text);
	free(text);
	return texts.back().c_str();
}

void report_dive_problem(char *text)
{
	if (!dive_problems.empty())
		dive_problems += '\n';
	dive_problems += text;
	free(text);
}

const char *not_a_plain_file(const char *name)
{
	stop_talking = true;
	return keep_text(str_printf(trGettext(NOT_A_PLAIN_FILE), name));
}

// Another block as large as the last one may follow while the device sends logs, so the bar does
// not run to the end with the first block.
void show_progress()
{
	const int expected = dives_listed + last_block;
	if (expected > 0)
		progress_bar_fraction =
		    std::max(progress_bar_fraction.load(), std::min(dives_done / (double)expected, 1.0));
}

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

// The token at pos up to the next "{", which is passed (ended tells whether there was one); a
// backslash keeps a following backslash or "{" as it is.
std::string next_token(const std::string &text, size_t &pos, bool *ended = nullptr)
{
	std::string token;
	while (pos < text.size() && text[pos] != '{') {
		if (text[pos] == '\\' && pos + 1 < text.size() &&
		    (text[pos + 1] == '\\' || text[pos + 1] == '{'))
			pos++;
		token += text[pos++];
	}
	if (ended)
		*ended = pos < text.size();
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

// ---- the request and answer files --------------------------------------------------------------

std::string answer_name(int number)
{
	return "ANS/ANS" + std::to_string(number) + ".TXT";
}

// Request and answer files are used only as plain files of the device's folder: a link is not
// followed (a write through it lands anywhere) and a FIFO does not hold the open. A file with a
// second name is refused like a link; the device's own file system has none. refused tells these
// apart from a file that is missing or cannot be opened.
int open_device_file(const std::string &path, int flags, bool &refused)
{
	int fd = tolvenmark_open_regular(path.c_str(), flags, 0666);
	refused = fd < 0 && (errno == ELOOP || errno == EINVAL);
	if (fd < 0)
		return -1;
	struct stat st;
	if (fstat(fd, &st) || st.st_nlink > 1) {
		close(fd);
		refused = true;
		errno = EINVAL;
		return -1;
	}
	return fd;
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

// None when the folder is a device's and the number in its request file was read. A folder
// without answer files is left as it is: no request file is made there.
const char *uemis_init(const char *path)
{
	struct stat st;
	if (!path || !*path || stat(path, &st) || !S_ISDIR(st.st_mode))
		return trGettext(INIT_FAILED);
	if (!lstat((std::string(path) + "/ANS").c_str(), &st) && S_ISLNK(st.st_mode))
		return not_a_plain_file("ANS");
	number_of_files = count_answer_files(path);
	if (!number_of_files)
		return keep_text(str_printf(trGettext("The folder %s is not a Uemis Zurich: it holds no "
						      "answer files (ANS). Nothing was written to it."),
					    path));
	reqtxt_path = std::string(path) + "/req.txt";
	filenr = 0;
	bool refused;
	int fd = open_device_file(reqtxt_path, O_RDONLY, refused);
	if (fd < 0) {
		if (refused)
			return not_a_plain_file("req.txt");
		if (errno != ENOENT)
			return trGettext(INIT_FAILED);
	} else {
		char head[6];
		ssize_t got = read(fd, head, sizeof(head));
		close(fd);
		if (got < 0)
			return trGettext(INIT_FAILED);
		if (got == (ssize_t)sizeof(head)) {
			for (int i = 1; i < 5; i++) {
				if (head[i] < '0' || head[i] > '9')
					return trGettext(INIT_FAILED);
				filenr = filenr * 10 + head[i] - '0';
			}
		}
	}
	for (std::string &param : param_buff)
		param.clear();
	return nullptr;
}

int open_reqtxt(const char **error_text)
{
	bool refused;
	int fd = open_device_file(reqtxt_path, O_RDWR | O_CREAT, refused);
	if (fd < 0) {
		fprintf(stderr, "open %s failed with errno %d\n", reqtxt_path.c_str(), errno);
		*error_text = refused ? not_a_plain_file("req.txt") : trGettext(CANT_OPEN_REQTXT);
	}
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

bool reopen_and_trigger(char kind, const char **error_text)
{
	int fd = open_reqtxt(error_text);
	if (fd < 0)
		return false;
	bool written = write_trigger(fd, kind);
	close(fd);
	if (!written)
		*error_text = trGettext(SHORT_WRITE);
	return written;
}

// The next answer file, while the number stays below limit.
bool next_file(int limit)
{
	if (filenr + 1 >= limit)
		return false;
	filenr++;
	return true;
}

const char *unreadable_answer(const std::string &name)
{
	return keep_text(
	    str_printf(trGettext("Uemis Zurich: the answer file %s could not be read"), name.c_str()));
}

// The first bytes of an answer file, or the whole of it; one not there yet reads as empty. False
// with the error text when it is refused, too large or cannot be read whole.
bool read_answer(const char *path, int number, std::string &content, const char **error_text,
		 size_t limit = ANSWER_FILE_LIMIT + 1)
{
	content.clear();
	const std::string name = answer_name(number);
	bool refused;
	int fd = open_device_file(std::string(path) + "/" + name, O_RDONLY, refused);
	if (fd < 0 && !refused && errno == ENOENT)
		return true;
	if (fd < 0) {
		*error_text = refused ? not_a_plain_file(name.c_str()) : unreadable_answer(name);
		return false;
	}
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
		stop_talking = true;
		*error_text = keep_text(str_printf(trGettext("Uemis Zurich: the answer file %s is larger "
							     "than %d kB, more than the dive computer "
							     "sends; the download stopped"),
						   name.c_str(), (int)(ANSWER_FILE_LIMIT / 1024)));
		return false;
	}
	if (!ok)
		*error_text = unreadable_answer(name);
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

// Adds the payload of an answer file to the answer, as long as the answer stays inside its limit.
bool hold_part(const std::string &part, const char *word, const char **error_text)
{
	if (part.size() <= STATUS_SIZE)
		return true;
	if (mbuf.size() + part.size() - STATUS_SIZE > ANSWER_LIMIT) {
		stop_talking = true;
		*error_text = keep_text(str_printf(trGettext("Uemis Zurich: an answer of the dive computer "
							     "grew beyond %d kB, more than it sends; the "
							     "download stopped"),
						   (int)(ANSWER_LIMIT / 1024)));
		return false;
	}
	mbuf.append(part, STATUS_SIZE, std::string::npos);
	report_part(word, part.substr(STATUS_SIZE));
	return true;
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
	if (stop_talking)
		return false;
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
	int fd = open_reqtxt(error_text);
	if (fd < 0)
		return false;
	if (pwrite(fd, text.data(), text.size(), 0) != (ssize_t)text.size()) {
		*error_text = trGettext(SHORT_WRITE);
		close(fd);
		return false;
	}
	filenr++;
	const bool triggered = write_trigger(fd, 'n');
	close(fd);
	if (!triggered) {
		*error_text = trGettext(SHORT_WRITE);
		return false;
	}
	uemis_pause(500);
	mbuf.clear();

	const char *word = progress_word(request);
	bool more_files = true;
	bool searching = true, assembling = false, multi = false;
	int wait = 500;
	int unanswered = 0; // milliseconds waited since the device last answered
	std::string status, part;
	while (more_files && (searching || assembling)) {
		if (import_thread_cancelled)
			return false;
		if (!read_answer(path, filenr - 1, status, error_text, STATUS_PEEK))
			return false;
		const bool answered = !status.empty() && status[0] == '1';
		if (answered) {
			unanswered = 0;
			searching = false;
			if (status.size() > 1 && status[1] == 'm')
				assembling = multi = true;
			if (status.size() > 2 && status[2] == 'e')
				assembling = false;
			if (assembling) {
				if (!next_file(number_of_files)) {
					*error_text = trGettext(FILE_SYSTEM_FULL);
					assembling = more_files = false;
				} else if (!reopen_and_trigger('n', error_text)) {
					return false;
				}
			}
		} else {
			if (unanswered >= uemis_answer_timeout) {
				device_silent = stop_talking = true;
				*error_text = trGettext(STOPPED_ANSWERING);
				return false;
			}
			if (!next_file(number_of_files - 1)) {
				*error_text = trGettext(FILE_SYSTEM_FULL);
				searching = assembling = more_files = false;
			} else if (!reopen_and_trigger('r', error_text)) {
				return false;
			}
			if (wait < 2000)
				wait += 500;
			if (more_files) {
				uemis_pause(wait);
				unanswered += wait;
			}
		}
		if (multi && answered && more_files) {
			if (!read_answer(path, assembling ? filenr - 2 : filenr - 1, part, error_text) ||
			    !hold_part(part, word, error_text))
				return false;
			if (part.size() > STATUS_SIZE)
				answer_parts++;
			uemis_pause(50);
		}
	}
	if (!more_files)
		return false;
	if (!multi &&
	    (!read_answer(path, filenr - 1, part, error_text) || !hold_part(part, word, error_text)))
		return false;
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
	record_dive_to_table(dive, devdata->download_table);
}

struct dive *get_dive_by_uemis_diveid(device_data_t *devdata, uint32_t diveid)
{
	struct dive_table *table = devdata->download_table;
	for (int i = 0; i < table->nr; i++)
		if (table->dives[i]->dc.diveid == diveid)
			return table->dives[i];
	return nullptr;
}

enum parse_result { NOT_PARSED, PARSED, CUT_SHORT };

// A block of dive logs ("divelog") or one details record ("dive"), from its first "{". Each log
// whose record is whole becomes a dive of the download table; newest gets the id of the last log
// taken or passed over. A log that does not end with its record is cut: it and the rest of the
// block are left for the next download, which starts after the last whole one. Details fill in
// their dive.
parse_result process_raw_buffer(device_data_t *devdata, uint32_t deviceid, const std::string &buffer,
				std::string &newest)
{
	size_t pos = buffer.find('{');
	if (pos == std::string::npos)
		return NOT_PARSED;
	pos++;
	const std::string kind = next_token(buffer, pos);
	if (next_token(buffer, pos) != "1.0")
		return NOT_PARSED;
	bool log;
	std::string dive_no;
	if (kind == "divelog") {
		if (contains(buffer, "divelog{1.0{{{{"))
			return NOT_PARSED;
		log = true;
	} else if (kind == "dive") {
		if (contains(buffer, "deleted{bool{true"))
			return NOT_PARSED;
		log = false;
		dive_no = value_after(buffer, "dive_no{int{", OBJECT_ID_LIMIT);
	} else {
		return NOT_PARSED;
	}

	struct dive *dive = nullptr;
	std::string log_id; // of the log being read; none between logs
	bool cut = false, taken = false;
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
		bool ended;
		std::string value = next_token(buffer, pos, &ended);
		if (log && tag == "object_id") {
			// A second id before the record: the answer lost the end of the last log.
			if (dive) {
				cut = true;
				break;
			}
			log_id = value.substr(0, OBJECT_ID_LIMIT);
			dive = uemis_start_dive(deviceid);
			dive->dc.diveid = (uint32_t)uemis_number(log_id);
		} else if (log && tag == "file_content") {
			enum uemis_record_state state =
			    dive && ended ? uemis_check_divelog(value.c_str()) : UEMIS_RECORD_CUT;
			if (state == UEMIS_RECORD_CUT) {
				cut = true;
				break;
			}
			if (state == UEMIS_RECORD_WHOLE && dive->dc.diveid) {
				uemis_parse_tag(dive, tag, value);
				record_uemis_dive(devdata, dive);
				taken = true;
			} else {
				report_dive_problem(str_printf(
				    trGettext("Dive %s could not be read: its record is not a dive log of a "
					      "Uemis Zurich"),
				    log_id.c_str()));
				discard_dive(dive);
			}
			newest = log_id;
			log_id.clear();
			dive = nullptr;
		} else if (!log && tag == "logfilenr") {
			dive = get_dive_by_uemis_diveid(
			    devdata, (uint32_t)uemis_number(value.substr(0, OBJECT_ID_LIMIT)));
			if (dive && !dive_no.empty() && dive_no != "0")
				dive->number = (int)uemis_number(dive_no);
		} else if (!log && tag == "divespot_id") {
			long long spot = uemis_number(value.substr(0, OBJECT_ID_LIMIT));
			// The site is made in the log once the spot has been read: only its id now.
			if (dive && spot != -1) {
				dive->dive_site_uuid = create_divesite_uuid("from Uemis", dive->when);
				uemis_mark_divelocation((int)dive->dc.diveid, (int)spot);
			}
		} else if (dive) {
			uemis_parse_tag(dive, tag, value);
		}
	}
	if (!log)
		return PARSED;
	if (dive || cut) {
		if (dive)
			discard_dive(dive);
		report_dive_problem(
		    str_printf(trGettext("Dive %s could not be read: the answer of the dive computer ended "
					 "inside its record; it was not downloaded"),
			       log_id.empty() ? "?" : log_id.c_str()));
		return CUT_SHORT;
	}
	return taken ? PARSED : NOT_PARSED;
}

// Whether a computer record is of this Uemis device (or of one the log could not tell).
bool uemis_dive_of(const char *model, uint32_t dc_deviceid, uint32_t deviceid)
{
	return same_string(model, "Uemis Zurich") &&
	       (dc_deviceid == 0 || dc_deviceid == 0x7fffffff || dc_deviceid == deviceid);
}

// The highest Uemis dive id the log (or, when it already holds some, the download) knows for
// this device: the device sends the logs after it. The log is seen as it was when the download
// started.
std::string uemis_get_divenr(uint32_t deviceid, const struct dive_table *table,
			     const struct known_dives *known, bool force)
{
	uint32_t maxdiveid = 0;
	if (force || table->nr) {
		for (int i = 0; i < table->nr; i++)
			for (const struct divecomputer *dc = &table->dives[i]->dc; dc; dc = dc->next)
				if (uemis_dive_of(dc->model, dc->deviceid, deviceid) &&
				    dc->diveid > maxdiveid)
					maxdiveid = dc->diveid;
	} else if (known) {
		for (const known_dive &dive : known->dives)
			for (const known_computer &dc : dive.computers)
				if (uemis_dive_of(dc.model.c_str(), dc.deviceid, deviceid) &&
				    dc.diveid > maxdiveid)
					maxdiveid = dc.diveid;
	}
	if (max_deleted_seen >= 0 && (uint32_t)max_deleted_seen > maxdiveid)
		maxdiveid = (uint32_t)max_deleted_seen;
	return std::to_string(maxdiveid);
}

enum spot_result { SPOT_READ, SPOT_NOT_THERE, SPOT_CUT };

// The dive's spot, kept with the dive for the log to make its site. A spot the device does not
// have leaves the dive without a site; one whose answer never came is cut.
spot_result get_uemis_divespot(const char *path, int divespot, struct dive *dive,
			       struct downloaded_sites *sites, const char **error_text)
{
	param_buff[2] = std::to_string(divespot);
	if (!uemis_get_answer(path, "getDivespot", 3, 0, error_text))
		return SPOT_CUT;
	size_t pos = mbuf.find('{');
	bool readable = pos != std::string::npos && !contains(mbuf, "deleted{bool{true");
	if (readable) {
		pos++;
		readable = next_token(mbuf, pos) == "divespot" && next_token(mbuf, pos) == "1.0" &&
			   uemis_number(value_after(mbuf, "object_id{int{", OBJECT_ID_LIMIT)) == divespot;
	}
	if (!readable || !sites) {
		dive->dive_site_uuid = 0;
		return SPOT_NOT_THERE;
	}
	downloaded_site site = {dive->dive_site_uuid, std::string(), {0}, {0}};
	while (pos < mbuf.size() && mbuf[pos] != '{') {
		std::string tag = next_token(mbuf, pos);
		std::string type = next_token(mbuf, pos);
		std::string value = next_token(mbuf, pos);
		double number;
		if (type == "string" && !value.empty() && value != " ") {
			if (!site.name.empty())
				site.name += ", ";
			site.name += value;
		} else if (type == "float" && uemis_decimal(value, number)) {
			if (tag == "latitude" && fabs(number) <= 90)
				site.latitude.udeg = (int)lrint(number * 1000000);
			else if (tag == "longitude" && fabs(number) <= 180)
				site.longitude.udeg = (int)lrint(number * 1000000);
		}
	}
	sites->sites.push_back(site);
	return SPOT_READ;
}

void mark_not_downloaded(struct dive_table *table, int from)
{
	for (int i = from; i < table->nr; i++)
		table->dives[i]->downloaded = false;
}

// The log a details answer names: 0 for an empty answer, no record at that place (the device
// answers so past its last record, but also where it could not read one), -1 for an answer that
// is no details record.
long long details_log(const std::string &answer)
{
	size_t pos = answer.find('{');
	if (pos == std::string::npos)
		return -1;
	pos++;
	const std::string kind = next_token(answer, pos);
	if (kind.empty())
		return 0;
	long long nr = kind == "dive" && next_token(answer, pos) == "1.0"
			   ? uemis_number(value_after(answer, "logfilenr{int{", OBJECT_ID_LIMIT))
			   : 0;
	return nr > 0 ? nr : -1;
}

void report_details_missing(uint32_t diveid)
{
	report_dive_problem(str_printf(trGettext("The details of dive %u (number, notes, buddies) could "
						 "not be read; the dive is kept without them"),
				       diveid));
}

// Asks for details records from dive_to_read on until the one of the dive at index comes, then
// for its spot. False when the device has no room left, stopped answering or the download was
// cancelled before both came: the dive is then read whole by the next download.
// The records are in the order of their logs. An unreadable one is taken as the dive's own only
// right above the records of earlier dives and when the next one is not the dive's: a run of
// them, or one of a dive whose log was not read, then costs no other dive its details.
bool get_matching_dive(int index, device_data_t *data, const char *path, uint32_t deviceid,
		       const char **error_text)
{
	struct dive_table *table = data->download_table;
	struct dive *dive = table->dives[index];
	const uint32_t wanted = dive->dc.diveid;
	const std::string mark = "logfilenr{int{" + std::to_string(wanted) + "{";
	int deleted_files = 0;
	// The highest record of an earlier dive, the lowest one known above the dive (a later dive's
	// record, or an empty answer with nothing known below it), and the unreadable record that
	// is the dive's own unless the next one is.
	int below_at = details_floor - 1, above_at = INT_MAX, own = -1;
	bool above_is_record = false;
	auto pass_over = [&](int next) {
		report_details_missing(wanted);
		dive_to_read = next;
		details_floor = std::max(details_floor, next);
	};
	for (bool found = false; !found;) {
		if (import_thread_cancelled)
			return false;
		param_buff[2] = std::to_string(dive_to_read);
		if (!uemis_get_answer(path, "getDive", 3, 0, error_text))
			return false;
		if (get_memory(table, CHECK_DETAILS)) {
			mark_not_downloaded(table, index);
			return false;
		}
		const int at = dive_to_read;
		const long long nr = details_log(mbuf);
		if (contains(mbuf, mark.c_str())) {
			found = true;
			details_floor = dive_to_read = at + 1;
			if (contains(mbuf, "deleted{bool{true")) {
				deleted_files++;
				max_deleted_seen = at;
				dive->downloaded = false;
			} else {
				std::string ignored;
				process_raw_buffer(data, deviceid, mbuf, ignored);
				if (dive->dive_site_uuid &&
				    get_uemis_divespot(path, uemis_get_divespot_id_by_diveid(wanted), dive,
						       data->download_sites, error_text) == SPOT_CUT)
					return false;
			}
		} else if (at <= below_at || (nr > 0 && nr < wanted)) {
			// An earlier dive's record; an unreadable one below it was not this dive's.
			below_at = std::max(below_at, at);
			details_floor = std::max(details_floor, below_at + 1);
			own = -1;
			dive_to_read = below_at + 1;
			if (dive_to_read == above_at && above_is_record) {
				pass_over(dive_to_read);
				break;
			}
			if (dive_to_read == above_at)
				own = dive_to_read++;
		} else if (nr > 0) {
			// A later dive's record: the dive has none, or it is the unreadable one below.
			if (own >= 0 || at - 1 == below_at) {
				pass_over(at);
				break;
			}
			above_at = at;
			above_is_record = true;
			dive_to_read = at - 1;
		} else if (own >= 0 || nr < 0 || at - 1 == below_at) {
			// Unreadable (an answer that is no record is taken to stand in its place) right
			// above the earlier dives' records: the dive's own unless the next one is; of two
			// in a row, the lower one is.
			if (own >= 0) {
				pass_over(own + 1);
				break;
			}
			own = dive_to_read++;
			if (dive_to_read == above_at) {
				pass_over(dive_to_read);
				break;
			}
		} else {
			// Empty with nothing known below: past the last record, or the search began
			// above the dive's.
			above_at = at;
			above_is_record = false;
			dive_to_read = at - 1;
		}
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
	discard_dive(dive);
}

// What the diver is told once the download ended: the reason it stopped, then the dives that
// could not be read.
const char *final_result(const char *result, const struct dive_table *table)
{
	const int kept = table->nr;
	if (import_thread_cancelled) {
		if (kept == 1)
			result = trGettext("Download cancelled; the dive received is kept");
		else if (kept)
			result = keep_text(str_printf(
			    trGettext("Download cancelled; the %d dives received are kept"), kept));
		else
			result = trGettext("Download cancelled");
	} else if (device_silent) {
		result = keep_text(str_printf(trGettext(STOPPED_ANSWERING), kept));
	} else if (!kept && !result && dive_problems.empty()) {
		result = trGettext("No dives to download.");
	}
	if (dive_problems.empty())
		return result;
	texts.push_back(result ? std::string(result) + "\n" + dive_problems : dive_problems);
	return texts.back().c_str();
}

} // namespace

void (*uemis_pause)(int milliseconds) = sleep_for;

void uemis_forget_earlier_downloads(void)
{
	max_deleted_seen = -1;
	max_mem_used = -1;
}

int uemis_answer_timeout = 10000;

const char *do_uemis_import(device_data_t *data)
{
	// The log belongs to another thread (see do_dclib_import).
	dives_away_from_log_scope away;
	if (data->download_sites)
		data->download_sites->new_trip = data->create_new_trip;
	const char *mountpath = data->devname;
	struct dive_table *table = data->download_table;
	const char *result = nullptr;
	uint32_t deviceidnr = 0;
	memory_was_short = device_silent = stop_talking = false;
	dives_listed = dives_done = last_block = 0;
	details_floor = 0;
	progress_bar_fraction = 0;
	device_error.clear();
	dive_problems.clear();
	texts.clear();
	if (!table)
		return trGettext(INIT_FAILED);

	uemis_info("%s", trGettext("Initialise communication"));
	result = uemis_init(mountpath);
	if (result)
		return result;

	if (!uemis_get_answer(mountpath, "getDeviceId", 0, 1, &result))
		goto bail;
	{
		const std::string deviceid = param_buff[0];
		deviceidnr = (uint32_t)uemis_number(deviceid);
		param_buff[0] = deviceid;
	}
	if (!uemis_get_answer(mountpath, "initSession", 1, 6, &result))
		goto bail;
	uemis_info("%s", trGettext("Start download"));
	if (!uemis_get_answer(mountpath, "processSync", 0, 2, &result) || import_thread_cancelled)
		goto bail;
	param_buff[1] = "notempty";
	{
		std::string newmax =
		    uemis_get_divenr(deviceidnr, table, data->known_dives, data->force_download);
		if (verbose)
			fprintf(stderr, "Uemis downloader: start looking at dive nr %s\n", newmax.c_str());
		dive_to_read = (int)uemis_number(newmax);
		bool more = true;
		while (more) {
			const int first = table->nr;
			const long long start = uemis_number(newmax);
			param_buff[2] = newmax;
			answer_parts = 0;
			bool success = uemis_get_answer(mountpath, "getDivelogs", 3, 0, &result);
			int full = get_memory(table, CHECK_BLOCK);
			if (success && mbuf.find('{') != std::string::npos && !full) {
				parse_result parsed = process_raw_buffer(data, deviceidnr, mbuf, newmax);
				last_block = table->nr - first;
				dives_listed += last_block;
				for (int i = first; i < table->nr; i++) {
					// A dive whose details did not come is read whole by the next
					// download.
					if (import_thread_cancelled ||
					    !get_matching_dive(i, data, mountpath, deviceidnr, &result)) {
						mark_not_downloaded(table, i);
						break;
					}
					dives_done++;
					show_progress();
				}
				full = get_memory(table, CHECK_LOG);
				// A device that sends no newer log would be asked for the same ones again.
				more = !memory_was_short && !import_thread_cancelled && parsed == PARSED &&
				       answer_parts > 0 && !result && uemis_number(newmax) > start;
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
	if (!result && !import_thread_cancelled)
		progress_bar_fraction = 1;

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
	return final_result(result, table);
}
