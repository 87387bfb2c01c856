// gdi_test.cpp  The GDI's pixel rules on small bitmaps, its object rules and its counts.
#include "platform/win/context.h"
#include "platform/win/gdi.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::win::pixel;

constexpr platform::win::Pixel kWhite = 0xFFFFFFFF;
constexpr platform::win::Pixel kBlack = 0xFF000000;
constexpr platform::win::Pixel kGray = 0xFF808080;
constexpr platform::win::Pixel qRgb(int r, int g, int b) {
    return 0xFF000000u | platform::win::Pixel(r) << 16 | platform::win::Pixel(g) << 8 |
           platform::win::Pixel(b);
}

// Every test draws in a platform context of its own: a fresh handle table.
class GdiTest : public ::testing::Test {
  protected:
    platform::win::Context context;
};
class GdiBitBlt : public GdiTest {};
class GdiCounts : public GdiTest {};
class GdiLine : public GdiTest {};
class GdiObjects : public GdiTest {};
class GdiPng : public GdiTest {};
class GdiRectangle : public GdiTest {};
class GdiSurface : public GdiTest {};
class GdiText : public GdiTest {};

// A bitmap of one colour, made from CreateBitmap's bits, selected into a memory context.
struct Drawing {
    HBITMAP bm = 0;
    HDC dc = 0;
    HGDIOBJ old = 0;
    int w, h;

    Drawing(int width, int height, platform::win::Pixel fill) : w(width), h(height) {
        const std::vector<DWORD> bits(std::size_t(w * h), fill & 0xFFFFFF);
        bm = CreateBitmap(INT(w), INT(h), 1, 32, bits.data());
        dc = CreateCompatibleDC(0);
        old = SelectObject(dc, bm);
    }
    ~Drawing() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bm);
    }
    Drawing(const Drawing &) = delete;
    Drawing &operator=(const Drawing &) = delete;
};

// Compares every pixel with a picture of w x h characters: '#' black, ' ' white, '.' the
// background colour.
void expect_picture(const Drawing &d, platform::win::Pixel background, const char *picture,
                    const std::string &what) {
    ASSERT_EQ(std::strlen(picture), std::size_t(d.w * d.h)) << what;
    int wrong = 0;
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x) {
            const char c = picture[y * d.w + x];
            const platform::win::Pixel want = c == '#' ? kBlack : c == ' ' ? kWhite : background;
            const platform::win::Pixel got = pixel(d.bm, x, y);
            if (got != want && wrong++ < 4)
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex << got
                              << ", not " << want;
        }
    EXPECT_EQ(wrong, 0) << what;
}

std::string output_dir() {
    const char *env = std::getenv("TG_TEST_OUTPUT");
    std::string dir = env && *env ? env : TG_BINARY_DIR "/test-output";
    std::filesystem::create_directories(dir);
    return dir;
}

// ---------------------------------------------------------------------------------------
// Rectangles

// pen: 0 the null pen, 1 the stock black pen, more a solid black pen that wide.
struct RectCase {
    const char *name;
    INT l, t, r, b;
    int pen;
    INT brush;
    const char *picture; // 6 x 5
};

const RectCase kRects[] = {
    {"inside", 1, 1, 5, 4, 1, WHITE_BRUSH,
     "......"
     ".####."
     ".#  #."
     ".####."
     "......"},
    {"whitening idiom", -1, -1, 7, 6, 1, WHITE_BRUSH,
     "      "
     "      "
     "      "
     "      "
     "      "},
    {"past the left and bottom edges", -2, 1, 3, 9, 1, WHITE_BRUSH,
     "......"
     "###..."
     "  #..."
     "  #..."
     "  #..."},
    {"corners given the other way round", 5, 4, 1, 1, 1, WHITE_BRUSH,
     "......"
     ".####."
     ".#  #."
     ".####."
     "......"},
    {"one column wide", 2, 1, 3, 4, 1, WHITE_BRUSH,
     "......"
     "..#..."
     "..#..."
     "..#..."
     "......"},
    {"no width", 2, 1, 2, 4, 1, WHITE_BRUSH,
     "......"
     "......"
     "......"
     "......"
     "......"},
    {"null pen: fill one pixel smaller", 1, 1, 5, 4, 0, BLACK_BRUSH,
     "......"
     ".###.."
     ".###.."
     "......"
     "......"},
    {"null brush: inside untouched", 1, 1, 5, 4, 1, NULL_BRUSH,
     "......"
     ".####."
     ".#..#."
     ".####."
     "......"},
    {"pen 2 wide: extra pixel up and left", 2, 1, 6, 5, 2, WHITE_BRUSH,
     ".#####"
     ".#####"
     ".## ##"
     ".#####"
     ".#####"},
};

TEST_F(GdiRectangle, OutlineOnLeftToRightMinusOneAndFill) {
    for (const RectCase &c : kRects) {
        Drawing d(6, 5, kGray);
        const HPEN pen = c.pen > 1 ? CreatePen(PS_SOLID, INT(c.pen), RGB(0, 0, 0))
                                   : GetStockObject(c.pen ? BLACK_PEN : NULL_PEN);
        const HGDIOBJ old_pen = SelectObject(d.dc, pen);
        SelectObject(d.dc, GetStockObject(c.brush));
        EXPECT_TRUE(Rectangle(d.dc, c.l, c.t, c.r, c.b)) << c.name;
        expect_picture(d, kGray, c.picture, c.name);
        SelectObject(d.dc, old_pen);
        if (c.pen > 1) {
            EXPECT_TRUE(DeleteObject(pen));
        }
    }
}

// The way a new graph bitmap is cleared: a compatible bitmap starts black, and a rectangle
// whose outline falls just outside it whitens all of it.
TEST_F(GdiRectangle, WhiteningIdiomLeavesNoBlackPixel) {
    const HBITMAP screen = platform::win::create_surface(64, 48);
    const HDC window = platform::win::create_surface_dc(screen);
    const int w = 37, h = 23;
    const HBITMAP bm = CreateCompatibleBitmap(window, w, h);
    ASSERT_NE(bm, 0);
    EXPECT_EQ(pixel(bm, 0, 0), kBlack);
    const HDC mem = CreateCompatibleDC(window);
    const HGDIOBJ old = SelectObject(mem, bm);
    EXPECT_TRUE(Rectangle(mem, -1, -1, INT(w + 1), INT(h + 1)));
    int black = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            black += pixel(bm, x, y) != kWhite;
    EXPECT_EQ(black, 0);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bm);
    DeleteDC(window);
    platform::win::destroy_surface(screen);
}

// ---------------------------------------------------------------------------------------
// Lines

struct LineCase {
    const char *name;
    INT x0, y0, x1, y1;
    INT width;
    const char *picture; // 7 x 5
};

const LineCase kLines[] = {
    {"horizontal", 1, 2, 5, 2, 1,
     "       "
     "       "
     " ####  "
     "       "
     "       "},
    {"leftwards", 5, 2, 1, 2, 1,
     "       "
     "       "
     "  #### "
     "       "
     "       "},
    {"vertical", 3, 0, 3, 4, 1,
     "   #   "
     "   #   "
     "   #   "
     "   #   "
     "       "},
    {"upwards", 3, 4, 3, 0, 1,
     "       "
     "   #   "
     "   #   "
     "   #   "
     "   #   "},
    {"diagonal", 1, 0, 5, 4, 1,
     " #     "
     "  #    "
     "   #   "
     "    #  "
     "       "},
    {"anti-diagonal", 5, 0, 1, 4, 1,
     "     # "
     "    #  "
     "   #   "
     "  #    "
     "       "},
    {"one step", 2, 2, 3, 2, 1,
     "       "
     "       "
     "  #    "
     "       "
     "       "},
    {"no length", 2, 2, 2, 2, 1,
     "       "
     "       "
     "       "
     "       "
     "       "},
    {"across the bitmap", -3, 1, 12, 1, 1,
     "       "
     "#######"
     "       "
     "       "
     "       "},
    {"width 0 is one pixel", 1, 2, 5, 2, 0,
     "       "
     "       "
     " ####  "
     "       "
     "       "},
    {"2 wide: extra pixel up and left", 1, 2, 5, 2, 2,
     "       "
     "#####  "
     "#####  "
     "       "
     "       "},
    {"3 wide: centred", 3, 1, 3, 3, 3,
     "  ###  "
     "  ###  "
     "  ###  "
     "  ###  "
     "       "},
};

