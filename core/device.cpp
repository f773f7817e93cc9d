#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/pref.h"

#include <QDebug>
#include <QByteArray>
#include <algorithm>
#include <mutex>

DiveComputerList dcList;

// One lock for the list: the download thread reads and extends it while the user interface
// thread may do the same. Callbacks are never run while it is held.
static std::mutex dcListLock;

bool DiveComputerNode::operator==(const DiveComputerNode &a) const
{
	return model == a.model && deviceId == a.deviceId && firmware == a.firmware &&
	       serialNumber == a.serialNumber && nickName == a.nickName;
}

bool DiveComputerNode::operator!=(const DiveComputerNode &a) const
{
	return !(*this == a);
}

bool DiveComputerNode::changesValues(const DiveComputerNode &b) const
{
	if (model != b.model || deviceId != b.deviceId) {
		qDebug("DiveComputerNodes were not for the same DC");
		return false;
	}
	return b.firmware != firmware || b.serialNumber != serialNumber || b.nickName != nickName;
}

void DiveComputerNode::showchanges(const QString &n, const QString &s, const QString &f) const
{
	// %s with the text as an argument: model and values come from files and devices.
	if (nickName != n)
		qDebug("new nickname %s for DC model %s deviceId 0x%x", qUtf8Printable(n),
		       qUtf8Printable(model), deviceId);
	if (serialNumber != s)
		qDebug("new serial number %s for DC model %s deviceId 0x%x", qUtf8Printable(s),
		       qUtf8Printable(model), deviceId);
	if (firmware != f)
		qDebug("new firmware version %s for DC model %s deviceId 0x%x", qUtf8Printable(f),
		       qUtf8Printable(model), deviceId);
}

// Callers hold dcListLock.
static const DiveComputerNode *find_exact(const QMultiMap<QString, DiveComputerNode> &map, const QString &m,
					  uint32_t d)
{
	for (auto it = map.constFind(m); it != map.constEnd() && it.key() == m; ++it) {
		if (it->deviceId == d)
			return &*it;
	}
	return nullptr;
}

std::optional<DiveComputerNode> DiveComputerList::getExact(const QString &m, uint32_t d) const
{
	std::lock_guard<std::mutex> locker(dcListLock);
	const DiveComputerNode *node = find_exact(dcMap, m, d);
	if (!node)
		return std::nullopt;
	return *node;
}

std::optional<DiveComputerNode> DiveComputerList::get(const QString &m) const
{
	std::lock_guard<std::mutex> locker(dcListLock);
	auto it = dcMap.constFind(m);
	if (it == dcMap.constEnd())
		return std::nullopt;
	return *it;
}

void DiveComputerList::addDC(QString m, uint32_t d, QString n, QString s, QString f)
{
	if (m.isEmpty() || d == 0)
		return;
	std::lock_guard<std::mutex> locker(dcListLock);
	const DiveComputerNode *existNode = find_exact(dcMap, m, d);
	if (existNode) {
		// A report that lacks a value keeps the one known before.
		if (n.isEmpty())
			n = existNode->nickName;
		if (s.isEmpty())
			s = existNode->serialNumber;
		if (f.isEmpty())
			f = existNode->firmware;
		if (existNode->nickName == n && existNode->serialNumber == s && existNode->firmware == f)
			return;
		if (verbose)
			existNode->showchanges(n, s, f);
		const DiveComputerNode old = *existNode;
		for (auto it = dcMap.find(m); it != dcMap.end() && it.key() == m;) {
			if (*it == old)
				it = dcMap.erase(it);
			else
				++it;
		}
	}
	dcMap.insert(m, DiveComputerNode(m, d, s, f, n));
}

QList<DiveComputerNode> DiveComputerList::snapshot() const
{
	std::lock_guard<std::mutex> locker(dcListLock);
	return dcMap.values();
}

QMultiMap<QString, DiveComputerNode> DiveComputerList::mapCopy() const
{
	std::lock_guard<std::mutex> locker(dcListLock);
	return dcMap;
}

