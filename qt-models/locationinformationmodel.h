#ifndef QT_MODELS_LOCATIONINFORMATIONMODEL_H
#define QT_MODELS_LOCATIONINFORMATIONMODEL_H

// Every dive site in name order, after two rows that offer to make a site from the text being
// typed in a line edit: row 0 the text as typed, row 1 the name of a site it starts.
#include <QAbstractTableModel>
#include <QPointer>

class QLineEdit;

class LocationInformationModel : public QAbstractTableModel
{
	Q_OBJECT
      public:
	enum Columns {
		UUID,
		NAME,
		LATITUDE,
		LONGITUDE,
		COORDS,
		DESCRIPTION,
		NOTES,
		TAXONOMY_1,
		TAXONOMY_2,
		TAXONOMY_3,
		COLUMNS
	};
	enum Roles { UUID_ROLE = Qt::UserRole + 1 };
	// Rows before the first site.
	static constexpr int CREATE_ROWS = 2;

	static LocationInformationModel *instance();
	explicit LocationInformationModel(QObject *parent = nullptr);
	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	int columnCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	// The name, the description and the notes of a site row, each in its own column.
	bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;
	// Deletes the sites of `count` view rows from `row` on; the create rows and sites that dives
	// still use are refused.
	bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
	void setFirstRowTextField(QLineEdit *textField);

      public slots:
	void update();

      private:
	QVariant createRowData(int row, int column, int role) const;
	QVariant siteData(const struct dive_site *ds, int column, int role) const;

	int internalRowCount = 0;
	QPointer<QLineEdit> textField;
};

// Filter row of a TvmkSortFilterProxyModel over LocationInformationModel: the other sites at the
// position of the displayed site.
bool filter_same_gps_cb(QAbstractItemModel *model, int sourceRow, const QModelIndex &parent);

#endif
