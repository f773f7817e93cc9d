// Writes the seed corpora of the XML and git targets: small logs read and written again by our
// own writers (the XML one, and the git storage into a scratch repository whose tree becomes the
// git target's text), plus the texts our formatters show for the text parsers' target, text logs
// for the record and cell splitting, sample blobs laid out as Suunto's DM4 and DM5 keep them, small
// databases of the foreign dive log programs built with the readers' test fixtures, and text logs
// for the CSV imports and the Poseidon MkVI reader.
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
#include "tests/core/import/db_fixtures.h"

#include <git2.h>
#include <git2/sys/index.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace
{

// Pairs of a seed name and the log as XML. The order matters to main: the first four logs become
// the commits of the history repository, the first three fill the zip archives, and the last one
// is what the scratch repository holds when the index seeds are made.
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

// Replaces an existing file. The directory must exist already, as the stream does not create it.
// Binary mode and the string's own length keep NUL bytes and line ends as they are.
void write_file(const std::filesystem::path &path, const std::string &text)
{
	std::ofstream(path, std::ios::binary) << text;
}

// The tree of the branch's tip as the git target's text.
fuzz::git_files tree_files(const std::string &dir)
{
	// The paths collected here are full paths from the root of the tree, in the order the walk
	// meets them.
	fuzz::git_files files;
	git_repository *repo = nullptr;
	git_object *tree = nullptr;
	// The "^{tree}" suffix peels the commit at the tip of main to its tree, which is what makes
	// the cast to git_tree below valid.
	if (git_repository_open(&repo, dir.c_str()) || git_revparse_single(&tree, repo, "main^{tree}"))
		abort();
	// The walk takes a plain C callback, so the lambda can capture nothing and gets the repository
	// and the output list through this struct.
	struct walk {
		git_repository *repo;
		fuzz::git_files *files;
	} w = {repo, &files};
	git_tree_walk((git_tree *)tree, GIT_TREEWALK_PRE,
		      [](const char *root, const git_tree_entry *entry, void *data) {
			      auto *w = static_cast<walk *>(data);
			      // Returning 0 continues the walk, and in pre-order it then descends into a
			      // subtree. Directories need no entry of their own, since they show up in the
			      // paths of their files.
			      if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB)
				      return 0;
			      git_blob *blob = nullptr;
			      if (git_blob_lookup(&blob, w->repo, git_tree_entry_id(entry)))
				      abort();
			      // The root argument is the directory's path with its trailing slash, or empty at
			      // the top, so adding the entry name gives the whole path. The content is taken
			      // by its size, not up to a first NUL.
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
	// Without fresh, the log is saved as a further commit in the repository that is already there.
	// This is how main grows a history from several logs.
	if (!fresh) {
		const char *branch = nullptr;
		// The storage is named by its path with the branch in brackets, and the call hands back
		// the branch that the save below needs.
		git_repository *storage =
		    is_git_repository((scratch + "[main]").c_str(), &branch, nullptr, false);
		// A repository that cannot be used is reported by a marker pointer, not by null, so both
		// are tested before the pointer is used.
		if (!storage || storage == unusable_git_repository ||
		    git_save_dives(storage, branch, nullptr, false))
			abort();
		return;
	}
	// Leftovers of an earlier run would otherwise add their commits to the new history.
	std::filesystem::remove_all(scratch);
	git_repository *repo = nullptr;
	git_config *config = nullptr;
	git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
	// Bare means that no work tree is checked out and the object store lies directly in the
	// scratch directory, where write_pack_seeds looks for objects/pack.
	opts.flags = GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_BARE;
	// Names the first branch explicitly, because the default may be configured differently and the
	// other functions here look up main.
	opts.initial_head = "main";
	// The identity goes into the repository's own configuration, which takes precedence over that
	// of the account running the program. The chain stops at the first call that fails.
	if (git_repository_init_ext(&repo, scratch.c_str(), &opts) || git_repository_config(&config, repo) ||
	    git_config_set_string(config, "user.name", "Seed") ||
	    git_config_set_string(config, "user.email", "seed@example.com"))
		abort();
	git_config_free(config);
	git_repository_free(repo);
	// The repository exists now, so the second call takes the path above and makes the first
	// commit.
	save_log(scratch, false);
}

std::string git_seed(const std::string &scratch)
{
	// Starts afresh so that the seed holds this log alone. The scratch repository is left in place
	// afterwards, and write_index_seeds reads it again.
	save_log(scratch, true);
	return fuzz::join_archive(tree_files(scratch));
}

// Reads the whole file byte for byte. A file that cannot be opened gives an empty string, which
// pack_seed takes as a missing half of the pair.
std::string read_file(const std::filesystem::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pack target's input from the only pack in dir: the index's length, the index, the pack.
std::string pack_seed(const std::filesystem::path &dir)
{
	std::string index, pack;
	// The pack's name contains a hash, so the two files are found by extension. Other files that
	// git may put beside them are passed over.
	for (const auto &entry : std::filesystem::directory_iterator(dir)) {
		if (entry.path().extension() == ".idx")
			index = read_file(entry.path());
		else if (entry.path().extension() == ".pack")
			pack = read_file(entry.path());
	}
	if (index.empty() || pack.empty())
		abort();
	// The length is stored with the highest byte first: an index of 1352 bytes, 0x548, gives 00 00
	// 05 48. It tells where the index ends and the pack begins, as the two follow each other
	// without a separator.
	std::string seed(4, '\0');
	for (int i = 0; i < 4; i++)
		seed[i] = (char)(index.size() >> (24 - 8 * i));
	return seed + index + pack;
}

// The history of scratch packed by the library (its deltas name their base by id) and by git
// (by offset).
void write_pack_seeds(const std::string &scratch, const std::filesystem::path &out)
{
	// The library's pack goes into a directory of its own beside the repository, so that pack_seed
	// finds exactly one pack there and the repository keeps its objects as they were for git's
	// turn.
	std::string packed = scratch + "-packed";
	std::filesystem::remove_all(packed);
	std::filesystem::create_directories(packed);
	git_repository *repo = nullptr;
	git_packbuilder *builder = nullptr;
	git_revwalk *walk = nullptr;
	// The walk starts at the tip of main and reaches each commit of the history. Inserting the
	// walk adds the commits together with their trees and blobs, which gives the builder similar
	// versions of the same file to store as deltas.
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
	// Needs the git program on the path. The -a option puts everything into a single pack and -d
	// removes what that makes redundant, which leaves the one pack that pack_seed expects. The
	// quotes keep a scratch path with spaces in one piece.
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
	// The files come from whatever log was saved last to the scratch repository. At least one is
	// needed, as the first and last are used by name below.
	fuzz::git_files files = tree_files(scratch);
	const char *const kinds[] = {"seed-cached-trees", "seed-stale-trees", "seed-version-3"};
	// The kinds build on each other: 0 writes the index as it is, 1 adds an entry after the trees
	// were cached, and 2 marks that entry as extended and adds the conflict record. Each kind
	// starts from a new repository.
	for (int kind = 0; kind < 3; kind++) {
		git_repository *repo = nullptr;
		git_index *index = nullptr;
		git_oid tree;
		if (git_repository_init(&repo, worktree.c_str(), false) || git_repository_index(&index, repo))
			abort();
		for (const auto &file : files) {
			// Adding from a buffer stores the blob in the repository itself, so the files never
			// have to exist in the work tree. Only the path and mode must be filled in.
			git_index_entry entry = {};
			entry.path = file.first.c_str();
			entry.mode = GIT_FILEMODE_BLOB;
			if (git_index_add_from_buffer(index, &entry, file.second.data(), file.second.size()))
				abort();
		}
		// Writing the tree also records the ids of all directories in the index as its cached
		// trees. It must come before the extra entry below, or that entry would be part of them.
		if (git_index_write_tree(&tree, index))
			abort();
		// Adding a path after the trees were cached invalidates the cached trees of the
		// directories it lies in and leaves the others standing, which is the partly outdated
		// state.
		if (kind >= 1) {
			git_index_entry entry = {};
			std::string path = files.back().first + "-new";
			entry.path = path.c_str();
			entry.mode = GIT_FILEMODE_BLOB;
			// This flag lives in the extended flags of an entry, which the index format has only
			// from version 3 on.
			if (kind == 2)
				entry.flags_extended = GIT_INDEX_ENTRY_INTENT_TO_ADD;
			if (git_index_add_from_buffer(index, &entry, "new\n", 4))
				abort();
		}
		if (kind == 2) {
			git_oid id;
			// One blob serves as ancestor, ours and theirs, since the record only needs three
			// valid ids and modes.
			if (git_blob_create_from_buffer(&id, repo, "theirs\n", 7) ||
			    git_index_reuc_add(index, files.front().first.c_str(), GIT_FILEMODE_BLOB, &id,
					       GIT_FILEMODE_BLOB, &id, GIT_FILEMODE_BLOB, &id) ||
			    git_index_set_version(index, 3))
				abort();
		}
		// Up to here the changes are only in memory; this puts them into .git/index, which is read
		// back below as the seed.
		if (git_index_write(index))
			abort();
		git_index_free(index);
		git_repository_free(repo);
		write_file(out / kinds[kind], read_file(worktree + "/.git/index"));
		// Removed at the end of each round, so the next kind does not open the index of the one
		// before.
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

// Appends the lowest byte first whatever the byte order of the machine: 210000 is 0x33450 and
// becomes 50 34 03 00.
void put_le32(std::string &out, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		out += (char)(v >> (8 * i));
}

void put_float(std::string &out, float v)
{
	// Copies the bit pattern instead of converting the value, so 1.0 becomes 0x3F800000 and is
	// written as 00 00 80 3F.
	uint32_t bits;
	memcpy(&bits, &v, sizeof(bits));
	put_le32(out, bits);
}

// The header of the samples target: form (0 records, 1 values), interval, duration and the
// lengths of the temperature and pressure blobs.
std::string samples_head(int form, int interval, int duration, int temperatures, int pressures)
{
	// The six bytes must match what the samples target takes off its input. The duration is low
	// byte first, so 70 becomes 46 00. The target takes the interval modulo 61, so only values up
	// to 60 arrive unchanged, and each blob length has to fit in one byte. Form 2 also means
	// records, with the bit set that asks the target to refuse unknown layouts.
	return std::string{(char)form,	       (char)interval, (char)(duration & 0xff), (char)(duration >> 8),
			   (char)temperatures, (char)pressures};
}

void write_suunto_seeds(const std::filesystem::path &dir)
{
	// Seven samples for each seed. At an interval of 10 s the last one lies at 60 s, inside the 70
	// s given in the headers below.
	const float depths[] = {0.0f, 4.2f, 11.7f, 18.35f, 12.0f, 5.5f, 0.3f};
	// DM5 records of each size its first byte names: depth float at 3, pressure at 7-9,
	// temperature byte 11.
	for (int kind : {1, 2, 3, 4}) {
		// Kind 1 falls through to 16 bytes. The target tells the layout from the first byte of the
		// blob alone, so size and kind have to agree.
		const size_t size = kind == 2 ? 19 : kind == 3 ? 23 : kind == 4 ? 26 : 16;
		std::string seed = samples_head(0, 10, 70, 0, 0);
		for (size_t i = 0; i < 7; i++) {
			// Starts as zeros, so the bytes that are not set below stay 0.
			std::string record(size, '\0');
			record[0] = (char)kind;
			std::string depth;
			put_float(depth, depths[i]);
			// Replaces four bytes by four, which keeps the record at its size and the next record
			// aligned.
			record.replace(3, 4, depth);
			// Falls by 2000 per sample from 210000 to 198000. These values fit in the three bytes
			// that follow, low byte first: 210000 gives 50 34 03.
			const uint32_t pressure = 210000 - 2000 * (uint32_t)i;
			record[7] = (char)pressure;
			record[8] = (char)(pressure >> 8);
			record[9] = (char)(pressure >> 16);
			// The temperatures are 22, 21 and 20, then -2 for the rest. The negative value is
			// stored as the byte 0xFE, so the seed also covers the sign of this field.
			record[11] = (char)(int8_t)(i < 3 ? 22 - i : -2);
			seed += record;
		}
		write_file(dir / ("seed-records-" + std::to_string(kind)), seed);
	}
	// Version 5, timed records; the fourth without a temperature.
	std::vector<db_fixture::suunto::dm5_timed_record> timed_records;
	// The first record has a step of 0 and the others 10 each, which adds up to 60 s and stays
	// within the duration of 70 s. The temperature falls by half a degree per record from 24.5.
	for (size_t i = 0; i < 7; i++)
		timed_records.push_back({(uint16_t)(i ? 10 : 0), depths[i],
					 i == 3 ? db_fixture::suunto::dm5_none : 24.5f - 0.5f * (float)i});
	const std::vector<uint8_t> blob = db_fixture::suunto::dm5_timed_blob(5, timed_records);
	// Form 2 turns on the refusal of unknown layouts. Version 5 is a known one, so the target
	// still expects this blob to be accepted.
	const std::string timed = samples_head(2, 10, 70, 0, 0) + std::string(blob.begin(), blob.end());
	write_file(dir / "seed-records-5", timed);
	// DM4: one temperature byte and one int32 pressure per sample, then the float depths.
	std::string temperatures, pressures, profile;
	// Temperatures run from 20 down to 14 and pressures from 200000 down to 182000, one of each
	// per depth.
	for (size_t i = 0; i < 7; i++) {
		temperatures += (char)(20 - i);
		put_le32(pressures, 200000 - 3000 * (uint32_t)i);
		put_float(profile, depths[i]);
	}
	// Seven temperatures take 7 bytes and seven int32 pressures 28, the two lengths in the header.
	// The depths have no length, because the target takes all that is left as the profile, so they
	// must come last. At 20 s per sample the last one lies at 120 s of 140 s.
	write_file(dir / "seed-values", samples_head(1, 20, 140, 7, 28) + temperatures + pressures + profile);
	// With both lengths 0 the target passes blobs marked as not present, so this seed covers a
	// dive that has depths and nothing else.
	write_file(dir / "seed-values-depths-only", samples_head(1, 20, 140, 0, 0) + profile);
}

// One dive each, with samples, gases and texts, in the tables the readers' tests build. Pages of
// 512 bytes keep each file at a few KiB.
void write_database_seeds(const std::filesystem::path &dir)
{
	using namespace db_fixture;
	// The start time that both Suunto dives below share, as text to be put into their SQL.
	const std::string ticks = suunto::dive_ticks;
	// Each entry is a seed name and the whole SQL script for it: the schema first, then the rows
	// of the dive.
	const std::pair<const char *, std::string> databases[] = {
	    {"dm4", std::string(suunto::dm4_schema) + "insert into Dive values (7, " + ticks +
			", 'Reef', 70, '1234', 'D9', 18.5, 10, 25, 20, 200000, 50000, 232000, 1, 2400, " +
			suunto::floats({0.0f, 5.5f, 12.25f, 18.5f, 9.0f, 3.0f, 0.0f}) +
			", X'16151413121110', " +
			suunto::int32s({200000, 190000, 180000, 170000, 160000, 150000, 140000}) +
			");"
			"insert into DiveMixture values (1, 7, 32, 0, 12.0, 210000, 60000), "
			"(2, 7, 21, 35, 12.0, null, null);"
			"insert into DiveTag values (1, 7, 'Wreck'), (2, 7, 'Night');"
			"insert into Mark values (1, 20, 258, 270, 7), (2, 30, 3, 0, 7);"},
	    {"dm5",
	     std::string(suunto::dm5_schema) +
		 "insert into Dive (DiveId, StartTime, Note, Duration, SourceSerialNumber, SerialNumber, "
		 "Source, MaxDepth, SampleInterval, SurfacePressure, DiveTime, SampleBlob) "
		 "values (4, " +
		 ticks + ", 'Deep', 50, '99', '7654321', 'Suunto D6i', 30.0, 10, 101325, 1500, " +
		 suunto::dm5_blob(3, 23,
				  {{0.0f, 200000, {0, 22}},
				   {12.0f, 190000, {0, 20}},
				   {30.0f, 180000, {0, 15}},
				   {5.0f, 170000, {0, 16}},
				   {0.0f, 160000, {0, 18}}}) +
		 ");"
		 "insert into DiveMixture values (10, 4, 21, 0, 0, '', 12.0, 200000, 50000), "
		 "(11, 4, 18, 45, 0, 'Trimix', 0, null, 100000), (12, 4, 50, 0, 0, '', 11.1, 200000, "
		 "100000);"
		 "insert into DiveGasChange values (1, 11, 10), (2, 12, 30);"
		 "insert into Mark values (1, 20, 258, 270, 4);"
		 "insert into DiveTag values (1, 4, 'Deep');"},
	    {"shearwater", shearwater::schema() + shearwater::dive_row(1, 7) +
			       "update dive_info set location = 'Bay', site = 'North', buddy = 'Ann', "
			       "notes = 'Calm' where diveId = 1;" +
			       shearwater::record(1, 0, "0", "0.21", "0") +
			       shearwater::record(1, 10, "12.5", "0.21", "0", 1, "1000", "500") +
			       shearwater::record(1, 20, "30.25", "0.5", "0") +
			       shearwater::record(1, 30, "6", "0.21", "0.35", 0) +
			       shearwater::record(1, 40, "0", "0.5", "0")},
	    {"cobalt",
	     std::string(cobalt::schema) + cobalt::dive_row(5, "'778899'") +
		 "insert into GasMixes (DiveID, FO2, FHe, StartingPressure, EndingPressure, TankSize, "
		 "TankPressure) values (5, 32, 0, 3000, 500, 80, 3000), (5, 18, 45, 3000, 0, 80, "
		 "3000);" +
		 cobalt::list_item(1, 5, 4, "'Ann'") + cobalt::list_item(2, 5, 3, "'20 ft'") +
		 cobalt::list_item(3, 5, 0, "'Bay'") + cobalt::list_item(4, 5, 1, "'North'") +
		 "insert into TrackPoints (DiveId, runtime, DepthPressure, Temperature) values (5, 1, "
		 "1500, 68), (5, 2, 3026, 66), (5, 3, 2000, 66), (5, 4, 1013, 67);"},
	    {"divinglog",
	     std::string(divinglog::schema) + divinglog::dive_row(3) +
		 "update Logbook set Country = 'Egypt', City = 'Hurghada', Place = 'Reef', Buddy = 'Ann', "
		 "Comments = 'Calm', Depth = 30.55, Divetime = 45, Divemaster = 'Omar', Airtemp = 28, "
		 "Watertemp = 24, Weight = 6.5, Divesuit = 'Wet 5mm', Visibility = '2', SupplyType = '1', "
		 "TankSize = 12, PresS = 200, PresE = 50, PresW = 232, O2 = 32, DblTank = 1, "
		 "ProfileInt = 10, Profile = '010000010000' || '003251100000' || '00000000000', "
		 "Profile2 = '21518000045' || '21417501040', "
		 "Profile3 = '00000000072000' || '00000000075000', "
		 "Profile4 = '010000000' || '003002006', "
		 "Profile5 = '1001101200000012313' || '0000000000000000000';"
		 "insert into Tank (LogID, TankID, TankSize, PresS, O2, He) values (3, 2, 0, 200, 50, 0), "
		 "(3, 1, 11.1, 210, 18, 45);"},
	};
	const std::string path = std::filesystem::temp_directory_path() / "tvm-fuzz-seed.db";
	for (const auto &[name, sql] : databases) {
		// All the databases are built at the same path in turn. A file left from the previous one
		// would already contain tables.
		std::filesystem::remove(path);
		std::string error = make_database(path, "pragma page_size = 512;" + sql);
		// An empty string means success; otherwise it holds the message, printed with the name of
		// the database to show which script failed.
		if (!error.empty()) {
			fprintf(stderr, "%s: %s\n", name, error.c_str());
			abort();
		}
		write_file(dir / ("seed-" + std::string(name)), read_file(path));
	}
	std::filesystem::remove(path);
}

// The configuration, a NUL and the samples: depth, setpoint, sensors, no-decompression limit,
// temperature, pressures, a gas change and events.
const char *const mkvi_logs[] = {
    "MkVI_Config\nDive started at: 2017-6-24 9:5:0\nRig Serial number: 4711\nHelium percentage: 35\n"
    "Nitrogen percentage: 44\nFirmware: 1.2.3\nBattery: 3.9 V\n",
    "0,0,1\n0,8,0\n0,20,70\n0,6,71\n0,7,69\n0,39,110\n0,13,200\n0,14,180\n10,8,20\n10,37,5\n"
    "10,85,35\n10,86,21\n20,8,40\n20,11,0\n20,25,3\n30,22,2\n30,31,0\n49151,3,0\n",
    "MkVI_Config\r\nDive started at: 2016-12-31 23:59:59\r\nRig Serial number: 12\r\n"
    "Helium percentage: 0\r\n",
    "0,8,4\r\n5,8,10\r\n5,20,130\r\n10,0,3\r\nnot a record\r\n15,37,0\r\n",
};

// The first byte picks the reader (0-2 the one-line profiles of depth, temperature and pressure,
// then csv, sensuscsv, TolvenmarkCSV, AV1, manual dives, DL7 and Seabear) plus 10 times the
// separator index (0 tab, 1 ",", 2 ";", 3 "|").
const std::pair<char, const char *> csv_logs[] = {
    {0, "x,7,24Jun2017 09:05:00,a,b,c,d,e,0,5.5,10,20.25,12,3,0\n"},
    {1, "x,7,24Jun17 09:05:00,a,b,c,d,e,75,74.5,70,68,68\n"},
    {2, "x,8,1Dec1999 23:59:59,a,b,c,d,e,750,740,731.5,720\n"},
    {23, "0;0.0;24;210;99;0;1.2;1.21;1.19;1\n10;5.2;23;205;80;0;1.2;1.2;1.2;2\n"
	 "20;12.5;21;190;30;2;1.3;1.31;1.29;4\n30;3.0;22;;;0;1.2;;;\n"},
    {14, "no,a,b,y,m,d,h,min,c,time,depth,kelvin,decimals\n5,x,x,2017,06,24,09,05,x,0,1000,298,15\n"
	 "5,x,x,2017,06,24,09,05,x,10,1523,297,65\n5,x,x,2017,06,24,09,05,x,20,1200,298,0\n"},
    {15, "dive number,date,time,duration,maxdepth,...\n"
	 "12,2017-06-24,09:05,45:30 min,20.5,30,24,AL80,200,50,32,5,\"Reef, Egypt\",27.5 34.25,Cy,Ann,5mm,"
	 "4,3,\"first line\nsecond, line\",8,\"boat,night\",\n13,2017-06-25,10:00,40:00 "
	 "min,,,,,12,,,,,,,,,,,,,,\n"},
    {6, "AV1 log\nDiveMode= CCR\n0:00 0,0\nTemp= 24\nNDL= 300\nAlert=Fast\n0:10 5,5\nTemp= 23.5\n"
	"NDL= -1\nDecoSel= 1\n0:20 10\nDecoSel= 0\n"},
    {27, "Nr;Date;Time;Duration;Max;Mean;Site;GPS;Buddy;Notes;Tags;O2;Start\n"
	 "3;24.06.2017;9:30 PM;45;20;10;Reef;27.5 34.25;Ann;\"calm; clear\";boat;32;200\n"
	 "4;2017-06-25;09:05;1:02:03;30;;Wreck;;;;;;\n"},
    {38, "FSH|^~\\&|x\r\nZDH|1234567890123|a|b|c|20170624090500|x\r\nZDP{\r\n|1|2.0|\r\n|10|5.5|\r\nZDP}\r\n"
	 "ZDH|42|a|b|c|20170625101112|x\r\nZDP{\r\n|3|4.0|\r\nZDP}\r\n"},
    {9, "Seabear log\n//DIVE NR: 7\n//Hardware Version: H3\n//Log interval: 10 s\n//Mode: APNEA\n"
	"//Firmware Version: 1.2\n//Serial number: 12345\n//2017-06-24 09:05\n//GF: 30/70\n\n"
	"Time;Depth;Battery;Temperature;NDT;Tank pressure\n0;0.0;3.1;20;99;200\n10;5.0;3.1;19;80;190\n"
	"20;2.0;3.0;19;90;185\n"},
};

// Archives as a diver exports them: logs, and pictures the reader passes over; one stored, one
// deflated.
void write_zip_seeds(const std::vector<std::string> &saved, const std::filesystem::path &dir)
{
	const std::string path = (std::filesystem::temp_directory_path() / "tvm-fuzz-seed.zip").string();
	// Archive 0 stores the logs 0 and 1, archive 1 deflates the logs 1 and 2. So at least three
	// saved logs are needed, and at() throws when there are fewer.
	for (int n = 0; n < 2; n++) {
		int err = 0;
		// Truncating drops the entries of the archive from the round before, which used the same
		// path.
		zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
		if (!z)
			return;
		// libzip reads the buffers only when the archive is closed, so these strings have to live
		// until then. That is why they are declared outside the loop that adds them.
		const std::pair<std::string, std::string> entries[] = {
		    {"dives.xml", saved.at(n)},
		    {"pictures/reef.jpg", "\xff\xd8\xff\xe0 not much of a picture"},
		    {"more/dives.xml", saved.at(n + 1)}};
		for (const auto &[name, bytes] : entries) {
			// The last argument 0 leaves the buffer in our hands: libzip neither copies nor frees
			// it.
			zip_source_t *src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
			const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
			zip_set_file_compression(z, index, n ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
			// a fixed time, so that the seeds come out the same at every run
			zip_file_set_mtime(z, index, 1500000000, 0);
		}
		// The archive is written to disk only here, so the file can be read back only after this
		// call.
		zip_close(z);
		write_file(dir / ("seed-" + std::to_string(n)), read_file(path));
	}
	std::filesystem::remove(path);
}

} // namespace

// Writes all the seeds below the directory given as the only argument. Existing seeds of the same
// name are replaced, and most failures on the way end the program with abort.
int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s <tests/data/fuzz>\n", argv[0]);
		return 2;
	}
	// Set before any log is read, so that dates and times come out the same on any machine.
	setenv("TZ", "UTC", 1);
	// Must come before any other call of libgit2.
	git_libgit2_init();
	std::filesystem::path out = argv[1];
	// Two repositories are needed: scratch is made anew for each log, while history keeps its
	// commits.
	std::string scratch = std::filesystem::temp_directory_path() / "tvm-fuzz-seed.git";
	std::string history = std::filesystem::temp_directory_path() / "tvm-fuzz-seed-history.git";
	// Created up front because write_file does not make directories.
	for (const char *dir :
	     {"fuzz_xml", "fuzz_git", "fuzz_texts", "fuzz_git_pack", "fuzz_git_index", "fuzz_csv_split",
	      "fuzz_suunto_samples", "fuzz_databases", "fuzz_mkvi", "fuzz_csv", "fuzz_zip"})
		std::filesystem::create_directories(out / dir);
	// Counts the logs seen. The test below uses the old value and the argument after it the new
	// one: the first log makes it 1 and starts the history afresh, the next three add a commit
	// each, and from the fifth on the history stays as it is.
	int saved = 0;
	std::vector<std::string> saved_logs;
	for (const auto &log : logs) {
		// The log read here stays in memory for the rest of the round, where the XML writer,
		// git_seed and the history all save that same log.
		fuzz::read_xml(log[1]);
		saved_logs.push_back(fuzz::save_xml());
		write_file(out / "fuzz_xml" / ("seed-" + std::string(log[0]) + ".xml"), saved_logs.back());
		write_file(out / "fuzz_git" / ("seed-" + std::string(log[0])), git_seed(scratch));
		// The first logs one after the other as the history of one repository, whose files
		// change a little from commit to commit as a diver's do; its pack stays below the
		// fuzzer's longest input.
		if (saved++ < 4)
			save_log(history, saved == 1);
	}
	// These three come after the loop because they use what it leaves behind: all the saved texts,
	// the last log in scratch and the four commits in history. The repositories are removed only
	// after that.
	write_zip_seeds(saved_logs, out / "fuzz_zip");
	write_index_seeds(scratch, out / "fuzz_git_index");
	write_pack_seeds(history, out / "fuzz_git_pack");
	std::filesystem::remove_all(scratch);
	std::filesystem::remove_all(history);

	// What the program shows is what a diver types back; the first byte picks metric (0) or
	// imperial (1).
	const char *gps = printGPSCoords(47123456, -8500000);
	// Counts on across both unit systems: the ten texts in metric units become seed-0 to seed-9,
	// those in imperial units seed-10 to seed-19.
	int n = 0;
	for (const struct units *units : {&SI_units, &IMPERIAL_units}) {
		prefs.units = *units;
		// The texts target looks only at the lowest bit of the first byte. The character '0' is
		// 0x30 and even, '1' is 0x31 and odd, so readable digits work as the choice.
		char system = units == &SI_units ? '0' : '1';
		// The values are in the program's own small units, whatever system is shown: 33500 mm is
		// 33.5 m, 295150 mK is 22 °C, 232000 mbar is 232 bar, and a gas of 210 and 350 permille is
		// 21% oxygen with 35% helium. The duration is 2 h, 1 min and 1 s.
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
	// Freed only now, since the coordinates are used in both rounds of the loop.
	free((void *)gps);
	fuzz::reset_log();

	n = 0;
	// Here the first byte is the number itself, not a digit. Building a string of length 1 from it
	// keeps a separator of 0 as a real NUL byte at the front.
	for (const auto &[separator, text] : text_logs)
		write_file(out / "fuzz_csv_split" / ("seed-" + std::to_string(n++)),
			   std::string(1, separator) + text);
	write_suunto_seeds(out / "fuzz_suunto_samples");
	write_database_seeds(out / "fuzz_databases");
	// The table alternates between a configuration and its samples, so it must have an even number
	// of entries: 0 and 1 make seed-0, 2 and 3 make seed-1. The NUL is added as a single
	// character, as a string literal would end before it.
	for (size_t i = 0; i < sizeof(mkvi_logs) / sizeof(mkvi_logs[0]); i += 2)
		write_file(out / "fuzz_mkvi" / ("seed-" + std::to_string(i / 2)),
			   std::string(mkvi_logs[i]) + '\0' + mkvi_logs[i + 1]);
	n = 0;
	// The first byte is again a raw number. For example, 23 means reader 3, csv, with separator 2,
	// the semicolon, and 38 means reader 8, DL7, with separator 3, the bar.
	for (const auto &[first, text] : csv_logs)
		write_file(out / "fuzz_csv" / ("seed-" + std::to_string(n++)), std::string(1, first) + text);
	return 0;
}
