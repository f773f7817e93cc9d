// The Uemis Zurich dive log record: header values, cylinders by tank template, samples with their
// depths, alarms and deco state, extra data, and short, unmarked and hostile records. The records
// are laid out by UemisRecord from the record's tables.
#include "core/download/uemis.h"

#include <gtest/gtest.h>

#include <string>

#include "core/dive.h"
#include "support/testdive.h"
#include "uemis_sim.h"

namespace
{

std::string extra(const struct divecomputer &dc, const char *key)
{
	for (const struct extra_data *e = dc.extra_data; e; e = e->next)
		if (!strcmp(e->key, key))
			return e->value;
	return "<none>";
}

std::vector<std::string> events_at(const struct divecomputer &dc, int time)
{
	std::vector<std::string> names;
	for (const struct event *ev = dc.events; ev; ev = ev->next)
		if (ev->time.seconds == time)
			names.push_back(ev->name);
	return names;
}

// Decodes a record into a fresh dive; standard error is returned in *err.
TestDive decode(const std::string &base64, std::string *err = nullptr)
{
	TestDive dive;
	testing::internal::CaptureStderr();
	uemis_parse_divelog_binary(base64.c_str(), dive.get());
	std::string captured = testing::internal::GetCapturedStderr();
	if (err)
		*err = captured;
	return dive;
}

TEST(UemisRecord, HeaderValuesAndExtraData)
{
	UemisRecord r(321);
	r.u32(9, 0x00ab12cd).u8(17, 5).u8(18, 2).u16(43, 1005).u16(45, 215).u8(19, 1);
	r.sample({60, 1000}).end(125, 61, 600, 3000, 87);
	std::string err;
	TestDive d = decode(r.base64(), &err);
	EXPECT_EQ(err, "");
	const struct divecomputer &dc = d->dc;
	EXPECT_STREQ(dc.model, "Uemis Zurich");
	EXPECT_EQ(dc.diveid, 321u);
	EXPECT_EQ(dc.deviceid, 0x00ab12cdu);
	EXPECT_EQ(dc.surface_pressure.mbar, 1005);
	EXPECT_EQ(dc.airtemp.mkelvin, 294650u); // 21.5 °C
	EXPECT_EQ(dc.salinity, 10300);
	EXPECT_EQ(extra(dc, "FW Version"), "2.05");
	EXPECT_EQ(extra(dc, "Serial"), "00ab12cd");
	EXPECT_EQ(extra(dc, "main battery after dive"), "87");
	EXPECT_EQ(extra(dc, "no fly time"), "2:05");
	EXPECT_EQ(extra(dc, "no dive time"), "1:01");
	EXPECT_EQ(extra(dc, "desat time"), "10:00");
	EXPECT_EQ(extra(dc, "allowed altitude"), "3000");
	// the duration is one second short of the last sample
	ASSERT_EQ(dc.samples, 1);
	EXPECT_EQ(dc.duration.seconds, 59);
	// a two-digit major version keeps four characters
	TestDive wide = decode(UemisRecord().u8(18, 12).u8(17, 34).base64());
	EXPECT_EQ(extra(wide->dc, "FW Version"), "12.3");
	// no end record inside the data: none of its values
	EXPECT_EQ(extra(wide->dc, "no fly time"), "<none>");
}

TEST(UemisRecord, TankTemplatesChooseTheTankRecords)
{
	struct Case {
		uint8_t tank_template;
		std::vector<std::pair<int, int>> cylinders; // size in ml, oxygen permille
	} cases[] = {
	    {0, {{10000, 210}}},
	    {1, {{11000, 220}}},
	    {2, {{12000, 230}, {13000, 240}}},
	    {3, {{14000, 250}, {15000, 260}, {16000, 270}}},
	    {4, {}}, // no such template: no cylinder, nothing read beyond record 6
	    {255, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE((int)c.tank_template);
		UemisRecord r;
		for (int k = 0; k < 7; k++)
			r.tank(k, 10.0f + k, (uint8_t)(21 + k));
		r.u8(115, c.tank_template);
		TestDive d = decode(r.base64());
		for (size_t i = 0; i < 4; i++) {
			const cylinder_t &cyl = d->cylinder[i];
			if (i < c.cylinders.size()) {
				EXPECT_EQ(cyl.type.size.mliter, c.cylinders[i].first) << i;
				EXPECT_EQ(cyl.gasmix.o2.permille, c.cylinders[i].second) << i;
				EXPECT_EQ(cyl.type.workingpressure.mbar, 202600) << i;
			} else {
				EXPECT_EQ(cyl.type.size.mliter, 0) << i;
				EXPECT_EQ(cyl.gasmix.o2.permille, 0) << i;
			}
		}
	}
}

TEST(UemisRecord, SamplesDepthsAlarmsAndDecoState)
{
	struct Case {
		const char *name;
		uint8_t salt;
		int depth_of_1000_mbar;
	} waters[] = {{"fresh", 0, 10190}, {"salt", 1, 9900}};
	for (const Case &w : waters) {
		SCOPED_TRACE(w.name);
		UemisRecord r;
		r.u8(19, w.salt);
		UemisRecord::Sample plain{20, 1000};
		plain.hold_time = 12;
		plain.cns = 7;
		plain.tank_pressure = 19850;
		UemisRecord::Sample limit{40, 1000};
		limit.flags[4] = 0x80;
		limit.hold_time = 9;
		UemisRecord::Sample safety{60, 500};
		safety.flags[0] = 0x80;
		safety.hold_time = 3;
		safety.hold_depth = 500;
		UemisRecord::Sample deco{80, 1000};
		deco.flags[5] = 0x02 | 0x10; // in deco, and a marker
		deco.hold_time = 2;
		deco.hold_depth = 300;
		r.sample(plain).sample(limit).sample(safety).sample(deco);
		TestDive d = decode(r.base64());
		const struct divecomputer &dc = d->dc;
		EXPECT_EQ(dc.salinity, w.salt ? 10300 : 10000);
		ASSERT_EQ(dc.samples, 4);
		const struct sample *s = dc.sample;
		EXPECT_EQ(s[0].depth.mm, w.depth_of_1000_mbar);
		EXPECT_EQ(s[0].temperature.mkelvin, 298150u);
		EXPECT_EQ(s[0].pressure[0].mbar, 198500);
		EXPECT_EQ(s[0].sensor[0], 0);
		EXPECT_EQ(s[0].cns, 7);
		EXPECT_EQ(s[0].ndl.seconds, 720);
		EXPECT_FALSE(s[0].in_deco);
		EXPECT_EQ(s[1].ndl.seconds, 540);
		// the safety stop repeats the last no-decompression time
		EXPECT_EQ(s[2].ndl.seconds, 540);
		EXPECT_EQ(s[2].stoptime.seconds, 180);
		EXPECT_EQ(s[2].stopdepth.mm, s[2].depth.mm);
		EXPECT_FALSE(s[2].in_deco);
		EXPECT_TRUE(s[3].in_deco);
		EXPECT_EQ(s[3].ndl.seconds, 0);
		EXPECT_EQ(s[3].stoptime.seconds, 120);
		EXPECT_GT(s[3].stopdepth.mm, 0);
		EXPECT_EQ(events_at(dc, 20), std::vector<std::string>());
		EXPECT_EQ(events_at(dc, 40), std::vector<std::string>{"Depth limit exceeded"});
		EXPECT_EQ(events_at(dc, 80), std::vector<std::string>{"Marker"});
	}

	// hold time 12 and no state bits, then a safety stop: 720 s twice
	UemisRecord r;
	UemisRecord::Sample first{10, 800};
	first.hold_time = 12;
	UemisRecord::Sample stop{20, 500};
	stop.flags[0] = 0x80;
	TestDive d = decode(r.sample(first).sample(stop).base64());
	ASSERT_EQ(d->dc.samples, 2);
	EXPECT_EQ(d->dc.sample[0].ndl.seconds, 720);
	EXPECT_EQ(d->dc.sample[1].ndl.seconds, 720);
}

TEST(UemisRecord, GasSwitchesAndInvalidTanks)
{
	UemisRecord r;
	r.u8(115, 3);
	for (int k = 4; k < 7; k++)
		r.tank(k, 11.0f, (uint8_t)(21 + 10 * (k - 4)));
	UemisRecord::Sample a{10, 500}, b{20, 600}, c{30, 700}, e{40, 800};
	b.tank = 1;
	c.tank = 25; // no such tank
	e.tank = 1;
	r.sample(a).sample(b).sample(c).sample(e);
	std::string err;
	TestDive d = decode(r.base64(), &err);
	EXPECT_EQ(err, "got invalid sensor #25 was #1\n");
	ASSERT_EQ(d->dc.samples, 4);
	EXPECT_EQ(d->dc.sample[1].sensor[0], 1);
	EXPECT_EQ(d->dc.sample[2].sensor[0], 1);
	std::vector<std::string> switches;
	for (const struct event *ev = d->dc.events; ev; ev = ev->next)
		switches.push_back(std::string(ev->name) + "@" + std::to_string(ev->time.seconds) + " #" +
				   std::to_string(ev->gas.index));
	EXPECT_EQ(switches, std::vector<std::string>{"gaschange@20 #1"});
}

TEST(UemisRecord, ShortUnmarkedAndHostileRecords)
{
	// 400 base64 characters: 300 bytes in a buffer of 303
	UemisRecord r;
	r.bytes.resize(300, 0);
	ASSERT_EQ(r.base64().size(), 400u);
	std::string err;
	TestDive short_block = decode(r.base64(), &err);
	EXPECT_EQ(err, "suspiciously short data block 303\n");
	EXPECT_EQ(short_block->dc.samples, 0);
	EXPECT_EQ(short_block->dc.diveid, 1u);

	UemisRecord unmarked;
	unmarked.u8(0, 'X').sample({30, 1000}).sample({60, 1000});
	TestDive u = decode(unmarked.base64(), &err);
	EXPECT_EQ(err, "Missing Dive100 header\n");
	EXPECT_EQ(u->dc.samples, 2);

	struct Case {
		const char *name;
		std::string base64;
		const char *report;
	} hostile[] = {
	    {"empty", "", "suspiciously short data block 3\nMissing Dive100 header\n"},
	    {"junk only", "!!!!", "suspiciously short data block 6\nMissing Dive100 header\n"},
	    {"shorter than a header", UemisRecord().base64().substr(0, 380), nullptr},
	};
	for (const Case &c : hostile) {
		SCOPED_TRACE(c.name);
		TestDive h = decode(c.base64, &err);
		if (c.report) {
			EXPECT_EQ(err.substr(0, strlen(c.report)), c.report);
		}
		EXPECT_NE(err.find("too short, left out"), std::string::npos) << err;
		EXPECT_EQ(h->dc.samples, 0);
		EXPECT_EQ(h->dc.model, nullptr);
		EXPECT_EQ(h->cylinder[0].type.size.mliter, 0);
		EXPECT_EQ(h->dc.extra_data, nullptr);
	}

	// a sample cut off by the end of the data is not read, nor an end record
	UemisRecord cut;
	cut.sample({30, 1000}).sample({60, 1000});
	cut.bytes.resize(cut.bytes.size() - 1);
	TestDive c = decode(cut.base64());
	EXPECT_EQ(c->dc.samples, 1);
	EXPECT_EQ(extra(c->dc, "no fly time"), "<none>");

	// an impossible volume and oxygen are left out
	UemisRecord odd;
	odd.tank(0, -3.0f, 150);
	TestDive o = decode(odd.base64(), &err);
	EXPECT_EQ(o->cylinder[0].type.size.mliter, 0);
	EXPECT_EQ(o->cylinder[0].gasmix.o2.permille, 0);
	EXPECT_NE(err.find("impossible volume"), std::string::npos) << err;
}

TEST(UemisRecord, JunkCharactersInTheTextAreSkipped)
{
	UemisRecord r(77);
	r.sample({30, 1000}).sample({60, 1200}).end(0, 0, 0, 0, 0);
	std::string text = r.base64();
	std::string junk;
	for (size_t i = 0; i < text.size(); i++) {
		junk += text[i];
		if (i % 50 == 0)
			junk += "\r\n*- ";
	}
	TestDive clean = decode(text), noisy = decode(junk);
	EXPECT_EQ(noisy->dc.diveid, 77u);
	ASSERT_EQ(noisy->dc.samples, clean->dc.samples);
	for (int i = 0; i < clean->dc.samples; i++)
		EXPECT_EQ(noisy->dc.sample[i].depth.mm, clean->dc.sample[i].depth.mm);
}

TEST(UemisRecord, DiveMemory)
{
	EXPECT_EQ(uemis_get_divespot_id_by_diveid(900), -1);
	decode(UemisRecord(900).u8(24, 1).base64());
	EXPECT_EQ(uemis_get_weight_unit(900), 1);
	EXPECT_EQ(uemis_get_divespot_id_by_diveid(900), 0);
	decode(UemisRecord(901).u8(24, 0).base64());
	EXPECT_EQ(uemis_get_weight_unit(901), 0);
	uemis_mark_divelocation(900, 5);
	uemis_mark_divelocation(902, 6);
	EXPECT_EQ(uemis_get_divespot_id_by_diveid(900), 5);
	EXPECT_EQ(uemis_get_divespot_id_by_diveid(902), 6);
	// one memory per dive id: the weight unit stays beside the spot
	EXPECT_EQ(uemis_get_weight_unit(900), 1);
}

} // namespace

// The tags of a log or details record, one at a time into a fresh dive: values the device cannot
// have sent (negative, too large, not numbers, suit codes beyond the tables) change nothing.
TEST(UemisTags, ValuesInRangeAreTakenOthersLeftOut)
{
	struct tag_case {
		const char *tag, *value;
		int duration, maxdepth, surface_mbar;
		const char *suit;
	};
	const tag_case cases[] = {
	    {"duration", "42.5", 2550, 0, 0, nullptr},
	    {"duration", "-3", 0, 0, 0, nullptr},
	    {"duration", "1e9", 0, 0, 0, nullptr},
	    {"duration", "nan", 0, 0, 0, nullptr},
	    {"depth", "215", 0, 2150, 0, nullptr},
	    {"depth", "deep", 0, 0, 0, nullptr},
	    {"altitude", "983", 0, 0, 983, nullptr},
	    {"altitude", "high", 0, 0, 0, nullptr},
	    {"u8DiveSuit", "3", 0, 0, 0, "drysuit"},
	    {"u8DiveSuit", "4", 0, 0, 0, nullptr},
	    {"u8DiveSuitType", "6", 0, 0, 0, "2 pcs full suit"},
	    {"u8SuitThickness", "7", 0, 0, 0, nullptr},
	    {"u8SuitThickness", "-1", 0, 0, 0, nullptr},
	};
	for (const tag_case &c : cases) {
		SCOPED_TRACE(std::string(c.tag) + "=" + c.value);
		TestDive d;
		uemis_parse_tag(d.get(), c.tag, c.value);
		EXPECT_EQ(d->dc.duration.seconds, c.duration);
		EXPECT_EQ(d->dc.maxdepth.mm, c.maxdepth);
		EXPECT_EQ(d->dc.surface_pressure.mbar, c.surface_mbar);
		if (c.suit)
			EXPECT_STREQ(d->suit, c.suit);
		else
			EXPECT_TRUE(!d->suit || !*d->suit);
	}

	// Texts gather: suit parts with spaces, buddies with commas; a blank value adds nothing.
	TestDive d;
	uemis_parse_tag(d.get(), "date", "2025-03-01T10:22:05");
	EXPECT_EQ(d->when, 1740824525);
	EXPECT_EQ(d->dc.when, d->when);
	uemis_parse_tag(d.get(), "u8DiveSuit", "1");
	uemis_parse_tag(d.get(), "u8SuitThickness", "4");
	EXPECT_STREQ(d->suit, "wetsuit 5-7mm");
	uemis_parse_tag(d.get(), "nickname", "Ann");
	uemis_parse_tag(d.get(), "nickname", " ");
	uemis_parse_tag(d.get(), "nickname", "Bo");
	EXPECT_STREQ(d->buddy, "Ann,Bo");
	uemis_parse_tag(d.get(), "f32Weight", "4.5");
	EXPECT_EQ(d->weightsystem[0].weight.grams, 4500);
	uemis_parse_tag(d.get(), "f32Weight", "-1");
	EXPECT_EQ(d->weightsystem[0].weight.grams, 4500);
}
