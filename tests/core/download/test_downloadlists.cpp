// The vendor and product lists of the download page and the connection list model.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <algorithm>

#include "core/download/connectionlistmodel.h"
#include "core/download/downloadlists.h"

namespace
{

// Equal neighbours also pass, since neither compares less than the other, so a repeated name is
// caught only by unique(). The comparison is case-sensitive: "Z" comes before "a".
bool sorted_by_code_point(const QStringList &list)
{
	return std::is_sorted(list.begin(), list.end(),
			      [](const QString &a, const QString &b) { return QString::compare(a, b) < 0; });
}

// Takes its own copy because removeDuplicates() works in place; the caller's list keeps its
// entries. An empty list counts as unique.
bool unique(QStringList list)
{
	int before = list.size();
	list.removeDuplicates();
	return list.size() == before;
}

TEST(DownloadLists, VendorsProductsAndLookupAreSortedUniqueAndStable)
{
	fill_computer_list();
	ASSERT_FALSE(vendorList.isEmpty());
	EXPECT_TRUE(sorted_by_code_point(vendorList)) << vendorList.join(", ").toStdString();
	EXPECT_TRUE(unique(vendorList));
	EXPECT_TRUE(vendorList.contains("Uemis"));
	EXPECT_EQ(productList.value("Uemis"), QStringList{"Zurich"});
	// The lookup key is vendor and product joined without a separator, here "Uemis" + "Zurich".
	// The loop below builds its keys the same way.
	dc_descriptor_t *uemis = descriptorLookup.value("UemisZurich");
	ASSERT_NE(uemis, nullptr);
	EXPECT_EQ(dc_descriptor_get_type(uemis), DC_FAMILY_NULL);
	EXPECT_EQ(dc_descriptor_get_model(uemis), 0u);
	EXPECT_STREQ(dc_descriptor_get_vendor(uemis), "Uemis");
	EXPECT_STREQ(dc_descriptor_get_product(uemis), "Zurich");

	// Three rows of the library's table carry this product; the list names it once.
	const QStringList hw = productList.value("Heinrichs Weikamp");
	EXPECT_EQ(hw.count("OSTC 2"), 1) << hw.join(", ").toStdString();
	for (auto it = productList.cbegin(); it != productList.cend(); ++it) {
		EXPECT_TRUE(vendorList.contains(it.key())) << it.key().toStdString();
		EXPECT_TRUE(sorted_by_code_point(it.value())) << it.key().toStdString();
		EXPECT_TRUE(unique(it.value())) << it.key().toStdString();
		for (const QString &product : it.value())
			EXPECT_TRUE(descriptorLookup.contains(it.key() + product))
			    << (it.key() + product).toStdString();
	}
	// Every table row is reachable by its vendor and product.
	dc_iterator_t *iterator = nullptr;
	ASSERT_EQ(dc_descriptor_iterator(&iterator), DC_STATUS_SUCCESS);
	dc_descriptor_t *d = nullptr;
	while (dc_iterator_next(iterator, &d) == DC_STATUS_SUCCESS) {
		QString vendor = dc_descriptor_get_vendor(d);
		EXPECT_TRUE(productList.value(vendor).contains(dc_descriptor_get_product(d)));
	}
	dc_iterator_free(iterator);

	// Start-up fills the lists twice: nothing changes the second time.
	const QStringList vendors = vendorList;
	// These copies keep the state after the first fill even if the second one changes the globals,
	// because Qt containers detach on write. The lookup holds pointers, so its comparison below
	// demands the very same descriptor objects, not merely equal ones.
	const QHash<QString, QStringList> products = productList;
	const QMap<QString, dc_descriptor_t *> lookup = descriptorLookup;
	fill_computer_list();
	EXPECT_EQ(vendorList, vendors);
	EXPECT_EQ(productList, products);
	EXPECT_EQ(descriptorLookup, lookup);
}

TEST(DownloadLists, MadeDescriptorsAreCopiesAndFreeable)
{
	// A writable array, so the text can change after the call: a descriptor that only kept the
	// pointer would now read "Xendor".
	char vendor[] = "Vendor";
	dc_descriptor_t *d = dc_descriptor_new(vendor, "Product", DC_FAMILY_NULL, 7);
	ASSERT_NE(d, nullptr);
	vendor[0] = 'X';
	EXPECT_STREQ(dc_descriptor_get_vendor(d), "Vendor");
	EXPECT_EQ(dc_descriptor_get_model(d), 7u);
	dc_descriptor_free(d);
	EXPECT_EQ(dc_descriptor_new(nullptr, "Product", DC_FAMILY_NULL, 0), nullptr);
}

TEST(ConnectionListModel, AddressesRolesAndRemoval)
{
	ConnectionListModel model;
	// In Fatal mode an inconsistent model aborts the test run. The tester is attached before the
	// first change so that it follows all of them.
	QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
	QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
	QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

	// Clearing an empty model must stay silent: its row range would be 0 to -1, which is not a
	// valid removal.
	model.removeAllAddresses();
	EXPECT_EQ(removed.count(), 0);

	for (const char *a : {"/dev/ttyS0", "OSTC 00:11:22:33:44:55", "/dev/ttyS0"})
		model.addAddress(a);
	ASSERT_EQ(inserted.count(), 3);
	// rowsInserted carries parent, first and last row, so arguments 1 and 2 both give row 2 for
	// the third address.
	EXPECT_EQ(inserted.at(2).at(1).toInt(), 2);
	EXPECT_EQ(inserted.at(2).at(2).toInt(), 2);
	EXPECT_EQ(model.rowCount(), 3); // duplicates are kept
	EXPECT_EQ(model.roleNames().value(257), QByteArray("address"));
	EXPECT_EQ(model.data(model.index(1), 257).toString(), "OSTC 00:11:22:33:44:55");
	EXPECT_FALSE(model.data(model.index(1), Qt::DisplayRole).isValid());
	EXPECT_EQ(model.address(2), "/dev/ttyS0");
	// The rows just outside the range, -1 and 3, give an empty text.
	EXPECT_EQ(model.address(-1), "");
	EXPECT_EQ(model.address(model.rowCount()), "");

	model.removeAllAddresses();
	// All three rows go in a single signal covering 0 to 2, not one signal per row.
	ASSERT_EQ(removed.count(), 1);
	EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
	EXPECT_EQ(removed.at(0).at(2).toInt(), 2);
	EXPECT_EQ(model.rowCount(), 0);
	EXPECT_EQ(model.address(0), "");
}

} // namespace
