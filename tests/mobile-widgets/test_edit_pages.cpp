// The details page's edit and add form and deletion with undo, on the real window and controller
// over a seeded no-cloud log; commits checked with the git command line.
#include "pages_fixture.h"

#include <QSignalSpy>
#include "core/divelist.h"
#include "core/equipment.h"

namespace
{

// Three dives, newest first in the list: "Quarry" (#3, buddy Cy), "Reef" (#2: a position, buddies
// "A, B", two weight systems, notes with markup and two lines) and the oldest, "Quarry" (#1). The
// two newer ones form the trip "Reef".
void write_edit_dives(const QString &name)
{
	clear_dive_file_data();
	uint32_t reef = create_dive_site_with_gps("Reef", degrees_t{27123456}, degrees_t{34456789}, T);
	uint32_t quarry = create_dive_site("Quarry", T);
	struct dive *old = new_dive(T, 1800, 12000);
	struct dive *rich = new_dive(T + 86400, 2400, 18500);
	struct dive *newest = new_dive(T + 2 * 86400, 3000, 15000);
	add_profile(&rich->dc, {{0, 0}, {240, 18500}, {1200, 15000}, {2100, 5000}, {2400, 0}});
	rich->buddy = strdup("A, B");
	rich->suit = strdup("Drysuit");
	rich->notes = strdup("Turtle <b>big</b>\nsecond  line");
	rich->rating = 3;
	rich->weightsystem[0].weight.grams = 4000;
	rich->weightsystem[0].description = strdup("belt");
	rich->weightsystem[1].weight.grams = 2000;
	rich->weightsystem[1].description = strdup("pockets");
	rich->cylinder[0].type.description = strdup("AL80");
	rich->cylinder[0].start.mbar = 200000;
	rich->cylinder[0].end.mbar = 50000;
	newest->buddy = strdup("Cy");
	old->dive_site_uuid = quarry;
	rich->dive_site_uuid = reef;
	newest->dive_site_uuid = quarry;
	int n = 0;
	for (struct dive *d : {old, rich, newest}) {
		d->number = ++n;
		add_single_dive(-1, d);
	}
	struct dive_trip *trip = create_and_hookup_trip_from_dive(rich);
	free(trip->location);
	trip->location = strdup("Reef");
	add_dive_to_trip(newest, trip);
	ASSERT_EQ(save_dives(name.toUtf8().constData()), 0) << name.toStdString();
	clear_dive_file_data();
	clear_git_id();
}

class EditPages : public Details
{
      protected:
	void SetUp() override
	{
		Pages::SetUp();
		seeded_log(write_edit_dives);
	}
	std::string repo() const { return nocloud_repo(); }
	int commits() const { return nocloud_commits(); }
	bool committed(const std::string &text) const
	{
		int status = 0;
		run_command("git -C '" + repo() + "' grep -q -F '" + text + "' master", &status);
		return status == 0;
	}
	QString state() const { return details->property("state").toString(); }
	void trigger_page_action(const char *name)
	{
		QObject *a = h->find_object(name);
		ASSERT_NE(a, nullptr) << name;
		QMetaObject::invokeMethod(a, "trigger");
	}
	// The form is open once it has grown in.
	bool form_open() const
	{
		QQuickItem *scroll = h->find_item("diveDetailsEditScroll");
		return scroll && scroll->isVisible() && scroll->scale() == 1.0;
	}
	void returnTop() { QMetaObject::invokeMethod(h->window(), "returnTopPage"); }
	int current_id() const
	{
		QObject *dive = details->property("currentDive").value<QObject *>();
		return dive ? dive->property("id").toInt() : -1;
	}
	// Once the start's notifications are gone and the header has laid out the page's actions.
	void screenshots(QQuickWindow *w, const QString &name)
	{
		wait_for([&] { return !text_shown(w->contentItem(), "Load dives from local cache"); }, 10000);
		QTest::qWait(1500);
		ASSERT_FALSE(save_screenshot(w->contentItem(), name).isEmpty());
		w->resize(480, 800);
		QTest::qWait(1500);
		ASSERT_FALSE(save_screenshot(w->contentItem(), name + "-phone").isEmpty());
		// the end of the form on the phone
		QQuickItem *scroll = h->find_item("diveDetailsEditScroll");
		scroll->setProperty("contentY",
				    scroll->property("contentHeight").toReal() - scroll->height());
		QTest::qWait(100);
		ASSERT_FALSE(save_screenshot(w->contentItem(), name + "-phone-end").isEmpty());
		scroll->setProperty("contentY", 0);
		w->resize(800, 1200);
		QTest::qWait(300);
	}
};

TEST_F(EditPages, TheFormOpensFromTheDiveAndAnUnchangedSaveKeepsIt)
{
	QQuickWindow *w = open_details(1);
	ASSERT_NE(w, nullptr);
	DiveObjectHelper *shown = wrapper(1);
	const int id = shown->id();
	struct dive *d = get_dive_by_uniq_id(id);
	ASSERT_NE(d, nullptr);
	const int before = commits();
	ASSERT_GT(before, 0);

	trigger_page_action("saveEditAction");
	EXPECT_EQ(state(), "edit");
	ASSERT_TRUE(wait_for([&] { return form_open(); }));
	EXPECT_FALSE(pager()->isVisible());
	EXPECT_EQ(field_text("editHeading"), "Dive 2");
	EXPECT_EQ(field_text("dateInput"), shown->date() + " " + shown->time());
	EXPECT_EQ(field_text("locationInput"), "Reef");
	EXPECT_EQ(field_text("gpsInput"), shown->gps());
	EXPECT_EQ(field_text("depthInput"), shown->depth());
	EXPECT_EQ(field_text("suitInput"), "Drysuit");
	EXPECT_EQ(field_text("cylinderInput"), "AL80");
	EXPECT_EQ(field_text("buddyInput"), "Multiple Buddies");
	EXPECT_EQ(field_text("weightInput"), "cannot edit multiple weight systems");
	EXPECT_TRUE(field("weightInput")->property("readOnly").toBool());
	// a downloaded dive: its profile decides depth and duration, and the form says so
	EXPECT_TRUE(field("depthInput")->property("readOnly").toBool());
	EXPECT_TRUE(field("durationInput")->property("readOnly").toBool());
	EXPECT_TRUE(field("profileHint")->isVisible());
	EXPECT_EQ(field_text("profileHint"), "Depth and duration come from the dive computer's profile");
	type_into("depthInput", "40 m");
	EXPECT_EQ(field_text("depthInput"), shown->depth());
	field("depthInput")->setFocus(false);
	screenshots(w, "DiveDetailsEdit");

	// nothing changed: nothing stored, no commit, the buddies and weights as they were
	trigger_page_action("saveEditAction");
	EXPECT_EQ(state(), "view");
	EXPECT_STREQ(d->buddy, "A, B");
	EXPECT_STREQ(d->notes, "Turtle <b>big</b>\nsecond  line");
	EXPECT_EQ(d->weightsystem[0].weight.grams, 4000);
	EXPECT_EQ(d->weightsystem[1].weight.grams, 2000);
	EXPECT_EQ(commits(), before);
	EXPECT_EQ(details->property("currentIndex").toInt(), 1);
	EXPECT_TRUE(wait_for([&] { return !h->find_item("diveDetailsEditScroll")->isVisible(); }));
	EXPECT_TRUE(pager()->isVisible());

	// a typed suit: stored, one commit, the dive's row replaced once
	QSignalSpy removed(h->models().diveProxy, &QAbstractItemModel::rowsRemoved);
	QSignalSpy inserted(h->models().diveProxy, &QAbstractItemModel::rowsInserted);
	trigger_page_action("saveEditAction");
	ASSERT_TRUE(wait_for([&] { return form_open(); }));
	type_into("suitInput", "Shorty");
	EXPECT_EQ(field_text("suitInput"), "Shorty");
	trigger_page_action("saveEditAction");
	d = get_dive_by_uniq_id(id);
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d->suit, "Shorty");
	EXPECT_STREQ(d->buddy, "A, B");
	EXPECT_EQ(commits(), before + 1);
	EXPECT_EQ(removed.count(), 1);
	EXPECT_EQ(inserted.count(), 1);
	EXPECT_EQ(details->property("currentIndex").toInt(), 1);
	EXPECT_EQ(current_id(), id);
	// the page shown is the fresh row's
	auto shownSuit = [&] {
		QQuickItem *t =
		    item_named(details->property("currentItem").value<QQuickItem *>(), "suitValue");
		return t ? t->property("text").toString() : QString();
	};
	EXPECT_TRUE(wait_for([&] { return shownSuit() == "Shorty"; })) << shownSuit().toStdString();
	EXPECT_FALSE(lines().contains("DiveDetails trying to access undefined currentItem.modelData"));
}