TEST_F(GdiLine, EndPointNotSet) {
    for (const LineCase &c : kLines) {
        Drawing d(7, 5, kWhite);
        const HPEN pen = CreatePen(PS_SOLID, c.width, RGB(0, 0, 0));
        const HGDIOBJ old = SelectObject(d.dc, pen);
        MoveTo(d.dc, c.x0, c.y0);
        EXPECT_TRUE(LineTo(d.dc, c.x1, c.y1)) << c.name;
        expect_picture(d, kWhite, c.picture, c.name);
        SelectObject(d.dc, old);
        DeleteObject(pen);
    }
}

// Oblique lines: one pixel per step of the major axis, each 8-connected to the last, none
// more than half a pixel off the ideal line, the start set and the end not.
TEST_F(GdiLine, ObliqueLinesFollowTheIdealLine) {
    const std::array<std::array<int, 4>, 6> lines = {{
        {0, 0, 13, 5},
        {13, 5, 0, 0},
        {2, 14, 7, 0},
        {10, 1, 1, 12},
        {0, 7, 14, 8},
        {3, 0, 4, 14},
    }};
    for (const auto &[x0, y0, x1, y1] : lines) {
        Drawing d(16, 16, kWhite);
        MoveTo(d.dc, INT(x0), INT(y0));
        LineTo(d.dc, INT(x1), INT(y1));
        const int dx = x1 - x0, dy = y1 - y0;
        const int steps = std::max(std::abs(dx), std::abs(dy));
        int set = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                if (pixel(d.bm, x, y) != kBlack) continue;
                ++set;
                // Distance from the ideal line along the minor axis.
                const double off = std::abs(dx) >= std::abs(dy)
                                       ? std::abs(y - (y0 + double(dy) * (x - x0) / dx))
                                       : std::abs(x - (x0 + double(dx) * (y - y0) / dy));
                EXPECT_LE(off, 0.5) << "(" << x << ", " << y << ") of line to " << x1 << "," << y1;
            }
        EXPECT_EQ(set, steps) << "line " << x0 << "," << y0 << " to " << x1 << "," << y1;
        EXPECT_EQ(pixel(d.bm, x0, y0), kBlack);
        EXPECT_EQ(pixel(d.bm, x1, y1), kWhite);
    }
}

TEST_F(GdiLine, LinesJoinAndMoveToReturnsThePreviousPosition) {
    Drawing d(6, 6, kWhite);
    EXPECT_EQ(MoveTo(d.dc, 1, 1), MAKELONG(0, 0)); // a new context stands at (0, 0)
    LineTo(d.dc, 4, 1);
    LineTo(d.dc, 4, 4); // the corner the first line left out, the second one sets
    expect_picture(d, kWhite,
                   "      "
                   " #### "
                   "    # "
                   "    # "
                   "      "
                   "      ",
                   "polyline");
    EXPECT_EQ(MoveTo(d.dc, -3, -7), MAKELONG(4, 4));
    const DWORD back = MoveTo(d.dc, 0, 0);
    EXPECT_EQ(INT(LOWORD(back)), -3);
    EXPECT_EQ(INT(HIWORD(back)), -7);
}

// ---------------------------------------------------------------------------------------
// Text

TEXTMETRIC fixed_metrics() {
    const HDC dc = CreateCompatibleDC(0);
    TEXTMETRIC tm{};
    EXPECT_TRUE(GetTextMetrics(dc, &tm));
    DeleteDC(dc);
    return tm;
}

TEST_F(GdiText, CellIsTheVgaSystemFontsAndEveryLatin1GlyphIsThere) {
    ASSERT_EQ(platform::win::system_font_error(), "");
    const TEXTMETRIC tm = fixed_metrics();
    EXPECT_EQ(tm.tmAveCharWidth, 8);
    EXPECT_EQ(tm.tmHeight, 16);
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_EQ(tm.tmPitchAndFamily & 1, 0); // low bit clear: fixed pitch
    const auto &font = platform::win::system_font();
    for (int c = 0x21; c < 0x100; ++c) {
        if (c >= 0x7F && c <= 0xA0) continue; // controls and the no-break space
        EXPECT_FALSE(font.blank(std::uint8_t(c))) << "glyph " << c;
    }
    for (int c : {0x00, 0x0A, 0x1F, 0x20, 0x7F, 0x85, 0x9F})
        EXPECT_TRUE(font.blank(std::uint8_t(c))) << "byte " << c << " is a blank cell";

    // Every stock font has the same cell, the default font of a new context included.
    const HDC dc = CreateCompatibleDC(0);
    for (INT font_index : {SYSTEM_FIXED_FONT, SYSTEM_FONT, ANSI_FIXED_FONT}) {
        SelectObject(dc, GetStockObject(font_index));
        TEXTMETRIC other{};
        EXPECT_TRUE(GetTextMetrics(dc, &other));
        EXPECT_EQ(other.tmAveCharWidth, tm.tmAveCharWidth);
        EXPECT_EQ(other.tmHeight, tm.tmHeight);
    }
    DeleteDC(dc);
}

TEST_F(GdiText, BlackOnWhiteInsideItsCellsAndNothingOutside) {
    const TEXTMETRIC tm = fixed_metrics();
    const int cw = tm.tmAveCharWidth, ch = tm.tmHeight;
    const char text[] = "Ab .";
    const int n = 4, x0 = 3, y0 = 2;
    Drawing d(x0 + n * cw + 4, y0 + ch + 3, kGray);
    EXPECT_TRUE(TextOut(d.dc, INT(x0), INT(y0), text, INT(n)));
    std::array<int, n> ink{};
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x) {
            const platform::win::Pixel p = pixel(d.bm, x, y);
            const bool in_cells = x >= x0 && x < x0 + n * cw && y >= y0 && y < y0 + ch;
            if (!in_cells) {
                EXPECT_EQ(p, kGray) << "outside the cells at (" << x << ", " << y << ")";
                continue;
            }
            // Each cell holds its byte's glyph from the system font, bit 7 leftmost.
            const int cell = (x - x0) / cw, i = (x - x0) % cw, j = y - y0;
            const bool on =
                platform::win::system_font().row(std::uint8_t(text[cell]), j) & (0x80 >> i);
            EXPECT_EQ(p, on ? kBlack : kWhite) << "(" << x << ", " << y << ")";
            ink[std::size_t(cell)] += p == kBlack;
        }
    EXPECT_GT(ink[0], 0) << "A";
    EXPECT_GT(ink[1], 0) << "b";
    EXPECT_EQ(ink[2], 0) << "a blank is a white cell";
    EXPECT_GT(ink[3], 0) << ".";
    EXPECT_GT(ink[0], ink[3]) << "A and . are different glyphs";
}

// Text that runs off an edge is the same text, cut: compare with the text drawn whole.
TEST_F(GdiText, ClippedAtEveryEdge) {
    const TEXTMETRIC tm = fixed_metrics();
    const int cw = tm.tmAveCharWidth, ch = tm.tmHeight;
    const int W = 3 * cw, H = ch + 2;
    Drawing whole(W + 4 * cw, H + 2 * ch, kGray);
    const int rx = 2 * cw, ry = ch; // where the reference text stands
    TextOut(whole.dc, INT(rx), INT(ry), "W#g", 3);
    const std::array<std::array<int, 2>, 5> positions = {{
        {-cw - 2, 1},
        {1, -ch / 2},
        {W - cw - 1, 0},
        {0, H - 3},
        {-5 * cw, -2 * ch},
    }};
    for (const auto &[x, y] : positions) {
        Drawing d(W, H, kGray);
        EXPECT_TRUE(TextOut(d.dc, INT(x), INT(y), "W#g", 3));
        int wrong = 0;
        for (int j = 0; j < H; ++j)
            for (int i = 0; i < W; ++i) {
                const int ri = i - x + rx, rj = j - y + ry;
                const bool in_ref = ri >= 0 && ri < whole.w && rj >= 0 && rj < whole.h;
                wrong += pixel(d.bm, i, j) != (in_ref ? pixel(whole.bm, ri, rj) : kGray);
            }
        EXPECT_EQ(wrong, 0) << "text at " << x << ", " << y;
    }
}

