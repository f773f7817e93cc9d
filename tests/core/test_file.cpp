// Opening files: reading whole files, choosing the reader, SQLite probes, zip archives and git
// storage names.
#include "core/file.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/git/git-access.h"
#include "core/import/import-csv.h"
#include "core/parse-xml.h"
#include "core/membuffer.h"
#include "core/save-xml.h"
#include "support/tempdir.h"
#include "xml_helpers.h"

namespace
{

// The tests here write small files of many kinds into a temporary folder, hand them to the reading
// functions and check three things: the status, the error text and what arrived in the global log
// tables. Those tables outlive a single read, so a test that reads several files clears the log
// between them where it counts dives. Error text also collects outside the test, and fetching it
// with get_error_string is part of each check, so that a message is not taken for one of the next
// read. Global settings such as prefs and saved_git_id are pointed at local strings for a while
// and put back before those strings go away.
const char *one_dive_log = "<divelog program='tolvenmark' version='3'><dives><dive date='2017-06-24' "
			   "time='09:05:00'/></dives></divelog>";

class FileTest : public LogTest
{
      protected:
	// GoogleTest makes a new fixture object for each test, so every test starts with a folder of
	// its own and file names may repeat between tests.
	TempDir dir;

	std::string make(const std::string &name, const std::string &content)
	{
		std::string path = dir.file(name);
		write_file(path, content);
		return path;
	}
	// The content is not copied when an entry is added. libzip reads it and writes the archive in
	// zip_close, so entries has to stay alive and unchanged until then. ZIP_TRUNCATE drops an
	// archive already at that path.
	std::string make_zip(const std::string &name,
			     const std::vector<std::pair<std::string, std::string>> &entries)
	{
		std::string path = dir.file(name);
		int err = 0;
		zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
		EXPECT_NE(z, nullptr);
		for (const auto &e : entries) {
			// The last argument 0 tells libzip not to free the buffer, which belongs to the string
			// in entries.
			zip_source_t *src = zip_source_buffer(z, e.second.data(), e.second.size(), 0);
			EXPECT_GE(zip_file_add(z, e.first.c_str(), src, ZIP_FL_OVERWRITE), 0);
		}
		EXPECT_EQ(zip_close(z), 0);
		return path;
	}
	// Returns void because the ASSERT macros leave the function with a plain return. A failure
	// here ends only this helper: the calling test is marked as failed but runs on.
	void make_db(const std::string &path, const char *sql)
	{
		sqlite3 *db = nullptr;
		ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
		ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
		sqlite3_close(db);
	}
};

TEST_F(FileTest, ReadfileGivesTheWholeFileTerminated)
{
	struct memblock mem;
	std::string path = make("a.xml", "hello");
	// The status of a successful read is the number of bytes. The terminating NUL is not counted:
	// "hello" gives 5, and the string comparison below needs a NUL at index 5.
	EXPECT_EQ(readfile(path.c_str(), &mem), 5);
	ASSERT_NE(mem.buffer, nullptr);
	EXPECT_EQ(mem.size, 5u);
	EXPECT_STREQ((const char *)mem.buffer, "hello");
	// The buffer belongs to the caller and has to be freed before mem is used for the next read,
	// which overwrites the pointer.
	free(mem.buffer);

	// An empty file is no failure, but it gives a null buffer and not an empty string, so a caller
	// must test the pointer before using the text.
	EXPECT_EQ(readfile(make("empty.xml", "").c_str(), &mem), 0);
	EXPECT_EQ(mem.buffer, nullptr);
	// A directory is refused with -22, which is -EINVAL on Linux. The buffer is null again, so
	// nothing is left to free after a failed read.
	EXPECT_EQ(readfile(dir.path().c_str(), &mem), -22);
	EXPECT_EQ(mem.buffer, nullptr);
	EXPECT_LT(readfile(dir.file("missing").c_str(), &mem), 0);
	EXPECT_EQ(mem.size, 0u);
}

TEST_F(FileTest, XmlNamesAndUnknownExtensionsAreReadAsXml)
{
	for (const char *name : {"Log.xml", "LOG.XML", "noextension", "dives.tvmk", "backup.BAK"}) {
		// Without this the dives of the earlier names would still be in the table, and a count of
		// 1 would not show that this file was read.
		clear_whole_log();
		std::string path = make(name, one_dive_log);
		EXPECT_EQ(parse_file(path.c_str()), 0) << name;
		EXPECT_EQ(dive_table.nr, 1) << name;
		EXPECT_EQ(get_error_string(), "") << name;
	}
}

TEST_F(FileTest, ForeignFormatsAreRoutedToClearErrors)
{
	struct Case {
		const char *name;
		const char *message;
		// Most messages quote the path, which is checked as well. The DataTrak message has no file
		// name in it, so its case turns this off.
		bool names_file = true;
	} cases[] = {
	    {"dives.LOG", "[Error] File is not a DataTrak file. Aborted", false},
	    {"a.dlf", "it is no Divesoft DLF dive file"},
	    {"a.DIVE", "is not a dive log this program knows"},
	    {"a.lvd", "No dives in the input file"},
	    {"a.csv", "please use Import log file dialog"},
	};
	for (const auto &c : cases) {
		// The same bytes go into each file and fit none of the formats. Only the name differs, so
		// the wording of the error shows which reader the extension chose.
		std::string path = make(c.name, "some bytes");
		EXPECT_EQ(parse_file(path.c_str()), -1) << c.name;
		std::string err = get_error_string();
		EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
		if (c.names_file) {
			EXPECT_NE(err.find(path), std::string::npos) << c.name << ": " << err;
		}
	}
}

// The log as the program writes it.
std::string saved_log()
{
	// The text is copied into the returned string, as b ends with this function. A buffer that was
	// not filled may be null, and an empty literal then takes its place.
	struct membufferpp b;
	save_dives_buffer(&b, false);
	return std::string(b.buffer ? b.buffer : "", b.len);
}

// Files that hold no dive, or are no dive log at all, never end as a read without a word; the
// log stays as it was, its dives, known computers and settings alike.
TEST_F(FileTest, FilesWithoutDivesOrOfNoKnownKindSaySo)
{
	const std::string not_a_log = "' is not a dive log this program knows: ";
	struct Case {
		const char *name;
		std::string content; // SQL for a database
		// Some readers are not reached through parse_file but called directly. A std::function
		// holds both the plain functions and the lambda that passes the path twice.
		std::function<int(const char *)> read;
		std::string message; // after the file's name in quotes; empty: read without a word
		bool database = false;
	} cases[] = {
	    {"ours.xml", "<divelog program='tolvenmark' version='3'><dives/></divelog>", parse_file, ""},
	    {"inventory.xml", "<inventory><item/></inventory>", parse_file,
	     not_a_log + "an XML document whose root element is <inventory>"},
	    {"inventory", "<?xml version='1.0'?>\n<inventory/>", parse_file,
	     not_a_log + "an XML document whose root element is <inventory>"},
	    {"recipes.db", "create table Recipe (Name text, Minutes integer);", parse_file,
	     not_a_log + "a database without the tables of a known dive log program", true},
	    {"empty.db",
	     "create table Dive (DiveId integer primary key, StartTime integer, Note text, Duration "
	     "integer, SourceSerialNumber text, SerialNumber text, Source text, MaxDepth real, "
	     "SampleInterval integer, StartTemperature integer, BottomTemperature integer, StartPressure "
	     "integer, EndPressure integer, SurfacePressure integer, DiveTime integer, ProfileBlob blob, "
	     "TemperatureBlob blob, PressureBlob blob, SampleBlob blob, Deleted integer);",
	     parse_file, "No dives in the Suunto DM5 database '", true},
	    {"junk.dive", std::string(600, 'x'), parse_file,
	     not_a_log + "no dive record of an OSTC Tools file"},
	    {"seabear.csv", "", parse_seabear_log, "Empty file '"},
	    {"seabear.csv", "some junk\nwithout a blank line\n", parse_seabear_log,
	     not_a_log + "a Seabear log has a header, a blank line and then its samples"},
	    {"seabear.csv", "//DIVE NR: 1\n\nTime;Depth\n", parse_seabear_log,
	     "No dives in the input file '"},
	    {"mkvi.txt", "junk\n", [&](const char *path) { return parse_txt_file(path, path); },
	     not_a_log + "a Poseidon MkVI configuration begins with MkVI_Config"},
	    // The generator of a file describes a computer too, which must not join the log's.
	    {"other.uddf",
	     "<?xml version='1.0'?>\n<uddf xmlns='http://www.streit.cc/uddf/3.2/' version='3.2.0'>"
	     "<generator><name>Other Logbook</name><manufacturer id='other'><name>Other Company</name>"
	     "</manufacturer><version>1.2</version></generator><profiledata/></uddf>",
	     parse_file, "No dives in the input file '"},
	};
	const std::string mine = "<divelog program='tolvenmark' version='3'><settings><userid>ABC1</userid>"
				 "<divecomputerid model='Perdix' deviceid='0012abcd' serial='77'/></settings>"
				 "<dives><dive date='2017-06-24' time='09:05:00'/></dives></divelog>";
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_whole_log();
		// The log starts with one dive, a user id and a computer with a serial number, so that the
		// comparison with the saved text also notices a reader that touches settings or computers.
		ASSERT_EQ(parse_xml_buffer("mine.xml", mine.c_str(), 0, &dive_table, nullptr), 0);
		const std::string before = saved_log();
		std::string path = dir.file(c.name);
		// Several cases share the name seabear.csv, so what the case before left there is removed
		// first.
		std::filesystem::remove(path);
		if (c.database)
			make_db(path, c.content.c_str());
		else
			write_file(path, c.content);
		testing::internal::CaptureStderr();
		int ret = c.read(path.c_str());
		std::string stderr_text = testing::internal::GetCapturedStderr();
		std::string err = get_error_string();
		// This holds for the successful case too: a log without dives adds none and does not
		// replace the one already loaded.
		EXPECT_EQ(dive_table.nr, 1);
		// Only the program's own empty log has no message. It counts as read, so the loop goes on
		// before the checks for a failure.
		if (c.message.empty()) {
			EXPECT_EQ(ret, 0);
			EXPECT_EQ(err, "");
			continue;
		}
		EXPECT_EQ(ret, -1);
		EXPECT_EQ(saved_log(), before);
		// Messages that begin with the text name the file at their end.
		std::string expected = c.message.compare(0, 2, "' ") == 0 ? "'" + path + c.message
				       : c.message.back() == '\''	  ? c.message + path + "'"
									  : c.message;
		// A message that starts with a quote and a blank gets the path in front, as in '<path>' is
		// not a dive log. One that ends in a quote gets the path behind it, so "Empty file '"
		// becomes "Empty file '<path>'".
		EXPECT_EQ(err, expected);
		// libxml2 prints "parser error" to stderr by default. Its absence shows that the user gets
		// one clear message and no parser output beside it.
		EXPECT_EQ(stderr_text.find("parser error"), std::string::npos) << stderr_text;
	}
}

