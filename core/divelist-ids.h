// Run-time dive identifiers and small queries over the dive table.
#ifndef CORE_DIVELIST_IDS_H
#define CORE_DIVELIST_IDS_H

struct dive;
struct dive_trip;

// The identifier for d: d->id when it has one (a foreign one is registered), else a new one.
// Safe to call from the download thread and the user interface thread at once.
int dive_getUniqID(struct dive *d);
// Registers an identifier a file brings along; false when it is 0 or already handed out.
bool claim_dive_id(int id);
bool string_sequence_contains(const char *string_sequence, const char *text);

#ifdef __cplusplus
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

QList<int> getDivesInTrip(struct dive_trip *trip);
void selectedDivesGasUsed(QVector<QPair<QString, int>> &gasUsedOrdered);
bool lessThan(const QPair<QString, int> &a, const QPair<QString, int> &b);
#endif

#endif
