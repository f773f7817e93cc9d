// A small file system of the test's own (a tmpfs) over one of its folders, to make the program's
// writes there fail: filled, so that they fail for want of space, or made read-only. Its mounts
// are in a mount namespace of the test process alone, so nothing of them outlives the process or
// shows outside it. Tests run as root in CI, where permission bits do not stop a write; a
// read-only mount does.
#ifndef TESTS_SUPPORT_STORAGEMOUNT_H
#define TESTS_SUPPORT_STORAGEMOUNT_H

#include <cstddef>
#include <string>

class StorageMount
{
      public:
	// The folder is made when missing; what it held is hidden while the mount is there.
	explicit StorageMount(const std::string &folder, size_t bytes = 1024 * 1024);
	~StorageMount();
	StorageMount(const StorageMount &) = delete;
	StorageMount &operator=(const StorageMount &) = delete;

	// Empty when mounted, else why not (for the skip).
	const std::string &why_not() const { return error; }
	// Takes all its free space with one file, or gives it back.
	void fill();
	void release();
	void set_read_only(bool read_only);

      private:
	std::string folder, error, filler;
	bool mounted = false;
};

#endif
