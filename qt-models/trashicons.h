#ifndef QT_MODELS_TRASHICONS_H
#define QT_MODELS_TRASHICONS_H

// The icons of the table models' remove columns, scaled to the small icon height: a row that can
// be removed, and one that cannot. Made on first use; call from the user-interface thread.
#include <QPixmap>

const QPixmap &trashIcon();
const QPixmap &trashForbiddenIcon();

#endif
