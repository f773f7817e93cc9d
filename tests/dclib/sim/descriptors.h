#ifndef TESTS_DCLIB_SIM_DESCRIPTORS_H
#define TESTS_DCLIB_SIM_DESCRIPTORS_H

// Rows of the library's table of supported dive computers, looked up the way a diver picks them.
#include "dclib/descriptor.h"

#include <string>

namespace dcsim
{

// The row with exactly this vendor and product ("Heinrichs Weikamp", "OSTC 3"), or null.
const dc_descriptor_t *find_descriptor(const std::string &vendor, const std::string &product);
// The first row of a family in table order, or null.
const dc_descriptor_t *first_of_family(dc_family_t family);

} // namespace dcsim

#endif
