/*
 * Looks up the place and ocean names for the position of displayed_dive_site on a worker thread
 * and writes them into that site's taxonomy. start() copies the settings, language and user agent
 * into members, and run() works from these copies. run() sends two requests in a fixed order: the
 * place answer rebuilds the taxonomy and keeps only its ocean entry, then the ocean answer
 * replaces or appends that entry. When either answer changed something, the dive list is marked as
 * changed through the application object's event queue.
 */
#include "core/geo/reversegeolookupthread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>
#include <algorithm>
#include <stdlib.h>
#include <string.h>

#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/qthelper-net.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/translation.h"
#include "core/webrequest.h"

const char *const default_lookup_service_url = "https://places.tolvenmark.org";

// No place or ocean name comes near this; a longer one is not a name.
static const int max_name_length = 1000;

QString lookup_service_url()
{
	return web_service_address(geocoding_keys::group, geocoding_keys::lookup_url,
				   default_lookup_service_url);
}

// Trimming makes an account of blanks only come out empty, which run() takes as lookup switched
// off.
QString lookup_account()
{
	QSettings s;
	return s
	    .value(QStringLiteral("%1/%2").arg(QLatin1String(geocoding_keys::group),
					       QLatin1String(geocoding_keys::lookup_account)))
	    .toString()
	    .trimmed();
}

ReverseGeoLookupThread::ReverseGeoLookupThread(QObject *parent) : QThread(parent) {}

// Created on the first call; the one instance serves all callers, so its running check covers
// lookups started from different places.
ReverseGeoLookupThread *ReverseGeoLookupThread::instance()
{
	static ReverseGeoLookupThread *self = new ReverseGeoLookupThread;
	return self;
}

void ReverseGeoLookupThread::start()
{
	// The members below are read by run() while it works, so they must not change until it has
	// ended. A call during a lookup is dropped, not queued.
	if (isRunning()) {
		qDebug() << "a place name lookup is running already";
		return;
	}
	m_service = lookup_service_url();
	m_account = lookup_account();
	// Keeps only the part before the first separator: "en_US" and "en-US" both become "en".
	m_language = uiLanguage(nullptr).section(QRegularExpression(QStringLiteral("[-_ ]")), 0, 0);
	m_userAgent = getUserAgent().toUtf8();
	QThread::start();
}

