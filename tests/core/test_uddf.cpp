// UDDF written by our export and read by our import: small logs go out and come back as the same
// dives, what foreign writers put into a site's geography is read without doubling the name, and
// the export keeps to the rules of the UDDF schema.
#include "core/save-xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/xmlschemas.h>

#include "core/file.h"
#include "core/gas.h"
#include "support/tempdir.h"
#include "xml_helpers.h"

namespace
{

// The start of every fixture: two known computers (one id begins with a digit, the other with a
// letter) and two sites, one of them named with its region in front.
const char *log_head = "<divelog program='tolvenmark' version='3'>\n<settings>\n"
		       "<divecomputerid model='Perdix' deviceid='0012abcd' serial='77' nickname='Blue'/>\n"
		       "<divecomputerid model='Teric' deviceid='e0f3a117' serial='12'/>\n"
		       "</settings>\n<divesites>\n"
		       "<site uuid='    1a2b' name='Scapa Flow / SMS Konig' gps='58.883300 -3.166700'>\n"
		       "  <notes>wreck</notes>\n</site>\n"
		       "<site uuid='    2b3c' name='Quarry'/>\n"
		       "</divesites>\n<dives>\n";
const char *log_tail = "</dives>\n</divelog>\n";

// Profiles the fixtures share: a square dive with pressures and temperatures, and one without.
const char *full_profile = "  <sample time='0:00 min' depth='0.0 m' temp='18.0 C' pressure='200.0 bar' />\n"
			   "  <sample time='1:00 min' depth='10.5 m' temp='16.4 C' pressure='190.0 bar' />\n"
			   "  <sample time='2:00 min' depth='20.25 m' pressure='170.0 bar' />\n"
			   "  <sample time='3:00 min' depth='20.0 m' temp='12.0 C' pressure='150.0 bar' />\n"
			   "  <sample time='4:00 min' depth='0.0 m' pressure='140.0 bar' />\n";
const char *bare_profile = "  <sample time='0:00 min' depth='0.0 m' />\n"
			   "  <sample time='2:00 min' depth='12.0 m' />\n"
			   "  <sample time='5:00 min' depth='11.0 m' />\n"
			   "  <sample time='6:00 min' depth='0.0 m' />\n";

struct Fixture {
	const char *what;
	std::string dives;
};

const std::vector<Fixture> fixtures = {
    {"a site named with its region, buddies, notes, rating, visibility and weights",
     std::string("<dive number='1' rating='3' visibility='4' divesiteid='    1a2b' date='2019-05-04' "
		 "time='09:05:00' duration='4:00 min'>\n"
		 "  <buddy>Bob, Jane Doe</buddy>\n  <notes>first line\nsecond</notes>\n"
		 "  <cylinder size='12.0 l' o2='32.0%' start='210.0 bar' end='50.0 bar' />\n"
		 "  <weightsystem weight='4.5 kg' description='belt' />\n"
		 "  <weightsystem weight='1.5 kg' description='trim' />\n"
		 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n"
		 "  <depth max='20.25 m' mean='12.5 m' />\n  <temperature air='25.0 C' water='12.0 C' />\n") +
	 full_profile + "  </divecomputer>\n</dive>\n"},
    {"a site with a plain name, and a dive without tank data in a log of several gases",
     std::string("<dive number='2' divesiteid='    2b3c' date='2019-05-05' time='10:00:00' "
		 "duration='6:00 min'>\n"
		 "  <cylinder size='11.1 l' o2='32.0%' start='200.0 bar' end='70.0 bar' />\n"
		 "  <cylinder size='7.0 l' o2='50.0%' start='200.0 bar' end='150.0 bar' />\n"
		 "  <cylinder size='3.0 l' o2='18.0%' he='45.0%' start='200.0 bar' end='190.0 bar' />\n"
		 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n"
		 "  <depth max='12.0 m' mean='9.0 m' />\n") +
	 bare_profile + "  </divecomputer>\n</dive>\n" +
	 "<dive number='3' divesiteid='    2b3c' date='2019-05-05' time='14:00:00' duration='6:00 min'>\n"
	 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='12.0 m' mean='9.0 m' />\n" +
	 bare_profile + "  </divecomputer>\n</dive>\n"},
    {"cylinders with and without pressures",
     std::string(
	 "<dive number='4' date='2019-05-06' time='09:00:00' duration='6:00 min'>\n"
	 "  <cylinder size='15.0 l' start='220.0 bar' end='60.0 bar' />\n"
	 "  <cylinder size='7.0 l' o2='50.0%' />\n"
	 "  <cylinder o2='100.0%' />\n"
	 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='12.0 m' mean='9.0 m' />\n") +
	 bare_profile + "  </divecomputer>\n</dive>\n"},
    {"a cylinder that kept only its end pressure, its start being the profile's",
     std::string("<dive number='5' date='2019-05-07' time='09:00:00' duration='4:00 min'>\n"
		 "  <cylinder size='12.0 l' start='200.0 bar' end='120.0 bar' />\n"
		 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n"
		 "  <depth max='20.25 m' mean='12.5 m' />\n") +
	 full_profile + "  </divecomputer>\n</dive>\n"},
    // 2800 s long; a bookmark (which UDDF has no word for) and a surface alarm after the last
    // sample, a gas change and a heading between samples, an ascent alarm on one.
    {"events between, at and after samples",
     "<dive number='6' date='2019-05-08' time='09:00:00' duration='46:40 min'>\n"
     "  <cylinder size='12.0 l' o2='21.0%' start='200.0 bar' end='80.0 bar' />\n"
     "  <cylinder size='7.0 l' o2='50.0%' start='200.0 bar' end='160.0 bar' />\n"
     "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='30.0 m' mean='15.0 m' />\n"
     "  <event time='3:20 min' name='heading' value='270' />\n"
     "  <event time='10:00 min' name='ascent' />\n  <event time='12:00 min' name='violation' />\n"
     "  <event time='25:30 min' type='11' value='50' name='gaschange' cylinder='1' o2='50.0%' />\n"
     "  <event time='40:10 min' name='bookmark' />\n"
     "  <event time='46:55 min' name='surface' />\n"
     "  <sample time='0:00 min' depth='0.0 m' />\n  <sample time='5:00 min' depth='30.0 m' />\n"
     "  <sample time='10:00 min' depth='28.0 m' />\n  <sample time='25:00 min' depth='21.0 m' />\n"
     "  <sample time='26:00 min' depth='20.0 m' />\n  <sample time='40:00 min' depth='5.0 m' />\n"
     "  <sample time='46:40 min' depth='0.0 m' />\n"
     "  </divecomputer>\n</dive>\n"},
    {"a dive entered by hand, and one of a computer without a device id",
     std::string("<dive number='8' date='2019-05-10' time='09:00:00' duration='6:00 min'>\n"
		 "  <divecomputer model='manually added dive'>\n  <depth max='12.0 m' mean='9.0 m' />\n") +
	 bare_profile + "  </divecomputer>\n</dive>\n" +
	 "<dive number='9' date='2019-05-11' time='09:00:00' duration='6:00 min'>\n"
	 "  <divecomputer model='Puck'>\n  <depth max='12.0 m' mean='9.0 m' />\n" +
	 bare_profile +
	 "  </divecomputer>\n</dive>\n"
	 "<dive number='10' date='2019-05-12' time='09:00:00' duration='6:00 min'>\n"
	 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='12.0 m' mean='9.0 m' />\n" +
	 bare_profile + "  </divecomputer>\n</dive>\n"},
    // Merged from two computers: the second went deeper and started later, and has events of
    // its own.
    {"a dive of two dive computers",
     std::string(
	 "<dive number='7' divesiteid='    1a2b' date='2019-05-09' time='09:00:00' "
	 "duration='6:00 min'>\n"
	 "  <cylinder size='12.0 l' start='200.0 bar' end='100.0 bar' />\n"
	 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='12.0 m' mean='9.0 m' />\n"
	 "  <temperature air='21.0 C' water='14.0 C' />\n") +
	 bare_profile +
	 "  </divecomputer>\n"
	 "  <divecomputer model='Teric' deviceid='e0f3a117' date='2019-05-09' time='09:00:20'>\n"
	 "  <depth max='12.8 m' mean='9.5 m' />\n  <temperature water='13.5 C' />\n"
	 "  <event time='3:10 min' name='ascent' />\n"
	 "  <sample time='0:00 min' depth='0.0 m' temp='15.0 C' />\n"
	 "  <sample time='2:00 min' depth='12.8 m' temp='13.5 C' />\n"
	 "  <sample time='5:40 min' depth='0.0 m' temp='14.0 C' />\n"
	 "  </divecomputer>\n</dive>\n"},
    // Two samples of one time, as computers write around an event: the gas change there is one.
    {"a gas change at a time two samples share",
     "<dive number='11' date='2019-05-13' time='09:00:00' duration='10:00 min'>\n"
     "  <cylinder size='12.0 l' o2='21.0%' start='200.0 bar' end='80.0 bar' />\n"
     "  <cylinder size='7.0 l' o2='50.0%' start='200.0 bar' end='160.0 bar' />\n"
     "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='20.0 m' mean='11.0 m' />\n"
     "  <event time='5:00 min' type='11' value='50' name='gaschange' cylinder='1' o2='50.0%' />\n"
     "  <event time='5:00 min' name='ascent' />\n"
     "  <sample time='0:00 min' depth='0.0 m' />\n  <sample time='2:00 min' depth='20.0 m' />\n"
     "  <sample time='5:00 min' depth='6.0 m' />\n  <sample time='5:00 min' depth='6.0 m' />\n"
     "  <sample time='10:00 min' depth='0.0 m' />\n"
     "  </divecomputer>\n</dive>\n"},
    // A gas change and an alarm at a second no sample has: one waypoint of their own, the
    // events on it once, in every round.
    {"a gas change and an alarm between two samples",
     "<dive number='14' date='2019-05-15' time='09:00:00' duration='10:00 min'>\n"
     "  <cylinder size='12.0 l' o2='21.0%' start='200.0 bar' end='80.0 bar' />\n"
     "  <cylinder size='7.0 l' o2='50.0%' start='200.0 bar' end='160.0 bar' />\n"
     "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='20.0 m' mean='11.0 m' />\n"
     "  <event time='5:30 min' type='11' value='50' name='gaschange' cylinder='1' o2='50.0%' />\n"
     "  <event time='5:30 min' name='ascent' />\n"
     "  <sample time='0:00 min' depth='0.0 m' />\n  <sample time='2:00 min' depth='20.0 m' />\n"
     "  <sample time='5:00 min' depth='6.0 m' />\n  <sample time='6:00 min' depth='5.0 m' />\n"
     "  <sample time='10:00 min' depth='0.0 m' />\n"
     "  </divecomputer>\n</dive>\n"},
    // Two transmitters: the log numbers each pressure by its cylinder. Neither cylinder has a
    // begin or end of its own (the log shows those of the readings under water, not of the one at
    // the surface), and each sample carries what changed.
    {"a dive of two transmitters",
     "<dive number='15' date='2019-05-16' time='09:00:00' duration='5:00 min'>\n"
     "  <cylinder size='12.0 l' o2='21.0%' />\n"
     "  <cylinder size='7.0 l' o2='50.0%' />\n"
     "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='20.0 m' mean='11.0 m' />\n"
     "  <sample time='0:00 min' depth='0.0 m' pressure0='212.0 bar' pressure1='201.0 bar' />\n"
     "  <sample time='1:00 min' depth='10.0 m' pressure0='205.0 bar' pressure1='199.0 bar' />\n"
     "  <sample time='2:00 min' depth='20.0 m' pressure0='190.0 bar' />\n"
     "  <sample time='3:00 min' depth='20.0 m' pressure1='150.5 bar' />\n"
     "  <sample time='4:00 min' depth='5.0 m' pressure0='170.0 bar' pressure1='140.0 bar' />\n"
     "  <sample time='5:00 min' depth='0.0 m' pressure0='168.0 bar' />\n"
     "  </divecomputer>\n</dive>\n"},
    // One transmitter on the second cylinder, and a closed circuit dive whose oxygen cylinder is
    // the first: the log names the cylinder of a plain pressure by sensor or by the oxygen
    // cylinder.
    {"a transmitter on another cylinder, and oxygen pressures",
     "<dive number='16' date='2019-05-17' time='09:00:00' duration='4:00 min'>\n"
     "  <cylinder size='12.0 l' o2='21.0%' start='200.0 bar' end='100.0 bar' />\n"
     "  <cylinder size='7.0 l' o2='50.0%' />\n"
     "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='20.0 m' mean='11.0 m' />\n"
     "  <sample time='0:00 min' depth='0.0 m' />\n"
     "  <sample time='1:00 min' depth='10.0 m' pressure='195.0 bar' sensor='1' />\n"
     "  <sample time='2:00 min' depth='20.0 m' pressure='180.0 bar' />\n"
     "  <sample time='4:00 min' depth='2.0 m' pressure='160.0 bar' />\n"
     "  </divecomputer>\n</dive>\n"
     "<dive number='17' date='2019-05-18' time='09:00:00' duration='4:00 min'>\n"
     "  <cylinder size='3.0 l' o2='100.0%' use='oxygen' />\n"
     "  <cylinder size='3.0 l' o2='21.0%' use='diluent' />\n"
     "  <divecomputer model='Perdix' deviceid='0012abcd' dctype='CCR'>\n"
     "  <depth max='20.0 m' mean='11.0 m' />\n"
     "  <sample time='0:00 min' depth='0.0 m' />\n"
     "  <sample time='1:00 min' depth='10.0 m' pressure='190.0 bar' o2pressure='180.0 bar' />\n"
     "  <sample time='2:00 min' depth='20.0 m' pressure='185.0 bar' />\n"
     "  <sample time='4:00 min' depth='2.0 m' o2pressure='170.0 bar' />\n"
     "  </divecomputer>\n</dive>\n"},
    // A trip, its notes and a site with notes.
    {"a dive inside a trip at a site with notes",
     std::string("<trip date='2019-05-19' time='09:00:00' location='Orkney'>\n"
		 "<notes>ferry from Stromness</notes>\n"
		 "<dive number='18' divesiteid='    1a2b' date='2019-05-19' time='09:00:00' "
		 "duration='6:00 min'>\n"
		 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n"
		 "  <depth max='12.0 m' mean='9.0 m' />\n") +
	 bare_profile + "  </divecomputer>\n</dive>\n</trip>\n"},
    // The surface reading repeats in the first samples under water, where the log takes the
    // cylinder's start from.
    {"a surface reading repeated in the first deep samples",
     "<dive number='20' date='2019-05-20' time='09:00:00' duration='5:00 min'>\n"
     "  <cylinder size='12.0 l' o2='21.0%' />\n"
     "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='20.0 m' mean='9.5 m' />\n"
     "  <sample time='0:00 min' depth='0.0 m' pressure='200.0 bar' />\n"
     "  <sample time='0:20 min' depth='3.0 m' pressure='200.0 bar' />\n"
     "  <sample time='1:00 min' depth='10.0 m' pressure='200.0 bar' />\n"
     "  <sample time='2:00 min' depth='20.0 m' pressure='170.0 bar' />\n"
     "  <sample time='4:00 min' depth='5.0 m' pressure='140.0 bar' />\n"
     "  <sample time='5:00 min' depth='0.0 m' pressure='140.0 bar' />\n"
     "  </divecomputer>\n</dive>\n"},
    // Transmitter readings whose cylinders have no gas or size, as a Shearwater Cloud import
    // gives them: a dive that lists no cylinder, and one that lists the first only while its
    // readings are of the first and the third.
    {"sample pressures with no listed cylinder",
     "<dive number='21' date='2019-05-21' time='09:00:00' duration='5:00 min'>\n"
     "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='20.0 m' mean='11.0 m' />\n"
     "  <sample time='0:00 min' depth='0.0 m' pressure0='210.0 bar' pressure1='205.0 bar' />\n"
     "  <sample time='1:00 min' depth='10.0 m' pressure0='206.0 bar' pressure1='201.0 bar' />\n"
     "  <sample time='2:00 min' depth='20.0 m' pressure0='190.0 bar' pressure1='195.0 bar' />\n"
     "  <sample time='4:00 min' depth='5.0 m' pressure0='170.0 bar' pressure1='180.0 bar' />\n"
     "  <sample time='5:00 min' depth='0.0 m' pressure0='168.0 bar' pressure1='179.0 bar' />\n"
     "  </divecomputer>\n</dive>\n"
     "<dive number='22' date='2019-05-22' time='09:00:00' duration='5:00 min'>\n"
     "  <cylinder size='12.0 l' o2='32.0%' start='200.0 bar' end='100.0 bar' />\n"
     "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='20.0 m' mean='11.0 m' />\n"
     "  <sample time='0:00 min' depth='0.0 m' pressure0='200.0 bar' pressure2='150.0 bar' />\n"
     "  <sample time='1:00 min' depth='10.0 m' pressure0='190.0 bar' pressure2='149.0 bar' />\n"
     "  <sample time='2:00 min' depth='20.0 m' pressure0='150.0 bar' />\n"
     "  <sample time='4:00 min' depth='5.0 m' pressure0='110.0 bar' pressure2='120.0 bar' />\n"
     "  <sample time='5:00 min' depth='0.0 m' pressure0='100.0 bar' />\n"
     "  </divecomputer>\n</dive>\n"},
    // Two trips, each with its dives, location and notes.
    {"two trips",
     std::string("<trip date='2019-06-10' time='09:00:00' location='Orkney'>\n"
		 "<notes>ferry from Stromness</notes>\n"
		 "<dive number='23' date='2019-06-10' time='09:00:00' duration='6:00 min'>\n"
		 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n"
		 "  <depth max='12.0 m' mean='9.0 m' />\n") +
	 bare_profile +
	 "  </divecomputer>\n</dive>\n"
	 "<dive number='24' date='2019-06-11' time='09:00:00' duration='6:00 min'>\n"
	 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='12.0 m' mean='9.0 m' />\n" +
	 bare_profile +
	 "  </divecomputer>\n</dive>\n</trip>\n"
	 "<trip date='2019-07-01' time='09:00:00' location='Red Sea'>\n<notes>liveaboard</notes>\n"
	 "<dive number='25' date='2019-07-01' time='09:00:00' duration='6:00 min'>\n"
	 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='12.0 m' mean='9.0 m' />\n" +
	 bare_profile + "  </divecomputer>\n</dive>\n</trip>\n"},
    // Under ice: 0 °C is 273.15 K, which some writers put for a temperature they do not have.
    {"a dive in water of 0 degrees",
     std::string(
	 "<dive number='12' date='2019-05-14' time='09:00:00' duration='6:00 min'>\n"
	 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n  <depth max='12.0 m' mean='9.0 m' />\n"
	 "  <temperature air='-5.0 C' water='0.0 C' />\n"
	 "  <sample time='0:00 min' depth='0.0 m' temp='0.0 C' />\n") +
	 "  <sample time='2:00 min' depth='12.0 m' />\n  <sample time='5:00 min' depth='11.0 m' />\n"
	 "  <sample time='6:00 min' depth='0.0 m' />\n  </divecomputer>\n</dive>\n"},
};

// The name an event comes back under from UDDF, which has a word for a few alarms besides gas
// switches and headings (and reads each of those words as an event of that name); nothing for
// an event it cannot carry.
const char *uddf_event_name(const char *name)
{
	static const char *const kept[][2] = {
	    {"gaschange", "gaschange"}, {"heading", "heading"}, {"ascent", "ascent"}, {"surface", "surface"},
	    {"violation", "deco"},	{"deco", "deco"},	{"divetime", "rbt"},  {"rbt", "rbt"},
	    {"ceiling", "error"},	{"unknown", "error"},	{"error", "error"},
	};
	for (const auto &k : kept) {
		if (!strcmp(name, k[0]))
			return k[1];
	}
	return nullptr;
}

// Everything of a dive that goes through our UDDF, one line per value, the events as they come
// back. Not written: a dive master, a suit, tags, a cylinder's working pressure or use, what
// each weight is (only the sum of the lead), a computer's serial or firmware, salinity or
// surface pressure, sample values beyond time, depth, temperature and tank pressures, or events
// UDDF has no word for (above); not read back: pictures, a trip's date and a cylinder's
// description (its tank's name).
// Values go through UDDF's units and come back to the centimetre, the tenth of a degree and the
// tenth of a bar, as the fixtures' values are.
std::string describe(const struct dive *d)
{
	std::ostringstream out;
	out << "when " << d->when << " number " << d->number << " duration " << d->duration.seconds
	    << " maxdepth " << d->maxdepth.mm << " meandepth " << d->meandepth.mm << "\n";
	if (struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid))
		out << "site '" << (ds->name ? ds->name : "") << "' at " << ds->latitude.udeg << " "
		    << ds->longitude.udeg << " notes '" << (ds->notes ? ds->notes : "") << "'\n";
	if (const dive_trip_t *trip = d->divetrip)
		out << "trip '" << (trip->location ? trip->location : "") << "' notes '"
		    << (trip->notes ? trip->notes : "") << "' of " << trip->nrdives << " dives\n";
	out << "buddy '" << (d->buddy ? d->buddy : "") << "' notes '" << (d->notes ? d->notes : "")
	    << "' rating " << d->rating << " visibility " << d->visibility << "\n";
	int lead = 0;
	for (int i = 0; i < nr_weightsystems(d); i++)
		lead += d->weightsystem[i].weight.grams;
	out << "lead " << lead << " air " << d->airtemp.mkelvin << " water " << d->watertemp.mkelvin << "\n";
	for (int c = 0; c < nr_cylinders(d); c++) {
		const cylinder_t &cyl = d->cylinder[c];
		out << "cylinder " << c << ": " << cyl.type.size.mliter << " ml o2 " << get_o2(&cyl.gasmix)
		    << " he " << get_he(&cyl.gasmix) << " start " << cyl.start.mbar << " end " << cyl.end.mbar
		    << " from samples " << cyl.sample_start.mbar << "-" << cyl.sample_end.mbar << "\n";
	}
	int n = 0;
	for (const struct divecomputer *dc = &d->dc; dc; dc = dc->next, n++) {
		out << "computer " << n << ": " << (dc->model ? dc->model : "") << " " << std::hex
		    << dc->deviceid << std::dec << " when " << dc->when << " duration "
		    << dc->duration.seconds << " max " << dc->maxdepth.mm << " mean " << dc->meandepth.mm
		    << " air " << dc->airtemp.mkelvin << " water " << dc->watertemp.mkelvin << "\n";
		for (int s = 0; s < dc->samples; s++) {
			const struct sample &sm = dc->sample[s];
			out << "  sample " << sm.time.seconds << " s " << sm.depth.mm << " mm "
			    << sm.temperature.mkelvin << " mK";
			// Each cylinder's pressure, whichever of the two slots holds it.
			std::vector<std::pair<int, int>> pressures;
			for (int slot = 0; slot < 2; slot++) {
				if (sm.pressure[slot].mbar)
					pressures.emplace_back(sm.sensor[slot], sm.pressure[slot].mbar);
			}
			std::sort(pressures.begin(), pressures.end());
			for (const auto &[cylinder, mbar] : pressures)
				out << " cylinder " << cylinder << " at " << mbar << " mbar";
			out << "\n";
		}
		for (const struct event *ev = dc->events; ev; ev = ev->next) {
			const char *name = uddf_event_name(ev->name);
			if (ev->deleted || !name)
				continue;
			out << "  event " << ev->time.seconds << " s " << name;
			if (!strcmp(ev->name, "gaschange"))
				out << " o2 " << get_o2(&ev->gas.mix) << " he " << get_he(&ev->gas.mix);
			else if (!strcmp(ev->name, "heading"))
				out << " " << ev->value;
			out << "\n";
		}
	}
	return out.str();
}

std::vector<std::string> describe_log()
{
	std::vector<std::string> dives;
	for (int i = 0; i < dive_table.nr; i++)
		dives.push_back(describe(dive_table.dives[i]));
	return dives;
}

// The rules of UDDF 3.2.3 for tank data, tanks, tank pressures and what a dive holds after it,
// written out for the elements they concern; the rest of UDDF's schema is not here. libxml2 does
// not look up what an IDREF names: tank_faults does.
const char *tank_schema = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:u="http://www.streit.cc/uddf/3.2/"
           targetNamespace="http://www.streit.cc/uddf/3.2/" elementFormDefault="qualified">
  <xs:element name="check">
    <xs:complexType>
      <xs:choice minOccurs="0" maxOccurs="unbounded">
        <xs:element ref="u:tank"/>
        <xs:element ref="u:mix"/>
        <xs:element ref="u:tankdata"/>
        <xs:element ref="u:tankpressure"/>
        <xs:element ref="u:informationafterdive"/>
      </xs:choice>
    </xs:complexType>
  </xs:element>
  <xs:complexType name="link">
    <xs:attribute name="ref" type="xs:IDREF" use="required"/>
  </xs:complexType>
  <xs:complexType name="named">
    <xs:sequence>
      <xs:element name="name" type="xs:string"/>
      <xs:any namespace="##targetNamespace" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
    <xs:attribute name="id" type="xs:ID" use="required"/>
  </xs:complexType>
  <xs:element name="tank" type="u:named"/>
  <xs:element name="mix" type="u:named"/>
  <xs:element name="tankdata">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="link" type="u:link" minOccurs="0" maxOccurs="unbounded"/>
        <xs:element name="tankvolume" type="xs:double" minOccurs="0"/>
        <xs:element name="tankpressurebegin" type="xs:double"/>
        <xs:element name="tankpressureend" type="xs:double" minOccurs="0"/>
        <xs:element name="breathingconsumptionvolume" type="xs:double" minOccurs="0"/>
      </xs:sequence>
    </xs:complexType>
  </xs:element>
  <xs:element name="tankpressure">
    <xs:complexType>
      <xs:simpleContent>
        <xs:extension base="xs:double">
          <xs:attribute name="ref" type="xs:IDREF" use="required"/>
        </xs:extension>
      </xs:simpleContent>
    </xs:complexType>
  </xs:element>
  <xs:complexType name="any">
    <xs:sequence>
      <xs:any namespace="##targetNamespace" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
  </xs:complexType>
  <xs:element name="informationafterdive">
    <xs:complexType>
      <xs:all>
        <xs:element name="greatestdepth" type="xs:double"/>
        <xs:element name="averagedepth" type="xs:double" minOccurs="0"/>
        <xs:element name="diveduration" type="xs:double" minOccurs="0"/>
        <xs:element name="lowesttemperature" type="xs:double" minOccurs="0"/>
        <xs:element name="notes" type="u:any" minOccurs="0"/>
        <xs:element name="rating" type="u:any" minOccurs="0"/>
        <xs:element name="visibility" type="xs:double" minOccurs="0"/>
      </xs:all>
    </xs:complexType>
  </xs:element>
</xs:schema>
)";

