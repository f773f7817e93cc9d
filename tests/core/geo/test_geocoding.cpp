/*
 * Runs the reverse geocoding lookup against a small HTTP server inside the test process and checks
 * the request sent, the value returned and the text added to a dive site's notes. The fixture
 * points the service address setting at that server and makes one dive site. A test fills in the
 * server's answer fields, sets the notes, calls the lookup and then reads the notes and the
 * recorded requests. Server and lookup share one event loop, so answers go out only while the
 * lookup waits in it.
 */
#include "core/geo/geocoding.h"

#include "core/divesite.h"
#include "core/qthelper-net.h"
#include "core/translation.h"
#include "tests/core/settings_helpers.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QHostAddress>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <cstdlib>
#include <string>
#include <zlib.h>

namespace
{

// A one-answer-per-connection HTTP server on 127.0.0.1, served by the test's own event loop
// (which the lookup's nested loop keeps running).
class FakeService : public QTcpServer
{
      public:
	QByteArray status = "200 OK";
	QByteArray body;
	QByteArray encoding; // a Content-Encoding sent whatever was asked
	bool silent = false; // accept, read, never answer
	QList<QByteArray> requests;

	FakeService()
	{
		// Port 0 lets the system pick a free port, which address() then reads back through
		// serverPort().
		listen(QHostAddress::LocalHost, 0);
		connect(this, &QTcpServer::newConnection, [this] {
			while (QTcpSocket *socket = nextPendingConnection()) {
				socket->setParent(this);
				connect(socket, &QTcpSocket::readyRead, [this, socket] { serve(socket); });
			}
		});
	}
	QString address() const { return QString("http://127.0.0.1:%1").arg(serverPort()); }

      private:
	void serve(QTcpSocket *socket)
	{
		// A request can arrive in several pieces, so bytes gather per socket until the blank line
		// that ends the headers. That is enough for a GET, which has no body here.
		QByteArray &pending = partial[socket];
		pending += socket->readAll();
		if (!pending.contains("\r\n\r\n"))
			return;
		requests << pending;
		pending.clear();
		// The request is recorded before this return, so a test of the silent server can still
		// count it.
		if (silent)
			return;
		QByteArray answer =
		    "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" +
		    (encoding.isEmpty() ? QByteArray() : "Content-Encoding: " + encoding + "\r\n") +
		    "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
		    body;
		socket->write(answer);
		// Closes only after the written bytes have gone out, so the answer is not cut short.
		socket->disconnectFromHost();
	}
	QHash<QTcpSocket *, QByteArray> partial;
};

// text in gzip form, as a server sends it whatever the request asked for
QByteArray gzipped(const QByteArray &text)
{
	z_stream z = {};
	// A window size of 15 bits plus 16 tells zlib to write a gzip header and trailer instead of
	// its own.
	deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
	// deflateBound() gives the largest size the result can have, so the single deflate() call with
	// Z_FINISH has room to complete. The buffer is cut to the real length afterwards.
	QByteArray out(int(deflateBound(&z, text.size())), '\0');
	z.next_in = (Bytef *)text.constData();
	z.avail_in = text.size();
	z.next_out = (Bytef *)out.data();
	z.avail_out = out.size();
	deflate(&z, Z_FINISH);
	out.resize(int(z.total_out));
	deflateEnd(&z);
	return out;
}

// The request's header of that name, lower case, as the server saw it.
QByteArray header(const QByteArray &request, const QByteArray &name)
{
	// The name must be passed in lower case. The first match wins, trimmed() drops the carriage
	// return that the split leaves, and a missing header gives an empty array.
	for (const QByteArray &line : request.split('\n')) {
		const int colon = line.indexOf(':');
		if (colon > 0 && line.left(colon).trimmed().toLower() == name)
			return line.mid(colon + 1).trimmed();
	}
	return QByteArray();
}

class Geocoding : public SettingsTest
{
      protected:
	void SetUp() override
	{
		SettingsTest::SetUp();
		put("geocoding/service_url", service.address());
		// Positions are in millionths of a degree: 48123456 is 48.123456 degrees. The lookups
		// below pass the same position.
		site = create_dive_site_with_gps("Reef", degrees_t{48123456}, degrees_t{11500000}, 0);
	}
	void TearDown() override
	{
		delete_dive_site(site);
		SettingsTest::TearDown();
	}
	// A missing site and a site without notes both read as an empty string.
	std::string notes() const
	{
		struct dive_site *ds = get_dive_site_by_uuid(site);
		return ds && ds->notes ? ds->notes : "";
	}
	void set_notes(const char *text)
	{
		struct dive_site *ds = get_dive_site_by_uuid(site);
		// The site owns its notes as a heap string, so the old one is freed and the new one is a
		// copy from strdup(). The site must exist.
		free(ds->notes);
		ds->notes = strdup(text);
	}
	// A lookup with a short time limit, so a silent server does not hold the test up.
	int lookup(uint32_t uuid)
	{
		return reverse_geo_lookup(degrees_t{48123456}, degrees_t{11500000}, uuid, 2000);
	}

