#include "core/platform.h"

#include "core/membuffer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <malloc.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <string>
#include <vector>

// From core/device.h, whose own callback type has the same name as ours.
bool is_default_dive_computer_device(const char *name);

const char linux_system_divelist_default_font[] = "Sans";
const char *system_divelist_default_font = linux_system_divelist_default_font;
double system_divelist_default_font_size = -1.0;

// Folders made by an earlier version were readable by everyone: mend them at each start.
void tolvenmark_OS_pref_setup(void)
{
	if (make_private_path(system_default_directory()) != 0)
		fprintf(stderr, "cannot make %s private: %s\n", system_default_directory(), strerror(errno));
}

// Whole pages: a block with a mapping of its own must stay one mapping, or the C library can no
// longer grow it in place and copies it at each step instead. A system without large pages keeps
// small ones; nothing else changes.
static void advise_pages(uintptr_t from, uintptr_t to, int advice)
{
	const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
	uintptr_t start = from & ~(page - 1);
	uintptr_t end = (to + page - 1) & ~(page - 1);
	if (end > start)
		madvise((void *)start, end - start, advice);
}

// Set while the calling thread holds a room: a second one would be carved out of the first, its
// headers written on large pages already advised, and every one of them would cost 2 MB.
static thread_local bool holds_room = false;

struct heap_room reserve_thread_heap(size_t bytes)
{
	struct heap_room room = {};
	// A room smaller than this would not fill one large page.
	if (holds_room || bytes < (4 << 20))
		return room;
	// Pieces just below the size the allocator maps on its own, so that each grows the heap
	// once and few pages are written. A full heap goes on in another mapping: the pieces that lie
	// end to end, each run within one mapping, make the room's spans.
	const size_t step = 124 * 1024, piece_size = step - 64;
	bytes = std::min(bytes, (size_t)heap_room::most_spans << 26);
	std::vector<uintptr_t> pieces;
	pieces.reserve(bytes / step + 1);
	for (size_t got = 0; got < bytes; got += step) {
		void *piece = malloc(piece_size);
		if (!piece)
			break;
		pieces.push_back((uintptr_t)piece);
	}
	if (pieces.size() < 2) {
		for (uintptr_t piece : pieces)
			free((void *)piece);
		return room;
	}
	// The newest piece is held until the room ends: were the newest heap left empty, the
	// allocator would give it back, and every full one before it.
	room.held = (void *)pieces.back();
	pieces.pop_back();
	for (uintptr_t piece : pieces)
		free((void *)piece);
	// Freed blocks below the held one keep the pages their headers were written on, and only
	// pages never touched can come back as large ones: the trim hands them all back.
	malloc_trim(0);
	std::sort(pieces.begin(), pieces.end());
	uintptr_t stride = UINTPTR_MAX;
	for (size_t i = 1; i < pieces.size(); i++)
		stride = std::min(stride, pieces[i] - pieces[i - 1]);
	const uintptr_t large_page = 2 << 20;
	for (size_t i = 0, j; i < pieces.size() && room.spans < heap_room::most_spans; i = j) {
		for (j = i + 1; j < pieces.size() && pieces[j] - pieces[j - 1] == stride; j++)
			;
		uintptr_t start = pieces[i], end = pieces[j - 1] + piece_size;
		if (end - start < large_page)
			continue;
		advise_pages(start, end, MADV_HUGEPAGE);
		room.start[room.spans] = start;
		room.end[room.spans] = end;
		room.spans++;
	}
	holds_room = true;
	return room;
}

void end_heap_room(struct heap_room room)
{
	if (!room.held)
		return;
	for (int i = 0; i < room.spans; i++)
		advise_pages(room.start[i], room.end[i], MADV_NOHUGEPAGE);
	free(room.held);
	holds_room = false;
}

void advise_large_block(void *block, size_t bytes)
{
	advise_pages((uintptr_t)block, (uintptr_t)block + bytes, MADV_HUGEPAGE);
}

int make_private_path(const char *path)
{
	if (!path || !*path) {
		errno = ENOENT;
		return -1;
	}
	std::string p(path);
	while (p.size() > 1 && p.back() == '/')
		p.pop_back();
	for (size_t slash = p.find('/', 1); slash != std::string::npos; slash = p.find('/', slash + 1)) {
		std::string part = p.substr(0, slash);
		if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
			return -1;
	}
	if (mkdir(p.c_str(), 0700) == 0)
		return 0;
	if (errno != EEXIST)
		return -1;
	struct stat st;
	if (stat(p.c_str(), &st) != 0)
		return -1;
	if (!S_ISDIR(st.st_mode)) {
		errno = ENOTDIR;
		return -1;
	}
	if ((st.st_mode & 077) && chmod(p.c_str(), st.st_mode & 07700) != 0)
		return -1;
	return 0;
}

int make_private_file(const char *path)
{
	if (!path || !*path) {
		errno = ENOENT;
		return -1;
	}
	std::string p(path);
	const size_t slash = p.rfind('/');
	if (slash != std::string::npos && slash > 0 && make_private_path(p.substr(0, slash).c_str()) != 0)
		return -1;
	int fd = tolvenmark_open_regular(p.c_str(), O_RDONLY | O_CREAT, 0600);
	if (fd < 0)
		return -1;
	struct stat st;
	int result = fstat(fd, &st);
	if (result == 0 && (st.st_mode & 077))
		result = fchmod(fd, st.st_mode & 07700);
	close(fd);
	return result;
}

