// A global dive table that holds a test's dives for the length of a test.
#ifndef TESTS_CORE_DIVE_HELPERS_H
#define TESTS_CORE_DIVE_HELPERS_H

#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "support/testdive.h"

// Installs the given dives as the global dive table and restores the previous table (without
// freeing anything) when it goes away. The dives stay owned by the test.
class ScopedDiveTable
{
      public:
	explicit ScopedDiveTable(std::vector<struct dive *> dives)
	    : dives_(std::move(dives)), saved_(dive_table)
	{
		saved_selected_ = selected_dive;
		saved_dc_number_ = dc_number;
		dive_table.nr = (int)dives_.size();
		dive_table.allocated = (int)dives_.size();
		dive_table.dives = dives_.data();
	}
	~ScopedDiveTable()
	{
		dive_table = saved_;
		selected_dive = saved_selected_;
		dc_number = saved_dc_number_;
	}
	ScopedDiveTable(const ScopedDiveTable &) = delete;
	ScopedDiveTable &operator=(const ScopedDiveTable &) = delete;

      private:
	std::vector<struct dive *> dives_;
	struct dive_table saved_;
	int saved_selected_, saved_dc_number_;
};

#endif
