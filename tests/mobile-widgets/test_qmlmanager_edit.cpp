// Editing, adding and deleting dives through the controller on a no-cloud repository: the texts of
// the edit form applied to the stored dive, the dive list rows, undo of a deletion with its trip,
// and one commit per change, checked with the git command line.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <cmath>
#include <git2.h>
#include <memory>
#include <tuple>

#include "core/download/dclib-import.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/equipment.h"
#include "core/errorhelper.h"
#include "core/geo/gpslocation.h"
#include "core/git/git-access.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/tolvenmark-qt/diveobjecthelper.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "core/translation.h"
#include "mobile-widgets/qmlinterface.h"
#include "mobile-widgets/qmlmanager.h"
#include "qt-models/divelistmodel.h"
#include "qt-models/messagehandlermodel.h"
#include "support/controller_fixture.h"
#include "support/qmlharness.h"
#include "support/tempdir.h"
#include "support/testdive.h"
#include "support/testpositionsource.h"

namespace
{

constexpr timestamp_t T = 1489486800; // 14 March 2017 10:20 UTC

timestamp_t utc(int y, int mo, int d, int h, int mi)
{
	return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC).toSecsSinceEpoch();
}

// The 19 texts of the edit form as it opens for a dive.
struct Form {
	QString id, date, location, gps, duration, depth, airtemp, watertemp, suit, buddy, divemaster, weight,
	    notes, startpressure, endpressure, gasmix, cylinder;
	int rating, visibility;

	explicit Form(struct dive *d)
	{
		DiveObjectHelper w(d);
		id = QString::number(d->id);
		date = w.date() + " " + w.time();
		location = w.location();
		gps = w.gps();
		duration = w.duration();
		depth = w.depth();
		airtemp = w.airTemp();
		watertemp = w.waterTemp();
		suit = w.suit();
		buddy = w.buddy();
		divemaster = w.divemaster();
		// as the page fills them: empty where the dive records none
		weight = QMLManager::instance()->formWeight(d->id);
		notes = w.notes().toHtmlEscaped();
		startpressure = w.startPressure();
		endpressure = w.endPressure();
		gasmix = QMLManager::instance()->formGasMix(d->id);
		cylinder = w.getCylinder();
		rating = w.rating();
		visibility = w.visibility();
	}
	void save(QMLManager &m) const
	{
		m.commitChanges(id, date, location, gps, duration, depth, airtemp, watertemp, suit, buddy,
				divemaster, weight, notes, startpressure, endpressure, gasmix, cylinder,
				rating, visibility);
	}
};

class ControllerEdit : public ControllerFixture
{
      protected:
	void SetUp() override
	{
		ControllerFixture::SetUp();
		prefs.git_local_only = true;
		savedDateFormat = QString::fromUtf8(prefs.date_format);
		savedTimeFormat = QString::fromUtf8(prefs.time_format);
		savedShortFormat = QString::fromUtf8(prefs.date_format_short);
		start_controller();
		QObject::connect(DiveListModel::instance(), &QAbstractItemModel::rowsRemoved, owner.get(),
				 [this] { removals++; });
		QObject::connect(DiveListModel::instance(), &QAbstractItemModel::rowsInserted, owner.get(),
				 [this] { insertions++; });
	}
	void TearDown() override
	{
		ControllerFixture::TearDown();
		replace_pref_text(&prefs.date_format, savedDateFormat);
		replace_pref_text(&prefs.time_format, savedTimeFormat);
		replace_pref_text(&prefs.date_format_short, savedShortFormat);
	}
	std::string repo() const { return nocloud_repo(); }
	int commits() const { return nocloud_commits(); }
	// Whether the text occurs in any file of the last commit.
	bool committed(const std::string &text) const
	{
		int status = 0;
		run_command("git -C '" + repo() + "' grep -q -F '" + text + "' master >/dev/null 2>&1",
			    &status);
		return status == 0;
	}
	// A no-cloud repository holding a downloaded dive at each time (numbered in order), saved and
	// shown in the list.
	void no_cloud_log(std::initializer_list<timestamp_t> times)
	{
		manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
		open_nocloud_log();
		int n = 0;
		for (timestamp_t when : times) {
			struct dive *d = new_dive(when, 1800, 12000);
			d->number = ++n;
			d->dc.model = strdup("Test computer");
			add_single_dive(-1, d);
		}
		if (n)
			manager->changesNeedSaving();
		manager->refreshDiveList();
		removals = insertions = 0;
		firstRow = MessageHandlerModel::self()->rowCount();
	}
	// The dive ids of the list rows in model order.
	std::vector<int> row_ids() const
	{
		std::vector<int> ids;
		DiveListModel *m = DiveListModel::instance();
		for (int i = 0; i < m->rowCount(); i++)
			ids.push_back(m->getDiveId(i));
		return ids;
	}
	std::vector<int> table_ids() const
	{
		std::vector<int> ids;
		for (int i = 0; struct dive *d = get_dive(i); i++)
			ids.push_back(d->id);
		return ids;
	}
	// The form's dive, not in the log until saved.
	struct dive *added_dive()
	{
		const QString id = manager->addDive();
		struct dive *d = manager->diveBeingAdded();
		return d && QString::number(d->id) == id ? d : nullptr;
	}

