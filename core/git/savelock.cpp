#include "core/git/savelock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/git/git-compat.h"

void save_crash_point(const char *step)
{
	const char *at = getenv("TOLVENMARK_CRASH_AT");
	if (at && step && !strcmp(at, step))
		raise(SIGKILL);
}

namespace
{

struct held_lock {
	int fd = -1;
	int count = 0;
	// A writer of ours that died holding the lock: the locks it left were made between when it
	// began and when this hold found its record (nanoseconds since the epoch).
	bool cut = false;
	long long cut_from = 0, cut_until = 0;
	bool cut_cleared = false;
};

std::map<std::string, held_lock> held_locks;

std::string gitdir_of(git_repository *repo)
{
	const char *path = git_repository_path(repo);
	std::string dir(path ? path : "");
	if (!dir.empty() && dir.back() != '/')
		dir += '/';
	return dir;
}

const char save_record_name[] = "tolvenmark-save";
// Made when the writer lock is taken and removed when it is let go: found by the next take, it
// tells that a writer of ours was killed, and since when. "pid began [until]": until is written
// by a hold that found the record and ended before what the killed writer left was cleared. It is
// not flushed: lost in a power cut, what the writer left waits out the stale age.
const char write_record_name[] = "tolvenmark-writing";

long long ns_of(const struct timespec &t)
{
	return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

long long now_ns()
{
	struct timespec t;
	clock_gettime(CLOCK_REALTIME, &t);
	return ns_of(t);
}

void write_record(const std::string &path, long long from, long long until)
{
	char text[80];
	int n = until ? snprintf(text, sizeof(text), "%ld %lld %lld\n", (long)getpid(), from, until)
		      : snprintf(text, sizeof(text), "%ld %lld\n", (long)getpid(), from);
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	if (write(fd, text, (size_t)n) != n) {
		// A record cut short is read as one whose writer began when the file was made.
	}
	close(fd);
}

// At the first take of the writer lock: notes what a killed writer of ours left, and records this
// hold.
void open_write_record(const std::string &dir, held_lock &h)
{
	const std::string path = dir + write_record_name;
	const long long now = now_ns();
	struct stat st, saving;
	h.cut = false;
	h.cut_cleared = false;
	if (stat(path.c_str(), &st) == 0) {
		long long from = 0, until = 0;
		if (FILE *f = fopen(path.c_str(), "re")) {
			if (fscanf(f, "%*d %lld %lld", &from, &until) < 1)
				from = 0;
			fclose(f);
		}
		h.cut = true;
		h.cut_from = from > 0 ? from : ns_of(st.st_mtim);
		h.cut_until = until > 0 ? until : now;
	} else if (stat((dir + save_record_name).c_str(), &saving) == 0) {
		// A save record with no record of its write: lost in a power cut, or left by a copy of
		// the program from before the record.
		h.cut = true;
		h.cut_from = ns_of(saving.st_mtim);
		h.cut_until = now;
	}
	write_record(path, h.cut ? h.cut_from : now, 0);
}

void close_write_record(const std::string &dir, const held_lock &h)
{
	const std::string path = dir + write_record_name;
	if (!h.cut || h.cut_cleared)
		unlink(path.c_str());
	else
		write_record(path, h.cut_from, now_ns());
}

bool ends_with(const std::string &name, const char *tail)
{
	size_t n = strlen(tail);
	return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
}

bool is_lock_name(const std::string &name)
{
	return ends_with(name, ".lock") && name != "tolvenmark-writer.lock";
}

std::vector<std::string> names_in(const std::string &dir)
{
	std::vector<std::string> names;
	DIR *d = opendir(dir.c_str());
	if (!d)
		return names;
	while (struct dirent *e = readdir(d))
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
			names.push_back(e->d_name);
	closedir(d);
	return names;
}

// Calls fn(path, stat, blocks) for each regular file below dir whose name says what.
template <typename F, typename W>
void for_each_file(const std::string &dir, int depth, const W &what, const F &fn)
{
	// The names are read first: fn may remove files.
	for (const std::string &name : names_in(dir)) {
		int kind = what(name);
		// Every save looks here: the many other names of a folder cost no system call.
		if (kind < 0 && depth == 0)
			continue;
		std::string path = dir + name;
		struct stat st;
		if (lstat(path.c_str(), &st) != 0)
			continue;
		if (S_ISDIR(st.st_mode) && depth > 0)
			for_each_file(path + "/", depth - 1, what, fn);
		else if (S_ISREG(st.st_mode) && kind >= 0)
			fn(path, st, kind == 1);
	}
}

// Calls fn(path, stat, blocks) for each file a killed writer may leave in the git directory: lock
// files, which block the next write that needs them, and unfinished objects and records of our
// own, which do not.
template <typename F> void for_each_left_over(const std::string &gitdir, const F &fn)
{
	auto locks = [](const std::string &name) { return is_lock_name(name) ? 1 : -1; };
	for_each_file(gitdir + "refs/", 8, locks, fn);
	for_each_file(gitdir + "logs/", 8, locks, fn);
	for_each_file(
	    gitdir, 0,
	    [](const std::string &name) {
		    if (is_lock_name(name))
			    return 1;
		    return name == "tolvenmark-save.tmp" || name == "HEAD.tolvenmark" ? 0 : -1;
	    },
	    fn);
	for_each_file(
	    gitdir + "objects/", 0,
	    [](const std::string &name) { return name.compare(0, 16, "tmp_object_git2_") == 0 ? 0 : -1; },
	    fn);
	for_each_file(
	    gitdir + "objects/pack/", 0,
	    [](const std::string &name) {
		    if (ends_with(name, ".lock"))
			    return 1;
		    return name.compare(0, 10, "pack_git2_") == 0 ? 0 : -1;
	    },
	    fn);
}

} // namespace

int take_writer_lock(git_repository *repo)
{
	if (!repo)
		return 0;
	std::string dir = gitdir_of(repo);
	held_lock &h = held_locks[dir];
	if (h.count > 0) {
		h.count++;
		return 0;
	}
	std::string path = dir + "tolvenmark-writer.lock";
	int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0) {
		held_locks.erase(dir);
		// A read-only repository: the library reports the real problem at the first write.
		return 0;
	}
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		close(fd);
		held_locks.erase(dir);
		return report_error(
		    trGettext("Another running copy of Tolvenmark is writing this dive log (%s); "
			      "close it or wait until it is done, then save again"),
		    dir.c_str());
	}
	// The pid is only a hint for a person looking at the file. It is written over the last
	// one rather than after emptying the file: emptying a file costs a journal transaction on
	// some file systems, more than the rest of taking the lock.
	char pid[32], was[32];
	int n = snprintf(pid, sizeof(pid), "%ld\n", (long)getpid());
	ssize_t old = pread(fd, was, sizeof(was), 0);
	if (old != n || memcmp(was, pid, (size_t)n) != 0) {
		if (pwrite(fd, pid, (size_t)n, 0) != n || (old > n && ftruncate(fd, n) != 0)) {
			// Nothing depends on the hint.
		}
	}
	h.fd = fd;
	h.count = 1;
	open_write_record(dir, h);
	return 0;
}

