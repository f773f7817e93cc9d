// The work tree's index as a save keeps it: reading the index of a large log costs about as much as
// building the saved tree, so it is read ahead or kept rather than read where it is needed.
#ifndef CORE_GIT_SAVE_GIT_WORKTREE_H
#define CORE_GIT_SAVE_GIT_WORKTREE_H

#include <memory>
#include <mutex>
#include <string>

#include <git2.h>

// Two forms of one work tree's index, each for the index file at its path and used only while
// that file is still what it was read from:
// - the file read and checked on a thread of its own while a save builds its tree, for the
//   update that patches it (update_worktree_directly);
// - the library's index of the last checkout through the library, for the next such checkout,
//   which reads it again when the file changed on disk since.
class worktree_index_cache
{
      public:
	// A read ahead (save-git-worktree.cpp): the file's bytes and entries, and its state on disk.
	struct reading;

	~worktree_index_cache();

	// Starts reading repo's index file ahead, dropping any read before; nothing for a bare one.
	void read_ahead(git_repository *repo);
	// The read of the index file at path, finished; null when none was started for it. A read of
	// another file is waited for and dropped.
	std::unique_ptr<reading> take_read(const std::string &path);
	// Waits for a read ahead and drops it.
	void forget_read();

	// The index kept for the file at path, or null; an index kept for another is dropped.
	git_index *take_kept(const std::string &path);
	// Keeps index (the caller's reference) as the file at path holds it now.
	void keep(const std::string &path, git_index *index);
	// Drops the kept index, when the file changed without it or may have.
	void forget_kept();

      private:
	std::mutex lock;
	std::unique_ptr<reading> ahead;
	git_index *kept = nullptr;
	std::string kept_path;
};

extern worktree_index_cache worktree_index;

#endif
