#ifndef CORE_TOLVENMARK_QT_SETTINGSTYPES_H
#define CORE_TOLVENMARK_QT_SETTINGSTYPES_H

// The core enumerations that settings properties carry.

#include "core/pref.h"
#include "core/taxonomy.h"

#include <QMetaType>

Q_DECLARE_METATYPE(deco_mode)
Q_DECLARE_METATYPE(taxonomy_category)

// Registers them for queued connections and signal spies; done by every group constructor that
// uses them.
void register_settings_types();

#endif