TEST_F(FileTest, UnreadableEmptyAndMissingFiles)
{
	std::string empty = make("empty.xml", "");
	EXPECT_EQ(parse_file(empty.c_str()), -1);
	EXPECT_EQ(get_error_string(), "Empty file '" + empty + "'");

	EXPECT_EQ(parse_file(dir.path().c_str()), -1);
	EXPECT_EQ(get_error_string(), "Failed to read '" + dir.path() + "'");

	// libxml2's own file functions take "-" for standard input. Here it has to fail like any other
	// file name that is not there, and not wait for input.
	EXPECT_EQ(parse_file("-"), -1);
	EXPECT_EQ(get_error_string(), "Failed to read '-'");

	std::string bad = make("bad.xml", "not < xml");
	EXPECT_EQ(parse_file(bad.c_str()), -1);
	EXPECT_EQ(get_error_string(), "Failed to parse '" + bad + "'");
}

TEST_F(FileTest, MissingDefaultLogIsNoError)
{
	std::string path = dir.file("first-start.xml");
	// The preference will point into the local string path, so the old pointer is kept and put
	// back before the test ends. The missing file is accepted because its name equals the default
	// one.
	const char *old = prefs.default_filename;
	prefs.default_filename = path.c_str();
	EXPECT_EQ(parse_file(path.c_str()), 0);
	prefs.default_filename = old;
	EXPECT_EQ(get_error_string(), "");
}

