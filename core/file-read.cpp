// A log read on a worker thread, and the hand-over of the tables it filled.
#include "core/file-read.h"

#include <chrono>
#include <stdlib.h>
#include <sys/stat.h>

#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/gettext.h"
#include "core/git/git-access.h"
#include "core/git/git-guard.h"
#include "core/git/git-sync.h"
#include "core/platform.h"

// Whether the git storage of a name can be read, and why not; missing also for a name that is no
// git storage. A local folder is checked as it is on disk (it may be a file); an account's copy as
// the read opened it.
static enum git_log_state git_storage_state(const char *name, std::string *why, std::string *detail)
{
	struct git_storage_name sn;
	if (!split_git_storage_name(name, &sn))
		return GIT_LOG_MISSING;
	// A copy that could not be had at all (no clone yet, say) is no damaged one.
	enum git_log_state state = GIT_LOG_MISSING;
	if (!sn.is_remote) {
		state = check_git_log_at(sn.location, sn.branch, true, why, detail);
	} else {
		const char *branch = nullptr;
		git_repository *git = is_git_repository(name, &branch, nullptr, false);
		if (git == unusable_git_repository) {
			// A copy whose first clone failed (a refused password, no network) or was cut
			// short is not there at all, and no damaged one.
			char *dir = get_local_dir(sn.location, sn.branch);
			struct stat st;
			if (dir && lstat(dir, &st) == 0 && !copy_holds_no_log(dir, sn.branch)) {
				*why = "it cannot be opened";
				state = GIT_LOG_DAMAGED;
			}
			free(dir);
		} else if (git) {
			state = check_git_log(git, branch, true, why, detail);
			git_repository_free(git);
		}
		free((void *)branch);
	}
	free_git_storage_name(&sn);
	return state;
}

std::string damaged_log_report(const std::string &errors)
{
	std::string format = damaged_log_format();
	std::string prefix = format.substr(0, format.find("%s"));
	if (errors.compare(0, prefix.size(), prefix) != 0)
		return std::string();
	return errors.substr(0, errors.find('\n'));
}

bool is_unborn_git_storage(const char *name)
{
	std::string why, detail;
	return git_storage_state(name, &why, &detail) == GIT_LOG_UNBORN;
}

bool reads_locally(const char *name)
{
	struct git_storage_name sn;
	if (!split_git_storage_name(name, &sn))
		return true;
	bool local = !sn.is_remote;
	free_git_storage_name(&sn);
	return local;
}

// Called while the caller's local-only choice holds: the check opens the storage as the read did.
int read_log(const char *name)
{
	int error = parse_file(name);
	if (!error)
		return 0;
	std::string why, detail;
	switch (git_storage_state(name, &why, &detail)) {
	case GIT_LOG_UNBORN:
		// Nothing was ever stored: an empty log.
		get_error_string();
		return 0;
	case GIT_LOG_DAMAGED:
	case GIT_LOG_READABLE:
		report_damaged_log(why, detail);
		break;
	case GIT_LOG_MISSING:
		break;
	}
	return error;
}

static void (*log_read_hook)() = nullptr;

void set_log_read_hook(void (*hook)())
{
	log_read_hook = hook;
}

static int read_and_process(const std::string &name)
{
	int error = read_log(name.c_str());
	// Sorted and merged here, as every continuation of a read would do first.
	if (!error)
		process_dives(false, false);
	return error;
}

log_read::log_read(std::string name, done_fn done)
    : log_read(
	  name, [name] { return read_and_process(name); }, std::move(done))
{
}

log_read::log_read(job_fn job, done_fn done) : log_read(std::string(), std::move(job), std::move(done)) {}

log_read::log_read(std::string name, job_fn job, done_fn done)
    : m_name(std::move(name)), m_job(std::move(job)), m_done(std::move(done))
{
	// The tables are the job's from here on, not from when its thread first runs: in between, a
	// caller asking whether they are its own would be told yes and read or write beside the job.
	// The worker waits for the hand-over under the lock.
	std::lock_guard<std::mutex> guard(m_lock);
	m_worker = std::thread([this] { run(); });
	give_log_tables(m_worker.get_id());
}

log_read::~log_read()
{
	if (m_worker.joinable())
		cancel();
}

void log_read::run()
{
	{
		std::lock_guard<std::mutex> guard(m_lock);
	}
	if (log_read_hook)
		log_read_hook();
	int error;
	{
		// A log of 20,000 dives takes about 45 MB in small pieces.
		heap_room_scope room(48 << 20);
		error = m_job();
	}
	done_fn told;
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_error = error;
		m_over = true;
		told = m_done;
	}
	m_finished.notify_all();
	// Whoever cancels waits for the worker, and so for this call.
	if (told)
		told(error);
}

bool log_read::tell(done_fn done)
{
	std::lock_guard<std::mutex> guard(m_lock);
	if (m_over || m_cancelled)
		return false;
	m_done = std::move(done);
	return true;
}

bool log_read::wait(int timeout_ms)
{
	std::unique_lock<std::mutex> guard(m_lock);
	if (timeout_ms < 0) {
		m_finished.wait(guard, [this] { return m_over; });
		return true;
	}
	return m_finished.wait_for(guard, std::chrono::milliseconds(timeout_ms), [this] { return m_over; });
}

int log_read::take()
{
	if (m_worker.joinable())
		m_worker.join();
	claim_log_tables();
	return m_error;
}

void log_read::cancel()
{
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_done = nullptr;
		m_cancelled = true;
	}
	take();
}