bool tolvenmark_ignore_font(const char *)
{
	return false;
}

void tolvenmark_console_init(void) {}

void tolvenmark_console_exit(void) {}

bool tolvenmark_user_is_root(void)
{
	return geteuid() == 0;
}

bool isWin7Or8(void)
{
	return false;
}

char *system_default_path_append(const char *append)
{
	const char *home = getenv("HOME");
	if (!home)
		home = "~";
	std::string path = std::string(home) + "/.tolvenmark";
	if (append)
		path += std::string("/") + append;
	return strdup(path.c_str());
}

const char *system_default_directory(void)
{
	static const char *path = nullptr;
	if (!path)
		path = system_default_path_append(nullptr);
	return path;
}

const char *system_default_filename(void)
{
	static const char *path = nullptr;
	if (!path) {
		const char *user = getenv("LOGNAME");
		if (!user || !*user)
			user = "username";
		std::string name = std::string(system_default_directory()) + "/" + user + ".xml";
		path = strdup(name.c_str());
	}
	return path;
}

void tolvenmark_user_info(struct user_info *user)
{
	struct passwd *pwd = getpwuid(getuid());
	const char *username = getenv("USER");

	if (pwd) {
		if (pwd->pw_gecos && *pwd->pw_gecos) {
			// A copy kept by this layer: the entry itself lives in the C library's buffer,
			// which the next password lookup anywhere in the process overwrites. An earlier
			// copy stays valid for whoever still holds it.
			static const char *gecos = nullptr;
			if (!gecos || strcmp(gecos, pwd->pw_gecos) != 0)
				gecos = strdup(pwd->pw_gecos);
			user->name = gecos;
		}
		if (!username)
			username = pwd->pw_name;
	}
	if (!username || !*username)
		return;
	char hostname[64];
	if (gethostname(hostname, sizeof(hostname)) != 0)
		hostname[0] = '\0';
	hostname[sizeof(hostname) - 1] = '\0';
	struct membuffer mb = {};
	put_format(&mb, "%s@%s", username, hostname);
	user->email = detach_buffer(&mb);
}

int enumerate_devices_in(device_callback_t callback, void *userdata, int dc_type, const char *dev_dir,
			 const char *mounts_file)
{
	static const char *patterns[] = {"ttyUSB*", "ttyS*", "ttyACM*", "rfcomm*"};
	int index = -1, entries = 0;

	if (dc_type != 2) {
		DIR *dp = opendir(dev_dir);
		if (!dp)
			return -1;
		struct dirent *ep;
		while ((ep = readdir(dp)) != nullptr) {
			for (const char *pattern : patterns) {
				if (fnmatch(pattern, ep->d_name, 0) != 0)
					continue;
				char name[1024];
				int len = snprintf(name, sizeof(name), "%s/%s", dev_dir, ep->d_name);
				if (len < 0 || len >= (int)sizeof(name)) {
					closedir(dp);
					return -1;
				}
				callback(name, userdata);
				if (is_default_dive_computer_device(name))
					index = entries;
				++entries;
				break;
			}
		}
		closedir(dp);
	}
	if (dc_type != 1) {
		FILE *file = fopen(mounts_file, "r");
		if (!file)
			return index;
		int num_uemis = 0;
		char *line = nullptr;
		size_t size = 0;
		while (getline(&line, &size, file) != -1) {
			char *match = strstr(line, "UEMISSDA");
			if (!match)
				continue;
			char *start = match;
			while (start > line && start[-1] != ' ')
				--start;
			char *end = match;
			while (*end && *end != ' ' && *end != '\n')
				++end;
			std::string name(start, end - start);
			callback(name.c_str(), userdata);
			if (is_default_dive_computer_device(name.c_str()))
				index = entries;
			++entries;
			++num_uemis;
		}
		free(line);
		fclose(file);
		if (num_uemis == 1 && entries == 1)
			index = 0;
	}
	return index;
}

int enumerate_devices(device_callback_t callback, void *userdata, int dc_type)
{
	return enumerate_devices_in(callback, userdata, dc_type, "/dev", "/proc/mounts");
}

int tolvenmark_rename(const char *path, const char *newpath)
{
	return rename(path, newpath);
}

int tolvenmark_open(const char *path, int flags, mode_t mode)
{
	return open(path, flags, mode);
}

int tolvenmark_open_regular(const char *path, int flags, mode_t mode)
{
	int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
	if (fd < 0)
		return -1;
	struct stat st;
	if (fstat(fd, &st) || !S_ISREG(st.st_mode)) {
		close(fd);
		errno = EINVAL;
		return -1;
	}
	return fd;
}

FILE *tolvenmark_fopen(const char *path, const char *mode)
{
	return fopen(path, mode);
}

void *tolvenmark_opendir(const char *path)
{
	return opendir(path);
}

int tolvenmark_access(const char *path, int mode)
{
	return access(path, mode);
}

int tolvenmark_stat(const char *path, struct stat *buf)
{
	return stat(path, buf);
}

struct zip *tolvenmark_zip_open_readonly(const char *path, int flags, int *errorp)
{
	return zip_open(path, flags, errorp);
}

int tolvenmark_zip_close(struct zip *zip)
{
	return zip_close(zip);
}