// A default log that is there but cannot be read must not open as an empty log, which the
// next save would write over it.
TEST_F(FileTest, UnreadableDefaultLogIsAnError)
{
	std::string path = dir.file("log.xml");
	// A directory at that path exists but cannot be read as a file. Unlike a file without read
	// permission, this also works when the tests run as root.
	std::filesystem::create_directory(path);
	const char *old = prefs.default_filename;
	prefs.default_filename = path.c_str();
	EXPECT_EQ(parse_file(path.c_str()), -1);
	prefs.default_filename = old;
	EXPECT_EQ(get_error_string(), "Failed to read '" + path + "'");
}

// An XML file is read in pieces, and gives what its text gives: also where libxml2's reads (of
// 4000 bytes) cut a character or the web service's mark apart, after a NUL byte, and where the
// document is read whole.
TEST_F(FileTest, XmlFileGivesWhatItsTextGives)
{
	std::string dives;
	// The loop ends once the text has at least 20000 bytes, so reads of 4000 bytes meet several
	// boundaries inside the dives.
	for (int i = 0; dives.size() < 20000; i++) {
		dives +=
		    "<dive number='" + std::to_string(i + 1) + "' date='2017-06-24' time='09:05:00'><notes>";
		// One round adds characters of 1, 2, 3 and 4 bytes, 10 bytes together, so each note has
		// 200 bytes in which a boundary can fall inside a character.
		for (int k = 0; k < 20; k++)
			dives += "a\xc3\xa9\xe2\x98\xba\xf0\x9f\x90\xa0";
		dives +=
		    "</notes><divecomputer><sample time='0:10 min' depth='1.5 m'/></divecomputer></dive>";
	}
	const std::string head = "<divelog program='tolvenmark' version='3'><dives>";
	const std::string log = head + dives + "</dives></divelog>";
	// The dives are XML escaped as text inside the outer element, so they are decoded twice:
	// A&amp;amp;B becomes A&amp;B in the outer document and A&B in the inner one.
	const std::string answer =
	    "<DIVELOGSDATA>&lt;DIVE&gt;&lt;DATE&gt;2017-06-24&lt;/DATE&gt;&lt;LOGNOTES&gt;"
	    "A&amp;amp;B&lt;/LOGNOTES&gt;&lt;/DIVE&gt;</DIVELOGSDATA>";
	struct Case {
		std::string what, text;
		int result;
	};
	// The moved logs shift the same dives by 1 and 5 bytes, so the reads cut at other places. The
	// text with a NUL gives its length, 6, as the constructor would otherwise stop at the NUL.
	// Cutting 9 of the 10 characters of the closing tag leaves a lone "<". The long note has 11 <<
	// 20, or 11534336, bytes.
	std::vector<Case> cases = {
	    {"the log", log, 0},
	    {"moved by a byte", head + " " + dives + "</dives></divelog>", 0},
	    {"moved by five bytes", head + "     " + dives + "</dives></divelog>", 0},
	    {"Latin-1 after the first read",
	     head + dives + "<dive date='2017-06-25'><notes>caf\xe9</notes></dive>" + "</dives></divelog>",
	     0},
	    {"a NUL byte ends the text", log + std::string("\0<junk", 6), 0},
	    {"cut off", log.substr(0, log.size() - 9), -1},
	    {"not XML", std::string(9000, 'x'), -1},
	    {"the mark in a well-formed log", head + dives + "<!-- <DIVELOGSDATA> --></dives></divelog>", -1},
	    {"markup in an entity: read whole",
	     "<!DOCTYPE divelog [<!ENTITY d \"<dive date='2017-06-24'><notes>in</notes></dive>\">]>" + head +
		 dives + "&d;</dives></divelog>",
	     0},
	    {"a text longer than libxml2 joins from pieces",
	     head + "<dive date='2017-06-24'><notes>" + std::string(11 << 20, 'n') +
		 "</notes></dive></dives></divelog>",
	     0},
	};
	// The mark <DIVELOGSDATA> has 14 characters. After 3986 bytes it ends exactly at the 4000-byte
	// boundary, after 4000 it starts the second read, and between them it is cut: after 3990
	// bytes, 10 characters come in the first read and 4 in the second.
	for (size_t before = 3986; before <= 4000; before++)
		cases.push_back({"the mark after " + std::to_string(before) + " bytes",
				 std::string(before, 'x') + answer, 0});

	std::string path = dir.file("log.xml");
	for (const Case &c : cases) {
		clear_whole_log();
		testing::internal::CaptureStderr();
		// Parsing the text from memory comes first and sets what the file must give. Both runs use
		// the same path, because error messages contain it.
		EXPECT_EQ(
		    parse_xml_buffer(path.c_str(), c.text.c_str(), (int)c.text.size(), &dive_table, nullptr),
		    c.result)
		    << c.what;
		// Log and error are both fetched before the log is cleared for the second run, which must
		// start from the same state.
		std::string text_log = saved_log(), text_error = get_error_string();
		clear_whole_log();
		write_file(path, c.text);
		EXPECT_EQ(parse_file(path.c_str()), c.result) << c.what;
		// The output is dropped: broken cases may print parser messages, and only the collected
		// error text is compared.
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(get_error_string(), text_error) << c.what;
		EXPECT_EQ(saved_log(), text_log) << c.what;
		// Two empty logs would also be equal, so cases that succeed must have brought in at least
		// one dive.
		if (!c.result) {
			EXPECT_GT(dive_table.nr, 0) << c.what;
		}
	}
}