namespace
{

struct taxonomy no_entry()
{
	return taxonomy{TC_NONE, nullptr, GEOCODED};
}

// The copy is on the C heap and belongs to the taxonomy entry, which releases it with free(). An
// empty text becomes a null value.
char *name_copy(const QString &text)
{
	return text.isEmpty() ? nullptr : strdup(text.toUtf8().constData());
}

// The fields of the first place, or why the answer is not one: every name the taxonomy takes
// must be a text of a sensible length.
bool read_place(const QJsonValue &value, QJsonObject &place, QString &why)
{
	if (!value.isObject()) {
		why = QStringLiteral("the place is not an object");
		return false;
	}
	place = value.toObject();
	// The category number is also the index into taxonomy_api_names. All fields are checked here
	// before the taxonomy is touched, so a bad answer leaves the old names in place.
	for (int cat = TC_COUNTRY; cat <= TC_ADMIN_L3; cat++) {
		const QJsonValue field = place.value(QLatin1String(taxonomy_api_names[cat]));
		// A missing field is fine, but a JSON null is not "undefined": it fails the text check
		// below and rejects the whole place.
		if (field.isUndefined())
			continue;
		if (!field.isString() || field.toString().size() > max_name_length) {
			why = QStringLiteral("%1 is not a name").arg(QLatin1String(taxonomy_api_names[cat]));
			return false;
		}
	}
	return true;
}

// Keeps only the ocean, first, and puts the place's names after it.
void rebuild_taxonomy(struct taxonomy_data &t, const QJsonObject &place)
{
	struct taxonomy ocean = no_entry();
	bool haveOcean = false;
	if (!t.category) {
		t.category = alloc_taxonomy();
		if (!t.category)
			exit(1);
	} else {
		// Keeps the loop inside the array even when the stored count is negative or too large.
		const int n = std::min(std::max(t.nr, 0), (int)TC_NR_CATEGORIES);
		const int k = taxonomy_index_for_category(&t, TC_OCEAN);
		// every name that does not survive is released, also the one the ocean moves onto
		for (int i = 0; i < n; i++) {
			// The ocean's text is moved, not copied: its pointer is saved and the old entry
			// blanked, so just one entry owns it. With country, ocean, local name stored, the
			// ocean ends at index 0 and new names start at 1.
			if (i == k) {
				ocean = t.category[i];
				haveOcean = true;
			} else {
				free(t.category[i].value);
			}
			t.category[i] = no_entry();
		}
	}
	int nr = 0;
	if (haveOcean)
		t.category[nr++] = ocean;
	for (int cat = TC_COUNTRY; cat <= TC_ADMIN_L3; cat++) {
		const QString key = QLatin1String(taxonomy_api_names[cat]);
		// Missing names leave no gap, while an empty one still takes an entry, with a null value.
		if (!place.contains(key))
			continue;
		struct taxonomy &e = t.category[nr++];
		e.category = cat;
		e.origin = GEOCODED;
		e.value = name_copy(place.value(key).toString());
	}
	t.nr = nr;
	const int local = taxonomy_index_for_category(&t, TC_LOCALNAME);
	// Without a third-level name from the service, the local name fills in, marked GEOCOPIED. It
	// gets its own copy, so that each entry can be freed separately.
	if (local >= 0 && taxonomy_index_for_category(&t, TC_ADMIN_L3) < 0) {
		struct taxonomy &e = t.category[t.nr++];
		e.category = TC_ADMIN_L3;
		e.origin = GEOCOPIED;
		e.value = t.category[local].value ? strdup(t.category[local].value) : nullptr;
	}
}

// True when the ocean was written; a full taxonomy takes no new entry.
bool set_ocean(struct taxonomy_data &t, const QString &name)
{
	if (!t.category) {
		t.category = alloc_taxonomy();
		if (!t.category)
			exit(1);
		t.nr = 0;
	}
	const int existing = taxonomy_index_for_category(&t, TC_OCEAN);
	// With four entries, an ocean at index 0 is overwritten and the count stays 4; without one,
	// the ocean goes to index 4 and the count becomes 5.
	const int target = existing >= 0 ? existing : t.nr;
	if (target < 0 || target >= TC_NR_CATEGORIES)
		return false;
	struct taxonomy &e = t.category[target];
	// Only an existing entry owns a text; a slot beyond the count holds nothing to free.
	if (existing >= 0)
		free(e.value);
	e.category = TC_OCEAN;
	e.origin = GEOCODED;
	e.value = name_copy(name);
	if (target == t.nr)
		t.nr++;
	return true;
}

} // namespace

