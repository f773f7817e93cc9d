// A git load with workers reading the files ahead of the walk must give exactly what the walk
// gives reading every file itself: the same dives, samples, derived values and error reports,
// also when files carry faults, the walk meets files it does not read, or an object is corrupt.
// A folder that cannot be read fails the load rather than leaving the dives after it out.
#include <stdlib.h>
#include <string.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <git2.h>
#include <gtest/gtest.h>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/git/git-access.h"
#include "core/git/git-format.h"
#include "core/git/git-sync.h"
#include "core/git/load-git-pack.h"
#include "core/git/load-git-private.h"
#include "core/git/load-git.h"
#include "core/membuffer.h"
#include "core/parse-xml.h"
#include "core/pref.h"
#include "core/git/save-git.h"
#include "core/save-xml.h"
#include "core/strtod.h"
#include "support/tempdir.h"

namespace
{

// The date of a day counted from 1 March 2019 on, as the XML writes it.
std::string march_day(int day)
{
	time_t t = 1551398400 + (time_t)(day - 1) * 86400; // 2019-03-01
	struct tm tm;
	gmtime_r(&t, &tm);
	char date[16];
	strftime(date, sizeof(date), "%Y-%m-%d", &tm);
	return date;
}

// Dive n of a log of trips: two cylinders with pressures, a gas change, and every fourth dive a
// closed-circuit one whose oxygen cylinder comes first (so its first sample's sensors differ).
std::string dive_xml(int n)
{
	int minute = 480 + (n % 3) * 200, length = 30 + n % 17, depth = 12 + n % 25;
	bool ccr = n % 4 == 3;
	char head[200];
	snprintf(head, sizeof(head), "<dive number='%d' date='%s' time='%02d:%02d:00'>", n + 1,
		 march_day(1 + n / 3).c_str(), minute / 60, minute % 60);
	std::string xml = head;
	if (ccr) {
		xml += "<cylinder size='3.0 l' workpressure='200.0 bar' description='O2' o2='100.0%' "
		       "use='oxygen'/>";
		xml += "<cylinder size='3.0 l' workpressure='200.0 bar' description='D' o2='21.0%' "
		       "use='diluent'/>";
		xml += "<divecomputer model='Loop' dctype='CCR'>";
	} else {
		xml += "<cylinder size='12.0 l' workpressure='232.0 bar' o2='32.0%'/>";
		xml += "<cylinder size='7.0 l' workpressure='232.0 bar' o2='50.0%'/>";
		xml += "<divecomputer model='Test' deviceid='" + std::to_string(1000 + n % 3) + "'>";
		xml += "<event time='" + std::to_string(length - 8) +
		       ":00 min' type='25' flags='2' name='gaschange' "
		       "value='50'/>";
	}
	for (int s = 0; s <= length * 6; s++) {
		int m = s / 6, sec = s % 6 * 10;
		int d = m == 0 || m >= length ? 0 : m > length - 5 ? 5000 : depth * 1000 - (s % 7) * 130;
		char sample[300];
		if (ccr)
			snprintf(sample, sizeof(sample),
				 "<sample time='%d:%02d min' depth='%d.%03d m' pressure1='%d.0 bar' "
				 "o2pressure='%d.0 bar' "
				 "po2='1.3 bar'/>",
				 m, sec, d / 1000, d % 1000, 200 - s / 20, 190 - s / 30);
		else
			snprintf(sample, sizeof(sample),
				 "<sample time='%d:%02d min' depth='%d.%03d m' temp='%d.0 C' pressure0='%d.0 "
				 "bar'%s "
				 "ndl='%d:00 min'/>",
				 m, sec, d / 1000, d % 1000, 20 - s % 3, 220 - s / 4,
				 m >= length - 8 ? " pressure1='180.0 bar'" : "", 99 - m);
		xml += sample;
	}
	return xml + "</divecomputer></dive>";
}

// Trips of five dives with a dive after each.
std::string make_log(int trips = 4)
{
	std::string xml = "<divelog program='test' version='3'><dives>";
	for (int trip = 0; trip < trips; trip++) {
		xml += "<trip date='" + march_day(1 + trip * 2) + "' time='06:00:00' location='T" +
		       std::to_string(trip) + "'>";
		for (int n = trip * 6; n < trip * 6 + 5; n++)
			xml += dive_xml(n);
		xml += "</trip>";
		xml += dive_xml(trip * 6 + 5);
	}
	return xml + "</dives></divelog>";
}

void clear_log()
{
	clear_dive_file_data();
	while (dive_trip_list)
		delete_trip(dive_trip_list);
}

// Everything a load gives: the log as the program writes it, plus what it derives and keeps
// only in memory (CNS, OTU, gas use, every sample field, the stored object ids).
std::string describe_log()
{
	struct membuffer b = {};
	save_dives_buffer(&b, false);
	std::string text(b.buffer ? b.buffer : "", b.len);
	free_buffer(&b);
	char line[400];
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		snprintf(line, sizeof(line),
			 "\n%d %lld sac=%d otu=%d cns=%d maxcns=%d depth=%d/%d t=%u/%u %d", d->number,
			 (long long)d->when, d->sac, d->otu, d->cns, d->maxcns, d->maxdepth.mm,
			 d->meandepth.mm, d->mintemp.mkelvin, d->maxtemp.mkelvin, d->duration.seconds);
		text += line;
		for (int c = 0; c < MAX_CYLINDERS; c++)
			if (d->cylinder[c].gas_used.mliter || d->cylinder[c].sample_start.mbar) {
				snprintf(line, sizeof(line), " cyl%d=%d,%d,%d,%d", c,
					 d->cylinder[c].gas_used.mliter, d->cylinder[c].deco_gas_used.mliter,
					 d->cylinder[c].sample_start.mbar, d->cylinder[c].sample_end.mbar);
				text += line;
			}
		for (int k = 0; k < 20; k++) {
			snprintf(line, sizeof(line), "%02x", d->git_id[k]);
			text += line;
		}
		for (const struct divecomputer *dc = &d->dc; dc; dc = dc->next)
			for (int s = 0; s < dc->samples; s++) {
				const struct sample *p = &dc->sample[s];
				snprintf(
				    line, sizeof(line),
				    "\n %d %d %d %d %d %d %d %u %d/%d %d/%d %d %d/%d/%d %d %d %d %d %d %d",
				    p->time.seconds, p->stoptime.seconds, p->ndl.seconds, p->tts.seconds,
				    p->rbt.seconds, p->depth.mm, p->stopdepth.mm, p->temperature.mkelvin,
				    p->pressure[0].mbar, p->pressure[1].mbar, p->sensor[0], p->sensor[1],
				    p->setpoint.mbar, p->o2sensor[0].mbar, p->o2sensor[1].mbar,
				    p->o2sensor[2].mbar, p->bearing.degrees, p->cns, p->heartbeat,
				    p->sac.mliter, p->in_deco, p->manually_entered);
				text += line;
			}
	}
	return text;
}