	QString savedDateFormat, savedTimeFormat, savedShortFormat;
	int removals = 0, insertions = 0;
};

TEST_F(ControllerEdit, DatesInOtherFormatsAreReadAndMoveTheRow)
{
	const struct {
		const char *text;
		timestamp_t expected; // 0: refused
		int index;	      // in the table afterwards
		const char *format = "d MMM yyyy";
		const char *time = "HH:mm";
		const char *shortFormat = "d MMM yyyy";
	} cases[] = {
	    {"2017-05-03 10:20", utc(2017, 5, 3, 10, 20), 3},
	    {"5/3/2017 2:20PM", utc(2017, 5, 3, 14, 20), 3},
	    {"3.5.1905 10:20", utc(2005, 5, 3, 10, 20), 0},
	    {"17-5-3 10:20", utc(2017, 5, 3, 10, 20), 3},
	    {"4 Jun 2017 08:05", utc(2017, 6, 4, 8, 5), 3},
	    // a date typed with its own weekday, not the dive's Tuesday (more in the next test)
	    {"Sunday 4 Jun 2017 08:05", utc(2017, 6, 4, 8, 5), 3, "dddd d MMM yyyy"},
	    {"xyz", 0, 1},
	    {"Sat Jan 44, 2025 9:00 AM", 0, 1, "ddd MMM d, yyyy", "h:mm AP"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		TearDown();
		SetUp();
		replace_pref_text(&prefs.date_format, c.format);
		replace_pref_text(&prefs.date_format_short, c.shortFormat);
		replace_pref_text(&prefs.time_format, c.time);
		no_cloud_log({T - 86400, T, T + 3 * 86400, utc(2017, 4, 1, 0, 0)});
		struct dive *d = get_dive(1);
		const int id = d->id;
		const int before = commits();
		manager->setNotificationText(QString());
		Form form(d);
		form.date = c.text;
		// the other fields of the form are saved whether or not the date is read
		form.suit = "Shorty";
		form.save(*manager);
		EXPECT_STREQ(d->suit, "Shorty");
		EXPECT_EQ(commits(), before + 1);
		if (c.expected) {
			EXPECT_EQ(d->when, c.expected);
			EXPECT_EQ(d->dc.when, c.expected);
			EXPECT_EQ(table_ids(), row_ids());
			EXPECT_EQ(get_idx_by_uniq_id(id), c.index);
			EXPECT_FALSE(manager->notificationText().contains("Date not changed"))
			    << manager->notificationText().toStdString();
		} else {
			EXPECT_EQ(d->when, T);
			EXPECT_EQ(d->dc.when, T);
			EXPECT_EQ(get_idx_by_uniq_id(id), c.index);
			EXPECT_EQ(manager->notificationText().toStdString(),
				  QString("Date not changed: \"%1\" could not be read as a date and time")
				      .arg(c.text)
				      .toStdString());
			EXPECT_TRUE(
			    lines().contains(QString("unable to parse date %1 with the given format %2 %3")
						 .arg(c.text, c.format, c.time)));
			EXPECT_TRUE(
			    lines().contains("none of our parsing attempts worked for the date string"));
		}
	}
}

// The weekday follows from the date: a typed date is read whichever weekday name it carries (the
// date's own, another one, none, long or short, in any case) and whether or not the format shows
// one. Each row starts from the date the previous one stored, on another weekday.
TEST_F(ControllerEdit, ADateIsReadWhateverItsWeekday)
{
	const struct {
		const char *text;
		timestamp_t expected;
		const char *format, *time = "h:mm AP", *shortFormat = "M/d/yy";
	} cases[] = {
	    {"Sat Jan 4, 2025 9:00 AM", utc(2025, 1, 4, 9, 0), "ddd MMM d, yyyy"},
	    {"Sun Jun 4, 2017 9:00 AM", utc(2017, 6, 4, 9, 0), "ddd MMM d, yyyy"},
	    {"Thu Jan 4, 2025 9:00 AM", utc(2025, 1, 4, 9, 0), "ddd MMM d, yyyy"},
	    {"sat jan 5, 2025 9:00 pm", utc(2025, 1, 5, 21, 0), "ddd MMM d, yyyy"},
	    {"Saturday, January 4, 2025 9:00 AM", utc(2025, 1, 4, 9, 0), "dddd, MMMM d, yyyy"},
	    {"Monday, Jan 6, 2025 9:00 AM", utc(2025, 1, 6, 9, 0), "ddd MMM d, yyyy"},
	    {"January 4, 2025 9:00 AM", utc(2025, 1, 4, 9, 0), "dddd, MMMM d, yyyy"},
	    {"Tuesday 4 Jun 2017 08:05", utc(2017, 6, 4, 8, 5), "d MMM yyyy", "HH:mm"},
	    // the form shows the short date, which the edit reads as well
	    {"Fri Jun 2 2017 08:05", utc(2017, 6, 2, 8, 5), "dddd d MMMM yyyy", "HH:mm", "ddd MMM d yyyy"},
	};
	no_cloud_log({T});
	struct dive *d = get_dive(0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		replace_pref_text(&prefs.date_format, c.format);
		replace_pref_text(&prefs.date_format_short, c.shortFormat);
		replace_pref_text(&prefs.time_format, c.time);
		const int before = commits();
		Form form(d);
		ASSERT_NE(form.date, c.text);
		form.date = c.text;
		form.save(*manager);
		EXPECT_EQ(d->when, c.expected);
		EXPECT_EQ(d->dc.when, c.expected);
		EXPECT_EQ(commits(), before + 1);
	}
}

// A numeric date is read in the order the diver's locale writes it: the form of a day-first
// locale shows "04/01/2025 9:00", and what is typed there without leading zeros or with a 12-hour
// time is the same day. A date that does not fit that order is refused and said. Each row starts
// from the date the previous one stored.
TEST_F(ControllerEdit, NumericDatesAreReadInTheLocalesOrder)
{
	const struct {
		const char *locale, *text;
		timestamp_t expected; // 0: refused
	} cases[] = {
	    {"en-GB", "4/1/2025 09:00", utc(2025, 1, 4, 9, 0)},
	    {"en-GB", "04/01/2025 9:00PM", utc(2025, 1, 4, 21, 0)},
	    {"en-GB", "4/1/25 9:00:30", utc(2025, 1, 4, 9, 0) + 30},
	    {"en-GB", "2025-01-05 09:00", utc(2025, 1, 5, 9, 0)},
	    {"en-GB", "1/13/2025 09:00", 0},
	    {"fr-FR", "5/2/2025 09:00", utc(2025, 2, 5, 9, 0)},
	    {"fr-FR", "05/02/2025 9:00pm", utc(2025, 2, 5, 21, 0)},
	    {"es-ES", "6/3/2025 09:00", utc(2025, 3, 6, 9, 0)},
	    {"en-US", "4/1/2025 09:00", utc(2025, 4, 1, 9, 0)},
	    {"en-US", "04/01/2025 9:00PM", utc(2025, 4, 1, 21, 0)},
	    {"en-US", "13/1/2025 09:00", 0},
	};
	// the process's locale as the other tests expect it
	struct SystemLocale {
		~SystemLocale()
		{
			QSettings().remove("Language");
			uiLanguage(nullptr);
		}
	} restore;
	no_cloud_log({T});
	struct dive *d = get_dive(0);
	timestamp_t want = T;
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.locale) + " " + c.text);
		QSettings s;
		s.setValue("Language/UseSystemLanguage", false);
		s.setValue("Language/UiLangLocale", c.locale);
		uiLanguage(nullptr);
		manager->setNotificationText(QString());
		Form form(d);
		if (want == T && !strcmp(c.locale, "en-GB")) {
			EXPECT_EQ(form.date, "14/03/2017 10:20");
		}
		form.date = c.text;
		form.save(*manager);
		if (c.expected) {
			want = c.expected;
		} else {
			EXPECT_EQ(manager->notificationText().toStdString(),
				  QString("Date not changed: \"%1\" could not be read as a date and time")
				      .arg(c.text)
				      .toStdString());
		}
		EXPECT_EQ(d->when, want);
		EXPECT_EQ(d->dc.when, want);
	}
}

