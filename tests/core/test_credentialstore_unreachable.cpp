// Start-up without a usable keyring: no Secret Service at all, or one that never answers. Loading
// must not hang, and the passwords are simply empty (or what an older file held in clear).
#include "core/credentialstore.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "support/tempdir.h"
#include "tests/core/settings_helpers.h"

#include <QElapsedTimer>

#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

#ifdef SILENT_BUS
// A session bus address whose socket accepts connections and then says nothing.
class SilentBus
{
      public:
	SilentBus()
	{
		path = dir.file("bus");
		fd = socket(AF_UNIX, SOCK_STREAM, 0);
		sockaddr_un addr = {};
		addr.sun_family = AF_UNIX;
		snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
		if (bind(fd, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, 16) != 0)
			ADD_FAILURE() << "cannot listen on " << path;
		setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
	}
	~SilentBus() { close(fd); }

      private:
	TempDir dir;
	std::string path;
	int fd = -1;
};
#endif

class NoKeyring : public SettingsTest
{
      protected:
	void SetUp() override
	{
		SettingsTest::SetUp();
		set_credential_store(nullptr);
	}
};

} // namespace

TEST_F(NoKeyring, StartUpDoesNotWaitLongAndPasswordsAreEmpty)
{
#ifdef SILENT_BUS
	SilentBus bus;
#endif
	put("CloudStorage/email", "ann@example.test");
	QElapsedTimer timer;
	timer.start();
	SettingsObjectWrapper::instance()->load();
	EXPECT_LT(timer.elapsed(), 8000);
	EXPECT_EQ(prefs.cloud_storage_password, nullptr);
	EXPECT_EQ(prefs.proxy_pass, nullptr);
	EXPECT_STREQ(prefs.cloud_storage_email, "ann@example.test");
	auto keychain = dynamic_cast<KeychainCredentialStore *>(credential_store());
	ASSERT_NE(keychain, nullptr);
#ifdef SILENT_BUS
	// It waited once, then stopped asking.
	EXPECT_TRUE(keychain->unreachable());
#endif

	// A new password is kept for this run, never written in clear.
	timer.restart();
	auto cloud = SettingsObjectWrapper::instance()->cloud_storage;
	cloud->setPassword("only-in-memory");
	EXPECT_LT(timer.elapsed(), 4000);
	EXPECT_EQ(cloud->password(), "only-in-memory");
	EXPECT_EQ(read_file(store_file()).find("only-in-memory"), std::string::npos);

	// A clear password of an older file is still accepted, and not thrown away.
	put("Network/proxy_pass", "legacy");
	reset_prefs();
	timer.restart();
	SettingsObjectWrapper::instance()->load();
	EXPECT_LT(timer.elapsed(), 8000);
	EXPECT_STREQ(prefs.proxy_pass, "legacy");
	EXPECT_TRUE(has("Network/proxy_pass"));
}

static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());
