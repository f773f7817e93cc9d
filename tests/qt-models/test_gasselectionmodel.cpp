// The planner's gas list: never editable, in the models' font, filled from the planner's texts.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFont>
#include <QGuiApplication>

#include "core/metrics.h"
#include "qt-models/gasselectionmodel.h"

namespace
{

// Fills the shared gas list from a source function and checks that rebuilding replaces its rows
// and that the cells can't be edited. The model does not get texts by itself: a source has to be
// set first, and repopulate() then asks it for the list.
TEST(GasSelectionModel, ListFromThePlannerNeverEditable)
{
	// Static, because the application object keeps using argc and argv and is not deleted when the
	// test ends.
	static int argc = 1;
	static char arg0[] = "gas-test";
	static char *argv[] = {arg0, nullptr};
	if (!QCoreApplication::instance())
		new QGuiApplication(argc, argv);
	GasSelectionModel *model = GasSelectionModel::instance();
	QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
	model->repopulate();
	EXPECT_EQ(model->rowCount(), 0);

	model->setGasListSource([] { return QStringList{"air (cyl. 1 AL80)", "air (cyl. 2 D12)", "EAN50"}; });
	model->repopulate();
	ASSERT_EQ(model->rowCount(), 3);
	EXPECT_EQ(model->data(model->index(1, 0), Qt::DisplayRole).toString(), "air (cyl. 2 D12)");
	EXPECT_EQ(model->data(model->index(2, 0), Qt::EditRole).toString(), "EAN50");
	for (int row = 0; row < 3; row++) {
		EXPECT_EQ(model->flags(model->index(row, 0)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
		EXPECT_EQ(model->data(model->index(row, 0), Qt::FontRole).value<QFont>(), defaultModelFont());
	}
	// Passes if either setData() refuses the text or the cell lacks the editable flag.
	EXPECT_FALSE(model->setData(model->index(0, 0), "trimix", Qt::EditRole) &&
		     model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
	// A new plan replaces the list.
	model->setGasListSource([] { return QStringList{"oxygen"}; });
	model->repopulate();
	EXPECT_EQ(model->stringList(), QStringList{"oxygen"});
}

} // namespace