void collect_error(void *faults, xmlErrorPtr error)
{
	if (error && error->message)
		static_cast<std::vector<std::string> *>(faults)->push_back(error->message);
}

// What of an export breaks the rules above: its owner's tanks, mixes, tank data, tank pressures
// and information after each dive, copied into one document, go through the schema, and what it
// cannot tell (an id naming the right kind of element) is looked at by path.
std::vector<std::string> tank_faults(const std::string &uddf)
{
	std::vector<std::string> faults;
	Xml xml(uddf);
	if (!xml.ok())
		return {"not well-formed"};
	const std::pair<const char *, const char *> paths[] = {
	    {"tank data with attributes", "//u:tankdata[@*]"},
	    {"tank data without exactly one tank",
	     "//u:tankdata[count(u:link[@ref = /u:uddf/u:diver/u:owner/u:equipment/u:tank/@id]) != 1]"},
	    {"tank pressure naming no tank",
	     "//u:tankpressure[not(@ref = /u:uddf/u:diver/u:owner/u:equipment/u:tank/@id)]"},
	    {"tank outside the owner's equipment", "//u:tank[not(parent::u:equipment/parent::u:owner)]"},
	    {"reference naming nothing", "//@ref[not(. = //@id)]"},
	};
	for (const auto &[what, path] : paths) {
		if (xml[std::string("count(") + path + ")"] != "0")
			faults.push_back(what);
	}

	xmlDocPtr doc = xmlReadMemory(uddf.c_str(), (int)uddf.size(), "export", nullptr, XML_PARSE_NONET);
	xmlDocPtr check = xmlNewDoc(BAD_CAST "1.0");
	xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "check");
	xmlDocSetRootElement(check, root);
	xmlSetNs(root, xmlNewNs(root, BAD_CAST "http://www.streit.cc/uddf/3.2/", nullptr));
	xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
	xmlXPathRegisterNs(ctx, BAD_CAST "u", BAD_CAST "http://www.streit.cc/uddf/3.2/");
	xmlXPathObjectPtr nodes = xmlXPathEvalExpression(
	    BAD_CAST "//u:owner/u:equipment/u:tank | //u:mix | //u:tankdata | //u:tankpressure | "
		     "//u:informationafterdive",
	    ctx);
	for (int i = 0; nodes && nodes->nodesetval && i < nodes->nodesetval->nodeNr; i++)
		xmlAddChild(root, xmlDocCopyNode(nodes->nodesetval->nodeTab[i], check, 1));
	xmlXPathFreeObject(nodes);
	xmlXPathFreeContext(ctx);
	xmlFreeDoc(doc);
	// The copy is read again so that ids and references are those of a document as read.
	xmlChar *text = nullptr;
	int len = 0;
	xmlDocDumpMemory(check, &text, &len);
	xmlFreeDoc(check);
	check = xmlReadMemory((const char *)text, len, "check", nullptr, XML_PARSE_NONET);
	xmlFree(text);

	xmlSchemaParserCtxtPtr parser = xmlSchemaNewMemParserCtxt(tank_schema, (int)strlen(tank_schema));
	xmlSchemaPtr schema = xmlSchemaParse(parser);
	xmlSchemaValidCtxtPtr valid = schema ? xmlSchemaNewValidCtxt(schema) : nullptr;
	if (!valid || !check) {
		faults.push_back("the schema or the copy could not be made");
	} else {
		xmlSchemaSetValidStructuredErrors(valid, collect_error, &faults);
		if (xmlSchemaValidateDoc(valid, check) != 0 && faults.empty())
			faults.push_back("not valid");
	}
	xmlSchemaFreeValidCtxt(valid);
	xmlSchemaFree(schema);
	xmlSchemaFreeParserCtxt(parser);
	xmlFreeDoc(check);
	return faults;
}