class GitLoadAhead : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		git_libgit2_init();
		prefs = default_prefs;
	}
	void SetUp() override
	{
		clear_log();
		get_error_string();
		repo = tmp.file("log");
		storage = repo + "[main]";
	}
	void TearDown() override { clear_log(); }

	std::string git(const std::string &args)
	{
		int status = -1;
		std::string out = run_command("git -C '" + repo + "' " + args, &status);
		EXPECT_EQ(status, 0) << args;
		return out;
	}

	// The generated log, saved by the program into a repository with a work tree.
	void save_log(int trips = 4)
	{
		int status = -1;
		run_command("git init -q -b main '" + repo + "'", &status);
		ASSERT_EQ(status, 0);
		git("config user.name Test");
		git("config user.email test@localhost");
		std::string xml = make_log(trips);
		ASSERT_EQ(parse_xml_buffer("log.xml", xml.c_str(), (int)xml.size(), &dive_table, nullptr), 0);
		ASSERT_EQ(dive_table.nr, trips * 6);
		const char *branch = nullptr;
		git_repository *handle = is_git_repository(storage.c_str(), &branch, nullptr, false);
		ASSERT_NE(handle, nullptr);
		ASSERT_EQ(git_save_dives(handle, branch, nullptr, false), 0);
		clear_log();
		get_error_string();
	}

	struct outcome {
		int result;
		int dives;
		std::string log, errors;
	};

	outcome load(int workers)
	{
		clear_log();
		get_error_string();
		const char *branch = nullptr;
		git_repository *handle = is_git_repository(storage.c_str(), &branch, nullptr, false);
		EXPECT_NE(handle, nullptr);
		outcome o;
		o.result = git_load_dives_reading_ahead(handle, branch, workers);
		o.dives = dive_table.nr;
		o.log = describe_log();
		// "Unknown file" names the handles of the active dive and trip, which differ per load.
		o.errors = std::regex_replace(get_error_string(), std::regex("0x[0-9a-f]+"), "0x");
		return o;
	}

	void expect_same_with_workers(const outcome &walk)
	{
		for (int workers : {1, 3}) {
			outcome ahead = load(workers);
			EXPECT_EQ(ahead.result, walk.result) << workers;
			EXPECT_EQ(ahead.dives, walk.dives) << workers;
			EXPECT_EQ(ahead.errors, walk.errors) << workers;
			EXPECT_TRUE(ahead.log == walk.log) << workers << " workers give another log";
		}
	}

	// Every blob of the repository as git gives it, by id.
	std::map<std::string, std::string> git_blobs()
	{
		std::string list = tmp.file("blob-ids");
		git("cat-file --batch-all-objects --batch-check='%(objectname) %(objecttype)' | sed -n "
		    "'s/ blob$//p' > '" +
		    list + "'");
		std::string out = git("cat-file --batch < '" + list + "'");
		std::map<std::string, std::string> blobs;
		for (size_t at = 0; at < out.size();) {
			size_t eol = out.find('\n', at);
			EXPECT_NE(eol, std::string::npos);
			if (eol == std::string::npos)
				break;
			std::string id = out.substr(at, 40);
			size_t size = std::stoul(out.substr(at + 46, eol - at - 46));
			blobs[id] = out.substr(eol + 1, size);
			at = eol + 1 + size + 1;
		}
		return blobs;
	}

	// The ids of the loose objects.
	std::string loose_objects()
	{
		return run_command("cd '" + repo + "/.git/objects' && ls ?\?/* 2>/dev/null | tr -d /");
	}

	// What the packs give for every blob: packed ones as git gives them, loose ones not at all.
	void expect_packs_read_as_git_reads_them()
	{
		std::string loose = loose_objects();
		git_load::pack_files packs(repo + "/.git/objects");
		ASSERT_FALSE(packs.empty());
		git_load::pack_reader reader(packs);
		std::map<std::string, std::string> blobs = git_blobs();
		ASSERT_GT(blobs.size(), 20u);
		for (const auto &b : blobs) {
			git_oid id;
			ASSERT_EQ(git_oid_fromstr(&id, b.first.c_str()), 0);
			size_t length = 0;
			std::unique_ptr<char[]> text = reader.read_blob(&id, &length);
			if (loose.find(b.first) != std::string::npos) {
				EXPECT_FALSE(text) << b.first << " is loose";
				continue;
			}
			ASSERT_TRUE(text) << b.first;
			EXPECT_TRUE(std::string(text.get(), length) == b.second) << b.first;
		}
		// The commit and its tree are no blobs.
		for (const char *name : {"HEAD", "HEAD^{tree}"}) {
			std::string other = git(std::string("rev-parse ") + name).substr(0, 40);
			git_oid id;
			ASSERT_EQ(git_oid_fromstr(&id, other.c_str()), 0);
			size_t length = 0;
			if (loose.find(other) == std::string::npos) {
				EXPECT_FALSE(reader.read_blob(&id, &length)) << name;
			}
		}
	}

	TempDir tmp;
	std::string repo, storage;
};

