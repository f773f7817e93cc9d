#ifndef DOWNLOADLISTS_H
#define DOWNLOADLISTS_H

// The vendor and product lists of the download page and the lookup from vendor and product to the
// dive computer library's descriptor. Filled at start-up, read-only afterwards (user-interface thread).
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include "dclib/descriptor.h"

extern QStringList vendorList;
extern QHash<QString, QStringList> productList;
// Key: vendor immediately followed by product ("UemisZurich"); descriptors live until the process ends.
extern QMap<QString, dc_descriptor_t *> descriptorLookup;

void fill_supported_mobile_list();
void fill_computer_list();

#endif
