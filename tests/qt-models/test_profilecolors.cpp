// The profile colour table and the colours derived from SAC and gas density.
#include <gtest/gtest.h>

#include "qt-models/profilecolors.h"

namespace
{

// Checks the colour lookups against fixed values. The ProfileColors fixture fills the global table
// that getColor() reads by slot and grey flag, and that getSacColor() is compared with. The first
// test empties this shared table and puts it back, while the hue test computes colours from a
// density and needs no table.
QColor rgba(double r, double g, double b, double a)
{
	return QColor::fromRgbF(r, g, b, a);
}

class ProfileColors : public testing::Test
{
      protected:
	void SetUp() override { fill_profile_color(); }
};

TEST(ProfileColorTable, AnyIndexIsBlackBeforeTheTableIsFilled)
{
	const QMap<color_indice_t, QVector<QColor>> saved = profile_color;
	profile_color.clear();
	EXPECT_EQ(getColor(SAC_1, false), QColor(Qt::black));
	EXPECT_EQ(getColor(TIME_GRID, true), QColor(Qt::black));
	// The checks above are EXPECTs, which do not leave the test, so the table is restored even
	// when one fails.
	profile_color = saved;
}

TEST_F(ProfileColors, TableHoldsEverySlotInBothForms)
{
	EXPECT_EQ(profile_color.size(), 56);
	struct Case {
		color_indice_t index;
		bool grey;
		QColor expected;
	};
	const Case cases[] = {
	    {SAC_1, false, rgba(0, 0.4, 0.2, 1)},
	    {SAC_9, true, rgba(0, 0, 0, 0.75)},
	    {VELO_CRAZY, false, rgba(1, 0, 0, 1)},
	    {TIME_GRID, false, QColor(255, 255, 255, 255)},
	    {TIME_GRID, true, rgba(0, 0, 0, 0.25)},
	    {TEXT_BACKGROUND, true, rgba(1, 1, 1, 1)},
	    {ALERT_FG, true, rgba(1, 1, 1, 1)},
	    {SAMPLE_DEEP, false, QColor(0x66, 0, 0)},
	    {SAMPLE_DEEP, true, rgba(0, 0, 0, 1)},
	    {SAMPLE_SHALLOW, false, QColor(0x5c, 0, 0x40)},
	    {HR_AXIS, true, rgba(0.5, 0.5, 0.5, 0.25)},
	    {BACKGROUND, false, rgba(0.95, 0.95, 0.9, 1)},
	    {AMB_PRESSURE_LINE, false, rgba(0.3, 0.3, 0.3, 0.5)},
	    // outside the table
	    {color_indice_t(56), false, QColor(Qt::black)},
	    {color_indice_t(-1), true, QColor(Qt::black)},
	};
	// Compared through rgba(), which has 8 bits a channel, because QColor keeps fractions more
	// finely than that.
	for (const Case &c : cases)
		EXPECT_EQ(getColor(c.index, c.grey).rgba(), c.expected.rgba())
		    << "index " << int(c.index) << (c.grey ? " grey" : "");
	// Colours that share values stay separate slots.
	EXPECT_EQ(getColor(PO2, false), getColor(SAC_2, false));
	EXPECT_EQ(getColor(CCRSENSOR3, false), getColor(PHE, false));
}

TEST_F(ProfileColors, SacColourStepsFromTheAverage)
{
	struct Case {
		int sac, avg;
		color_indice_t expected;
	};
	// A difference of 999 stays in SAC_4, 2000 reaches SAC_5 and -1001 falls to SAC_3; beyond the
	// ends the first or last colour holds. INT_MAX minus INT_MIN does not fit an int, so those
	// rows need a wider subtraction.
	const Case cases[] = {
	    {10000, 10000, SAC_4},     {0, 20000, SAC_1},     {30000, 10000, SAC_9},
	    {12000, 10000, SAC_5},     {10999, 10000, SAC_4}, {8999, 10000, SAC_3},
	    {4999, 10000, SAC_1},      {19000, 10000, SAC_9}, {INT_MAX, INT_MIN, SAC_9},
	    {INT_MIN, INT_MAX, SAC_1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(getSacColor(c.sac, c.avg), getColor(c.expected, false)) << c.sac << " vs " << c.avg;
}

TEST_F(ProfileColors, SacColourIgnoresGreyscale)
{
	EXPECT_NE(getSacColor(10000, 10000), getColor(SAC_4, true));
}

TEST(PressureColor, HueFollowsDensity)
{
	struct Case {
		double density;
		int hue;
	};
	// The hue is 180 - 22.5 * density, wrapped into the circle: 9 gives -22.5, which is 337.5 and
	// reads as 338; -8 gives 360, which is 0. A huge density must still give a valid colour.
	const Case cases[] = {{0.0, 180},  {4.0, 90}, {8.0, 0},	 {9.0, 338},
			      {16.0, 180}, {-8.0, 0}, {1e300, 0}};
	for (const Case &c : cases) {
		const QColor color = getPressureColor(c.density);
		EXPECT_TRUE(color.isValid()) << c.density;
		EXPECT_EQ(color.hsvHue(), c.hue) << c.density;
		EXPECT_EQ(color.hsvSaturation(), 255);
		EXPECT_EQ(color.value(), 255);
		EXPECT_EQ(color.alpha(), 255);
	}
}

} // namespace
