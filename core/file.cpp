#include "core/file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <sqlite3.h>
#include <zip.h>

#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/git/git-access.h"
#include "core/git/git-sync.h"
#include "core/import/import-can.h"
#include "core/import/import-cobalt.h"
#include "core/import/import-csv.h"
#include "core/import/import-divinglog.h"
#include "core/import/import-datatrak.h"
#include "core/import/import-dlf.h"
#include "core/import/import-lvd.h"
#include "core/import/import-shearwater.h"
#include "core/import/import-ostctools.h"
#include "core/import/import-suunto.h"
#include "core/git/load-git.h"
#include "core/parse-xml.h"
#include "core/parse.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-net.h"
#include "core/save-xml.h"
#include "core/units.h"

// Schema probes: a table of this name whose definition mentions the word picks the reader.
static const struct db_probe {
	const char *table;
	const char *word;
	const char *kind;
	int (*reader)(sqlite3 *handle, const char *url, const char *buffer, int size,
		      struct dive_table *table);
} db_probes[] = {
    {"Dive", "SampleBlob", "Suunto DM5", parse_dm5_buffer},
    {"Dive", "ProfileBlob", "Suunto DM4", parse_dm4_buffer},
    {"system", "dbVersion", "Shearwater", parse_shearwater_buffer},
    {"TrackPoints", "DepthPressure", "Atomic Cobalt", parse_cobalt_buffer},
    {"DBInfo", "PrgName", "Diving Log", parse_divinglog_buffer},
};

static int db_test_func(void *, int, char **data, char **)
{
	return data[0] && data[0][0] == '0';
}

static int count_rows(void *count, int, char **data, char **)
{
	*(long *)count = data[0] ? atol(data[0]) : 0;
	return 0;
}

// Generated columns that are computed on every read can make an 8 KB file cost gigabytes.
static bool has_computed_columns(sqlite3 *handle)
{
	long count = 0;
	int ret = sqlite3_exec(handle,
			       "select count(*) from sqlite_master m, pragma_table_xinfo(m.name) c "
			       "where m.type = 'table' and c.hidden in (2, 3)",
			       count_rows, &count, nullptr);
	// A file that is no database fails here as it fails the probes: it is left to them.
	return ret == SQLITE_OK && count > 0;
}

static std::string sqlite_uri(const char *filename)
{
	// Read-only and immutable: SQLite takes no lock and never rolls a journal that lies
	// beside a foreign file back into it.
	// An absolute path gets an empty authority, so a leading "//" stays part of the path.
	std::string uri = filename[0] == '/' ? "file://" : "file:";
	for (const char *p = filename; *p; p++) {
		unsigned char c = (unsigned char)*p;
		if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7f) {
			char hex[4];
			snprintf(hex, sizeof(hex), "%%%02X", c);
			uri += hex;
		} else {
			uri += (char)c;
		}
	}
	uri += "?mode=ro&immutable=1";
	return uri;
}

