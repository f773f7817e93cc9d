/*
 * Gives tests a temporary folder of their own, whole-file reading and writing, shell commands with
 * captured output, and a look at the flags of a memory mapping.
 */
#include "support/tempdir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

TempDir::TempDir()
{
	// Inside the test's private root where there is one: a death test's child never runs its
	// destructors, and what it leaves there goes with the root, which the parent removes.
	const char *root = getenv("TOLVENMARK_TEST_ROOT");
	std::string base;
	std::error_code ec;
	if (root && *root && std::filesystem::is_directory(root, ec)) {
		base = std::string(root) + "/tmp";
		std::filesystem::create_directories(base, ec);
	} else {
		root = getenv("TMPDIR");
		base = root && *root ? root : "/tmp";
	}
	// mkdtemp replaces the X letters in the string itself, so tmpl holds the real path afterwards.
	std::string tmpl = base + "/tvm-XXXXXX";
	if (!mkdtemp(tmpl.data()))
		throw std::runtime_error("mkdtemp failed");
	path_ = tmpl;
}

TempDir::~TempDir()
{
	// The error code keeps a failed removal from throwing out of the destructor.
	std::error_code ec;
	std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream out;
	out << in.rdbuf();
	return out.str();
}

void write_file(const std::string &path, const std::string &content)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << content;
}

std::string run_command(const std::string &command, int *status)
{
	std::string out;
	FILE *p = popen(command.c_str(), "r");
	if (!p) {
		if (status)
			*status = -1;
		return out;
	}
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	int rc = pclose(p);
	// pclose gives a wait status, not an exit code: a command that exits with 3 yields 3, one
	// killed by a signal yields -1.
	if (status)
		*status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
	return out;
}

std::string mapping_flags(const void *addr)
{
	FILE *f = fopen("/proc/self/smaps", "r");
	if (!f)
		return "";
	std::string flags;
	bool inside = false;
	char line[512];
	while (fgets(line, sizeof(line), f)) {
		unsigned long from, to;
		// A line that starts with an address range opens the next mapping. The end is exclusive:
		// with 1000-2000 and 2000-3000, address 0x2000 lies in the second.
		if (sscanf(line, "%lx-%lx ", &from, &to) == 2)
			inside = (unsigned long)addr >= from && (unsigned long)addr < to;
		else if (inside && !strncmp(line, "VmFlags:", 8)) {
			flags = line + 8;
			break;
		}
	}
	fclose(f);
	return flags;
}
