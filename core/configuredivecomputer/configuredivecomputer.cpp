/*
 * Runs each device operation on a worker thread, turns the thread's signals into states and
 * messages, and converts settings records to and from XML. An operation passes beginOperation,
 * gets a fresh thread in its slot, is wired by connectThread and started; the queued finish
 * handler then sets DONE and reports success only if lastError stayed empty. The record filled by
 * dc_open is shared with the threads, so dc_close waits for them before releasing it. Backups are
 * driven by tables of member pointers that copying, writing and reading share, and a restore fills
 * a copy before it touches the caller's record.
 */
#include "core/configuredivecomputer/configuredivecomputer.h"

#include <climits>

#include <QFile>
#include <QSaveFile>
#include <QTextCodec>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "core/configuredivecomputer/configuredivecomputerthreads.h"
#include "core/configuredivecomputer/devicedetails.h"
#include "core/errorhelper.h"
#include "core/platform.h"
#include "core/version.h"
#include "dclib/version.h"

namespace
{

// Only marked for translation here; the users pass it through tr() when the message is needed, so
// it follows the language in use at that time.
const char *const busy_text = QT_TR_NOOP("The dive computer is still busy with the previous operation.");

// ---- the backup file's fields ------------------------------------------------------------------

struct GasElement {
	const char *name;
	// A pointer to member: details.*e.field picks this gas out of whichever record is at hand, so
	// one table serves copying, writing and reading.
	gas DeviceDetails::*field;
};
// The names are the file format. The reader skips names it does not know, so renaming an entry
// would make older backups lose that value without an error.
const GasElement gas_elements[] = {
    {"Gas1", &DeviceDetails::gas1}, {"Gas2", &DeviceDetails::gas2}, {"Gas3", &DeviceDetails::gas3},
    {"Gas4", &DeviceDetails::gas4}, {"Gas5", &DeviceDetails::gas5}, {"Dil1", &DeviceDetails::dil1},
    {"Dil2", &DeviceDetails::dil2}, {"Dil3", &DeviceDetails::dil3}, {"Dil4", &DeviceDetails::dil4},
    {"Dil5", &DeviceDetails::dil5},
};

struct SetpointElement {
	const char *name;
	setpoint DeviceDetails::*field;
};
const SetpointElement setpoint_elements[] = {
    {"SetPoint1", &DeviceDetails::sp1}, {"SetPoint2", &DeviceDetails::sp2},
    {"SetPoint3", &DeviceDetails::sp3}, {"SetPoint4", &DeviceDetails::sp4},
    {"SetPoint5", &DeviceDetails::sp5},
};

// A number or a flag, in the order of the file.
struct ValueElement {
	const char *name;
	// Exactly one of number and flag is set. Code that walks the table tests number and takes flag
	// when it is null, so an entry with neither would dereference a null member pointer.
	int DeviceDetails::*number;
	bool DeviceDetails::*flag;
	// Lets the reader accept values below 0; otherwise the lower limit is 0. Only
	// PressureSensorOffset sets it.
	bool may_be_negative;
};
constexpr ValueElement number(const char *name, int DeviceDetails::*field, bool may_be_negative = false)
{
	return {name, field, nullptr, may_be_negative};
}
constexpr ValueElement flag(const char *name, bool DeviceDetails::*field)
{
	return {name, nullptr, field, false};
}
const ValueElement value_elements[] = {
    number("DiveMode", &DeviceDetails::diveMode),
    number("Saturation", &DeviceDetails::saturation),
    number("Desaturation", &DeviceDetails::desaturation),
    number("LastDeco", &DeviceDetails::lastDeco),
    number("Brightness", &DeviceDetails::brightness),
    number("Units", &DeviceDetails::units),
    number("SamplingRate", &DeviceDetails::samplingRate),
    number("Salinity", &DeviceDetails::salinity),
    number("DiveModeColor", &DeviceDetails::diveModeColor),
    number("Language", &DeviceDetails::language),
    number("DateFormat", &DeviceDetails::dateFormat),
    number("CompassGain", &DeviceDetails::compassGain),
    flag("SafetyStop", &DeviceDetails::safetyStop),
    number("GfHigh", &DeviceDetails::gfHigh),
    number("GfLow", &DeviceDetails::gfLow),
    number("PressureSensorOffset", &DeviceDetails::pressureSensorOffset, true),
    number("PpO2Min", &DeviceDetails::ppO2Min),
    number("PpO2Max", &DeviceDetails::ppO2Max),
    number("FutureTTS", &DeviceDetails::futureTTS),
    number("CcrMode", &DeviceDetails::ccrMode),
    number("DecoType", &DeviceDetails::decoType),
    number("AGFSelectable", &DeviceDetails::aGFSelectable),
    number("AGFHigh", &DeviceDetails::aGFHigh),
    number("AGFLow", &DeviceDetails::aGFLow),
    number("CalibrationGas", &DeviceDetails::calibrationGas),
    flag("FlipScreen", &DeviceDetails::flipScreen),
    flag("SetPointFallback", &DeviceDetails::setPointFallback),
    number("LeftButtonSensitivity", &DeviceDetails::leftButtonSensitivity),
    number("RightButtonSensitivity", &DeviceDetails::rightButtonSensitivity),
    number("BottomGasConsumption", &DeviceDetails::bottomGasConsumption),
    number("DecoGasConsumption", &DeviceDetails::decoGasConsumption),
    flag("ModWarning", &DeviceDetails::modWarning),
    flag("DynamicAscendRate", &DeviceDetails::dynamicAscendRate),
    flag("GraphicalSpeedIndicator", &DeviceDetails::graphicalSpeedIndicator),
    flag("AlwaysShowppO2", &DeviceDetails::alwaysShowppO2),
    number("Altitude", &DeviceDetails::altitude),
    number("PersonalSafety", &DeviceDetails::personalSafety),
    number("TimeFormat", &DeviceDetails::timeFormat),
};

// A number with its own "enabled" flag.
struct SwitchedElement {
	const char *name;
	int DeviceDetails::*number;
	bool DeviceDetails::*enabled;
};
// The number becomes the element's text and the flag its attribute: light 5, switched on, is a
// Light element with the text 5 and enabled set to 1.
const SwitchedElement switched_elements[] = {
    {"Light", &DeviceDetails::light, &DeviceDetails::lightEnabled},
    {"AlarmTime", &DeviceDetails::alarmTime, &DeviceDetails::alarmTimeEnabled},
    {"AlarmDepth", &DeviceDetails::alarmDepth, &DeviceDetails::alarmDepthEnabled},
};

// Copies what a backup file holds, and nothing else.
void copy_backup_fields(const DeviceDetails &from, DeviceDetails &to)
{
	// Target fields that are in none of the tables keep their values, so a restore can write back
	// into a record that also holds other data.
	to.customText = from.customText;
	for (const auto &e : gas_elements)
		to.*e.field = from.*e.field;
	for (const auto &e : setpoint_elements)
		to.*e.field = from.*e.field;
	for (const auto &e : value_elements) {
		if (e.number)
			to.*e.number = from.*e.number;
		else
			to.*e.flag = from.*e.flag;
	}
	for (const auto &e : switched_elements) {
		to.*e.number = from.*e.number;
		to.*e.enabled = from.*e.enabled;
	}
}

QString flag_text(bool on)
{
	return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Builds the whole document in memory, so nothing touches the disk until it is complete. A null
// data, or a missing vendor or product, gives empty elements; the reader ignores both of these
// anyway.
QByteArray backup_document(const DeviceDetails &details, const device_data_t *data)
{
	QByteArray out;
	QXmlStreamWriter writer(&out);
	writer.setCodec("UTF-8");
	writer.setAutoFormatting(true);
	writer.writeStartDocument();
	writer.writeStartElement("DiveComputerSettingsBackup");
	writer.writeStartElement("DiveComputer");
	writer.writeTextElement("Vendor", QString::fromUtf8(data && data->vendor ? data->vendor : ""));
	writer.writeTextElement("Product", QString::fromUtf8(data && data->product ? data->product : ""));
	writer.writeEndElement();
	writer.writeStartElement("Settings");
	writer.writeTextElement("CustomText", details.customText);
	for (const auto &e : gas_elements) {
		const gas &g = details.*e.field;
		// The order must match the gas constructor call in readElement: oxygen 21, helium 0, type
		// 1 and depth 0 are written as "21,0,1,0" and read back in the same order.
		writer.writeTextElement(
		    e.name, QString("%1,%2,%3,%4").arg(g.oxygen).arg(g.helium).arg(g.type).arg(g.depth));
	}
	for (const auto &e : setpoint_elements) {
		const setpoint &s = details.*e.field;
		writer.writeTextElement(e.name, QString("%1,%2").arg(s.sp).arg(s.depth));
	}
	for (const auto &e : value_elements)
		writer.writeTextElement(e.name, e.number ? QString::number(details.*e.number)
							 : flag_text(details.*e.flag));
	for (const auto &e : switched_elements) {
		writer.writeStartElement(e.name);
		writer.writeAttribute("enabled", flag_text(details.*e.enabled));
		writer.writeCharacters(QString::number(details.*e.number));
		writer.writeEndElement();
	}
	writer.writeEndElement();
	writer.writeEndElement();
	writer.writeEndDocument();
	return out;
}

// Unbuffered, so that a short write (a full disk) shows here; writing on after one gives the
// system's reason.
bool write_all(QSaveFile &file, const QByteArray &bytes)
{
	// Counts the bytes already taken: if the first write takes 1000 of 3000, the next starts at
	// offset 1000 and asks for 2000. An empty document succeeds without a write.
	qint64 done = 0;
	while (done < bytes.size()) {
		const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
		if (n <= 0)
			return false;
		done += n;
	}
	return true;
}

// ---- reading a backup file ---------------------------------------------------------------------

// A settings backup is a few KiB; anything far larger is not one.
const qint64 BACKUP_SIZE_LIMIT = 1 << 20;

class BackupReader
{
      public:
	BackupReader(const QString &fileName, DeviceDetails &into) : fileName_(fileName), into_(into) {}
	// Empty when the whole document was read, else what is wrong with it.
	QString read(const QString &text);

      private:
	QString badValue(const QString &element, const QString &text) const;
	bool number(const QString &text, int min, int max, int *out) const;
	// "a,b,...": exactly count parts, each a byte; a gas or setpoint is never masked into one.
	bool byteParts(const QString &text, int count, int *out) const;
	QString readElement(QXmlStreamReader &xml);

	const QString &fileName_;
	DeviceDetails &into_;
};

// Quotes at most 40 characters of the value, which keeps the message short however long the
// element is. Passing all three strings in one arg() call keeps a "%1" inside the file name or the
// value from being replaced in turn.
QString BackupReader::badValue(const QString &element, const QString &text) const
{
	return ConfigureDiveComputer::tr("The backup file %1 holds a value that is not valid for %2: \"%3\". "
					 "Nothing was restored.")
	    .arg(fileName_, element, text.left(40));
}

// Accepts a decimal number from min to max, both included, with blanks around it. Empty text,
// trailing letters and values too big for an int fail, and then *out is left untouched.
bool BackupReader::number(const QString &text, int min, int max, int *out) const
{
	bool ok = false;
	int value = text.trimmed().toInt(&ok, 10);
	if (!ok || value < min || value > max)
		return false;
	*out = value;
	return true;
}

// "21,0,1,0" with count 4 fills out with 21, 0, 1 and 0. "21,0,1" fails on the count, "300,0,1,0"
// on the range, and "21,,1,0" on the empty part, which split keeps. After a failure out may be
// partly filled, so callers must not use it.
bool BackupReader::byteParts(const QString &text, int count, int *out) const
{
	const QStringList parts = text.split(',');
	if (parts.size() != count)
		return false;
	for (int i = 0; i < count; i++)
		if (!number(parts[i], 0, 255, &out[i]))
			return false;
	return true;
}

// The start element the reader stands on; elements of other names change nothing.
QString BackupReader::readElement(QXmlStreamReader &xml)
{
	// The containers DiveComputer and Settings match no table either, so the reader simply goes on
	// to their children.
	const QString name = xml.name().toString();
	if (name == "CustomText") {
		into_.customText = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
		return QString();
	}
	for (const auto &e : gas_elements) {
		if (name != e.name)
			continue;
		// Moves the reader to the end tag. A nested element raises an error in xml, which read()
		// checks before it looks at the returned fault.
		const QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
		int v[4];
		if (!byteParts(text, 4, v))
			return badValue(name, text);
		into_.*e.field = gas(v[0], v[1], v[2], v[3]);
		return QString();
	}
	for (const auto &e : setpoint_elements) {
		if (name != e.name)
			continue;
		const QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
		int v[2];
		if (!byteParts(text, 2, v))
			return badValue(name, text);
		into_.*e.field = setpoint(v[0], v[1]);
		return QString();
	}
	for (const auto &e : value_elements) {
		if (name != e.name)
			continue;
		const QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
		int value;
		// INT_MIN or 0 is the only difference between the entries; whether a number suits a
		// particular computer is not decided here but when the settings are written to it.
		if (!number(text, e.may_be_negative ? INT_MIN : 0, INT_MAX, &value))
			return badValue(name, text);
		// A flag is read as a number too: 0 is off, and any other accepted value, such as 1 or 2,
		// is on.
		if (e.number)
			into_.*e.number = value;
		else
			into_.*e.flag = value != 0;
		return QString();
	}
	for (const auto &e : switched_elements) {
		if (name != e.name)
			continue;
		// Taken before readElementText, which moves the reader off the start tag and its
		// attributes.
		const QXmlStreamAttributes attributes = xml.attributes();
		const QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
		int value, enabled;
		if (!number(text, 0, INT_MAX, &value))
			return badValue(name, text);
		// Without the attribute the flag keeps the value the record already had.
		if (attributes.hasAttribute("enabled")) {
			const QString flag = attributes.value("enabled").toString();
			if (!number(flag, 0, INT_MAX, &enabled))
				return badValue(name, flag);
			into_.*e.enabled = enabled != 0;
		}
		into_.*e.number = value;
		return QString();
	}
	return QString();
}

// Walks the document token by token. The first start element must be the backup's root; each later
// one goes to readElement, and the first fault ends the walk. Values read before a fault stay in
// into_, so the caller has to discard that record.
QString BackupReader::read(const QString &text)
{
	QXmlStreamReader xml(text);
	bool root = false;
	while (!xml.atEnd()) {
		xml.readNext();
		if (xml.isStartDocument()) {
			// The text was already decoded as UTF-8, so a declaration of another encoding means
			// its characters may have been misread. No declaration is fine, and the case of the
			// name does not matter.
			const QString encoding = xml.documentEncoding().toString();
			if (!encoding.isEmpty() && encoding.compare("UTF-8", Qt::CaseInsensitive) != 0)
				return ConfigureDiveComputer::tr(
					   "The backup file %1 is written in the encoding %2; "
					   "only UTF-8 backup files can be restored. Nothing was restored.")
				    .arg(fileName_, encoding);
		}
		if (!xml.isStartElement())
			continue;
		if (!root) {
			// Leaves root false, so that well-formed XML of another kind ends in the "not a dive
			// computer settings backup" message.
			if (xml.name() != QLatin1String("DiveComputerSettingsBackup"))
				break;
			root = true;
			continue;
		}
		const QString fault = readElement(xml);
		// Checked before the fault: broken XML can also yield a cut-off value, and the message
		// with line and column says more than a complaint about that value.
		if (xml.hasError())
			break;
		if (!fault.isEmpty())
			return fault;
	}
	if (xml.hasError()) {
		QString reason = xml.errorString();
		// The reason goes in parentheses before the message's own full stop, so its own is
		// dropped.
		if (reason.endsWith('.'))
			reason.chop(1);
		return ConfigureDiveComputer::tr("The backup file %1 is damaged at line %2, column %3 (%4). "
						 "Nothing was restored.")
		    .arg(fileName_)
		    .arg(xml.lineNumber())
		    .arg(xml.columnNumber())
		    .arg(reason);
	}
	if (!root)
		return ConfigureDiveComputer::tr(
			   "The file %1 is not a dive computer settings backup. Nothing was "
			   "restored.")
		    .arg(fileName_);
	return QString();
}

} // namespace

// ---- the controller ----------------------------------------------------------------------------

ConfigureDiveComputer::ConfigureDiveComputer() : QObject(nullptr)
{
	// Queued connections store their arguments in events, which needs the type registered under
	// this name; the details record travels from the read thread that way.
	qRegisterMetaType<DeviceDetails *>("DeviceDetails*");
	setState(INITIAL);
}

ConfigureDiveComputer::~ConfigureDiveComputer()
{
	// The threads are children of this object and are deleted with it, and destroying a QThread
	// that still runs aborts the program.
	waitForOperation();
}

// Emits on every call, even when the state stays the same.
void ConfigureDiveComputer::setState(states newState)
{
	currentState = newState;
	emit stateChanged(newState);
}

void ConfigureDiveComputer::progressEvent(int percent)
{
	emit progress(percent);
}

// Keeps the text as well as passing it on: finishOperation later looks at lastError to decide
// whether the operation succeeded.
void ConfigureDiveComputer::setError(QString err)
{
	lastError = err;
	emit error(err);
}

bool ConfigureDiveComputer::operationRunning() const
{
	const QThread *threads[] = {readThread, writeThread, resetThread, firmwareThread};
	for (const QThread *t : threads)
		if (t && t->isRunning())
			return true;
	return false;
}

// wait() returns at once for a thread that has finished or was never started, so only a running
// operation blocks the caller.
void ConfigureDiveComputer::waitForOperation()
{
	QThread *threads[] = {readThread, writeThread, resetThread, firmwareThread};
	for (QThread *t : threads)
		if (t)
			t->wait();
}

bool ConfigureDiveComputer::beginOperation(states state)
{
	// The device serves one operation at a time; a second one would also delete a running thread.
	// An operation lasts until its finish has reached this thread, not only while its thread runs.
	bool active = currentState == READING || currentState == WRITING || currentState == RESETTING ||
		      currentState == FWUPDATE;
	if (active || operationRunning()) {
		// Emitted directly instead of through setError: filling lastError here would suppress the
		// success message of the operation that is still running.
		emit error(tr(busy_text));
		return false;
	}
	// An error of an earlier operation must not silence this one's success message.
	lastError.clear();
	setState(state);
	return true;
}

// Puts a new thread in the slot and lets the event loop delete the old one. The old thread must
// have stopped, which beginOperation has checked by the time this is called.
template <typename Thread> static void replace_thread(Thread *&slot, Thread *thread)
{
	if (slot)
		slot->deleteLater();
	slot = thread;
}

// The worker emits from its own thread, so these calls arrive as events in this object's thread,
// in the order sent. An error emitted in run() is therefore stored before the finish handler
// checks for it. Connect before start(), or a short run could end unnoticed.
void ConfigureDiveComputer::connectThread(DeviceThread *thread, void (ConfigureDiveComputer::*finished)())
{
	connect(thread, &QThread::finished, this, finished, Qt::QueuedConnection);
	connect(thread, &DeviceThread::error, this, &ConfigureDiveComputer::setError);
	connect(thread, &DeviceThread::progress, this, &ConfigureDiveComputer::progressEvent,
		Qt::QueuedConnection);
}

void ConfigureDiveComputer::readSettings(device_data_t *data)
{
	if (!beginOperation(READING))
		return;
	replace_thread(readThread, new ReadSettingsThread(this, data));
	connectThread(readThread, &ConfigureDiveComputer::readThreadFinished);
	// Passes the record on from signal to signal. This class keeps no pointer to it, so the
	// receiver has to take care of deleting it.
	connect(readThread, &ReadSettingsThread::devicedetails, this,
		&ConfigureDiveComputer::deviceDetailsChanged);
	readThread->start();
}

// The thread keeps the pointer and not a copy, so details must stay alive, and should not be
// changed, until the operation has finished.
void ConfigureDiveComputer::saveDeviceDetails(DeviceDetails *details, device_data_t *data)
{
	if (!beginOperation(WRITING))
		return;
	replace_thread(writeThread, new WriteSettingsThread(this, data));
	connectThread(writeThread, &ConfigureDiveComputer::writeThreadFinished);
	// Has to come before start(), because run() reads the pointer right away and reports an error
	// if it is null.
	writeThread->setDeviceDetails(details);
	writeThread->start();
}

void ConfigureDiveComputer::startFirmwareUpdate(const QString &fileName, device_data_t *data)
{
	if (!beginOperation(FWUPDATE))
		return;
	replace_thread(firmwareThread, new FirmwareUpdateThread(this, data, fileName));
	connectThread(firmwareThread, &ConfigureDiveComputer::firmwareThreadFinished);
	firmwareThread->start();
}

void ConfigureDiveComputer::resetSettings(device_data_t *data)
{
	if (!beginOperation(RESETTING))
		return;
	replace_thread(resetThread, new ResetSettingsThread(this, data));
	connectThread(resetThread, &ConfigureDiveComputer::resetThreadFinished);
	resetThread->start();
}

// Called for failed operations too: the state becomes DONE either way, and only the success
// message depends on lastError being empty.
void ConfigureDiveComputer::finishOperation(const QString &success)
{
	setState(DONE);
	if (lastError.isEmpty())
		emit message(success);
}

void ConfigureDiveComputer::readThreadFinished()
{
	finishOperation(tr("Dive computer details read successfully"));
}

void ConfigureDiveComputer::writeThreadFinished()
{
	finishOperation(tr("Setting successfully written to device"));
}

void ConfigureDiveComputer::firmwareThreadFinished()
{
	finishOperation(tr("Device firmware successfully updated"));
}

void ConfigureDiveComputer::resetThreadFinished()
{
	finishOperation(tr("Device settings successfully reset"));
}

// ---- opening and closing -----------------------------------------------------------------------

QString ConfigureDiveComputer::dc_open(device_data_t *data)
{
	if (operationRunning())
		return tr(busy_text);
	// Whatever an earlier open left in the record goes first.
	releaseDevice(data);

	if (data->dclib_log && logfile_name)
		data->dclib_logfile = tolvenmark_fopen(logfile_name, "w");

	if (dc_context_new(&data->context) != DC_STATUS_SUCCESS) {
		// Keeps releaseDevice from freeing a context that was never created.
		data->context = nullptr;
		return tr("Unable to create dclib context");
	}
	// Without a log file the connection goes on, only unlogged. The logger is installed before the
	// device is opened, so the opening itself is logged as well.
	if (data->dclib_logfile) {
		dc_context_set_loglevel(data->context, DC_LOGLEVEL_ALL);
		dc_context_set_logfunc(data->context, logfunc, data->dclib_logfile);
		fprintf(data->dclib_logfile, "Tolvenmark: v%s, ", tolvenmark_version());
		fprintf(data->dclib_logfile, "built with dclib v%s\n", dc_version(nullptr));
	}

	dc_status_t rc = DC_STATUS_SUCCESS;
	dc_custom_io_t *io = dclib_custom_io_for(data);
	// In Bluetooth mode the call is made even when io is null, and its status then decides whether
	// the device is opened at all.
	if (io || data->bluetooth_mode) {
		rc = dc_context_set_custom_io(data->context, io, data);
		if (rc != DC_STATUS_SUCCESS)
			report_error("%s", errmsg(rc));
	}
	if (rc == DC_STATUS_SUCCESS) {
		dc_device_t *device = nullptr;
		rc = dc_device_open(&device, data->context, data->descriptor, data->devname);
		// Stored only on success, so releaseDevice closes nothing but a device that was really
		// opened.
		if (rc == DC_STATUS_SUCCESS)
			data->device = device;
	}
	if (rc != DC_STATUS_SUCCESS)
		return tr("Could not a establish connection to the dive computer.");
	setState(OPEN);
	return QString();
}

void ConfigureDiveComputer::dc_close(device_data_t *data)
{
	// A running operation still uses the device.
	waitForOperation();
	releaseDevice(data);
	setState(INITIAL);
}

// The order matters: the device was opened in the context, and the context logs into the file, so
// each goes before what it depends on. Clearing the pointers makes a second call do nothing.
void ConfigureDiveComputer::releaseDevice(device_data_t *data)
{
	if (data->device)
		dc_device_close(data->device);
	data->device = nullptr;
	if (data->context)
		dc_context_free(data->context);
	data->context = nullptr;
	if (data->dclib_logfile)
		fclose(data->dclib_logfile);
	data->dclib_logfile = nullptr;
}

// ---- the backup file ---------------------------------------------------------------------------

bool ConfigureDiveComputer::saveXMLBackup(const QString &fileName, DeviceDetails *details,
					  device_data_t *data)
{
	const QByteArray document = backup_document(*details, data);
	// The old backup stays as it was until the new one is complete on disk.
	QSaveFile file(fileName);
	// The steps run in order and the first failure skips the rest. Only commit() puts the new file
	// in place of the old one.
	if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !write_all(file, document) ||
	    !file.commit()) {
		// No error signal is emitted here or in restoreXMLBackup: the caller learns of the failure
		// from the return value and finds the text in lastError.
		lastError = tr("Could not save the backup file %1. Error Message: %2")
				.arg(fileName, file.errorString());
		file.cancelWriting();
		return false;
	}
	return true;
}

