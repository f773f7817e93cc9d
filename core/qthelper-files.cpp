/*
 * Holds the name of the open log, finds folders, copies folder trees and makes small heap texts.
 * existing_filename owns its text: set_filename frees the old one before storing a copy. The two
 * template path functions keep their answer in a static, and copyPath starts the recursive
 * copy_tree with an empty visited set.
 */
#include "core/qthelper-files.h"

#include "core/platform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

char *existing_filename;

void set_filename(const char *filename, bool force)
{
	if (!force && existing_filename)
		return;
	free(existing_filename);
	existing_filename = filename ? strdup(filename) : nullptr;
}

QString getTolvenmarkDataPath(QString folderToFind)
{
	QString app = QCoreApplication::applicationDirPath();
	QStringList candidates;
	candidates << app + "/" + folderToFind;
	// Swaps the program folder for the share folder: /opt/x/bin with themes becomes
	// /opt/x/share/tolvenmark/themes. The copy is needed because replace changes the string in
	// place.
	if (app.contains("bin"))
		candidates << QString(app).replace("bin", "share/tolvenmark/") + folderToFind;
	candidates << app + "/../Resources/share/" + folderToFind;
	candidates << app + "/../Resources/" + folderToFind;
	for (const QString &candidate : candidates) {
		QDir dir(candidate);
		if (dir.exists())
			return dir.absolutePath();
	}
	return QString();
}

QString getPrintingTemplatePathUser()
{
	static QString path;
	if (path.isEmpty())
		path = QString::fromUtf8(system_default_directory()) + "/printing_templates";
	return path;
}

QString getPrintingTemplatePathBundle()
{
	static QString path;
	// A failed search leaves path empty, so the lookup is repeated on the next call and only a
	// found folder is kept.
	if (path.isEmpty())
		path = getTolvenmarkDataPath("printing_templates");
	return path;
}

// visited holds the canonical paths of the folders on the way down, so a link back up cannot
// make the copy run forever.
static void copy_tree(const QString &src, const QString &dst, QSet<QString> &visited)
{
	QDir dir(src);
	if (!dir.exists())
		return;
	QString canonical = QFileInfo(src).canonicalFilePath();
	if (visited.contains(canonical))
		return;
	visited.insert(canonical);
	for (const QFileInfo &d : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
		QString dstPath = dst + QDir::separator() + d.fileName();
		// QFile::copy creates no folders, so the target must exist before the recursive call
		// copies files into it.
		dir.mkpath(dstPath);
		copy_tree(d.filePath(), dstPath, visited);
	}
	for (const QString &f : dir.entryList(QDir::Files)) {
		// QFile::copy never overwrites; failures are left for the caller to find on disk
		QFile::copy(src + QDir::separator() + f, dst + QDir::separator() + f);
	}
	// Only folders on the current way down may block; one reached again through a sibling link is
	// copied there too.
	visited.remove(canonical);
}

void copyPath(QString src, QString dst)
{
	QSet<QString> visited;
	copy_tree(src, dst, visited);
}

void tolvenmark_mkdir(const char *dir)
{
	if (make_private_path(dir) != 0)
		qDebug() << "failed to create path" << dir;
}

char *intdup(int index)
{
	char tmpbuf[20];
	snprintf(tmpbuf, sizeof(tmpbuf), "%d", index);
	return strdup(tmpbuf);
}

void print_qt_versions(void)
{
	printf("%s\n", QStringLiteral("built with Qt Version %1, runtime from Qt Version %2")
			   .arg(QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion()))
			   .toUtf8()
			   .constData());
}