void release_writer_lock(const char *gitdir)
{
	std::string dir(gitdir ? gitdir : "");
	if (!dir.empty() && dir.back() != '/')
		dir += '/';
	auto it = held_locks.find(dir);
	if (it == held_locks.end())
		return;
	if (--it->second.count > 0)
		return;
	close_write_record(dir, it->second);
	close(it->second.fd);
	held_locks.erase(it);
}

void begin_save_record(git_repository *repo, const char *branch, const git_oid *old_id, const git_oid *new_id)
{
	std::string path = gitdir_of(repo) + save_record_name;
	std::string tmp = path + ".tmp";
	char o[GIT_OID_HEXSZ + 1] = "", n[GIT_OID_HEXSZ + 1] = "";
	if (old_id)
		git_oid_tostr(o, sizeof(o), old_id);
	if (new_id)
		git_oid_tostr(n, sizeof(n), new_id);
	std::string text = std::string(branch ? branch : "") + "\n" + o + "\n" + n + "\n";
	int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size() && fsync(fd) == 0;
	close(fd);
	if (!ok || rename(tmp.c_str(), path.c_str()) != 0)
		unlink(tmp.c_str());
}

void end_save_record(git_repository *repo)
{
	unlink((gitdir_of(repo) + save_record_name).c_str());
}

