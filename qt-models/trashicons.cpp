#include "qt-models/trashicons.h"

#include "core/metrics.h"

// The pictures are resources of the profile library, which also draws the remove icon as the
// close button of a picture; every program and test that has the table models links it.
static void init_icon_resources()
{
	Q_INIT_RESOURCE(profileicons);
}

static QPixmap small_icon(const char *resource)
{
	init_icon_resources();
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