TEST_F(GdiText, CountRules) {
    Drawing d(4, 4, kGray);
    EXPECT_TRUE(TextOut(d.dc, 0, 0, "", 0));
    EXPECT_TRUE(TextOut(d.dc, 0, 0, nullptr, 0));
    EXPECT_FALSE(TextOut(d.dc, 0, 0, nullptr, 2));
    EXPECT_FALSE(TextOut(d.dc, 0, 0, "ab", -1));
    expect_picture(d, kGray, "................", "nothing drawn");
}

// ---------------------------------------------------------------------------------------
// Block copies

platform::win::Pixel source_colour(int x, int y) {
    return qRgb(40 * x + 10, 60 * y + 10, 200);
}

struct BlitCase {
    const char *name;
    INT x, y, w, h, sx, sy;
};

const BlitCase kBlits[] = {
    {"inside both", 1, 1, 3, 2, 2, 1},
    {"past the destination's left", -2, 0, 4, 3, 0, 0},
    {"past the destination's top", 0, -3, 3, 5, 1, 0},
    {"past the destination's right", 3, 1, 5, 2, 0, 0},
    {"past the destination's bottom", 1, 3, 2, 9, 0, 0},
    {"source origin before the source", 1, 1, 4, 4, -2, -1},
    {"source block past the source's right and bottom", 0, 0, 5, 5, 4, 2},
    {"bitmap-sized block at a scrolled origin", 0, 0, 6, 4, 3, 1},
    {"largest extent", 0, 0, 32767, 32767, 0, 0},
    {"extreme coordinates", -32768, -32768, 32767, 32767, 32767, 32767},
    {"destination missed", 5, 0, 3, 3, 0, 0},
    {"source missed", 0, 0, 3, 3, 6, 0},
    {"negative extent", 0, 0, -3, 2, 0, 0},
};

TEST_F(GdiBitBlt, CopiesOnlyTheOverlapOfBothBitmaps) {
    const int sw = 6, sh = 4, dw = 5, dh = 5;
    std::vector<DWORD> bits;
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            bits.push_back(source_colour(x, y) & 0xFFFFFF);
    const HBITMAP src_bm = CreateBitmap(sw, sh, 1, 32, bits.data());
    const HDC src = CreateCompatibleDC(0);
    SelectObject(src, src_bm);
    for (const BlitCase &c : kBlits) {
        Drawing d(dw, dh, kGray);
        EXPECT_TRUE(BitBlt(d.dc, c.x, c.y, c.w, c.h, src, c.sx, c.sy, SRCCOPY)) << c.name;
        int wrong = 0;
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                const int sx = x - c.x + c.sx, sy = y - c.y + c.sy;
                const bool copied = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h &&
                                    sx >= 0 && sx < sw && sy >= 0 && sy < sh;
                wrong += pixel(d.bm, x, y) != (copied ? source_colour(sx, sy) : kGray);
            }
        EXPECT_EQ(wrong, 0) << c.name;
    }
    DeleteDC(src);
    DeleteObject(src_bm);
}

// A block moved within one bitmap is copied as it was before the move, in all four directions:
// along a row and along a column, by one pixel each way.
TEST_F(GdiBitBlt, OverlappingCopyWithinOneBitmap) {
    const DWORD line[6] = {0x000000, 0xFFFFFF, 0x000000, 0x000000, 0xFFFFFF, 0xFFFFFF};
    for (const bool vertical : {false, true}) {
        for (const int shift : {1, -1}) {
            const int w = vertical ? 1 : 6, h = vertical ? 6 : 1;
            const HBITMAP bm = CreateBitmap(INT(w), INT(h), 1, 32, line);
            const HDC dc = CreateCompatibleDC(0);
            SelectObject(dc, bm);
            const int to = shift > 0 ? 1 : 0, from_at = shift > 0 ? 0 : 1;
            if (vertical)
                BitBlt(dc, 0, INT(to), 1, 5, dc, 0, INT(from_at), SRCCOPY);
            else
                BitBlt(dc, INT(to), 0, 5, 1, dc, INT(from_at), 0, SRCCOPY);
            for (int i = 0; i < 6; ++i) {
                const int from = i - shift;
                const platform::win::Pixel want = from >= 0 && from < 6
                                                      ? (line[from] ? kWhite : kBlack)
                                                      : (line[i] ? kWhite : kBlack);
                EXPECT_EQ(pixel(bm, vertical ? 0 : i, vertical ? i : 0), want)
                    << (vertical ? "vertical" : "horizontal") << " shift " << shift << " pixel "
                    << i;
            }
            DeleteDC(dc);
            DeleteObject(bm);
        }
    }
}

TEST_F(GdiBitBlt, MonochromeKeepsWhiteAndMakesEveryOtherColourBlack) {
    const DWORD colours[4] = {0xFFFFFF, 0x808080, 0x0000FF, 0x000000};
    const HBITMAP colour = CreateBitmap(4, 1, 1, 32, colours);
    const HDC from = CreateCompatibleDC(0);
    SelectObject(from, colour);
    const HDC to = CreateCompatibleDC(0);
    const HBITMAP mono = CreateCompatibleBitmap(to, 4, 1); // compatible with a 1 x 1 mono
    SelectObject(to, mono);
    EXPECT_TRUE(BitBlt(to, 0, 0, 4, 1, from, 0, 0, SRCCOPY));
    const platform::win::Pixel want[4] = {kWhite, kBlack, kBlack, kBlack};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(pixel(mono, x, 0), want[x]) << x;
    // A coloured pen on a monochrome bitmap draws black.
    const HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    const HGDIOBJ old = SelectObject(to, red);
    BitBlt(to, 0, 0, 4, 1, 0, 0, 0, WHITENESS);
    MoveTo(to, 0, 0);
    LineTo(to, 2, 0);
    EXPECT_EQ(pixel(mono, 1, 0), kBlack);
    EXPECT_EQ(pixel(mono, 2, 0), kWhite);
    SelectObject(to, old);
    DeleteObject(red);
    DeleteDC(to);
    DeleteDC(from);
    DeleteObject(mono);
    DeleteObject(colour);
}

TEST_F(GdiBitBlt, RasterOperations) {
    Drawing d(3, 2, kGray);
    Drawing src(3, 2, kWhite);
    EXPECT_TRUE(BitBlt(d.dc, 0, 0, 2, 2, 0, 0, 0, BLACKNESS));
    EXPECT_TRUE(BitBlt(d.dc, 1, 1, 1, 1, 0, 0, 0, WHITENESS));
    EXPECT_FALSE(BitBlt(d.dc, 0, 0, 3, 2, src.dc, 0, 0, 0x00EE0086)); // SRCPAINT: not drawn
    expect_picture(d, kGray,
                   "##."
                   "# .",
                   "rops");
}

