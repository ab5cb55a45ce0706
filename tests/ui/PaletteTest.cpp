#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

struct ColorCase {
    const char* text;
    int red, green, blue;
};

void PrintTo(const ColorCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class PaletteColorRule : public ::testing::TestWithParam<ColorCase> {};

TEST_P(PaletteColorRule, ParsesTextIntoOpaqueColour) {
    const ColorCase& c = GetParam();
    const QColor color = ui::colorFromHex(QString::fromUtf8(c.text));
    EXPECT_EQ(color.red(), c.red) << c.text;
    EXPECT_EQ(color.green(), c.green) << c.text;
    EXPECT_EQ(color.blue(), c.blue) << c.text;
    EXPECT_EQ(color.alpha(), 255) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    PaletteTexts, PaletteColorRule,
    ::testing::Values(ColorCase{"#FF6B00", 255, 107, 0}, ColorCase{"  #FF6B00 \n", 255, 107, 0},
                      ColorCase{"FF6B00", 255, 107, 0}, ColorCase{"#ff6b00", 255, 107, 0},
                      // Every number sign goes, wherever it is.
                      ColorCase{"##FF6B00", 255, 107, 0}, ColorCase{"FF#6B#00", 255, 107, 0},
                      // Reading stops at the first character that is not a hexadecimal digit.
                      ColorCase{"#FF6B00zz", 255, 107, 0}, ColorCase{"#12 34", 0, 0, 0x12},
                      // A space after the sign is skipped like leading whitespace; so is a 0x.
                      ColorCase{"# FF6B00", 255, 107, 0}, ColorCase{"0xFF6B00", 255, 107, 0},
                      // Short texts are small numbers; long ones keep their lowest 24 bits.
                      ColorCase{"#FFF", 0, 0x0F, 0xFF}, ColorCase{"#1FF6B00", 255, 107, 0},
                      ColorCase{"#80FF6B00", 255, 107, 0},
                      // More than 64 bits of digits saturate, as a 64-bit scan does: white.
                      ColorCase{"#123456789ABCDEF012", 255, 255, 255},
                      // No digits at all: black.
                      ColorCase{"", 0, 0, 0}, ColorCase{"#", 0, 0, 0}, ColorCase{"orange", 0, 0, 0},
                      ColorCase{"   \t\n", 0, 0, 0}));

TEST(PaletteConstants, HoldTheirColours) {
    EXPECT_EQ(ui::kBgColor(), QColor(0x0A, 0x0A, 0x0B));
    EXPECT_EQ(ui::kOrange(), QColor(0xFF, 0x6B, 0x00));
    EXPECT_EQ(ui::kOrangeLight(), QColor(0xFF, 0x9F, 0x43));
    EXPECT_EQ(ui::kEmerald(), QColor(0x34, 0xD3, 0x99));
    EXPECT_EQ(ui::kCodePurple(), QColor(0xC6, 0x78, 0xDD));
    EXPECT_EQ(ui::kCodeRed(), QColor(0xE0, 0x6C, 0x75));
    EXPECT_EQ(ui::kCodeGreen(), QColor(0x98, 0xC3, 0x79));
    EXPECT_EQ(ui::kCodeBlue(), QColor(0x61, 0xAF, 0xEF));
    EXPECT_EQ(ui::kOrangeGradient()[0], ui::kOrange());
    EXPECT_EQ(ui::kOrangeGradient()[1], ui::kOrangeLight());
    EXPECT_EQ(ui::kFailureRed(), QColor(0xEF, 0x44, 0x44));
    // Parsed once: the same object every time.
    EXPECT_EQ(&ui::kOrange(), &ui::kOrange());
}

} // namespace
