// The interface languages found among the installed translations.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>

#include "qt-models/languagemodel.h"
#include "support/tempdir.h"

namespace
{

// Checks which translation files in a folder become languages, under what names and in what order.
// The tests write empty files to a temporary folder, since the names alone decide, and need the
// application object created here before they use the model.
void ensure_app()
{
	static int argc = 1;
	static char arg0[] = "language-test";
	static char *argv[] = {arg0, nullptr};
	if (!QCoreApplication::instance())
		new QCoreApplication(argc, argv);
}

TEST(LanguageModel, ProgramTranslationsInNameOrder)
{
	ensure_app();
	TempDir dir;
	// Only the first two give rows. The others have another prefix, another ending or a capital T.
	// The order is that of the file names, "de_DE" before "source", so German comes before
	// English.
	for (const char *name : {"tolvenmark_source.qm", "tolvenmark_de_DE.qm", "qt_de.qm",
				 "tolvenmark_fr_FR.ts", "Tolvenmark_nl_NL.qm"})
		write_file(dir.file(name), "");
	LanguageModel model(QString::fromStdString(dir.path()));
	QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
	ASSERT_EQ(model.rowCount(), 2);
	EXPECT_EQ(model.data(model.index(0, 0)).toString(), "German (Germany)");
	EXPECT_EQ(model.data(model.index(0, 0), Qt::UserRole).toString(), "de_DE");
	EXPECT_EQ(model.data(model.index(1, 0)).toString(), "English");
	EXPECT_EQ(model.data(model.index(1, 0), Qt::UserRole).toString(), "en_US");
	EXPECT_FALSE(model.data(model.index(1, 0), Qt::ToolTipRole).isValid());
	EXPECT_FALSE(model.data(QModelIndex()).isValid());
}

TEST(LanguageModel, MissingFolderGivesNoRows)
{
	ensure_app();
	TempDir dir;
	// Even with matching files in the current directory.
	write_file(dir.file("tolvenmark_it_IT.qm"), "");
	QString cwd = QDir::currentPath();
	// A missing or empty path that fell back to the current directory would now find the Italian
	// file and give a row.
	ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path())));
	EXPECT_EQ(LanguageModel(QString::fromStdString(dir.file("translations"))).rowCount(), 0);
	EXPECT_EQ(LanguageModel(QString()).rowCount(), 0);
	// The test binary has no installed translations beside it.
	EXPECT_EQ(LanguageModel::instance()->rowCount(), 0);
	QDir::setCurrent(cwd);
}

} // namespace
