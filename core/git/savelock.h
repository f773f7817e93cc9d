// Guards of the save path: the lock that keeps two running copies of the program from writing
// one repository at once, the mending of a git save that was cut short, and the crash points of
// the tests.
#ifndef SAVELOCK_H
#define SAVELOCK_H

#include <git2.h>

#include <string>

// A test names a step in TOLVENMARK_CRASH_AT; the process kills itself (SIGKILL) when it reaches
// that step. Without the variable this does nothing.
void save_crash_point(const char *step);

// Takes the writer lock of a repository; the lock dies with the process (kernel file lock), so a
// lock file left by a dead copy is no lock. Nested takes in one process count up. 0, or -1 after
// report_error when another running copy holds it.
int take_writer_lock(git_repository *repo);
// gitdir: git_repository_path of the repository, taken while the handle was alive.
void release_writer_lock(const char *gitdir);

struct writer_lock_guard {
	explicit writer_lock_guard(git_repository *r)
	    : gitdir(r && git_repository_path(r) ? git_repository_path(r) : ""),
	      held(take_writer_lock(r) == 0)
	{
	}
	~writer_lock_guard()
	{
		if (held)
			release_writer_lock(gitdir.c_str());
	}
	writer_lock_guard(const writer_lock_guard &) = delete;
	writer_lock_guard &operator=(const writer_lock_guard &) = delete;
	std::string gitdir;
	bool held;
};

// A save records its old and new commit before it touches the work tree or the branch, and
// drops the record when both are done. Holding the writer lock, these mend what a save killed
// in between left: stale reference and index locks, and a work tree out of step with the
// branch tip. Returns true when something was mended.
void begin_save_record(git_repository *repo, const char *branch, const git_oid *old_id,
		       const git_oid *new_id);
void end_save_record(git_repository *repo);
bool recover_interrupted_save(git_repository *repo);

// A sync killed while the library updated the remote-tracking branch leaves its lock file outside
// any save record, and every later fetch fails on it. With this process holding the writer lock,
// a fetch lock older than a minute belongs to no running copy: removed, and said on the log.
// Returns the number removed.
int recover_stale_fetch_locks(git_repository *repo);

#endif
