// Writes the seed corpora of the XML and git targets: small logs read and written again by our
// own writers (the XML one, and the git storage into a scratch repository whose tree becomes the
// git target's text), plus the texts our formatters show for the text parsers' target, text logs
// for the record and cell splitting, and sample blobs laid out as Suunto's DM4 and DM5 keep them.
//   fuzz_make_seeds <tests/data/fuzz>
#include "fuzz/fuzz.h"
#include "fuzz/git_archive.h"

#include "core/dive.h"
#include "core/git/git-access.h"
#include "core/git/git-sync.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper-gps.h"
#include "core/qthelper.h"
#include "core/git/save-git.h"
#include "core/save-xml.h"

#include <git2.h>
#include <git2/sys/index.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{

const char *const logs[][2] = {
    {"rich",
     "<divelog program='tolvenmark' version='3'><settings><divecomputerid model='Perdix' deviceid='0012abcd' "
     "serial='77' firmware='5.1' nickname='Mine'/></settings><divesites><site uuid='1a2b' name='Reef &amp; "
     "Wall' "
     "gps='47.123456 -8.500000' description='deep'><notes>nice</notes><geo cat='2' origin='1' value='Egypt'/>"
     "<geo cat='5' origin='2' value='Dahab'/></site></divesites><dives><trip date='2017-06-20' "
     "time='08:00:00' "
     "location='Red Sea'><notes>liveaboard</notes><dive number='41' rating='4' visibility='3' tags='boat, "
     "night' "
     "divesiteid='1a2b' date='2017-06-24' time='09:05:00' duration='40:00 min'><divemaster>Ann</divemaster>"
     "<buddy>Bob, Cid</buddy><notes>line1\nline2 &lt;ok&gt;</notes><suit>7mm</suit>"
     "<cylinder size='12.0 l' workpressure='232.0 bar' description='D12' o2='32.0%' start='210.0 bar' "
     "end='60.0 bar' depth='33.0 m' /><weightsystem weight='6.5 kg' description='belt' />"
     "<divetemperature air='25.0 C'/><divecomputer model='Perdix' deviceid='0012abcd' diveid='00000042'>"
     "<depth max='20.0 m' mean='12.0 m' /><temperature water='22.0 C' /><surface pressure='1.012 bar' />"
     "<water salinity='1025 g/l' /><extradata key='Battery' value='3.9V' />"
     "<event time='25:00 min' name='bookmark' />"
     "<sample time='0:00 min' depth='0.0 m' temp='24.0 C' pressure='210.0 bar' ndl='99:00 min' cns='1%' "
     "heartbeat='80' bearing='90' /><sample time='10:00 min' depth='20.0 m' pressure='150.0 bar' "
     "tts='2:00 min' /><sample time='20:00 min' depth='15.0 m' in_deco='1' stoptime='3:00 min' "
     "stopdepth='3.0 m' /><sample time='40:00 min' depth='0.0 m' pressure='60.0 bar' /></divecomputer>"
     "<picture filename='/photos/a.jpg' offset='+5:00 min' gps='47.100000 8.200000' hash='abcdef'/>"
     "</dive></trip></dives></divelog>"},
    {"ccr",
     "<divelog program='tolvenmark' version='3'><dives><dive number='7' date='2018-02-03' time='10:00:00' "
     "duration='41:00 min'><cylinder size='3.0 l' workpressure='200.0 bar' o2='100.0%' use='oxygen' />"
     "<cylinder size='3.0 l' workpressure='200.0 bar' o2='21.0%' he='35.0%' use='diluent' />"
     "<divecomputer model='Teric' deviceid='00000007' dctype='CCR' no_o2sensors='2'><depth max='30.1 m' />"
     "<event time='5:00 min' type='25' value='1310770' name='gaschange' cylinder='1' />"
     "<sample time='0:00 min' depth='0.0 m' sensor1='1.2 bar' sensor2='1.21 bar' po2='1.3 bar' />"
     "<sample time='41:00 min' depth='0.0 m' /></divecomputer></dive></dives></divelog>"},
    {"freedive",
     "<divelog program='tolvenmark' version='3'><dives><dive date='2019-08-01' time='12:00:30' "
     "duration='2:05 min'><divecomputer model='Apnea' deviceid='00000009' dctype='Freedive'>"
     "<depth max='22.5 m' /><sample time='0:00 min' depth='0.0 m' /><sample time='1:00 min' depth='22.5 m' "
     "heartbeat='45' /><sample time='2:05 min' depth='0.0 m' /></divecomputer></dive></dives></divelog>"},
    {"two-computers",
     "<divelog program='tolvenmark' version='3'><dives><dive date='2020-01-01' time='09:00:00' "
     "duration='30:00 min'><divecomputer model='Perdix' deviceid='0000000a'><depth max='10.0 m' />"
     "</divecomputer></dive><dive date='2020-01-02' time='09:00:00' duration='30:00 min'>"
     "<divecomputer model='Perdix' deviceid='0000000b'><depth max='12.0 m' /></divecomputer></dive>"
     "</dives></divelog>"},
    {"undated",
     "<divelog program='tolvenmark' version='3'><dives><trip location='Somewhere'><dive duration='20:00 min'>"
     "<divecomputer><depth max='5.0 m' /><sample time='0:00 min' depth='0.0 m' /><sample time='10:00 min' "
     "depth='5.0 m' /><sample time='20:00 min' depth='0.0 m' "
     "/></divecomputer></dive></trip></dives></divelog>"},
    {"manual",
     "<divelog program='tolvenmark' version='3'><divesites><site uuid='00c0ffee' name='Pier'>"
     "<geo cat='2' origin='0' value='Norway'/><geo cat='3' origin='3' value='Vestland'/></site></divesites>"
     "<dives><dive number='3' divesiteid='00c0ffee' date='2016-12-31' time='23:30:00' duration='45:00 min'>"
     "<weightsystem weight='12.0 kg' description='integrated' /><weightsystem weight='2.0 kg' />"
     "<divecomputer model='manually added dive'><depth max='18.0 m' mean='9.0 m' /></divecomputer>"
     "</dive></dives></divelog>"},
};