class UddfTest : public LogTest
{
      protected:
	// Writes the log as UDDF and returns the file's name ("" after a failure).
	std::string export_log()
	{
		std::string name = dir.file("log.uddf");
		int ret = export_dives_xslt(name.c_str(), false, 0, "uddf-export.xslt");
		EXPECT_EQ(ret, 0) << get_error_string();
		return ret == 0 ? name : std::string();
	}
	// Reads a UDDF document from a file, as the diver opens one.
	int import(const std::string &doc)
	{
		std::string name = dir.file("in.uddf");
		write_file(name, doc);
		return parse_file(name.c_str());
	}
	TempDir dir;
};

TEST_F(UddfTest, OwnExportReadsBackAsTheSameDives)
{
	for (const Fixture &f : fixtures) {
		SCOPED_TRACE(f.what);
		clear_whole_log();
		ASSERT_EQ(read(std::string(log_head) + f.dives + log_tail), 0) << get_error_string();
		std::vector<std::string> before = describe_log();
		std::string name = export_log();
		ASSERT_FALSE(name.empty());
		// Three rounds: what comes back is written again as it was, and read as it was.
		for (int round = 1; round <= 3; round++) {
			SCOPED_TRACE(round);
			clear_whole_log();
			ASSERT_EQ(parse_file(name.c_str()), 0) << get_error_string();
			std::vector<std::string> after = describe_log();
			ASSERT_EQ(after.size(), before.size()) << read_file(name);
			for (size_t i = 0; i < before.size(); i++)
				EXPECT_EQ(after[i], before[i]) << read_file(name);
			name = export_log();
			ASSERT_FALSE(name.empty());
		}
	}
}

