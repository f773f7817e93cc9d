#include "core/download/downloadfromdcthread.h"

#include <QCoreApplication>
#include <QDebug>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "core/download/btdiscovery.h"
#include "core/download/connectionlistmodel.h"
#include "core/divelist.h"
#include "core/dive.h"
#include "core/gas.h"
#include "core/download/downloaded-dives.h"
#include "core/download/downloadlists.h"
#include "core/parse.h"
#include "core/download/uemis-downloader.h"
#include "core/tolvenmark-qt/divecomputersettings.h"

static QList<detected_dc> no_detected_dive_computers()
{
	return {};
}

QList<detected_dc> (*detected_dive_computers)() = no_detected_dive_computers;

DCDeviceData *DCDeviceData::m_instance = nullptr;

static void set_text(const char **field, const QString &value)
{
	free((void *)*field);
	*field = strdup(value.toUtf8().constData());
}

DCDeviceData::DCDeviceData(QObject *parent) : QObject(parent)
{
	if (m_instance) {
		qDebug() << "already have an instance of DCDevieData";
		return;
	}
	m_instance = this;
}

DCDeviceData::~DCDeviceData()
{
	if (m_instance == this)
		m_instance = nullptr;
	release_device_texts(&data);
}

DCDeviceData *DCDeviceData::instance()
{
	// Owned by a parent: a script that gets the record from a call would otherwise own it and let
	// its garbage collector delete it under the threads that use it.
	static QObject keeper;
	if (!m_instance)
		new DCDeviceData(&keeper);
	return m_instance;
}

QString DCDeviceData::vendor() const
{
	return QString::fromUtf8(data.vendor);
}

QString DCDeviceData::product() const
{
	return QString::fromUtf8(data.product);
}

QString DCDeviceData::devName() const
{
	return QString::fromUtf8(data.devname);
}

void DCDeviceData::setVendor(const QString &vendor)
{
	set_text(&data.vendor, vendor);
}

void DCDeviceData::setProduct(const QString &product)
{
	set_text(&data.product, product);
}

void DCDeviceData::setDevName(const QString &name)
{
	set_text(&data.devname, name);
}

QStringList DCDeviceData::getProductListFromVendor(const QString &vendor)
{
	return productList.value(vendor);
}

int DCDeviceData::getMatchingAddress(const QString &vendor, const QString &product)
{
	DiveComputerSettings last;
	if (last.dc_vendor() == vendor && last.dc_product() == product) {
		const QString device = last.dc_device();
		for (int i = 0; i < connectionListModel.rowCount(); i++)
			if (connectionListModel.address(i).contains(device))
				return i;
	}
	for (int i = 0; i < connectionListModel.rowCount(); i++)
		if (connectionListModel.address(i).contains(product))
			return i;
	return -1;
}

int DCDeviceData::getDetectedVendorIndex()
{
	const QString vendor = DiveComputerSettings().dc_vendor();
	if (!vendor.isEmpty() && vendorList.contains(vendor))
		return vendorList.indexOf(vendor);
	const QList<detected_dc> detected = detected_dive_computers();
	return detected.isEmpty() ? -1 : detected.first().vendorIdx;
}

int DCDeviceData::getDetectedProductIndex(const QString &currentVendorText)
{
	DiveComputerSettings last;
	const QString vendor = last.dc_vendor();
	if (!vendor.isEmpty() && vendor == currentVendorText) {
		int index = productList.value(vendor).indexOf(last.dc_product());
		if (index >= 0)
			return index;
	}
	// Only a recognised computer of the vendor shown may choose the product.
	const QList<detected_dc> detected = detected_dive_computers();
	if (detected.isEmpty() || !detected.first().descriptor ||
	    QString::fromUtf8(dc_descriptor_get_vendor(detected.first().descriptor)) != currentVendorText)
		return -1;
	return detected.first().productIdx;
}

QString DCDeviceData::getDetectedDeviceAddress(const QString &currentProductText)
{
	for (const detected_dc &dc : detected_dive_computers()) {
		if (dc.descriptor && currentProductText.startsWith(
					 QString::fromUtf8(dc_descriptor_get_product(dc.descriptor))))
			return dc.address;
	}
	return QStringLiteral("cannot determine address of dive computer");
}

// Every download thread, for stopAll(); made and destroyed on the interface thread only.
static QList<DownloadThread *> download_threads;

DownloadThread::DownloadThread(QObject *parent) : QThread(parent), m_data(DCDeviceData::instance())
{
	download_threads.append(this);
	// Queued: finished() is emitted on the download thread, the settings belong to this one.
	connect(this, &QThread::finished, this, &DownloadThread::rememberDevice);
	connect(&m_waitForLog, &WaitForLog::waitingChanged, this, &DownloadThread::waitingForLogChanged);
	// The pages, and this thread with them, are destroyed after the event loop ends: the download
	// ends before anything it reports to goes.
	if (QCoreApplication *app = QCoreApplication::instance())
		connect(app, &QCoreApplication::aboutToQuit, this, &DownloadThread::stop);
}

void DownloadThread::stop()
{
	m_waitForLog.drop();
	if (!isRunning())
		return;
	import_thread_cancelled = 1;
	// Unbounded: a thread destroyed while it runs ends the program. Every transport's read has a
	// time limit, and the walk checks the cancel between reads.
	wait();
}