// A scroll: a new bitmap, whitened and framed, takes a block of the graph at an offset and
// goes back over the graph at the same place; another new bitmap that took a block of the
// graph before keeps what the graph showed then.
TEST_F(GdiBitBlt, BlockCopiedBackToWhereItCameFrom) {
    struct Case {
        const char *name;
        int x, y, w, h, sx, sy; // the block taken, then the area copied back
        int bx, by, bw, bh;
    };
    const Case cases[] = {
        {"to the left", 1, 0, 3, 4, 3, 0, 0, 0, 6, 4},
        {"to the right", 3, 0, 3, 4, 1, 0, 1, 0, 5, 4},
        {"up", 0, 0, 6, 3, 0, 1, 0, 0, 6, 4},
        {"down", 0, 1, 6, 3, 0, 0, 0, 0, 6, 4},
        {"up and left, back over part", 1, 1, 3, 2, 2, 2, 1, 0, 4, 4},
    };
    const int w = 6, h = 4;
    std::vector<DWORD> bits;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bits.push_back(source_colour(x, y) & 0xFFFFFF);
    for (const Case &c : cases) {
        const HBITMAP graph = CreateBitmap(w, h, 1, 32, bits.data());
        const HDC g = CreateCompatibleDC(0);
        SelectObject(g, graph);
        Drawing earlier(w, h, kGray), scroll(w, h, kGray);
        BitBlt(earlier.dc, 0, 0, w, h, 0, 0, 0, BLACKNESS);
        BitBlt(earlier.dc, 0, 0, w, h, g, 0, 0, SRCCOPY);
        BitBlt(scroll.dc, 0, 0, w, h, 0, 0, 0, WHITENESS);
        BitBlt(scroll.dc, 0, 3, w, 1, 0, 0, 0, BLACKNESS); // a frame's line
        BitBlt(scroll.dc, c.x, c.y, c.w, c.h, g, c.sx, c.sy, SRCCOPY);
        BitBlt(g, c.bx, c.by, c.bw, c.bh, scroll.dc, c.bx, c.by, SRCCOPY);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool taken = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                const platform::win::Pixel shown =
                    taken    ? source_colour(x - c.x + c.sx, y - c.y + c.sy)
                    : y == 3 ? kBlack
                             : kWhite;
                const bool back = x >= c.bx && x < c.bx + c.bw && y >= c.by && y < c.by + c.bh;
                wrong += pixel(graph, x, y) != (back ? shown : source_colour(x, y));
                wrong += pixel(scroll.bm, x, y) != shown;
                wrong += pixel(earlier.bm, x, y) != source_colour(x, y);
            }
        EXPECT_EQ(wrong, 0) << c.name;
        DeleteDC(g);
        DeleteObject(graph);
    }
}

// Bitmaps that are new, wholly filled or copied into keep few pixels of their own until
// drawn on or read, and a block copied back to the bitmap it came from moves within it. Every
// mix of fills, points, copies either way and between any two bitmaps, reads, and bitmaps
// deleted and made again, must show the pixels a plain pixel-by-pixel drawing would. The last
// two bitmaps are windows' surfaces: a copy onto one writes only what differs, often the same
// block again, and what it reports as changed must hold every pixel that differs from what
// was last shown.
TEST_F(GdiBitBlt, EveryDrawingShowsThePixelsOfAPlainDrawing) {
    struct Model {
        int w, h;
        std::vector<platform::win::Pixel> px;
        platform::win::Pixel &at(int x, int y) { return px[std::size_t(y * w + x)]; }
    };
    struct Bm {
        HBITMAP bm = 0;
        HDC dc = 0;
        HGDIOBJ old = 0;
        Model model;
        bool surface = false;
        std::vector<platform::win::Pixel> shown; // the surface as last shown
        std::array<int, 7> last_copy{-1};        // the last copy onto the surface
    };
    const int sizes[][2] = {{7, 5}, {7, 5}, {7, 5}, {5, 4}, {6, 4}, {7, 5}};
    const std::array<std::array<int, 3>, 5> palette{
        {{255, 255, 255}, {0, 0, 0}, {200, 30, 40}, {10, 180, 90}, {60, 70, 250}}};
    std::mt19937 rng(11);
    const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const auto make = [&](Bm &b, int w, int h) {
        if (b.surface) {
            b.bm = platform::win::create_surface(w, h);
            b.dc = platform::win::create_surface_dc(b.bm);
            b.model = {w, h, std::vector<platform::win::Pixel>(std::size_t(w * h), kWhite)};
            const RECT all = platform::win::take_changed(b.bm);
            EXPECT_TRUE(all.left == 0 && all.top == 0 && all.right == w && all.bottom == h)
                << "a new surface is changed all over";
            b.shown = b.model.px;
            return;
        }
        b.bm = CreateBitmap(w, h, 1, 32, nullptr);
        b.dc = CreateCompatibleDC(0);
        b.old = SelectObject(b.dc, b.bm);
        b.model = {w, h, std::vector<platform::win::Pixel>(std::size_t(w * h), kBlack)};
    };
    const auto drop = [&](Bm &b) {
        if (b.surface) {
            DeleteDC(b.dc);
            platform::win::destroy_surface(b.bm);
            return;
        }
        SelectObject(b.dc, b.old);
        DeleteDC(b.dc);
        DeleteObject(b.bm);
    };
    // Every pixel that differs from the surface as last shown lies in what it reports.
    const auto changes_reported = [&](Bm &b, const std::string &what) {
        const RECT r = platform::win::take_changed(b.bm);
        int missed = 0;
        for (int y = 0; y < b.model.h; ++y)
            for (int x = 0; x < b.model.w; ++x)
                if (b.model.at(x, y) != b.shown[std::size_t(y * b.model.w + x)] &&
                    !(x >= r.left && x < r.right && y >= r.top && y < r.bottom) && missed++ < 3)
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y
                                  << ") changed outside the reported block";
        b.shown = b.model.px;
    };
    const auto check = [&](Bm &b, const std::string &what) {
        int wrong = 0;
        for (int y = 0; y < b.model.h; ++y)
            for (int x = 0; x < b.model.w; ++x)
                if (pixel(b.bm, x, y) != b.model.at(x, y) && wrong++ < 3)
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex
                                  << pixel(b.bm, x, y) << ", not " << b.model.at(x, y);
        return wrong == 0;
    };
    const long live = platform::win::gdi_counts().live;
    for (int run = 0; run < 200; ++run) {
        std::vector<Bm> bms(std::size(sizes));
        bms[bms.size() - 2].surface = bms.back().surface = true;
        for (std::size_t i = 0; i < bms.size(); ++i)
            make(bms[i], sizes[i][0], sizes[i][1]);
        std::string log;
        for (int step = 0; step < 60; ++step) {
            const int di = pick(int(bms.size()));
            Bm &d = bms[std::size_t(di)];
            log += std::to_string(di) + ":";
            const int w = d.model.w, h = d.model.h;
            const auto &c = palette[std::size_t(pick(int(palette.size())))];
            const platform::win::Pixel colour = qRgb(c[0], c[1], c[2]);
            const int op = pick(12);
            switch (op < 4 ? 0 : op < 5 ? 2 : op < 10 ? 3 : op - 5) {
            case 0: { // whole or part filled, without an outline
                const bool whole = pick(2) == 0;
                const int l = whole ? -1 : pick(w + 1) - 1, t = whole ? -1 : pick(h + 1) - 1;
                const int r = whole ? w + 1 : l + pick(w + 1), b = whole ? h + 1 : t + pick(h + 1);
                const HBRUSH brush = CreateSolidBrush(RGB(c[0], c[1], c[2]));
                const HGDIOBJ old_brush = SelectObject(d.dc, brush);
                const HGDIOBJ old_pen = SelectObject(d.dc, GetStockObject(NULL_PEN));
                Rectangle(d.dc, l, t, r, b);
                SelectObject(d.dc, old_pen);
                DeleteObject(SelectObject(d.dc, old_brush));
                if (l != r && t != b)
                    for (int y = std::max(std::min(t, b), 0); y < std::min(std::max(t, b) - 1, h);
                         ++y)
                        for (int x = std::max(std::min(l, r), 0);
                             x < std::min(std::max(l, r) - 1, w); ++x)
                            d.model.at(x, y) = colour;
                log += std::string(whole ? "whole" : "part") + " fill " + std::to_string(l) + "," +
                       std::to_string(t) + "," + std::to_string(r) + "," + std::to_string(b) + ", ";
                break;
            }
            case 2: { // one point
                const int x = pick(w), y = pick(h);
                const HPEN pen = CreatePen(PS_SOLID, 1, RGB(c[0], c[1], c[2]));
                const HGDIOBJ old_pen = SelectObject(d.dc, pen);
                MoveTo(d.dc, x, y);
                LineTo(d.dc, x + 1, y + 1);
                DeleteObject(SelectObject(d.dc, old_pen));
                d.model.at(x, y) = colour;
                log += "point, ";
                break;
            }
            case 3: { // a block: to the same place, as a copy back does, often the whole bitmap
                int si = pick(int(bms.size()));
                const int kind = pick(3);
                const bool same_place = kind > 0, whole = kind == 2;
                int x = whole ? -1 : pick(w + 2) - 1, y = whole ? 0 : pick(h + 2) - 1;
                int bw = whole ? w + 2 : pick(w + 2), bh = whole ? h : pick(h + 2);
                int sx = same_place ? x : pick(bms[std::size_t(si)].model.w + 2) - 1,
                    sy = same_place ? y : pick(bms[std::size_t(si)].model.h + 2) - 1;
                // Onto the surface, often the same block as last time, as a refresh does.
                if (const auto &l = d.last_copy; d.surface && l[0] >= 0 && pick(3) > 0)
                    si = l[0], x = l[1], y = l[2], bw = l[3], bh = l[4], sx = l[5], sy = l[6];
                if (d.surface) d.last_copy = {si, x, y, bw, bh, sx, sy};
                Bm &s = bms[std::size_t(si)];
                const Model from = s.model;
                BitBlt(d.dc, x, y, bw, bh, s.dc, sx, sy, SRCCOPY);
                for (int j = 0; j < bh; ++j)
                    for (int i = 0; i < bw; ++i) {
                        const int tx = x + i, ty = y + j, fx = sx + i, fy = sy + j;
                        if (tx >= 0 && ty >= 0 && tx < w && ty < h && fx >= 0 && fy >= 0 &&
                            fx < from.w && fy < from.h)
                            d.model.at(tx, ty) = from.px[std::size_t(fy * from.w + fx)];
                    }
                log += "copy from " + std::to_string(si) + " (" + std::to_string(sx) + "," +
                       std::to_string(sy) + ") to (" + std::to_string(x) + "," + std::to_string(y) +
                       ") " + std::to_string(bw) + "x" + std::to_string(bh) + ", ";
                break;
            }
            case 5: // read, and a surface shown
                log += "read, ";
                check(d, "run " + std::to_string(run) + " after " + log);
                if (d.surface) changes_reported(d, "run " + std::to_string(run) + " after " + log);
                break;
            case 6: // deleted and made again
                drop(d);
                make(d, w, h);
                log += "new, ";
                break;
            }
        }
        for (std::size_t i = 0; i < bms.size(); ++i)
            check(bms[i], "run " + std::to_string(run) + " bitmap " + std::to_string(i) +
                              " at the end of " + log);
        for (Bm &b : bms)
            drop(b);
    }
    EXPECT_EQ(platform::win::gdi_counts().live, live);
}

