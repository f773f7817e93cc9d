#ifndef CORE_IMPORT_IMPORT_CAN_H
#define CORE_IMPORT_IMPORT_CAN_H

// Cochran CAN files: an offset table, a header holding the key of a simple additive byte code,
// and the dives of a Gemini, Commander or EMC dive computer.

struct memblock;
struct dive;
struct divecomputer;

enum cochran_type { TYPE_GEMINI, TYPE_COMMANDER, TYPE_EMC };

// 0 when the file is no CAN file (the caller goes on with the next reader), 1 when it was read,
// -1 after report_error with no dive of the file recorded.
int try_to_open_cochran(const char *filename, struct memblock *mem);

// Decodes the range [start, end) of the region buf of size bytes into dst, the key position
// starting at offset; nothing past the region or the key is read.
void partial_decode(unsigned int start, unsigned int end, const unsigned char *decode, unsigned int offset,
		    unsigned int mod, const unsigned char *buf, unsigned int size, unsigned char *dst);
// Bytes following the code of a pre-dive event and of an event within the dive.
int cochran_predive_event_bytes(unsigned char code);
int cochran_dive_event_bytes(unsigned char code);

#endif
