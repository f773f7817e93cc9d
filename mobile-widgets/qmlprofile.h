// The dive profile as a painted QML item: it owns an off-screen profile view, plots the dive the page
// names by its id and paints the view's scene into itself at the screen's pixel density.
#ifndef MOBILE_WIDGETS_QMLPROFILE_H
#define MOBILE_WIDGETS_QMLPROFILE_H

#include <QQuickPaintedItem>

class ProfileWidget2;
class QScreen;

class QMLProfile : public QQuickPaintedItem
{
	Q_OBJECT
	Q_PROPERTY(QString diveId READ diveId WRITE setDiveId NOTIFY diveIdChanged)
	Q_PROPERTY(double devicePixelRatio READ devicePixelRatio WRITE setDevicePixelRatio NOTIFY
		       devicePixelRatioChanged)
      public:
	explicit QMLProfile(QQuickItem *parent = nullptr);
	~QMLProfile() override;
	QMLProfile(const QMLProfile &) = delete;
	QMLProfile &operator=(const QMLProfile &) = delete;

	void paint(QPainter *painter) override;

	QString diveId() const;
	// Plots the dive with that run-time id; any other text is kept and plots nothing.
	void setDiveId(const QString &diveId);
	double devicePixelRatio() const;
	void setDevicePixelRatio(double dpr);
	ProfileWidget2 *profileWidget() const { return m_profileWidget; }

	// How far the painted scene is shifted up and left, as a fraction of the item, at a ratio.
	static double shiftFactor(double dpr);

      public slots:
	void setMargin(int margin);
	void screenChanged(QScreen *screen);

      protected:
	// A hidden page's profile is painted when the page shows, not in every frame before.
	QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
	void itemChange(ItemChange change, const ItemChangeData &value) override;

      signals:
	void rightAlignedChanged();
	void diveIdChanged();
	void devicePixelRatioChanged();

      private:
	// The dive of the log that the id names, if any.
	struct dive *namedDive() const;
	void plotNamedDive();
	// Plots the dive named while a job held the log, once its tables are back.
	void plotWhenLogIsBack();

	QString m_diveId;
	double m_devicePixelRatio = 1.0;
	int m_margin = 0;
	bool m_paintWhenShown = false;
	bool m_plotWhenBack = false;
	ProfileWidget2 *m_profileWidget;
};

#endif
