#include "core/readfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform.h"

int readfile(const char *filename, struct memblock *mem)
{
	mem->buffer = nullptr;
	mem->size = 0;

	int fd = tolvenmark_open(filename, O_RDONLY | O_CLOEXEC, 0);
	if (fd < 0)
		return fd;
	struct stat st;
	int ret = fstat(fd, &st);
	if (ret < 0)
		goto out;
	ret = -EINVAL;
	if (!S_ISREG(st.st_mode))
		goto out;
	ret = 0;
	if (!st.st_size)
		goto out;
	{
		size_t size = (size_t)st.st_size;
		char *buf = (char *)malloc(size + 1);
		ret = -1;
		errno = ENOMEM;
		if (!buf)
			goto out;
		size_t done = 0;
		while (done < size) {
			ssize_t n = read(fd, buf + done, size - done);
			if (n < 0) {
				if (errno == EINTR)
					continue;
				free(buf);
				ret = -1;
				goto out;
			}
			if (n == 0)
				break;
			done += (size_t)n;
		}
		if (done != size) {
			free(buf);
			errno = EIO;
			ret = -1;
			goto out;
		}
		buf[size] = '\0';
		mem->buffer = buf;
		mem->size = size;
		ret = (int)(size > 0x7fffffff ? 0x7fffffff : size);
	}
out:
	close(fd);
	return ret;
}