// A hint list is built from every dive of the log: an opening of the form builds each list once,
// and a completion reads what was built (a large log made the window stop for seconds at each).
TEST_F(EditPages, EachOpeningBuildsEachHintListOnceAndACompletionNone)
{
	QQuickWindow *w = open_details(1, 411, 731);
	ASSERT_NE(w, nullptr);
	auto *detailsPage = qobject_cast<QQuickItem *>(details);
	ASSERT_NE(detailsPage, nullptr);
	QObject *pencil = action("saveEditAction");
	for (int opening = 0; opening < 2; opening++) {
		SCOPED_TRACE(opening);
		const int before = DiveObjectHelper::hintListBuilds();
		// the pencil where the header draws it
		QQuickItem *drawn = at_rest([&] { return header_button(detailsPage, pencil); });
		ASSERT_NE(drawn, nullptr);
		h->click(drawn);
		ASSERT_TRUE(wait_for([&] { return form_open(); }));
		EXPECT_EQ(DiveObjectHelper::hintListBuilds() - before, 5);
		EXPECT_EQ(field_text("buddyInput"), "Multiple Buddies");
		// "C" completes to the log's buddy "Cy", "D" to its suit
		type_into("buddyInput", "C");
		EXPECT_TRUE(wait_for([&] { return field_text("buddyInput") == "Cy"; }))
		    << field_text("buddyInput").toStdString();
		type_into("suitInput", "D");
		EXPECT_TRUE(wait_for([&] { return field_text("suitInput") == "Drysuit"; }));
		field("suitInput")->setFocus(false);
		EXPECT_EQ(DiveObjectHelper::hintListBuilds() - before, 5);
		if (opening == 0) {
			ASSERT_FALSE(
			    save_screenshot(w->contentItem(), "DiveDetailsEdit-completed").isEmpty());
		}
		trigger_page_action("cancelEditAction");
		ASSERT_TRUE(wait_for([&] { return state() == "view" && !form_open(); }));
	}
	// the add form's lists, once each too
	returnTop();
	ASSERT_TRUE(wait_for([&] { return depth() == 1; }));
	const int before = DiveObjectHelper::hintListBuilds();
	trigger("addDiveAction");
	ASSERT_TRUE(wait_for([&] { return depth() == 2 && form_open(); }));
	EXPECT_EQ(DiveObjectHelper::hintListBuilds() - before, 5);
	type_into("buddyInput", "C");
	EXPECT_TRUE(wait_for([&] { return field_text("buddyInput") == "Cy"; }));
	EXPECT_EQ(DiveObjectHelper::hintListBuilds() - before, 5);
}

