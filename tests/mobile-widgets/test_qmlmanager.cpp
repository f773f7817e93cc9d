// The controller: its QML interface, its construction, the log line, and the forwards to the GPS
// service, Bluetooth discovery, the download parameters and the settings store.
#include <gtest/gtest.h>

#include <map>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <climits>
#include <cmath>
#include <memory>

#include "core/download/connectionlistmodel.h"
#include "core/download/dclib-import.h"
#include "core/divelist.h"
#include "core/download/downloadfromdcthread.h"
#include "tests/core/divelog_helpers.h"
#include "core/divesite.h"
#include "core/download/btdiscovery.h"
#include "core/git/git-access.h"
#include "core/geo/gpslocation.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper-files.h"
#include "core/qthelper-gps.h"
#include "core/qthelper-net.h"
#include "core/translation.h"
#include "dclib/version.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "mobile-widgets/qmlmanager.h"
#include "qt-models/messagehandlermodel.h"
#include "startup.h"
#include "support/controller_log.h"
#include "support/qmlharness.h"
#include "support/testpositionsource.h"

namespace
{

// Scans the log rows from firstRow to the end. Whatever is not of severity QtDebugMsg counts, so
// an info message is enough for true. If nothing was logged since firstRow, the loop does not run
// and the answer is false.
bool has_warning_since(int firstRow)
{
	MessageHandlerModel *log = MessageHandlerModel::self();
	for (int row = firstRow; row < log->rowCount(); row++)
		if (log->data(log->index(row), MessageHandlerModel::Severity).toInt() != QtDebugMsg)
			return true;
	return false;
}

// Fixture that gives each test a new controller over emptied settings and no dive data. The log
// model belongs to the whole process and is not emptied between tests, so a test looks at its own
// part of it through firstRow and lines().
class Controller : public testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		// The order matters: QSettings objects made without arguments take their file from the
		// application's names, so the application and the names have to be in place before SetUp()
		// opens the first one.
		ui_application();
		init_settings_names();
		MessageHandlerModel::self();
	}
	void SetUp() override
	{
		// Cleared before the controller is built, because the controller reads stored values while
		// it is constructed, such as the per-account cloud marker.
		QSettings().clear();
		// A second store with its own organisation and application name, which clearing the
		// default store does not reach. TearDown() leaves it alone, so a test's clean start
		// depends on this call.
		QSettings(QSettings::NativeFormat, QSettings::UserScope, "org.tolvenmarkdivelog",
			  "tolvenmarklocation")
		    .clear();
		clear_dive_file_data();
		// Taken before the controller exists, so that lines() also holds what its constructor
		// logs.
		firstRow = MessageHandlerModel::self()->rowCount();
		// a source without satellite positioning: the service has none to use
		GpsLocation::setSourceFactory(
		    TestPositionSource::factory(QGeoPositionInfoSource::NoPositioningMethods));
		// Built last: the position source factory must be set by now, since a controller gets its
		// GPS service, and with it the source, during construction. A test that wants another
		// source has to destroy this controller, set the factory and build a new one.
		manager = std::make_unique<QMLManager>();
	}
	void TearDown() override
	{
		// The controller goes first because it owns the GPS service that uses the source from the
		// factory. Only then are the factory and the dive data taken away.
		manager.reset();
		GpsLocation::setSourceFactory({});
		clear_dive_file_data();
		QSettings().clear();
	}
	QStringList lines() const { return controller_lines(log_since(firstRow)); }

	int firstRow = 0;
	// Held by pointer so that a test can destroy the controller in the middle and check what
	// happens without one, or build it again under other settings.
	std::unique_ptr<QMLManager> manager;
};

// One expected property. With three values given, notifies follows writable: {"suitInit",
// "QStringList", false} expects a read-only property without a signal, which must then be
// constant. The fourth value breaks that link: {"cloudOffline", "bool", false, true} is read-only
// but has a signal.
struct PropertyRow {
	const char *name;
	const char *type;
	bool writable;
	bool notifies = writable; // a state the pages only read, announced when it changes
};

// One expected slot. The signature is compared as text with the normalized form of the
// meta-object: no parameter names, no spaces after commas, and a const reference written as the
// plain type.
struct MethodRow {
	const char *signature;
	const char *returnType;
};

