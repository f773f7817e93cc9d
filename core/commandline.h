// The program's command line: options, usage and versions, and the file listing.
#ifndef CORE_COMMANDLINE_H
#define CORE_COMMANDLINE_H

// Takes one option; its effects land in the command-line state of the preferences (verbose, quit,
// imported, ...). A bad option ends the program with status 1; --help and --version end it with 0.
void parse_argument(const char *arg);
void print_version(void);
void print_help(void);
void print_files(void);

#endif
