#ifndef CORE_DEVICE_H
#define CORE_DEVICE_H

#include <stdint.h>
#include <stdbool.h>

#include <QMultiMap>
#include <QString>
#include <optional>

struct dive;

class DiveComputerNode
{
      public:
	DiveComputerNode() : deviceId(0) {}
	DiveComputerNode(QString m, uint32_t d, QString s, QString f, QString n)
	    : model(std::move(m)), deviceId(d), serialNumber(std::move(s)), firmware(std::move(f)),
	      nickName(std::move(n))
	{
	}
	bool operator==(const DiveComputerNode &a) const;
	bool operator!=(const DiveComputerNode &a) const;
	bool changesValues(const DiveComputerNode &b) const;
	void showchanges(const QString &n, const QString &s, const QString &f) const;

	QString model;
	uint32_t deviceId;
	QString serialNumber;
	QString firmware;
	QString nickName;
};

// The known dive computers. The user interface thread and the download thread both use it, so
// every method locks; lookups hand back copies, never references into the map.
class DiveComputerList
{
      public:
	std::optional<DiveComputerNode> getExact(const QString &m, uint32_t d) const;
	std::optional<DiveComputerNode> get(const QString &m) const;
	void addDC(QString m, uint32_t d, QString n = QString(), QString s = QString(),
		   QString f = QString());
	// A consistent copy of all entries, in map order.
	QList<DiveComputerNode> snapshot() const;
	// The same as a map, for an editor's working copy.
	QMultiMap<QString, DiveComputerNode> mapCopy() const;
	// Replaces the list with an editor's working copy edited from before. What a download
	// brought meanwhile stays: a new computer is added, a known one updated (an unedited entry
	// is replaced, an edited one keeps the editor's nickname). True when the list changed.
	bool keepEdits(const QMultiMap<QString, DiveComputerNode> &before,
		       const QMultiMap<QString, DiveComputerNode> &edited);

	// Touch dcMap directly only while no download runs; the methods above take the lock.
	QMultiMap<QString, DiveComputerNode> dcMap;
	QMultiMap<QString, DiveComputerNode> dcWorkingMap;
};

extern DiveComputerList dcList;

typedef void (*device_node_callback_t)(void *ctx, const char *model, uint32_t deviceid, const char *nickname,
				       const char *serial, const char *firmware);

void create_device_node(const char *model, uint32_t deviceid, const char *serial, const char *firmware,
			const char *nickname);
void call_for_each_dc(void *f, device_node_callback_t callback, bool select_only);
void set_dc_nickname(struct dive *dive);
QString get_dc_nickname(const char *model, uint32_t deviceid);
bool is_default_dive_computer(const char *vendor, const char *product);
bool is_default_dive_computer_device(const char *name);
bool compareDC(const DiveComputerNode &a, const DiveComputerNode &b);

#endif