// The rules of the UDDF 3.2.3 schema that our export has broken before, checked on the export
// of a log of every kind of dive above, a trip, a picture and a site without a name.
TEST_F(UddfTest, ExportKeepsToTheSchema)
{
	std::string dives;
	for (const Fixture &f : fixtures)
		dives += f.dives;
	std::string log =
	    std::string(log_head) + dives +
	    "<trip date='2019-06-01' time='08:00:00' location='Red Sea'>\n"
	    "<dive number='9' divesiteid='    3c4d' date='2019-06-01' time='09:00:00' duration='6:00 min'>\n"
	    "  <buddy>Ann</buddy>\n  <divecomputer model='manually added dive'>\n" +
	    bare_profile +
	    "  </divecomputer>\n"
	    "  <picture filename='/photos/fish 1.jpg' offset='+1:00 min' hash=''/>\n</dive>\n</trip>\n"
	    // A computer that logged only the surface: a dive of duration 0.
	    "<dive number='13' date='2019-06-02' time='09:00:00'>\n"
	    "  <divecomputer model='Perdix' deviceid='0012abcd'>\n"
	    "  <sample time='0:00 min' depth='0.0 m' />\n  <sample time='0:20 min' depth='0.0 m' />\n"
	    "  </divecomputer>\n</dive>\n"
	    // A computer known by its device id only.
	    "<dive number='19' date='2019-06-03' time='09:00:00' duration='6:00 min'>\n"
	    "  <divecomputer deviceid='ab12cd34'>\n" +
	    bare_profile + "  </divecomputer>\n</dive>\n" + log_tail;
	// A site found by its position only.
	log.replace(log.find("</divesites>"), 0, "<site uuid='    3c4d' gps='27.100000 34.200000'/>\n");
	ASSERT_EQ(read(log), 0) << get_error_string();
	std::string name = export_log();
	ASSERT_FALSE(name.empty());
	Xml xml(read_file(name));
	ASSERT_TRUE(xml.ok());
	EXPECT_EQ(xml["/u:uddf/@version"], "3.2.3");

	// Children in the schema's order: none of a later kind before one of an earlier. A dive
	// has its tank data before its samples, as from 3.2.3 on.
	const std::vector<std::pair<std::string, std::vector<std::string>>> orders = {
	    {"/u:uddf",
	     {"generator", "mediadata", "diver", "divesite", "gasdefinitions", "profiledata", "divetrip"}},
	    {"//u:dive", {"informationbeforedive", "tankdata", "samples", "informationafterdive"}},
	    {"//u:waypoint",
	     {"alarm", "depth", "divetime", "heading", "switchmix", "tankpressure", "temperature"}},
	    {"//u:tankdata", {"link", "tankvolume", "tankpressurebegin", "tankpressureend"}},
	    {"//u:personal", {"firstname", "lastname"}},
	    {"//u:owner", {"personal", "equipment"}},
	    {"//u:owner/u:equipment", {"divecomputer", "tank"}},
	};
	for (const auto &[parent, order] : orders) {
		for (size_t i = 0; i < order.size(); i++) {
			for (size_t j = i + 1; j < order.size(); j++)
				EXPECT_EQ(xml["count(" + parent + "/u:" + order[j] +
					      "/following-sibling::u:" + order[i] + ")"],
					  "0")
				    << parent << ": " << order[i] << " after " << order[j];
		}
	}
	EXPECT_EQ(xml["count(//u:dive[not(u:samples)])"], "0");
	EXPECT_EQ(xml["count(//u:waypoint[not(u:depth) or not(u:divetime)])"], "0");

	// Nothing written empty: every element holds text, elements or attributes, but for the
	// names the schema asks of every person, which the log may not know.
	const std::string empty =
	    "//*[not(*) and not(@*) and normalize-space(.) = ''][not(parent::u:personal)]";
	EXPECT_EQ(xml["count(" + empty + ")"], "0") << xml["name(" + empty + ")"];
	EXPECT_EQ(xml["count(//u:gasdefinitions[not(u:mix)])"], "0");
	// One air temperature a dive, and a duration, also for a dive of none.
	EXPECT_EQ(xml["count(//u:informationbeforedive[count(u:airtemperature) > 1])"], "0");
	EXPECT_EQ(xml["count(//u:informationafterdive[not(u:diveduration)])"], "0");
	EXPECT_EQ(
	    xml["//u:dive[u:informationbeforedive/u:divenumber = 13]/u:informationafterdive/u:diveduration"],
	    "0");
	// The owner is a person, and every person has a first and a last name (the owner's are not
	// in the log, a one-word buddy's is the last name).
	EXPECT_EQ(xml["count(//u:owner[count(u:personal) != 1])"], "0");
	EXPECT_EQ(xml["count(//u:personal[count(u:firstname) != 1 or count(u:lastname) != 1])"], "0");
	EXPECT_EQ(xml["//u:buddy[u:personal/u:lastname = 'Ann']/u:personal/u:firstname"], "");
	EXPECT_EQ(xml["//u:owner/u:personal/u:lastname"], "");
	// A cylinder whose start the log keeps as the profile's has it written all the same.
	EXPECT_EQ(xml["count(//u:tankdata[u:tankpressureend][not(u:tankpressurebegin)])"], "0");

	// Shapes that broke the schema before, each given as what must not be there: a trip
	// membership is an empty element referring to a trip, a site's notes are paragraphs in the
	// site, every computer of the owner has a name, and tank pressures refer to tank data.
	const std::vector<std::pair<const char *, std::string>> shapes = {
	    {"trip membership with text", "//u:tripmembership[normalize-space(.) != '' or *]"},
	    {"trip membership without a trip",
	     "//u:tripmembership[not(@ref = /u:uddf/u:divetrip/u:trip/@id)]"},
	    {"site data", "//u:site/u:sitedata"},
	    {"site notes without paragraphs",
	     "//u:site/u:notes[not(u:para) or text()[normalize-space(.) != '']]"},
	    {"site notes before the geography", "//u:site/u:notes[following-sibling::u:geography]"},
	    {"owner's computer without a name", "//u:owner/u:equipment/u:divecomputer[not(u:name)]"},
	    {"computer name after the model", "//u:divecomputer/u:model[following-sibling::u:name]"},
	    {"tank pressure without its tank",
	     "//u:tankpressure[not(@ref = /u:uddf/u:diver/u:owner/u:equipment/u:tank/@id)]"},
	    {"profile data without a dive", "//u:profiledata[not(u:repetitiongroup/u:dive)]"},
	    {"repetition group without a dive", "//u:repetitiongroup[not(u:dive)]"},
	};
	for (const auto &[what, path] : shapes)
		EXPECT_EQ(xml["count(" + path + ")"], "0") << what;
	// ... and what they must show.
	EXPECT_EQ(xml["count(//u:tripmembership)"], "5");
	EXPECT_EQ(xml["normalize-space(//u:site[u:name = 'Scapa Flow / SMS Konig']/u:notes/u:para)"],
		  "wreck");
	EXPECT_EQ(xml["//u:owner/u:equipment/u:divecomputer[@id = 'dcab12cd34']/u:name"],
		  "Unknown dive computer");
	EXPECT_EQ(xml["count(//u:dive[u:informationbeforedive/u:divenumber = 15]//u:waypoint[u:divetime = 60]"
		      "/u:tankpressure)"],
		  "2");

	for (const std::string &fault : tank_faults(read_file(name)))
		ADD_FAILURE() << fault;

	// Ids are XML names (no leading digit, no blank, colon or slash), each used once, and every
	// reference names one.
	const std::regex xml_name("[A-Za-z_][A-Za-z0-9._-]*");
	std::vector<std::string> ids = xml.all("//@id");
	EXPECT_GE(ids.size(), 20u);
	for (const std::string &id : ids)
		EXPECT_TRUE(std::regex_match(id, xml_name)) << id;
	std::sort(ids.begin(), ids.end());
	EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
	EXPECT_EQ(xml["count(//@ref[not(. = //@id)])"], "0");
	// What was written before is still there: the computers (three with device ids, one of them
	// without a model, and two models without), the picture and the sites.
	EXPECT_EQ(xml["count(//u:owner/u:equipment/u:divecomputer)"], "5");
	EXPECT_EQ(xml["//u:mediadata/u:image/u:objectname"], "/photos/fish 1.jpg");
	EXPECT_EQ(xml["count(//u:site)"], "3");

	// A log without dives: no profile data, which UDDF cannot have empty.
	clear_whole_log();
	ASSERT_EQ(read(std::string(log_head) + log_tail), 0) << get_error_string();
	name = export_log();
	ASSERT_FALSE(name.empty());
	Xml empty_log(read_file(name));
	ASSERT_TRUE(empty_log.ok());
	EXPECT_EQ(empty_log["count(/u:uddf/u:profiledata)"], "0");
	EXPECT_EQ(empty_log["count(/u:uddf/u:generator)"], "1");
}

