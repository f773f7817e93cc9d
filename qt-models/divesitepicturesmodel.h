#ifndef QT_MODELS_DIVESITEPICTURESMODEL_H
#define QT_MODELS_DIVESITEPICTURESMODEL_H

// The pictures of every dive at the displayed dive site, with the rows and columns of the dive's
// picture model.
#include "qt-models/divepicturemodel.h"

class DiveSitePicturesModel : public DivePictureModel
{
	Q_OBJECT
      public:
	static DiveSitePicturesModel *instance();
	void updateDivePictures() override;

      protected:
	DiveSitePicturesModel() = default;
};

#endif