// A file is read as it was when it was opened: one that became shorter is a failed read that
// adds nothing, bytes added later are not read.
TEST_F(FileTest, XmlFileThatChangesWhileReadIsReadAsItWas)
{
	std::string path = make("log.xml", one_dive_log);
	struct filepieces file;
	ASSERT_EQ(open_pieces(path.c_str(), &file), 0);
	// The file is rewritten in place, so the open descriptor sees the longer content. Had the
	// added element been read, it would follow the root element and make the document malformed.
	write_file(path, std::string(one_dive_log) + "<junk/>");
	EXPECT_EQ(parse_xml_file(path.c_str(), &file, &dive_table, nullptr), 0);
	close_pieces(&file);
	EXPECT_EQ(dive_table.nr, 1);

	clear_whole_log();
	ASSERT_EQ(open_pieces(path.c_str(), &file), 0);
	// Only 20 bytes remain of a file that was longer when it was opened, so the promised content
	// cannot be delivered in full.
	write_file(path, std::string(one_dive_log).substr(0, 20));
	EXPECT_EQ(parse_xml_file(path.c_str(), &file, &dive_table, nullptr), -1);
	EXPECT_EQ(get_error_string(), "Failed to read '" + path + "'");
	EXPECT_EQ(dive_table.nr, 0);
	char buf[64];
	// Going back to the start works even after the failed read. The read that follows has room for
	// 64 bytes but finds the file too short, and reports -1 with errno EIO, not a short count.
	ASSERT_EQ(rewind_pieces(&file), 0);
	EXPECT_EQ(read_pieces(&file, buf, sizeof(buf)), -1);
	EXPECT_EQ(errno, EIO);
	close_pieces(&file);

	EXPECT_EQ(open_pieces(dir.path().c_str(), &file), -EINVAL);
	// After a failed open the descriptor is -1, so there is nothing to close.
	EXPECT_EQ(file.fd, -1);
}