int try_to_open_db(const char *filename, struct memblock *mem)
{
	sqlite3 *handle = nullptr;
	std::string uri = sqlite_uri(filename);
	int retval = sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
	if (retval) {
		fprintf(stderr, "Database connection failed '%s'.\n", filename);
		sqlite3_close(handle);
		return 1;
	}
	sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
	sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
	sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
	sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
	sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
	// A foreign file may ask for values SQLite builds while reading: no text or blob a real log
	// holds comes near these, and our own queries are short.
	sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, 16 << 20);
	sqlite3_limit(handle, SQLITE_LIMIT_SQL_LENGTH, 1 << 20);
	if (has_computed_columns(handle)) {
		sqlite3_close(handle);
		return report_error(trGettext("The database '%s' computes values while it is read, which "
					      "no dive log does: it is not read"),
				    filename);
	}

	for (const struct db_probe &probe : db_probes) {
		// The table names and words are our own constants, never outside text.
		char *sql =
		    sqlite3_mprintf("select count(*) from sqlite_master where type='table' and name=%Q "
				    "and sql like %Q",
				    probe.table, (std::string("%") + probe.word + "%").c_str());
		retval = sqlite3_exec(handle, sql, &db_test_func, nullptr, nullptr);
		sqlite3_free(sql);
		if (retval == SQLITE_OK) {
			int before = dive_table.nr;
			retval =
			    probe.reader(handle, filename, mem ? (const char *)mem->buffer : nullptr,
					 mem ? (int)std::min(mem->size, (size_t)INT_MAX) : 0, &dive_table);
			sqlite3_close(handle);
			// The dives read before a failure stay in the log.
			if (retval)
				return report_error(
				    trGettext("Failed to read all dives of the %s database '%s'"), probe.kind,
				    filename);
			if (dive_table.nr == before)
				return report_error(trGettext("No dives in the %s database '%s'"), probe.kind,
						    filename);
			return 0;
		}
	}
	// A database of another program is no XML either: only a file that is no database (our
	// own backup) goes on to the XML reader.
	long tables = 0;
	bool database = sqlite3_exec(handle, "select count(*) from sqlite_master", count_rows, &tables,
				     nullptr) == SQLITE_OK;
	sqlite3_close(handle);
	if (database)
		return report_error(trGettext("'%s' is not a dive log this program knows: a database without "
					      "the tables of a known dive log program"),
				    filename);
	return retval ? retval : 1;
}

// One entry, read into memory only and never beyond the limits. Answers the XML reader's result, or
// -1 (reported) when the entry cannot be read; *stop is set when the archive's limits are reached.
static int zip_read(struct zip_file *file, const char *filename, size_t *total, bool *stop)
{
	size_t size = 1024, read_so_far = 0;
	char *mem = (char *)malloc(size);
	if (!mem)
		return report_error("Out of memory reading an entry of '%s'", filename);
	for (;;) {
		zip_int64_t n = zip_fread(file, mem + read_so_far, size - read_so_far - 1);
		if (n < 0) {
			free(mem);
			return report_error(trGettext("Failed to read '%s'"), filename);
		}
		if (n == 0)
			break;
		read_so_far += (size_t)n;
		if (read_so_far > ZIP_ENTRY_LIMIT || *total + read_so_far > ZIP_TOTAL_LIMIT) {
			free(mem);
			*stop = true;
			return report_error(trGettext("Zip archive '%s' holds more data than can be read"),
					    filename);
		}
		size_t want = read_so_far * 3 / 2;
		if (want < read_so_far + 2)
			want = read_so_far + 2;
		if (want > size) {
			char *bigger = (char *)realloc(mem, want);
			if (!bigger) {
				free(mem);
				return report_error("Out of memory reading an entry of '%s'", filename);
			}
			mem = bigger;
			size = want;
		}
	}
	mem[read_so_far] = '\0';
	*total += read_so_far;
	int ret = parse_xml_buffer(filename, mem, (int)read_so_far, &dive_table, nullptr);
	free(mem);
	return ret;
}

// Counts only the entries that were read as logs: an entry that cannot be read or parsed is
// reported and the others are kept.
int try_to_open_zip(const char *filename)
{
	int err = 0;
	struct zip *zip = tolvenmark_zip_open_readonly(filename, ZIP_CHECKCONS, &err);
	if (!zip)
		return 0;
	int success = 0;
	size_t total = 0;
	bool stop = false;
	for (zip_uint64_t index = 0; !stop; index++) {
		struct zip_file *file = zip_fopen_index(zip, index, 0);
		if (!file)
			break;
		const char *name = zip_get_name(zip, index, 0);
		if (name && strstr(name, "pictures/")) {
			zip_fclose(file);
			continue;
		}
		int ret = zip_read(file, filename, &total, &stop);
		zip_fclose(file);
		if (ret == 0)
			success++;
	}
	tolvenmark_zip_close(zip);
	if (stop)
		return -1;
	if (!success)
		return report_error(trGettext("No dives in the input file '%s'"), filename);
	return success;
}

// A reader's answer that hands the file on down the extension table.
static const int not_mine = 1 << 30;