// ---- the packs as the workers read them ----

// Packs of every kind git writes give each blob as git gives it: deltas against a base by offset
// or by id, long chains of them, no deltas, and several packs beside loose objects; a load reads
// the same log from each of them with workers as without.
TEST_F(GitLoadAhead, PacksAreReadAsGitReadsThem)
{
	save_log(8);
	outcome walk = load(0);
	ASSERT_EQ(walk.result, 0);
	struct {
		const char *what, *repack;
		bool deltas;
	} shapes[] = {
	    {"gc", "gc -q", true},
	    {"deltas by id, long chains",
	     "-c repack.useDeltaBaseOffset=false repack -q -a -d -f --depth=4095 --window=250", true},
	    {"deep chains by offset", "repack -q -a -d -f --depth=4095 --window=250", true},
	    {"no deltas", "repack -q -a -d -f --window=0", false},
	};
	for (const auto &shape : shapes) {
		SCOPED_TRACE(shape.what);
		git(shape.repack);
		EXPECT_EQ(loose_objects(), "");
		int deltas =
		    std::stoi(git("cat-file --batch-all-objects --batch-check='%(deltabase)' | grep -vc "
				  "'^0*$' || true"));
		EXPECT_EQ(deltas > 0, shape.deltas) << deltas;
		expect_packs_read_as_git_reads_them();
		expect_same_with_workers(walk);
	}
	// A second pack of newer objects, and loose objects beside both.
	std::string files = git("ls-files");
	std::vector<std::string> computers;
	for (size_t pos = 0, eol; (eol = files.find('\n', pos)) != std::string::npos; pos = eol + 1)
		if (eol - pos > 12 && files.compare(eol - 12, 12, "Divecomputer") == 0)
			computers.push_back(files.substr(pos, eol - pos));
	ASSERT_GT(computers.size(), 10u);
	// One of them long, so that its next version is a delta copying pieces of 64 KiB.
	std::string tail;
	for (int t = 6000; t < 36000; t += 2)
		tail += "  " + std::to_string(t / 60) + ":" + std::to_string(t % 60 / 10) +
			std::to_string(t % 10) + " 1.0m\n";
	for (int round = 0; round < 2; round++) {
		for (size_t i = round; i < computers.size(); i += 3)
			write_file(repo + "/" + computers[i], read_file(repo + "/" + computers[i]) +
								  "  99:0" + std::to_string(round) +
								  " 1.0m\n" + (i == 0 ? tail : ""));
		git("commit -q -a -m more");
		if (round == 0)
			git("repack -q -d");
	}
	EXPECT_EQ(std::stoi(git("count-objects -v | sed -n 's/^packs: //p'")), 2);
	EXPECT_NE(loose_objects(), "");
	expect_packs_read_as_git_reads_them();
	walk = load(0);
	ASSERT_EQ(walk.result, 0);
	EXPECT_EQ(walk.errors, "");
	expect_same_with_workers(walk);
	git("repack -q -a -d");
	expect_packs_read_as_git_reads_them();
	expect_same_with_workers(walk);
}