TEST_F(FileTest, KnownDatabaseIsRecognisedBySchema)
{
	// A Dive table with both blob columns is DM5: its dive query names columns DM4 lacks, so
	// the DM4 reader would fail on it.
	std::string path = dir.file("dm5.SQL");
	// The table has the columns that mark the format but not the others the dive query names. The
	// query therefore fails, and the error text shows which reader was chosen.
	make_db(path, "create table Dive (id integer, ProfileBlob blob, SampleBlob blob);");
	testing::internal::CaptureStderr();
	EXPECT_EQ(parse_file(path.c_str()), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Database query failed '" + path + "'.\n");
	std::string err = get_error_string();
	EXPECT_EQ(err, "Failed to read all dives of the Suunto DM5 database '" + path + "'") << err;

	// The Diving Log reader gets the file: it has no Logbook table to read.
	std::string dl = dir.file("log.db");
	make_db(dl, "create table DBInfo (PrgName text);");
	testing::internal::CaptureStderr();
	EXPECT_EQ(parse_file(dl.c_str()), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Database query failed '" + dl + "'.\n");
	EXPECT_EQ(get_error_string(), "Failed to read all dives of the Diving Log database '" + dl + "'");
}

TEST_F(FileTest, DatabaseNamesWithUriCharactersAreProbed)
{
	// The database is opened by URI: these characters must not change the path.
	// The Diving Log reader names the file it failed on: the one asked for.
	testing::internal::CaptureStderr();
	// In a URI "?" starts the query, "#" the fragment and "%" an escape: unescaped, 100%25.db
	// would be looked up as 100%.db. The others hold a blank and bytes outside ASCII.
	for (const char *name : {"a?b.db", "c#d.db", "100%25.db", "my dives.db", "caf\xc3\xa9.db"}) {
		std::string path = dir.file(name);
		make_db(path, "create table DBInfo (PrgName text);");
		EXPECT_EQ(parse_file(path.c_str()), -1) << name;
		EXPECT_EQ(get_error_string(),
			  "Failed to read all dives of the Diving Log database '" + path + "'");
	}
	// A path may start with two slashes; that is no URI authority.
	std::string path = "/" + dir.file("twice.db");
	// Put straight behind "file:", a path like //some/dir/twice.db would make "some" the host
	// name. As a plain path, Linux treats the two slashes as one.
	make_db(path, "create table DBInfo (PrgName text);");
	EXPECT_EQ(parse_file(path.c_str()), -1);
	EXPECT_EQ(get_error_string(), "Failed to read all dives of the Diving Log database '" + path + "'");
	testing::internal::GetCapturedStderr();
}

// A database is no XML: the XML reader's errors about it would only confuse.
TEST_F(FileTest, UnknownDatabaseIsNoDiveLog)
{
	std::string path = dir.file("other.db");
	make_db(path, "create table Something (x integer);");
	testing::internal::CaptureStderr();
	EXPECT_EQ(parse_file(path.c_str()), -1);
	// Nothing on stderr means that no query was tried and failed, and that the XML parser did not
	// see the file.
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(get_error_string(),
		  "'" + path +
		      "' is not a dive log this program knows: a database without the tables "
		      "of a known dive log program");
}

TEST_F(FileTest, HotJournalOfAForeignDatabaseIsNeverRolledBack)
{
	std::string path = dir.file("crashed.db");
	// The 400 rows of 2000 bytes make about 800000 bytes, far more than the writer's small page
	// cache below can hold.
	make_db(path, "create table Dive (SampleBlob blob); create table t (v blob);"
		      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 400) "
		      "insert into t select zeroblob(2000) from n;");
	// A writer that dies in the middle of its transaction leaves a hot journal behind.
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		sqlite3 *db = nullptr;
		sqlite3_open(path.c_str(), &db);
		// With room for only 5 pages, the update has to write changed pages to the database before
		// any commit. SQLite must first save their old content in the journal, and the missing
		// commit leaves both files in that state.
		sqlite3_exec(db, "pragma cache_size=5; begin; update t set v = randomblob(2000);", nullptr,
			     nullptr, nullptr);
		// _exit ends the child without closing the database, which would roll back and remove the
		// journal, and without running the rest of the tests a second time.
		_exit(0);
	}
	int status = 0;
	// Once the child is gone its locks are released and neither file changes any more, so the
	// copies taken below are a fixed reference.
	waitpid(pid, &status, 0);
	std::string journal = path + "-journal";
	if (!std::filesystem::exists(journal))
		GTEST_SKIP() << "SQLite left no journal behind";
	std::string before = read_file(path);
	std::string journal_before = read_file(journal);

	EXPECT_EQ(parse_file(path.c_str()), -1);
	get_error_string();
	// An ordinary SQLite open would roll the hot journal back on the first read, which rewrites
	// the database and removes the journal. Both must stay byte for byte, as they belong to
	// another program.
	EXPECT_EQ(read_file(path), before);
	EXPECT_EQ(read_file(journal), journal_before);
}

