// Any text as a text log through the CSV imports: the first byte picks the reader (the one-line
// profiles of depth, temperature and pressure, the stylesheets' CSV with the columns a caller
// can name, Sensus, the program's own CSV, AV1, manual dives, DAN DL7 and Seabear) and, for those
// that take one, the field separator; the rest is the file. A one-line profile gives one dive
// exactly when it says so, with one sample per second.
#include "fuzz/fuzz.h"

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/import/import-csv.h"
#include "core/readfile.h"

namespace
{

using Params = std::vector<std::pair<const char *, const char *>>;

// A dive without a date in the file gets this one rather than today's.
const Params dated = {{"date", "20170624"}, {"time", "10905"}};

struct text_reader {
	const char *tag;
	// Whether the caller names the date (the manual and DL7 imports set their own).
	bool dated;
	Params columns;
};

const text_reader readers[] = {
    {"csv",
     true,
     {{"timeField", "0"},
      {"depthField", "1"},
      {"tempField", "2"},
      {"pressureField", "3"},
      {"ndlField", "4"},
      {"ttsField", "5"},
      {"o2sensor1Field", "6"},
      {"o2sensor2Field", "7"},
      {"o2sensor3Field", "8"},
      {"cnsField", "9"},
      {"hw", "\"Fuzz box\""},
      {"units", "0"}}},
    {"sensuscsv", true, {}},
    {"TolvenmarkCSV", true, {}},
    {"AV1", true, {{"timeField", "0"}, {"depthField", "1"}, {"hw", "\"AV1 box\""}}},
    {"manualCSV",
     false,
     {{"numberField", "0"},
      {"dateField", "1"},
      {"timeField", "2"},
      {"durationField", "3"},
      {"maxDepthField", "4"},
      {"meanDepthField", "5"},
      {"locationField", "6"},
      {"gpsField", "7"},
      {"buddyField", "8"},
      {"notesField", "9"},
      {"tagsField", "10"},
      {"o2Field", "11"},
      {"startpressureField", "12"},
      {"units", "0"}}},
    {"DL7", false, {{"timeField", "1"}, {"depthField", "2"}}},
};

// The list as a caller hands it in: the values on the heap (the import frees them), the manual
// import's names too.
int read_with_sheet(const text_reader &reader, const std::string &path, int separator)
{
	const bool manual = !strcmp(reader.tag, "manualCSV");
	Params all = reader.dated ? dated : Params{};
	all.insert(all.end(), reader.columns.begin(), reader.columns.end());
	const std::string separator_index = std::to_string(separator);
	all.emplace_back("separatorIndex", separator_index.c_str());
	std::vector<const char *> list(2 * all.size() + 8, nullptr);
	for (size_t i = 0; i < all.size(); i++) {
		list[2 * i] = manual ? strdup(all[i].first) : all[i].first;
		list[2 * i + 1] = strdup(all[i].second);
	}
	const int pnr = (int)(2 * all.size());
	return manual ? parse_manual_file(path.c_str(), list.data(), pnr)
		      : parse_csv_file(path.c_str(), list.data(), pnr, reader.tag);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const int kinds = 3 + (int)(sizeof(readers) / sizeof(readers[0])) + 1;
	const int kind = data[0] % kinds, separator = data[0] / kinds % 4;
	fuzz::reset_log();
	if (kind < 3) {
		// The opener's buffer ends in a NUL that is not counted.
		std::vector<uint8_t> copy(data + 1, data + size);
		copy.push_back(0);
		struct memblock mem = {copy.data(), size - 1};
		int ret = try_to_open_csv(&mem, (enum csv_format)kind);
		FUZZ_CHECK(dive_table.nr == ret, "%d dives after %d", dive_table.nr, ret);
		for (int i = 0; ret && i < dive_table.dives[0]->dc.samples; i++) {
			const int t = dive_table.dives[0]->dc.sample[i].time.seconds;
			FUZZ_CHECK(t == i, "sample %d at %d seconds", i, t);
		}
	} else {
		std::string path;
		int fd = fuzz::memory_file("csv", data + 1, size - 1, path);
		FUZZ_CHECK(fd >= 0, "no memory file");
		int ret = kind < kinds - 1 ? read_with_sheet(readers[kind - 3], path, separator)
					   : parse_seabear_log(path.c_str());
		FUZZ_CHECK(ret == 0 || ret == -1, "result %d", ret);
		close(fd);
	}
	process_dives(false, false);
	fuzz::save_xml();
	fuzz::reset_log();
	return 0;
}
