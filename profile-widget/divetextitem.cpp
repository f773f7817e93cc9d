/*
 * Draws a label as two paths: a widened stroke of the glyph outlines behind, the filled glyphs in
 * front. Alignment and scale setters only store values; paint() calls updateText(), which rebuilds
 * the paths when text, font or alignment differ from the last build. To pick up the print font
 * scale, the label must be in a scene whose first view is a ProfileWidget2 when its text changes;
 * later changes of the scale arrive by signal.
 */
#include "profile-widget/divetextitem.h"

#include <QApplication>
#include <QBrush>
#include <QDebug>
#include <QFontMetricsF>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QPainterPathStroker>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "core/pref.h"
#include "qt-models/profilecolors.h"
#include "profile-widget/profilewidget2.h"

// The background is created first, and siblings of equal Z are painted in that order, so the halo
// lies beneath the glyphs.
DiveTextItem::DiveTextItem(QGraphicsItem *parent)
    : QGraphicsItemGroup(parent), internalAlignFlags(Qt::AlignHCenter | Qt::AlignVCenter),
      textBackgroundItem(new QGraphicsPathItem(this)), textItem(new QGraphicsPathItem(this))
{
	setFlag(ItemIgnoresTransformations);
	textBackgroundItem->setBrush(QBrush(getColor(TEXT_BACKGROUND, false)));
	textBackgroundItem->setPen(Qt::NoPen);
	textItem->setPen(Qt::NoPen);
}

void DiveTextItem::setText(const QString &text)
{
	if (text == internalText)
		return;
	// Tried again at each change of text until it succeeds, as a label may get text before its
	// scene.
	if (!connected) {
		QGraphicsScene *itemScene = scene();
		if (itemScene) {
			const QList<QGraphicsView *> views = itemScene->views();
			ProfileWidget2 *view =
			    views.isEmpty() ? nullptr : qobject_cast<ProfileWidget2 *>(views.first());
			if (view) {
				connect(view, &ProfileWidget2::fontPrintScaleChanged, this,
					&DiveTextItem::fontPrintScaleUpdate, Qt::UniqueConnection);
				printScale = view->getFontPrintScale();
				connected = true;
			}
		} else if (verbose) {
			qDebug() << "called before scene was set up" << text;
		}
	}
	internalText = text;
	updateText();
}

const QString &DiveTextItem::text() const
{
	return internalText;
}

void DiveTextItem::setAlignment(int alignFlags)
{
	internalAlignFlags = alignFlags;
}

void DiveTextItem::setScale(double newscale)
{
	scale = newscale;
}

void DiveTextItem::setBrush(const QBrush &brush)
{
	textItem->setBrush(brush);
}

void DiveTextItem::fontPrintScaleUpdate(double scale)
{
	printScale = scale;
}

QFont DiveTextItem::font() const
{
	QFont fnt(QApplication::font());
	const double factor = printScale * scale;
	// A zero, negative or runaway factor keeps the application's size rather than asking the font
	// engine for a size it refuses.
	if (!(factor > 0.0 && factor < 1000.0))
		return fnt;
	// pixelSize() is -1 for a font set in points. At 12 pixels and a factor of 0.7, 8.4 rounds to
	// 8; the minimum of 1 keeps tiny factors from giving 0.
	if (fnt.pixelSize() > 0)
		fnt.setPixelSize(std::max(1L, lrint(fnt.pixelSize() * factor)));
	else
		fnt.setPointSizeF(fnt.pointSizeF() * factor);
	return fnt;
}

void DiveTextItem::updateText()
{
	// Every paint asks again, for a scale or alignment set since: the outlines come from the font
	// engine glyph by glyph, so a label with nothing changed keeps the ones it has.
	const QFont fnt = font();
	if (built && builtText == internalText && builtFont == fnt && builtAlignFlags == internalAlignFlags)
		return;
	built = true;
	builtText = internalText;
	builtFont = fnt;
	builtAlignFlags = internalAlignFlags;
	// An emptied label shows nothing rather than its previous text.
	if (internalText.isEmpty()) {
		textItem->setPath(QPainterPath());
		textBackgroundItem->setPath(QPainterPath());
		return;
	}
	const QRectF rect = QFontMetricsF(fnt).boundingRect(internalText);
	// addText() takes yPos as the baseline, so AlignTop stands the text on the item's position.
	double yPos = rect.height() / 4;
	if (internalAlignFlags & Qt::AlignTop)
		yPos = 0.0;
	else if (internalAlignFlags & Qt::AlignBottom)
		yPos = rect.height();
	// AlignLeft makes the text end at the position, AlignRight makes it start there: a text 40
	// wide begins at -40, or at 0.
	double xPos = 0.0;
	if (internalAlignFlags & Qt::AlignLeft)
		xPos = -rect.width();
	else if (internalAlignFlags & Qt::AlignHCenter)
		xPos = -rect.width() / 2;

	QPainterPath textPath;
	textPath.addText(xPos, yPos, fnt, internalText);
	QPainterPathStroker stroker;
	stroker.setWidth(3);
	textBackgroundItem->setPath(stroker.createStroke(textPath));
	textItem->setPath(textPath);
}

void DiveTextItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
	updateText();
	QGraphicsItemGroup::paint(painter, option, widget);
}
