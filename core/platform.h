#ifndef CORE_PLATFORM_H
#define CORE_PLATFORM_H

// The few places where the procedural code reaches the operating system: the program directory,
// the default log file name, file access, user information and the dive computer device nodes.

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

struct zip;

// The platform's default list font; copied into the built-in defaults at start-up.
extern const char linux_system_divelist_default_font[];
extern const char *system_divelist_default_font;
// Default list font size in points; -1.0 while unknown.
extern double system_divelist_default_font_size;

struct user_info {
	const char *name;
	const char *email;
};

typedef void (*device_callback_t)(const char *name, void *userdata);

void tolvenmark_OS_pref_setup(void);
bool tolvenmark_ignore_font(const char *font);
void tolvenmark_console_init(void);
void tolvenmark_console_exit(void);
bool tolvenmark_user_is_root(void);
bool isWin7Or8(void);

// "$HOME/.tolvenmark", built on first use and owned by this layer.
const char *system_default_directory(void);
// "$HOME/.tolvenmark/$LOGNAME.xml", built on first use and owned by this layer.
const char *system_default_filename(void);
// A new heap text: the program directory, followed by "/" and append when append is given.
char *system_default_path_append(const char *append);

// The log holds names, positions and notes, so the program's folders are for this user only:
// creates the missing folders of path with mode 0700 and takes group and other access from the
// last one if it already existed. 0, or -1 with errno set.
int make_private_path(const char *path);
// The same for a file that holds secrets or whereabouts (settings, GPS fixes, device logs): its
// folder as above, the file created empty with mode 0600 when missing, else group and other
// access taken from it. Writers that replace the file keep its mode. 0, or -1 with errno set.
int make_private_file(const char *path);

// Fills in what the system knows; the caller presets both fields.
void tolvenmark_user_info(struct user_info *user);

// Reports candidate device names through callback; returns the position of the configured dive
// computer device among them, or -1.
int enumerate_devices(device_callback_t callback, void *userdata, int dc_type);
// The same, on a given device folder and mount table (tests point these at fixtures).
int enumerate_devices_in(device_callback_t callback, void *userdata, int dc_type, const char *dev_dir,
			 const char *mounts_file);

// Makes room in the calling thread's own heap for about bytes of small allocations at once. The
// C library grows a thread's heap a page at a time, each step a system call that holds up the
// page faults of every other thread; a thread reading a large log would make thousands of them.
// The room is filled on large pages: each page touched first is a trip into the system, on a
// virtual machine a dear one (a fifth of a log's read). The room costs no memory until used. It
// may span several of the heap's mappings, up to about a gigabyte; a thread holds one room at a
// time, and a room asked for while one is held, or one below 4 MB, is empty.
struct heap_room {
	enum { most_spans = 16 };
	uintptr_t start[most_spans], end[most_spans];
	int spans;
	void *held;
};
struct heap_room reserve_thread_heap(size_t bytes);
// Small pages again under a room that has been filled: once its blocks are freed here and there,
// the system would otherwise make the gaps into whole large pages again in the background.
void end_heap_room(struct heap_room room);
// A room for as long as the scope lasts.
struct heap_room_scope {
	explicit heap_room_scope(size_t bytes) : room(reserve_thread_heap(bytes)) {}
	~heap_room_scope() { end_heap_room(room); }
	heap_room_scope(const heap_room_scope &) = delete;
	heap_room_scope &operator=(const heap_room_scope &) = delete;
	struct heap_room room;
};

// Asks for large pages under a block of many megabytes that is about to be filled. Each page a
// program touches first costs a trip into the system, and on a virtual machine a dear one: a
// buffer of 130 MB spent more of its time there than being written.
void advise_large_block(void *block, size_t bytes);

int tolvenmark_rename(const char *path, const char *newpath);
int tolvenmark_open(const char *path, int flags, mode_t mode);
// Opens a regular file without following a link or waiting on a pipe, so that a planted one
// cannot take a write elsewhere or hold the caller: -1 with errno ELOOP for a link, EINVAL for
// anything but a regular file.
int tolvenmark_open_regular(const char *path, int flags, mode_t mode);
FILE *tolvenmark_fopen(const char *path, const char *mode);
void *tolvenmark_opendir(const char *path);
int tolvenmark_access(const char *path, int mode);
int tolvenmark_stat(const char *path, struct stat *buf);
struct zip *tolvenmark_zip_open_readonly(const char *path, int flags, int *errorp);
int tolvenmark_zip_close(struct zip *zip);

// Emits the window title signal through the live WindowTitleUpdate, if there is one.
void updateWindowTitle(void);

#endif