TEST_F(EditPages, AnEditOfTheNotesAloneWritesNothingElse)
{
	// the newest dive records no weight, no cylinder, no gas, no temperatures
	QQuickWindow *w = open_details(0);
	ASSERT_NE(w, nullptr);
	const int id = wrapper(0)->id();
	const int before = commits();
	trigger_page_action("saveEditAction");
	ASSERT_TRUE(wait_for([&] { return form_open(); }));
	for (const char *empty :
	     {"weightInput", "cylinderInput", "gasmixInput", "startpressureInput", "endpressureInput",
	      "airtempInput", "watertempInput", "suitInput", "divemasterInput"})
		EXPECT_EQ(field_text(empty), "") << empty;
	details->setProperty("notes", "Seal at the wall");
	trigger_page_action("saveEditAction");
	EXPECT_EQ(state(), "view");
	EXPECT_EQ(commits(), before + 1);
	const struct dive *d = get_dive_by_uniq_id(id);
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d->notes, "Seal at the wall");
	EXPECT_TRUE(weightsystem_none(&d->weightsystem[0]));
	EXPECT_TRUE(cylinder_none(&d->cylinder[0]));
	// the commit changed the notes line of that dive and nothing else
	int status = 0;
	const std::string changes = run_command(
	    "git -C '" + repo() + "' diff -U0 master~1 master | grep '^[-+]' | grep -v '^[-+][-+]'", &status);
	EXPECT_EQ(changes, "+notes \"Seal at the wall\"\n");
}