// ---------------------------------------------------------------------------------------
// Objects

TEST_F(GdiObjects, NewContextDefaults) {
    const HBITMAP screen = platform::win::create_surface(8, 8);
    for (const HDC dc : {CreateCompatibleDC(0), platform::win::create_surface_dc(screen)}) {
        ASSERT_NE(dc, 0);
        EXPECT_EQ(GetMapMode(dc), MM_TEXT);
        EXPECT_EQ(MoveTo(dc, 0, 0), 0u);
        const HPEN pen = CreatePen(PS_SOLID, 1, 0);
        EXPECT_EQ(SelectObject(dc, pen), GetStockObject(BLACK_PEN));
        EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_BRUSH)), GetStockObject(WHITE_BRUSH));
        EXPECT_EQ(SelectObject(dc, GetStockObject(SYSTEM_FONT)), GetStockObject(SYSTEM_FIXED_FONT));
        EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_PEN)), pen);
        EXPECT_TRUE(DeleteDC(dc));
        EXPECT_TRUE(DeleteObject(pen));
    }
    platform::win::destroy_surface(screen);
}

TEST_F(GdiObjects, MemoryContextStartsWithAOneByOneMonochromeBitmap) {
    const HDC dc = CreateCompatibleDC(0);
    const HBITMAP bm = CreateBitmap(3, 3, 1, 32, nullptr);
    const HGDIOBJ first = SelectObject(dc, bm);
    BITMAP info{};
    ASSERT_EQ(GetObject(first, sizeof info, &info), INT(sizeof info));
    EXPECT_EQ(info.bmWidth, 1);
    EXPECT_EQ(info.bmHeight, 1);
    EXPECT_EQ(info.bmBitsPixel, 1);
    EXPECT_EQ(SelectObject(dc, first), bm);
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_TRUE(DeleteDC(dc));
}

struct FormatCase {
    const char *name;
    std::function<HBITMAP(HDC window, HDC memory)> make;
    INT width, height, width_bytes;
    BYTE bits_pixel;
};

TEST_F(GdiObjects, BitmapFormats) {
    const FormatCase cases[] = {
        {"compatible with a window", [](HDC w, HDC) { return CreateCompatibleBitmap(w, 20, 10); },
         20, 10, 80, 32},
        {"compatible with a new memory context",
         [](HDC, HDC m) { return CreateCompatibleBitmap(m, 20, 10); }, 20, 10, 4, 1},
        {"32 bpp", [](HDC, HDC) { return CreateBitmap(20, 10, 1, 32, nullptr); }, 20, 10, 80, 32},
        {"monochrome rows padded to words",
         [](HDC, HDC) { return CreateBitmap(17, 3, 1, 1, nullptr); }, 17, 3, 4, 1},
        {"no width: 1 x 1 monochrome", [](HDC w, HDC) { return CreateCompatibleBitmap(w, 0, 10); },
         1, 1, 2, 1},
    };
    const HBITMAP screen = platform::win::create_surface(8, 8);
    const HDC window = platform::win::create_surface_dc(screen);
    const HDC memory = CreateCompatibleDC(window);
    for (const FormatCase &c : cases) {
        const HBITMAP bm = c.make(window, memory);
        ASSERT_NE(bm, 0) << c.name;
        BITMAP info{};
        EXPECT_EQ(GetObject(bm, sizeof info, &info), 14) << c.name;
        EXPECT_EQ(info.bmType, 0) << c.name;
        EXPECT_EQ(info.bmWidth, c.width) << c.name;
        EXPECT_EQ(info.bmHeight, c.height) << c.name;
        EXPECT_EQ(info.bmWidthBytes, c.width_bytes) << c.name;
        EXPECT_EQ(info.bmPlanes, 1) << c.name;
        EXPECT_EQ(info.bmBitsPixel, c.bits_pixel) << c.name;
        // The copy a scroll makes: same size and format from the description.
        const HBITMAP copy =
            CreateBitmap(info.bmWidth, info.bmHeight, info.bmPlanes, info.bmBitsPixel, nullptr);
        BITMAP again{};
        GetObject(copy, sizeof again, &again);
        EXPECT_EQ(std::memcmp(&info, &again, sizeof info), 0) << c.name;
        DeleteObject(copy);
        DeleteObject(bm);
    }
    // Formats and sizes that are refused.
    EXPECT_EQ(CreateBitmap(4, 4, 3, 8, nullptr), 0);
    EXPECT_EQ(CreateBitmap(4, 4, 1, 24, nullptr), 0);
    EXPECT_EQ(CreateBitmap(-4, 4, 1, 32, nullptr), 0);
    EXPECT_EQ(CreateCompatibleBitmap(window, 32767, 32767), 0);
    DeleteDC(memory);
    DeleteDC(window);
    platform::win::destroy_surface(screen);
}

TEST_F(GdiObjects, GetObjectCopiesAtMostSizeBytes) {
    const HBITMAP bm = CreateBitmap(300, 2, 1, 32, nullptr);
    std::array<unsigned char, 16> buf;
    buf.fill(0xAB);
    EXPECT_EQ(GetObject(bm, 4, buf.data()), 4);
    EXPECT_EQ(buf[0] | buf[1], 0);          // bmType
    EXPECT_EQ(buf[2] | (buf[3] << 8), 300); // bmWidth
    for (std::size_t i = 4; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0xAB) << i;
    EXPECT_EQ(GetObject(bm, 40, buf.data()), 14);
    EXPECT_EQ(buf[14], 0xAB);
    EXPECT_EQ(GetObject(bm, 0, nullptr), 14);
    EXPECT_EQ(GetObject(GetStockObject(BLACK_PEN), 14, buf.data()), 0); // not a bitmap
    DeleteObject(bm);
}

TEST_F(GdiObjects, MonochromeBitsReadBitSevenFirstOneWhite) {
    const unsigned char bits[] = {0b10100000, 0, 0b01000000, 0}; // two word-aligned rows
    Drawing d(3, 2, kGray);
    const HBITMAP mono = CreateBitmap(3, 2, 1, 1, bits);
    const HDC src = CreateCompatibleDC(0);
    SelectObject(src, mono);
    BitBlt(d.dc, 0, 0, 3, 2, src, 0, 0, SRCCOPY);
    expect_picture(d, kGray,
                   " # "
                   "# #",
                   "mono bits");
    DeleteDC(src);
    DeleteObject(mono);
}

