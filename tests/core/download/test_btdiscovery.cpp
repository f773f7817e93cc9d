// Bluetooth discovery: recognition of dive computers by the name they advertise, the connection
// list and the preselection queries fed with hand-made device records, the adapter this machine
// really has (none), and discovery runs on an adapter that reports itself switched on.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include "core/download/btdiscovery.h"
#include "core/download/connectionlistmodel.h"
#include "core/download/downloadfromdcthread.h"
#include "core/download/downloadlists.h"
#include "core/download/qtserialbluetooth.h"
#include "log_capture.h"
#include "tests/core/settings_helpers.h"

namespace
{

// This namespace-scope initialiser registers the environment before main runs the tests.
// GoogleTest takes ownership of the object, so nothing here may delete it.
testing::Environment *const app = testing::AddGlobalTestEnvironment(new SettingsApp);

using Log = LogCapture;

enum class Radio { Classic, LowEnergy, Both };

// Makes the record a scan would report, so the tests can feed discovery without a radio. The
// trailing 0 is an empty device class.
QBluetoothDeviceInfo device(const QString &name, const QString &address, Radio radio,
			    const QVector<QBluetoothUuid> &services = {})
{
	QBluetoothDeviceInfo info(QBluetoothAddress(address), name, 0);
	// The expected addresses below depend on this setting: LowEnergy yields an "LE:" prefix, while
	// Classic and Both yield the bare address.
	info.setCoreConfigurations(radio == Radio::Classic ? QBluetoothDeviceInfo::BaseRateCoreConfiguration
				   : radio == Radio::LowEnergy
				       ? QBluetoothDeviceInfo::LowEnergyCoreConfiguration
				       : QBluetoothDeviceInfo::BaseRateAndLowEnergyCoreConfiguration);
	info.setServiceUuids(services);
	return info;
}

// Copies the global list in row order, so one comparison checks content, order and the absence of
// extra entries.
QStringList connections()
{
	QStringList list;
	for (int row = 0; row < connectionListModel.rowCount(); row++)
		list << connectionListModel.address(row);
	return list;
}

// Gives each test an empty connection list, no registered UUIDs and default adapter hooks. These
// are globals shared by the whole process, as is the BTDiscovery singleton.
class Discovery : public SettingsTest
{
      protected:
	void SetUp() override
	{
		SettingsTest::SetUp();
		fill_computer_list();
		connectionListModel.removeAllAddresses();
		registeredUuids.clear();
		// Hooks must be back at their defaults before a test first calls instance(). A test that
		// wants a fake adapter installs its own between this point and that call.
		reset_bt_discovery_seam();
	}
	void TearDown() override
	{
		// The object must not outlive its test: the adapter is examined while instance() builds
		// it, so a leftover one would ignore hooks that the next test installs.
		delete BTDiscovery::instance();
		reset_bt_discovery_seam();
		connectionListModel.removeAllAddresses();
		SettingsTest::TearDown();
	}
};

// The table shows the matching to be case-sensitive and anchored at the start of the name:
// "perdix" and " Petrel" fail, while "Petrel" followed by 10000 other characters still matches.
TEST_F(Discovery, NamesRecogniseDiveComputers)
{
	BTDiscovery *discovery = BTDiscovery::instance();
	struct Case {
		QString name;
		const char *vendor, *product; // none: not recognised
	} cases[] = {
	    {"OSTC3#1", "Heinrichs Weikamp", "OSTC 3"},
	    {"OSTC 3#", "Heinrichs Weikamp", "OSTC 3"}, // a blank and "3": the default
	    {"OSTCs#1", "Heinrichs Weikamp", "OSTC Sport"},
	    {"OSTCs 1", "Heinrichs Weikamp", "OSTC Sport"},
	    {"OSTC4-1", "Heinrichs Weikamp", "OSTC 4"},
	    {"OSTC2-1", "Heinrichs Weikamp", "OSTC 2N"},
	    {"OSTC", "Heinrichs Weikamp", "OSTC 3"},
	    {"OSTC3+1", nullptr, nullptr}, // "OSTC 3+" is not in the library's table
	    {"Perdix 2", "Shearwater", "Perdix"},
	    {"perdix", nullptr, nullptr},
	    {"Petrel", "Shearwater", "Petrel"},
	    {"Predator", "Shearwater", "Predator"},
	    {"EON Steel 1", "Suunto", "EON Steel"},
	    {"EON", nullptr, nullptr},
	    {"G2", "Scubapro", "G2"},
	    {"Aladin Sport", "Scubapro", "Aladin Sport Matrix"},
	    {"", nullptr, nullptr},
	    {" Petrel", nullptr, nullptr},
	    {"Petrel" + QString(10000, 'x'), "Shearwater", "Petrel"},
	    {QString::fromUtf8("\xff\xfe\xfdOSTC"), nullptr, nullptr},
	};
	for (const Case &c : cases) {
		// Cut to 40 characters because one name in the table is 10006 long and would flood a
		// failure message.
		SCOPED_TRACE(c.name.left(40).toStdString());
		dc_descriptor_t *d = discovery->getDeviceType(c.name);
		// Rows without a vendor end here, since there is no descriptor whose strings could be
		// compared.
		if (!c.vendor) {
			EXPECT_EQ(d, nullptr);
			continue;
		}
		ASSERT_NE(d, nullptr);
		EXPECT_STREQ(dc_descriptor_get_vendor(d), c.vendor);
		EXPECT_STREQ(dc_descriptor_get_product(d), c.product);
	}
}

TEST_F(Discovery, WithoutAnAdapterNothingRuns)
{
	// Created before the singleton, so that messages logged during its construction are captured
	// too.
	Log log;
	BTDiscovery *discovery = BTDiscovery::instance();
	discovery->BTDiscoveryReDiscover();
	EXPECT_TRUE(log.has("localBtDevice isn't valid or not connectable"));
	EXPECT_FALSE(discovery->btAvailable());

	// Constructed while the singleton exists: it must log a complaint and leave instance()
	// pointing at the first object. As a local it is destroyed before TearDown deletes the
	// singleton.
	BTDiscovery second;
	EXPECT_TRUE(log.has("trying to create an additional BTDiscovery object"));
	EXPECT_EQ(BTDiscovery::instance(), discovery);
	// "Petrel" is a name that discovery recognises, so the empty list of the first object cannot
	// be explained by a failed match.
	second.btDeviceDiscovered(device("Petrel", "00:11:22:33:44:55", Radio::LowEnergy));
	EXPECT_TRUE(discovery->getBtDcs().isEmpty());
}

TEST_F(Discovery, DevicesFillTheConnectionListAndThePreselection)
{
	Log log;
	BTDiscovery *discovery = BTDiscovery::instance();
	DCDeviceData *data = DCDeviceData::instance();
	// The state before a device is seen: the address query answers with a message text, not an
	// empty string, and the index query with -1.
	EXPECT_EQ(data->getDetectedDeviceAddress("Petrel 2"), "cannot determine address of dive computer");
	EXPECT_EQ(data->getDetectedVendorIndex(), -1);

	const QBluetoothUuid service(QStringLiteral("{fe25c237-0ece-443c-b0aa-e02033e7029d}"));
	discovery->btDeviceDiscovered(device("Petrel", "00:11:22:33:44:55", Radio::LowEnergy, {service}));
	// A recognised device is listed as its name, a blank and the address; the address alone is
	// what btpdi.address holds.
	EXPECT_EQ(connections(), QStringList{"Petrel LE:00:11:22:33:44:55"});
	EXPECT_TRUE(log.has("this could be a Shearwater Petrel")) << log.all().toStdString();
	// Fatal on purpose, because first() on an empty list is undefined.
	ASSERT_EQ(discovery->getBtDcs().size(), 1);
	const BTDiscovery::btVendorProduct dc = discovery->getBtDcs().first();
	EXPECT_EQ(dc.btpdi.address, "LE:00:11:22:33:44:55");
	// Both are positions in the selection lists. The product index counts within the vendor's own
	// list, so it means nothing without the vendor.
	EXPECT_EQ(dc.vendorIdx, vendorList.indexOf("Shearwater"));
	EXPECT_EQ(dc.productIdx, productList.value("Shearwater").indexOf("Petrel"));
	EXPECT_EQ(registeredUuids, QList<QBluetoothUuid>{service});

	// the preselection reads it; a recognised Petrel chooses no product of another vendor
	EXPECT_EQ(data->getDetectedVendorIndex(), vendorList.indexOf("Shearwater"));
	EXPECT_EQ(data->getDetectedProductIndex("Shearwater"),
		  productList.value("Shearwater").indexOf("Petrel"));
	EXPECT_EQ(data->getDetectedProductIndex("Suunto"), -1);
	// Only a Petrel has been seen, yet asking for "Petrel 2" returns its address: the query does
	// not insist on the exact product.
	EXPECT_EQ(data->getDetectedDeviceAddress("Petrel 2"), "LE:00:11:22:33:44:55");

	// a dual-mode device is opened over RFCOMM: no prefix; others are listed by address only
	discovery->btDeviceDiscovered(device("Perdix", "00:11:22:33:44:66", Radio::Both));
	discovery->btDeviceDiscovered(device("Headphones", "00:11:22:33:44:77", Radio::LowEnergy));
	discovery->btDeviceDiscovered(device("OSTC3+1", "00:11:22:33:44:88", Radio::Classic));
	discovery->btDeviceDiscovered(device("", "00:11:22:33:44:99", Radio::Classic));
	// Built from a UUID, this record has no Bluetooth address, so the UUID, braces included, takes
	// its place after "LE:".
	QBluetoothDeviceInfo byUuid(QBluetoothUuid(QStringLiteral("{6a7b0c1d-0000-4000-8000-0123456789ab}")),
				    "EON Steel", 0);
	byUuid.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
	discovery->btDeviceDiscovered(byUuid);
	discovery->btDeviceDiscovered(QBluetoothDeviceInfo()); // nothing to open: skipped
	EXPECT_EQ(connections(),
		  (QStringList{"Petrel LE:00:11:22:33:44:55", "Perdix 00:11:22:33:44:66",
			       "LE:00:11:22:33:44:77", "00:11:22:33:44:88", "00:11:22:33:44:99",
			       "EON Steel LE:{6a7b0c1d-0000-4000-8000-0123456789ab}"}));
	EXPECT_TRUE(log.has("Not recognized as dive computer"));
	// Of the seven records fed, six are listed and three recognised: Petrel, Perdix and EON Steel.
	EXPECT_EQ(discovery->getBtDcs().size(), 3);
	// the first recognised one still decides
	EXPECT_EQ(data->getDetectedDeviceAddress("Perdix"), "00:11:22:33:44:66");
	EXPECT_EQ(data->getDetectedVendorIndex(), vendorList.indexOf("Shearwater"));
}

// A discovery agent that records when it was started and stopped.
class TimedAgent : public BtDiscoveryAgent
{
      public:
	TimedAgent(QObject *parent, std::vector<qint64> *events, QElapsedTimer *clock)
	    : events(events), clock(clock)
	{
		// Parenting hands the agent to Qt's object tree, which deletes it together with its
		// parent.
		setParent(parent);
	}
	void start() override { events->push_back(clock->elapsed()); }
	// Stops are stored negated so that one vector holds both kinds of event. A start at 12 ms and
	// a stop at 3010 ms give {12, -3010}, and -events[1] - events[0] is the run time, 2998.
	void stop() override { events->push_back(-clock->elapsed()); }
	std::vector<qint64> *events;
	QElapsedTimer *clock;
};

TEST_F(Discovery, ASwitchedOnAdapterRunsThreeSeconds)
{
	Log log;
	QElapsedTimer clock;
	clock.start();
	std::vector<qint64> events;
	// Captured by reference in the hook below, so assigning to it later switches the adapter off
	// without installing a new hook.
	QBluetoothLocalDevice::HostMode mode = QBluetoothLocalDevice::HostDiscoverable;
	// The three hooks have to be in place before instance() is called, since discovery already
	// starts during that call.
	bt_discovery.adapterValid = [](const QBluetoothLocalDevice &) { return true; };
	bt_discovery.hostMode = [&mode](const QBluetoothLocalDevice &) { return mode; };
	bt_discovery.makeAgent = [&](QObject *parent) -> BtDiscoveryAgent * {
		return new TimedAgent(parent, &events, &clock);
	};
	BTDiscovery *discovery = BTDiscovery::instance();
	EXPECT_TRUE(discovery->btAvailable());
	EXPECT_TRUE(log.has(" is valid, starting discovery")) << log.all().toStdString();
	EXPECT_TRUE(log.has("starting BLE discovery"));
	ASSERT_EQ(events.size(), 1u);
	QEventLoop loop;
	// The stop comes from a timer, which needs a running event loop. This one quits after 3300 ms,
	// so a stop that is missing or late shows up as a wrong event count.
	QTimer::singleShot(3300, &loop, &QEventLoop::quit);
	loop.exec();
	ASSERT_EQ(events.size(), 2u);
	// Qt's coarse timers, which a three-second single shot is, may fire up to 5 % early
	EXPECT_GE(-events[1] - events[0], 2845);
	EXPECT_LT(-events[1] - events[0], 3300);

	// switched off: no discovery, and none available
	mode = QBluetoothLocalDevice::HostPoweredOff;
	discovery->BTDiscoveryReDiscover();
	// Still the one start and one stop from before: rediscovery with the power off must not reach
	// the agent.
	EXPECT_EQ(events.size(), 2u);
	EXPECT_FALSE(discovery->btAvailable());
}

} // namespace
