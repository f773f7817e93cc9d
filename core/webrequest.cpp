/*
 * Bounds the wait for a web service in time and size and turns the outcome into one record. The
 * wait runs a nested event loop that ends on finish, timeout or too many bytes; afterwards the
 * outcome is sorted in that order of urgency: too large, still running, finished. The wait lengths
 * are atomics, so one thread may change them while another reads.
 */
#include "core/webrequest.h"

#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <atomic>

namespace
{

// By WebWait: Service, Lookup, Account.
const int default_ms[] = {10000, 5000, 5000};

// The lookups read these on their own thread.
std::atomic<int> wait_ms[] = {{default_ms[0]}, {default_ms[1]}, {default_ms[2]}};

} // namespace

int web_wait_ms(WebWait which)
{
	return wait_ms[int(which)].load();
}

void set_web_wait_ms(WebWait which, int ms)
{
	wait_ms[int(which)] = ms > 0 ? ms : default_ms[int(which)];
}

void ask_uncompressed(QNetworkRequest &request)
{
	request.setRawHeader("Accept-Encoding", "identity");
}

WebAnswer wait_for_answer(QNetworkReply *reply, int ms)
{
	WebAnswer answer;
	QEventLoop loop;
	QTimer timer;
	timer.setSingleShot(true);
	QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
	QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
	QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
		if (received > max_web_answer_bytes) {
			answer.tooLarge = true;
			loop.quit();
		}
	});
	// A reply that has already finished sends no further signal, so the loop would sit out the
	// whole timeout.
	if (!reply->isFinished()) {
		timer.start(ms);
		loop.exec();
	}
	// Comes before abort(), whose signals would otherwise still reach the loop and the lambda that
	// writes to answer.
	QObject::disconnect(reply, nullptr, &loop, nullptr);
	reply->deleteLater();
	if (answer.tooLarge) {
		reply->abort();
		answer.error = QNetworkReply::OperationCanceledError;
		answer.errorText =
		    QStringLiteral("the answer is larger than %1 bytes").arg(max_web_answer_bytes);
		return answer;
	}
	if (!reply->isFinished()) {
		answer.timedOut = true;
		reply->abort();
		return answer;
	}
	answer.error = reply->error();
	answer.errorText = reply->errorString();
	// Without a status the attribute is an invalid variant, which toInt() turns into 0.
	answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
	answer.body = reply->read(max_web_answer_bytes);
	return answer;
}

QString web_service_address(const char *group, const char *key, const char *fallback)
{
	QSettings s;
	QString url = s.value(QStringLiteral("%1/%2").arg(QLatin1String(group), QLatin1String(key)))
			  .toString()
			  .trimmed();
	if (url.isEmpty())
		url = QString::fromUtf8(fallback);
	// Repeats because one chop is not enough: "host//" becomes "host".
	while (url.endsWith(QLatin1Char('/')))
		url.chop(1);
	return url;
}

bool is_https_url(const QUrl &url)
{
	return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}
