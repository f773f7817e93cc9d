#ifndef CORE_FILE_READ_H
#define CORE_FILE_READ_H

// Reading a log (a file, a git repository or the cloud's local copy) into the log tables on a
// worker thread, so that a long read leaves the interface free. The caller empties the tables
// first (the log they held moves aside) and touches them again only once it has taken the read:
// until then they are the worker's (claim_log_tables in core/divelist.h).

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// parse_file, where a git storage whose branch has no commit yet reads as an empty log.
int read_log(const char *name);
// The first line of an error text of read_log when it says that the stored log is damaged (what
// could not be read, in words a diver understands); "" for any other error.
std::string damaged_log_report(const std::string &errors);
// A git storage name whose branch has no commit yet: nothing was ever stored there, so reading
// it gives an empty log rather than a failure.
bool is_unborn_git_storage(const char *name);
// Whether reading the name touches nothing but this machine's files: no cloud or remote
// repository, whose cache the read would sync, clone or repair.
bool reads_locally(const char *name);

// Called on the worker before a read starts; for tests that need a slow read. None by default.
void set_log_read_hook(void (*hook)());

class log_read
{
      public:
	// Told on the worker once the read is over, with its status: it hands the read to the thread
	// that takes it. The tables are still the worker's: nothing here may touch them.
	using done_fn = std::function<void(int error)>;
	// Work on the log run on the worker (a sync, a read of some other kind): its status, 0 or -1
	// after report_error.
	using job_fn = std::function<int()>;

	// Starts reading the name on a worker. Without an error the worker also sorted and merged
	// what it read (process_dives without import). The tables, which must be the calling
	// thread's, are the worker's as soon as this returns.
	explicit log_read(std::string name, done_fn done = nullptr);
	// Starts the job on a worker; the tables are the worker's from now until the job is taken,
	// whether the job touches them or not.
	explicit log_read(job_fn job, done_fn done = nullptr);
	// Cancels a read nobody took.
	~log_read();
	log_read(const log_read &) = delete;
	log_read &operator=(const log_read &) = delete;

	// The name read, "" for a job.
	const std::string &name() const { return m_name; }
	// Whom to tell, for a read started with nobody: false when the read is over already or was
	// cancelled (nobody is told then).
	bool tell(done_fn done);
	// Waits up to timeout_ms (negative: until the end); true when the read is over.
	bool wait(int timeout_ms = -1);
	// Waits for the end and hands the tables to the calling thread: 0, or -1 after report_error.
	int take();
	// Nobody is told any more: waits for the worker and hands the tables to the calling thread,
	// for it to drop what was read.
	void cancel();

      private:
	log_read(std::string name, job_fn job, done_fn done);
	void run();

	std::string m_name;
	job_fn m_job;
	std::mutex m_lock;
	std::condition_variable m_finished;
	done_fn m_done;
	bool m_over = false;
	bool m_cancelled = false;
	int m_error = 0;
	std::thread m_worker;
};

#endif
