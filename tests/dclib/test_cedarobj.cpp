// Linked against the relocatable module instead of the library's copy of the same source: the
// module's calls resolve against the library, and it cuts an Eon image as the library does.
#include "suunto_common.h"

#include "sim/bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

int collect(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int, void *userdata)
{
	static_cast<std::vector<dcsim::bytes> *>(userdata)->push_back(dcsim::bytes(data, data + size));
	return 1;
}

} // namespace

TEST(Cedarobj, CutsTheEonImage)
{
	const suunto_common_layout_t eon = {0, 0x100, 0x900, 6, 3};
	dcsim::ByteWriter w(0x900, 0x00);
	w.seek(0x100).u8(0x80);
	w.seek(0x120).u8(0x80);
	w.seek(0x150).u8(0x82);
	std::vector<dcsim::bytes> dives;
	ASSERT_EQ(suunto_common_extract_dives(nullptr, &eon, w.data().data(), collect, &dives),
		  DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 2u);
	EXPECT_EQ(dives[0].size(), 45u);
	EXPECT_EQ(dives[1].size(), 32u);
	EXPECT_EQ(dives[1][0x1D], 0x80); // the newer dive's begin marker at 0x120
}
