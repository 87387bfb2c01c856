// The system font's reader: both PSF versions, with and without a Unicode table, and the
// files it must refuse.
#include "platform/win/font.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using platform::win::BitmapFont;

// Glyph n of a test font: every row is n, so each glyph is told apart by its rows.
void add_glyphs(std::vector<std::uint8_t> &f, int count) {
    for (int g = 0; g < count; ++g)
        for (int j = 0; j < 16; ++j)
            f.push_back(std::uint8_t(g));
}

void le32(std::vector<std::uint8_t> &f, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        f.push_back(std::uint8_t(v >> (8 * i)));
}

std::vector<std::uint8_t> psf2(int count, int width, int height, bool table) {
    std::vector<std::uint8_t> f;
    le32(f, 0x864AB572);
    le32(f, 0);
    le32(f, 32);
    le32(f, table ? 1 : 0);
    le32(f, std::uint32_t(count));
    le32(f, std::uint32_t(height * ((width + 7) / 8)));
    le32(f, std::uint32_t(height));
    le32(f, std::uint32_t(width));
    add_glyphs(f, count);
    return f;
}

TEST(Font, Psf1WithoutTableMapsGlyphNToByteN) {
    std::vector<std::uint8_t> f{0x36, 0x04, 0x00, 16};
    add_glyphs(f, 256);
    const auto loaded = BitmapFont::parse(f);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    EXPECT_EQ(loaded.font.row('A', 0), 'A');
    EXPECT_EQ(loaded.font.row(0xE9, 15), 0xE9);
    EXPECT_TRUE(loaded.font.blank(0x0A)) << "control codes stay blank";
    EXPECT_TRUE(loaded.font.blank(0x90));
}

TEST(Font, UnicodeTablesChooseTheGlyphOfEachLatin1Byte) {
    // PSF 1, 512 glyphs with a UCS-2 table: glyph 300 is 'A' (after a sequence that must not
    // count), glyph 7 is U+00E9 and U+0065, glyph 8 is U+2500 only.
    std::vector<std::uint8_t> v1{0x36, 0x04, 0x03, 16};
    add_glyphs(v1, 512);
    for (int g = 0; g < 512; ++g) {
        const auto u16 = [&](std::uint16_t u) {
            v1.push_back(std::uint8_t(u)), v1.push_back(std::uint8_t(u >> 8));
        };
        if (g == 300) u16(0x0041);
        if (g == 7) u16(0x00E9), u16(0x0065);
        if (g == 8) u16(0x2500);
        if (g == 9) u16(0xFFFE), u16(0x0042), u16(0x0301); // a sequence only: not 'B'
        u16(0xFFFF);
    }
    // PSF 2 with a UTF-8 table: glyph 2 is U+00E9 (two bytes), glyph 3 'A'.
    std::vector<std::uint8_t> v2 = psf2(4, 8, 16, true);
    for (int g = 0; g < 4; ++g) {
        if (g == 2) v2.push_back(0xC3), v2.push_back(0xA9);
        if (g == 3) v2.push_back('A');
        v2.push_back(0xFF);
    }
    const struct {
        const char *name;
        std::vector<std::uint8_t> file;
        std::uint8_t byte;
        int glyph; // -1: blank
    } cases[] = {
        {"psf1 A", v1, 'A', 300 & 0xFF}, {"psf1 e-acute", v1, 0xE9, 7},
        {"psf1 e", v1, 'e', 7},          {"psf1 B from a sequence", v1, 'B', -1},
        {"psf2 e-acute", v2, 0xE9, 2},   {"psf2 A", v2, 'A', 3},
        {"psf2 missing", v2, 'z', -1},
    };
    for (const auto &c : cases) {
        const auto loaded = BitmapFont::parse(c.file);
        ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error;
        if (c.glyph < 0)
            EXPECT_TRUE(loaded.font.blank(c.byte)) << c.name;
        else
            EXPECT_EQ(loaded.font.row(c.byte, 5), c.glyph) << c.name;
    }
}

TEST(Font, RefusesWhatIsNotAn8x16ConsoleFont) {
    std::vector<std::uint8_t> cut{0x36, 0x04, 0x00, 16};
    add_glyphs(cut, 100);
    const struct {
        const char *name;
        std::vector<std::uint8_t> file;
    } cases[] = {
        {"empty", {}},
        {"not a font", {'h', 'e', 'l', 'l', 'o'}},
        {"8x14", psf2(256, 8, 14, false)},
        {"9x16", psf2(256, 9, 16, false)},
        {"cut short", cut},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(BitmapFont::parse(c.file).ok()) << c.name;
    const auto missing = BitmapFont::load("/nonexistent/font.psf.gz");
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error.find("/nonexistent/font.psf.gz"), std::string::npos) << missing.error;
}

} // namespace
