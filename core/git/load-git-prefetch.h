// Reading the files of a git log ahead of the walk: worker threads, each with its own handle on
// the repository, read the objects in walk order (hashes verified) into a bounded window, and
// read the samples of dive computer files while they are at it. The walk takes them in order.
// The workers read the pack files themselves (load-git-pack.h), and what is not found there
// through the repository's backends in the order the repository would; they check each object's
// hash with a plain SHA-1 of their own: the repository's check, a collision-detecting SHA-1,
// costs more than reading and parsing the object together.
#ifndef CORE_GIT_LOAD_GIT_PREFETCH_H
#define CORE_GIT_LOAD_GIT_PREFETCH_H

#include <git2.h>

#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/dive.h"
#include "core/git/git-format.h"
#include "core/git/load-git-pack.h"

namespace git_load
{

// One file the walk is expected to read, in walk order.
struct prefetch_item {
	git_oid id;
	bool dive_computer; // its sample lines are read ahead too
};

// What a worker made of one file.
struct prefetched {
	// The blob's text, checked against its id; none when the read failed (the walk then looks
	// it up itself). It belongs to the backend that read it, or else to own.
	void *text = nullptr;
	size_t length = 0;
	git_odb_backend *backend = nullptr;
	std::unique_ptr<char[]> own;
	// A dive computer file read without a fault: its keyword lines in order and its samples, the
	// first of them given its sensors from o2pressure_sensor. Its text is dropped then.
	bool samples_read = false;
	int o2pressure_sensor = 1;
	struct divecomputer dc = {}; // only the samples are used
	std::vector<git_line> keyword_lines;
	int maker = -1; // the worker that read it, which also frees it

	prefetched() = default;
	prefetched(const prefetched &) = delete;
	prefetched &operator=(const prefetched &) = delete;
	~prefetched();
	void release_text();
	bool read() const { return text != nullptr; }
	const char *data() const { return (const char *)text; }
	size_t size() const { return length; }
};

class blob_prefetcher
{
      public:
	// Up to threads workers, reading from packs (if any) first; none (every take misses) when no
	// handle on the repository's folder can be opened, as for a repository held in memory.
	blob_prefetcher(git_repository *repo, const pack_files *packs, std::vector<prefetch_item> items,
			int threads);
	// Stops the workers and waits for them.
	~blob_prefetcher();
	blob_prefetcher(const blob_prefetcher &) = delete;
	blob_prefetcher &operator=(const blob_prefetcher &) = delete;

	// The file with this id when it is among the next ones of the list (those before it are
	// dropped), waiting for its worker; none when it is not, and the list stays where it was.
	std::unique_ptr<prefetched> take(const git_oid *id);
	// A file the walk is done with, from the walk's thread: it goes back to the worker that read
	// it, to be freed in the heap it was allocated from. A free there from the walk's thread
	// waits for the worker's own allocations, which may be growing that heap.
	void give_back(std::unique_ptr<prefetched> r);

      private:
	void work(git_odb *odb, int index);
	// Under the lock: the walk's finished files to their workers' piles.
	void hand_over_spent(std::vector<std::unique_ptr<prefetched>> *files);

	std::vector<prefetch_item> items;
	std::vector<std::unique_ptr<prefetched>> done;
	std::vector<char> ready;
	size_t next = 0;	    // the next item a worker takes
	size_t consumed = 0;	    // the next item the walk takes
	size_t awaiting = SIZE_MAX; // the item the walk waits for, if any
	int sleepers = 0;	    // workers waiting for room
	// Per worker, the files it read that the walk is done with, to be freed by it; and the walk's
	// own pile, handed over when it next takes the lock.
	std::vector<std::vector<std::unique_ptr<prefetched>>> spent;
	std::vector<std::unique_ptr<prefetched>> returned;
	bool stopping = false;
	std::mutex lock;
	std::condition_variable room, arrived;
	const pack_files *packs;
	std::vector<git_repository *> repos;
	std::vector<git_odb *> odbs;
	std::vector<std::thread> threads;
};

// Lines of a text that do not start with a keyword: at most this many samples follow.
int sample_lines(const char *data, size_t size);

// The packs of the repository's object folder; none when it has no folder or no pack that can be
// read directly.
std::unique_ptr<pack_files> open_pack_files(git_repository *repo);

} // namespace git_load

#endif
