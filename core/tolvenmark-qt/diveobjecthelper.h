#ifndef DIVEOBJECTHELPER_H
#define DIVEOBJECTHELPER_H

// The read-only face of one dive towards the pages: its values as display texts in the user's
// units, the choice lists of the edit form and one cylinder wrapper per described cylinder. Reads
// the dive at every access; valid as long as the dive lives. User-interface thread only: while a
// job holds the log's tables, what comes from them is what rememberLogTexts kept.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "core/tolvenmark-qt/cylinderobjecthelper.h"

struct dive;

class DiveObjectHelper : public QObject
{
	Q_OBJECT
	Q_PROPERTY(int number READ number CONSTANT)
	Q_PROPERTY(int id READ id CONSTANT)
	Q_PROPERTY(int rating READ rating CONSTANT)
	Q_PROPERTY(int visibility READ visibility CONSTANT)
	Q_PROPERTY(QString date READ date CONSTANT)
	Q_PROPERTY(QString time READ time CONSTANT)
	Q_PROPERTY(int timestamp READ timestamp CONSTANT)
	Q_PROPERTY(QString location READ location CONSTANT)
	Q_PROPERTY(QString gps READ gps CONSTANT)
	Q_PROPERTY(QString gps_decimal READ gps_decimal CONSTANT)
	Q_PROPERTY(QString duration READ duration CONSTANT)
	Q_PROPERTY(bool noDive READ noDive CONSTANT)
	Q_PROPERTY(QString depth READ depth CONSTANT)
	Q_PROPERTY(QString divemaster READ divemaster CONSTANT)
	Q_PROPERTY(QString buddy READ buddy CONSTANT)
	Q_PROPERTY(QString airTemp READ airTemp CONSTANT)
	Q_PROPERTY(QString waterTemp READ waterTemp CONSTANT)
	Q_PROPERTY(QString notes READ notes CONSTANT)
	Q_PROPERTY(QString tags READ tags CONSTANT)
	Q_PROPERTY(QString gas READ gas CONSTANT)
	Q_PROPERTY(QString sac READ sac CONSTANT)
	Q_PROPERTY(QString weightList READ weightList CONSTANT)
	Q_PROPERTY(QStringList weights READ weights CONSTANT)
	Q_PROPERTY(bool singleWeight READ singleWeight CONSTANT)
	Q_PROPERTY(QString suit READ suit CONSTANT)
	Q_PROPERTY(QStringList cylinderList READ cylinderList CONSTANT)
	Q_PROPERTY(QStringList cylinders READ cylinders CONSTANT)
	Q_PROPERTY(QList<CylinderObjectHelper *> cylinderObjects READ cylinderObjects CONSTANT)
	Q_PROPERTY(QString trip READ trip CONSTANT)
	Q_PROPERTY(QString tripMeta READ tripMeta CONSTANT)
	Q_PROPERTY(int maxcns READ maxcns CONSTANT)
	Q_PROPERTY(int otu READ otu CONSTANT)
	Q_PROPERTY(QString sumWeight READ sumWeight CONSTANT)
	Q_PROPERTY(QString getCylinder READ getCylinder CONSTANT)
	Q_PROPERTY(QString startPressure READ startPressure CONSTANT)
	Q_PROPERTY(QString endPressure READ endPressure CONSTANT)
	Q_PROPERTY(QString firstGas READ firstGas CONSTANT)
	Q_PROPERTY(QStringList suitList READ suitList CONSTANT)
	Q_PROPERTY(QStringList buddyList READ buddyList CONSTANT)
	Q_PROPERTY(QStringList divemasterList READ divemasterList CONSTANT)
	Q_PROPERTY(QStringList locationList READ locationList CONSTANT)
      public:
	explicit DiveObjectHelper(struct dive *d = nullptr);
	~DiveObjectHelper() override;
	// Keeps what the wrappers ask of the whole log (site names and positions, the choice lists),
	// for them to answer from while a job holds the log's tables. On the tables' owner, before it
	// hands them over.
	static void rememberLogTexts();
	// The edit form's hint lists ("suits", "buddies", "divemasters", "locations", "cylinders"),
	// each built once from the log while its tables are ours, else those rememberLogTexts kept:
	// plain copies, where a list property builds its list anew at every read. A new dive's form
	// is offered no placeholder for several buddies and no names of the tank table.
	static QVariantMap hintLists(bool newDive);
	// How many hint lists were built from the log so far.
	static int hintListBuilds();
	// The position of the log's first site of that name, as the pages write it; while a job holds
	// the tables, as rememberLogTexts kept it. Empty for no such site.
	static QString sitePosition(const QString &name);
	int number() const;
	int id() const;
	int rating() const;
	int visibility() const;
	QString date() const;
	QString time() const;
	int timestamp() const;
	QString location() const;
	QString gps() const;
	QString gps_decimal() const;
	QString duration() const;
	bool noDive() const;
	QString depth() const;
	QString divemaster() const;
	QString buddy() const;
	QString airTemp() const;
	QString waterTemp() const;
	QString notes() const;
	QString tags() const;
	QString gas() const;
	QString sac() const;
	QString weightList() const;
	QStringList weights() const;
	QString weight(int idx) const;
	bool singleWeight() const;
	QString suit() const;
	QStringList cylinderList() const;
	QStringList cylinders() const;
	QString cylinder(int idx) const;
	QList<CylinderObjectHelper *> cylinderObjects() const;
	QString trip() const;
	QString tripMeta() const;
	int maxcns() const;
	int otu() const;
	QString sumWeight() const;
	QString getCylinder() const;
	QString startPressure() const;
	QString endPressure() const;
	QString firstGas() const;
	QStringList suitList() const;
	QStringList buddyList() const;
	QStringList divemasterList() const;
	QStringList locationList() const;

      private:
	struct dive *m_dive;
	QList<CylinderObjectHelper *> m_cyls;
};

Q_DECLARE_METATYPE(DiveObjectHelper *)

#endif