TEST_F(ControllerEdit, DurationOfAnAddedDiveIsReadAndItsProfileRebuilt)
{
	const struct {
		const char *text;
		int seconds;
	} cases[] = {{"1 h 5 min", 3900}, {"45", 2700}, {"1:02:03", 3723}, {"abc", 0}};
	no_cloud_log({T});
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		struct dive *d = added_dive();
		ASSERT_TRUE(d);
		Form form(d);
		form.duration = c.text;
		form.depth = "20 m";
		form.save(*manager);
		EXPECT_EQ(d->duration.seconds, c.seconds);
		EXPECT_EQ(d->dc.duration.seconds, c.seconds);
		EXPECT_EQ(d->maxdepth.mm, 20000);
		EXPECT_GT(d->dc.samples, 0);
		if (c.seconds) {
			int deepest = 0;
			for (int i = 0; i < d->dc.samples; i++)
				deepest = std::max(deepest, d->dc.sample[i].depth.mm);
			EXPECT_EQ(deepest, 20000);
			EXPECT_EQ(d->dc.sample[d->dc.samples - 1].time.seconds, c.seconds);
		}
	}
	EXPECT_TRUE(committed("manually added dive"));

	struct dive *downloaded = get_dive(0);
	Form form(downloaded);
	form.duration = "50";
	form.save(*manager);
	EXPECT_EQ(downloaded->duration.seconds, 1800);
	EXPECT_TRUE(lines().contains("Cannot change the duration on a dive that wasn't manually added"));
}

