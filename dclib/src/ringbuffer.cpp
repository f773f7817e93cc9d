/*
 * Computes distances and steps around a circular area of end - begin bytes, without keeping any
 * state. Each function handles an area of size zero before its modulo, which would otherwise
 * divide by zero.
 */
#include "ringbuffer.h"

#include <cassert>

extern "C" unsigned int ringbuffer_normalize(unsigned int a, unsigned int begin, unsigned int end)
{
	assert(end >= begin);
	assert(a >= begin);
	unsigned int size = end - begin;
	return size ? a % size : a;
}

extern "C" unsigned int ringbuffer_distance(unsigned int a, unsigned int b, int mode, unsigned int begin,
					    unsigned int end)
{
	assert(end >= begin);
	assert(a >= begin);
	unsigned int size = end - begin;
	if (size == 0)
		return 0;
	// In an area from 10 to 20, going from 12 to 17 gives 5, and going from 17 to 12 wraps to 10 -
	// 5 = 5.
	if (a < b)
		return (b - a) % size;
	if (a > b)
		return size - ((a - b) % size);
	return mode == DC_RINGBUFFER_EMPTY ? 0 : size;
}

extern "C" unsigned int ringbuffer_increment(unsigned int a, unsigned int delta, unsigned int begin,
					     unsigned int end)
{
	assert(end >= begin);
	assert(a >= begin);
	unsigned int size = end - begin;
	if (size == 0)
		return begin;
	// The sum is formed in 64 bits, so a large delta cannot overflow before the modulo.
	return begin + (unsigned int)((((unsigned long long)a - begin) + delta) % size);
}

extern "C" unsigned int ringbuffer_decrement(unsigned int a, unsigned int delta, unsigned int begin,
					     unsigned int end)
{
	assert(end >= begin);
	assert(a >= begin);
	unsigned int size = end - begin;
	if (size == 0)
		return begin;
	unsigned int r = a - begin;
	// Comparing first keeps r - delta from dropping below zero in unsigned arithmetic.
	if (delta <= r)
		return begin + (r - delta) % size;
	return begin + size - ((delta - r) % size);
}