TEST_F(GdiObjects, SelectedObjectsAreNotDeleted) {
    const HDC dc = CreateCompatibleDC(0);
    const HPEN pen = CreatePen(PS_SOLID, 2, RGB(255, 0, 0));
    const HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
    const HBITMAP bm = CreateBitmap(4, 4, 1, 32, nullptr);
    const HGDIOBJ old_pen = SelectObject(dc, pen);
    const HGDIOBJ old_brush = SelectObject(dc, brush);
    const HGDIOBJ old_bm = SelectObject(dc, bm);
    for (HGDIOBJ h : {pen, brush, bm})
        EXPECT_FALSE(DeleteObject(h)) << "selected object " << h;
    // Still alive and drawing after the refusal.
    EXPECT_TRUE(Rectangle(dc, 0, 0, 4, 4));
    EXPECT_EQ(pixel(bm, 0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(pixel(bm, 1, 1), qRgb(0, 255, 0)); // all the 2-wide outline leaves inside
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(bm));
    EXPECT_NE(old_bm, 0);
    EXPECT_TRUE(DeleteDC(dc)); // deleting the context lets its bitmap go
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_FALSE(DeleteObject(bm)) << "deleted twice";
}

TEST_F(GdiObjects, BitmapGoesIntoOneMemoryContextAtATime) {
    const HBITMAP screen = platform::win::create_surface(8, 8);
    const HDC window = platform::win::create_surface_dc(screen);
    const HDC a = CreateCompatibleDC(window), b = CreateCompatibleDC(window);
    const HBITMAP bm = CreateCompatibleBitmap(window, 4, 4);
    const HGDIOBJ old_a = SelectObject(a, bm);
    EXPECT_NE(old_a, 0);
    EXPECT_EQ(SelectObject(b, bm), 0) << "already in another context";
    EXPECT_EQ(SelectObject(a, bm), bm) << "selecting it again where it is";
    EXPECT_EQ(SelectObject(window, bm), 0) << "a window's context takes no bitmap";
    EXPECT_EQ(SelectObject(a, screen), 0) << "a surface goes into no memory context";
    EXPECT_EQ(SelectObject(a, old_a), bm);
    EXPECT_NE(SelectObject(b, bm), 0) << "free again";
    DeleteDC(b);
    DeleteDC(a);
    DeleteObject(bm);
    DeleteDC(window);
    platform::win::destroy_surface(screen);
}

TEST_F(GdiObjects, StockObjectsAreNeverDeleted) {
    for (INT i = 0; i <= SYSTEM_FIXED_FONT; ++i) {
        const HGDIOBJ h = GetStockObject(i);
        if (i == 9 || i == 15) {
            EXPECT_EQ(h, 0) << "no stock object " << i;
            continue;
        }
        ASSERT_NE(h, 0) << i;
        EXPECT_FALSE(DeleteObject(h)) << i;
        EXPECT_EQ(GetStockObject(i), h) << i;
    }
    EXPECT_EQ(GetStockObject(-1), 0);
    EXPECT_EQ(GetStockObject(17), 0);
    Drawing d(3, 1, kGray);
    SelectObject(d.dc, GetStockObject(BLACK_PEN));
    LineTo(d.dc, 2, 0);
    expect_picture(d, kGray, "##.", "black pen after a refused delete");
}

TEST_F(GdiObjects, PenStyles) {
    EXPECT_EQ(CreatePen(1, 1, 0), 0) << "dashes are not drawn, so not made";
    const HPEN null_pen = CreatePen(PS_NULL, 1, 0);
    ASSERT_NE(null_pen, 0);
    Drawing d(3, 1, kGray);
    SelectObject(d.dc, null_pen);
    EXPECT_TRUE(LineTo(d.dc, 3, 0));
    EXPECT_EQ(MoveTo(d.dc, 0, 0), MAKELONG(3, 0)) << "a null pen still moves";
    expect_picture(d, kGray, "...", "null pen");
    SelectObject(d.dc, GetStockObject(BLACK_PEN));
    DeleteObject(null_pen);
}

TEST_F(GdiObjects, MapModeIsKeptAndCoordinatesStayDeviceUnits) {
    const HDC dc = CreateCompatibleDC(0);
    EXPECT_EQ(SetMapMode(dc, MM_LOMETRIC), MM_TEXT);
    EXPECT_EQ(GetMapMode(dc), MM_LOMETRIC);
    POINT pts[2] = {{123, -45}, {7, 8}};
    EXPECT_TRUE(DPtoLP(dc, pts, 2));
    EXPECT_EQ(pts[0].x, 123);
    EXPECT_EQ(pts[0].y, -45);
    EXPECT_EQ(pts[1].y, 8);
    EXPECT_EQ(SetMapMode(dc, 0), 0);
    EXPECT_EQ(SetMapMode(dc, 9), 0);
    EXPECT_EQ(GetMapMode(dc), MM_LOMETRIC);
    EXPECT_EQ(SetMapMode(dc, MM_TEXT), MM_LOMETRIC);
    DeleteDC(dc);
}

// Every call given a zero, stale or wrong-kind handle fails cleanly.
TEST_F(GdiObjects, BadHandlesFail) {
    const HDC stale_dc = CreateCompatibleDC(0);
    DeleteDC(stale_dc);
    const HBITMAP stale_bm = CreateBitmap(2, 2, 1, 32, nullptr);
    DeleteObject(stale_bm);
    const HPEN pen = CreatePen(PS_SOLID, 1, 0);
    const HDC good = CreateCompatibleDC(0);

    struct Call {
        const char *name;
        std::function<bool(HANDLE)> fails;
    };
    TEXTMETRIC tm;
    POINT pt{1, 2};
    BITMAP info;
    const Call dc_calls[] = {
        {"SelectObject", [&](HDC h) { return SelectObject(h, pen) == 0; }},
        {"DeleteDC", [](HDC h) { return !DeleteDC(h); }},
        {"CreateCompatibleBitmap", [](HDC h) { return CreateCompatibleBitmap(h, 2, 2) == 0; }},
        {"Rectangle", [](HDC h) { return !Rectangle(h, 0, 0, 2, 2); }},
        {"MoveTo", [](HDC h) { return MoveTo(h, 5, 5) == 0 && MoveTo(h, 0, 0) == 0; }},
        {"LineTo", [](HDC h) { return !LineTo(h, 1, 1); }},
        {"TextOut", [](HDC h) { return !TextOut(h, 0, 0, "x", 1); }},
        {"BitBlt to", [&](HDC h) { return !BitBlt(h, 0, 0, 1, 1, good, 0, 0, SRCCOPY); }},
        {"BitBlt from", [&](HDC h) { return !BitBlt(good, 0, 0, 1, 1, h, 0, 0, SRCCOPY); }},
        {"SetMapMode", [](HDC h) { return SetMapMode(h, MM_TEXT) == 0; }},
        {"GetMapMode", [](HDC h) { return GetMapMode(h) == 0; }},
        {"DPtoLP", [&](HDC h) { return !DPtoLP(h, &pt, 1); }},
        {"GetTextMetrics", [&](HDC h) { return !GetTextMetrics(h, &tm); }},
    };
    for (const HDC bad : {HDC(0), stale_dc, HDC(pen), HDC(0xFFFF)})
        for (const Call &c : dc_calls)
            EXPECT_TRUE(c.fails(bad)) << c.name << " with context " << bad;
    EXPECT_EQ(CreateCompatibleDC(stale_dc), 0);
    EXPECT_EQ(CreateCompatibleDC(pen), 0);

    const Call object_calls[] = {
        {"DeleteObject", [](HGDIOBJ h) { return !DeleteObject(h); }},
        {"SelectObject", [&](HGDIOBJ h) { return SelectObject(good, h) == 0; }},
        {"GetObject", [&](HGDIOBJ h) { return GetObject(h, sizeof info, &info) == 0; }},
        {"bitmap_pixels", [](HGDIOBJ h) { return !platform::win::bitmap_pixels(h); }},
        {"pixel", [](HGDIOBJ h) { return pixel(h, 0, 0) == 0; }},
        {"save_png", [](HGDIOBJ h) { return !platform::win::save_png(h, "/nonexistent.png"); }},
    };
    for (const HGDIOBJ bad : {HGDIOBJ(0), stale_bm, HGDIOBJ(0xFFFF)})
        for (const Call &c : object_calls)
            EXPECT_TRUE(c.fails(bad)) << c.name << " with object " << bad;
    EXPECT_FALSE(DeleteObject(good)) << "a context is deleted with DeleteDC";
    EXPECT_FALSE(DeleteDC(pen)) << "a pen is deleted with DeleteObject";
    EXPECT_EQ(pixel(GetStockObject(BLACK_PEN), 0, 0), 0u) << "a pen has no pixels";

    DeleteDC(good);
    DeleteObject(pen);
}

// A deleted handle stays stale while its room holds other objects, and the table holds an
// object under every handle but 0, each found under its own handle.
TEST_F(GdiObjects, HandlesGoRoundAndEachFindsItsOwnObject) {
    const HPEN first = CreatePen(PS_SOLID, 1, 0);
    ASSERT_TRUE(DeleteObject(first));
    const HPEN next = CreatePen(PS_SOLID, 1, 0);
    EXPECT_NE(next, first) << "a freed handle is not given out again at once";
    EXPECT_FALSE(DeleteObject(first));
    ASSERT_TRUE(DeleteObject(next));

    Drawing d(2, 1, kWhite);
    const auto red_of = [](std::size_t i) { return int(i % 251) + 1; };
    std::vector<HPEN> pens;
    for (HPEN p; (p = CreatePen(PS_SOLID, 1, RGB(red_of(pens.size()), 0, 0))) != 0;)
        pens.push_back(p);
    EXPECT_GT(pens.size(), 65000u);
    EXPECT_EQ(CreateCompatibleDC(0), 0) << "the table is full";
    std::vector<bool> seen(0x10000);
    for (const HPEN p : pens) {
        EXPECT_FALSE(seen[p]) << "handle " << p << " given twice";
        seen[p] = true;
    }
    const auto draws_its_colour = [&](std::size_t i) {
        if (!SelectObject(d.dc, pens[i])) return false;
        MoveTo(d.dc, 0, 0);
        LineTo(d.dc, 2, 0);
        SelectObject(d.dc, GetStockObject(BLACK_PEN));
        return pixel(d.bm, 0, 0) == (0xFF000000u | platform::win::Pixel(red_of(i)) << 16);
    };
    for (const std::size_t i : {std::size_t(0), pens.size() / 2 + 3, pens.size() - 1})
        EXPECT_TRUE(draws_its_colour(i)) << "pen " << i;

    // With the table full, the handle just freed is the only one to give.
    ASSERT_TRUE(DeleteObject(pens[7]));
    const HPEN again = CreatePen(PS_SOLID, 1, RGB(red_of(7), 0, 0));
    EXPECT_EQ(again, pens[7]);
    EXPECT_TRUE(draws_its_colour(7));
    for (const HPEN p : pens)
        EXPECT_TRUE(DeleteObject(p));
    const HDC dc = CreateCompatibleDC(0);
    EXPECT_NE(dc, 0) << "room again";
    DeleteDC(dc);
}

// ---------------------------------------------------------------------------------------
// Counts and surfaces

TEST_F(GdiCounts, ObjectsBalanceOverTicksAndScrolls) {
    const HBITMAP screen = platform::win::create_surface(60, 40);
    const HDC window = platform::win::create_surface_dc(screen);
    const HBITMAP graph = CreateCompatibleBitmap(window, 50, 30);
    const auto before = platform::win::gdi_counts();
    const int rounds = 40;
    for (int i = 0; i < rounds; ++i) {
        // A tick: a pen and a memory context per segment.
        const HDC mem = CreateCompatibleDC(window);
        const HGDIOBJ old_bm = SelectObject(mem, graph);
        const HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 0, 255));
        const HGDIOBJ old_pen = SelectObject(mem, pen);
        MoveTo(mem, INT(i), 10);
        LineTo(mem, INT(i + 1), 12);
        SelectObject(mem, old_pen);
        DeleteObject(pen);
        SelectObject(mem, old_bm);
        DeleteDC(mem);
        // A scroll: a bitmap of the same format and two contexts.
        BITMAP info{};
        GetObject(graph, sizeof info, &info);
        const HBITMAP copy =
            CreateBitmap(info.bmWidth, info.bmHeight, info.bmPlanes, info.bmBitsPixel, nullptr);
        const HDC a = CreateCompatibleDC(window), b = CreateCompatibleDC(window);
        SelectObject(a, graph);
        SelectObject(b, copy);
        BitBlt(b, 1, 0, 30, 30, a, 11, 0, SRCCOPY);
        BitBlt(a, 0, 0, 50, 30, b, 0, 0, SRCCOPY);
        DeleteDC(a);
        DeleteDC(b);
        DeleteObject(copy);
    }
    const auto after = platform::win::gdi_counts();
    EXPECT_EQ(after.created - before.created, 5 * rounds);
    EXPECT_EQ(after.deleted - before.deleted, 5 * rounds);
    EXPECT_EQ(after.live, before.live);

    // A forgotten pen shows.
    const HPEN leak = CreatePen(PS_SOLID, 1, 0);
    EXPECT_EQ(platform::win::gdi_counts().live, before.live + 1);
    DeleteObject(leak);
    EXPECT_EQ(platform::win::gdi_counts().live, before.live);

    DeleteObject(graph);
    DeleteDC(window);
    platform::win::destroy_surface(screen);
}