TEST_F(ControllerEdit, TheCommitNamesTheEditedDiveNotTheLatest)
{
	no_cloud_log({T, T + 86400, T + 2 * 86400});
	for (int i : {0, 2, 1}) {
		struct dive *d = get_dive(i);
		Form form(d);
		form.suit = QStringLiteral("Shorty %1").arg(i);
		form.save(*manager);
		EXPECT_EQ(run_command("git -C '" + repo() + "' log -1 --format=%s master"),
			  "dive " + std::to_string(d->number) + ": no location\n");
	}
	// a deletion names the deleted dive, the last one of the log too, and its undo the dive back
	int id = 0;
	for (int number : {1, 3, 2}) {
		SCOPED_TRACE(number);
		for (int i = 0; struct dive *d = get_dive(i); i++)
			if (d->number == number)
				id = d->id;
		manager->deleteDive(id);
		EXPECT_EQ(run_command("git -C '" + repo() + "' log -1 --format=%s master"),
			  "dive " + std::to_string(number) + ": no location\n");
	}
	EXPECT_EQ(dive_table.nr, 0);
	EXPECT_TRUE(manager->undoDelete(id));
	EXPECT_EQ(run_command("git -C '" + repo() + "' log -1 --format=%s master"), "dive 2: no location\n");
}

