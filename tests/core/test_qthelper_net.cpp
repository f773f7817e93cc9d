#include "core/qthelper-net.h"

#include "core/errorhelper.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/translation.h"
#include "core/version.h"
#include "settings_helpers.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QSysInfo>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace
{

std::string s(const QString &text)
{
	return text.toStdString();
}

const char *const GIT_URL = "https://cloud.tolvenmark.org//git";

class CloudAddress : public SettingsTest
{
      protected:
	void account(const char *email, const char *password)
	{
		replace_pref_text(&prefs.cloud_git_url, GIT_URL);
		replace_pref_text(&prefs.cloud_storage_email, QString::fromUtf8(email));
		replace_pref_text(&prefs.cloud_storage_password, QString::fromUtf8(password));
		free(get_error_string_copy());
	}
	static char *get_error_string_copy() { return strdup(get_error_string().c_str()); }
};

TEST_F(CloudAddress, BuiltFromTheReducedEmail)
{
	struct {
		const char *email;
		const char *reduced;
	} cases[] = {
	    {"ann@example.org", "ann@example.org"},
	    {"ann o'neil+dive@example.org", "annoneil+dive@example.org"},
	    {"Bob_2.x-y@ex.co", "Bob_2.x-y@ex.co"},
	    {"j\u00fcrgen@example.de", "jrgen@example.de"},
	};
	for (const auto &c : cases) {
		account(c.email, "secret");
		QString url = "unchanged";
		ASSERT_EQ(getCloudURL(url), 0) << c.email;
		std::string expected = std::string(GIT_URL) + "/" + c.reduced + "[" + c.reduced + "]";
		EXPECT_EQ(s(url), expected);
		EXPECT_STREQ(prefs.cloud_storage_email_encoded, c.reduced);
		EXPECT_TRUE(isCloudUrl(expected.c_str()));
		EXPECT_FALSE(isCloudUrl((expected + "x").c_str()));
		char *heap = cloud_url();
		EXPECT_EQ(heap, expected);
		free(heap);
	}
}

TEST_F(CloudAddress, MissingCredentialsAreReported)
{
	struct {
		const char *email;
		const char *password;
		bool recognised;
	} cases[] = {
	    {"", "secret", false},
	    {"' '", "secret", false}, // nothing allowed is left
	    {"ann@example.org", "", true},
	};
	for (const auto &c : cases) {
		account(c.email, c.password);
		QString url = "unchanged";
		EXPECT_EQ(getCloudURL(url), -1) << c.email;
		EXPECT_EQ(s(url), "unchanged");
		char *error = get_error_string_copy();
		EXPECT_STREQ(error, "Please configure Cloud storage email and password in the preferences");
		free(error);
		char *heap = cloud_url();
		EXPECT_STREQ(heap, "");
		free(heap);
		free(get_error_string_copy());
		std::string address = std::string(GIT_URL) + "/ann@example.org[ann@example.org]";
		EXPECT_EQ(isCloudUrl(address.c_str()), c.recognised) << c.email;
	}
	EXPECT_FALSE(isCloudUrl(nullptr));
}

class Proxy : public SettingsTest
{
      protected:
	void proxy(int type, const char *host, int port, bool auth, const char *user, const char *pass)
	{
		prefs.proxy_type = type;
		replace_pref_text(&prefs.proxy_host, host);
		prefs.proxy_port = port;
		prefs.proxy_auth = auth;
		replace_pref_text(&prefs.proxy_user, user);
		replace_pref_text(&prefs.proxy_pass, pass);
	}
	void TearDown() override
	{
		QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
		QNetworkProxyFactory::setUseSystemConfiguration(false);
		SettingsTest::TearDown();
	}
};

TEST_F(Proxy, StringForTheGitTransport)
{
	struct {
		int type;
		bool auth;
		const char *user, *pass;
		const char *expected; // none: no proxy
	} cases[] = {
	    {QNetworkProxy::HttpProxy, false, "ann", "pw", "http://proxy.example:3128"},
	    {QNetworkProxy::HttpProxy, true, "ann", "pw", "http://ann:pw@proxy.example:3128"},
	    // the credentials cannot break out of their place in the address
	    {QNetworkProxy::HttpProxy, true, "ann@corp", "p:w/d@x#?",
	     "http://ann%40corp:p%3Aw%2Fd%40x%23%3F@proxy.example:3128"},
	    {QNetworkProxy::Socks5Proxy, true, "ann", "pw", nullptr},
	    {QNetworkProxy::DefaultProxy, false, "", "", nullptr},
	    {QNetworkProxy::NoProxy, false, "", "", nullptr},
	};
	for (const auto &c : cases) {
		proxy(c.type, "proxy.example", 3128, c.auth, c.user, c.pass);
		char *buffer = (char *)"untouched";
		bool ok = getProxyString(&buffer);
		EXPECT_EQ(ok, c.expected != nullptr) << c.type;
		if (c.expected) {
			EXPECT_STREQ(buffer, c.expected);
			free(buffer);
		} else {
			EXPECT_STREQ(buffer, "untouched");
		}
	}
	proxy(QNetworkProxy::HttpProxy, "proxy.example", 3128, false, "", "");
	EXPECT_TRUE(getProxyString(nullptr));
}

TEST_F(Proxy, DefaultTypeKeepsTheSystemConfiguration)
{
	for (int type : {(int)QNetworkProxy::DefaultProxy, 42, -1}) {
		QNetworkProxyFactory::setUseSystemConfiguration(true);
		proxy(type, "proxy.example", 3128, false, "", "");
		init_proxy();
		EXPECT_TRUE(QNetworkProxyFactory::usesSystemConfiguration()) << type;
	}
}

TEST_F(Proxy, ConfiguredProxyBecomesTheApplicationProxy)
{
	proxy(QNetworkProxy::HttpProxy, "proxy.example", 3128, true, "ann", "pw");
	init_proxy();
	QNetworkProxy p = QNetworkProxy::applicationProxy();
	EXPECT_EQ(p.type(), QNetworkProxy::HttpProxy);
	EXPECT_EQ(s(p.hostName()), "proxy.example");
	EXPECT_EQ(p.port(), 3128);
	EXPECT_EQ(s(p.user()), "ann");
	EXPECT_EQ(s(p.password()), "pw");

	proxy(QNetworkProxy::Socks5Proxy, "socks.example", 1080, false, "ann", "pw");
	init_proxy();
	p = QNetworkProxy::applicationProxy();
	EXPECT_EQ(p.type(), QNetworkProxy::Socks5Proxy);
	EXPECT_EQ(s(p.user()), "");
}

class Identity : public SettingsTest
{
};

TEST_F(Identity, UuidIsCreatedOnceAndKept)
{
	static const QRegularExpression form(
	    "\\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z");
	QString first = getUUID();
	EXPECT_EQ(first.size(), 36);
	EXPECT_TRUE(form.match(first).hasMatch()) << s(first);
	QString braced = stored("UpdateManager/UUID").toString();
	EXPECT_EQ(braced.size(), 38);
	EXPECT_EQ(braced, "{" + first + "}");
	EXPECT_EQ(getUUID(), first);

	put("UpdateManager/UUID", "{12345678-1234-1234-1234-123456789abc}");
	EXPECT_EQ(s(getUUID()), "12345678-1234-1234-1234-123456789abc");
}

TEST_F(Identity, UserAgentPieces)
{
	QString ua = getUserAgent();
	QString head = QString("Tolvenmark-mobile:%1(%2):")
			   .arg(tolvenmark_mobile_version(), tolvenmark_canonical_version());
	EXPECT_TRUE(ua.startsWith(head)) << s(ua);
	QString rest = ua.mid(head.size());
	QStringList pieces = rest.split(':');
	ASSERT_EQ(pieces.size(), 3) << s(ua); // system name, architecture, language: no stray colons
	EXPECT_EQ(pieces[1], QSysInfo::buildCpuArchitecture());
	EXPECT_EQ(pieces[2], uiLanguage(nullptr));
	EXPECT_FALSE(pieces[0].isEmpty());

	char *first = tolvenmark_user_agent();
	EXPECT_EQ(QString::fromLocal8Bit(first), ua);
	// built once, even when two threads ask first
	char *a = nullptr, *b = nullptr;
	std::thread t1([&] { a = tolvenmark_user_agent(); });
	std::thread t2([&] { b = tolvenmark_user_agent(); });
	t1.join();
	t2.join();
	EXPECT_STREQ(a, first);
	EXPECT_STREQ(b, first);
	EXPECT_NE(a, first); // each call hands out its own copy
	free(first);
	free(a);
	free(b);
}

TEST(OpenLogName, ForceDecides)
{
	set_filename(nullptr, true);
	set_filename("/tmp/a.xml", false);
	EXPECT_STREQ(existing_filename, "/tmp/a.xml");
	set_filename("/tmp/b.xml", false);
	EXPECT_STREQ(existing_filename, "/tmp/a.xml");
	set_filename("/tmp/b.xml", true);
	EXPECT_STREQ(existing_filename, "/tmp/b.xml");
	set_filename(nullptr, true);
	EXPECT_EQ(existing_filename, nullptr);
}

TEST(DataFolders, BesideTheExecutableOnly)
{
	QString app = QCoreApplication::applicationDirPath();
	QString name = QString("tvm-data-%1").arg(getpid());
	EXPECT_EQ(s(getTolvenmarkDataPath(name)), "");
	ASSERT_TRUE(QDir(app).mkdir(name));
	EXPECT_EQ(getTolvenmarkDataPath(name), QDir(app + "/" + name).absolutePath());
	QDir(app + "/" + name).removeRecursively();

	EXPECT_EQ(s(getPrintingTemplatePathUser()),
		  std::string(getenv("HOME")) + "/.tolvenmark/printing_templates");
}

TEST(Folders, MkdirMakesParents)
{
	TempDir tmp;
	std::string deep = tmp.file("a/b/c");
	tolvenmark_mkdir(deep.c_str());
	EXPECT_TRUE(fs::is_directory(deep));
	tolvenmark_mkdir(deep.c_str()); // existing: fine
	write_file(tmp.file("file"), "x");
	tolvenmark_mkdir(tmp.file("file/sub").c_str()); // cannot: nothing happens
	EXPECT_FALSE(fs::exists(tmp.file("file/sub")));
	tolvenmark_mkdir(nullptr);
}

TEST(Folders, CopyKeepsExistingFilesAndSkipsHiddenOnes)
{
	TempDir tmp;
	std::string src = tmp.file("src"), dst = tmp.file("dst");
	fs::create_directories(src + "/sub/deeper");
	fs::create_directories(src + "/.hidden");
	write_file(src + "/top.txt", "new top");
	write_file(src + "/keep.txt", "new keep");
	write_file(src + "/.dotfile", "hidden");
	write_file(src + "/sub/deeper/leaf.txt", "leaf");
	write_file(src + "/.hidden/inner.txt", "inner");
	fs::create_directories(dst);
	write_file(dst + "/keep.txt", "old keep");

	copyPath(QString::fromStdString(src), QString::fromStdString(dst));
	EXPECT_EQ(read_file(dst + "/top.txt"), "new top");
	EXPECT_EQ(read_file(dst + "/keep.txt"), "old keep");
	EXPECT_EQ(read_file(dst + "/sub/deeper/leaf.txt"), "leaf");
	EXPECT_FALSE(fs::exists(dst + "/.dotfile"));
	EXPECT_FALSE(fs::exists(dst + "/.hidden"));

	copyPath(QString::fromStdString(tmp.file("missing")), QString::fromStdString(tmp.file("nowhere")));
	EXPECT_FALSE(fs::exists(tmp.file("nowhere")));
}

TEST(Folders, CopyEndsOnALinkBackUp)
{
	TempDir tmp;
	std::string src = tmp.file("src"), dst = tmp.file("dst");
	fs::create_directories(src + "/sub");
	write_file(src + "/sub/leaf.txt", "leaf");
	fs::create_directory_symlink("..", src + "/sub/up");
	fs::create_directory_symlink(src, src + "/self");
	copyPath(QString::fromStdString(src), QString::fromStdString(dst));
	EXPECT_EQ(read_file(dst + "/sub/leaf.txt"), "leaf");
	// the links' own trees are not copied again inside themselves
	EXPECT_FALSE(fs::exists(dst + "/sub/up/sub"));
	EXPECT_FALSE(fs::exists(dst + "/self/sub"));
}

TEST(SmallTexts, IntdupAndQtVersions)
{
	for (int v : {0, -42, 2147483647, -2147483647 - 1}) {
		char *text = intdup(v);
		EXPECT_EQ(std::string(text), std::to_string(v));
		free(text);
	}
	testing::internal::CaptureStdout();
	print_qt_versions();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, std::string("built with Qt Version " QT_VERSION_STR ", runtime from Qt Version ") +
			   qVersion() + "\n");
}

} // namespace

static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());
