/*
 * Mounts a size-limited tmpfs over a folder so that writes there can be made to fail. The process
 * moves to private mounts before main; if that failed, the constructor takes over the error and
 * mounts nothing. Callers check why_not() before they use fill or set_read_only.
 */
#include "support/storagemount.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace
{

// Made before main, while the process has one thread: the threads started later share it.
const std::string private_mounts_error = [] {
	if (unshare(CLONE_NEWNS) != 0)
		return std::string("no mount namespace of its own (") + strerror(errno) + ")";
	// A new namespace can still pass mount events on to the old one; without this step the tmpfs
	// could appear outside.
	if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
		return std::string("its mounts cannot be made private (") + strerror(errno) + ")";
	return std::string();
}();

} // namespace

StorageMount::StorageMount(const std::string &f, size_t bytes) : folder(f), filler(f + "/.filler")
{
	error = private_mounts_error;
	if (!error.empty())
		return;
	std::error_code ec;
	std::filesystem::create_directories(folder, ec);
	std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
	if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
		error = "a tmpfs cannot be mounted (" + std::string(strerror(errno)) + ")";
		return;
	}
	mounted = true;
}

StorageMount::~StorageMount()
{
	// A detached unmount succeeds even while files inside are still open.
	if (mounted && umount2(folder.c_str(), MNT_DETACH) != 0)
		fprintf(stderr, "unmounting %s failed: %s\n", folder.c_str(), strerror(errno));
}

void StorageMount::fill()
{
	int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	// The write size halves from 4096 down to 1, so the last free bytes are taken too; 0 ends the
	// loop.
	std::vector<char> block(4096, 'x');
	// Smaller pieces at the end take what whole blocks leave.
	for (size_t size = block.size(); size > 0; size /= 2)
		while (write(fd, block.data(), size) == (ssize_t)size) {
		}
	close(fd);
}

void StorageMount::release()
{
	unlink(filler.c_str());
}

void StorageMount::set_read_only(bool read_only)
{
	unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
	if (mount(nullptr, folder.c_str(), nullptr, flags, nullptr) != 0)
		fprintf(stderr, "remounting %s failed: %s\n", folder.c_str(), strerror(errno));
}
