#include "standins.h"

QMLManager *QMLManager::m_instance = nullptr;

QMLManager::QMLManager(QObject *parent) : QObject(parent)
{
	m_instance = this;
}

QMLManager::~QMLManager()
{
	if (m_instance == this)
		m_instance = nullptr;
}

QMLManager *QMLManager::instance()
{
	return m_instance;
}

void QMLManager::setDevicePixelRatio(qreal, QScreen *) {}

void QMLManager::screenChanged(QScreen *) {}

QMLProfile::QMLProfile(QQuickItem *parent) : QQuickItem(parent) {}

DCDeviceData::DCDeviceData(QObject *parent) : QObject(parent) {}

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

void fill_profile_color() {}

GpsLocation *GpsLocation::instance()
{
	static GpsLocation *location = new GpsLocation;
	return location;
}

QMap<qint64, gpsTracker> GpsLocation::currentGPSInfo() const
{
	return m_trackers;
}