// The interface the pages are written against, in meta-object order.
TEST(ControllerInterface, MetaObjectListsEveryMemberInOrder)
{
	// Row i is compared with the i-th property the class itself declares, so a new property needs
	// its row at the same position as its declaration. A row in the wrong place fails there and
	// shifts the ones after it.
	const PropertyRow properties[] = {
	    {"cloudUserName", "QString", true},
	    {"cloudPassword", "QString", true},
	    {"cloudPin", "QString", true},
	    {"logText", "QString", true},
	    {"locationServiceEnabled", "bool", true},
	    {"locationServiceAvailable", "bool", true},
	    {"distanceThreshold", "int", true},
	    {"timeThreshold", "int", true},
	    {"theme", "QString", true},
	    {"loadFromCloud", "bool", true},
	    {"startPageText", "QString", true},
	    {"verboseEnabled", "bool", true},
	    {"credentialStatus", "cloud_status_qml", true},
	    {"oldStatus", "cloud_status_qml", true},
	    {"notificationText", "QString", true},
	    {"syncToCloud", "bool", true},
	    {"updateSelectedDive", "int", true},
	    {"selectedDiveTimestamp", "int", true},
	    {"suitInit", "QStringList", false},
	    {"buddyInit", "QStringList", false},
	    {"divemasterInit", "QStringList", false},
	    {"cylinderInit", "QStringList", false},
	    {"showPin", "bool", true},
	    {"progressMessage", "QString", true},
	    {"dclibLog", "bool", true},
	    {"developer", "bool", true},
	    {"btEnabled", "bool", true},
	    {"cloudOffline", "bool", false, true},
	    {"syncPending", "bool", false, true},
	    {"logLoading", "bool", false, true},
	    {"gpsWebServiceAvailable", "bool", false, true},
	    {"notificationProgress", "bool", false, true},
	    {"signInFailure", "QString", false, true},
	    {"savesWait", "bool", false, true},
	};
	// In the order of the signal declarations, which is not that of the properties:
	// timeThresholdChanged() comes before themeChanged() here, while theme follows timeThreshold
	// after distanceThreshold's row above.
	const char *signalNames[] = {
	    "cloudUserNameChanged()",
	    "cloudPasswordChanged()",
	    "cloudPinChanged()",
	    "locationServiceEnabledChanged()",
	    "locationServiceAvailableChanged()",
	    "verboseEnabledChanged()",
	    "logTextChanged()",
	    "timeThresholdChanged()",
	    "themeChanged()",
	    "distanceThresholdChanged()",
	    "loadFromCloudChanged()",
	    "startPageTextChanged()",
	    "credentialStatusChanged()",
	    "oldStatusChanged()",
	    "notificationTextChanged()",
	    "syncToCloudChanged()",
	    "updateSelectedDiveChanged()",
	    "selectedDiveTimestampChanged()",
	    "showPinChanged()",
	    "sendScreenChanged(QScreen*)",
	    "progressMessageChanged()",
	    "dclibLogChanged()",
	    "developerChanged()",
	    "btEnabledChanged()",
	    "cloudOfflineChanged()",
	    "syncPendingChanged()",
	    "logLoadingChanged()",
	    "gpsWebServiceAvailableChanged()",
	    "notificationProgressChanged()",
	    "signInFailureChanged()",
	    "savesWaitChanged()",
	    "heldFormDue()",
	    "heldFormSaved(int)",
	};
	// The two private slots must stay at the end of this table, because the access check below
	// tells public from private by the position alone.
	const MethodRow slotRows[] = {
	    {"applicationStateChanged(Qt::ApplicationState)", "void"},
	    {"savePreferences()", "void"},
	    {"saveCloudCredentials()", "void"},
	    {"checkCredentialsAndExecute(execute_function_type)", "void"},
	    {"tryRetrieveDataFromBackend()", "void"},
	    {"handleError(QNetworkReply::NetworkError)", "void"},
	    {"handleSslErrors(QList<QSslError>)", "void"},
	    {"retrieveUserid()", "void"},
	    {"loadDivesWithValidCredentials()", "void"},
	    {"provideAuth(QNetworkReply*,QAuthenticator*)", "void"},
	    {"commitChanges(QString,QString,QString,QString,QString,QString,QString,QString,QString,QString,"
	     "QString,QString,QString,QString,QString,QString,QString,int,int)",
	     "int"},
	    {"changesNeedSaving()", "void"},
	    {"openNoCloudRepo()", "void"},
	    {"saveChangesLocal()", "void"},
	    {"saveChangesCloud(bool)", "void"},
	    {"deleteDive(int)", "bool"},
	    {"undoDelete(int)", "bool"},
	    {"addDive()", "QString"},
	    {"addDiveAborted(int)", "void"},
	    {"applyGpsData()", "void"},
	    {"sendGpsData()", "void"},
	    {"downloadGpsData()", "void"},
	    {"populateGpsData()", "void"},
	    {"cancelDownloadDC()", "void"},
	    {"clearGpsData()", "void"},
	    {"clearCredentials()", "void"},
	    {"cancelCredentialsPinSetup()", "void"},
	    {"finishSetup()", "void"},
	    {"openLocalThenRemote(QString)", "void"},
	    {"mergeLocalRepo()", "void"},
	    {"getNumber(QString)", "QString"},
	    {"getDate(QString)", "QString"},
	    {"getCurrentPosition()", "QString"},
	    {"getGpsFromSiteName(QString)", "QString"},
	    {"getVersion()", "QString"},
	    {"deleteGpsFix(qulonglong)", "void"},
	    {"revertToNoCloudIfNeeded()", "void"},
	    {"consumeFinishedLoad(timestamp_t)", "void"},
	    {"refreshDiveList()", "void"},
	    {"screenChanged(QScreen*)", "void"},
	    {"lastDevicePixelRatio()", "double"},
	    {"setDevicePixelRatio(double,QScreen*)", "void"},
	    {"appendTextToLog(QString)", "void"},
	    {"quit()", "void"},
	    {"hasLocationSourceChanged()", "void"},
	    {"btRescan()", "void"},
	    {"retryCloudConnection()", "void"},
	    // private: the worker's progress texts and ended loads, not members the pages see
	    {"showWorkerProgress()", "void"},
	    {"finishWorkerLoads()", "void"},
	};

	const QMetaObject &mo = QMLManager::staticMetaObject;
	// Subtracting the offset leaves out what is inherited from QObject, such as objectName. This
	// is an ASSERT because the loop would run past the end of one of the two lists if the lengths
	// differed.
	ASSERT_EQ(mo.propertyCount() - mo.propertyOffset(), int(std::size(properties)));
	for (int i = 0; i < int(std::size(properties)); i++) {
		QMetaProperty p = mo.property(mo.propertyOffset() + i);
		SCOPED_TRACE(i);
		EXPECT_STREQ(p.name(), properties[i].name);
		EXPECT_STREQ(p.typeName(), properties[i].type);
		EXPECT_EQ(p.isWritable(), properties[i].writable);
		EXPECT_EQ(p.hasNotifySignal(), properties[i].notifies);
		// A property is expected to be either constant or to have a notify signal. With neither, a
		// QML binding to it could not learn of a change, and the engine warns about such bindings.
		EXPECT_EQ(p.isConstant(), !properties[i].notifies);
	}

	const int signalCount = int(std::size(signalNames)), slotCount = int(std::size(slotRows));
	// The last slots are the controller's own, for the worker's queued calls.
	const int privateSlots = 2;
	// The meta-object lists signals first, then slots, then invokable methods. The 8 are the
	// invokables checked one by one further down: setStatusbarColor, profileEditable, two form
	// queries, hintLists and three form calls. A new invokable changes this number and the fixed
	// offsets below.
	ASSERT_EQ(mo.methodCount() - mo.methodOffset(), signalCount + slotCount + 8);
	for (int i = 0; i < signalCount; i++) {
		QMetaMethod m = mo.method(mo.methodOffset() + i);
		EXPECT_EQ(m.methodType(), QMetaMethod::Signal) << i;
		EXPECT_EQ(m.methodSignature(), signalNames[i]) << i;
	}
	for (int i = 0; i < slotCount; i++) {
		QMetaMethod m = mo.method(mo.methodOffset() + signalCount + i);
		EXPECT_EQ(m.methodType(), QMetaMethod::Slot) << signalCount + i;
		// With 49 rows, i = 46 gives 48 < 49 and expects a public slot, while i = 47 and i = 48
		// fail the comparison and expect private ones.
		EXPECT_EQ(m.access(),
			  i + privateSlots < slotCount ? QMetaMethod::Public : QMetaMethod::Private)
		    << signalCount + i;
		EXPECT_EQ(m.methodSignature(), slotRows[i].signature) << signalCount + i;
		EXPECT_STREQ(m.typeName(), slotRows[i].returnType) << signalCount + i;
	}
	// The invokables begin right behind the last slot. Each is addressed by its fixed distance
	// from here, 0 to 7, so one inserted in between moves all that follow.
	QMetaMethod invokable = mo.method(mo.methodOffset() + signalCount + slotCount);
	EXPECT_EQ(invokable.methodType(), QMetaMethod::Method);
	EXPECT_EQ(invokable.methodSignature(), "setStatusbarColor(QColor)");
	QMetaMethod editable = mo.method(mo.methodOffset() + signalCount + slotCount + 1);
	EXPECT_EQ(editable.methodType(), QMetaMethod::Method);
	EXPECT_EQ(editable.methodSignature(), "profileEditable(int)");
	for (int i = 0; i < 2; i++) {
		QMetaMethod form = mo.method(mo.methodOffset() + signalCount + slotCount + 2 + i);
		EXPECT_EQ(form.methodType(), QMetaMethod::Method);
		EXPECT_EQ(form.methodSignature(), i == 0 ? "formWeight(int)" : "formGasMix(int)");
		EXPECT_STREQ(form.typeName(), "QString");
	}
	QMetaMethod hints = mo.method(mo.methodOffset() + signalCount + slotCount + 4);
	EXPECT_EQ(hints.methodType(), QMetaMethod::Method);
	EXPECT_EQ(hints.methodSignature(), "hintLists(bool)");
	EXPECT_STREQ(hints.typeName(), "QVariantMap");
	// The last three invokables, at distances 5, 6 and 7.
	const char *const formRoad[] = {"formOpened(QString,QVariantList)", "formClosed()", "dropHeldForm()"};
	for (int i = 0; i < 3; i++) {
		QMetaMethod form = mo.method(mo.methodOffset() + signalCount + slotCount + 5 + i);
		EXPECT_EQ(form.methodType(), QMetaMethod::Method);
		EXPECT_EQ(form.methodSignature(), formRoad[i]);
	}

	// Every notifying property announces itself through the signal named after it.
	for (int i = mo.propertyOffset(); i < mo.propertyCount(); i++) {
		QMetaProperty p = mo.property(i);
		if (p.hasNotifySignal()) {
			EXPECT_EQ(p.notifySignal().methodSignature(), QByteArray(p.name()) + "Changed()");
		}
	}

	// The numbers count as well as the names: each key's value must equal its position, from
	// CS_UNKNOWN = 0 to CS_NOCLOUD = 4. A key inserted in the middle would renumber the later
	// ones.
	ASSERT_EQ(mo.enumeratorCount() - mo.enumeratorOffset(), 1);
	QMetaEnum e = mo.enumerator(mo.enumeratorOffset());
	EXPECT_STREQ(e.name(), "cloud_status_qml");
	const char *statusNames[] = {"CS_UNKNOWN", "CS_INCORRECT_USER_PASSWD", "CS_NEED_TO_VERIFY",
				     "CS_VERIFIED", "CS_NOCLOUD"};
	ASSERT_EQ(e.keyCount(), 5);
	for (int i = 0; i < 5; i++) {
		EXPECT_STREQ(e.key(i), statusNames[i]);
		EXPECT_EQ(e.value(i), i);
	}
}