TEST_F(GdiCounts, StockObjectsAndSurfacesAreNotCounted) {
    const auto before = platform::win::gdi_counts();
    const long surfaces = platform::win::live_surfaces();
    GetStockObject(BLACK_PEN);
    const HBITMAP screen = platform::win::create_surface(5, 5);
    EXPECT_EQ(platform::win::live_surfaces(), surfaces + 1);
    EXPECT_EQ(platform::win::gdi_counts().created, before.created);
    EXPECT_TRUE(platform::win::destroy_surface(screen));
    EXPECT_EQ(platform::win::live_surfaces(), surfaces);
    EXPECT_EQ(platform::win::gdi_counts().deleted, before.deleted);
}

TEST_F(GdiSurface, WindowContextDrawsOnItAndResizeKeepsTheTopLeft) {
    const HBITMAP screen = platform::win::create_surface(4, 3);
    ASSERT_NE(screen, 0);
    EXPECT_EQ(pixel(screen, 3, 2), kWhite);
    const HDC dc = platform::win::create_surface_dc(screen);
    ASSERT_NE(dc, 0);
    const HBITMAP own = CreateBitmap(1, 1, 1, 32, nullptr);
    EXPECT_EQ(platform::win::create_surface_dc(own), 0) << "a program bitmap is no surface";
    DeleteObject(own);
    MoveTo(dc, 0, 0);
    LineTo(dc, 3, 3); // (0,0) (1,1) (2,2)
    EXPECT_FALSE(DeleteObject(screen)) << "a surface belongs to the window system";
    EXPECT_FALSE(platform::win::destroy_surface(screen)) << "a context still draws on it";

    platform::win::resize_surface(screen, 6, 2);
    const auto now = platform::win::bitmap_pixels(screen);
    ASSERT_TRUE(now);
    ASSERT_EQ(now->width, 6);
    ASSERT_EQ(now->height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(now->at(x, y), x == y ? kBlack : kWhite) << x << "," << y;
    EXPECT_TRUE(Rectangle(dc, 4, 0, 6, 2)) << "the context draws on the new size";
    EXPECT_EQ(pixel(screen, 5, 1), kBlack);

    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(platform::win::destroy_surface(screen));
    EXPECT_FALSE(platform::win::bitmap_pixels(screen));
}

// A small graph band for a person to look at: frame, grid, labels, a wide trace.
TEST_F(GdiPng, SavesADrawingForAPersonToLookAt) {
    const HBITMAP screen = platform::win::create_surface(8, 8);
    const HDC window = platform::win::create_surface_dc(screen);
    TEXTMETRIC tm{};
    SelectObject(window, GetStockObject(SYSTEM_FIXED_FONT));
    GetTextMetrics(window, &tm);
    const int cw = tm.tmAveCharWidth, ch = tm.tmHeight;
    const int gx = 6 * cw, gw = 200, gh = 60, w = gx + gw + 1, h = gh + 2 * ch + 1;
    const int gy = ch + gh;
    const HBITMAP bm = CreateCompatibleBitmap(window, INT(w), INT(h));
    const HDC mem = CreateCompatibleDC(window);
    const HGDIOBJ old = SelectObject(mem, bm);
    Rectangle(mem, -1, -1, INT(w + 1), INT(h + 1));
    Rectangle(mem, INT(gx), INT(gy - gh), INT(gx + gw), INT(gy));
    for (int i = 0; i < gw; i += gw / 10) {
        MoveTo(mem, INT(gx + i), INT(gy));
        LineTo(mem, INT(gx + i), INT(gy - gh));
    }
    for (int i = 0; i < gh; i += gh / 10) {
        MoveTo(mem, INT(gx), INT(gy - i));
        LineTo(mem, INT(gx + gw), INT(gy - i));
    }
    TextOut(mem, 0, INT(gy - gh - ch / 2), " Rx/s", 5);
    TextOut(mem, INT(gx - 3 * cw), INT(gy - ch / 2), "0.0", 3);
    TextOut(mem, INT(gx), INT(gy), "12:00:00,00", 11);
    const HPEN red = CreatePen(PS_SOLID, 2, RGB(255, 0, 0));
    const HGDIOBJ old_pen = SelectObject(mem, red);
    MoveTo(mem, INT(gx), INT(gy));
    for (int x = 0; x < gw; x += 10)
        LineTo(mem, INT(gx + x), INT(gy - (x * x / 7 % gh)));
    SelectObject(mem, old_pen);
    DeleteObject(red);

    const std::string path = output_dir() + "/gdi_graph_band.png";
    ASSERT_TRUE(platform::win::save_png(bm, path)) << path;
    // Read back with libpng's own reader: the same pixels, opaque RGB.
    png_image back{};
    back.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&back, path.c_str())) << back.message;
    EXPECT_EQ(back.format & PNG_FORMAT_FLAG_ALPHA, 0u);
    back.format = PNG_FORMAT_BGRA; // little-endian 0xAARRGGBB, as the GDI keeps them
    std::vector<platform::win::Pixel> read(std::size_t(back.width) * back.height);
    ASSERT_TRUE(png_image_finish_read(&back, nullptr, read.data(), 0, nullptr)) << back.message;
    ASSERT_EQ(int(back.width), w);
    ASSERT_EQ(int(back.height), h);
    const auto view = platform::win::bitmap_pixels(bm);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), view->pixels));

    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bm);
    DeleteDC(window);
    platform::win::destroy_surface(screen);
}

} // namespace