TEST_F(ControllerEdit, AnEditRecomputesTheSacAtOnce)
{
	no_cloud_log({T});
	struct dive *d = get_dive(0);
	add_profile(&d->dc, {{0, 0}, {120, 20000}, {1680, 20000}, {1800, 0}});
	d->cylinder[0].type.size.mliter = 12000;
	d->cylinder[0].type.workingpressure.mbar = 232000;
	ASSERT_EQ(d->sac, 0);
	Form form(d);
	form.startpressure = "200 bar";
	form.endpressure = "50 bar";
	form.save(*manager);
	const int sac = d->sac;
	EXPECT_GT(sac, 0);
	EXPECT_FALSE(DiveObjectHelper(d).sac().isEmpty());
	Form more(d);
	more.endpressure = "20 bar";
	more.save(*manager);
	EXPECT_GT(d->sac, sac);
	EXPECT_EQ(DiveListModel::instance()->at(0)->sac(), DiveObjectHelper(d).sac());
}

TEST_F(ControllerEdit, DepthGasPressureAndCylinderRules)
{
	no_cloud_log({T});
	struct dive *d = get_dive(0);
	auto edit = [&](auto change, struct dive *which = nullptr) {
		Form form(which ? which : d);
		change(form);
		form.save(*manager);
	};
	// the dive computer's profile decides a downloaded dive's depth and duration: refused, and
	// the diver is told which change was not applied
	const int maxdepth = d->maxdepth.mm;
	const int downloadedCommits = commits();
	for (const auto &[depth, duration, said] :
	     {std::tuple{"30 m", "", "depth"}, std::tuple{"30 m", "50", "depth and duration"}}) {
		SCOPED_TRACE(said);
		manager->setNotificationText(QString());
		edit([&](Form &f) {
			f.depth = depth;
			if (*duration)
				f.duration = duration;
		});
		EXPECT_EQ(d->maxdepth.mm, maxdepth);
		EXPECT_EQ(d->duration.seconds, 1800);
		EXPECT_EQ(manager->notificationText(),
			  QString("Not changed: the dive computer recorded this dive's %1").arg(said));
	}
	EXPECT_TRUE(lines().contains("Cannot change the depth on a dive that wasn't manually added"));
	// with an unreadable date as well, the diver is told of both
	edit([&](Form &f) {
		f.depth = "30 m";
		f.date = "xyz";
	});
	EXPECT_EQ(manager->notificationText().toStdString(),
		  "Date not changed: \"xyz\" could not be read as a date and time\n"
		  "Not changed: the dive computer recorded this dive's depth");
	EXPECT_EQ(d->when, T);
	EXPECT_EQ(commits(), downloadedCommits);
	EXPECT_FALSE(manager->profileEditable(d->id));
	// a changed rating next to a refused depth is still saved
	edit([&](Form &f) {
		f.depth = "30 m";
		f.rating = 4;
	});
	EXPECT_EQ(d->rating, 4);
	EXPECT_EQ(d->maxdepth.mm, maxdepth);
	EXPECT_EQ(commits(), downloadedCommits + 1);

	// a dive added by hand takes the typed depth
	struct dive *added = added_dive();
	ASSERT_TRUE(added);
	EXPECT_TRUE(manager->profileEditable(added->id));
	const struct {
		const char *text;
		int mm;
		bool refused; // silently: nothing saved, nothing logged
	} depths[] = {{"500 m", 500000, false},
		      {"501 m", 500000, true},
		      {"-1 m", 500000, true},
		      {"30 m", 30000, false}};
	for (const auto &c : depths) {
		SCOPED_TRACE(c.text);
		const int logged = lines().size();
		const int before = commits();
		edit([&](Form &f) { f.depth = c.text; }, added);
		EXPECT_EQ(added->maxdepth.mm, c.mm);
		if (c.refused) {
			EXPECT_EQ(lines().size(), logged);
			EXPECT_EQ(commits(), before);
		}
	}

	const struct {
		const char *text;
		int o2, he;
	} gases[] = {{"EAN32", 320, 0},
		     {"60/50", 320, 0},
		     {"21/35", 210, 350},
		     // air is stored as the log holds it after a load: no explicit oxygen
		     {"AIR", 0, 0}};
	for (const auto &c : gases) {
		SCOPED_TRACE(c.text);
		edit([&](Form &f) { f.gasmix = c.text; });
		EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, c.o2);
		EXPECT_EQ(d->cylinder[0].gasmix.he.permille, c.he);
	}

	edit([](Form &f) {
		f.startpressure = "100 bar";
		f.endpressure = "150 bar";
	});
	EXPECT_EQ(d->cylinder[0].start.mbar, 100000);
	EXPECT_EQ(d->cylinder[0].end.mbar, 100000);

	const double hpAtm = bar_to_atm(psi_to_bar(3442));
	const struct {
		const char *text;
		int ml, mbar;
	} cylinders[] = {
	    {"ALU7", 7000, 200000},
	    {"HP100", (int)(cuft_to_l(100) * 1000 / hpAtm), (int)psi_to_mbar(3442)},
	    {"", 0, 0},
	    {"my own tank", 0, 0},
	};
	for (const auto &c : cylinders) {
		SCOPED_TRACE(c.text);
		if (!*c.text)
			edit([](Form &f) { f.cylinder = "ALU7"; });
		edit([&](Form &f) { f.cylinder = c.text; });
		EXPECT_STREQ(d->cylinder[0].type.description, c.text);
		EXPECT_EQ(d->cylinder[0].type.size.mliter, c.ml);
		EXPECT_EQ(d->cylinder[0].type.workingpressure.mbar, c.mbar);
	}
	EXPECT_TRUE(committed("my own tank"));
	// Every described cylinder of the log, once each.
	EXPECT_EQ(manager->cylinderInit(), QStringList{"my own tank"});
}

