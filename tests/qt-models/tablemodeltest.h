#ifndef TESTS_QT_MODELS_TABLEMODELTEST_H
#define TESTS_QT_MODELS_TABLEMODELTEST_H

// What the tests of the small tables over displayed_dive share: the model with the model tester
// attached before any row, a clean displayed dive and preferences, and cell access.
#include <gtest/gtest.h>

#include <memory>

#include <QAbstractItemModelTester>

#include "core/dive.h"
#include "core/pref.h"
#include "treemodeltest.h"

template <class Model> class DisplayedDiveTableTest : public testing::Test
{
      protected:
	void SetUp() override
	{
		ensure_gui_application();
		prefs = default_prefs;
		clear_dive(&displayed_dive);
		tester = std::make_unique<QAbstractItemModelTester>(
		    &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
	}
	void TearDown() override
	{
		model.clear();
		tester.reset();
		clear_dive(&displayed_dive);
		prefs = default_prefs;
	}
	QString text(int row, int column, int role = Qt::DisplayRole)
	{
		return model.data(model.index(row, column), role).toString();
	}
	bool edit(int row, int column, const QVariant &value)
	{
		return model.setData(model.index(row, column), value, Qt::EditRole);
	}

	Model model;
	std::unique_ptr<QAbstractItemModelTester> tester;
};

#endif