// Packs and their indexes damaged byte by byte, at places all over them (headers, delta offsets
// and ids, deflated data, sizes, the ids and offsets of the index): every blob read from them is
// the one git gives for its id, and nothing is read outside them.
TEST_F(GitLoadAhead, DamagedPacksGiveNoOtherBlob)
{
	save_log(2);
	git("-c repack.useDeltaBaseOffset=false repack -q -a -d -f --depth=50");
	std::map<std::string, std::string> blobs = git_blobs();
	std::string pack = run_command("ls '" + repo + "'/.git/objects/pack/*.pack");
	ASSERT_FALSE(pack.empty());
	pack.pop_back();
	std::string idx = pack.substr(0, pack.size() - 5) + ".idx";
	run_command("chmod u+w '" + pack + "' '" + idx + "'");
	const std::string good_pack = read_file(pack), good_idx = read_file(idx);
	int read = 0, refused = 0;
	for (bool in_index : {false, true}) {
		// The pack's checksum and the index's fan-out are left as they are, so that the index
		// still names the pack and is not refused as a whole.
		const std::string &good = in_index ? good_idx : good_pack;
		size_t first = in_index ? 8 + 1024 : 12, last = good.size() - (in_index ? 40 : 20);
		for (size_t step = 0; step < 300; step++) {
			size_t at = first + (step * 7919) % (last - first);
			std::string damaged = good;
			damaged[at] = (char)(damaged[at] ^ (step % 2 ? 0x80 : 0x5a));
			write_file(in_index ? idx : pack, damaged);
			git_load::pack_files packs(repo + "/.git/objects");
			ASSERT_FALSE(packs.empty());
			git_load::pack_reader reader(packs);
			for (const auto &b : blobs) {
				git_oid id;
				ASSERT_EQ(git_oid_fromstr(&id, b.first.c_str()), 0);
				size_t length = 0;
				std::unique_ptr<char[]> text = reader.read_blob(&id, &length);
				if (!text) {
					refused++;
					continue;
				}
				read++;
				ASSERT_TRUE(std::string(text.get(), length) == b.second)
				    << at << " " << b.first;
			}
		}
		write_file(in_index ? idx : pack, good);
	}
	EXPECT_GT(refused, 300);
	EXPECT_GT(read, 600);
}

