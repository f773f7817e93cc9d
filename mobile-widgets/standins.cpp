#include "standins.h"

QMLProfile::QMLProfile(QQuickItem *parent) : QQuickItem(parent) {}

DCDeviceData::DCDeviceData(QObject *parent) : QObject(parent) {}

BTDiscovery::BTDiscovery(QObject *parent) : QObject(parent) {}

BTDiscovery *BTDiscovery::instance()
{
	static BTDiscovery *discovery = new BTDiscovery;
	return discovery;
}

DownloadThread::DownloadThread(QObject *parent) : QThread(parent) {}

void DownloadThread::run() {}

DiveImportedModel::DiveImportedModel(QObject *parent) : QAbstractTableModel(parent) {}

int DiveImportedModel::rowCount(const QModelIndex &) const
{
	return 0;
}

int DiveImportedModel::columnCount(const QModelIndex &) const
{
	return 3;
}

QVariant DiveImportedModel::data(const QModelIndex &, int) const
{
	return QVariant();
}

GpsLocation *GpsLocation::m_Instance = nullptr;

GpsLocation::GpsLocation(void (*)(const char *), QObject *parent) : QObject(parent)
{
	m_Instance = this;
}

GpsLocation::~GpsLocation()
{
	if (m_Instance == this)
		m_Instance = nullptr;
}

GpsLocation *GpsLocation::instance()
{
	static GpsLocation *empty = new GpsLocation;
	return m_Instance ? m_Instance : empty;
}

bool GpsLocation::hasInstance()
{
	return m_Instance != nullptr;
}

QMap<qint64, gpsTracker> GpsLocation::currentGPSInfo() const
{
	return m_trackers;
}