static int read_db(const char *filename, struct memblock *mem)
{
	int ret = try_to_open_db(filename, mem);
	return ret <= 0 ? ret : not_mine;
}

static int read_zip(const char *filename, struct memblock *)
{
	int ret = try_to_open_zip(filename);
	return ret ? ret : not_mine;
}

static int refuse_csv(const char *filename, struct memblock *)
{
	return report_error(trGettext("Cannot open CSV file %s; please use Import log file dialog"),
			    filename);
}

static int read_datatrak(const char *, struct memblock *mem)
{
	return datatrak_import(mem, &dive_table) ? -1 : 0;
}

static int read_ostctools(const char *filename, struct memblock *)
{
	return ostctools_import(filename, &dive_table);
}

static int read_cochran(const char *filename, struct memblock *mem)
{
	int ret = try_to_open_cochran(filename, mem);
	return ret ? ret : not_mine;
}

static int read_depth_profile(const char *, struct memblock *mem)
{
	return try_to_open_csv(mem, CSV_DEPTH);
}

static int read_temperature_profile(const char *, struct memblock *mem)
{
	return try_to_open_csv(mem, CSV_TEMP);
}

static int read_pressure_profile(const char *, struct memblock *mem)
{
	return try_to_open_csv(mem, CSV_PRESSURE);
}

// Readers by extension (compared without regard to case), in the order they are tried; a new reader
// is one row. The rows marked by_buffer are the ones open_by_filename tries for a file already read.
static const struct extension_reader {
	const char *extension;
	int (*read)(const char *filename, struct memblock *mem);
	bool by_buffer;
} extension_readers[] = {
    {"DB", read_db, false},
    {"BAK", read_db, false},
    {"SQL", read_db, false},
    {"DLF", try_to_open_dlf, false},
    {"LOG", read_datatrak, false},
    {"DIVE", read_ostctools, false},
    {"SDE", read_zip, true},
    {"ZIP", read_zip, true},
    {"DLD", read_zip, true},
    {"CSV", refuse_csv, true},
    {"CAN", read_cochran, true},
    {"DPT", read_depth_profile, true},
    {"LVD", try_to_open_liquivision, true},
    {"TMP", read_temperature_profile, true},
    {"HP1", read_pressure_profile, true},
};

// Tries the readers of the extension; not_mine when none took the file.
static int read_by_extension(const char *filename, const char *fmt, struct memblock *mem, bool by_buffer)
{
	for (const auto &row : extension_readers) {
		if (row.by_buffer != by_buffer || strcasecmp(fmt, row.extension))
			continue;
		int ret = row.read(filename, mem);
		if (ret != not_mine)
			return ret;
	}
	return not_mine;
}

int open_by_filename(const char *filename, const char *fmt, struct memblock *mem)
{
	int ret = read_by_extension(filename, fmt, mem, true);
	return ret == not_mine ? 0 : ret;
}

int parse_file_buffer(const char *filename, struct memblock *mem)
{
	const char *fmt = strrchr(filename, '.');
	if (fmt) {
		int ret = open_by_filename(filename, fmt + 1, mem);
		if (ret)
			return ret < 0 ? -1 : 0;
	}
	if (!mem->buffer)
		return report_error("Out of memory parsing file %s\n", filename);
	return parse_xml_buffer(filename, (const char *)mem->buffer, (int)mem->size, &dive_table, nullptr);
}

static void release_git(git_repository *git, const char *branch)
{
	if (git && git != unusable_git_repository)
		git_repository_free(git);
	free((void *)branch);
}

// Whether the branch tip is the commit loaded last (said on standard error when it is).
static bool already_loaded(git_repository *git, const char *branch, const std::string &saved)
{
	const char *sha = get_sha(git, branch);
	if (same_string(sha, "") || saved != sha)
		return false;
	fprintf(stderr, "already have loaded SHA %s - don't load again\n", sha);
	return true;
}