// A pack whose index is damaged or belongs to another pack is not read at all: nothing of it is
// taken for an object.
TEST_F(GitLoadAhead, PackWithAnUnsoundIndexIsNotRead)
{
	save_log(1);
	git("gc -q");
	std::string idx = run_command("ls '" + repo + "'/.git/objects/pack/*.idx");
	ASSERT_FALSE(idx.empty());
	idx.pop_back();
	std::string good = read_file(idx);
	ASSERT_GT(good.size(), 1100u);
	std::string wrong_magic = good, wrong_version = good, falling = good, too_many = good,
		    other_pack = good, long_tail = good + "1234567";
	wrong_magic[1] = 'x';
	wrong_version[7] = 3;
	falling[8 + 4 * 10 + 3] = (char)0xff; // the fan-out's 11th count above the ones after it
	too_many[8 + 4 * 255] = 0x7f;	      // more objects than the file holds
	other_pack[good.size() - 40] ^= 1;    // the checksum of another pack
	struct {
		const char *what;
		std::string index;
	} cases[] = {
	    {"empty", ""},
	    {"cut after the fan-out", good.substr(0, 8 + 1024)},
	    {"cut short", good.substr(0, good.size() - 30)},
	    {"another magic", wrong_magic},
	    {"another version", wrong_version},
	    {"fan-out falls", falling},
	    {"more objects than it holds", too_many},
	    {"of another pack", other_pack},
	    {"bytes after it", long_tail},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		run_command("chmod u+w '" + idx + "'");
		write_file(idx, c.index);
		git_load::pack_files packs(repo + "/.git/objects");
		EXPECT_TRUE(packs.empty());
	}
	write_file(idx, good);
	EXPECT_FALSE(git_load::pack_files(repo + "/.git/objects").empty());
	EXPECT_TRUE(git_load::pack_files(repo + "/no-such-folder").empty());
}

// ---- the pieces the walk and the workers share ----

// A sample value is what the general number reading makes of it, whether the quick reading of
// plain decimals takes it or not: depth and pressure in thousandths, temperature in millikelvin.
TEST(GitSampleLine, ValuesAreWhatTheGeneralReadingGives)
{
	const char *values[] = {
	    "0",	   "7",
	    "-0",	   "-0.0",
	    "+5",	   "12.5",
	    "12.345",	   "12.3456",
	    "0.0005",	   "0.0015",
	    "-2.5",	   ".5",
	    "5.",	   "1.2.3",
	    "1,5",	   "1e3",
	    "1.5e-2",	   "5e",
	    "007.250",	   "2147483.646",
	    "2147483.647", "1999999.999",
	    "2000000",	   "-2147483.648",
	    "99999999999", "123456789012.5",
	    "-273.15",	   "-273.151",
	    "-274",	   "4294967.295",
	    "-",	   ".",
	    "+.",	   "1.0000",
	};
	// Runs of digits that wrap a 64-bit sum, or pass twelve digits with zeros only.
	const char *long_runs[] = {
	    "18446744073709551616",
	    "18446744073709551617.5",
	    "0.00000000000000000001",
	    "00000000000001.5",
	};
	std::vector<const char *> all(std::begin(values), std::end(values));
	all.insert(all.end(), std::begin(long_runs), std::end(long_runs));
	const char *units[] = {"m", "bar", "°C", "C", "", "bar:2", "x"};
	for (const char *v : all) {
		for (const char *u : units) {
			std::string token = std::string(v) + u;
			SCOPED_TRACE(token);
			// The reading that every value took before: the whole token through ascii_strtod.
			const char *unit;
			double value = ascii_strtod(token.c_str(), &unit);
			int milli = 0;
			bool fits = unit != token.c_str() && git_milli_in_range(value, &milli);
			struct sample expected = {};
			expected.sensor[1] = 1; // the first sample with o2pressure_sensor 1
			if (fits) {
				if (unit[0] == 'm')
					expected.depth.mm = milli;
				else if (unit[0] == 'b')
					add_sample_pressure(&expected, strlen(unit) > 4 ? 2 : 0, milli);
				else
					expected.temperature = git_get_temperature(token.c_str());
			}
			for (bool report : {false, true}) {
				struct divecomputer dc = {};
				std::string line = "  1:00 " + token + " ndl=3:10";
				get_error_string();
				bool read = git_load::parse_sample_into(&dc, 1, line.c_str(), report);
				get_error_string();
				EXPECT_EQ(read, fits || report) << report;
				if (read && dc.samples == 1) {
					const struct sample &got = dc.sample[0];
					EXPECT_EQ(got.time.seconds, 60);
					// An odd value (no number) ends the reading of the line.
					EXPECT_EQ(got.ndl.seconds == 190, unit != token.c_str());
					EXPECT_EQ(got.depth.mm, expected.depth.mm);
					EXPECT_EQ(got.temperature.mkelvin, expected.temperature.mkelvin);
					EXPECT_EQ(got.pressure[0].mbar, expected.pressure[0].mbar);
					EXPECT_EQ(got.pressure[1].mbar, expected.pressure[1].mbar);
				}
				free(dc.sample);
			}
		}
	}
}

