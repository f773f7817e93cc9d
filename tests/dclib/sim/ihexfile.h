#ifndef TESTS_DCLIB_SIM_IHEXFILE_H
#define TESTS_DCLIB_SIM_IHEXFILE_H

// Lines of Intel HEX firmware files, written by the tests.
#include "sim/bytes.h"

#include <string>

namespace dcsim
{

// ":" count, address, type, data and checksum in upper-case digits, then CR LF.
std::string ihex_line(unsigned int address, unsigned int type, const bytes &data);
// Data at a flat address: an extended linear address record, then the data record.
std::string ihex_data(unsigned int address, const bytes &data);
// A data record whose checksum byte is off by one bit; *stored and *expected receive the byte
// written and the right one.
std::string ihex_bad_checksum(unsigned int address, const bytes &data, unsigned int *stored,
			      unsigned int *expected);

} // namespace dcsim

#endif
