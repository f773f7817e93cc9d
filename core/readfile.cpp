/*
 * Reads a regular file up to its size at the open, in pieces or whole. The descriptor and the
 * count of bytes handed out live in the caller's struct, which must be opened first and closed
 * last; the whole-file read runs those same steps in one call.
 */
#include "core/readfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform.h"

int open_pieces(const char *filename, struct filepieces *file)
{
	// Set before anything can fail, so closing after a failed open does nothing.
	file->fd = -1;
	file->size = file->done = 0;
	int fd = tolvenmark_open(filename, O_RDONLY | O_CLOEXEC, 0);
	if (fd < 0)
		return fd;
	struct stat st;
	int ret = fstat(fd, &st);
	if (ret == 0 && !S_ISREG(st.st_mode)) {
		errno = EINVAL;
		ret = -EINVAL;
	}
	if (ret < 0) {
		close(fd);
		return ret;
	}
	file->fd = fd;
	file->size = (size_t)st.st_size;
	return 0;
}

ssize_t read_pieces(struct filepieces *file, char *buf, size_t n)
{
	size_t left = file->size - file->done;
	// With size 100 and done 90, a request for 64 becomes 10 and the next one 0.
	if (n > left)
		n = left;
	size_t got = 0;
	while (got < n) {
		ssize_t r = read(file->fd, buf + got, n - got);
		if (r < 0) {
			if (errno == EINTR)
				continue;
			return -1;
		}
		if (r == 0) {
			errno = EIO;
			return -1;
		}
		got += (size_t)r;
	}
	// Counted only on success: after a failed read the descriptor may be further on than done,
	// until a rewind realigns them.
	file->done += got;
	return (ssize_t)got;
}

int rewind_pieces(struct filepieces *file)
{
	if (lseek(file->fd, 0, SEEK_SET) != 0)
		return -1;
	file->done = 0;
	return 0;
}

int read_rest(struct filepieces *file, struct memblock *mem)
{
	mem->buffer = nullptr;
	mem->size = 0;
	size_t size = file->size - file->done;
	if (!size)
		return 0;
	char *buf = (char *)malloc(size + 1);
	if (!buf) {
		errno = ENOMEM;
		return -1;
	}
	if (read_pieces(file, buf, size) != (ssize_t)size) {
		free(buf);
		return -1;
	}
	buf[size] = '\0';
	mem->buffer = buf;
	mem->size = size;
	return 0;
}

void close_pieces(struct filepieces *file)
{
	if (file->fd >= 0)
		close(file->fd);
	file->fd = -1;
}

int readfile(const char *filename, struct memblock *mem)
{
	mem->buffer = nullptr;
	mem->size = 0;
	struct filepieces file;
	int ret = open_pieces(filename, &file);
	if (ret < 0)
		return ret;
	ret = read_rest(&file, mem);
	// close may overwrite errno, which must still say why the read failed.
	int err = errno;
	close_pieces(&file);
	errno = err;
	if (ret < 0)
		return -1;
	// A 3 GB file returns 2147483647, while mem->size keeps the true length.
	return (int)(mem->size > 0x7fffffff ? 0x7fffffff : mem->size);
}