TEST_F(ControllerEdit, TextsBuddiesAndOneCommitPerEdit)
{
	no_cloud_log({T, T + 86400});
	struct dive *d = get_dive(0);
	const int id = d->id;

	int before = commits();
	Form form(d);
	form.buddy = "A,B ,  D";
	form.suit = "Drysuit";
	form.notes = "<p>Saw a <b>seal</b> \xc3\xa9</p>";
	form.airtemp = "21 C";
	form.save(*manager);
	EXPECT_STREQ(d->buddy, "A, B, D");
	EXPECT_STREQ(d->suit, "Drysuit");
	EXPECT_STREQ(d->notes, "Saw a seal \xc3\xa9");
	EXPECT_EQ(d->airtemp.mkelvin, 294150);
	EXPECT_EQ(commits(), before + 1);
	EXPECT_EQ(removals, 1);
	EXPECT_EQ(insertions, 1);
	EXPECT_EQ(DiveListModel::instance()->getDiveIdx(id), 0);

	// The placeholder for several buddies is no change.
	before = commits();
	removals = insertions = 0;
	Form again(d);
	again.buddy = "Multiple Buddies";
	again.save(*manager);
	EXPECT_STREQ(d->buddy, "A, B, D");
	EXPECT_EQ(commits(), before);
	EXPECT_EQ(removals + insertions, 0);

	// Only the rating: saved once, the table not reordered.
	const std::vector<int> order = table_ids();
	Form rated(d);
	rated.rating = 4;
	rated.save(*manager);
	EXPECT_EQ(d->rating, 4);
	EXPECT_EQ(commits(), before + 1);
	EXPECT_EQ(table_ids(), order);

	EXPECT_EQ(manager->suitInit(), QStringList{"Drysuit"});
	EXPECT_EQ(manager->buddyInit(), (QStringList{"A", "B", "D"}));
	EXPECT_TRUE(manager->divemasterInit().isEmpty());

	// Unchanged form: nothing saved.
	Form(d).save(*manager);
	EXPECT_EQ(commits(), before + 1);

	manager->commitChanges("999999", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", 0,
			       0);
	EXPECT_TRUE(lines().contains("cannot commit changes: no dive"));
	EXPECT_EQ(manager->notificationText(),
		  "The dive being edited is no longer in the dive log: the edit was not saved");
	EXPECT_EQ(commits(), before + 1);
}

