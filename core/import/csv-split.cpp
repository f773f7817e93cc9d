/*
 * Splits delimited text into records and a record into cells. csv_records() first notes for each
 * non-empty line whether its quotes are odd in number, then joins lines by that parity;
 * csv_fields() cuts a single record.
 */
#include "core/import/csv-split.h"

#include <string.h>

static bool odd_quotes(const char *begin, const char *end)
{
	size_t quotes = 0;
	for (const char *p = begin; p < end; p++)
		quotes += *p == '"';
	return quotes % 2;
}

std::vector<csv_record> csv_records(const char *text)
{
	struct line {
		const char *begin, *end;
		bool odd;
	};
	std::vector<line> lines;
	size_t odd_total = 0;
	for (const char *p = text; *p;) {
		const char *nl = strchr(p, '\n');
		const char *end = nl ? nl : p + strlen(p);
		if (end > p) {
			bool odd = odd_quotes(p, end);
			lines.push_back({p, end, odd});
			odd_total += odd;
		}
		p = nl ? nl + 1 : end;
	}
	std::vector<csv_record> records;
	// before: the odd lines ahead of the current one; their parity says whether a quoted cell
	// is open.
	size_t before = 0;
	for (size_t i = 0; i < lines.size(); i++) {
		const line &l = lines[i];
		// A line starts a record when no quoted cell is open, or when the odd lines are used up
		// and the open quote can no longer close.
		if (before % 2 == 0 || before == odd_total) {
			csv_record r{i + 1, std::string(l.begin, l.end)};
			if (before % 2 == 0 && l.odd && odd_total > before + 1) {
				for (size_t j = i + 1; j < lines.size(); j++) {
					r.text += '\n';
					r.text.append(lines[j].begin, lines[j].end);
					if (lines[j].odd)
						break;
				}
			}
			records.push_back(std::move(r));
		}
		before += l.odd;
	}
	return records;
}

bool csv_fields(const char *line, const char *fs, std::vector<std::string> &cells, size_t max_cells)
{
	cells.clear();
	size_t fs_len = strlen(fs);
	const char *p = line;
	for (;;) {
		if (cells.size() >= max_cells)
			return false;
		if (*p == '"') {
			const char *close = strchr(p + 1, '"');
			if (!close) {
				cells.emplace_back(p + 1);
				return true;
			}
			cells.emplace_back(p + 1, close);
			const char *next = fs_len ? strstr(close + 1, fs) : nullptr;
			if (!next)
				return true;
			p = next + fs_len;
			continue;
		}
		// An empty separator would match without moving on, so the whole rest becomes one cell.
		const char *next = fs_len ? strstr(p, fs) : nullptr;
		if (!next) {
			cells.emplace_back(p);
			return true;
		}
		cells.emplace_back(p, next);
		p = next + fs_len;
	}
}
