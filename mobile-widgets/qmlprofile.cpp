#include "qmlprofile.h"

#include <QDebug>
#include <QPainter>
#include <QScreen>

#include <cmath>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/metrics.h"
#include "core/pref.h"
#include "profile-widget/profilewidget2.h"
#include "qmlmanager.h"

QMLProfile::QMLProfile(QQuickItem *parent) : QQuickPaintedItem(parent), m_profileWidget(new ProfileWidget2)
{
	setAntialiasing(true);
	m_profileWidget->setProfileState();
	m_profileWidget->setPrintMode(true, false);
	m_profileWidget->setFontPrintScale(0.8);
	// Without the main page there is no controller to follow.
	if (QMLManager *manager = QMLManager::instance()) {
		connect(manager, &QMLManager::sendScreenChanged, this, &QMLProfile::screenChanged);
		connect(manager, &QMLManager::logLoadingChanged, this, &QMLProfile::plotWhenLogIsBack);
		setDevicePixelRatio(manager->lastDevicePixelRatio());
	}
}

QMLProfile::~QMLProfile()
{
	m_profileWidget->deleteLater();
}

double QMLProfile::shiftFactor(double dpr)
{
	static const double table[] = {0.0, 0.1, 0.25, 0.33, 0.375, 0.4, 0.42};
	if (!(dpr >= 1.3))
		return 0.0;
	if (dpr > 6.0)
		return table[6];
	const double n = std::nearbyint(dpr);
	if (std::fabs(dpr - n) <= 1e-6 * std::max(std::fabs(dpr), std::fabs(n)))
		return table[(int)n];
	const int k = (int)dpr;
	double shift = table[k] * (k + 1 - dpr) + table[k + 1] * (dpr - k);
	if (dpr < 1.45)
		shift -= 0.03;
	return shift;
}

void QMLProfile::paint(QPainter *painter)
{
	const QRect P = painter->viewport();
	const QRect V = m_profileWidget->viewport()->rect();
	const double dpr = devicePixelRatio();
	if (P.width() <= 0 || P.height() <= 0 || V.width() <= 0 || !(dpr > 0.0))
		return;
	const double sceneSize = 104.0;
	const double c = dpr * P.width() / V.width();
	const double sx = P.width() / sceneSize / c;
	const double sy = P.height() / sceneSize / c;
	const double shift = shiftFactor(dpr);

	// The profiles of all pages plot into the one displayed dive, and some of their items read
	// it while they paint (the pressure curve's rate colours, the gas of the tissue colours):
	// another page may have plotted its dive since this one did.
	struct dive *d = namedDive();
	if (d && displayed_dive.id != d->id)
		copy_dive(d, &displayed_dive);

	m_profileWidget->setTransform(QTransform::fromScale(sx, sy));
	QTransform shifted = painter->transform();
	shifted.translate(-P.width() * shift, -P.height() * shift);
	painter->setTransform(shifted);
	m_profileWidget->render(painter);
}

QSGNode *QMLProfile::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data)
{
	// A details page that was shown stays in the scene when hidden, and its dive is plotted again
	// when the list fills anew: painting it then would only delay the list's frame.
	if (!isVisible()) {
		m_paintWhenShown = true;
		return oldNode;
	}
	return QQuickPaintedItem::updatePaintNode(oldNode, data);
}

void QMLProfile::itemChange(ItemChange change, const ItemChangeData &value)
{
	QQuickPaintedItem::itemChange(change, value);
	if (change == ItemVisibleHasChanged && value.boolValue && m_paintWhenShown) {
		m_paintWhenShown = false;
		update();
	}
}

QString QMLProfile::diveId() const
{
	return m_diveId;
}

struct dive *QMLProfile::namedDive() const
{
	bool ok = false;
	const int id = m_diveId.toInt(&ok, 10);
	// While a job holds the log the profile keeps what it shows.
	return ok && id > 0 && log_tables_are_mine() ? get_dive_by_uniq_id(id) : nullptr;
}

void QMLProfile::setDiveId(const QString &diveId)
{
	m_diveId = diveId;
	// A dive named while a job holds the log is plotted once the log is back.
	m_plotWhenBack = !log_tables_are_mine();
	plotNamedDive();
}

void QMLProfile::plotNamedDive()
{
	struct dive *d = namedDive();
	if (!d)
		return;
	if (verbose)
		qDebug() << "setDiveId(" << d->number << ")";
	m_profileWidget->plotDive(d, true);
}

void QMLProfile::plotWhenLogIsBack()
{
	if (!m_plotWhenBack || !log_tables_are_mine())
		return;
	m_plotWhenBack = false;
	plotNamedDive();
	update();
}

double QMLProfile::devicePixelRatio() const
{
	return m_devicePixelRatio;
}

void QMLProfile::setDevicePixelRatio(double dpr)
{
	if (dpr == m_devicePixelRatio)
		return;
	m_devicePixelRatio = dpr;
	m_profileWidget->setFontPrintScale(0.8 * dpr);
	updateDevicePixelRatio(dpr);
	emit devicePixelRatioChanged();
}

void QMLProfile::screenChanged(QScreen *screen)
{
	if (screen)
		setDevicePixelRatio(screen->devicePixelRatio());
}

void QMLProfile::setMargin(int margin)
{
	m_margin = margin;
}