void write_file(const std::filesystem::path &path, const std::string &text)
{
	std::ofstream(path, std::ios::binary) << text;
}

// The tree of the branch's tip as the git target's text.
fuzz::git_files tree_files(const std::string &dir)
{
	fuzz::git_files files;
	git_repository *repo = nullptr;
	git_object *tree = nullptr;
	if (git_repository_open(&repo, dir.c_str()) || git_revparse_single(&tree, repo, "main^{tree}"))
		abort();
	struct walk {
		git_repository *repo;
		fuzz::git_files *files;
	} w = {repo, &files};
	git_tree_walk((git_tree *)tree, GIT_TREEWALK_PRE,
		      [](const char *root, const git_tree_entry *entry, void *data) {
			      auto *w = static_cast<walk *>(data);
			      if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB)
				      return 0;
			      git_blob *blob = nullptr;
			      if (git_blob_lookup(&blob, w->repo, git_tree_entry_id(entry)))
				      abort();
			      w->files->emplace_back(std::string(root) + git_tree_entry_name(entry),
						     std::string((const char *)git_blob_rawcontent(blob),
								 git_blob_rawsize(blob)));
			      git_blob_free(blob);
			      return 0;
		      },
		      &w);
	git_object_free(tree);
	git_repository_free(repo);
	return files;
}

