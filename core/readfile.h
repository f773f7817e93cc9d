// Reading a whole file into memory: what every reader of a file format is handed.
#ifndef CORE_READFILE_H
#define CORE_READFILE_H

#include <stddef.h>

// A whole file in memory plus a terminating NUL byte (not counted in size).
struct memblock {
	void *buffer;
	size_t size;
};

// Bytes read (0 for an empty file, with no buffer), or a negative value; on failure mem holds
// no buffer. The caller frees mem->buffer.
int readfile(const char *filename, struct memblock *mem);

#endif
