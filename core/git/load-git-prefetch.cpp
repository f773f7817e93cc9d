#include "core/git/load-git-prefetch.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <git2/sys/odb_backend.h>

#include "core/git/git-guard.h"
#include "core/git/load-git-private.h"
#include "core/platform.h"

namespace git_load
{

namespace
{

// How far the workers may run ahead of the walk, in files.
const size_t window = 256;

// The sample lines of a dive computer file as the walk would read them, with no report: any
// line that would report a fault drops the whole read ahead, and the walk reads the file itself.
void read_samples_ahead(prefetched *r)
{
	const char *p = r->data(), *end = p + r->size();
	if (!reserve_samples(&r->dc, sample_lines(p, r->size())))
		return;
	bool read = for_each_dc_line(
	    p, end,
	    [r](struct git_line &l) {
		    r->keyword_lines.push_back(std::move(l));
		    return true;
	    },
	    [r](const char *sample) {
		    return parse_sample_into(&r->dc, r->o2pressure_sensor, sample, false);
	    });
	if (!read) {
		r->keyword_lines.clear();
		return;
	}
	r->samples_read = true;
	// The text is not needed any more: freed here, where it was allocated, rather than by the walk
	// while this worker allocates from the same arena.
	r->release_text();
}

// The blob from the packs, else as the first backend that has it gives it; nothing when none
// has it, it is no blob, or it does not match its id.
void read_object(pack_reader *packs, git_odb *odb, const git_oid *id, prefetched *r)
{
	if (packs) {
		r->own = packs->read_blob(id, &r->length);
		if (r->own) {
			r->text = r->own.get();
			return;
		}
	}
	size_t backends = git_odb_num_backends(odb);
	for (size_t i = 0; i < backends; i++) {
		git_odb_backend *backend = nullptr;
		if (git_odb_get_backend(&backend, odb, i) != 0 || !backend->read)
			continue;
		void *text = nullptr;
		size_t length = 0;
		git_object_t type = GIT_OBJECT_INVALID;
		int error = backend->read(&text, &length, &type, backend, id);
		if (error == GIT_PASSTHROUGH || error == GIT_ENOTFOUND)
			continue;
		if (error < 0)
			break;
		if (type == GIT_OBJECT_BLOB && object_matches(id, GIT_OBJECT_BLOB, text, length)) {
			r->text = text;
			r->length = length;
			r->backend = backend;
		} else {
			git_odb_backend_data_free(backend, text);
		}
		break;
	}
	git_error_clear();
}

std::unique_ptr<prefetched> read_ahead(pack_reader *packs, git_odb *odb, const prefetch_item &item)
{
	auto r = std::make_unique<prefetched>();
	read_object(packs, odb, &item.id, r.get());
	if (r->read() && item.dive_computer)
		read_samples_ahead(r.get());
	return r;
}

} // namespace

int sample_lines(const char *p, size_t size)
{
	const char *end = p + size;
	int n = 0;
	while (p < end && n < INT_MAX / 2) {
		if (*p < 'a' || *p > 'z')
			n++;
		const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
		p = nl ? nl + 1 : end;
	}
	return n;
}

void prefetched::release_text()
{
	if (text && backend)
		git_odb_backend_data_free(backend, text);
	own.reset();
	text = nullptr;
	length = 0;
}

prefetched::~prefetched()
{
	release_text();
	free(dc.sample);
}

std::unique_ptr<pack_files> open_pack_files(git_repository *repo)
{
	const char *common = git_repository_path(repo) ? git_repository_commondir(repo) : nullptr;
	if (!common)
		return nullptr;
	std::string dir = common;
	if (!dir.empty() && dir.back() != '/')
		dir += '/';
	auto packs = std::make_unique<pack_files>(dir + "objects");
	return packs->empty() ? nullptr : std::move(packs);
}

blob_prefetcher::blob_prefetcher(git_repository *repo, const pack_files *p, std::vector<prefetch_item> list,
				 int count)
    : items(std::move(list)), done(items.size()), ready(items.size(), 0), packs(p)
{
	const char *path = git_repository_path(repo);
	if (!path || items.empty())
		return;
	// Each worker reads through a handle of its own, so no handle is shared between threads.
	for (int i = 0; i < count; i++) {
		git_repository *own = nullptr;
		git_odb *odb = nullptr;
		if (open_guarded_repository(&own, path) != 0 || git_repository_odb(&odb, own) != 0) {
			git_error_clear();
			git_repository_free(own);
			break;
		}
		repos.push_back(own);
		odbs.push_back(odb);
	}
	spent.resize(odbs.size());
	for (size_t i = 0; i < odbs.size(); i++) {
		try {
			threads.emplace_back([this, i] { work(odbs[i], (int)i); });
		} catch (...) {
			// No more threads to be had: the ones running do the work.
			break;
		}
	}
}

blob_prefetcher::~blob_prefetcher()
{
	{
		std::lock_guard<std::mutex> guard(lock);
		stopping = true;
	}
	room.notify_all();
	for (std::thread &t : threads)
		t.join();
	// The objects belong to the workers' handles: released before them.
	done.clear();
	spent.clear();
	returned.clear();
	for (git_odb *odb : odbs)
		git_odb_free(odb);
	for (git_repository *repo : repos)
		git_repository_free(repo);
}

void blob_prefetcher::work(git_odb *odb, int index)
{
	// The samples a worker reads stay in its heap as the log's: room for its share of them, about
	// 10 kB a file.
	heap_room_scope samples(items.size() / odbs.size() * 10240);
	std::unique_ptr<pack_reader> reader;
	try {
		if (packs)
			reader = std::make_unique<pack_reader>(*packs);
	} catch (...) {
		// Without memory for its cache, the worker reads through the backends.
	}
	for (;;) {
		size_t i;
		// Freed after the lock is let go.
		std::vector<std::unique_ptr<prefetched>> mine;
		{
			std::unique_lock<std::mutex> guard(lock);
			while (!stopping && next < items.size() && next >= consumed + window) {
				sleepers++;
				room.wait(guard);
				sleepers--;
			}
			mine.swap(spent[(size_t)index]);
			if (stopping || next >= items.size())
				return;
			i = next++;
		}
		std::unique_ptr<prefetched> r;
		try {
			r = read_ahead(reader.get(), odb, items[i]);
		} catch (...) {
			// Out of memory: an empty result, which the walk reads for itself.
			r.reset();
		}
		if (r)
			r->maker = index;
		bool awaited;
		{
			std::lock_guard<std::mutex> guard(lock);
			done[i] = std::move(r);
			ready[i] = 1;
			awaited = awaiting == i;
		}
		// Waking the walk for files it is not waiting for costs more than reading them.
		if (awaited)
			arrived.notify_one();
	}
}

std::unique_ptr<prefetched> blob_prefetcher::take(const git_oid *id)
{
	if (threads.empty())
		return nullptr;
	// Only the walk's thread moves consumed, so it is read here without the lock.
	size_t limit = std::min(items.size(), consumed + window);
	size_t j = consumed;
	while (j < limit && !git_oid_equal(&items[j].id, id))
		j++;
	if (j == limit)
		return nullptr;
	std::unique_ptr<prefetched> r;
	std::vector<std::unique_ptr<prefetched>> dropped;
	bool wake;
	{
		std::unique_lock<std::mutex> guard(lock);
		hand_over_spent(&returned);
		// Items up to j are taken by workers in order, so each of them arrives.
		for (size_t k = consumed; k <= j; k++) {
			if (!ready[k]) {
				// A file no worker took yet: the workers, asleep for want of room, get it.
				if (k >= next && sleepers)
					room.notify_all();
				awaiting = k;
				arrived.wait(guard, [this, k] { return ready[k] != 0; });
				awaiting = SIZE_MAX;
			}
			dropped.push_back(std::move(done[k]));
		}
		r = std::move(dropped.back());
		dropped.pop_back();
		hand_over_spent(&dropped);
		consumed = j + 1;
		// The workers wake when a quarter of the window is free again, not for every file.
		wake = sleepers && next + window / 4 <= consumed + window;
	}
	if (wake)
		room.notify_all();
	return r;
}

void blob_prefetcher::give_back(std::unique_ptr<prefetched> r)
{
	if (r)
		returned.push_back(std::move(r));
}

void blob_prefetcher::hand_over_spent(std::vector<std::unique_ptr<prefetched>> *files)
{
	for (std::unique_ptr<prefetched> &f : *files) {
		if (f)
			spent[(size_t)f->maker].push_back(std::move(f));
	}
	files->clear();
}

} // namespace git_load
