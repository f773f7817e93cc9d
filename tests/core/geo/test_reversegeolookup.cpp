// The place-name and ocean lookup of the displayed dive site against the test server over
// https, on its own thread while this (user interface) thread keeps running its event loop.
#include "core/geo/reversegeolookupthread.h"

#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/qthelper-net.h"
#include "core/webrequest.h"

#include "tests/core/settings_helpers.h"
#include "tests/core/webservice_helpers.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>

// Registered before main() runs and owned by GoogleTest from then on.
static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());

namespace
{

const char ACCOUNT[] = "tvmk-test";

// One taxonomy entry as the tests write it. A null value stands for an entry without text, which
// taxonomyText() shows as "-".
struct Entry {
	int category;
	const char *value;
	taxonomy_origin origin;
};

// Replaces the displayed site's taxonomy by these entries, in an array of the usual size.
void setTaxonomy(std::initializer_list<Entry> entries)
{
	// Frees the old entries first. With an empty list the function ends here and no array is
	// allocated, the state of a site that has no names yet.
	free_taxonomy(&displayed_dive_site.taxonomy);
	if (!entries.size())
		return;
	// The array has a fixed size and nothing here checks it, so a caller must not pass more
	// entries than it holds.
	displayed_dive_site.taxonomy.category = alloc_taxonomy();
	for (const Entry &e : entries) {
		struct taxonomy &t = displayed_dive_site.taxonomy.category[displayed_dive_site.taxonomy.nr++];
		t.category = e.category;
		// Each text is a heap copy, so the taxonomy owns it and it can be freed or replaced like
		// any other; a literal could not.
		t.value = e.value ? strdup(e.value) : nullptr;
		t.origin = e.origin;
	}
}

// "category:value:origin" per entry.
std::string taxonomyText()
{
	const taxonomy_data &t = displayed_dive_site.taxonomy;
	std::string out;
	// The check of category covers a site whose array was never allocated. In the result
	// {TC_COUNTRY, "Ghana", GEOMANUAL} reads "2:Ghana:2"; an origin of 0 marks a name from the
	// lookup and 3 a copied one.
	for (int i = 0; i < t.nr && t.category; i++) {
		const struct taxonomy &e = t.category[i];
		out += (out.empty() ? "" : " ") + std::to_string(e.category) + ":" +
		       (e.value ? e.value : "-") + ":" + std::to_string((int)e.origin);
	}
	return out;
}

// The tests work on two things that outlive them, the global displayed site and the single lookup
// thread, so SetUp() and TearDown() both empty the taxonomy and clear the changed mark.
class Lookup : public SettingsTest
{
      protected:
	void SetUp() override
	{
		SettingsTest::SetUp();
		trust_test_certificate(true);
		reset_web_server();
		// Fixes the language, so that the "lang=de" expected in the requests does not depend on
		// the machine.
		put("Language/UseSystemLanguage", false);
		put("Language/UiLangLocale", "de_DE");
		put("geocoding/lookup_url", QString::fromStdString(server.base()));
		put("geocoding/lookup_account", ACCOUNT);
		set_web_wait_ms(WebWait::Lookup, loaded_machine_web_wait_ms);
		// The requests carry these as lat=12.3457 and lng=-0.5.
		displayed_dive_site.latitude.udeg = 12345679; // 12.3456789
		displayed_dive_site.longitude.udeg = -500000;
		setTaxonomy({});
		// Called for its side effect: it takes away error text left from before, so that a test
		// reads only its own.
		get_error_string();
		mark_divelist_changed(false);
	}
	void TearDown() override
	{
		setTaxonomy({});
		set_web_wait_ms(WebWait::Lookup, 0);
		mark_divelist_changed(false);
		SettingsTest::TearDown();
	}
	// Starts the lookup and runs this thread's event loop until it has finished; the number
	// of timer ticks this thread saw meanwhile.
	int lookup()
	{
		// The same thread object serves every call and is started again each time. Connections
		// made to it below therefore outlast this function unless they are cut.
		ReverseGeoLookupThread *thread = ReverseGeoLookupThread::instance();
		QEventLoop loop;
		int ticks = 0;
		QTimer tick;
		// The timer belongs to this thread, so it ticks only while this thread's event loop runs;
		// a lookup that blocked it would leave the count near zero.
		QObject::connect(&tick, &QTimer::timeout, [&] { ticks++; });
		// finished() comes from the lookup thread itself: an atomic handed over there orders
		// what the lookup wrote before this thread reads it, in terms the sanitizer sees
		std::atomic<bool> done{false};
		QMetaObject::Connection handover = QObject::connect(
		    thread, &QThread::finished, thread, [&] { done.store(true, std::memory_order_release); },
		    Qt::DirectConnection);
		// Queued, because the signal is sent from the lookup thread and quit() has to run in the
		// thread of the loop.
		QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
		// Both requests may wait out their bound.
		const int bound = 2 * loaded_machine_web_wait_ms + 20000;
		// Keeps a lookup that never finishes from hanging the test; the checks of done and wait()
		// below then report it.
		QTimer::singleShot(bound, &loop, &QEventLoop::quit);
		tick.start(10);
		thread->start();
		loop.exec();
		// Not isRunning(): that turns false before finished() is sent.
		QElapsedTimer waited;
		waited.start();
		while (!done.load(std::memory_order_acquire) && waited.elapsed() < bound)
			QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
		EXPECT_TRUE(done.load(std::memory_order_acquire));
		// finished() is sent shortly before the thread has really ended, and start() does nothing
		// on a thread that still runs. Without the wait the next lookup could be lost.
		EXPECT_TRUE(thread->wait(1000));
		// The connected function refers to the local done; left in place, it would write to a dead
		// variable at the next finished().
		QObject::disconnect(handover);
		// the changed mark is queued to this thread ahead of finished()
		QCoreApplication::processEvents();
		return ticks;
	}
	// Both arguments are JSON values put in as they are: an object from ok(), a quoted word such
	// as "stall", or a bare status such as 503.
	void answer(const std::string &places, const std::string &ocean)
	{
		server.set_state("answers", R"({"/findNearbyPlaceNameJSON": )" + places +
						R"(, "/oceanJSON": )" + ocean + "}");
	}
	static std::string ok(const std::string &body)
	{
		// The body becomes a JSON text inside the answer, so its quotes need escaping;
		// QJsonDocument does that here.
		QJsonObject o{{"status", 200}, {"body", QString::fromStdString(body)}};
		return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
	}

