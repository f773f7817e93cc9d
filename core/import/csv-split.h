#ifndef CORE_IMPORT_CSV_SPLIT_H
#define CORE_IMPORT_CSV_SPLIT_H

// The records and cells of a text log, split in one pass each. The import sheets reach these
// through extension functions; their own templates split the same way but take time that grows
// with the square of the file.

#include <stddef.h>

#include <string>
#include <vector>

struct csv_record {
	size_t n; // the line's number among the non-empty lines, from 1
	std::string text;
};

// One record per non-empty line. A line whose double quotes do not pair up opens a quoted cell
// that runs on into the lines up to the next such line: those lines join it, separated by line
// feeds, and are no records of their own. An opening quote that never closes keeps its line
// alone.
std::vector<csv_record> csv_records(const char *text);

// The cells of a record split at fs. A cell that starts with a double quote runs to the next one
// and the text after it up to the next fs is dropped; one without a closing quote runs to the
// end. Stops with false once more than max_cells cells were found.
bool csv_fields(const char *line, const char *fs, std::vector<std::string> &cells, size_t max_cells);

#endif
