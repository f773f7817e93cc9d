#ifndef CORE_QTHELPER_FILES_H
#define CORE_QTHELPER_FILES_H

// The name of the open dive log, installed data folders, folder creation and copying, and two
// small text helpers of the version output.

#include <QString>

// The open dive log, a heap text or none; written only by set_filename.
extern char *existing_filename;
// Keeps a name already set unless force is true; none clears it.
void set_filename(const char *filename, bool force);

// The first existing data folder of that name beside the executable or in its share folder;
// empty when there is none.
QString getTolvenmarkDataPath(QString folderToFind);
QString getPrintingTemplatePathUser();
QString getPrintingTemplatePathBundle();
// Copies the tree src into dst without overwriting existing files; hidden entries are skipped
// and a symbolic link back to a folder being copied is not followed again.
void copyPath(QString src, QString dst);
// Creates dir with its missing parents; failures show up on disk only.
void tolvenmark_mkdir(const char *dir);

// New heap decimal text; the caller frees it.
char *intdup(int index);
void print_qt_versions(void);

#endif
