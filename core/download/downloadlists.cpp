#include "core/download/downloadlists.h"

#include <QDebug>

#include "dclib/iterator.h"

QStringList vendorList;
QHash<QString, QStringList> productList;
QMap<QString, dc_descriptor_t *> descriptorLookup;

namespace
{

void add_computer(const QString &vendor, const QString &product, dc_descriptor_t *descriptor)
{
	if (!vendorList.contains(vendor))
		vendorList.append(vendor);
	QStringList &products = productList[vendor];
	if (!products.contains(product))
		products.append(product);
	descriptorLookup[vendor + product] = descriptor;
}

// The Uemis is downloaded by its own file protocol, not through the library's table. Made once, so
// that calling fill_computer_list again finds the same record.
dc_descriptor_t *uemis_descriptor()
{
	static dc_descriptor_t *descriptor = dc_descriptor_new("Uemis", "Zurich", DC_FAMILY_NULL, 0);
	return descriptor;
}

} // namespace

// Nothing is added beyond the library's table in this edition.
void fill_supported_mobile_list() {}

void fill_computer_list()
{
	fill_supported_mobile_list();
	dc_iterator_t *iterator = nullptr;
	if (dc_descriptor_iterator(&iterator) == DC_STATUS_SUCCESS) {
		dc_descriptor_t *descriptor = nullptr;
		while (dc_iterator_next(iterator, &descriptor) == DC_STATUS_SUCCESS) {
			const char *vendor = dc_descriptor_get_vendor(descriptor);
			const char *product = dc_descriptor_get_product(descriptor);
			add_computer(QString::fromUtf8(vendor), QString::fromUtf8(product), descriptor);
			qDebug("added supported DC: %s %s", vendor, product);
		}
		dc_iterator_free(iterator);
	}
	for (QStringList &products : productList)
		products.sort();
	if (dc_descriptor_t *uemis = uemis_descriptor())
		add_computer(QStringLiteral("Uemis"), QStringLiteral("Zurich"), uemis);
	vendorList.sort();
}
