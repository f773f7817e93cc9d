// A log read on a worker thread, and the hand-over of the tables it filled.
#include "core/file-read.h"

#include <chrono>
#include <stdlib.h>

#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/git/git-access.h"
#include "core/git/git-sync.h"
#include "core/platform.h"

bool is_unborn_git_storage(const char *name)
{
	const char *branch = nullptr;
	git_repository *git = is_git_repository(name, &branch, nullptr, false);
	bool unborn = false;
	if (git && git != unusable_git_repository) {
		const char *sha = get_sha(git, branch);
		unborn = !sha || !*sha;
		git_repository_free(git);
	}
	free((void *)branch);
	return unborn;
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
	if (error && is_unborn_git_storage(name)) {
		get_error_string();
		error = 0;
	}
	return error;
}

static void (*log_read_hook)() = nullptr;

void set_log_read_hook(void (*hook)())
{
	log_read_hook = hook;
}

log_read::log_read(std::string name, done_fn done) : m_name(std::move(name)), m_done(std::move(done))
{
	m_worker = std::thread([this] { run(); });
}

log_read::~log_read()
{
	if (m_worker.joinable())
		cancel();
}

void log_read::run()
{
	claim_log_tables();
	if (log_read_hook)
		log_read_hook();
	int error;
	{
		// A log of 20,000 dives takes about 45 MB in small pieces.
		heap_room_scope room(48 << 20);
		error = read_log(m_name.c_str());
		// Sorted and merged here, as every continuation of a read would do first.
		if (!error)
			process_dives(false, false);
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