// The pages reach the enum and the properties through the module type.
TEST(ControllerInterface, PagesReadTheEnumAndProperties)
{
	QmlHarness h;
	QQmlComponent component(&h.engine());
	// The QML creates a controller of its own instead of using the fixture's. Writing
	// credentialStatus there goes through the property's setter, so the switch to no-cloud mode
	// really happens and leaves a file name behind that has to be reset at the end.
	component.setData(
	    "import QtQuick 2.12\n"
	    "import org.tolvenmarkdivelog.mobile 1.0\n"
	    "QtObject {\n"
	    "  property QtObject manager: QMLManager { credentialStatus: QMLManager.CS_NOCLOUD }\n"
	    "  property int nocloud: QMLManager.CS_NOCLOUD\n"
	    "  property int verified: QMLManager.CS_VERIFIED\n"
	    "  property bool sameStatus: manager.credentialStatus === QMLManager.CS_NOCLOUD\n"
	    "  property string page: manager.startPageText\n"
	    "  function colour() { manager.setStatusbarColor(\"#ff0000\"); return true }\n"
	    "}\n",
	    QUrl());
	std::unique_ptr<QObject> object(component.create());
	// If the text does not compile or the type is not registered, create() gives null, and the
	// component's error string says why.
	ASSERT_NE(object, nullptr) << component.errorString().toStdString();
	EXPECT_EQ(object->property("nocloud").toInt(), 4);
	EXPECT_EQ(object->property("verified").toInt(), 3);
	EXPECT_TRUE(object->property("sameStatus").toBool());
	EXPECT_EQ(object->property("page").toString(), "Starting...");
	QVariant done;
	// A QML function without a declared return type hands its result back as a QVariant, so the
	// return argument has to be one. The call also shows that a colour given as a string is
	// converted to the QColor parameter.
	EXPECT_TRUE(QMetaObject::invokeMethod(object.get(), "colour", Q_RETURN_ARG(QVariant, done)));
	EXPECT_TRUE(done.toBool());
	// The controller is a child value of this object and goes with it, after which no instance may
	// be registered.
	object.reset();
	EXPECT_EQ(QMLManager::instance(), nullptr);
	// This test does not use the fixture, so it has to undo the process-wide dive data and file
	// name itself.
	clear_dive_file_data();
	set_filename(nullptr, true);
}