// The lines of a dive computer file are the lines of the format's grammar, also where a sample
// line holds a string, runs past the longest line kept, holds a NUL, or ends the text unended.
TEST(GitSampleLine, DiveComputerLinesAreTheGrammarsLines)
{
	std::string text[] = {
	    "model \"A\"\n  0:10 1.0m\n\n  0:20 2.0m 20.0°C\n",
	    "  0:10 1.0m\r\n  0:20 2.0m\r\nevent 0:15 type=8 name=\"x\"\n",
	    "  0:10 1.0m \"two\nlines\"\n  0:20 2.0m\n",
	    "  0:10 " + std::string(600, '1') + "m\n  0:20 2.0m",
	    std::string("  0:10 1.0m\0 5.0m\n\0 0:20 3m\n", 29),
	    "\n\n  9:59 ",
	};
	for (const std::string &t : text) {
		SCOPED_TRACE(t);
		const char *end = t.data() + t.size();
		std::vector<std::string> grammar, ours;
		struct git_line l;
		for (const char *p = t.data(); p < end;) {
			p = git_read_line(p, end, &l);
			if (l.line[0] >= 'a' && l.line[0] <= 'z')
				grammar.push_back("keyword " + l.line + " " +
						  std::to_string(l.strings.size()));
			else if (!l.line.empty())
				grammar.push_back("sample " + std::string(l.line.c_str()));
		}
		git_load::for_each_dc_line(
		    t.data(), end,
		    [&](const struct git_line &k) {
			    ours.push_back("keyword " + k.line + " " + std::to_string(k.strings.size()));
			    return true;
		    },
		    [&](const char *sample) {
			    ours.push_back("sample " + std::string(sample));
			    return true;
		    });
		EXPECT_EQ(ours, grammar);
		EXPECT_FALSE(ours.empty());
	}
}

TEST_F(GitLoadAhead, MultiTripLogIsTheSameReadAheadOrNot)
{
	save_log();
	outcome walk = load(0);
	ASSERT_EQ(walk.result, 0);
	ASSERT_EQ(walk.dives, 24);
	EXPECT_EQ(walk.errors, "");
	// The closed-circuit dives start their samples on other sensors than the rest.
	int ccr = 0;
	for (int i = 0; i < dive_table.nr; i++)
		if (dive_table.dives[i]->dc.divemode == CCR && dive_table.dives[i]->dc.samples &&
		    dive_table.dives[i]->dc.sample[0].sensor[1] != 1)
			ccr++;
	EXPECT_EQ(ccr, 6);
	expect_same_with_workers(walk);
	// A packed repository reads the same.
	git("gc -q");
	expect_same_with_workers(walk);
}

// A log of far more files than the workers may read ahead: they wait for room and go on as the
// walk takes files, also when the walk leaves files out.
TEST_F(GitLoadAhead, LogLargerThanTheReadAheadWindowIsTheSameReadAheadOrNot)
{
	save_log(40);
	ASSERT_GT(std::stoi(git("ls-tree -r HEAD | wc -l")), 2 * 256);
	outcome walk = load(0);
	ASSERT_EQ(walk.result, 0);
	ASSERT_EQ(walk.dives, 240);
	EXPECT_EQ(walk.errors, "");
	expect_same_with_workers(walk);
	git("gc -q");
	expect_same_with_workers(walk);
	// Files the walk never reads, beside every tenth dive computer file, are skipped in the window.
	std::string files = git("ls-files");
	size_t pos = 0, eol;
	for (int k = 0; (eol = files.find('\n', pos)) != std::string::npos; pos = eol + 1) {
		std::string file = files.substr(pos, eol - pos);
		if (file.size() > 12 && file.compare(file.size() - 12, 12, "Divecomputer") == 0 &&
		    k++ % 10 == 0)
			write_file(repo + "/" + file.substr(0, file.size() - 12) + "Xtra", "whatever\n");
	}
	git("add -A");
	git("commit -q -m extra");
	walk = load(0);
	EXPECT_EQ(walk.dives, 240);
	EXPECT_NE(walk.errors.find("Unknown file"), std::string::npos);
	expect_same_with_workers(walk);
}

