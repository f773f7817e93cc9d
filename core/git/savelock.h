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
// no other copy of the program is at work in the repository: a fetch lock that no running process
// holds open was left by a dead one and is removed at once; one whose writer cannot be told, only
// once it is a minute old; one a running process holds, never. Each removal is said on the log.
struct fetch_lock_state {
	int removed = 0;
	// Locks left in place: the longest wait in seconds until one is taken as stale, and whether a
	// running process holds one open.
	int wait = 0;
	bool in_use = false;
	bool blocked() const { return wait > 0 || in_use; }
};
fetch_lock_state recover_stale_fetch_locks(git_repository *repo);

#endif