TEST_F(Controller, ConstructionLogsVersionsAndWiresTheLowerLayers)
{
	EXPECT_EQ(QMLManager::instance(), manager.get());
	{
		// The newest controller takes the place of the current instance. When it dies the place is
		// empty: the older controller, though still alive, does not get it back. Hence the rebuild
		// below.
		QMLManager second;
		EXPECT_EQ(QMLManager::instance(), &second);
	}
	EXPECT_EQ(QMLManager::instance(), nullptr);
	// Destroyed before the new one is made. A plain assignment would construct the new controller
	// while the old one still lives, and run the old destructor after the new one had registered
	// itself.
	manager.reset();
	manager = std::make_unique<QMLManager>();
	EXPECT_EQ(QMLManager::instance(), manager.get());

	QStringList texts = lines();
	ASSERT_GE(texts.size(), 4);
	int major = 0, minor = 0, revision = 0;
	git_libgit2_version(&major, &minor, &revision);
	// the first four lines of the newest controller
	int start = texts.lastIndexOf(QRegularExpression("^Starting .*"));
	// Three controllers have logged since firstRow: the fixture's, the second and the rebuilt one.
	// The search therefore runs from the end, and gives -1 if no such line exists. The next check
	// makes sure that start + 3 is still inside the list.
	ASSERT_GE(start, 0);
	ASSERT_GE(texts.size(), start + 4);
	EXPECT_EQ(texts[start], "Starting " + getUserAgent());
	EXPECT_EQ(texts[start + 1], QStringLiteral("built with dclib v") + dc_version(nullptr));
	EXPECT_EQ(texts[start + 2],
		  QStringLiteral("built with Qt Version " QT_VERSION_STR ", runtime from Qt Version ") +
		      qVersion());
	EXPECT_EQ(texts[start + 3],
		  QStringLiteral("built with libgit2 %1.%2.%3").arg(major).arg(minor).arg(revision));

	EXPECT_EQ(manager->startPageText(), "Starting...");
	EXPECT_FALSE(manager->showPin());
	EXPECT_EQ(manager->updateSelectedDive(), -1);
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_UNKNOWN);
	// False because the fixture's source supports no positioning method.
	EXPECT_FALSE(manager->locationServiceAvailable());
	ASSERT_NE(logfile_name, nullptr);
	// device serials and packets: in the program's own folder, which is for this user only
	char *private_log = system_default_path_append("dclib.log");
	// The returned path is allocated for the caller, which is why it is freed after the
	// comparison.
	EXPECT_STREQ(logfile_name, private_log);
	free(private_log);
	EXPECT_EQ(progress_callback, &progressCallback);

	// git storage now reports its progress to the controller
	QSignalSpy notified(manager.get(), &QMLManager::notificationTextChanged);
	// The call goes in at the git layer and not at the controller, so it covers the whole way: one
	// change signal, the notification text and a log line. The result is 0 here and also below,
	// where no controller is left to hear it.
	EXPECT_EQ(git_storage_update_progress("Fetching the cloud"), 0);
	EXPECT_EQ(notified.count(), 1);
	EXPECT_EQ(manager->notificationText(), "Fetching the cloud");
	EXPECT_EQ(lines().last(), "Fetching the cloud");

	// without a controller the callbacks do nothing
	manager.reset();
	EXPECT_EQ(git_storage_update_progress("nobody listens"), 0);
	progressCallback("nobody listens");
	appendTextToLogStandalone("nobody listens");
	// Runs calls that are still queued, so that a line arriving late would be found by the check
	// below too.
	QCoreApplication::processEvents();
	EXPECT_FALSE(log_since(firstRow).join("\n").contains("nobody listens"));
}

TEST_F(Controller, LogLinesCarryTheSecondsSinceTheFirstLine)
{
	QStringList first = log_since(firstRow);
	ASSERT_FALSE(first.isEmpty());
	// The leading quote is part of the row, since a QString sent to the debug stream is printed in
	// quotes. "0.0" demands that the first line falls within the first tenth of a second of the
	// count.
	EXPECT_TRUE(first.first().startsWith("\"0.0")) << first.first().toStdString();
	// The text read back is the stored text followed by a line break and the number of fixes. With
	// nothing stored, it begins with the line break. The comparison is letter for letter.
	EXPECT_EQ(manager->logText(), "\nNumer of GPS fixes: 0");
	manager->setLogText("notes");
	EXPECT_EQ(manager->logText(), "notes\nNumer of GPS fixes: 0");

	int row = MessageHandlerModel::self()->rowCount();
	manager->appendTextToLog("x");
	ASSERT_EQ(log_since(row).size(), 1);
	// Seconds, a point, exactly three digits, then the text, as in "0.012: x" with its quotes.
	EXPECT_TRUE(QRegularExpression("^\"\\d+\\.\\d{3}: x\"$").match(log_since(row).first()).hasMatch())
	    << log_since(row).first().toStdString();

	// the application-state line and the GPS service's messages count from the same start: their
	// seconds fall between those of the controller's own lines around them, however slow the run
	QThread::msleep(1100);
	row = MessageHandlerModel::self()->rowCount();
	// Four lines from three roads: the controller's own method, the application-state slot and the
	// free function. If one of them kept a clock of its own, its stamp would fall outside those of
	// its neighbours.
	manager->appendTextToLog("before");
	manager->applicationStateChanged(Qt::ApplicationActive);
	appendTextToLogStandalone("fix stored");
	manager->appendTextToLog("after");
	QStringList later = log_since(row);
	ASSERT_EQ(later.size(), 4);
	const QRegularExpression stamped("^\"(\\d+\\.\\d{3}): (.*)\"$");
	double seconds[4];
	const char *texts[] = {"before",
			       "AppState changed to active with no save ongoing and no unsaved changes",
			       "fix stored", "after"};
	for (int i = 0; i < 4; i++) {
		QRegularExpressionMatch m = stamped.match(later[i]);
		ASSERT_TRUE(m.hasMatch()) << later[i].toStdString();
		EXPECT_EQ(m.captured(2).toStdString(), texts[i]);
		seconds[i] = m.captured(1).toDouble();
	}
	// The pause was 1100 ms and the count began before it, so anything below 1.1 would mean that
	// the count had been restarted.
	EXPECT_GE(seconds[0], 1.1);
	// Equal stamps are allowed, because two lines can fall within the same millisecond.
	for (int i = 1; i < 4; i++)
		EXPECT_LE(seconds[i - 1], seconds[i]) << later[i].toStdString();

	// The last value is none of Qt's application states. It must still give a readable line, with
	// the number in hexadecimal: 16 becomes 0x10.
	const std::pair<int, const char *> states[] = {
	    {Qt::ApplicationSuspended, "suspended"},
	    {Qt::ApplicationHidden, "hidden"},
	    {Qt::ApplicationInactive, "inactive"},
	    {16, "none of the four: 0x10"},
	};
	for (const auto &state : states) {
		row = MessageHandlerModel::self()->rowCount();
		manager->applicationStateChanged(Qt::ApplicationState(state.first));
		// The whole list is compared, so a second line for the same change would fail as well.
		EXPECT_EQ(
		    controller_lines(log_since(row)),
		    QStringList{
			QStringLiteral("AppState changed to %1 with no save ongoing and no unsaved changes")
			    .arg(state.second)});
	}
}

