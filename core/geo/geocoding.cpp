#include "core/geo/geocoding.h"

#include "core/divesite.h"
#include "core/membuffer.h"
#include "core/qthelper-net.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/translation.h"
#include "core/webrequest.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

const char *const default_geocoding_service_url = "https://nominatim.tolvenmark.org";

static const int max_country_length = 100;

QString geocoding_service_url()
{
	return web_service_address(geocoding_keys::group, geocoding_keys::service_url,
				   default_geocoding_service_url);
}

// The answer body, or an empty array on a network error or when the time limit ran out.
static QByteArray fetch(const QUrl &url, int timeout_ms)
{
	QNetworkAccessManager manager;
	QNetworkRequest request(url);
	request.setRawHeader("Accept", "text/json");
	request.setRawHeader("User-Agent", getUserAgent().toUtf8());
	ask_uncompressed(request);
	WebAnswer answer = wait_for_answer(manager.get(request), timeout_ms);
	if (answer.timedOut)
		qDebug() << "reverse geocoding timed out";
	else if (!answer.answered())
		qDebug() << "reverse geocoding failed:" << answer.errorText;
	else
		return answer.body;
	return QByteArray();
}

int reverse_geo_lookup(degrees_t latitude, degrees_t longitude, uint32_t uuid, int timeout_ms)
{
	QUrl url(geocoding_service_url() + "/nominatim/v1/reverse.php");
	// %g-style numbers with a point, whatever the locale; one arg() call, so that nothing
	// substituted is read as a placeholder again
	QString query = QStringLiteral("format=json&accept-language=%1&lat=%2&lon=%3")
			    .arg(uiLanguage(nullptr), QString::number(latitude.udeg / 1000000.0, 'g', 6),
				 QString::number(longitude.udeg / 1000000.0, 'g', 6));
	url.setQuery(query);
	if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
		qDebug() << "reverse geocoding: unusable service address" << url.toString();
		return -1;
	}

	QByteArray body = fetch(url, timeout_ms);
	QJsonParseError error;
	QJsonDocument doc = QJsonDocument::fromJson(body, &error);
	if (error.error != QJsonParseError::NoError) {
		qDebug() << error.errorString();
		return -1;
	}
	// no country's name comes near this; a longer one is not written whole into the notes
	QString country =
	    doc.object().value("address").toObject().value("country").toString().left(max_country_length);
	qDebug() << "found country:" << country;

	struct dive_site *ds = get_dive_site_by_uuid(uuid);
	if (ds)
		ds->notes = add_to_string(ds->notes, "countrytag: %s", country.toUtf8().constData());
	return 0;
}

void reverseGeoLookup(degrees_t latitude, degrees_t longitude, uint32_t uuid)
{
	reverse_geo_lookup(latitude, longitude, uuid, web_wait_ms(WebWait::Service));
}
