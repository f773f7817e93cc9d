#ifndef TESTS_SUPPORT_TEMPDIR_H
#define TESTS_SUPPORT_TEMPDIR_H

#include <string>

// A folder under the test's private temporary root, removed with everything in it when the
// object goes away.
class TempDir
{
      public:
	TempDir();
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;

	const std::string &path() const { return path_; }
	std::string file(const std::string &name) const { return path_ + "/" + name; }

      private:
	std::string path_;
};

// Whole-file helpers for fixtures.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
// Runs a shell command, returns its standard output; *status gets the exit status.
std::string run_command(const std::string &command, int *status = nullptr);
// The flags the system lists for the memory mapping that holds addr ("" when none does).
std::string mapping_flags(const void *addr);

#endif