TEST_F(ControllerEdit, LocationRenameKeepsThePositionAndGpsTextSetsIt)
{
	no_cloud_log({T});
	struct dive *d = get_dive(0);
	Form form(d);
	form.location = "Blue Hole";
	form.gps = "28.5 34.5";
	form.save(*manager);
	struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid);
	ASSERT_TRUE(ds);
	EXPECT_STREQ(ds->name, "Blue Hole");
	EXPECT_EQ(ds->latitude.udeg, 28500000);
	EXPECT_EQ(ds->longitude.udeg, 34500000);

	Form renamed(d);
	renamed.location = "Blue Hole North";
	renamed.save(*manager);
	ds = get_dive_site_by_uuid(d->dive_site_uuid);
	ASSERT_TRUE(ds);
	EXPECT_STREQ(ds->name, "Blue Hole North");
	EXPECT_EQ(ds->latitude.udeg, 28500000);
	EXPECT_EQ(ds->longitude.udeg, 34500000);

	Form bad(d);
	bad.gps = "somewhere %s %n";
	bad.save(*manager);
	EXPECT_TRUE(lines().contains("wasn't able to parse gps string 'somewhere %s %n'"));
	EXPECT_EQ(get_dive_site_by_uuid(d->dive_site_uuid)->latitude.udeg, 28500000);
}

// Apply GPS fixes gives a dive read from the log, one without a site, a site at the fix: the dive is
// written again naming it, so that the log read again (a restart) has the site and its position, and
// so has the log after the next save.
TEST_F(ControllerEdit, ApplyGpsFixesOutlivesARestartAndTheNextSave)
{
	no_cloud_log({T, T + 86400});
	auto readAgain = [this] {
		manager.reset();
		clear_dive_file_data();
		clear_git_id();
		mark_divelist_changed(false);
		start_controller();
		manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
		open_nocloud_log();
		ASSERT_EQ(dive_table.nr, 2);
	};
	readAgain();
	gpsTracker fix = stored_fix(T + 600, 27500000, 34250000, "Buoy");
	manager->locationService()->addFixToStorage(fix);
	manager->applyGpsData();
	manager->saveChangesLocal();
	EXPECT_NE(
	    sh("git -C " + shell_quote(repo()) + " show --name-only --format= master").find("/Dive-1\n"),
	    std::string::npos);
	for (const char *step : {"restart", "next save"}) {
		SCOPED_TRACE(step);
		readAgain();
		struct dive_site *ds = get_dive_site_for_dive(get_dive(0));
		ASSERT_NE(ds, nullptr);
		EXPECT_STREQ(ds->name, "Buoy");
		EXPECT_EQ(ds->latitude.udeg, 27500000);
		EXPECT_EQ(ds->longitude.udeg, 34250000);
		Form later(get_dive(1));
		later.rating = 4;
		later.save(*manager);
	}
	manager->locationService()->clearGpsData();
}

TEST_F(ControllerEdit, DeleteAndUndoKeepTheTrip)
{
	no_cloud_log({T, T + 86400, T + 86400 + 7200, T + 5 * 86400});
	// "Reef" holds only the first dive, "Wrecks" the two following.
	struct dive_trip *reef = create_and_hookup_trip_from_dive(get_dive(0));
	free(reef->location);
	reef->location = strdup("Reef");
	reef->notes = strdup("n");
	struct dive_trip *wrecks = create_and_hookup_trip_from_dive(get_dive(1));
	add_dive_to_trip(get_dive(2), wrecks);
	manager->changesNeedSaving();
	const int lonely = get_dive(0)->id, member = get_dive(1)->id;

	int before = commits();
	manager->deleteDive(lonely);
	EXPECT_EQ(dive_table.nr, 3);
	EXPECT_EQ(DiveListModel::instance()->getDiveIdx(lonely), -1);
	EXPECT_EQ(commits(), before + 1);
	EXPECT_FALSE(manager->undoDelete(member));
	EXPECT_TRUE(lines().contains("Trying to undo delete but can't find the deleted dive"));
	EXPECT_TRUE(manager->undoDelete(lonely));
	EXPECT_EQ(commits(), before + 2);
	struct dive *d = get_dive_by_uniq_id(lonely);
	ASSERT_TRUE(d);
	EXPECT_EQ(get_idx_by_uniq_id(lonely), 0);
	EXPECT_EQ(table_ids(), row_ids());
	ASSERT_TRUE(d->divetrip);
	EXPECT_STREQ(d->divetrip->location, "Reef");
	EXPECT_STREQ(d->divetrip->notes, "n");
	EXPECT_EQ(d->divetrip->when, T);
	EXPECT_FALSE(manager->undoDelete(lonely)); // one step only

	// The first dive of a trip of two: back into the same trip, no new trip.
	int trips = 0;
	for (dive_trip *t = dive_trip_list; t; t = t->next)
		trips++;
	manager->deleteDive(member);
	EXPECT_EQ(wrecks->nrdives, 1);
	EXPECT_TRUE(manager->undoDelete(member));
	d = get_dive_by_uniq_id(member);
	ASSERT_TRUE(d);
	EXPECT_EQ(d->divetrip, wrecks);
	EXPECT_EQ(wrecks->nrdives, 2);
	EXPECT_EQ(wrecks->when, T + 86400);
	int tripsAfter = 0;
	for (dive_trip *t = dive_trip_list; t; t = t->next)
		tripsAfter++;
	EXPECT_EQ(tripsAfter, trips);

	// Its trip went meanwhile: the dive comes back in a trip of the same name.
	const int other = get_dive(2)->id;
	manager->deleteDive(member);
	manager->deleteDive(other);
	EXPECT_TRUE(manager->undoDelete(other));
	d = get_dive_by_uniq_id(other);
	ASSERT_TRUE(d && d->divetrip);
	EXPECT_EQ(d->divetrip->nrdives, 1);

	// After the log was closed nothing comes back.
	manager->deleteDive(other);
	clear_dive_file_data();
	EXPECT_FALSE(manager->undoDelete(other));
	EXPECT_EQ(dive_table.nr, 0);
}

