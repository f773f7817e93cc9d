// The credential store against a real Secret Service: a gnome-keyring daemon in a private D-Bus
// session (tests/support/with-keyring.sh), checked with the secret-tool command line.
#include "core/credentialstore.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "support/tempdir.h"
#include "tests/core/settings_helpers.h"

#include <QElapsedTimer>

#include <cstdlib>

namespace
{

// What the keyring holds for an entry of this application, by the command line tool.
std::string keyring_lookup(const char *entry)
{
	// Any failing status reads as absent, so an error of the tool itself counts as a missing entry
	// too.
	int status = -1;
	std::string cmd = std::string("secret-tool lookup server '") +
			  credential_service_name().toStdString() + "' user '" + entry + "' 2>/dev/null";
	std::string out = run_command(cmd, &status);
	return status == 0 ? out : "<absent>";
}

class Keyring : public SettingsTest
{
      protected:
	void SetUp() override
	{
		// The base goes first because it installs the in-memory store, which the last call here
		// replaces. The other way round the tests would not touch the keyring.
		SettingsTest::SetUp();
		ASSERT_NE(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with-keyring.sh";
		set_credential_store(nullptr); // the real one
	}
};

} // namespace

TEST_F(Keyring, WriteReadRemoveRoundTrip)
{
	KeychainCredentialStore store;
	QString value;
	EXPECT_FALSE(store.read("CloudStorage", "password", &value));
	EXPECT_TRUE(value.isEmpty());

	EXPECT_TRUE(store.write("CloudStorage", "password", "s3cret ✓"));
	EXPECT_EQ(keyring_lookup("CloudStorage/password"), "s3cret ✓");
	EXPECT_TRUE(store.read("CloudStorage", "password", &value));
	EXPECT_EQ(value, "s3cret ✓");

	EXPECT_TRUE(store.write("CloudStorage", "password", "changed"));
	EXPECT_EQ(keyring_lookup("CloudStorage/password"), "changed");

	EXPECT_TRUE(store.remove("CloudStorage", "password"));
	EXPECT_EQ(keyring_lookup("CloudStorage/password"), "<absent>");
	EXPECT_FALSE(store.read("CloudStorage", "password", &value));
	EXPECT_TRUE(store.remove("CloudStorage", "password")); // nothing left is fine
	// A lookup that found nothing must not be taken for a service that does not answer.
	EXPECT_FALSE(store.unreachable());
}

TEST_F(Keyring, SettersAndLoadKeepPasswordsInTheKeyringOnly)
{
	auto cloud = SettingsObjectWrapper::instance()->cloud_storage;
	auto proxy = SettingsObjectWrapper::instance()->proxy;
	cloud->setPassword("cloud-pw");
	proxy->setPass("proxy-pw");
	EXPECT_EQ(keyring_lookup("CloudStorage/password"), "cloud-pw");
	EXPECT_EQ(keyring_lookup("Network/proxy_pass"), "proxy-pw");
	// Both passwords end in -pw, so one search covers them.
	EXPECT_EQ(read_file(store_file()).find("-pw"), std::string::npos);

	// Wipes the passwords held in memory, so that the values seen after load come from the
	// keyring.
	reset_prefs();
	SettingsObjectWrapper::instance()->load();
	EXPECT_STREQ(prefs.cloud_storage_password, "cloud-pw");
	EXPECT_STREQ(prefs.proxy_pass, "proxy-pw");
	// Setting an empty password deletes its entry. This also cleans up for the next test, because
	// the fixture clears the settings but not the keyring.
	cloud->setPassword("");
	proxy->setPass("");
	EXPECT_EQ(keyring_lookup("CloudStorage/password"), "<absent>");
	EXPECT_EQ(keyring_lookup("Network/proxy_pass"), "<absent>");
}

TEST_F(Keyring, ClearPasswordOfAnOlderFileMovesIntoTheKeyring)
{
	put("CloudStorage/password", "legacy-pw");
	put("CloudStorage/email", "ann@example.test");
	SettingsObjectWrapper::instance()->load();
	EXPECT_STREQ(prefs.cloud_storage_password, "legacy-pw");
	EXPECT_EQ(keyring_lookup("CloudStorage/password"), "legacy-pw");
	std::string file = read_file(store_file());
	EXPECT_EQ(file.find("legacy-pw"), std::string::npos) << file;
	// Only the password leaves the file. Finding the address also shows that the file read above
	// had been written.
	EXPECT_NE(file.find("ann@example.test"), std::string::npos);
	SettingsObjectWrapper::instance()->cloud_storage->setPassword("");
}

TEST_F(Keyring, EntriesBelongToTheStoreName)
{
	QCoreApplication::setApplicationName("Tolvenmark-test");
	KeychainCredentialStore store;
	EXPECT_TRUE(store.write("CloudStorage", "password", "other user"));
	EXPECT_EQ(keyring_lookup("CloudStorage/password"), "other user");
	// The service name follows the application name at the time of the call, so the same store
	// object no longer finds what it wrote a moment ago.
	QCoreApplication::setApplicationName("Tolvenmark");
	EXPECT_EQ(keyring_lookup("CloudStorage/password"), "<absent>");
	QString value;
	EXPECT_FALSE(store.read("CloudStorage", "password", &value));
	// Back to the name the entry was written under, otherwise remove would leave it in the
	// keyring. The name is process-wide, so the test ends by restoring the usual one.
	QCoreApplication::setApplicationName("Tolvenmark-test");
	EXPECT_TRUE(store.remove("CloudStorage", "password"));
	QCoreApplication::setApplicationName("Tolvenmark");
}

static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());
