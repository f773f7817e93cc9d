#ifndef QT_MODELS_GEOREFERENCINGOPTIONSMODEL_H
#define QT_MODELS_GEOREFERENCINGOPTIONSMODEL_H

// The geographic categories a site's taxonomy can use, translated, in category order.
#include <QStringListModel>

class GeoReferencingOptionsModel : public QStringListModel
{
	Q_OBJECT
      public:
	static GeoReferencingOptionsModel *instance();
	explicit GeoReferencingOptionsModel(QObject *parent = nullptr);
};

#endif
