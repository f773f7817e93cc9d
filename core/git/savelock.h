// Guards of the save path: the lock that keeps two running copies of the program from writing
// one repository at once, the mending of a git save that was cut short, and the crash points of
// the tests.
#ifndef SAVELOCK_H
#define SAVELOCK_H

#include <sys/types.h>
#include <git2.h>

#include <string>

// A test names a step in TOLVENMARK_CRASH_AT; the process kills itself (SIGKILL) when it reaches
// that step. Without the variable this does nothing.
void save_crash_point(const char *step);

// Takes the writer lock of a repository; the lock dies with the process (kernel file lock), so a
// lock file left by a dead copy is no lock. A record beside it, made by the first take and
// removed by the last release, tells the next take that a writer of ours was killed. Nested takes
// in one process count up. 0, or -1 after report_error when another running copy holds it.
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
// drops the record when both are done. Holding the writer lock, recover_interrupted_save mends
// what a save killed in between left: the work tree out of step with the branch tip (after the
// left-over files below are gone). Returns true when something was mended.
void begin_save_record(git_repository *repo, const char *branch, const git_oid *old_id,
		       const git_oid *new_id);
void end_save_record(git_repository *repo);
bool recover_interrupted_save(git_repository *repo);

// A save or sync killed inside the library leaves lock files (of references, HEAD, the index,
// packed-refs, the config) and unfinished objects, and every later write that needs such a lock
// fails on it. Git and other programs leave the same files closed while they are still at work
// (the index while `git commit` waits for its editor). With this process holding the writer lock,
// a file goes only when no process is seen holding it open, no git command is at work in the
// repository, and its writer is known to be dead or it is a minute old. A writer is known dead
// when it was a writer of ours killed while it held the writer lock (the record of that hold names
// the time; the file was made within it), or when the processes this one saw holding the file open
// are gone and the file is unchanged. A recent file of another writer is waited for for a moment (a
// second at most) and otherwise left; one a running process holds open or a git command keeps
// never goes. Each removal is said on the log. Unfinished objects never block.
struct stale_lock_state {
	int removed = 0;
	// Locks left in place: the longest wait in seconds until one is taken as stale, whether a
	// running process holds one open or a git command keeps one (by_git: none held open), and
	// the first of them.
	int wait = 0;
	bool in_use = false;
	bool by_git = false;
	std::string left;
	bool blocked() const { return wait > 0 || in_use; }
};
stale_lock_state recover_stale_locks(git_repository *repo);
// The user the program runs as, geteuid(2) when none is given: tests running as root put their own,
// to see a lock file of another user as an ordinary user does.
void set_lock_user_check(uid_t (*user)(void));
// A save refused for the locks left in place, in words: -1.
int refuse_locked_save(const stale_lock_state &locks);

#endif
