/*
 * Fills a string list once, in the constructor, so a row number is also the index into
 * taxonomy_category_names and the texts keep the translation in force at that time.
 */
#include "qt-models/georeferencingoptionsmodel.h"

#include "core/gettext.h"
#include "core/taxonomy.h"

GeoReferencingOptionsModel *GeoReferencingOptionsModel::instance()
{
	static GeoReferencingOptionsModel *self = new GeoReferencingOptionsModel();
	return self;
}

GeoReferencingOptionsModel::GeoReferencingOptionsModel(QObject *parent) : QStringListModel(parent)
{
	QStringList names;
	for (const char *name : taxonomy_category_names)
		names.append(QString::fromUtf8(trGettext(name)));
	setStringList(names);
}
