/*
 * Loads one icon for all close buttons; showing and hiding are left to the base class.
 */
#include "profile-widget/closebuttonitem.h"

#include <QPixmap>

#include "qt-models/modelicons.h"

namespace
{

const QPixmap &removeIcon()
{
	// Built at the first call, since a QPixmap needs the GUI application to exist.
	static const QPixmap icon = [] {
		initModelIcons();
		return QPixmap(":list-remove-icon");
	}();
	return icon;
}

} // namespace

CloseButtonItem::CloseButtonItem(QObject *parent) : DiveButtonItem(parent)
{
	setPixmap(removeIcon());
	setFlag(ItemIgnoresTransformations);
}

void CloseButtonItem::hide()
{
	DiveButtonItem::hide();
}

void CloseButtonItem::show()
{
	DiveButtonItem::show();
}