// Each kind of dive the rules of tanks, tank pressures and the greatest depth concern, with
// what its export must show: the number of tank data, the begin of each (0 where the log knows
// none) and the number of tank pressures.
TEST_F(UddfTest, TanksAndDepthsKeepToTheSchema)
{
	struct Row {
		const char *what;
		std::string dive;
		std::vector<std::string> begins;
		int pressures;
		const char *greatest_depth;
	};
	const Row rows[] = {
	    {"a dive with a cylinder",
	     std::string("<dive number='1' date='2019-05-04' time='09:05:00' duration='4:00 min'>\n"
			 "  <cylinder size='12.0 l' o2='32.0%' start='210.0 bar' end='50.0 bar' />\n"
			 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n"
			 "  <depth max='20.25 m' mean='12.5 m' />\n") +
		 full_profile + "  </divecomputer>\n</dive>\n",
	     {"21000000"},
	     5,
	     "20.25"},
	    {"a cylinder with no pressure",
	     std::string("<dive number='2' date='2019-05-05' time='10:00:00' duration='6:00 min'>\n"
			 "  <cylinder size='11.1 l' o2='32.0%' />\n"
			 "  <divecomputer model='Perdix' deviceid='0012abcd'>\n"
			 "  <depth max='12.0 m' mean='9.0 m' />\n") +
		 bare_profile + "  </divecomputer>\n</dive>\n",
	     {"0"},
	     0,
	     "12.0"},
	    {"a transmitter with no listed cylinder",
	     "<dive number='21' date='2019-05-21' time='09:00:00' duration='5:00 min'>\n"
	     "  <divecomputer model='Perdix' deviceid='0012abcd'>\n"
	     "  <depth max='20.0 m' mean='11.0 m' />\n"
	     "  <sample time='0:00 min' depth='0.0 m' pressure='210.0 bar' />\n"
	     "  <sample time='1:00 min' depth='10.0 m' pressure='206.0 bar' />\n"
	     "  <sample time='2:00 min' depth='20.0 m' pressure='190.0 bar' />\n"
	     "  <sample time='5:00 min' depth='0.0 m' pressure='168.0 bar' />\n"
	     "  </divecomputer>\n</dive>\n",
	     {"20600000"},
	     4,
	     "20.0"},
	    {"a dive with no depth",
	     "<dive number='30' date='2019-05-30' time='09:00:00' duration='30:00 min'>\n"
	     "  <cylinder size='12.0 l' start='200.0 bar' end='100.0 bar' />\n</dive>\n",
	     {"20000000"},
	     0,
	     "0"},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		clear_whole_log();
		ASSERT_EQ(read(std::string(log_head) + row.dive + log_tail), 0) << get_error_string();
		std::string name = export_log();
		ASSERT_FALSE(name.empty());
		std::string uddf = read_file(name);
		for (const std::string &fault : tank_faults(uddf))
			ADD_FAILURE() << fault << "\n" << uddf;
		Xml xml(uddf);
		EXPECT_EQ(xml.all("//u:tankdata/u:tankpressurebegin"), row.begins) << uddf;
		EXPECT_EQ(xml["count(//u:tankpressure)"], std::to_string(row.pressures)) << uddf;
		EXPECT_EQ(xml["//u:informationafterdive/u:greatestdepth"], row.greatest_depth);
	}
}

