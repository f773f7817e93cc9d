/*
 * Turns the fields of one cylinder into display texts, with the shared helpers formatting volume,
 * pressure and gas. Without a cylinder each getter returns the empty text, so a
 * default-constructed helper can be read as well.
 */
#include "core/tolvenmark-qt/cylinderobjecthelper.h"

#include "core/dive.h"
#include "core/qthelper.h"

static const QString EMPTY_CYLINDER_STRING = QStringLiteral("");

CylinderObjectHelper::CylinderObjectHelper(cylinder_t *cylinder) : m_cyl(cylinder) {}

// The cylinder is only borrowed, so nothing is released here.
CylinderObjectHelper::~CylinderObjectHelper() = default;

QString CylinderObjectHelper::description() const
{
	// A cylinder can be present and still have no description, hence the second check.
	if (!m_cyl || !m_cyl->type.description)
		return EMPTY_CYLINDER_STRING;
	return QString::fromUtf8(m_cyl->type.description);
}

QString CylinderObjectHelper::size() const
{
	return m_cyl ? get_volume_string(m_cyl->type.size, true) : EMPTY_CYLINDER_STRING;
}

QString CylinderObjectHelper::workingPressure() const
{
	return m_cyl ? get_pressure_string(m_cyl->type.workingpressure, true) : EMPTY_CYLINDER_STRING;
}

QString CylinderObjectHelper::startPressure() const
{
	return m_cyl ? get_pressure_string(m_cyl->start, true) : EMPTY_CYLINDER_STRING;
}

QString CylinderObjectHelper::endPressure() const
{
	return m_cyl ? get_pressure_string(m_cyl->end, true) : EMPTY_CYLINDER_STRING;
}

QString CylinderObjectHelper::gasMix() const
{
	return m_cyl ? get_gas_string(m_cyl->gasmix) : EMPTY_CYLINDER_STRING;
}