// A few kilobytes that SQLite would turn into gigabytes on every read: refused before any.
TEST_F(FileTest, DatabaseThatComputesItsValuesIsRefused)
{
	// The first column is computed on each read, the second when a row is stored, and it sits in a
	// table beside Dive. Neither table has rows, so the refusal must come from the schema and not
	// from a value that was read.
	const char *tables[] = {
	    "create table Dive (SampleBlob blob, big blob as (zeroblob(1000000000)));",
	    "create table Dive (SampleBlob blob); create table t (a int, b text as (printf('%.*c', "
	    "1000000000, 'x')) stored);",
	};
	for (const char *sql : tables) {
		SCOPED_TRACE(sql);
		std::string path = dir.file("computed.db");
		// Both rounds use the same file name, and creating the table Dive again in the old
		// database would fail.
		std::filesystem::remove(path);
		make_db(path, sql);
		EXPECT_EQ(parse_file(path.c_str()), -1);
		EXPECT_EQ(get_error_string(), "The database '" + path +
						  "' computes values while it is read, which no dive log "
						  "does: it is not read");
		EXPECT_EQ(dive_table.nr, 0);
	}
}

TEST_F(FileTest, ZipArchivesOfXmlLogs)
{
	std::string path =
	    make_zip("dives.zip", {{"dives.xml", one_dive_log}, {"pictures/a.jpg", "\xff\xd8 jpeg"}});
	// The result tells three cases apart: 1 for an archive that gave dives, -1 for an archive that
	// gave none, and 0 for a file that is no zip archive. The picture beside the log does no harm.
	EXPECT_EQ(try_to_open_zip(path.c_str()), 1);
	EXPECT_EQ(dive_table.nr, 1);
	// try_to_open_zip has already put the dive into the log, so it is cleared before the same
	// archive is read through parse_file.
	clear_whole_log();
	EXPECT_EQ(parse_file(path.c_str()), 0);
	EXPECT_EQ(dive_table.nr, 1);

	std::string pictures = make_zip("pics.SDE", {{"pictures/a.jpg", "jpeg"}});
	// Here no entry is broken, there is just no log among them. An archive that yields no dives is
	// still an error.
	EXPECT_EQ(parse_file(pictures.c_str()), -1);
	EXPECT_EQ(get_error_string(), "No dives in the input file '" + pictures + "'");

	std::string tiny = make_zip("tiny.dld", {{"x", "<"}});
	EXPECT_EQ(try_to_open_zip(tiny.c_str()), -1) << "a one-byte entry is read and fails to parse";
	EXPECT_NE(get_error_string().find("No dives in the input file '" + tiny + "'"), std::string::npos);

	// an archive whose only entries cannot be read fails as a whole; readable ones are kept
	std::string broken = make_zip("broken.zip", {{"a.xml", "not a log"}, {"b.xml", "<divelog"}});
	clear_whole_log();
	EXPECT_EQ(parse_file(broken.c_str()), -1);
	EXPECT_NE(get_error_string().find("No dives in the input file"), std::string::npos);
	std::string mixed = make_zip("mixed.zip", {{"a.xml", "not a log"}, {"b.xml", one_dive_log}});
	// One readable entry is enough for success, but the error about the other one is kept for the
	// user.
	EXPECT_EQ(try_to_open_zip(mixed.c_str()), 1);
	EXPECT_NE(get_error_string(), "") << "the unreadable entry is reported";
	EXPECT_EQ(dive_table.nr, 1);
	clear_whole_log();

	std::string notzip = make("fake.zip", one_dive_log);
	clear_whole_log();
	// 0 adds nothing and leaves the file to the next reader, so parse_file can read this XML log
	// despite its name, and the count below is 1 and not 2.
	EXPECT_EQ(try_to_open_zip(notzip.c_str()), 0);
	EXPECT_EQ(parse_file(notzip.c_str()), 0);
	EXPECT_EQ(dive_table.nr, 1);
}

