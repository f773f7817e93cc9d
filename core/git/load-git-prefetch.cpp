#include "core/git/load-git-prefetch.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "core/git/load-git-private.h"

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
	struct git_line l;
	while (p < end) {
		p = git_read_line(p, end, &l);
		if (l.line[0] >= 'a' && l.line[0] <= 'z') {
			r->keyword_lines.push_back(std::move(l));
			continue;
		}
		if (l.line.empty())
			continue;
		if (!parse_sample_into(&r->dc, r->o2pressure_sensor, l.line.c_str(), false)) {
			r->keyword_lines.clear();
			return;
		}
	}
	r->samples_read = true;
}

std::unique_ptr<prefetched> read_ahead(git_odb *odb, const prefetch_item &item)
{
	auto r = std::make_unique<prefetched>();
	git_odb_object *object = nullptr;
	// git_odb_read checks the object's hash.
	if (git_odb_read(&object, odb, &item.id) != 0) {
		git_error_clear();
		return r;
	}
	if (git_odb_object_type(object) != GIT_OBJECT_BLOB) {
		git_odb_object_free(object);
		return r;
	}
	r->object = object;
	if (item.dive_computer)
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

prefetched::~prefetched()
{
	git_odb_object_free(object);
	free(dc.sample);
}

const char *prefetched::data() const
{
	return (const char *)git_odb_object_data(object);
}

size_t prefetched::size() const
{
	return git_odb_object_size(object);
}

blob_prefetcher::blob_prefetcher(git_repository *repo, std::vector<prefetch_item> list, int count)
    : items(std::move(list)), done(items.size()), ready(items.size(), 0)
{
	const char *path = git_repository_path(repo);
	if (!path || items.empty())
		return;
	// Each worker reads through a handle of its own, so no handle is shared between threads.
	for (int i = 0; i < count; i++) {
		git_repository *own = nullptr;
		git_odb *odb = nullptr;
		if (git_repository_open(&own, path) != 0 || git_repository_odb(&odb, own) != 0) {
			git_error_clear();
			git_repository_free(own);
			break;
		}
		repos.push_back(own);
		odbs.push_back(odb);
	}
	for (git_odb *odb : odbs) {
		try {
			threads.emplace_back([this, odb] { work(odb); });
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
	for (git_odb *odb : odbs)
		git_odb_free(odb);
	for (git_repository *repo : repos)
		git_repository_free(repo);
}

void blob_prefetcher::work(git_odb *odb)
{
	for (;;) {
		size_t i;
		{
			std::unique_lock<std::mutex> guard(lock);
			room.wait(guard, [this] {
				return stopping || next >= items.size() || next < consumed + window;
			});
			if (stopping || next >= items.size())
				return;
			i = next++;
		}
		std::unique_ptr<prefetched> r;
		try {
			r = read_ahead(odb, items[i]);
		} catch (...) {
			// Out of memory: an empty result, which the walk reads for itself.
			r.reset();
		}
		{
			std::lock_guard<std::mutex> guard(lock);
			done[i] = std::move(r);
			ready[i] = 1;
		}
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
	{
		std::unique_lock<std::mutex> guard(lock);
		// Items up to j are taken by workers in order, so each of them arrives.
		for (size_t k = consumed; k <= j; k++) {
			arrived.wait(guard, [this, k] { return ready[k] != 0; });
			dropped.push_back(std::move(done[k]));
		}
		r = std::move(dropped.back());
		dropped.pop_back();
		consumed = j + 1;
	}
	room.notify_all();
	return r;
}

} // namespace git_load
