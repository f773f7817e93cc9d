// The import of a one-dive UDDF file, read and converted through its stylesheet as the program
// does, against reading the same file into a libxml2 document (the floor).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <libxml/parser.h>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/readfile.h"

namespace
{

// One dive of 50 minutes with a waypoint every 10 s, as a dive computer's log exports it.
std::string uddf_dive()
{
	std::string s =
	    "<?xml version='1.0' encoding='UTF-8'?>\n"
	    "<uddf version='3.2.0' xmlns='http://www.streit.cc/uddf/3.2/'>\n"
	    "<generator><name>Logger</name><manufacturer><name>Acme</name></manufacturer>"
	    "<version>1.2</version></generator>\n"
	    "<gasdefinitions><mix id='m1'><name>EAN32</name><o2>0.32</o2><he>0</he></mix>"
	    "<mix id='m2'><name>EAN50</name><o2>0.50</o2><he>0</he></mix></gasdefinitions>\n"
	    "<diver><owner id='o1'><equipment><divecomputer id='7a'><name>Mine</name>"
	    "<model>Box</model></divecomputer></equipment></owner>"
	    "<buddy id='b1'><personal><firstname>Ann</firstname><lastname>Lee</lastname>"
	    "</personal></buddy></diver>\n"
	    "<divesite><site id='s1'><name>Reef</name><geography><location>Egypt</location>"
	    "<latitude>27.5</latitude><longitude>34.25</longitude></geography></site></divesite>\n"
	    "<profiledata><repetitiongroup><dive id='d1'>\n"
	    "<informationbeforedive><link ref='s1'/><link ref='b1'/>"
	    "<datetime>2017-06-24T09:05:00</datetime><divenumber>12</divenumber>"
	    "</informationbeforedive>\n"
	    "<tankdata><link ref='m1'/><tankvolume>12</tankvolume>"
	    "<tankpressurebegin>20000000</tankpressurebegin><tankpressureend>5000000</tankpressureend>"
	    "</tankdata>\n<samples>\n";
	const int duration = 3000, step = 10;
	char line[512];
	for (int t = 0; t <= duration; t += step) {
		// Down to 30 m in three minutes, a slow ascent, a stop at 5 m, then up.
		double depth = t < 180	  ? t / 6.0
			       : t < 2400 ? 30.0 - (t - 180) * 25.0 / 2220
			       : t < 2880 ? 5.0
					  : (duration - t) / 24.0;
		int n = snprintf(line, sizeof(line),
				 "<waypoint><divetime>%d</divetime><depth>%.2f</depth>"
				 "<tankpressure>%d</tankpressure>",
				 t, depth, 20000000 - t * 5000);
		s.append(line, n);
		if (t == 0)
			s += "<switchmix ref='m1'/>";
		if (t == 2400)
			s += "<switchmix ref='m2'/>";
		if (t % 60 == 0) {
			n = snprintf(line, sizeof(line), "<temperature>%.2f</temperature>",
				     300.15 - t / 600.0);
			s.append(line, n);
		}
		if (t >= 2400 && t < 2880)
			s += "<decostop kind='mandatory' decodepth='5' duration='180'/>";
		s += "</waypoint>\n";
	}
	s += "</samples>\n<informationafterdive><greatestdepth>30</greatestdepth>"
	     "<diveduration>3000</diveduration><lowesttemperature>295.15</lowesttemperature>"
	     "<visibility>10</visibility><notes><para>calm</para></notes></informationafterdive>\n"
	     "</dive></repetitiongroup></profiledata>\n</uddf>\n";
	return s;
}

// The file lives as long as the process; each benchmark reads it anew.
const std::string &uddf_file()
{
	static const std::string name = [] {
		char dir[] = "/tmp/bench-import-XXXXXX";
		if (!mkdtemp(dir))
			abort();
		std::string path = std::string(dir) + "/dive.uddf";
		std::string text = uddf_dive();
		FILE *f = fopen(path.c_str(), "w");
		if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
			abort();
		// Not the string itself: it is destroyed before the handlers that were registered
		// while it was being made run.
		static char made[sizeof(dir)];
		memcpy(made, dir, sizeof(dir));
		atexit([] {
			std::string file = std::string(made) + "/dive.uddf";
			unlink(file.c_str());
			rmdir(made);
		});
		return path;
	}();
	return name;
}

void BM_ImportUddf(benchmark::State &state)
{
	const char *name = uddf_file().c_str();
	for (auto _ : state) {
		if (parse_file(name) != 0 || dive_table.nr != 1) {
			state.SkipWithError(get_error_string().c_str());
			break;
		}
		clear_dive_file_data();
	}
}
BENCHMARK(BM_ImportUddf)->Unit(benchmark::kMillisecond);

void BM_ReadUddfXml(benchmark::State &state)
{
	const char *name = uddf_file().c_str();
	for (auto _ : state) {
		struct memblock mem;
		if (readfile(name, &mem) < 0) {
			state.SkipWithError("cannot read the file");
			break;
		}
		xmlDocPtr doc = xmlReadMemory((const char *)mem.buffer, (int)mem.size, name, nullptr, 0);
		benchmark::DoNotOptimize(doc);
		xmlFreeDoc(doc);
		free(mem.buffer);
	}
}
BENCHMARK(BM_ReadUddfXml)->Unit(benchmark::kMillisecond);

} // namespace