// Our older exports wrote a site's notes into its site data and a dive's trip as the text of its
// membership; both come back as the schema's forms do.
TEST_F(UddfTest, ReadsSiteNotesAndTripsInEveryForm)
{
	struct Form {
		const char *what, *site_notes, *membership;
	};
	const Form forms[] = {
	    {"the schema's forms", "<notes><para>wreck</para><para>deep</para></notes>",
	     "<tripmembership ref='tripA'/>"},
	    {"older exports", "<sitedata><notes>wreck\ndeep</notes></sitedata>",
	     "<tripmembership>tripA</tripmembership>"},
	};
	for (const Form &f : forms) {
		SCOPED_TRACE(f.what);
		clear_whole_log();
		std::string doc =
		    std::string("<uddf xmlns='http://www.streit.cc/uddf/3.2/' version='3.2.3'>"
				"<generator><name>Tolvenmark Divelog</name></generator>"
				"<divesite><site id='site1a2b'><name>Scapa Flow</name><geography>"
				"<location>Scapa Flow</location><latitude>58.8833</latitude>"
				"<longitude>-3.1667</longitude></geography>") +
		    f.site_notes +
		    "</site></divesite><profiledata><repetitiongroup id='g1'><dive id='d1'>"
		    "<informationbeforedive><link ref='site1a2b'/><datetime>2019-05-04T09:00:00</datetime>" +
		    f.membership +
		    "</informationbeforedive><samples>"
		    "<waypoint><depth>0</depth><divetime>0</divetime></waypoint>"
		    "<waypoint><depth>12</depth><divetime>300</divetime></waypoint>"
		    "<waypoint><depth>0</depth><divetime>600</divetime></waypoint></samples></dive>"
		    "<dive id='d2'><informationbeforedive><datetime>2019-05-05T09:00:00</datetime>"
		    "</informationbeforedive><samples>"
		    "<waypoint><depth>0</depth><divetime>0</divetime></waypoint>"
		    "<waypoint><depth>8</depth><divetime>300</divetime></waypoint></samples></dive>"
		    "</repetitiongroup></profiledata>"
		    "<divetrip><trip id='tripA'><name>Orkney&#160;2019-05-04</name><trippart>"
		    "<name>Orkney&#160;2019-05-04</name><relateddives><link ref='d1'/></relateddives>"
		    "<notes><para>ferry</para></notes></trippart></trip></divetrip></uddf>";
		ASSERT_EQ(import(doc), 0) << get_error_string();
		ASSERT_EQ(dive_table.nr, 2);
		const struct dive *d = dive_table.dives[0];
		const struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid);
		ASSERT_NE(ds, nullptr);
		EXPECT_EQ(ds->uuid, 0x1a2bu);
		EXPECT_STREQ(ds->name, "Scapa Flow");
		EXPECT_STREQ(ds->notes, "wreck\ndeep");
		EXPECT_EQ(ds->latitude.udeg, 58883300);
		ASSERT_NE(d->divetrip, nullptr);
		EXPECT_STREQ(d->divetrip->location, "Orkney");
		EXPECT_STREQ(d->divetrip->notes, "ferry");
		EXPECT_EQ(dive_table.dives[1]->divetrip, nullptr);
	}
}