TEST_F(EditPages, AChangedDateMovesTheDiveAndThePagerFollows)
{
	QQuickWindow *w = open_details(2);
	ASSERT_NE(w, nullptr);
	const int id = wrapper(2)->id();
	const int before = commits();
	trigger_page_action("saveEditAction");
	ASSERT_TRUE(wait_for([&] { return form_open(); }));
	details->setProperty("date", "2017-03-20 09:00");
	EXPECT_EQ(field_text("dateInput"), "2017-03-20 09:00");
	trigger_page_action("saveEditAction");
	EXPECT_EQ(get_dive_by_uniq_id(id)->when, T + 6 * 86400 - 4800);
	EXPECT_EQ(commits(), before + 1);
	EXPECT_EQ(wrapper(0)->id(), id);
	EXPECT_EQ(details->property("currentIndex").toInt(), 0);
	EXPECT_TRUE(wait_for([&] { return current_id() == id; }));
	EXPECT_EQ(manager->selectedDiveTimestamp(), T + 6 * 86400 - 4800);
}

TEST_F(EditPages, TheDrawerAddsADiveThatSavingRecords)
{
	// the details page showed dive #2 last and its form kept that dive's rating and visibility
	QQuickWindow *w = open_details(1);
	ASSERT_NE(w, nullptr);
	details->setProperty("rating", 3);
	details->setProperty("visibility", 4);
	returnTop();
	ASSERT_TRUE(wait_for([&] { return depth() == 1; }));
	const int before = commits();
	trigger("addDiveAction");
	EXPECT_EQ(state(), "add");
	EXPECT_TRUE(wait_for([&] { return depth() == 2 && form_open(); }));
	EXPECT_EQ(details->property("rating").toInt(), 0);
	EXPECT_EQ(details->property("visibility").toInt(), 0);
	EXPECT_EQ(field("ratingBox")->property("value").toInt(), 0);
	EXPECT_EQ(details->property("title").toString(), "Dive details");
	const int id = details->property("dive_id").toInt();
	// the form's dive, in the log only once saved
	ASSERT_TRUE(manager->diveBeingAdded() && manager->diveBeingAdded()->id == id);
	EXPECT_EQ(get_dive_by_uniq_id(id), nullptr);
	EXPECT_EQ(details->property("number").toInt(), 4);
	EXPECT_EQ(field_text("editHeading"), "Dive 4");
	EXPECT_FALSE(field_text("dateInput").isEmpty());
	for (const char *empty :
	     {"locationInput", "gpsInput", "depthInput", "durationInput", "airtempInput", "watertempInput",
	      "suitInput", "buddyInput", "divemasterInput", "weightInput", "cylinderInput", "gasmixInput",
	      "startpressureInput", "endpressureInput"})
		EXPECT_EQ(field_text(empty), "") << empty;
	// the hints are the whole log's
	EXPECT_EQ(field("buddyInput")->property("model").toStringList(), QStringList({"A", "B", "Cy"}));
	EXPECT_FALSE(field("depthInput")->property("readOnly").toBool());
	EXPECT_FALSE(field("durationInput")->property("readOnly").toBool());
	EXPECT_FALSE(field("profileHint")->isVisible());
	EXPECT_EQ(rows(), 3);
	screenshots(w, "DiveDetailsAdd");

	type_into("locationInput", "Shore");
	type_into("depthInput", "20 m");
	type_into("durationInput", "45");
	trigger_page_action("saveEditAction");
	EXPECT_EQ(state(), "view");
	struct dive *d = get_dive_by_uniq_id(id);
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d->dc.model, "manually added dive");
	EXPECT_EQ(d->duration.seconds, 2700);
	EXPECT_EQ(d->maxdepth.mm, 20000);
	EXPECT_GT(d->dc.samples, 0);
	EXPECT_EQ(d->number, 4);
	EXPECT_EQ(commits(), before + 1);
	EXPECT_TRUE(committed("Shore"));
	EXPECT_EQ(rows(), 4);
	EXPECT_TRUE(wait_for([&] { return current_id() == id; }));
	EXPECT_EQ(details->property("title").toString(), "Shore");
}