	CloudServer &server = web_server();
};

TEST_F(Lookup, AsksBothServicesForThePosition)
{
	// At one tick per 10 ms, a delay of 300 ms gives about 30 ticks. Asking for more than 5 leaves
	// room for a slow machine and still shows a blocked thread.
	server.set_state("delays", R"({"/findNearbyPlaceNameJSON": 300})");
	answer(ok(R"({"geonames": [{"countryName": "Ghana"}]})"),
	       ok(R"({"ocean": {"name": "Gulf of Guinea"}})"));
	const int ticks = lookup();
	EXPECT_GT(ticks, 5) << "the user interface thread kept running";

	std::vector<QJsonObject> asked = server.requests();
	// Two requests, one after the other: the place names first, then the ocean, both with the same
	// query.
	ASSERT_EQ(asked.size(), 2u);
	EXPECT_EQ(asked[0]["path"].toString(), "/findNearbyPlaceNameJSON");
	EXPECT_EQ(asked[1]["path"].toString(), "/oceanJSON");
	for (const QJsonObject &r : asked) {
		EXPECT_EQ(r["method"].toString(), "GET");
		EXPECT_EQ(r["query"].toString(),
			  QStringLiteral("lang=de&lat=12.3457&lng=-0.5&radius=50&username=%1").arg(ACCOUNT));
		EXPECT_EQ(r["accept"].toString(), "text/json");
		EXPECT_EQ(r["user_agent"].toString(), getUserAgent());
	}
	EXPECT_EQ(taxonomyText(), "2:Ghana:0 1:Gulf of Guinea:0");
	EXPECT_EQ(get_error_string(), "");
}

TEST_F(Lookup, TaxonomyIsRebuiltAroundTheOcean)
{
	// In the first case the ocean moves to the front and keeps its origin 1, since the ocean
	// answer has no name. "Old" and "Town" give way to the looked-up names. As there is no
	// adminName3, "Elmina" is copied to category 6 with origin 3; the second case has one,
	// "Komenda", and nothing is copied.
	struct Case {
		const char *name;
		std::initializer_list<Entry> before;
		std::string places, ocean;
		const char *after;
		int nr;
	} cases[] = {
	    {"ocean moves first, the names follow, the town is copied",
	     {{TC_COUNTRY, "Old", GEOMANUAL},
	      {TC_LOCALNAME, "Town", GEOMANUAL},
	      {TC_OCEAN, "Atlantic", GEOPARSED}},
	     ok(R"({"geonames": [{"countryName": "Ghana", "adminName1": "Central", "toponymName": "Elmina"}]})"),
	     ok(R"({"ocean": {}})"),
	     "1:Atlantic:1 2:Ghana:0 3:Central:0 5:Elmina:0 6:Elmina:3",
	     5},
	    {"no site names yet, every level",
	     {},
	     ok(R"({"geonames": [{"toponymName": "Elmina", "adminName3": "Komenda", "adminName2": "KEEA",)"
		R"( "countryName": "Ghana", "adminName1": "Central", "population": 4}]})"),
	     ok(R"({"ocean": {"name": "Atlantic"}})"),
	     "2:Ghana:0 3:Central:0 4:KEEA:0 5:Elmina:0 6:Komenda:0 1:Atlantic:0",
	     6},
	    {"the ocean answer renames the ocean in its place",
	     {{TC_OCEAN, "Atlantic", GEOMANUAL}},
	     ok(R"({"geonames": [{"countryName": "Ghana"}]})"),
	     ok(R"({"ocean": {"name": "Gulf of Guinea"}})"),
	     "1:Gulf of Guinea:0 2:Ghana:0",
	     2},
	    {"an empty name keeps no text",
	     {},
	     ok(R"({"geonames": [{"countryName": "", "toponymName": "Elmina"}]})"),
	     ok(R"({"ocean": {"name": "Atlantic"}})"),
	     "2:-:0 5:Elmina:0 6:Elmina:3 1:Atlantic:0",
	     4},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		setTaxonomy(c.before);
		// Cleared for each case, so that the mark checked below can only come from this lookup.
		mark_divelist_changed(false);
		answer(c.places, c.ocean);
		lookup();
		// An ocean that was there before stands first; one that only the ocean answer brings is
		// added at the end.
		EXPECT_EQ(taxonomyText(), c.after);
		EXPECT_EQ(displayed_dive_site.taxonomy.nr, c.nr);
		EXPECT_TRUE(unsaved_changes());
		EXPECT_EQ(get_error_string(), "");
	}
}

TEST_F(Lookup, FailuresLeaveTheSiteAsItWas)
{
	// Both entries are GEOMANUAL, so the text tells an untouched entry (origin 2) from one written
	// by the lookup (origin 0).
	const std::initializer_list<Entry> site = {{TC_COUNTRY, "Ghana", GEOMANUAL},
						   {TC_OCEAN, "Atlantic", GEOMANUAL}};
	const std::string oceanOk = ok(R"({"ocean": {"name": "Gulf of Guinea"}})");
	const std::string full = "2:Ghana:2 1:Atlantic:2";
	// oceanAsked shows which place failures end the lookup. After a timeout or an answer without
	// places the ocean is still asked; an answer that cannot be read, an error status or a
	// redirect stops before it.
	struct Case {
		const char *name;
		std::string places, ocean;
		int oceanAsked;
		const char *after;
		const char *error; // the start of the reported text
	} cases[] = {
	    {"place lookup timed out, ocean still asked", R"("stall")", oceanOk, 1,
	     "2:Ghana:2 1:Gulf of Guinea:0", "timeout accessing 127.0.0.1"},
	    {"no places", ok(R"({"geonames": []})"), oceanOk, 1, "2:Ghana:2 1:Gulf of Guinea:0",
	     "127.0.0.1 did not provide reverse lookup information"},
	    {"no geonames at all", ok(R"({"status": {"message": "user does not exist"}})"), oceanOk, 1,
	     "2:Ghana:2 1:Gulf of Guinea:0", "127.0.0.1 did not provide reverse lookup information"},
	    {"place answer not JSON", ok("<html>busy</html>"), oceanOk, 0, full.c_str(),
	     "error parsing 127.0.0.1 response: "},
	    {"place name of the wrong type", ok(R"({"geonames": [{"countryName": 233}]})"), oceanOk, 0,
	     full.c_str(), "error parsing 127.0.0.1 response: countryName is not a name"},
	    {"place that is no object", ok(R"({"geonames": ["Ghana"]})"), oceanOk, 0, full.c_str(),
	     "error parsing 127.0.0.1 response: "},
	    {"huge place name", ok(R"({"geonames": [{"countryName": ")" + std::string(5000, 'G') + R"("}]})"),
	     oceanOk, 0, full.c_str(), "error parsing 127.0.0.1 response: countryName is not a name"},
	    {"place server error", R"({"status": 500, "body": "{\"geonames\": []}"})", oceanOk, 0,
	     full.c_str(), "got error accessing 127.0.0.1: "},
	    {"place redirect is silent", R"("redirect https://127.0.0.1:1/")", oceanOk, 0, full.c_str(), ""},
	    {"ocean without a name", ok(R"({"geonames": []})"), ok(R"({"ocean": {"distance": "0"}})"), 1,
	     full.c_str(), "127.0.0.1 did not provide reverse lookup information"},
	    {"ocean timed out", ok(R"({"geonames": []})"), R"("stall")", 1, full.c_str(),
	     "127.0.0.1 did not provide reverse lookup information\ntimeout accessing 127.0.0.1"},
	    {"ocean server error", ok(R"({"geonames": []})"), "503", 1, full.c_str(),
	     "127.0.0.1 did not provide reverse lookup information\ngot error accessing oceans API of "
	     "127.0.0.1: "},
	    {"ocean not JSON", ok(R"({"geonames": []})"), ok("{"), 1, full.c_str(),
	     "127.0.0.1 did not provide reverse lookup information\nerror parsing 127.0.0.1 response: "},
	    {"ocean name of the wrong type", ok(R"({"geonames": []})"), ok(R"({"ocean": {"name": ["a"]}})"),
	     1, full.c_str(),
	     "127.0.0.1 did not provide reverse lookup information\nerror parsing 127.0.0.1 response: "},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		setTaxonomy(site);
		answer(c.places, c.ocean);
		// The server is not reset between cases, so its count keeps growing and only the
		// difference belongs to this one.
		const int before = server.count("/oceanJSON");
		lookup();
		EXPECT_EQ(server.count("/oceanJSON") - before, c.oceanAsked);
		EXPECT_EQ(taxonomyText(), c.after);
		// rfind() from position 0 succeeds only at the start, so this is a "starts with"; the rest
		// of the text, such as the parser's own words, is left open.
		EXPECT_EQ(get_error_string().rfind(c.error, 0), 0u) << c.error;
	}
}

TEST_F(Lookup, AFullTaxonomyTakesNoOcean)
{
	// Seven entries leave no room for another. The ocean found must then be dropped, neither
	// written past the array nor put in place of a name.
	setTaxonomy({{TC_COUNTRY, "Ghana", GEOMANUAL},
		     {TC_ADMIN_L1, "Central", GEOMANUAL},
		     {TC_ADMIN_L2, "KEEA", GEOMANUAL},
		     {TC_LOCALNAME, "Elmina", GEOMANUAL},
		     {TC_ADMIN_L3, "Komenda", GEOMANUAL},
		     {TC_NONE, "a", GEOMANUAL},
		     {TC_NONE, "b", GEOMANUAL}});
	// No places in the answer, so the ocean is the only thing that could change the taxonomy.
	answer(ok(R"({"geonames": []})"), ok(R"({"ocean": {"name": "Atlantic"}})"));
	lookup();
	EXPECT_EQ(displayed_dive_site.taxonomy.nr, 7);
	EXPECT_EQ(taxonomy_index_for_category(&displayed_dive_site.taxonomy, TC_OCEAN), -1);
}

TEST_F(Lookup, RefusedConnectionAsksNoOcean)
{
	put("geocoding/lookup_url", refusing_address());
	setTaxonomy({{TC_COUNTRY, "Ghana", GEOMANUAL}});
	lookup();
	const std::string error = get_error_string();
	EXPECT_EQ(error.rfind("got error accessing 127.0.0.1: ", 0), 0u) << error;
	// The test server cannot count requests to another address, so the ocean request is ruled out
	// by its own error text, which names the "oceans API".
	EXPECT_EQ(error.find("oceans API"), std::string::npos) << error;
	EXPECT_EQ(taxonomyText(), "2:Ghana:2");
}

// Without an account, over plain http or to a host whose certificate is not trusted: nothing is
// asked or nothing is taken.
TEST_F(Lookup, RefusedSetUps)
{
	struct Case {
		const char *name;
		QString url, account;
		bool trusted;
		const char *error;
	} cases[] = {
	    {"no account", QString::fromStdString(server.base()), "", true, ""},
	    {"plain http", QString::fromStdString(server.base()).replace("https:", "http:"), ACCOUNT, true,
	     "Not looking up place names at http://127.0.0.1:"},
	    {"untrusted certificate", QString::fromStdString(server.base()), ACCOUNT, false,
	     "got error accessing 127.0.0.1: "},
	};
	// Set once for all cases and good in itself: if any of the refused set-ups let an answer
	// through, "Ghana" would change its origin and an ocean would appear.
	answer(ok(R"({"geonames": [{"countryName": "Ghana"}]})"), ok(R"({"ocean": {"name": "Atlantic"}})"));
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		setTaxonomy({{TC_COUNTRY, "Ghana", GEOMANUAL}});
		put("geocoding/lookup_url", c.url);
		put("geocoding/lookup_account", c.account);
		trust_test_certificate(c.trusted);
		lookup();
		const std::string error = get_error_string();
		EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
		// Every text starts with an empty one, so the check above says nothing in the silent case;
		// this one asks for no error at all.
		if (!*c.error) {
			EXPECT_EQ(error, "");
		}
		EXPECT_EQ(taxonomyText(), "2:Ghana:2");
		EXPECT_FALSE(unsaved_changes());
	}
	// Checked once at the end for all three cases, as the server is not reset between them.
	EXPECT_TRUE(server.requests().empty());
}

} // namespace
