/*
 * Bounds how long a stalled git transfer can block. The outermost guard records host, port and
 * limit in one process-wide state and starts a thread, while callbacks stamp the time of the last
 * progress. Once that stamp is older than the limit, the thread sets a flag that sticks and shuts
 * matching sockets on each round until the guard is destroyed. Nested guards only change a depth
 * count.
 */
#include "core/git/git-netguard.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QString>
#include <QUrl>

#include "core/pref.h"

namespace
{

using clock_type = std::chrono::steady_clock;

// The two atomics are used without the lock by progress callbacks and timed_out; the lock covers
// the other settings while the thread runs.
struct watch_state {
	std::mutex lock;
	std::condition_variable wake;
	bool running = false;
	int depth = 0;
	long long limit_ms = 30000;
	std::atomic<bool> expired{false};
	std::atomic<long long> last_progress{0};
	std::string host;
	int port = 0;
	std::thread thread;
};

watch_state watch;

long long now_ms()
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now().time_since_epoch())
	    .count();
}

// The port must match in every case; with no addresses to compare, as after a failed lookup, the
// port alone decides.
bool same_address(const sockaddr_storage &a, const std::vector<sockaddr_storage> &addrs, int port)
{
	int p = 0;
	if (a.ss_family == AF_INET)
		p = ntohs(((const sockaddr_in *)&a)->sin_port);
	else if (a.ss_family == AF_INET6)
		p = ntohs(((const sockaddr_in6 *)&a)->sin6_port);
	else
		return false;
	if (p != port)
		return false;
	if (addrs.empty())
		return true;
	for (const sockaddr_storage &b : addrs) {
		if (a.ss_family != b.ss_family)
			continue;
		if (a.ss_family == AF_INET &&
		    ((const sockaddr_in *)&a)->sin_addr.s_addr == ((const sockaddr_in *)&b)->sin_addr.s_addr)
			return true;
		if (a.ss_family == AF_INET6 &&
		    !memcmp(&((const sockaddr_in6 *)&a)->sin6_addr, &((const sockaddr_in6 *)&b)->sin6_addr,
			    sizeof(in6_addr)))
			return true;
	}
	return false;
}

// Shuts (never closes: the library still owns the descriptors) this process's connections to the
// remote; the blocked read returns and the library gives up with an error.
void shut_connections(const std::vector<sockaddr_storage> &addrs, int port)
{
	DIR *d = opendir("/proc/self/fd");
	if (!d)
		return;
	std::vector<int> fds;
	while (struct dirent *e = readdir(d)) {
		char *end;
		long fd = strtol(e->d_name, &end, 10);
		// Skips "." and "..", which are not descriptor numbers.
		if (*end || end == e->d_name)
			continue;
		fds.push_back((int)fd);
	}
	closedir(d);
	for (int fd : fds) {
		struct stat st;
		if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
			continue;
		sockaddr_storage peer = {};
		socklen_t len = sizeof(peer);
		if (getpeername(fd, (sockaddr *)&peer, &len) != 0)
			continue;
		if (same_address(peer, addrs, port))
			shutdown(fd, SHUT_RDWR);
	}
}

void watchdog()
{
	std::vector<sockaddr_storage> addrs;
	bool resolved = false;
	std::unique_lock<std::mutex> guard(watch.lock);
	while (watch.running) {
		// The wait releases the lock while it sleeps, so a guard can be made or destroyed
		// meanwhile; an early wake-up only repeats the checks.
		watch.wake.wait_for(guard, std::chrono::milliseconds(100));
		if (!watch.running)
			break;
		long long limit = watch.limit_ms;
		if (now_ms() - watch.last_progress.load() < limit)
			continue;
		if (!watch.expired.exchange(true))
			fprintf(stderr, "git storage: no progress from %s for %d s, giving up\n",
				watch.host.c_str(), (int)(limit / 1000));
		// The name is looked up once, and only after a stall.
		if (!resolved) {
			resolved = true;
			addrinfo hints = {}, *res = nullptr;
			hints.ai_socktype = SOCK_STREAM;
			if (getaddrinfo(watch.host.c_str(), nullptr, &hints, &res) == 0) {
				for (addrinfo *a = res; a; a = a->ai_next) {
					sockaddr_storage s = {};
					memcpy(&s, a->ai_addr, a->ai_addrlen);
					addrs.push_back(s);
				}
				freeaddrinfo(res);
			}
		}
		// Again on every round: the library may open a new connection to retry.
		shut_connections(addrs, watch.port);
	}
}

} // namespace

network_guard::network_guard(const char *url)
{
	QUrl u(QString::fromUtf8(url ? url : ""));
	std::lock_guard<std::mutex> guard(watch.lock);
	// An operation inside another one (a push after a fetch) shares the outer watchdog.
	if (watch.depth++ > 0)
		return;
	watch.host = u.host().toStdString();
	watch.port = u.port(u.scheme() == QLatin1String("https") ? 443
			    : u.scheme() == QLatin1String("ssh") ? 22
								 : 80);
	// Zero or a negative setting means 30 seconds; 45 gives 45000 ms.
	watch.limit_ms = (prefs.cloud_sync_timeout > 0 ? prefs.cloud_sync_timeout : 30) * 1000LL;
	watch.expired = false;
	watch.last_progress = now_ms();
	// Without a host, as with a null url, no thread is started.
	watch.running = !watch.host.empty();
	if (watch.running)
		watch.thread = std::thread(watchdog);
}

network_guard::~network_guard()
{
	{
		std::lock_guard<std::mutex> guard(watch.lock);
		if (--watch.depth > 0)
			return;
		watch.running = false;
	}
	// The lock must be free before the join, since the thread needs it again to leave its wait and
	// see that running is false.
	watch.wake.notify_all();
	if (watch.thread.joinable())
		watch.thread.join();
}

bool network_guard::timed_out() const
{
	return watch.expired;
}

bool network_progress(void)
{
	// After expiry the clock is no longer renewed, so late data cannot revive the operation; only
	// a new outermost guard clears the flag.
	if (watch.expired)
		return true;
	watch.last_progress = now_ms();
	return false;
}
