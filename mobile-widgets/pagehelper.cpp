/*
 * Builds web addresses and a registration text for the pages, and frees visual items left without
 * an owner. Both kinds of address take their host from the settings or a built-in default and then
 * get a path; an unusable setting gives an invalid URL that passes through unchanged.
 */
#include "pagehelper.h"

#include <QPointer>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QVector>

namespace
{

// Deployment settings: where the web map and the project's web site live.
const char *const deploymentGroup = "Deployment";
const char *const mapHostKey = "map_host";
const char *const webSiteKey = "web_site";
const char *const defaultMapHost = "https://www.google.com";
const char *const defaultWebSite = "https://tolvenmarkdivelog.org";

// An https or http address without path, or an invalid URL.
QUrl host_setting(const char *key, const char *fallback)
{
	QSettings s;
	s.beginGroup(deploymentGroup);
	QUrl host(s.value(key, QString::fromLatin1(fallback)).toString(), QUrl::StrictMode);
	if (!host.isValid() || host.host().isEmpty() ||
	    (host.scheme() != QLatin1String("https") && host.scheme() != QLatin1String("http")))
		return QUrl();
	return host;
}

QUrl with_path(QUrl host, const QString &path)
{
	if (!host.isValid())
		return QUrl();
	// The host is a copy, and any path it came with is replaced.
	host.setPath(path);
	return host;
}

} // namespace

PageHelper::PageHelper(QObject *parent) : QObject(parent) {}

QUrl PageHelper::mapUrl(const QString &location) const
{
	// Only two decimal numbers: latitude and longitude separated by a blank.
	static const QRegularExpression coordinates(
	    QStringLiteral("^-?\\d{1,3}(\\.\\d+)? -?\\d{1,3}(\\.\\d+)?$"));
	if (!coordinates.match(location).hasMatch())
		return QUrl();
	const QStringList parts = location.split(QLatin1Char(' '));
	// The pattern guarantees exactly two parts but lets three digits through, so 95 or 200 as a
	// latitude is refused only here.
	if (qAbs(parts[0].toDouble()) > 90.0 || qAbs(parts[1].toDouble()) > 180.0)
		return QUrl();
	return with_path(
	    host_setting(mapHostKey, defaultMapHost),
	    QStringLiteral("/maps/place/%1/@%1,5000m/data=!3m1!1e3!4m2!3m1!1s0x0:0x0").arg(location));
}

QUrl PageHelper::webSiteUrl(const QString &path) const
{
	return with_path(host_setting(webSiteKey, defaultWebSite), path);
}

QString PageHelper::registrationText(const QString &email) const
{
	QString forum = webSiteUrl(QStringLiteral("/user-forum/")).toString();
	// Both markers are filled in one call, so an email that itself contains %2 is not expanded.
	return tr("Thank you for registering with Tolvenmark. We sent <b>%1</b> a PIN code to complete the "
		  "registration. If you do not receive an email from us within 15 minutes, please check "
		  "the correct spelling of your email address and your spam box first.<br/><br/>In case "
		  "of any problems regarding cloud account setup, please contact us at our user forum "
		  "(%2).<br/><br/>")
	    .arg(email.toHtmlEscaped(), forum.toHtmlEscaped());
}

void PageHelper::freeOwnerless(QQuickItem *header)
{
	if (!header)
		return;
	QVector<QPointer<QQuickItem>> ownerless;
	// Walks the whole visual tree below the header with a stack. Children of an ownerless item are
	// searched too, since they may have no owner either.
	QVector<QQuickItem *> pending = header->childItems().toVector();
	while (!pending.isEmpty()) {
		QQuickItem *item = pending.takeLast();
		if (!item->parent())
			ownerless.append(item);
		pending += item->childItems().toVector();
	}
	if (ownerless.isEmpty())
		return;
	// Checked once the header's own destruction is over: what its parts free is gone by then.
	connect(header, &QObject::destroyed, this, [ownerless] {
		// Runs from the event loop. Items already freed have become null in their QPointer, and
		// those that gained an owner or a visual parent meanwhile are kept.
		QTimer::singleShot(0, [ownerless] {
			for (const QPointer<QQuickItem> &item : ownerless)
				if (item && !item->parent() && !item->parentItem())
					item->deleteLater();
		});
	});
}