TEST_F(ControllerEdit, AbortedAddLeavesNoTrace)
{
	no_cloud_log({T});
	const int before = commits();
	struct dive *d = added_dive();
	ASSERT_TRUE(d);
	EXPECT_EQ(d->number, 2);
	EXPECT_EQ(manager->getNumber(QString::number(d->id)), "2");
	// Out of the log while the form is open: a save of another dive writes nothing of it.
	EXPECT_EQ(dive_table.nr, 1);
	EXPECT_EQ(DiveListModel::instance()->rowCount(), 1);
	Form form(get_dive(0));
	form.suit = "Wetsuit";
	form.save(*manager);
	EXPECT_EQ(commits(), before + 1);
	EXPECT_FALSE(committed("manually added dive"));
	const int id = d->id;
	manager->addDiveAborted(id);
	EXPECT_EQ(manager->diveBeingAdded(), nullptr);
	EXPECT_EQ(manager->getNumber(QString::number(id)), "");
	EXPECT_EQ(dive_table.nr, 1);
	EXPECT_EQ(DiveListModel::instance()->rowCount(), 1);

	// A dive of the log handed in by mistake stays in the table and the list.
	const int kept = get_dive(0)->id;
	manager->addDiveAborted(kept);
	EXPECT_TRUE(get_dive_by_uniq_id(kept));
	EXPECT_EQ(DiveListModel::instance()->rowCount(), 1);

	// Saving an added dive records it even when no field was typed, after a dive that joined the
	// log meanwhile (a download) and took the number the form was given.
	struct dive *fresh = added_dive();
	ASSERT_TRUE(fresh);
	EXPECT_EQ(fresh->number, 2);
	struct dive *downloaded = new_dive(T + 86400, 1800, 12000);
	downloaded->number = 2;
	add_single_dive(-1, downloaded);
	DiveListModel::instance()->clear();
	DiveListModel::instance()->addAllDives();
	Form(fresh).save(*manager);
	EXPECT_EQ(manager->diveBeingAdded(), nullptr);
	EXPECT_EQ(commits(), before + 2);
	EXPECT_TRUE(committed("manually added dive"));
	EXPECT_EQ(get_dive_by_uniq_id(fresh->id), fresh);
	EXPECT_EQ(fresh->number, 3);
	EXPECT_EQ(DiveListModel::instance()->rowCount(), 3);
	EXPECT_EQ(DiveListModel::instance()->getDiveIdx(fresh->id), get_idx_by_uniq_id(fresh->id));

	import_thread_cancelled = 0;
	manager->cancelDownloadDC();
	EXPECT_EQ(import_thread_cancelled.load(), 1);
	import_thread_cancelled = 0;
}

} // namespace