// Sites and gases as other writers put them: some write the whole name into the location too,
// some the region, and some leave the tank data out.
TEST_F(UddfTest, ForeignSitesAndGases)
{
	struct Case {
		const char *name, *location, *site;
	};
	const Case cases[] = {
	    {"Scapa Flow / SMS Konig", "Scapa Flow / SMS Konig", "Scapa Flow / SMS Konig"},
	    {"Ras Mohammed", "Ras Mohammed", "Ras Mohammed"},
	    {"Red Sea, Ras Mohammed", "Ras Mohammed", "Red Sea, Ras Mohammed"},
	    {"Scapa Flow / SMS Konig", "Scapa Flow", "Scapa Flow / SMS Konig"},
	    {"SMS Konig", "Orkney / Scapa Flow / SMS Konig", "Orkney / Scapa Flow / SMS Konig"},
	    {"SMS Konig", "Scapa Flow", "Scapa Flow / SMS Konig"},
	    {"SMS Konig", "", "SMS Konig"},
	    {"", "Scapa Flow", "Scapa Flow"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " in " + c.location);
		clear_whole_log();
		// Two gases for the log; the dive has no tank data and switches to one of them.
		std::string doc =
		    std::string("<uddf xmlns='http://www.streit.cc/uddf/3.2/' version='3.2.0'>"
				"<generator><name>Other Log</name></generator>"
				"<divesite><site id='s1'><name>") +
		    c.name + "</name><geography><location>" + c.location +
		    "</location></geography></site></divesite>"
		    "<gasdefinitions><mix id='air'><o2>0.21</o2><he>0</he></mix>"
		    "<mix id='ean50'><o2>0.50</o2><he>0</he></mix></gasdefinitions>"
		    "<profiledata><repetitiongroup id='r1'><dive id='d1'><informationbeforedive>"
		    "<link ref='s1'/><datetime>2019-05-04T09:00:00</datetime></informationbeforedive>"
		    "<samples><waypoint><depth>0</depth><divetime>0</divetime></waypoint>"
		    "<waypoint><depth>20</depth><divetime>300</divetime></waypoint>"
		    "<waypoint><depth>6</depth><divetime>900</divetime><switchmix ref='ean50'/></waypoint>"
		    "<waypoint><depth>0</depth><divetime>1200</divetime></waypoint></samples>"
		    "</dive></repetitiongroup></profiledata></uddf>";
		ASSERT_EQ(import(doc), 0) << get_error_string();
		ASSERT_EQ(dive_table.nr, 1);
		struct dive *d = dive_table.dives[0];
		struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid);
		ASSERT_NE(ds, nullptr);
		EXPECT_STREQ(ds->name, c.site);
		ASSERT_EQ(nr_cylinders(d), 1);
		EXPECT_EQ(get_o2(&d->cylinder[0].gasmix), 500);
		EXPECT_EQ(d->dc.samples, 4);
	}
}