	FakeService service;
	uint32_t site = 0;
};

TEST_F(Geocoding, CountryIsNotedOncePerLookup)
{
	service.body = R"({"place_id":1,"address":{"country":"Deutschland","state":"Bayern"}})";
	set_notes("Reef wall");
	EXPECT_EQ(lookup(site), 0);
	EXPECT_EQ(notes(), "Reef wall\ncountrytag: Deutschland");
	// This second lookup finds the tag already there and still adds its own line: nothing filters
	// out repeats.
	reverseGeoLookup(degrees_t{48123456}, degrees_t{11500000}, site);
	EXPECT_EQ(notes(), "Reef wall\ncountrytag: Deutschland\ncountrytag: Deutschland");
	EXPECT_EQ(service.requests.size(), 2);
}

TEST_F(Geocoding, RequestCarriesPositionLanguageAndUserAgent)
{
	service.body = R"({"address":{"country":"Deutschland"}})";
	ASSERT_EQ(lookup(site), 0);
	ASSERT_EQ(service.requests.size(), 1);
	QList<QByteArray> lines = service.requests[0].split('\n');
	QByteArray requestLine = lines[0].trimmed();
	ASSERT_TRUE(requestLine.startsWith("GET ")) << requestLine.constData();
	// Cuts the target out of "GET /path?query HTTP/1.1": it starts after the four characters of
	// "GET " and ends at the last space.
	QUrl url(QString::fromLatin1(requestLine.mid(4, requestLine.lastIndexOf(' ') - 4)));
	EXPECT_EQ(url.path(), "/nominatim/v1/reverse.php");
	// The position goes out with six significant digits: 48.123456 becomes 48.1235 and 11.500000
	// becomes 11.5.
	EXPECT_EQ(url.query(),
		  QString("format=json&accept-language=%1&lat=48.1235&lon=11.5").arg(uiLanguage(nullptr)));
	QHash<QByteArray, QByteArray> headers;
	for (const QByteArray &line : lines.mid(1)) {
		int colon = line.indexOf(':');
		if (colon > 0)
			headers[line.left(colon).toLower()] = line.mid(colon + 1).trimmed();
	}
	EXPECT_EQ(headers["accept"], "text/json");
	EXPECT_EQ(headers["user-agent"], getUserAgent().toUtf8());
}

TEST_F(Geocoding, AnswersThatChangeNothing)
{
	// The first three answers fail with -1, the server error by its status alone, since its body
	// is valid. The last two are valid JSON without a usable country: they count as success and
	// add a tag with nothing after it.
	struct {
		const char *name;
		QByteArray status;
		QByteArray body;
		int result;
		const char *notes;
	} cases[] = {
	    {"HTML error page", "200 OK", "<html><body>Bad gateway</body></html>", -1, "before"},
	    {"empty body", "200 OK", "", -1, "before"},
	    {"server error", "500 Internal Server Error", R"({"address":{"country":"X"}})", -1, "before"},
	    {"no address", "200 OK", R"({"error":"Unable to geocode"})", 0, "before\ncountrytag: "},
	    {"country of another type", "200 OK", R"({"address":{"country":7}})", 0, "before\ncountrytag: "},
	};
	for (const auto &c : cases) {
		set_notes("before");
		service.status = c.status;
		service.body = c.body;
		EXPECT_EQ(lookup(site), c.result) << c.name;
		EXPECT_EQ(notes(), c.notes) << c.name;
	}
}

TEST_F(Geocoding, UnknownSiteStillAsks)
{
	service.body = R"({"address":{"country":"Deutschland"}})";
	set_notes("before");
	EXPECT_EQ(lookup(site + 12345), 0);
	EXPECT_EQ(service.requests.size(), 1);
	EXPECT_EQ(notes(), "before");
}

TEST_F(Geocoding, SilentServiceRunsIntoTheTimeLimit)
{
	service.silent = true;
	set_notes("before");
	EXPECT_EQ(reverse_geo_lookup(degrees_t{48123456}, degrees_t{11500000}, site, 300), -1);
	EXPECT_EQ(service.requests.size(), 1);
	EXPECT_EQ(notes(), "before");
}

// A hostile or broken service: an answer that inflates to far more than any answer of the
// service, or a country name of megabytes. Neither reaches the notes whole.
TEST_F(Geocoding, OversizedAnswersAreBounded)
{
	const QByteArray huge(3 * 1024 * 1024, 'A');
	const QByteArray bomb =
	    gzipped(R"({"address":{"country":")" + QByteArray(64 * 1024 * 1024, ' ') + "\"}}");
	// The small gzip answer fails like the huge one, which shows that compressed bodies are not
	// unpacked at all, whatever their size. The plain 3 MB name is accepted but cut to 100
	// characters.
	struct {
		const char *name;
		QByteArray encoding;
		QByteArray body;
		int result;
		std::string notes;
	} cases[] = {
	    // kept as it came: not JSON, so nothing is written
	    {"gzip bomb", "gzip", bomb, -1, "before"},
	    {"gzip country", "gzip", gzipped(R"({"address":{"country":"Malta"}})"), -1, "before"},
	    {"3 MB country name", "", R"({"address":{"country":")" + huge + "\"}}", 0,
	     "before\ncountrytag: " + std::string(100, 'A')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		set_notes("before");
		// The server lives on through all cases, so the list is emptied to make entry 0 this
		// case's request.
		service.requests.clear();
		service.encoding = c.encoding;
		service.body = c.body;
		EXPECT_EQ(lookup(site), c.result);
		EXPECT_EQ(notes(), c.notes);
		ASSERT_EQ(service.requests.size(), 1);
		EXPECT_EQ(header(service.requests[0], "accept-encoding"), "identity");
	}
}

TEST_F(Geocoding, ServiceAddressSetting)
{
	EXPECT_EQ(geocoding_service_url(), service.address());
	put("geocoding/service_url", service.address() + "/");
	EXPECT_EQ(geocoding_service_url(), service.address());
	put("geocoding/service_url", "");
	EXPECT_EQ(geocoding_service_url(), QString(default_geocoding_service_url));

	// an address that is not http(s) is never asked
	put("geocoding/service_url", "file:///etc");
	set_notes("before");
	EXPECT_EQ(lookup(site), -1);
	EXPECT_EQ(notes(), "before");
}

TEST_F(Geocoding, RefusedConnectionIsAFailure)
{
	// The port is read before close(), after which serverPort() would give 0. Nothing listens
	// there any more, so the connection is refused.
	quint16 port = service.serverPort();
	service.close();
	put("geocoding/service_url", QString("http://127.0.0.1:%1").arg(port));
	set_notes("before");
	EXPECT_EQ(lookup(site), -1);
	EXPECT_EQ(notes(), "before");
}

} // namespace

// Runs before main(), so the environment is registered before the tests start. GoogleTest takes
// ownership of the object and deletes it.
static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());