// A window shows again only what changed: a block copied onto a surface reports just the
// pixels that differ, and nothing (no new serial) when it brings nothing new.
TEST_F(GdiSurface, ACopyReportsOnlyThePixelsItChanged) {
    const HBITMAP screen = platform::win::create_surface(40, 20);
    const HDC window = platform::win::create_surface_dc(screen);
    const RECT first = platform::win::take_changed(screen);
    EXPECT_TRUE(first.left == 0 && first.top == 0 && first.right == 40 && first.bottom == 20);
    const HBITMAP graph = CreateBitmap(40, 20, 1, 32, nullptr);
    const HDC mem = CreateCompatibleDC(window);
    const HGDIOBJ old = SelectObject(mem, graph);
    BitBlt(mem, 0, 0, 40, 20, 0, 0, 0, WHITENESS);
    MoveTo(mem, 0, 10);
    LineTo(mem, 30, 10);
    BitBlt(window, 0, 0, 40, 20, mem, 0, 0, SRCCOPY);
    RECT r = platform::win::take_changed(screen);
    EXPECT_TRUE(r.left == 0 && r.top == 10 && r.right == 30 && r.bottom == 11)
        << r.left << "," << r.top << " " << r.right << "," << r.bottom;

    const std::uint64_t serial = platform::win::bitmap_pixels(screen)->serial;
    BitBlt(window, 0, 0, 40, 20, mem, 0, 0, SRCCOPY);
    r = platform::win::take_changed(screen);
    EXPECT_GE(r.left, r.right) << "nothing new";
    EXPECT_EQ(platform::win::bitmap_pixels(screen)->serial, serial);

    const HPEN red = CreatePen(PS_SOLID, 1, RGB(200, 0, 0));
    const HGDIOBJ black = SelectObject(mem, red);
    MoveTo(mem, 35, 3);
    LineTo(mem, 36, 4);
    DeleteObject(SelectObject(mem, black));
    MoveTo(mem, 30, 10);
    LineTo(mem, 33, 13);
    BitBlt(window, 0, 0, 40, 20, mem, 0, 0, SRCCOPY);
    r = platform::win::take_changed(screen);
    EXPECT_TRUE(r.left == 30 && r.top == 3 && r.right == 36 && r.bottom == 13)
        << r.left << "," << r.top << " " << r.right << "," << r.bottom;
    EXPECT_EQ(pixel(screen, 35, 3), qRgb(200, 0, 0));
    EXPECT_EQ(pixel(screen, 32, 12), kBlack);

    platform::win::resize_surface(screen, 30, 30);
    r = platform::win::take_changed(screen);
    EXPECT_TRUE(r.left == 0 && r.top == 0 && r.right == 30 && r.bottom == 30)
        << "a resize shows all";

    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(graph);
    DeleteDC(window);
    platform::win::destroy_surface(screen);
}

// A refresh copies the same block of the graph onto the window as the last one did, and then
// only what was drawn on the graph since is compared. Whatever came in between, the window
// must show the graph's block afterwards.
TEST_F(GdiSurface, ARefreshShowsTheGraphWhateverCameBetween) {
    enum Between { Nothing, Drawn, WindowDrawnOn, OtherWindow, ResizedAndBack, OtherBlock };
    const struct {
        const char *name;
        Between between;
    } cases[] = {
        {"nothing", Nothing},
        {"a line on the graph", Drawn},
        {"a box on the window", WindowDrawnOn},
        {"the graph shown in another window after a line", OtherWindow},
        {"the window made smaller and larger again", ResizedAndBack},
        {"another block of the graph shown", OtherBlock},
    };
    const int w = 24, h = 12;
    for (const auto &c : cases) {
        const HBITMAP screen = platform::win::create_surface(w, h);
        const HBITMAP other = platform::win::create_surface(w, h);
        const HDC window = platform::win::create_surface_dc(screen);
        const HDC second = platform::win::create_surface_dc(other);
        Drawing graph(w + 6, h, kWhite);
        const auto line = [&](int x0, int y0, int x1, int y1) {
            MoveTo(graph.dc, x0, y0);
            LineTo(graph.dc, x1, y1);
        };
        line(0, 6, 10, 6);
        const auto refresh = [&] { BitBlt(window, 0, 0, w, h, graph.dc, 3, 0, SRCCOPY); };
        refresh();
        switch (c.between) {
        case Nothing:
            break;
        case Drawn:
            line(10, 6, 14, 2);
            break;
        case WindowDrawnOn:
            BitBlt(window, 2, 2, 6, 6, 0, 0, 0, BLACKNESS);
            break;
        case OtherWindow:
            line(10, 6, 14, 9);
            BitBlt(second, 0, 0, w, h, graph.dc, 3, 0, SRCCOPY);
            break;
        case ResizedAndBack:
            platform::win::resize_surface(screen, 5, 5);
            platform::win::resize_surface(screen, w, h);
            break;
        case OtherBlock:
            BitBlt(window, 0, 0, w, h, graph.dc, 0, 0, SRCCOPY);
            line(10, 6, 12, 11);
            break;
        }
        refresh();
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                wrong += pixel(screen, x, y) != pixel(graph.bm, x + 3, y);
        EXPECT_EQ(wrong, 0) << c.name;
        DeleteDC(second);
        DeleteDC(window);
        platform::win::destroy_surface(other);
        platform::win::destroy_surface(screen);
    }
}