TEST_F(EditPages, LeavingTheAddFormWithoutSavingLeavesNoTrace)
{
	QQuickWindow *w = start(800, 1200);
	ASSERT_TRUE(w && wait_for([&] { return overlay_gone() && entry(0) != nullptr; }));
	const int before = commits();
	for (const char *way : {"back key", "cancel"}) {
		SCOPED_TRACE(way);
		trigger("addDiveAction");
		ASSERT_TRUE(wait_for([&] { return depth() == 2 && form_open(); }));
		const int id = details->property("dive_id").toInt();
		ASSERT_TRUE(manager->diveBeingAdded() && manager->diveBeingAdded()->id == id);
		EXPECT_EQ(rows(), 3);
		if (QByteArray(way) == "cancel") {
			trigger_page_action("cancelEditAction");
		} else {
			qobject_cast<QQuickItem *>(details)->forceActiveFocus();
			QTest::keyClick(w, Qt::Key_Back);
			EXPECT_TRUE(wait_for([&] { return depth() == 1; }));
		}
		EXPECT_EQ(state(), "view");
		EXPECT_EQ(rows(), 3);
		EXPECT_EQ(get_dive_by_uniq_id(id), nullptr);
		EXPECT_EQ(manager->diveBeingAdded(), nullptr);
		EXPECT_EQ(dive_table.nr, 3);
		returnTop();
	}
	EXPECT_EQ(commits(), before);

	// the next commit holds three dives and none added by hand
	h->click(entry(0));
	ASSERT_TRUE(wait_for([&] { return depth() == 2; }));
	trigger_page_action("saveEditAction");
	ASSERT_TRUE(wait_for([&] { return form_open(); }));
	details->setProperty("rating", 1);
	trigger_page_action("saveEditAction");
	EXPECT_EQ(commits(), before + 1);
	EXPECT_FALSE(committed("manually added dive"));
	int status = 0;
	std::string dives =
	    run_command("git -C '" + repo() + "' ls-tree -r --name-only master | grep -c '/Dive-'", &status);
	EXPECT_EQ(std::stoi(dives), 3) << dives;
}