TEST_F(Controller, ThemeIsStoredAndOtherGroupsLoadQuietly)
{
	// The value a controller shows when the settings are empty.
	EXPECT_EQ(manager->theme(), "Blue");
	QSignalSpy changed(manager.get(), &QMLManager::themeChanged);
	manager->setTheme("Pink");
	EXPECT_EQ(changed.count(), 1);
	EXPECT_EQ(manager->theme(), "Pink");
	QSettings store;
	// Writes the pending change out, so that the theme can be looked up by group and key in the
	// settings file itself and not just through the controller.
	store.sync();
	QSettings file(store.fileName(), QSettings::NativeFormat);
	EXPECT_EQ(file.value("Theme/currentTheme").toString(), "Pink");

	// not a palette of the pages: refused
	manager->setTheme("");
	manager->setTheme("Chartreuse");
	// The count still stands at 1: a refused name neither changes the theme nor sends a signal.
	EXPECT_EQ(changed.count(), 1);
	EXPECT_EQ(manager->theme(), "Pink");

	// the settings loader passes over the controller's own keys
	manager->setLoadFromCloud(true);
	QSettings().setValue("loadFromClouddiver@example.com", true);
	// Taken after the settings are written, so that just the messages of load() are examined.
	// Debug lines are allowed there; a warning about an unknown key would fail.
	int row = MessageHandlerModel::self()->rowCount();
	SettingsObjectWrapper::instance()->load();
	EXPECT_FALSE(has_warning_since(row)) << log_since(row).join("\n").toStdString();
	EXPECT_EQ(manager->theme(), "Pink");
}

// The per-account marker that the account's data came from the cloud once.
TEST_F(Controller, LoadFromCloudIsRememberedPerAccount)
{
	EXPECT_FALSE(manager->loadFromCloud());
	// The preference is pointed at string literals during the test, so the old pointer is kept and
	// put back in the last line. The checks in between are EXPECTs, which do not leave the
	// function, so the restore is reached even after a failure.
	const char *oldEmail = prefs.cloud_storage_email;
	prefs.cloud_storage_email = "diver@example.com";
	QSignalSpy changed(manager.get(), &QMLManager::loadFromCloudChanged);
	manager->setLoadFromCloud(true);
	EXPECT_EQ(changed.count(), 1);
	// The key is the word loadFromCloud with the account's address directly behind it, which keeps
	// the accounts apart.
	EXPECT_TRUE(QSettings().value("loadFromClouddiver@example.com").toBool());

	prefs.cloud_storage_email = "other@example.com";
	// A change of the account in the preferences does not reach the controller by itself. This
	// call makes it look up the marker of the account now set, and the second account has none.
	manager->syncLoadFromCloud();
	EXPECT_FALSE(manager->loadFromCloud());
	prefs.cloud_storage_email = "diver@example.com";
	manager.reset();
	manager = std::make_unique<QMLManager>();
	// A new controller finds the first account's marker during construction, without a sync call.
	EXPECT_TRUE(manager->loadFromCloud());
	prefs.cloud_storage_email = oldEmail;
}

// A discovery agent that counts the discoveries started, by the discovery object that started it.
class CountingAgent : public BtDiscoveryAgent
{
      public:
	// The parent is not just the owner here: start() uses it as the key under which it counts. The
	// agent keeps a pointer to the caller's map, so it must not be started once that map is gone.
	explicit CountingAgent(QObject *parent, std::map<QObject *, int> *starts) : starts(starts)
	{
		setParent(parent);
	}
	// A discovery object seen for the first time enters the map with 0 before it is counted up.
	void start() override { (*starts)[parent()]++; }
	void stop() override {}
	std::map<QObject *, int> *starts;
};

