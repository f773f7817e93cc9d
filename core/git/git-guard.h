// Reading a repository that may be damaged: loose objects read by our own bounded inflate, and a
// check that says whether, and why not, the log on a branch can be read.
#ifndef CORE_GIT_GIT_GUARD_H
#define CORE_GIT_GIT_GUARD_H

#include <git2.h>

#include <string>

// Every repository handle the program opens goes through this first: its loose objects are then
// read by an inflate that ends with an error on a cut or corrupt object, before the library's own
// reader (whose inflate never returns on a cut object in libgit2 1.5) is asked. Also asks the
// library to flush what it writes to the disk. 0, or < 0 with the library's error set.
int guard_git_repository(git_repository *repo);

// The one way the program opens a repository that exists: the library's open, then the guard.
// 0 with *out set, or < 0 with *out null and the library's error set; `opened` (when given) tells
// whether the library opened it and only the guard failed.
int open_guarded_repository(git_repository **out, const char *path, bool *opened = nullptr);

// Whether the repository holds any commit: the branch's reflog has entries or a commit object is
// stored. A repository that holds none has never had a log saved (a half-made one included).
bool git_repository_holds_commits(git_repository *repo, const char *branch);

// How many reads met a damaged loose object so far, in the whole program: an operation that changed
// it met damage, whatever it reported.
unsigned long damaged_objects_met(void);

// What can still be inflated of the start of a loose object's file, header included, also when
// the file is cut short: at most `most` bytes, empty when there is no such file.
std::string loose_object_start(git_repository *repo, const git_oid *id, size_t most);

enum git_log_state {
	GIT_LOG_READABLE, // the branch, its commit and (with deep) every object of its tree read
	GIT_LOG_UNBORN,	  // no commit was ever stored: an empty log
	GIT_LOG_DAMAGED,  // commits are stored, but the branch's log cannot be read
	GIT_LOG_MISSING,  // (check_git_log_at) there is no folder
};

// Whether the log on the branch can be read; why not in words a diver understands ("its latest save
// is damaged") and the technical detail apart (either may be none). Without deep only the branch,
// its commit and its top tree are read; deep reads every object of the tree as well.
enum git_log_state check_git_log(git_repository *repo, const char *branch, bool deep, std::string *why,
				 std::string *detail = nullptr);

// Says that a stored log is damaged: why in words (none: part of its latest save) after the words
// of damaged_log_format, then the check's detail and what the reader reported before.
void report_damaged_log(std::string why, const std::string &detail);
// The report's first line, translated, with a %s for why.
std::string damaged_log_format(void);

// The same for a local folder, which may also be no repository at all (a file in its place, say).
enum git_log_state check_git_log_at(const char *dir, const char *branch, bool deep, std::string *why,
				    std::string *detail = nullptr);

#endif
