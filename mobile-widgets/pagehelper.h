#ifndef MOBILE_WIDGETS_PAGEHELPER_H
#define MOBILE_WIDGETS_PAGEHELPER_H

// What the pages need built or checked in C++ beside the controller: addresses on the web, from
// the deployment settings, and the registration text. A singleton of the module for the pages.
#include <QObject>
#include <QString>
#include <QUrl>

class QQuickItem;

class PageHelper : public QObject
{
	Q_OBJECT
      public:
	explicit PageHelper(QObject *parent = nullptr);

	// The web map place page of "latitude longitude" in decimal degrees; invalid for anything else.
	Q_INVOKABLE QUrl mapUrl(const QString &location) const;
	// A page of the project's web site.
	Q_INVOKABLE QUrl webSiteUrl(const QString &path) const;
	// The start page's text after a registration: rich text with the e-mail escaped.
	Q_INVOKABLE QString registrationText(const QString &email) const;
	// Once the header is gone, the items in it that had no owner and were left behind are freed
	// (the framework's tool bar leaves its overflow button so, with its menu).
	Q_INVOKABLE void freeOwnerless(QQuickItem *header);
};

#endif
