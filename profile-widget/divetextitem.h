// A text label of the profile: the glyphs as a filled outline on a light halo, sized in device
// pixels (it ignores the view's scaling) and scaled by the view's print font scale.
#ifndef PROFILE_WIDGET_DIVETEXTITEM_H
#define PROFILE_WIDGET_DIVETEXTITEM_H

#include <QFont>
#include <QGraphicsItemGroup>
#include <QObject>

class QBrush;
class QGraphicsPathItem;

class DiveTextItem : public QObject, public QGraphicsItemGroup
{
	Q_OBJECT
	Q_PROPERTY(QPointF pos READ pos WRITE setPos)
	Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
      public:
	explicit DiveTextItem(QGraphicsItem *parent = nullptr);
	// The first change of text while in a scene starts following the view's print font scale.
	void setText(const QString &text);
	const QString &text() const;
	// Alignment, scale and print scale take effect at the next paint.
	void setAlignment(int alignFlags);
	int alignment() const { return internalAlignFlags; }
	void setScale(double newscale);
	void setBrush(const QBrush &brush);
	// The font the text is drawn in: the application's, scaled by print scale and scale.
	QFont font() const;
	void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

      public slots:
	void fontPrintScaleUpdate(double scale);

      private:
	void updateText();

	int internalAlignFlags;
	QGraphicsPathItem *textBackgroundItem;
	QGraphicsPathItem *textItem;
	QString internalText;
	double printScale = 1.0;
	double scale = 1.0;
	bool connected = false;
	// What the paths were last built from.
	bool built = false;
	QString builtText;
	QFont builtFont;
	int builtAlignFlags = 0;
};

#endif