TEST_F(EditPages, DeleteOffersAnUndoThatRestoresTheDiveAndTheIndex)
{
	QQuickWindow *w = open_details(1);
	ASSERT_NE(w, nullptr);
	const int id = wrapper(1)->id();
	// the save that follows the deletion reports its progress, as a cloud sync does step by step
	QStringList progress;
	QMetaObject::Connection burst =
	    QObject::connect(h->models().diveProxy, &QAbstractItemModel::rowsRemoved, [&] {
		    for (const char *step : {"Fetching", "Merging", "Writing", "Pushing", "Done"})
			    gitProgressCB(step);
	    });
	QObject::connect(manager, &QMLManager::notificationTextChanged,
			 [&] { progress << manager->notificationText(); });
	trigger_page_action("deleteDiveAction");
	EXPECT_TRUE(wait_for([&] { return depth() == 1; }));
	QObject::disconnect(burst);
	EXPECT_EQ(rows(), 2);
	EXPECT_EQ(get_dive_by_uniq_id(id), nullptr);
	EXPECT_TRUE(lines().contains("Pushing"));
	EXPECT_TRUE(progress.isEmpty()) << progress.join(", ").toStdString();
	ASSERT_TRUE(wait_for([&] { return text_shown(w->contentItem(), "Dive deleted"); }));
	QQuickItem *undo = nullptr;
	ASSERT_TRUE(wait_for([&] { return (undo = shown_with_text(w->contentItem(), "Undo")) != nullptr; }));
	QTest::qWait(800); // the list is back and the notification has slid in
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DiveDeleted").isEmpty());
	// notices that come while the undo is offered do not push it away, however many: each
	// takes the place of the one before
	for (int i = 0; i < 6; i++)
		manager->setNotificationText(QStringLiteral("Sync step %1").arg(i));
	QTest::qWait(4500);
	EXPECT_TRUE(text_shown(w->contentItem(), "Dive deleted"));
	EXPECT_TRUE(text_shown(w->contentItem(), "Sync step 5"));
	for (int i = 0; i < 5; i++)
		EXPECT_FALSE(text_shown(w->contentItem(), QStringLiteral("Sync step %1").arg(i))) << i;
	ASSERT_NE(shown_with_text(w->contentItem(), "Undo"), nullptr);
	// the pager moved on meanwhile
	QMetaObject::invokeMethod(details, "showDiveIndex", Q_ARG(QVariant, 0));
	h->click(shown_with_text(w->contentItem(), "Undo"));
	EXPECT_TRUE(wait_for([&] { return rows() == 3; }));
	struct dive *d = get_dive_by_uniq_id(id);
	ASSERT_NE(d, nullptr);
	ASSERT_NE(d->divetrip, nullptr);
	EXPECT_STREQ(d->divetrip->location, "Reef");
	EXPECT_EQ(wrapper(1)->id(), id);
	EXPECT_EQ(details->property("currentIndex").toInt(), 1);
	// gone once undone, and notices show again
	EXPECT_TRUE(wait_for([&] { return !text_shown(w->contentItem(), "Dive deleted"); }));
	manager->setNotificationText("Dive saved");
	EXPECT_TRUE(wait_for([&] { return text_shown(w->contentItem(), "Dive saved"); }));
}

