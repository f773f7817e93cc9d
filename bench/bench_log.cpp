// Times one operation on a benchmark log and prints the seconds it took (and, for loads, the
// process's resident memory and the heap's live data in MiB) on one line, for bench/run.
//
//   bench_log load FILE              read a log (XML file or "dir[branch]")
//   bench_log save-xml FILE OUT      load FILE, write it to OUT once, then write it again three
//                                    times alternately with the floors: the same bytes written
//                                    with one fwrite, and with an fsync after it (medians)
//   bench_log save-edit STORAGE N    load STORAGE, change dive N's notes, save; twice
//   bench_log save-check STORAGE N NEW  load STORAGE ("dir[branch]"), change dive N's notes, save;
//                                    then save every dive anew into the new repository NEW and
//                                    print both trees' ids and whether they are the same
//   bench_log format-xml FILE        load FILE, then format it as XML in memory three times;
//                                    prints the fastest time and its rate in MB/s (no file
//                                    system in the way)
//   bench_log derived FILE           load FILE, print each dive's derived values and a checksum
//                                    of its samples and events (to compare two builds' readers)
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <git2.h>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/file.h"
#include "core/membuffer.h"
#include "core/pref.h"
#include "core/save-xml.h"
#include "resident.h"

static double now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static double live_mib()
{
	struct mallinfo2 mi = mallinfo2();
	return (double)(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
}

static int load(const char *name)
{
	int ret = parse_file(name);
	sort_table(&dive_table);
	return ret;
}

static int save_edit(const char *storage, int n)
{
	if (load(storage))
		return 1;
	for (int round = 0; round < 2; round++) {
		struct dive *d = get_dive(n % dive_table.nr);
		free(d->notes);
		std::string notes = "Edited " + std::to_string(round);
		d->notes = strdup(notes.c_str());
		invalidate_dive_cache(d);
		double t0 = now();
		if (save_dives(storage))
			return 1;
		printf("%.4f ", now() - t0);
		n += 7;
	}
	printf("\n");
	return 0;
}

static std::string tree_of(const std::string &dir, const char *branch)
{
	git_repository *repo = nullptr;
	git_object *tree = nullptr;
	char hex[GIT_OID_HEXSZ + 1] = "";
	if (git_repository_open(&repo, dir.c_str()) == 0 &&
	    git_revparse_single(&tree, repo, (std::string(branch) + "^{tree}").c_str()) == 0)
		git_oid_tostr(hex, sizeof(hex), git_object_id(tree));
	git_object_free(tree);
	git_repository_free(repo);
	return hex;
}

// An incremental save must write the tree that a save of every dive from scratch writes.
static int save_check(const char *storage, int n, const char *fresh)
{
	std::string dir = storage, branch = "main";
	size_t open = dir.rfind('[');
	if (open != std::string::npos && dir.back() == ']') {
		branch = dir.substr(open + 1, dir.size() - open - 2);
		dir.resize(open);
	}
	if (load(storage))
		return 1;
	struct dive *d = get_dive(n % dive_table.nr);
	free(d->notes);
	d->notes = strdup("Checked");
	invalidate_dive_cache(d);
	if (save_dives(storage))
		return 1;
	for (int i = 0; i < dive_table.nr; i++)
		invalidate_dive_cache(dive_table.dives[i]);
	git_repository *repo = nullptr;
	if (git_repository_init(&repo, fresh, false))
		return 1;
	git_config *config = nullptr;
	if (git_repository_config(&config, repo) == 0) {
		git_config_set_string(config, "user.name", "Bench");
		git_config_set_string(config, "user.email", "bench@localhost");
	}
	git_config_free(config);
	git_repository_free(repo);
	std::string target = std::string(fresh) + "[" + branch + "]";
	if (save_dives(target.c_str()))
		return 1;
	std::string a = tree_of(dir, branch.c_str()), b = tree_of(fresh, branch.c_str());
	printf("%s %s %s\n", a.c_str(), b.c_str(), a == b && !a.empty() ? "same" : "differ");
	return a == b && !a.empty() ? 0 : 1;
}

// The same bytes written to a new file with one fwrite, then put on disk when synced.
static double write_copy(const std::string &name, const std::vector<char> &bytes, bool synced)
{
	double t0 = now();
	FILE *f = fopen(name.c_str(), "wb");
	if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
	    (synced && (fflush(f) || fsync(fileno(f)))) || fclose(f))
		return -1;
	double t = now() - t0;
	remove(name.c_str());
	return t;
}