TEST_F(FileTest, ZipEntriesAreCappedInSize)
{
	// One byte over the limit is the smallest size that must be refused. Blanks compress well, so
	// the archive itself stays small.
	std::string big(ZIP_ENTRY_LIMIT + 1, ' ');
	std::string path = make_zip("big.zip", {{"big.xml", big}});
	big.clear();
	// clear keeps the memory of the string. This asks for it to be given back before the archive
	// is read.
	big.shrink_to_fit();
	EXPECT_EQ(parse_file(path.c_str()), -1);
	EXPECT_EQ(get_error_string(), "Zip archive '" + path + "' holds more data than can be read");
}

TEST_F(FileTest, GitNamesGoToTheGitStorage)
{
	// The part in brackets is the branch and the part before it the repository, here a folder that
	// does not exist.
	std::string name = dir.file("nothing") + "[main]";
	EXPECT_EQ(parse_file(name.c_str()), -1);
	// The folder is named, not the branch: that is what the diver can look for.
	EXPECT_EQ(get_error_string(), "Unable to open git repository at '" + dir.file("nothing") + "'");

	// A local folder stands in for the cloud address, so that nothing goes to the network.
	const char *old = prefs.cloud_git_url;
	std::string cloud = dir.file("cloud");
	prefs.cloud_git_url = cloud.c_str();
	std::string cloud_name = cloud + "/a@b[a@b]";
	EXPECT_EQ(parse_file(cloud_name.c_str()), -1);
	EXPECT_EQ(get_error_string(), "") << "an unusable cloud repository is not reported again";
	// With no usable repository there is no branch tip to compare, and the answer is 1, the same
	// as for a branch that still has to be loaded. The two output pointers may be null.
	EXPECT_EQ(check_git_sha(cloud_name.c_str(), nullptr, nullptr), 1);
	prefs.cloud_git_url = old;
}

