#ifndef CYLINDEROBJECTHELPER_H
#define CYLINDEROBJECTHELPER_H

// The read-only face of one cylinder slot towards the pages. Reads the slot at every access; valid
// as long as the dive that holds the slot lives.
#include <QObject>
#include <QString>

struct cylinder_t;

class CylinderObjectHelper : public QObject
{
	Q_OBJECT
	Q_PROPERTY(QString description READ description CONSTANT)
	Q_PROPERTY(QString size READ size CONSTANT)
	Q_PROPERTY(QString workingPressure READ workingPressure CONSTANT)
	Q_PROPERTY(QString startPressure READ startPressure CONSTANT)
	Q_PROPERTY(QString endPressure READ endPressure CONSTANT)
	Q_PROPERTY(QString gasMix READ gasMix CONSTANT)
      public:
	explicit CylinderObjectHelper(cylinder_t *cylinder = nullptr);
	~CylinderObjectHelper() override;
	QString description() const;
	QString size() const;
	QString workingPressure() const;
	QString startPressure() const;
	QString endPressure() const;
	QString gasMix() const;

      private:
	cylinder_t *m_cyl;
};

Q_DECLARE_METATYPE(CylinderObjectHelper *)

#endif