TEST_F(EditPages, AnUndoOfferedKeepsWorkingThroughAnotherSaveAndABurstOfNotices)
{
	QQuickWindow *w = open_details(1);
	ASSERT_NE(w, nullptr);
	const int deleted = wrapper(1)->id();
	auto subject = [&] {
		int status = 0;
		return run_command("git -C '" + repo() + "' log -1 --format=%s master", &status);
	};
	// the dive deleted is named, not the latest of the log
	trigger_page_action("deleteDiveAction");
	ASSERT_TRUE(wait_for([&] { return depth() == 1; }));
	EXPECT_EQ(subject(), "dive 2: Reef\n");
	ASSERT_TRUE(wait_for([&] { return text_shown(w->contentItem(), "Dive deleted"); }));

	// within the offer's time: another dive edited and saved, a save with nothing to save, the
	// script engine's garbage collected, a sync's burst of progress texts and several page
	// notices at once
	h->click(entry(0));
	ASSERT_TRUE(wait_for([&] { return depth() == 2 && state() == "view"; }));
	trigger_page_action("saveEditAction");
	ASSERT_TRUE(wait_for([&] { return form_open(); }));
	details->setProperty("notes", "Seal");
	trigger_page_action("saveEditAction");
	EXPECT_STREQ(get_dive_by_uniq_id(wrapper(0)->id())->notes, "Seal");
	EXPECT_EQ(subject(), "dive 3: Quarry (Reef)\n");
	manager->saveChangesCloud(false);
	h->engine().collectGarbage();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	for (const char *step : {"Fetching", "Merging", "Writing", "Pushing", "Done syncing"})
		gitProgressCB(step);
	for (int i = 0; i < 5; i++)
		QMetaObject::invokeMethod(
		    w, "showPassiveNotification", Q_ARG(QVariant, QStringLiteral("Notice %1").arg(i)),
		    Q_ARG(QVariant, 3000), Q_ARG(QVariant, QVariant()), Q_ARG(QVariant, QVariant()));
	returnTop();
	ASSERT_TRUE(wait_for([&] { return depth() == 1; }));
	QTest::qWait(500);
	// one notice a kind: the offer, the last page notice, the last progress text
	EXPECT_TRUE(text_shown(w->contentItem(), "Dive deleted"));
	EXPECT_TRUE(text_shown(w->contentItem(), "Notice 4"));
	EXPECT_TRUE(text_shown(w->contentItem(), "Done syncing"));
	for (const char *gone : {"Fetching", "Pushing", "Notice 0", "Notice 3"})
		EXPECT_FALSE(text_shown(w->contentItem(), gone)) << gone;
	ASSERT_FALSE(save_screenshot(w->contentItem(), "UndoAfterAnotherSave").isEmpty());

	QQuickItem *undo = shown_with_text(w->contentItem(), "Undo");
	ASSERT_NE(undo, nullptr);
	h->click(undo);
	EXPECT_TRUE(wait_for([&] { return rows() == 3; }));
	struct dive *d = get_dive_by_uniq_id(deleted);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->number, 2);
	EXPECT_EQ(subject(), "dive 2: Reef\n");
	EXPECT_TRUE(wait_for([&] { return !text_shown(w->contentItem(), "Undo"); }));
	// its site came back with it
	EXPECT_STREQ(get_dive_location(d), "Reef");
	// the pages said nothing of a fault
	for (const QString &line : log_since(firstRow))
		EXPECT_FALSE(line.contains("TypeError") || line.contains("qrc:/qml/")) << line.toStdString();
	ASSERT_FALSE(save_screenshot(w->contentItem(), "UndoneAfterAnotherSave").isEmpty());
}

// Beside the list (a landscape screen) the form may be open when a dive is tapped: the tapped dive
// is shown, the edit ends unsaved and the diver is told.
TEST_F(EditPages, TappingADiveWhileTheFormIsOpenShowsThatDive)
{
	QQuickWindow *w = open_details(1);
	ASSERT_NE(w, nullptr);
	const int before = commits();
	trigger_page_action("saveEditAction");
	ASSERT_TRUE(wait_for([&] { return form_open(); }));
	type_into("buddyInput", "Yul");
	QMetaObject::invokeMethod(entry(0), "clicked");
	EXPECT_TRUE(
	    wait_for([&] { return state() == "view" && details->property("currentIndex").toInt() == 0; }));
	EXPECT_EQ(depth(), 2);
	EXPECT_TRUE(wait_for([&] { return text_shown(w->contentItem(), "The edit was not saved"); }));
	EXPECT_EQ(commits(), before);
	EXPECT_FALSE(committed("Yul"));
}

} // namespace