int check_git_sha(const char *filename, git_repository **git_p, const char **branch_p)
{
	std::string saved = saved_git_id ? saved_git_id : "";
	const char *branch = nullptr;
	git_repository *git = is_git_repository(filename, &branch, nullptr, false);
	int ret = 1;
	if (prefs.cloud_git_url && strstr(filename, prefs.cloud_git_url) && git == unusable_git_repository) {
		ret = 1;
	} else if (git && git != unusable_git_repository) {
		if (already_loaded(git, branch, saved))
			ret = 0;
	}
	if (git_p)
		*git_p = git;
	else
		release_git(git, nullptr);
	if (branch_p)
		*branch_p = branch;
	else
		free((void *)branch);
	return ret;
}

static bool is_default_or_cloud(const char *filename)
{
	return same_string(filename, prefs.default_filename) || isCloudUrl(filename);
}

// Whether a reader of the extension table may take the file; those are handed it whole.
static bool has_extension_reader(const char *filename)
{
	const char *fmt = strrchr(filename, '.');
	if (!fmt)
		return false;
	for (const auto &row : extension_readers) {
		if (!strcasecmp(fmt + 1, row.extension))
			return true;
	}
	return false;
}

// A file that could not be opened or read (errno says why).
static int unreadable(const char *filename)
{
	// A missing default log is no error: there is simply nothing yet, unless a backup says
	// there was a log, which must not silently open as an empty one. One that is there but
	// cannot be read is an error: opened as an empty log, the next save would replace it.
	if (errno == ENOENT && is_default_or_cloud(filename)) {
		std::string backup = log_backup_name(filename);
		struct stat st;
		if (!backup.empty() && stat(backup.c_str(), &st) == 0)
			return report_error(trGettext("The dive log '%s' is missing, but its backup '%s' "
						      "exists: open the backup to get your dives back"),
					    filename, backup.c_str());
		return 0;
	}
	return report_error(trGettext("Failed to read '%s'"), filename);
}

// A log in XML is read in pieces, so that the file is never held whole beside the log read
// from it.
static int parse_xml_log(const char *filename)
{
	struct filepieces file;
	if (open_pieces(filename, &file) < 0)
		return unreadable(filename);
	int ret = file.size ? parse_xml_file(filename, &file, &dive_table, nullptr)
			    : report_error(trGettext("Empty file '%s'"), filename);
	close_pieces(&file);
	return ret < 0 ? -1 : 0;
}

static int dispatch(const char *filename, struct memblock *mem)
{
	const char *fmt = strrchr(filename, '.');
	if (fmt) {
		int ret = read_by_extension(filename, fmt + 1, mem, false);
		if (ret != not_mine)
			return ret;
	}
	return parse_file_buffer(filename, mem);
}

int parse_file(const char *filename)
{
	std::string saved = saved_git_id ? saved_git_id : "";
	const char *branch = nullptr;
	git_repository *git = is_git_repository(filename, &branch, nullptr, false);

	if (prefs.cloud_git_url && strstr(filename, prefs.cloud_git_url) && git == unusable_git_repository) {
		free((void *)branch);
		return -1;
	}
	if (git && git != unusable_git_repository) {
		if (!unsaved_changes() && already_loaded(git, branch, saved)) {
			release_git(git, branch);
			return 0;
		}
	}
	if (git == unusable_git_repository) {
		// Said here rather than by the loader so that the branch text is released exactly once.
		std::string loc, name;
		if (!split_location_and_branch(filename, loc, name))
			loc = filename;
		report_error("Unable to open git repository at '%s'", loc.c_str());
		free((void *)branch);
		return -1;
	}
	if (git)
		return git_load_dives(git, branch) == 0 ? 0 : -1;
	if (!has_extension_reader(filename))
		return parse_xml_log(filename);

	struct memblock mem;
	if (readfile(filename, &mem) < 0)
		return unreadable(filename);
	if (!mem.buffer)
		return report_error(trGettext("Empty file '%s'"), filename);
	int ret = dispatch(filename, &mem);
	free(mem.buffer);
	return ret < 0 ? -1 : 0;
}
