// Writes the benchmark log: N dives of 50 minutes (a sample every 10 s, two cylinders, a gas
// change and a bookmark each) at 300 sites, twelve dives to a trip, three a day, so that most
// dives are repetitive. The dives go through the program's own fixup and writers; the seed is
// fixed so every run writes the same log.
//
//   bench_make_log N file.xml [repository-dir [people]]
//
// The repository directory must already be an initialised git repository; the log is committed
// on its branch "main". With "people" the dives also name the diver's companions of many years:
// 120 buddies (every tenth dive two of them), 40 suits and 40 divemasters.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include <git2.h>

#include "core/dive.h"
#include "dclib/parser.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/git/git-access.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/save-xml.h"

static const int SITES = 300;
static const int DIVES_PER_TRIP = 12;
// A trip every ten days from 1980 keeps 20,000 dives (1,667 trips) before 2026: the reader
// takes no date past 2099, and undated dives would all fall into one trip.
static const timestamp_t START = 315532800; // 1980-01-01

static void make_sites()
{
	for (int i = 0; i < SITES; i++) {
		struct dive_site *ds = alloc_or_get_dive_site(0x10000 + i);
		std::string name = "Reef " + std::to_string(i);
		ds->name = strdup(name.c_str());
		ds->latitude.udeg = 10000000 + i * 12345;
		ds->longitude.udeg = -60000000 + i * 23456;
	}
}

static const int BUDDIES = 120, SUITS = 40, DIVEMASTERS = 40;

static void name_people(std::mt19937 &rng, struct dive *d)
{
	std::string buddy = "Buddy " + std::to_string(rng() % BUDDIES);
	if (d->number % 10 == 0)
		buddy += ", Buddy " + std::to_string(rng() % BUDDIES);
	d->buddy = strdup(buddy.c_str());
	d->suit = strdup(("Suit " + std::to_string(rng() % SUITS)).c_str());
	d->divemaster = strdup(("Guide " + std::to_string(rng() % DIVEMASTERS)).c_str());
}

static struct dive *make_dive(std::mt19937 &rng, timestamp_t when, int number)
{
	struct dive *d = alloc_dive();
	d->when = d->dc.when = when;
	d->number = number;
	d->dc.model = strdup(number % 3 ? "Perdix" : "Teric");
	d->dc.deviceid = number % 3 ? 0x1234 : 0x5678;
	d->dive_site_uuid = 0x10000 + rng() % SITES;
	d->rating = (int)(rng() % 6);
	d->notes = strdup("Generated dive for the benchmarks.");
	d->cylinder[0].type.size.mliter = 12000;
	d->cylinder[0].type.workingpressure.mbar = 232000;
	d->cylinder[0].type.description = strdup("D12 232 bar");
	d->cylinder[0].gasmix.o2.permille = 210 + (int)(rng() % 3) * 50;
	d->cylinder[1].type.size.mliter = 7000;
	d->cylinder[1].type.workingpressure.mbar = 200000;
	d->cylinder[1].type.description = strdup("AL40");
	d->cylinder[1].gasmix.o2.permille = 500;
	int bottom = 15000 + (int)(rng() % 25000);
	int pressure = 220000;
	for (int t = 0; t <= 3000; t += 10) {
		struct sample *s = prepare_sample(&d->dc);
		s->time.seconds = t;
		int depth;
		if (t < 120)
			depth = bottom * t / 120;
		else if (t < 2400)
			depth = bottom - (t / 10 % 40) * 100 - (int)(rng() % 300);
		else if (t < 2700)
			depth = 5000;
		else
			depth = 5000 * (3000 - t) / 300;
		s->depth.mm = depth;
		s->temperature.mkelvin = 293150 - depth / 10 + (int)(rng() % 50);
		if (t <= 2400) {
			pressure -= 500 + depth / 100;
			s->pressure[0].mbar = pressure;
			s->sensor[0] = 0;
		} else {
			s->pressure[0].mbar = 190000 - (t - 2400) * 20;
			s->sensor[0] = 1;
		}
		finish_sample(&d->dc);
	}
	struct event *ev = add_event(&d->dc, 2400, SAMPLE_EVENT_GASCHANGE2, 0, 50, "gaschange");
	if (ev)
		ev->gas.index = 1;
	add_event(&d->dc, 600 + (int)(rng() % 1200), SAMPLE_EVENT_BOOKMARK, 0, 0, "bookmark");
	return d;
}

int main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "usage: %s N file.xml [repository-dir [people]]\n", argv[0]);
		return 2;
	}
	int n = atoi(argv[1]);
	const bool people = argc > 4 && !strcmp(argv[4], "people");
	git_libgit2_init();
	prefs = default_prefs;
	std::mt19937 rng(20261215);
	make_sites();
	struct dive_trip *trip = nullptr;
	for (int i = 0; i < n; i++) {
		int t = i / DIVES_PER_TRIP, j = i % DIVES_PER_TRIP;
		timestamp_t when = START + (timestamp_t)t * 10 * 86400 + (j / 3) * 86400 + 9 * 3600 +
				   (j % 3) * 3 * 3600 + (timestamp_t)(rng() % 1800);
		struct dive *d = make_dive(rng, when, i + 1);
		if (people)
			name_people(rng, d);
		if (j == 0) {
			trip = (struct dive_trip *)calloc(1, sizeof(*trip));
			trip->when = when;
			std::string loc = "Trip " + std::to_string(t);
			trip->location = strdup(loc.c_str());
			insert_trip(&trip);
		}
		add_dive_to_trip(d, trip);
		record_dive(d);
	}
	if (save_dives(argv[2]))
		return 1;
	if (argc > 3) {
		std::string storage = std::string(argv[3]) + "[main]";
		if (save_dives(storage.c_str()))
			return 1;
	}
	return 0;
}
