#include "qt-models/modelicons.h"

#include <QtGlobal>

// Outside any namespace: the resource's init function is a global.
void initModelIcons()
{
	static const bool done = [] {
		Q_INIT_RESOURCE(modelicons);
		return true;
	}();
	(void)done;
}