// Sample lines that report a fault, files the walk does not read (an unknown file in a dive's
// folder, a trip file outside a trip) and a second dive computer file: the workers' reading
// gives way to the walk's, which reports in file order.
TEST_F(GitLoadAhead, FaultsAndUnreadFilesGiveTheSameReports)
{
	save_log();
	std::vector<std::string> computers;
	std::string files = git("ls-files");
	size_t pos = 0, eol;
	while ((eol = files.find('\n', pos)) != std::string::npos) {
		std::string file = files.substr(pos, eol - pos);
		if (file.size() > 12 && file.compare(file.size() - 12, 12, "Divecomputer") == 0)
			computers.push_back(file);
		pos = eol + 1;
	}
	ASSERT_EQ(computers.size(), 24u);
	const char *faults[] = {
	    "  7:00 ?x\n",		       // odd sample data
	    "  7:10 1.0m ndl=2:00 wobble=3\n", // unknown key
	    "  7:20 99999999999.0m\n",	       // out of range
	    "  7:30 2.0m stopdepth=1e300\n",   // out of range in a pair
	};
	for (size_t i = 0; i < 4; i++)
		write_file(repo + "/" + computers[i * 5 + 1],
			   read_file(repo + "/" + computers[i * 5 + 1]) + faults[i] + "  7:40 3.0m\n");
	std::string dive_dir = computers[7].substr(0, computers[7].size() - 12);
	write_file(repo + "/" + dive_dir + "Xtra", "nothing\n");
	write_file(repo + "/" + dive_dir + "Divecomputer-1", "model \"Second\"\n  0:10 4.0m\n  0:20 5.0m\n");
	std::string month = computers[0].substr(0, 8);
	write_file(repo + "/" + month + "00-Trip", "location \"Nowhere\"\n");
	git("add -A");
	git("commit -q -m faults");

	outcome walk = load(0);
	ASSERT_EQ(walk.result, 0);
	ASSERT_EQ(walk.dives, 24);
	EXPECT_NE(walk.errors.find("Odd sample data: ?x"), std::string::npos) << walk.errors;
	EXPECT_NE(walk.errors.find("Unexpected sample key/value pair (wobble/3)"), std::string::npos);
	EXPECT_NE(walk.errors.find("Value out of range in git dive file: 99999999999.0m"), std::string::npos);
	EXPECT_NE(walk.errors.find("Value out of range in git dive file: 1e300"), std::string::npos);
	EXPECT_NE(walk.errors.find("Unknown file " + dive_dir + "Xtra"), std::string::npos);
	EXPECT_NE(walk.errors.find("Unknown file " + month + "00-Trip"), std::string::npos);
	expect_same_with_workers(walk);
}