// Tanks as the schema has them: the tank data links to a tank of the owner's equipment, which
// may hold the volume, and the samples' pressures refer to the tanks; and as our older exports
// wrote them, the pressures referring to an id of the tank data.
TEST_F(UddfTest, TanksInEveryForm)
{
	struct Form {
		const char *what, *first, *second, *first_ref, *second_ref;
	};
	const Form forms[] = {
	    {"the schema's form", "<tankdata><link ref='ean32'/><link ref='steel15'/>",
	     "<tankdata><link ref='stage'/>", "steel15", "stage"},
	    {"older exports", "<tankdata id='d1-tank1'><link ref='ean32'/><tankvolume>15</tankvolume>",
	     "<tankdata id='d1-tank2'>", "d1-tank1", "d1-tank2"},
	};
	for (const Form &f : forms) {
		SCOPED_TRACE(f.what);
		clear_whole_log();
		std::string doc =
		    std::string(
			"<uddf xmlns='http://www.streit.cc/uddf/3.2/' version='3.2.3'>"
			"<generator><name>Other Log</name></generator>"
			"<diver><owner id='me'><personal><firstname/><lastname/></personal><equipment>"
			"<tank id='steel15'><name>Steel 15</name><tankvolume>15</tankvolume></tank>"
			"<tank id='stage'><name>Stage</name><tankvolume>7</tankvolume></tank>"
			"</equipment></owner></diver>"
			"<gasdefinitions><mix id='ean32'><name>EAN32</name><o2>0.32</o2><he>0</he></mix>"
			"</gasdefinitions>"
			"<profiledata><repetitiongroup id='r1'><dive id='d1'><informationbeforedive>"
			"<datetime>2019-05-04T09:00:00</datetime></informationbeforedive>") +
		    f.first +
		    "<tankpressurebegin>20000000</tankpressurebegin><tankpressureend>6000000"
		    "</tankpressureend></tankdata>" +
		    f.second +
		    "<tankvolume>5.5</tankvolume><tankpressurebegin>0</tankpressurebegin></tankdata>"
		    "<samples><waypoint><depth>0</depth><divetime>0</divetime></waypoint>"
		    "<waypoint><depth>20</depth><divetime>300</divetime><tankpressure ref='" +
		    f.first_ref + "'>18000000</tankpressure><tankpressure ref='" + f.second_ref +
		    "'>19000000</tankpressure></waypoint>"
		    "<waypoint><depth>0</depth><divetime>1200</divetime></waypoint></samples>"
		    "<informationafterdive><greatestdepth>20</greatestdepth></informationafterdive>"
		    "</dive></repetitiongroup></profiledata></uddf>";
		ASSERT_EQ(import(doc), 0) << get_error_string();
		ASSERT_EQ(dive_table.nr, 1);
		const struct dive *d = dive_table.dives[0];
		ASSERT_EQ(nr_cylinders(d), 2);
		EXPECT_EQ(d->cylinder[0].type.size.mliter, 15000);
		EXPECT_EQ(get_o2(&d->cylinder[0].gasmix), 320);
		EXPECT_EQ(d->cylinder[0].start.mbar, 200000);
		EXPECT_EQ(d->cylinder[0].end.mbar, 60000);
		// The tank data's own volume wins over its tank's; a begin of 0 is none.
		EXPECT_EQ(d->cylinder[1].type.size.mliter, 5500);
		EXPECT_EQ(d->cylinder[1].start.mbar, 0);
		ASSERT_EQ(d->dc.samples, 3);
		std::vector<std::pair<int, int>> pressures;
		for (int slot = 0; slot < 2; slot++)
			pressures.emplace_back(d->dc.sample[1].sensor[slot],
					       d->dc.sample[1].pressure[slot].mbar);
		std::sort(pressures.begin(), pressures.end());
		EXPECT_EQ(pressures, (std::vector<std::pair<int, int>>{{0, 180000}, {1, 190000}}));
	}
}

// A dive whose id is another's with "-computer" and a number joins that dive as its next
// computer only when it follows it; any other stays a dive of its own.
TEST_F(UddfTest, FurtherComputersJoinOnlyTheirDive)
{
	auto dive = [](const std::string &id, const char *when, const char *depth) {
		return "<dive id='" + id + "'><informationbeforedive><datetime>" + when +
		       "</datetime></informationbeforedive><samples><waypoint><depth>0</depth><divetime>0"
		       "</divetime></waypoint><waypoint><depth>" +
		       depth + "</depth><divetime>60</divetime></waypoint></samples></dive>";
	};
	std::string doc =
	    "<uddf xmlns='http://www.streit.cc/uddf/3.2/'><profiledata><repetitiongroup id='r1'>" +
	    dive("a", "2019-05-04T09:00:00", "10") + dive("a-computer2", "2019-05-04T09:00:10", "11") +
	    dive("b-computer2", "2019-05-05T09:00:00", "12") + "</repetitiongroup><repetitiongroup id='r2'>" +
	    dive("a-computer3", "2019-05-06T09:00:00", "13") + "</repetitiongroup></profiledata></uddf>";
	ASSERT_EQ(import(doc), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 3);
	const struct divecomputer *first = &dive_table.dives[0]->dc;
	ASSERT_NE(first->next, nullptr);
	EXPECT_EQ(first->next->sample[1].depth.mm, 11000);
	EXPECT_EQ(first->next->when - first->when, 10);
	EXPECT_EQ(first->next->next, nullptr);
	EXPECT_EQ(dive_table.dives[1]->dc.sample[1].depth.mm, 12000);
	EXPECT_EQ(dive_table.dives[1]->dc.next, nullptr);
	EXPECT_EQ(dive_table.dives[2]->dc.sample[1].depth.mm, 13000);
}

} // namespace