bool recover_interrupted_save(git_repository *repo)
{
	std::string dir = gitdir_of(repo);
	std::string path = dir + save_record_name;
	struct stat st;
	if (stat(path.c_str(), &st) != 0)
		return false;
	fprintf(stderr, "git storage: the last save was interrupted; bringing the repository in step\n");
	// The reset needs the index lock: while a running process holds a lock, the record stays for
	// a later save.
	if (recover_stale_locks(repo).blocked())
		return false;
	// The work tree is only a copy of the committed log: make it the branch tip's again.
	if (!git_repository_is_bare(repo)) {
		git_object *head = nullptr;
		if (git_revparse_single(&head, repo, "HEAD^{commit}") == 0) {
			git_checkout_options co = GIT_CHECKOUT_OPTIONS_INIT;
			co.checkout_strategy = GIT_CHECKOUT_FORCE;
			if (git_reset(repo, head, GIT_RESET_HARD, &co) != 0)
				fprintf(stderr, "git storage: work tree reset failed (%s)\n",
					compat_last_error_message());
		}
		git_object_free(head);
		git_error_clear();
	}
	end_save_record(repo);
	return true;
}

static const time_t stale_lock_age = 60;

static uid_t (*lock_user)(void) = geteuid;

void set_lock_user_check(uid_t (*user)(void))
{
	lock_user = user ? user : geteuid;
}

