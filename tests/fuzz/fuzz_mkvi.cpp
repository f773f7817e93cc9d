// Any bytes as a Poseidon MkVI log: the configuration text up to the first NUL, the CSV of its
// samples after it. One dive exactly when the import says so, with the rebreather's two
// cylinders and no more than one sample per line of the CSV.
#include "fuzz/fuzz.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <unistd.h>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/import/import-csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const uint8_t *nul = (const uint8_t *)memchr(data, 0, size);
	const size_t config_size = nul ? (size_t)(nul - data) : size;
	const uint8_t *csv = nul ? nul + 1 : data + size;
	const size_t csv_size = size - (size_t)(csv - data);
	std::string config_path, csv_path;
	int config_fd = fuzz::memory_file("mkvi-config", data, config_size, config_path);
	int csv_fd = fuzz::memory_file("mkvi-csv", csv, csv_size, csv_path);
	FUZZ_CHECK(config_fd >= 0 && csv_fd >= 0, "no memory files");

	fuzz::reset_log();
	int ret = parse_txt_file(config_path.c_str(), csv_path.c_str());
	FUZZ_CHECK(ret == 1 || ret == -1, "result %d", ret);
	FUZZ_CHECK(dive_table.nr == (ret == 1 ? 1 : 0), "%d dives after %d", dive_table.nr, ret);
	if (dive_table.nr) {
		const struct dive *d = dive_table.dives[0];
		FUZZ_CHECK(nr_cylinders(d) == 2, "%d cylinders", nr_cylinders(d));
		const int o2 = d->cylinder[1].gasmix.o2.permille, he = d->cylinder[1].gasmix.he.permille;
		FUZZ_CHECK(o2 >= 0 && he >= 0 && o2 + he <= 1000, "diluent of %d o2 and %d he", o2, he);
		const long lines = std::count(csv, csv + csv_size, '\n') + 1;
		FUZZ_CHECK(d->dc.samples <= lines, "%d samples of %ld lines", d->dc.samples, lines);
	}
	process_dives(false, false);
	fuzz::save_xml();
	fuzz::reset_log();
	close(config_fd);
	close(csv_fd);
	return 0;
}
