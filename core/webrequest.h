// One way to wait for the answer of a web service (the GPS web service, the cloud's web user id,
// the place lookups), the bounds of every such wait, and the service addresses from the settings.
#ifndef CORE_WEBREQUEST_H
#define CORE_WEBREQUEST_H

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

class QNetworkRequest;
class QUrl;

// Service: the GPS web service, the web user id and the country lookup (10 s).
// Lookup: each of the place-name and ocean lookups (5 s).
// Account: the cloud account check (5 s).
enum class WebWait { Service, Lookup, Account };
int web_wait_ms(WebWait which);
// For tests, which cannot wait ten seconds for every silent server, nor get every answer within
// the default on a loaded machine. 0 or less restores the default.
void set_web_wait_ms(WebWait which, int ms);

// Qt inflates a compressed answer whole before any size limit sees it: a small body could become
// gigabytes. Every answer is asked for as it is, so the limits below count what is kept.
void ask_uncompressed(QNetworkRequest &request);

// A larger answer is cut off and counts as failed: no answer of these services comes near it.
constexpr qint64 max_web_answer_bytes = 4 * 1024 * 1024;

// What became of one request.
struct WebAnswer {
	bool timedOut = false;
	bool tooLarge = false;
	QNetworkReply::NetworkError error = QNetworkReply::NoError;
	QString errorText;
	int status = 0; // HTTP status, 0 when none arrived
	QByteArray body;

	bool answered() const { return !timedOut && error == QNetworkReply::NoError; }
	bool success() const { return answered() && status >= 200 && status <= 299; }
};

// Waits in a nested event loop of the calling thread until the reply finishes or ms pass. A reply
// still running then is aborted without telling the loop, so that a late answer reaches nobody.
// The reply is handed to deferred deletion; it stays readable until control returns to the
// event loop.
WebAnswer wait_for_answer(QNetworkReply *reply, int ms);

// A service address from the settings store ("<group>/<key>"), or the fallback when there is
// none; white space and trailing slashes removed.
QString web_service_address(const char *group, const char *key, const char *fallback);

// Only https with a host is used for the web services: nothing is sent in clear.
bool is_https_url(const QUrl &url);

#endif