// An object whose content does not match its id, loose or packed as git packs it (its check
// finds it then): its file is reported as unreadable and the rest of the log loads, the same way
// with workers as without; the packs do not give it for its id. The load fails all the same: the
// log in memory is not the stored one, and a save of it would drop what could not be read.
TEST_F(GitLoadAhead, CorruptObjectIsReportedTheSameWay)
{
	for (bool packed : {false, true}) {
		SCOPED_TRACE(packed ? "packed" : "loose");
		repo = tmp.file(packed ? "packed" : "loose");
		storage = repo + "[main]";
		clear_log();
		save_log();
		std::string files = git("ls-tree -r HEAD");
		// "100644 blob <id>\t<path>" of the third dive computer file.
		size_t at = std::string::npos;
		for (int k = 0; k < 3; k++)
			at = files.find("/Divecomputer\n", at + 1);
		ASSERT_NE(at, std::string::npos);
		size_t start = files.rfind('\n', at) + 1;
		std::string id = files.substr(start + 12, 40);
		std::string victim = repo + "/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2);
		// Another blob's object file in its place: well-formed, but its hash is another.
		size_t dive_at = files.find("/Dive-");
		ASSERT_NE(dive_at, std::string::npos);
		size_t dive_start = files.rfind('\n', dive_at) + 1;
		std::string other = files.substr(dive_start + 12, 40);
		int status = -1;
		run_command("cp -f '" + repo + "/.git/objects/" + other.substr(0, 2) + "/" + other.substr(2) +
				"' '" + victim + "'",
			    &status);
		ASSERT_EQ(status, 0);
		if (packed) {
			git("repack -q -a -d");
			ASSERT_EQ(loose_objects(), "");
			std::string fsck = run_command("git -C '" + repo + "' fsck 2>&1", &status);
			EXPECT_NE(status, 0);
			EXPECT_NE(fsck.find(id), std::string::npos) << fsck;
			git_load::pack_files packs(repo + "/.git/objects");
			git_load::pack_reader reader(packs);
			git_oid oid;
			size_t length = 0;
			ASSERT_EQ(git_oid_fromstr(&oid, id.c_str()), 0);
			EXPECT_FALSE(reader.read_blob(&oid, &length));
			ASSERT_EQ(git_oid_fromstr(&oid, other.c_str()), 0);
			EXPECT_TRUE(reader.read_blob(&oid, &length));
		}

		outcome walk = load(0);
		EXPECT_EQ(walk.result, -1);
		EXPECT_EQ(walk.dives, 24);
		EXPECT_EQ(walk.errors,
			  "Unable to read divecomputer file\nUnable to read 1 files of the dive log");
		int without_samples = 0;
		for (int i = 0; i < dive_table.nr; i++)
			without_samples += dive_table.dives[i]->dc.samples == 0;
		EXPECT_EQ(without_samples, 1);
		expect_same_with_workers(walk);
	}
}

// A dive folder whose tree object is corrupt: the dives after it are not silently dropped from
// a load that reports success.
TEST_F(GitLoadAhead, CorruptTreeIsNoSilentHalfLog)
{
	save_log();
	std::string trees = git("ls-tree -r -d HEAD");
	// "040000 tree <id>\t<path>": the fifth folder (a dive of the first trip).
	size_t start = 0;
	for (int k = 0; k < 4; k++)
		start = trees.find('\n', start) + 1;
	std::string id = trees.substr(start + 12, 40);
	std::string blobs = git("ls-tree -r HEAD");
	size_t dive_at = blobs.find("/Dive-");
	size_t dive_start = blobs.rfind('\n', dive_at) + 1;
	std::string other = blobs.substr(dive_start + 12, 40);
	int status = -1;
	run_command("cp -f '" + repo + "/.git/objects/" + other.substr(0, 2) + "/" + other.substr(2) + "' '" +
			repo + "/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2) + "'",
		    &status);
	ASSERT_EQ(status, 0);
	outcome walk = load(0);
	EXPECT_EQ(walk.result, -1);
	EXPECT_LT(walk.dives, 24);
	EXPECT_EQ(walk.errors.rfind("Unable to read all folders of the dive log (", 0), 0u) << walk.errors;
	expect_same_with_workers(walk);
}

// A pack damaged in the middle, at several places: objects that cannot be read are reported, the
// load fails, and it gives the same with workers as without; a damaged tree is no silent half log.
TEST_F(GitLoadAhead, DamagedPackIsReportedTheSameWay)
{
	save_log();
	git("gc -q");
	std::string pack = run_command("ls '" + repo + "'/.git/objects/pack/*.pack");
	ASSERT_FALSE(pack.empty());
	pack.pop_back();
	int status = -1;
	run_command("chmod u+w '" + pack + "' && cp '" + pack + "' '" + pack + ".good'", &status);
	ASSERT_EQ(status, 0);
	for (int tenth : {7, 8, 10, 30, 500}) {
		run_command("cp '" + pack + ".good' '" + pack + "' && printf 'XXXXXXXXXXXXXXXX' | dd of='" +
				pack + "' bs=1 seek=$(( $(stat -c %s '" + pack + "') * " +
				std::to_string(tenth) + " / 1000 )) conv=notrunc status=none",
			    &status);
		ASSERT_EQ(status, 0);
		outcome walk = load(0);
		EXPECT_EQ(walk.result, -1) << tenth;
		EXPECT_EQ(walk.dives, 24) << tenth;
		EXPECT_NE(walk.errors.find("Unable to read "), std::string::npos) << tenth << walk.errors;
		expect_same_with_workers(walk);
	}
}

} // namespace
