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

namespace
{

// Whether a running process has the file open: the library and git keep a lock file open from
// taking it to its rename. -1 when that cannot be told here.
int open_anywhere(const struct stat &lock)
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
		if (found || p->d_name[0] < '0' || p->d_name[0] > '9')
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
				break;
			}
		}
		closedir(d);
	}
	closedir(procs);
	return found;
}

// Removes one left-over file whose writer is gone, or of a writer that cannot be told once it is
// old or ours; otherwise notes the lock it leaves in place.
void settle_left_over(const std::string &path, const struct stat &st, bool blocks, bool ours,
		      stale_lock_state *state)
{
	int in_use = st.st_uid == geteuid() ? open_anywhere(st) : -1;
	if (in_use == 0) {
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
	}
	time_t age = time(nullptr) - st.st_mtime;
	if (in_use == 1 || (in_use == -1 && !ours && age < stale_lock_age)) {
		if (!blocks)
			return;
		// The one named is one a running process holds, where there is one.
		if (in_use == 1 && !state->in_use)
			state->left.clear();
		if (in_use == 1)
			state->in_use = true;
		else
			state->wait = std::max(state->wait, (int)(stale_lock_age - age));
		if (state->left.empty())
			state->left = path;
		return;
	}
	if (unlink(path.c_str()) == 0) {
		fprintf(stderr, "git storage: removed %s, left by a write that was cut short\n",
			path.c_str());
		state->removed++;
	}
}

} // namespace

stale_lock_state recover_stale_locks(git_repository *repo)
{
	stale_lock_state state;
	std::string dir = gitdir_of(repo);
	auto held = held_locks.find(dir);
	if (held == held_locks.end() || held->second.count <= 0)
		return state;
	struct stat record;
	bool ours = stat((dir + save_record_name).c_str(), &record) == 0;
	for_each_left_over(dir, [&](const std::string &path, const struct stat &st, bool blocks) {
		settle_left_over(path, st, blocks, ours, &state);
	});
	return state;
}

int refuse_locked_save(const stale_lock_state &locks)
{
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
