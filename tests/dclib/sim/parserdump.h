#ifndef TESTS_DCLIB_SIM_PARSERDUMP_H
#define TESTS_DCLIB_SIM_PARSERDUMP_H

// A canonical text dump of what a parser makes of a dive (date, every field it holds, every sample),
// so that parser tests can pair fixture bytes with an expected dump and show a readable difference.
#include "dclib/parser.h"

#include <string>

namespace dcsim
{

// Fields answering DC_STATUS_UNSUPPORTED are left out; other failures show as "<field> error <status>".
// Text fields are read from index 0 until one fails. Floating values have fixed decimals.
std::string dump_parser(dc_parser_t *parser);
// Empty when equal; otherwise the first differing line of each, with its line number.
std::string first_difference(const std::string &expected, const std::string &actual);

} // namespace dcsim

#endif
