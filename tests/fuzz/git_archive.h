#ifndef TESTS_FUZZ_GIT_ARCHIVE_H
#define TESTS_FUZZ_GIT_ARCHIVE_H

// The git target's input: the files of a commit's tree as text. A line "@@ <path>" starts a file;
// its content runs to the next such line.

#include <git2/types.h>
#include <git2/oid.h>

#include <string>
#include <utility>
#include <vector>

namespace fuzz
{

using git_files = std::vector<std::pair<std::string, std::string>>;

git_files split_archive(const std::string &text);
std::string join_archive(const git_files &files);

// A repository held in memory whose only commit holds the files (names git refuses are left
// out); null when git takes none of it.
git_repository *memory_repository(const git_files &files, git_oid *commit);

} // namespace fuzz

#endif