TEST_F(Controller, BluetoothHostModeSwitchesTheConnectionList)
{
	BTDiscovery *discovery = BTDiscovery::instance();
	EXPECT_FALSE(manager->btEnabled());
	// an adapter that is switched on, as far as discovery can tell
	std::map<QObject *, int> starts;
	// These replaceable functions belong to the process, not to the test. They are set before the
	// first mode change and must be restored at the end, or later tests would see an adapter that
	// is not there.
	bt_discovery.adapterValid = [](const QBluetoothLocalDevice &) { return true; };
	bt_discovery.hostMode = [](const QBluetoothLocalDevice &) {
		return QBluetoothLocalDevice::HostConnectable;
	};
	bt_discovery.makeAgent = [&starts](QObject *parent) -> BtDiscoveryAgent * {
		return new CountingAgent(parent, &starts);
	};
	auto connections = [] {
		QStringList list;
		for (int row = 0; row < connectionListModel.rowCount(); row++)
			list << connectionListModel.address(row);
		return list;
	};
	// What the list must hold with Bluetooth off, exactly and in this order. The comparison thus
	// also fails on left-over Bluetooth addresses or on names entered twice.
	const QStringList serial{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3", "/tmp/ttyS1"};
	const QBluetoothLocalDevice::HostMode poweredOn[] = {
	    QBluetoothLocalDevice::HostConnectable, QBluetoothLocalDevice::HostDiscoverable,
	    QBluetoothLocalDevice::HostDiscoverableLimitedInquiry};
	QSignalSpy changed(manager.get(), &QMLManager::btEnabledChanged);
	for (QBluetoothLocalDevice::HostMode mode : poweredOn) {
		// Stands for an address from an earlier discovery. Switching on must empty the list before
		// the new search fills it, so this one may not remain.
		connectionListModel.addAddress("00:11:22:33:44:55");
		// A count taken before the change, since the map goes on counting over the rounds: each
		// switch-on has to add exactly one.
		int rescans = starts[discovery];
		changed.clear();
		manager->btHostModeChange(mode);
		EXPECT_EQ(connections(), QStringList()) << mode;
		EXPECT_EQ(starts[discovery], rescans + 1) << mode;
		// The signal is expected in the second and third round too, although Bluetooth was already
		// enabled by then.
		EXPECT_EQ(changed.count(), 1) << mode;
		EXPECT_TRUE(manager->btEnabled()) << mode;
	}
	// also when the list held addresses of a discovery and the serial names already
	connectionListModel.addAddress("00:11:22:33:44:55");
	set_non_bt_addresses();
	// The second round switches off what is already off: the names must not double, and the signal
	// still comes.
	for (int round = 0; round < 2; round++) {
		changed.clear();
		manager->btHostModeChange(QBluetoothLocalDevice::HostPoweredOff);
		EXPECT_EQ(connections(), serial);
		EXPECT_EQ(changed.count(), 1);
		EXPECT_FALSE(manager->btEnabled());
	}

	// Bluetooth is off at this point as far as the controller knows; an explicit rescan starts a
	// discovery all the same.
	int rescans = starts[discovery];
	manager->btRescan();
	EXPECT_EQ(starts[discovery], rescans + 1);

	// the real adapter's signal reaches the controller
	changed.clear();
	emit discovery->localBtDevice.hostModeStateChanged(QBluetoothLocalDevice::HostPoweredOff);
	EXPECT_EQ(changed.count(), 1);
	// a discovery object handed in replaces the process-wide one
	BTDiscovery other;
	// From here the old object's signal may not be heard any more. Of the two signals sent next
	// only the second counts, which takes the total from 1 to 2, and the single discovery is
	// booked under the new object.
	manager->setBtDiscovery(&other);
	emit discovery->localBtDevice.hostModeStateChanged(QBluetoothLocalDevice::HostPoweredOff);
	emit other.localBtDevice.hostModeStateChanged(QBluetoothLocalDevice::HostConnectable);
	EXPECT_EQ(changed.count(), 2);
	EXPECT_EQ(starts[&other], 1);
	// Without a discovery object a rescan does nothing, while a mode change still updates the
	// state and raises the count to 3. It also removes the pointer to a local object that is about
	// to go out of scope.
	manager->setBtDiscovery(nullptr);
	manager->btRescan();
	manager->btHostModeChange(QBluetoothLocalDevice::HostConnectable);
	EXPECT_EQ(changed.count(), 3);
	connectionListModel.removeAllAddresses();
	// The order matters: the real functions come back first, then the process-wide discovery is
	// attached again and made to look anew. The last check expects that it finds no usable adapter
	// on the test machine.
	reset_bt_discovery_seam();
	manager->setBtDiscovery(discovery);
	discovery->BTDiscoveryReDiscover();
	EXPECT_FALSE(discovery->btAvailable());
}

TEST_F(Controller, ScreenChangesReachTheProfile)
{
	QScreen *screen = QGuiApplication::primaryScreen();
	ASSERT_NE(screen, nullptr);
	QSignalSpy sent(manager.get(), &QMLManager::sendScreenChanged);
	QList<QScreen *> sentScreens;
	// The spy gives the number of signals. This list keeps the screens as plain pointers, so that
	// the null one can be compared as well.
	QObject::connect(manager.get(), &QMLManager::sendScreenChanged,
			 [&sentScreens](QScreen *s) { sentScreens << s; });
	double current = manager->lastDevicePixelRatio();
	EXPECT_EQ(current, qGuiApp->devicePixelRatio());
	// The ratio is the same as before, so nothing is sent.
	manager->setDevicePixelRatio(current, screen);
	EXPECT_EQ(sent.count(), 0);
	manager->setDevicePixelRatio(2.5, screen);
	ASSERT_EQ(sent.count(), 1);
	EXPECT_EQ(sentScreens, QList<QScreen *>{screen});
	EXPECT_EQ(manager->lastDevicePixelRatio(), 2.5);
	// nonsense ratios are ignored
	for (double bad : {0.0, -1.0, std::nan("")}) {
		// NaN needs its own case because every ordered comparison with it is false: a test for
		// "zero or less" alone would let it through.
		manager->setDevicePixelRatio(bad, screen);
		EXPECT_EQ(manager->lastDevicePixelRatio(), 2.5) << bad;
	}
	EXPECT_EQ(sent.count(), 1);

	for (int round = 0; round < 2; round++) {
		// Unlike setDevicePixelRatio(), this sends the signal even if nothing is different: the
		// first round goes from 2.5 back to the screen's own ratio, the second repeats the same
		// screen, and the count goes to 2 and then 3.
		manager->screenChanged(screen);
		EXPECT_EQ(sent.count(), 2 + round);
		EXPECT_EQ(manager->lastDevicePixelRatio(), screen->devicePixelRatio());
	}
	// A missing screen is passed on too, but there is no ratio to read from it, so the last one
	// stays.
	manager->screenChanged(nullptr);
	EXPECT_EQ(sent.count(), 4);
	EXPECT_EQ(sentScreens, (QList<QScreen *>{screen, screen, screen, nullptr}));
	EXPECT_EQ(manager->lastDevicePixelRatio(), screen->devicePixelRatio());
}

// A service with a satellite source: the controller shows it available, its switch and threshold
// reach the source, and a source error takes the service away.
TEST_F(Controller, ARealSourceIsAvailableUntilItFails)
{
	// The fixture's controller already has a source without satellites, and a source is chosen at
	// construction. So the controller goes, the factory is changed, and a new one is built.
	manager.reset();
	GpsLocation::setSourceFactory(TestPositionSource::factory());
	manager = std::make_unique<QMLManager>();
	TestPositionSource *source = TestPositionSource::last;
	ASSERT_NE(source, nullptr);
	EXPECT_TRUE(manager->locationServiceAvailable());
	manager->setTimeThreshold(5);
	// The threshold is given in minutes and the source's interval in milliseconds: 5 * 60 * 1000 =
	// 300000.
	EXPECT_EQ(source->updateInterval(), 300000);
	EXPECT_TRUE(lines().contains("Set GPS service update interval to 300000"));
	manager->setLocationServiceEnabled(true);
	EXPECT_TRUE(manager->locationServiceEnabled());
	EXPECT_TRUE(lines().contains("Starting Tolvenmark GPS service with update interval 300000"));
	// The source was switched on once, with no stop or second start around it.
	EXPECT_EQ(source->switches, QList<bool>{true});

	QSignalSpy available(manager.get(), &QMLManager::locationServiceAvailableChanged);
	// The failure is handled within this call, so the checks can follow directly. One error has to
	// change two states: the service is no longer available, and it no longer counts as enabled.
	source->fail();
	EXPECT_TRUE(lines().contains("error receiving a GPS location"));
	EXPECT_FALSE(manager->locationServiceAvailable());
	EXPECT_FALSE(manager->locationServiceEnabled());
	EXPECT_EQ(available.count(), 1);
	EXPECT_EQ(manager->getCurrentPosition(), "Unknown GPS location");
}

TEST_F(Controller, SettingsAndServiceForwards)
{
	GpsLocation *gps = manager->locationService();
	ASSERT_NE(gps, nullptr);
	EXPECT_EQ(GpsLocation::instance(), gps);
	// As a QObject child, the service is deleted together with the controller.
	EXPECT_EQ(gps->parent(), manager.get());

	// verbose is a global of the program, so its value is kept here and restored after both
	// directions are tested.
	int oldVerbose = verbose;
	manager->setVerboseEnabled(true);
	EXPECT_EQ(verbose, 1);
	EXPECT_EQ(lines().last(), "verbose is on");
	manager->setVerboseEnabled(false);
	EXPECT_EQ(verbose, 0);
	EXPECT_EQ(lines().last(), "verbose is off");
	verbose = oldVerbose;

	QSignalSpy timeChanged(manager.get(), &QMLManager::timeThresholdChanged);
	TestPositionSource *source = TestPositionSource::last;
	ASSERT_NE(source, nullptr);
	manager->setTimeThreshold(5);
	EXPECT_EQ(source->updateInterval(), 300000);
	EXPECT_EQ(timeChanged.count(), 1);
	manager->setDistanceThreshold(250);
	for (int bad : {-1, INT_MAX})
		manager->setTimeThreshold(bad);
	// Neither the negative values nor INT_MAX may have an effect. INT_MAX minutes times 60 would
	// not fit into an int when turned into seconds. The old thresholds, the source's interval and
	// the signal count of 1 all stay.
	manager->setDistanceThreshold(-5);
	EXPECT_EQ(manager->timeThreshold(), 5);
	EXPECT_EQ(manager->distanceThreshold(), 250);
	EXPECT_EQ(source->updateInterval(), 300000);
	EXPECT_EQ(timeChanged.count(), 1);
	manager->savePreferences();
	QSettings store;
	// Stored and kept in the preferences as seconds, 5 * 60 = 300, whereas the controller's
	// property speaks of minutes. The distance is passed on unchanged.
	EXPECT_EQ(store.value("LocationService/time_threshold").toInt(), 300);
	EXPECT_EQ(store.value("LocationService/distance_threshold").toInt(), 250);
	EXPECT_EQ(prefs.time_threshold, 300);
	EXPECT_EQ(prefs.distance_threshold, 250);

	// without a position source the service cannot run and is not shown as running
	ASSERT_FALSE(manager->locationServiceAvailable());
	QSignalSpy enabled(manager.get(), &QMLManager::locationServiceEnabledChanged);
	manager->setLocationServiceEnabled(true);
	EXPECT_FALSE(manager->locationServiceEnabled());
	// The signal comes although the value was false before and stays false. A binding on a page
	// then reads it again and falls back to off.
	EXPECT_EQ(enabled.count(), 1);
	EXPECT_EQ(manager->notificationText(), "No location source is available on this device");
	EXPECT_TRUE(lines().contains("location service is not available, not starting it"));
	EXPECT_FALSE(source->switches.contains(true));

	QSignalSpy available(manager.get(), &QMLManager::locationServiceAvailableChanged);
	manager->setLocationServiceAvailable(true);
	EXPECT_EQ(lines().last(), "location service is available");
	manager->setLocationServiceEnabled(true);
	manager->setLocationServiceEnabled(false);
	manager->setLocationServiceEnabled(true);
	// the controller was told of a source the service does not have: the service refuses
	EXPECT_TRUE(manager->locationServiceEnabled());
	// The source must not have been started, whatever the controller itself now shows.
	EXPECT_FALSE(source->switches.contains(true));
	EXPECT_TRUE(lines().contains("Can't start location service, no location source available"));
	// the source goes away while the service runs: it stops and says so
	manager->setLocationServiceAvailable(false);
	EXPECT_TRUE(lines().contains("location service is not available"));
	// Taking the availability away switches the service off as well, so that it cannot be shown as
	// running without a source.
	EXPECT_FALSE(manager->locationServiceEnabled());
	manager->setLocationServiceAvailable(true);
	EXPECT_EQ(lines().last(), "location service is available");
	// True, false and true again since the spy was made: three changes. The service's own report
	// below is not part of this number.
	EXPECT_EQ(available.count(), 3);
	// the service reports it has no source
	emit gps->haveSourceChanged();
	EXPECT_FALSE(manager->locationServiceAvailable());

	manager->setDclibLog(true);
	EXPECT_TRUE(manager->deviceData()->saveLog());
	manager->setDclibLog(false);
	EXPECT_FALSE(manager->deviceData()->saveLog());

	QSignalSpy userName(manager.get(), &QMLManager::cloudUserNameChanged);
	// The address is lowered to small letters when it is stored, and is announced once.
	manager->setCloudUserName("Diver@Example.COM");
	EXPECT_EQ(manager->cloudUserName(), "diver@example.com");
	EXPECT_EQ(userName.count(), 1);
}

// What the edit form and the about page ask of the controller.
TEST_F(Controller, QueriesAnswerEmptyForUnknownInput)
{
	struct dive *live = new_dive(1489486800);
	live->number = 42;
	add_single_dive(-1, live);
	struct dive *gone = new_dive(1489500000);
	add_single_dive(-1, gone);
	// Both ids are copied into strings before the deletion, since the deleted dive must not be
	// read afterwards. Its id was once valid, like one that a page still shows after the dive has
	// gone.
	const QString liveId = QString::number(live->id), goneId = QString::number(gone->id);
	delete_single_dive(get_divenr(gone));

	// The row with the trailing x matters: a conversion that stops at the first non-digit would
	// find the live dive. The id has to be a number as a whole.
	struct {
		QString id, number, date;
	} const cases[] = {
	    {"abc", "", ""},
	    {"", "", ""},
	    {goneId, "", ""},
	    {liveId + "x", "", ""},
	    {liveId, "42", get_dive_date_string(1489486800)},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(manager->getNumber(c.id), c.number) << c.id.toStdString();
		EXPECT_EQ(manager->getDate(c.id), c.date) << c.id.toStdString();
	}
	// Guards the comparison in the loop: if the helper gave an empty date, the live dive would
	// pass with the same answer as an unknown one.
	EXPECT_FALSE(cases[4].date.isEmpty());

	create_dive_site_with_gps("Blue Hole", degrees_t{27123456}, degrees_t{34456789}, 1489486800);
	create_dive_site("Nameless Reef", 1489486800);
	const char *coords = printGPSCoords(27123456, 34456789);
	EXPECT_EQ(manager->getGpsFromSiteName("Blue Hole"), QString::fromUtf8(coords));
	// The text is allocated for the caller but comes as a const pointer, so the cast is needed to
	// free it.
	free(const_cast<char *>(coords));
	EXPECT_FALSE(manager->getGpsFromSiteName("Blue Hole").isEmpty());
	// Four ways to get nothing: a name that does not exist, an empty one, one that differs in
	// upper and lower case, and a site that exists but has no position.
	for (const char *unknown : {"Red Sea", "", "blue hole", "Nameless Reef"})
		EXPECT_EQ(manager->getGpsFromSiteName(unknown), "") << unknown;

	EXPECT_EQ(manager->getCurrentPosition(), "Unknown GPS location");

	// The third row has two pieces that could pass, 1.0 and 12, and expects the last. The digits
	// in the system name and in x86_64 are not picked, because those pieces hold other text as
	// well.
	const std::pair<const char *, const char *> agents[] = {
	    {"Tolvenmark-mobile:2.1.0(0.1.0):Debian GNU/Linux 12 (bookworm):x86_64:en_US", "2.1.0(0.1.0)"},
	    {"Tolvenmark-mobile:4.6,2:Linux:arm64:de_DE", "4.6,2"},
	    {"App:1.0:OS:x86_64:12", "12"},
	    {"Tolvenmark-mobile:beta:Linux:x86_64:en_US", ""},
	    {"no colon at all 1.2.3", ""},
	    {"", ""},
	};
	for (const auto &agent : agents)
		EXPECT_EQ(version_of_user_agent(agent.first), agent.second) << agent.first;
	EXPECT_EQ(manager->getVersion(), version_of_user_agent(getUserAgent()));
	// Without this, the line above would also hold if both sides were empty.
	EXPECT_FALSE(manager->getVersion().isEmpty());
}

// The slots whose real code comes later cope with being called from a page in any state.
TEST_F(Controller, EverySlotIsSafeToCallWithAnyArguments)
{
	QMLManager *m = manager.get();
	m->saveCloudCredentials();
	m->checkCredentialsAndExecute(&QMLManager::retrieveUserid);
	m->tryRetrieveDataFromBackend();
	m->handleError(QNetworkReply::HostNotFoundError);
	m->handleSslErrors({});
	m->retrieveUserid();
	m->provideAuth(nullptr, nullptr);
	// The dive data was cleared in SetUp(), so id 999 belongs to no dive, and the call has to end
	// with the log line checked below.
	m->commitChanges("999", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", -1, 99);
	m->deleteDive(-7);
	EXPECT_FALSE(m->undoDelete(-7));
	EXPECT_EQ(m->addDive(), ""); // no dive list to add to
	m->addDiveAborted(12345);
	m->applyGpsData();
	// the GPS web service asked here is one on this machine that refuses the connection
	QSettings().setValue("LocationService/webservice_url", "https://127.0.0.1:9");
	m->sendGpsData();
	m->downloadGpsData();
	m->populateGpsData();
	m->cancelDownloadDC();
	m->clearGpsData();
	m->deleteGpsFix(0);
	// The largest value the parameter can take; together with 0 it covers both ends of the range.
	m->deleteGpsFix(~0ULL);
	m->cancelCredentialsPinSetup();
	m->finishSetup();
	m->revertToNoCloudIfNeeded();
	m->hasLocationSourceChanged();
	m->setStatusbarColor(QColor("red"));
	m->setCredentialStatus(QMLManager::cloud_status_qml(9));
	// 9 lies outside the enum's 0 to 4 and is refused, so the status is still the one from
	// construction.
	EXPECT_EQ(m->credentialStatus(), QMLManager::CS_UNKNOWN);
	for (const char *list : {"suitInit", "buddyInit", "divemasterInit", "cylinderInit"})
		EXPECT_TRUE(m->property(list).toStringList().isEmpty()) << list;
	// None of the calls above may have left a dive behind, addDive() included.
	EXPECT_EQ(dive_table.nr, 0);
	QStringList texts = lines();
	EXPECT_TRUE(texts.contains("cannot commit changes: no dive"));
	EXPECT_TRUE(texts.contains("trying to delete non-existing dive"));
	// A process-wide flag, put back so that the cancelled download above does not carry over into
	// a later test.
	import_thread_cancelled = 0;
	EXPECT_FALSE(has_warning_since(firstRow)) << log_since(firstRow).join("\n").toStdString();
}

// No-cloud mode points the current file at the local repository and forgets the form.
TEST_F(Controller, SwitchingToNoCloudClearsTheForm)
{
	manager->setCloudUserName("diver@example.com");
	manager->setCloudPassword("secret-password");
	QSignalSpy status(manager.get(), &QMLManager::credentialStatusChanged);
	QSignalSpy old(manager.get(), &QMLManager::oldStatusChanged);
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	// Setting the same status again is no change: the count below stays at 1.
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	EXPECT_EQ(status.count(), 1);
	// The old status began as unknown, and the step to verified stores unknown again, so there is
	// nothing to announce. The step from verified to no cloud is the first that changes it.
	EXPECT_EQ(old.count(), 0);
	manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
	EXPECT_EQ(status.count(), 2);
	EXPECT_EQ(old.count(), 1);
	EXPECT_EQ(manager->oldStatus(), QMLManager::CS_VERIFIED);
	EXPECT_EQ(manager->cloudUserName(), "");
	EXPECT_EQ(manager->cloudPassword(), "");
	EXPECT_EQ(QString::fromUtf8(existing_filename), nocloud_storage_name());
	EXPECT_TRUE(nocloud_storage_name().endsWith("/cloudstorage/localrepo[master]"));
	EXPECT_EQ(lines().last(), "Switching to no cloud mode");
	// Looks through the raw log from the controller's construction on, not just the controller's
	// own lines, so that the password could not hide in another message either.
	EXPECT_FALSE(log_since(firstRow).join("\n").contains("secret-password"));
	// The fixture does not reset the current file, so the name set by the switch is removed here.
	set_filename(nullptr, true);
}

} // namespace
