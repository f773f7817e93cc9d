#ifndef QT_MODELS_MULTIFILTERINTERFACE_H
#define QT_MODELS_MULTIFILTERINTERFACE_H

// What the multi-filter proxy asks of a check list: does a dive pass, and forget every check.
#include <vector>

class QAbstractItemModel;
class QModelIndex;
struct dive;

class MultiFilterInterface
{
      public:
	virtual ~MultiFilterInterface() = default;
	// index is the dive's row (column 0) in sourceModel.
	virtual bool doFilter(const struct dive *d, const QModelIndex &index,
			      const QAbstractItemModel *sourceModel) const = 0;
	virtual void clearFilter() = 0;

	std::vector<char> checkState; // one per row, true when checked
	bool anyChecked = false;      // with no row checked every dive passes
};

#endif