void DownloadThread::stopAll()
{
	for (DownloadThread *thread : download_threads)
		thread->stop();
}

void DownloadThread::rememberDevice()
{
	QString vendor, product, device, deviceName;
	{
		std::lock_guard<std::mutex> hold(m_lastLock);
		if (!m_remember)
			return;
		vendor = m_lastVendor;
		product = m_lastProduct;
		device = m_lastDevice;
		deviceName = m_lastDeviceName;
	}
	DiveComputerSettings settings;
	settings.setVendor(vendor);
	settings.setProduct(product);
	settings.setDevice(device);
	settings.setDeviceName(deviceName);
}

DownloadThread::~DownloadThread()
{
	stop();
	download_threads.removeOne(this);
	release_device_texts(&m_run);
	free((void *)m_defaultCylinder.description);
}

void DownloadThread::start()
{
	// What it copies below is the running download's.
	if (isRunning() || waitingForLog())
		return;
	import_thread_cancelled = 0;
	// Copied during a read, the log would be the dives the worker has so far, and the rest would
	// be offered as new.
	m_waitForLog.run([this] { startNow(); });
}

void DownloadThread::startNow()
{
	// Copied here, on the thread that owns the log: the download's thread never reads the log,
	// which the diver may change while it runs.
	copy_known_dives(&m_knownDives);
	// The parameters too: a box of the page changed during the download, or a connection list
	// that changes by itself (Bluetooth discovery), is for the next download.
	copy_device_data(&m_run, m_data->internalData());
	m_run.known_dives = &m_knownDives;
	m_runBluetoothName = m_data->devBluetoothName();
	// The language settings may replace the interface's date formats while the download runs.
	m_dateFormats = current_date_formats();
	m_run.date_formats = &m_dateFormats;
	// The known tank types are the log's thread's too.
	free((void *)m_defaultCylinder.description);
	m_defaultCylinder = cylinder_type_t{};
	m_run.default_cylinder = default_cylinder_type(&m_defaultCylinder) ? &m_defaultCylinder : nullptr;
	QThread::start();
}

void DownloadThread::cancelWaiting()
{
	if (!waitingForLog())
		return;
	m_waitForLog.drop();
	forgetLastDownload();
	error = tr("Download cancelled");
	emit notStarted();
}

void DownloadThread::forgetLastDownload()
{
	clear_table(&downloadTable);
	downloadSites.sites.clear();
	downloadSites.computer.reset();
	error.clear();
}

QString DownloadThread::bluetoothProblem() const
{
	switch (BTDiscovery::instance()->adapterState()) {
	case BTDiscovery::Adapter::Missing:
		return tr("No Bluetooth adapter was found: connect the dive computer by cable");
	case BTDiscovery::Adapter::Off:
		return tr("Bluetooth is switched off: switch it on and press Rescan");
	case BTDiscovery::Adapter::Ready:
		break;
	}
	return QString();
}

void DownloadThread::run()
{
	device_data_t *internalData = &m_run;
	const QString vendor = QString::fromUtf8(m_run.vendor);
	const QString product = QString::fromUtf8(m_run.product);
	const QString devname = QString::fromUtf8(m_run.devname);
	internalData->descriptor = descriptorLookup.value(vendor + product);
	internalData->download_table = &downloadTable;
	internalData->download_sites = &downloadSites;
	Q_ASSERT(internalData->download_table);
	qDebug().noquote() << "Starting download from"
			   << (internalData->bluetooth_mode ? QStringLiteral("BT") : devname);
	forgetLastDownload();
	qDebug() << "Starting the thread" << downloadTable.nr;
	// Cancelled while it waited for the log or was starting: the computer is not even asked.
	const bool asked = !import_thread_cancelled;
	{
		std::lock_guard<std::mutex> hold(m_lastLock);
		m_remember = asked;
	}
	if (!asked) {
		error = tr("Download cancelled");
		return;
	}

	const char *message;
	if (vendor == QLatin1String("Uemis")) {
		message = do_uemis_import(internalData);
		// The device's own texts carry no placeholders and keep their percent signs.
		if (message)
			error = QString::fromUtf8(message);
	} else {
		message = do_dclib_import(internalData);
		if (message)
			error = fill_import_message(QString::fromUtf8(message), devname, vendor, product);
	}
	qDebug().noquote() << "Finishing the thread" << QString::fromUtf8(message) << "dives downloaded"
			   << downloadTable.nr;

	std::lock_guard<std::mutex> hold(m_lastLock);
	m_lastVendor = vendor;
	m_lastProduct = product;
	m_lastDevice = devname;
	m_lastDeviceName = m_runBluetoothName;
}

QString str_error(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	QString result = QString::vasprintf(fmt, args);
	va_end(args);
	return result;
}

QString fill_import_message(const QString &message, const QString &devname, const QString &vendor,
			    const QString &product)
{
	const QString args[] = {devname, vendor, product};
	QString result;
	int used = 0, from = 0;
	for (int at = message.indexOf(QLatin1String("%s")); at >= 0 && used < 3;
	     at = message.indexOf(QLatin1String("%s"), from)) {
		result += message.midRef(from, at - from);
		result += args[used++];
		from = at + 2;
	}
	result += message.midRef(from);
	return result;
}