TEST_F(FileTest, BranchTipAlreadyLoadedIsNotLoadedAgain)
{
	git_libgit2_init();
	std::string repo = dir.file("repo");
	int status = 0;
	// The identity is given on the command line so that the commit does not depend on the git
	// settings of the machine, and an empty commit is enough to have a branch tip.
	run_command("git init -q -b main '" + repo + "' && git -C '" + repo +
			"' -c user.name=t -c user.email=t@t commit -q --allow-empty -m first",
		    &status);
	ASSERT_EQ(status, 0);
	std::string sha = run_command("git -C '" + repo + "' rev-parse HEAD");
	// The command's output ends in a line break, which has to go: the id is compared as text and
	// must be exactly 40 characters.
	while (!sha.empty() && (sha.back() == '\n' || sha.back() == '\r'))
		sha.pop_back();
	ASSERT_EQ(sha.size(), 40u);
	std::string name = repo + "[main]";

	const char *old = saved_git_id;
	saved_git_id = "0000000000000000000000000000000000000000";
	EXPECT_EQ(check_git_sha(name.c_str(), nullptr, nullptr), 1);

	// saved_git_id only borrows the text of sha, so the old pointer has to be back in place before
	// the test ends.
	saved_git_id = sha.c_str();
	git_repository *git = nullptr;
	const char *branch = nullptr;
	// 0 means the branch tip is the commit already loaded. The repository and the branch name are
	// handed out all the same, and the caller has to free both.
	EXPECT_EQ(check_git_sha(name.c_str(), &git, &branch), 0);
	ASSERT_NE(git, nullptr);
	ASSERT_NE(git, unusable_git_repository);
	EXPECT_STREQ(branch, "main");
	git_repository_free(git);
	free((void *)branch);

	// Loading can be skipped only while the log in memory has no unsaved changes, so the flag is
	// set by hand for both halves of the test.
	dive_list_changed = 0;
	testing::internal::CaptureStderr();
	EXPECT_EQ(parse_file(name.c_str()), 0);
	std::string said = testing::internal::GetCapturedStderr();
	// The status is 0 for a real load as well, so only this message shows that the load was
	// skipped.
	EXPECT_NE(said.find("already have loaded SHA " + sha + " - don't load again"), std::string::npos)
	    << said;
	EXPECT_EQ(get_error_string(), "");

	dive_list_changed = 1;
	testing::internal::CaptureStderr();
	parse_file(name.c_str());
	said = testing::internal::GetCapturedStderr();
	EXPECT_EQ(said.find("already have loaded"), std::string::npos)
	    << "unsaved changes load the branch again";
	// The outcome of this second load is not checked, so its error text is fetched and dropped.
	get_error_string();
	dive_list_changed = 0;
	saved_git_id = old;
	git_libgit2_shutdown();
}

} // namespace
