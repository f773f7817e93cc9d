#include "qt-models/divesitepicturesmodel.h"

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"

DiveSitePicturesModel *DiveSitePicturesModel::instance()
{
	static DiveSitePicturesModel *self = new DiveSitePicturesModel;
	return self;
}

void DiveSitePicturesModel::updateDivePictures()
{
	resetRows();
	const uint32_t site = displayed_dive_site.uuid;
	// Dives without a site carry 0 too: no site shown must not list all of them.
	if (site == 0)
		return;
	QList<picturepointer> pictures;
	for (int i = 0; struct dive *d = get_dive(i); i++) {
		if (d->dive_site_uuid != site)
			continue;
		for (struct picture *picture = d->picture_list; picture; picture = picture->next)
			pictures.append(picture);
	}
	showPictures(pictures);
}
