/*
 * Loads and scales each icon once into a static, so callers may keep the returned reference.
 */
#include "qt-models/trashicons.h"

#include "core/metrics.h"
#include "qt-models/modelicons.h"

static QPixmap small_icon(const char *resource)
{
	// Must precede the load, which finds the image only in registered resources.
	initModelIcons();
	return QPixmap(resource).scaledToHeight(defaultIconMetrics().sz_small, Qt::FastTransformation);
}

const QPixmap &trashIcon()
{
	static const QPixmap icon = small_icon(":list-remove-icon");
	return icon;
}

const QPixmap &trashForbiddenIcon()
{
	static const QPixmap icon = small_icon(":list-remove-disabled-icon");
	return icon;
}