static double median3(double a, double b, double c)
{
	return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

static int save_xml(const char *in, const char *out)
{
	if (load(in))
		return 1;
	// The first large write of a process also pays for finding free pages on a machine whose
	// memory is all in use; a save and its floors are timed after one save that is not.
	if (save_dives(out))
		return 1;
	FILE *f = fopen(out, "rb");
	if (!f)
		return 1;
	std::vector<char> bytes;
	char buf[1 << 16];
	size_t got;
	while ((got = fread(buf, 1, sizeof(buf), f)) > 0)
		bytes.insert(bytes.end(), buf, buf + got);
	fclose(f);
	// Alternately, three times: ours, and the floors (the same bytes written with one fwrite,
	// and written and put on disk with fsync as a save must).
	std::string copy = std::string(out) + ".copy";
	double ours[3], floor[3], synced[3];
	for (int i = 0; i < 3; i++) {
		double t0 = now();
		if (save_dives(out))
			return 1;
		ours[i] = now() - t0;
		floor[i] = write_copy(copy, bytes, false);
		synced[i] = write_copy(copy, bytes, true);
		if (floor[i] < 0 || synced[i] < 0)
			return 1;
	}
	printf("%.4f %.4f %.4f\n", median3(ours[0], ours[1], ours[2]), median3(floor[0], floor[1], floor[2]),
	       median3(synced[0], synced[1], synced[2]));
	return 0;
}

static int format_xml(const char *in)
{
	if (load(in))
		return 1;
	double best = 0;
	unsigned int bytes = 0;
	for (int i = 0; i < 3; i++) {
		struct membufferpp b;
		double t0 = now();
		save_dives_buffer(&b, false);
		double t = now() - t0;
		if (!i || t < best)
			best = t;
		bytes = b.len;
	}
	printf("%.4f %.1f\n", best, bytes / best / 1e6);
	return 0;
}

// FNV-1a over the fields of a sample or event, one at a time (records have padding).
struct checksum {
	uint64_t h = 1469598103934665603ull;
	void num(long long v)
	{
		for (int i = 0; i < 8; i++, v >>= 8)
			h = (h ^ (unsigned char)v) * 1099511628211ull;
	}
	void text(const char *s)
	{
		for (; s && *s; s++)
			num(*s);
		num(0);
	}
};

static int derived(const char *in)
{
	if (load(in))
		return 1;
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		checksum c;
		for (const struct divecomputer *dc = &d->dc; dc; dc = dc->next) {
			c.num(dc->when), c.num(dc->duration.seconds), c.num(dc->maxdepth.mm),
			    c.num(dc->divemode);
			c.text(dc->model), c.num(dc->deviceid), c.num(dc->samples);
			for (int s = 0; s < dc->samples; s++) {
				const struct sample *p = &dc->sample[s];
				long long v[] = {
				    p->time.seconds,	 p->stoptime.seconds,	 p->ndl.seconds,
				    p->tts.seconds,	 p->rbt.seconds,	 p->depth.mm,
				    p->stopdepth.mm,	 p->temperature.mkelvin, p->pressure[0].mbar,
				    p->pressure[1].mbar, p->setpoint.mbar,	 p->o2sensor[0].mbar,
				    p->o2sensor[1].mbar, p->o2sensor[2].mbar,	 p->bearing.degrees,
				    p->sensor[0],	 p->sensor[1],		 p->cns,
				    p->heartbeat,	 p->sac.mliter,		 p->in_deco,
				    p->manually_entered};
				for (long long x : v)
					c.num(x);
			}
			for (const struct event *ev = dc->events; ev; ev = ev->next) {
				c.num(ev->time.seconds), c.num(ev->type), c.num(ev->flags), c.num(ev->value);
				c.num(ev->gas.index), c.num(ev->gas.mix.o2.permille),
				    c.num(ev->gas.mix.he.permille);
				c.text(ev->name);
			}
		}
		for (int k = 0; k < MAX_CYLINDERS; k++) {
			const cylinder_t *cyl = &d->cylinder[k];
			c.num(cyl->start.mbar), c.num(cyl->end.mbar), c.num(cyl->gasmix.o2.permille);
			c.num(cyl->gasmix.he.permille), c.num(cyl->type.size.mliter),
			    c.text(cyl->type.description);
		}
		c.text(d->notes), c.text(d->buddy), c.text(d->divemaster), c.text(d->suit);
		printf("%d %d %lld %u %s %d %d %d %d %d %d %d %u %u %u %u %d %d %016llx\n", i, d->number,
		       (long long)d->when, d->dive_site_uuid,
		       d->divetrip && d->divetrip->location ? d->divetrip->location : "-",
		       d->duration.seconds, d->maxdepth.mm, d->meandepth.mm, d->sac, d->otu, d->cns,
		       d->maxcns, d->mintemp.mkelvin, d->maxtemp.mkelvin, d->watertemp.mkelvin,
		       d->airtemp.mkelvin, d->surface_pressure.mbar, d->salinity, (unsigned long long)c.h);
	}
	return 0;
}

int main(int argc, char **argv)
{
	git_libgit2_init();
	prefs = default_prefs;
	if (argc == 3 && !strcmp(argv[1], "load")) {
		double t0 = now();
		if (load(argv[2]))
			return 1;
		double t = now() - t0;
		printf("%.4f %.1f %.1f %d\n", t, rss_mib(), live_mib(), dive_table.nr);
		return 0;
	}
	if (argc == 4 && !strcmp(argv[1], "save-xml"))
		return save_xml(argv[2], argv[3]);
	if (argc == 3 && !strcmp(argv[1], "format-xml"))
		return format_xml(argv[2]);
	if (argc == 3 && !strcmp(argv[1], "derived"))
		return derived(argv[2]);
	if (argc == 4 && !strcmp(argv[1], "save-edit"))
		return save_edit(argv[2], atoi(argv[3]));
	if (argc == 5 && !strcmp(argv[1], "save-check"))
		return save_check(argv[2], atoi(argv[3]), argv[4]);
	fprintf(stderr,
		"usage: %s load FILE | save-xml FILE OUT | save-edit STORAGE N | save-check STORAGE N NEW | "
		"format-xml FILE | derived FILE\n",
		argv[0]);
	return 2;
}