bool DiveComputerList::keepEdits(const QMultiMap<QString, DiveComputerNode> &before,
				 const QMultiMap<QString, DiveComputerNode> &edited)
{
	std::lock_guard<std::mutex> locker(dcListLock);
	QMultiMap<QString, DiveComputerNode> result = edited;
	// Oldest first, so that the arrivals keep their order among themselves.
	for (auto it = dcMap.constEnd(); it != dcMap.constBegin();) {
		--it;
		const DiveComputerNode &arrival = *it;
		if (before.contains(it.key(), arrival) || result.contains(it.key(), arrival))
			continue;
		// The same computer renamed in the editor keeps its new name and learns the rest.
		bool renamed = false;
		for (auto old = result.find(it.key()); old != result.end() && old.key() == it.key();) {
			if (old->deviceId != arrival.deviceId) {
				++old;
			} else if (before.contains(old.key(), *old)) {
				old = result.erase(old);
			} else {
				old->serialNumber = arrival.serialNumber;
				old->firmware = arrival.firmware;
				renamed = true;
				++old;
			}
		}
		if (!renamed)
			result.insert(it.key(), arrival);
	}
	if (result == dcMap)
		return false;
	dcMap = result;
	return true;
}

bool compareDC(const DiveComputerNode &a, const DiveComputerNode &b)
{
	return a.deviceId < b.deviceId;
}

void create_device_node(const char *model, uint32_t deviceid, const char *serial, const char *firmware,
			const char *nickname)
{
	dcList.addDC(QString::fromUtf8(model), deviceid, QString::fromUtf8(nickname),
		     QString::fromUtf8(serial), QString::fromUtf8(firmware));
}

static bool selected_dive_uses_device(uint32_t deviceid)
{
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		if (!d || !d->selected)
			continue;
		for (const struct divecomputer *dc = &d->dc; dc; dc = dc->next) {
			if (dc->deviceid == deviceid)
				return true;
		}
	}
	return false;
}

void call_for_each_dc(void *f, device_node_callback_t callback, bool select_only)
{
	// Work on a copy so that a callback may add a computer (the download does) without
	// deadlocking or invalidating the walk.
	QList<DiveComputerNode> values = dcList.snapshot();
	std::sort(values.begin(), values.end(), compareDC);
	for (const DiveComputerNode &node : values) {
		if (select_only && !selected_dive_uses_device(node.deviceId))
			continue;
		QByteArray model = node.model.toUtf8();
		QByteArray nickname = node.nickName.toUtf8();
		QByteArray serial = node.serialNumber.toUtf8();
		QByteArray firmware = node.firmware.toUtf8();
		callback(f, model.constData(), node.deviceId, nickname.constData(), serial.constData(),
			 firmware.constData());
	}
}

void set_dc_nickname(struct dive *dive)
{
	if (!dive)
		return;
	for (struct divecomputer *dc = &dive->dc; dc; dc = dc->next) {
		if (same_string(dc->model, "") || dc->deviceid == 0)
			continue;
		QString model = QString::fromUtf8(dc->model);
		std::lock_guard<std::mutex> locker(dcListLock);
		if (find_exact(dcList.dcMap, model, dc->deviceid))
			continue;
		// A second computer of a known model gets a nickname that tells the two apart. Only
		// while another one goes by the plain model name: the log does not keep a computer
		// without a nickname, so on the next load it comes back after the nicknamed ones and
		// must again take the plain name, or every load and save would name another one.
		QString nick;
		for (auto it = dcList.dcMap.constFind(model);
		     it != dcList.dcMap.constEnd() && it.key() == model; ++it) {
			if (it->nickName.isEmpty()) {
				nick =
				    QStringLiteral("%1 (%2)").arg(model, QString::number(dc->deviceid, 16));
				break;
			}
		}
		dcList.dcMap.insert(model, DiveComputerNode(model, dc->deviceid, QString(), QString(), nick));
	}
}

QString get_dc_nickname(const char *model, uint32_t deviceid)
{
	QString m = QString::fromUtf8(model);
	std::optional<DiveComputerNode> existNode = dcList.getExact(m, deviceid);
	if (existNode && !existNode->nickName.isEmpty())
		return existNode->nickName;
	return m;
}

bool is_default_dive_computer(const char *vendor, const char *product)
{
	return same_string(prefs.dive_computer.vendor, vendor) &&
	       same_string(prefs.dive_computer.product, product);
}

bool is_default_dive_computer_device(const char *name)
{
	return same_string(prefs.dive_computer.device, name);
}