void ReverseGeoLookupThread::run()
{
	if (m_account.isEmpty()) {
		qWarning() << "place name lookup is off: no account name for the lookup service is set"
			   << "(setting"
			   << QStringLiteral("%1/%2").arg(QLatin1String(geocoding_keys::group),
							  QLatin1String(geocoding_keys::lookup_account))
			   << ")";
		return;
	}
	const QUrl base(m_service);
	// The query carries the account name and the site's position, so an address without https is
	// refused before anything is sent.
	if (!is_https_url(base)) {
		report_error("Not looking up place names at %s: the service needs an https address",
			     qPrintable(m_service));
		return;
	}
	const QByteArray domain = base.host().toUtf8();
	struct dive_site &ds = displayed_dive_site;
	// Microdegrees become degrees with six significant digits: 47123456 gives 47.1235. All four
	// texts go into one arg() call, because chained calls could take a percent escape in the
	// encoded account for a placeholder.
	const QString query = QStringLiteral("lang=%1&lat=%2&lng=%3&radius=50&username=%4")
				  .arg(m_language, QString::number(ds.latitude.udeg / 1000000.0, 'g', 6),
				       QString::number(ds.longitude.udeg / 1000000.0, 'g', 6),
				       QString::fromLatin1(QUrl::toPercentEncoding(m_account)));
	// Created inside run() so that it belongs to this thread, where its requests are made.
	QNetworkAccessManager manager;
	QNetworkRequest request;
	request.setRawHeader("Accept", "text/json");
	request.setRawHeader("User-Agent", m_userAgent);
	ask_uncompressed(request);
	// Redirects are not followed, so the query goes only to the address checked above.
	request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
	auto ask = [&](const char *path) {
		QUrl url(m_service + QLatin1String(path));
		url.setQuery(query);
		request.setUrl(url);
		return wait_for_answer(manager.get(request), web_wait_ms(WebWait::Lookup));
	};
	bool changed = false;
	// A timeout or an empty place list still lets the ocean request go out; other failures of the
	// first request end the lookup.
	bool goOn = true;

	const WebAnswer place = ask("/findNearbyPlaceNameJSON");
	if (place.timedOut) {
		report_error("timeout accessing %s", domain.constData());
	} else if (place.error != QNetworkReply::NoError) {
		report_error("got error accessing %s: %s", domain.constData(), qPrintable(place.errorText));
		goOn = false;
	} else if (!place.success()) {
		goOn = false;
	} else {
		QJsonParseError parseError;
		const QJsonDocument doc = QJsonDocument::fromJson(place.body, &parseError);
		// Missing or mistyped levels give an empty array, so reading before the parse check below
		// does no harm.
		const QJsonArray geonames = doc.object().value(QStringLiteral("geonames")).toArray();
		QJsonObject fields;
		QString why;
		if (parseError.error != QJsonParseError::NoError) {
			report_error("error parsing %s response: %s", domain.constData(),
				     qPrintable(parseError.errorString()));
			goOn = false;
		} else if (geonames.isEmpty()) {
			// A point at sea may have no place nearby, so this does not stop the ocean request.
			// The stored names stay as they are.
			report_error("%s did not provide reverse lookup information", domain.constData());
			qDebug() << "no reverse geo lookup; geonames returned\n" << place.body;
		} else if (!read_place(geonames.at(0), fields, why)) {
			report_error("error parsing %s response: %s", domain.constData(), qPrintable(why));
			goOn = false;
		} else {
			rebuild_taxonomy(ds.taxonomy, fields);
			changed = true;
		}
	}

	if (goOn) {
		const WebAnswer ocean = ask("/oceanJSON");
		if (ocean.timedOut) {
			report_error("timeout accessing %s", domain.constData());
		} else if (ocean.error != QNetworkReply::NoError) {
			report_error("got error accessing oceans API of %s: %s", domain.constData(),
				     qPrintable(ocean.errorText));
		} else if (ocean.success()) {
			QJsonParseError parseError;
			const QJsonDocument doc = QJsonDocument::fromJson(ocean.body, &parseError);
			// An answer without an ocean name is no error and leaves the stored ocean alone; a
			// name of another type or too long is reported.
			const QJsonValue name = doc.object()
						    .value(QStringLiteral("ocean"))
						    .toObject()
						    .value(QStringLiteral("name"));
			if (parseError.error != QJsonParseError::NoError) {
				report_error("error parsing %s response: %s", domain.constData(),
					     qPrintable(parseError.errorString()));
			} else if (!name.isUndefined() &&
				   (!name.isString() || name.toString().size() > max_name_length)) {
				report_error("error parsing %s response: %s", domain.constData(),
					     "the ocean's name is not a name");
			} else if (name.isString() && set_ocean(ds.taxonomy, name.toString())) {
				changed = true;
			}
		}
	}

	// The flag belongs to the user interface thread; it sees it before finished() arrives.
	if (changed) {
		// Without an application object there is no queue to post to, so the flag is set directly
		// from this thread.
		if (QCoreApplication::instance())
			QMetaObject::invokeMethod(
			    QCoreApplication::instance(), [] { mark_divelist_changed(true); },
			    Qt::QueuedConnection);
		else
			mark_divelist_changed(true);
	}
}