namespace
{

// Whether a running process has the file open: the library and git keep a lock file open from
// taking it to its rename. -1 when that cannot be told here. The processes that have it open go
// to holders.
int open_anywhere(const struct stat &lock, std::vector<pid_t> *holders = nullptr)
{
	DIR *procs = opendir("/proc");
	if (!procs)
		return -1;
	// Without our own entries readable, an empty answer would mean nothing.
	if (access("/proc/self/fd", R_OK | X_OK) != 0) {
		closedir(procs);
		return -1;
	}
	int found = 0;
	while (struct dirent *p = readdir(procs)) {
		if ((found && !holders) || p->d_name[0] < '0' || p->d_name[0] > '9')
			continue;
		std::string fds = std::string("/proc/") + p->d_name + "/fd/";
		DIR *d = opendir(fds.c_str());
		if (!d)
			continue; // gone meanwhile, or another user's: those cannot write in our cache
		while (struct dirent *f = readdir(d)) {
			struct stat st;
			if (f->d_name[0] != '.' && stat((fds + f->d_name).c_str(), &st) == 0 &&
			    st.st_dev == lock.st_dev && st.st_ino == lock.st_ino) {
				found = 1;
				if (holders)
					holders->push_back((pid_t)atol(p->d_name));
				break;
			}
		}
		closedir(d);
	}
	closedir(procs);
	return found;
}

// The processes seen holding a lock file open, by the file as it was then. Once they are all gone
// and the file is unchanged and open nowhere, its writer is dead.
struct seen_lock {
	dev_t dev;
	ino_t ino;
	long long mtime;
	bool operator<(const seen_lock &o) const
	{
		return std::tie(dev, ino, mtime) < std::tie(o.dev, o.ino, o.mtime);
	}
};
std::map<seen_lock, std::vector<pid_t>> seen_holders;

seen_lock seen_as(const struct stat &st)
{
	return {st.st_dev, st.st_ino, ns_of(st.st_mtim)};
}

void note_holders(const struct stat &st, const std::vector<pid_t> &holders)
{
	// A handful at most in a session; the map is only forgotten when it grows past reason.
	if (seen_holders.size() >= 64)
		seen_holders.clear();
	std::vector<pid_t> &known = seen_holders[seen_as(st)];
	for (pid_t pid : holders)
		if (pid != getpid() && std::find(known.begin(), known.end(), pid) == known.end())
			known.push_back(pid);
}

// A process that ended and was not yet reaped by its parent counts as gone: its files are closed.
bool process_alive(pid_t pid)
{
	char path[64], text[512];
	snprintf(path, sizeof(path), "/proc/%ld/stat", (long)pid);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return kill(pid, 0) == 0 || errno != ESRCH;
	ssize_t n = read(fd, text, sizeof(text) - 1);
	close(fd);
	text[n > 0 ? n : 0] = 0;
	const char *state = strrchr(text, ')');
	return !state || (state[1] && state[2] != 'Z' && state[2] != 'X');
}

bool holders_are_gone(const struct stat &st)
{
	auto it = seen_holders.find(seen_as(st));
	if (it == seen_holders.end() || it->second.empty())
		return false;
	for (pid_t pid : it->second)
		if (process_alive(pid))
			return false;
	return true;
}

// Whether a git command runs in the repository. Git keeps some of its locks closed while it is
// still at work: the index while `git commit` waits for its editor, references between the steps
// of a transaction. Git works from the top of the work tree (or from the git directory).
bool git_at_work(git_repository *repo)
{
	std::vector<std::string> places;
	for (const char *place : {git_repository_path(repo), git_repository_workdir(repo)}) {
		if (char *real = place ? realpath(place, nullptr) : nullptr) {
			places.push_back(std::string(real) + "/");
			free(real);
		}
	}
	DIR *procs = opendir("/proc");
	if (!procs)
		return false;
	bool found = false;
	while (struct dirent *p = readdir(procs)) {
		if (found || p->d_name[0] < '0' || p->d_name[0] > '9')
			continue;
		const std::string proc = std::string("/proc/") + p->d_name + "/";
		struct stat st;
		if (stat(proc.c_str(), &st) != 0 || st.st_uid != geteuid())
			continue;
		char comm[32] = "";
		if (FILE *f = fopen((proc + "comm").c_str(), "re")) {
			if (!fgets(comm, sizeof(comm), f))
				comm[0] = 0;
			fclose(f);
		}
		comm[strcspn(comm, "\n")] = 0;
		if (strcmp(comm, "git") != 0 && strncmp(comm, "git-", 4) != 0)
			continue;
		char cwd[4096];
		ssize_t n = readlink((proc + "cwd").c_str(), cwd, sizeof(cwd) - 1);
		if (n <= 0)
			continue;
		cwd[n] = 0;
		const std::string in = std::string(cwd) + "/";
		for (const std::string &place : places)
			found = found || in.compare(0, place.size(), place) == 0;
	}
	closedir(procs);
	return found;
}

struct clearing {
	git_repository *repo;
	held_lock *hold;
	stale_lock_state *state;
	long long wait_until; // for recent locks of other writers
	int git = -1;	      // whether a git command runs in the repository; -1: not looked at yet
	bool left_ours = false;
};

// Made while a killed writer of ours held the writer lock. File times run on the kernel's coarser
// clock, a little behind the one of the record: a second's slack before the writer began.
bool left_by_our_writer(const held_lock &h, const struct stat &st)
{
	const long long slack = 1000000000LL, t = ns_of(st.st_mtim);
	return h.cut && t >= h.cut_from - slack && t <= h.cut_until;
}

// Removes one left-over file whose writer is dead (a writer of ours that was killed, or processes
// seen holding it that are gone) or one old enough to be stale, unless a running process has it
// open or a git command is at work in the repository; a recent one of another writer is waited for
// a moment, then left. Notes each lock left in place.
void settle_left_over(clearing &c, const std::string &path, const struct stat &st, bool blocks)
{
	std::vector<pid_t> holders;
	// Another user's lock is held by a process this program may not look at: it stays, as one held
	// open does. Root sees every process's open files.
	const uid_t user = lock_user();
	const bool seen = st.st_uid == user || user == 0;
	int in_use = seen ? open_anywhere(st, &holders) : 1;
	if (in_use == 1 && seen)
		note_holders(st, holders);
	bool by_git = false;
	if (in_use != 1) {
		if (c.git < 0)
			c.git = git_at_work(c.repo);
		by_git = c.git == 1;
	}
	const bool ours = left_by_our_writer(*c.hold, st);
	const bool writer_dead = ours || (in_use == 0 && holders_are_gone(st));
	const time_t age = time(nullptr) - st.st_mtime;
	bool may_go = in_use != 1 && !by_git && (writer_dead || age >= stale_lock_age);
	if (blocks && in_use != 1 && !may_go) {
		// Closed by a writer that is still at work: between two steps, it goes in a moment.
		while (now_ns() < c.wait_until) {
			struct timespec pause = {0, 50 * 1000 * 1000};
			nanosleep(&pause, nullptr);
			struct stat again;
			if (lstat(path.c_str(), &again) != 0)
				return;
			holders.clear();
			if (again.st_ino != st.st_ino || open_anywhere(again, &holders) == 1) {
				in_use = 1;
				note_holders(again, holders);
				break;
			}
		}
	}
	if (in_use == 0 && may_go) {
		// A writer closes the file just before renaming it: a file that is still there a moment
		// later, unchanged and open nowhere, belongs to nobody.
		struct timespec pause = {0, 100 * 1000 * 1000};
		nanosleep(&pause, nullptr);
		struct stat again;
		if (lstat(path.c_str(), &again) != 0)
			return;
		in_use =
		    again.st_ino == st.st_ino && again.st_mtime == st.st_mtime && again.st_size == st.st_size
			? open_anywhere(again)
			: 1;
		may_go = in_use != 1;
	}
	if (may_go && unlink(path.c_str()) == 0) {
		seen_holders.erase(seen_as(st));
		fprintf(stderr, "git storage: removed %s, left by a write that was cut short\n",
			path.c_str());
		c.state->removed++;
		return;
	}
	c.left_ours = c.left_ours || ours;
	if (!blocks || may_go)
		return;
	stale_lock_state &state = *c.state;
	// The one named is one a running process holds open, else one a git command keeps.
	if (in_use == 1) {
		if (!state.in_use || state.by_git)
			state.left = path;
		state.in_use = true;
		state.by_git = false;
	} else if (by_git) {
		if (!state.in_use)
			state.left = path;
		state.by_git = !state.in_use || state.by_git;
		state.in_use = true;
	} else {
		state.wait = std::max(state.wait, (int)(stale_lock_age - age));
	}
	if (state.left.empty())
		state.left = path;
}

} // namespace