bool ConfigureDiveComputer::restoreXMLBackup(const QString &fileName, DeviceDetails *details)
{
	QFile file(fileName);
	if (!file.open(QIODevice::ReadOnly)) {
		lastError = tr("Could not open backup file: %1").arg(file.errorString());
		return false;
	}
	// Checked before reading, so a huge file picked by mistake is never loaded. Exactly 1048576
	// bytes still pass.
	if (file.size() > BACKUP_SIZE_LIMIT) {
		lastError = tr("The file %1 is too large to be a dive computer settings backup. Nothing was "
			       "restored.")
				.arg(fileName);
		return false;
	}
	const QByteArray bytes = file.readAll();
	// readAll() returns what it got and has no failure result of its own; without this check a
	// read error would look like a shorter file.
	if (file.error() != QFileDevice::NoError) {
		lastError = tr("Could not open backup file: %1").arg(file.errorString());
		return false;
	}
	QTextCodec::ConverterState state;
	QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
	// invalidChars counts bytes that are not UTF-8; remainingChars is set when the file ends
	// inside a character, for example after a lone 0xC3.
	if (state.invalidChars || state.remainingChars) {
		lastError = tr("The backup file %1 is not UTF-8 text. Nothing was restored.").arg(fileName);
		return false;
	}
	// A byte order mark that is still there after decoding is not part of the document, so the
	// parser should not see it.
	if (text.startsWith(QChar(0xFEFF)))
		text.remove(0, 1);

	// The device must never get half of a file: read into a copy, take it only when all is well.
	DeviceDetails restored;
	// Starts from the current settings, so an element absent from the file keeps its present value
	// instead of a default.
	copy_backup_fields(*details, restored);
	const QString fault = BackupReader(fileName, restored).read(text);
	if (!fault.isEmpty()) {
		lastError = fault;
		return false;
	}
	copy_backup_fields(restored, *details);
	return true;
}
