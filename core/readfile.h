// Reading a file for a reader of a file format: whole into memory, or in pieces for a reader
// that need not hold all of it at once.
#ifndef CORE_READFILE_H
#define CORE_READFILE_H

#include <stddef.h>
#include <sys/types.h>

// A whole file in memory plus a terminating NUL byte (not counted in size).
struct memblock {
	void *buffer;
	size_t size;
};

// Bytes read (0 for an empty file, with no buffer), or a negative value; on failure mem holds
// no buffer. The caller frees mem->buffer.
int readfile(const char *filename, struct memblock *mem);

// A regular file read from its start in pieces: exactly the bytes it held when it was opened.
struct filepieces {
	int fd;
	size_t size; // at the open
	size_t done; // bytes handed out since the open or the last rewind
};

// 0, or a negative value as readfile's (errno says why); on failure nothing stays open.
int open_pieces(const char *filename, struct filepieces *file);
// Up to n bytes into buf: 0 at the end, -1 (errno set) when the file cannot be read or has
// become shorter than it was at the open.
ssize_t read_pieces(struct filepieces *file, char *buf, size_t n);
// Back to the start; 0 or -1.
int rewind_pieces(struct filepieces *file);
// The rest of the file from here, as readfile hands it; 0 or -1.
int read_rest(struct filepieces *file, struct memblock *mem);
void close_pieces(struct filepieces *file);

#endif