// The log saved as a commit on main of a bare scratch repository, made anew when fresh.
void save_log(const std::string &scratch, bool fresh)
{
	if (!fresh) {
		const char *branch = nullptr;
		git_repository *storage =
		    is_git_repository((scratch + "[main]").c_str(), &branch, nullptr, false);
		if (!storage || storage == unusable_git_repository ||
		    git_save_dives(storage, branch, nullptr, false))
			abort();
		return;
	}
	std::filesystem::remove_all(scratch);
	git_repository *repo = nullptr;
	git_config *config = nullptr;
	git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
	opts.flags = GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_BARE;
	opts.initial_head = "main";
	if (git_repository_init_ext(&repo, scratch.c_str(), &opts) || git_repository_config(&config, repo) ||
	    git_config_set_string(config, "user.name", "Seed") ||
	    git_config_set_string(config, "user.email", "seed@example.com"))
		abort();
	git_config_free(config);
	git_repository_free(repo);
	save_log(scratch, false);
}

std::string git_seed(const std::string &scratch)
{
	save_log(scratch, true);
	return fuzz::join_archive(tree_files(scratch));
}

std::string read_file(const std::filesystem::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pack target's input from the only pack in dir: the index's length, the index, the pack.
std::string pack_seed(const std::filesystem::path &dir)
{
	std::string index, pack;
	for (const auto &entry : std::filesystem::directory_iterator(dir)) {
		if (entry.path().extension() == ".idx")
			index = read_file(entry.path());
		else if (entry.path().extension() == ".pack")
			pack = read_file(entry.path());
	}
	if (index.empty() || pack.empty())
		abort();
	std::string seed(4, '\0');
	for (int i = 0; i < 4; i++)
		seed[i] = (char)(index.size() >> (24 - 8 * i));
	return seed + index + pack;
}

// The history of scratch packed by the library (its deltas name their base by id) and by git
// (by offset).
void write_pack_seeds(const std::string &scratch, const std::filesystem::path &out)
{
	std::string packed = scratch + "-packed";
	std::filesystem::remove_all(packed);
	std::filesystem::create_directories(packed);
	git_repository *repo = nullptr;
	git_packbuilder *builder = nullptr;
	git_revwalk *walk = nullptr;
	if (git_repository_open(&repo, scratch.c_str()) || git_packbuilder_new(&builder, repo) ||
	    git_revwalk_new(&walk, repo) || git_revwalk_push_ref(walk, "refs/heads/main") ||
	    git_packbuilder_insert_walk(builder, walk) ||
	    git_packbuilder_write(builder, packed.c_str(), 0, nullptr, nullptr))
		abort();
	git_revwalk_free(walk);
	git_packbuilder_free(builder);
	git_repository_free(repo);
	write_file(out / "seed-ref-deltas", pack_seed(packed));
	std::filesystem::remove_all(packed);
	if (system(("git -C '" + scratch + "' repack -adq").c_str()) != 0)
		abort();
	write_file(out / "seed-offset-deltas", pack_seed(scratch + "/objects/pack"));
}

// Index files of a work tree holding the files of the log in scratch: cached trees whole, cached
// trees partly out of date, and version 3 with an entry only meant to be added and an undo record
// of a resolved conflict.
void write_index_seeds(const std::string &scratch, const std::filesystem::path &out)
{
	std::string worktree = scratch + "-worktree";
	std::filesystem::remove_all(worktree);
	fuzz::git_files files = tree_files(scratch);
	const char *const kinds[] = {"seed-cached-trees", "seed-stale-trees", "seed-version-3"};
	for (int kind = 0; kind < 3; kind++) {
		git_repository *repo = nullptr;
		git_index *index = nullptr;
		git_oid tree;
		if (git_repository_init(&repo, worktree.c_str(), false) || git_repository_index(&index, repo))
			abort();
		for (const auto &file : files) {
			git_index_entry entry = {};
			entry.path = file.first.c_str();
			entry.mode = GIT_FILEMODE_BLOB;
			if (git_index_add_from_buffer(index, &entry, file.second.data(), file.second.size()))
				abort();
		}
		if (git_index_write_tree(&tree, index))
			abort();
		if (kind >= 1) {
			git_index_entry entry = {};
			std::string path = files.back().first + "-new";
			entry.path = path.c_str();
			entry.mode = GIT_FILEMODE_BLOB;
			if (kind == 2)
				entry.flags_extended = GIT_INDEX_ENTRY_INTENT_TO_ADD;
			if (git_index_add_from_buffer(index, &entry, "new\n", 4))
				abort();
		}
		if (kind == 2) {
			git_oid id;
			if (git_blob_create_from_buffer(&id, repo, "theirs\n", 7) ||
			    git_index_reuc_add(index, files.front().first.c_str(), GIT_FILEMODE_BLOB, &id,
					       GIT_FILEMODE_BLOB, &id, GIT_FILEMODE_BLOB, &id) ||
			    git_index_set_version(index, 3))
				abort();
		}
		if (git_index_write(index))
			abort();
		git_index_free(index);
		git_repository_free(repo);
		write_file(out / kinds[kind], read_file(worktree + "/.git/index"));
		std::filesystem::remove_all(worktree);
	}
}

// A text log for the splitter: the first byte picks the separator (0 ",", 1 ";", 2 tab).
const std::pair<char, const char *> text_logs[] = {
    {0, "Dive #,Date,Time,Duration,Max depth,Notes\n1,2024-05-01,09:12,42,18.3,\"calm, clear\"\n"
	"2,2024-05-01,13:40,38,12.0,\"two lines\nof notes\"\n\n3,2024-05-02,08:05,51,24.9,\n"},
    {1, "Sample time;Depth;Temperature;Pressure\r\n0;0,0;24;210\r\n10;5,2;23;205\r\n20;9,8;21;\r\n"},
    {2, "time\tdepth\theart rate\n0:00\t0.0\t80\n0:10\t3.5\t\"78\"\n0:20\t7.1\t\"unclosed\n"},
};

void put_le32(std::string &out, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		out += (char)(v >> (8 * i));
}

void put_float(std::string &out, float v)
{
	uint32_t bits;
	memcpy(&bits, &v, sizeof(bits));
	put_le32(out, bits);
}

// The header of the samples target: form (0 records, 1 values), interval, duration and the
// lengths of the temperature and pressure blobs.
std::string samples_head(int form, int interval, int duration, int temperatures, int pressures)
{
	return std::string{(char)form,	       (char)interval, (char)(duration & 0xff), (char)(duration >> 8),
			   (char)temperatures, (char)pressures};
}

void write_suunto_seeds(const std::filesystem::path &dir)
{
	const float depths[] = {0.0f, 4.2f, 11.7f, 18.35f, 12.0f, 5.5f, 0.3f};
	// DM5 records of each size its first byte names: depth float at 3, pressure at 7-9,
	// temperature byte 11.
	for (int kind : {1, 2, 3, 4}) {
		const size_t size = kind == 2 ? 19 : kind == 3 ? 23 : kind == 4 ? 26 : 16;
		std::string seed = samples_head(0, 10, 70, 0, 0);
		for (size_t i = 0; i < 7; i++) {
			std::string record(size, '\0');
			record[0] = (char)kind;
			std::string depth;
			put_float(depth, depths[i]);
			record.replace(3, 4, depth);
			const uint32_t pressure = 210000 - 2000 * (uint32_t)i;
			record[7] = (char)pressure;
			record[8] = (char)(pressure >> 8);
			record[9] = (char)(pressure >> 16);
			record[11] = (char)(int8_t)(i < 3 ? 22 - i : -2);
			seed += record;
		}
		write_file(dir / ("seed-records-" + std::to_string(kind)), seed);
	}
	// Version 5: the version byte, then 30-byte records: a uint16 time step, the float depth, an
	// int32 at 0x7fffffff, the float temperature (FLT_MAX for none) and four floats at none.
	const uint32_t none = 0x7f7fffff;
	std::string timed = samples_head(2, 10, 70, 0, 0) + std::string(1, '\5');
	for (size_t i = 0; i < 7; i++) {
		std::string step;
		put_le32(step, i ? 10 : 0);
		timed += step.substr(0, 2);
		put_float(timed, depths[i]);
		put_le32(timed, 0x7fffffff);
		if (i == 3)
			put_le32(timed, none);
		else
			put_float(timed, 24.5f - 0.5f * (float)i);
		for (int k = 0; k < 4; k++)
			put_le32(timed, none);
	}
	write_file(dir / "seed-records-5", timed);
	// DM4: one temperature byte and one int32 pressure per sample, then the float depths.
	std::string temperatures, pressures, profile;
	for (size_t i = 0; i < 7; i++) {
		temperatures += (char)(20 - i);
		put_le32(pressures, 200000 - 3000 * (uint32_t)i);
		put_float(profile, depths[i]);
	}
	write_file(dir / "seed-values", samples_head(1, 20, 140, 7, 28) + temperatures + pressures + profile);
	write_file(dir / "seed-values-depths-only", samples_head(1, 20, 140, 0, 0) + profile);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s <tests/data/fuzz>\n", argv[0]);
		return 2;
	}
	setenv("TZ", "UTC", 1);
	git_libgit2_init();
	std::filesystem::path out = argv[1];
	std::string scratch = std::filesystem::temp_directory_path() / "tvm-fuzz-seed.git";
	std::string history = std::filesystem::temp_directory_path() / "tvm-fuzz-seed-history.git";
	for (const char *dir : {"fuzz_xml", "fuzz_git", "fuzz_texts", "fuzz_git_pack", "fuzz_git_index",
				"fuzz_csv_split", "fuzz_suunto_samples"})
		std::filesystem::create_directories(out / dir);
	int saved = 0;
	for (const auto &log : logs) {
		fuzz::read_xml(log[1]);
		write_file(out / "fuzz_xml" / ("seed-" + std::string(log[0]) + ".xml"), fuzz::save_xml());
		write_file(out / "fuzz_git" / ("seed-" + std::string(log[0])), git_seed(scratch));
		// The first logs one after the other as the history of one repository, whose files
		// change a little from commit to commit as a diver's do; its pack stays below the
		// fuzzer's longest input.
		if (saved++ < 4)
			save_log(history, saved == 1);
	}
	write_index_seeds(scratch, out / "fuzz_git_index");
	write_pack_seeds(history, out / "fuzz_git_pack");
	std::filesystem::remove_all(scratch);
	std::filesystem::remove_all(history);

	// What the program shows is what a diver types back; the first byte picks metric (0) or
	// imperial (1).
	const char *gps = printGPSCoords(47123456, -8500000);
	int n = 0;
	for (const struct units *units : {&SI_units, &IMPERIAL_units}) {
		prefs.units = *units;
		char system = units == &SI_units ? '0' : '1';
		const QString texts[] = {
		    get_depth_string(depth_t{33500}, true, true),
		    get_temperature_string(temperature_t{295150}, true),
		    get_weight_string(weight_t{6500}, true),
		    get_pressure_string(pressure_t{232000}, true),
		    get_volume_string(volume_t{11100}, true),
		    get_gas_string(gasmix{fraction_t{210}, fraction_t{350}}),
		    get_gas_string(gasmix{fraction_t{320}, fraction_t{0}}),
		    get_dive_duration_string(2 * 3600 + 61, "h", "min", "sec", " ", false),
		    get_dive_date_string(1500000000),
		    QString::fromUtf8(gps),
		};
		for (const QString &text : texts)
			write_file(out / "fuzz_texts" / ("seed-" + std::to_string(n++)),
				   std::string(1, system) + text.toStdString());
	}
	free((void *)gps);
	fuzz::reset_log();

	n = 0;
	for (const auto &[separator, text] : text_logs)
		write_file(out / "fuzz_csv_split" / ("seed-" + std::to_string(n++)),
			   std::string(1, separator) + text);
	write_suunto_seeds(out / "fuzz_suunto_samples");
	return 0;
}
