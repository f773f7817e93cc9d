// The place-name and ocean lookup that fills the taxonomy of the displayed dive site from its
// position, on a thread of its own so that the two requests do not hold up the user interface.
#ifndef CORE_GEO_REVERSEGEOLOOKUPTHREAD_H
#define CORE_GEO_REVERSEGEOLOOKUPTHREAD_H

#include <QByteArray>
#include <QString>
#include <QThread>

// The services' address (scheme and host): the setting "geocoding/lookup_url", else this default.
extern const char *const default_lookup_service_url;
QString lookup_service_url();
// The account name the services know the program by: the setting "geocoding/lookup_account". It
// has no default: without one the lookup does not run.
QString lookup_account();

class ReverseGeoLookupThread : public QThread
{
	Q_OBJECT
      public:
	static ReverseGeoLookupThread *instance();

	// Takes the settings, the interface language and the user agent on the caller's thread (they
	// touch the preferences), then runs the lookup for displayed_dive_site on this thread. The
	// caller leaves that site alone until finished().
	void start();

      protected:
	void run() override;

      private:
	explicit ReverseGeoLookupThread(QObject *parent = nullptr);

	QString m_service;
	QString m_account;
	QString m_language;
	QByteArray m_userAgent;
};

#endif