stale_lock_state recover_stale_locks(git_repository *repo)
{
	stale_lock_state state;
	std::string dir = gitdir_of(repo);
	auto held = held_locks.find(dir);
	if (held == held_locks.end() || held->second.count <= 0)
		return state;
	clearing c = {repo, &held->second, &state, now_ns() + 1000LL * 1000 * 1000};
	for_each_left_over(dir, [&](const std::string &path, const struct stat &st, bool blocks) {
		settle_left_over(c, path, st, blocks);
	});
	held->second.cut_cleared = !c.left_ours;
	return state;
}

int refuse_locked_save(const stale_lock_state &locks)
{
	if (locks.by_git)
		return report_error(trGettext("Not saved: a git command is at work in the dive log on this "
					      "device (it keeps %s). Your changes stay here: let that "
					      "command finish, then save again."),
				    locks.left.c_str());
	if (locks.in_use)
		return report_error(trGettext("Not saved: another program is using the dive log on this "
					      "device (it holds %s open). Your changes stay here: close "
					      "that program or wait until it is done, then save again."),
				    locks.left.c_str());
	return report_error(trGettext("Not saved: a lock file of the dive log on this device (%s) may "
				      "still be in use by another program. Your changes stay here: "
				      "save again in %d s, when a lock nobody uses is cleared."),
			    locks.left.c_str(), locks.wait);
}
