#ifndef DCLIB_RINGBUFFER_H
#define DCLIB_RINGBUFFER_H

#ifdef __cplusplus
extern "C" {
#endif

// Positions are absolute addresses inside the circular area [begin, end). Drivers validate
// positions read from a device before they use them here.
enum {
	DC_RINGBUFFER_EMPTY = 0, // equal positions: nothing in between
	DC_RINGBUFFER_FULL = 1	 // equal positions: the whole area
};

unsigned int ringbuffer_normalize(unsigned int a, unsigned int begin, unsigned int end);
unsigned int ringbuffer_distance(unsigned int a, unsigned int b, int mode, unsigned int begin,
				 unsigned int end);
unsigned int ringbuffer_increment(unsigned int a, unsigned int delta, unsigned int begin, unsigned int end);
unsigned int ringbuffer_decrement(unsigned int a, unsigned int delta, unsigned int begin, unsigned int end);

#ifdef __cplusplus
}
#endif

#endif
