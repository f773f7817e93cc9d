#ifndef TESTS_SUPPORT_TESTPOSITIONSOURCE_H
#define TESTS_SUPPORT_TESTPOSITIONSOURCE_H

// A position source whose positions and errors the test emits, in place of the platform's:
//
//   GpsLocation::setSourceFactory(TestPositionSource::factory());
//   ... TestPositionSource::last->send(27.5, 34.25, secondsSince1970);
#include <QDateTime>
#include <QGeoCoordinate>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QList>

#include "core/geo/gpslocation.h"

class TestPositionSource : public QGeoPositionInfoSource
{
      public:
	explicit TestPositionSource(QObject *parent, PositioningMethods methods)
	    : QGeoPositionInfoSource(parent), methods(methods)
	{
		last = this;
	}
	~TestPositionSource() override
	{
		if (last == this)
			last = nullptr;
	}
	// A factory for GpsLocation; without satellite positioning the service counts as having none.
	static GpsLocation::SourceFactory factory(PositioningMethods methods = SatellitePositioningMethods)
	{
		return [methods](QObject *parent) { return new TestPositionSource(parent, methods); };
	}

	QGeoPositionInfo lastKnownPosition(bool = false) const override { return QGeoPositionInfo(); }
	PositioningMethods supportedPositioningMethods() const override { return methods; }
	int minimumUpdateInterval() const override { return 0; }
	Error error() const override { return NoError; }
	void startUpdates() override { switches << true; }
	void stopUpdates() override { switches << false; }
	void requestUpdate(int = 0) override { requests++; }

	void send(double latitude, double longitude, qint64 secondsSince1970)
	{
		emit positionUpdated(
		    QGeoPositionInfo(QGeoCoordinate(latitude, longitude),
				     QDateTime::fromSecsSinceEpoch(secondsSince1970, Qt::UTC)));
	}
	void fail() { emit QGeoPositionInfoSource::error(AccessError); }

	PositioningMethods methods;
	QList<bool> switches; // startUpdates (true) and stopUpdates (false), in order
	int requests = 0;
	static inline TestPositionSource *last = nullptr;
};

// A fix as the store keeps it, micro-degrees, for tests that fill the store themselves.
inline gpsTracker stored_fix(qint64 when, int lat, int lon, const char *name = "")
{
	gpsTracker gt;
	gt.when = when;
	gt.latitude.udeg = lat;
	gt.longitude.udeg = lon;
	gt.name = QString::fromUtf8(name);
	return gt;
}

// The GPS web service's answer with n fixes a minute apart from the time first (seconds since 1970,
// the service's wall-clock time), unnamed, at latitude i % 90 and the longitude its negative.
inline QByteArray gps_download_answer(int n, qint64 first)
{
	QByteArray fixes = R"({"download": "ok", "dives": [)";
	for (int i = 0; i < n; i++) {
		const QDateTime t = QDateTime::fromSecsSinceEpoch(first + i * 60, Qt::UTC);
		fixes += (i ? "," : "") +
			 QStringLiteral(R"({"date":"%1","time":"%2","latitude":"%3","longitude":"-%3"})")
			     .arg(t.toString("yyyy-M-d"), t.toString("H:m:s"))
			     .arg(i % 90)
			     .toLatin1();
	}
	return fixes + "]}";
}

#endif
