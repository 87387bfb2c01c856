// The graph bitmap, pixel by pixel: frames, labels, traces, wrap counts, the scroll.
#include "connected_sim.h"
#include "test_util.h"

#include "measure/gtrace.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace tg_test;
using platform::drivers::SimCounter;
using platform::win::pixel;

namespace {

bool black(HBITMAP b, int x, int y) {
    return (pixel(b, x, y) & 0xFFFFFF) == 0x000000;
}
bool white(HBITMAP b, int x, int y) {
    return (pixel(b, x, y) & 0xFFFFFF) == 0xFFFFFF;
}
bool red(HBITMAP b, int x, int y) {
    return (pixel(b, x, y) & 0xFFFFFF) == 0xFF0000;
}

int reds(HBITMAP b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += red(b, x, y);
    return n;
}

// A copy of a bitmap's pixels, to compare before and after.
std::vector<platform::win::Pixel> pixels_of(HBITMAP b) {
    const auto v = platform::win::bitmap_pixels(b);
    return v ? std::vector<platform::win::Pixel>(v->pixels, v->pixels + std::size_t(v->width) *
                                                                            std::size_t(v->height))
             : std::vector<platform::win::Pixel>{};
}

// How many pixels of a rectangle are not white.
int ink(HBITMAP b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += !white(b, x, y);
    return n;
}

bool blue(HBITMAP b, int x, int y) {
    return (pixel(b, x, y) & 0xFFFFFF) == 0x0000FF;
}
bool pen(HBITMAP b, int i, int x, int y) {
    return i % 2 == 0 ? red(b, x, y) : blue(b, x, y);
}

constexpr platform::win::Pixel kInk = 0x000000, kPaper = 0xFFFFFF;

// The picture a graph must show, drawn independently of the program: white, with texts put
// in the system font at the cells where they belong.
struct Picture {
    int w, h;
    std::vector<platform::win::Pixel> px;
    Picture(int width, int height)
        : w(width), h(height), px(std::size_t(width) * std::size_t(height), kPaper) {}
    void text(int x, int y, std::string_view s) {
        const auto &font = platform::win::system_font();
        const int cw = platform::win::BitmapFont::kWidth, ch = platform::win::BitmapFont::kHeight;
        for (std::size_t i = 0; i < s.size(); ++i)
            for (int j = 0; j < ch; ++j)
                for (int b = 0; b < cw; ++b) {
                    const int px_x = x + int(i) * cw + b, px_y = y + j;
                    if (px_x < 0 || px_y < 0 || px_x >= w || px_y >= h) continue;
                    const bool on = font.row(std::uint8_t(s[i]), j) & (0x80 >> b);
                    px[std::size_t(px_y) * std::size_t(w) + std::size_t(px_x)] = on ? kInk : kPaper;
                }
    }
    platform::win::Pixel at(int x, int y) const {
        return px[std::size_t(y) * std::size_t(w) + std::size_t(x)];
    }
};

// Every pixel of the rectangle as the picture has it. A trace's line is drawn over labels,
// and its pen reaches a pixel left of its column: with pen_ok a pixel in a trace's colour
// passes.
::testing::AssertionResult shows(HBITMAP b, const Picture &want, int x0, int y0, int x1, int y1,
                                 bool pen_ok = false) {
    int wrong = 0;
    std::string first;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto got = pixel(b, x, y) & 0xFFFFFF;
            if (got == want.at(x, y)) continue;
            if (pen_ok && (got == 0xFF0000 || got == 0x0000FF)) continue;
            if (wrong++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                        std::to_string(got) + ", not " + std::to_string(want.at(x, y));
        }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels differ, the first " << first;
}

// The cells of one text, with its top-left corner at (x, y), and nothing else.
::testing::AssertionResult text_at(HBITMAP b, int x, int y, std::string_view s) {
    const auto v = platform::win::bitmap_pixels(b);
    if (!v) return ::testing::AssertionFailure() << "no bitmap";
    Picture want(v->width, v->height);
    want.text(x, y, s);
    const int cw = platform::win::BitmapFont::kWidth, ch = platform::win::BitmapFont::kHeight;
    return shows(b, want, std::max(0, x), std::max(0, y),
                 std::min(v->width, x + int(s.size()) * cw), std::min(v->height, y + ch), true)
           << " in \"" << s << "\" at (" << x << ", " << y << ")";
}

class Graph : public ::testing::Test {
  protected:
    ConnectedSim rig;
    platform::dos::VirtualClock &clock = rig.clock;
    platform::drivers::SimDevice *sim = rig.sim;
    HBITMAP &bmp = rig.graph;
    HDC &hdc = rig.hdc;
    int cw = xBmp, ch = yBmp;

    void SetUp() override {
        ASSERT_TRUE(rig.connected);
        for (int i = 0; i < 4; ++i)
            tType[i] = std::int16_t(i % 2 == 0 ? 0 : 2);
        for (int i = 0; i < 4; ++i) {
            trace[i].max = 100;
            trace[i].mode = 0;
            std::strcpy(trace[i].titre, eName[tType[i] & 3]);
        }
    }

    void start(int sx = 500, int sy = 100, int n = 1) { rig.start(sx, sy, n); }
    // One sampling period with every trace reading `value`.
    void tick(std::uint32_t value) {
        sim->set_counter(SimCounter::RxFrames, value);
        sim->set_counter(SimCounter::RxBytes, value);
        rig.tick();
    }
    int xg() const { return trace[0].xg; }
    int yg(int i = 0) const { return trace[i].yg; }
    int width() const { return 15 * cw + SizeX + 1; }
    int height() const { return (2 * ch + SizeY) * Nbr_Trace + 1; }

    // The fixed labels of trace i as they must stand in the label column.
    void fixed_labels(Picture &p, int i, std::string_view scale) const {
        const int y = yg(i), hg = SizeY, half = ch / 2;
        p.text(xg() - 3 * cw, y - half, "0.0");
        p.text(xg() - 3 * cw, y - hg / 2 - half, "0.5");
        p.text(xg() - 3 * cw, y - hg - half, "1.0");
        p.text(0, y - hg - half, std::string(" ") + trace[i].titre);
        p.text(0, y - hg - half + ch, "  Full Scale");
        p.text(0, y - hg - half + 2 * ch, scale);
        p.text(0, y - half, trace[i].mode == 1 ? "  [/second]" : "  [value]");
    }
    void min_label(Picture &p, int i, std::string_view value) const {
        p.text(xg() - 15 * cw, yg(i) - (3 * ch) / 2, std::string(" Min ") + std::string(value));
    }
    void first_wrap_label(Picture &p, int i, std::string_view k) const {
        p.text(0, yg(i) - (5 * ch) / 2, std::string("  k= ") + std::string(k));
    }
    // The label column, every pixel of it.
    ::testing::AssertionResult label_column(const Picture &p) const {
        auto r = shows(bmp, p, 0, 0, xg() - 1, height());
        return r ? shows(bmp, p, xg() - 1, 0, xg(), height(), true) : r;
    }
};

} // namespace

TEST_F(Graph, FrameAndGrid) {
    start(500, 100);
    EXPECT_EQ(xg(), 15 * cw);
    EXPECT_EQ(yg(), ch + 100);
    EXPECT_EQ(trace[0].yc, 100 + 2 * ch);
    int top = yg() - 100;
    // Outline on columns xg .. xg+499 and rows top .. yg-1; the grid's first row is yg itself.
    EXPECT_TRUE(black(bmp, xg(), top + 5));
    EXPECT_TRUE(black(bmp, xg() + 499, top + 5));
    EXPECT_TRUE(white(bmp, xg() + 500, top + 5));
    EXPECT_TRUE(black(bmp, xg() + 7, top));
    for (int i = 0; i < 500; i += 50)
        EXPECT_TRUE(black(bmp, xg() + i, top + 37)) << i;
    EXPECT_TRUE(white(bmp, xg() + 25, top + 37));
    for (int i = 0; i < 100; i += 10)
        EXPECT_TRUE(black(bmp, xg() + 25, yg() - i)) << i;
    EXPECT_TRUE(white(bmp, xg() + 25, yg() - 5));
    EXPECT_TRUE(white(bmp, xg() + 500, yg())); // a line's end point is not set

    start(500, 105);
    top = yg() - 105;
    for (int i = 0; i <= 100; i += 10)
        EXPECT_TRUE(black(bmp, xg() + 25, yg() - i)) << i;
    EXPECT_EQ(ink(bmp, xg() + 25, top + 1, xg() + 26, yg() - 100), 0); // nothing between
}

TEST_F(Graph, PrintfModesAnchorTheText) {
    ASSERT_EQ(platform::win::system_font_error(), "");
    start(100, 50);
    struct Case {
        std::int16_t mode, x;
        const char *text;
        int from;
    } cases[] = {{2, 300, "0.5", 300 - 3 * cw},
                 {0, 300, "abcd", 300 - 2 * cw},
                 {0, 300, "abc", 300 - 12},
                 {1, 300, "ab", 300},
                 {7, 300, "ab", 300}};
    for (const Case &c : cases) {
        HBITMAP big = CreateCompatibleBitmap(hdc, 400, 40);
        HDC m = CreateCompatibleDC(hdc);
        SelectObject(m, big);
        Rectangle(m, -1, -1, 401, 41);
        DeleteDC(m);
        int n = int(std::strlen(c.text));
        EXPECT_EQ(bmPrintf(hdc, big, c.x, 5, c.mode, "%s", c.text), n);
        Picture want(400, 40);
        want.text(c.from, 5, c.text);
        EXPECT_TRUE(shows(big, want, 0, 0, 400, 40)) << c.text << " mode " << c.mode;
        DeleteObject(big);
    }
    // The formatted text stays within its 200-character buffer.
    std::string longer(500, 'x');
    EXPECT_EQ(bmPrintf(hdc, bmp, 0, 0, 1, "%s", longer.c_str()), 199);
}

TEST_F(Graph, FixedLabelsStandAtTheirCells) {
    ASSERT_EQ(platform::win::system_font_error(), "");
    // Three bands, each with its own title, scale and unit; the label column holds exactly
    // their labels, each at its cell.
    const struct {
        std::int16_t mode;
        const char *title;
        double max;
        const char *scale;
    } bands[] = {{1, "Rx_Frames", 2000, "  2.000e+03"},
                 {2, "Rx_Bytes", 1250000, "  1.250e+06"},
                 {0, "", 0.5, "  5.000e-01"}};
    for (int i = 0; i < 3; ++i) {
        trace[i].mode = bands[i].mode;
        std::strcpy(trace[i].titre, bands[i].title);
        trace[i].max = bands[i].max;
    }
    start(200, 100, 3);
    Picture want(width(), height());
    for (int i = 0; i < 3; ++i)
        fixed_labels(want, i, bands[i].scale);
    EXPECT_TRUE(label_column(want));
    // An odd box height puts "0.5" half a pixel up: yg - 52 - 8 with 105.
    start(200, 105, 1);
    Picture odd(width(), height());
    fixed_labels(odd, 0, "  2.000e+03");
    EXPECT_TRUE(label_column(odd));
    EXPECT_TRUE(text_at(bmp, xg() - 3 * cw, yg() - 52 - ch / 2, "0.5"));
}

TEST_F(Graph, MinLabelAndFirstWrapLabel) {
    ASSERT_EQ(platform::win::system_font_error(), "");
    // Per second, value, and value since the first reading, which shows that reading.
    trace[0].mode = 1;
    trace[1].mode = 0;
    trace[2].mode = 2;
    start(200, 100, 3);
    Picture want(width(), height());
    const char *scale = "  1.000e+02";
    for (int i = 0; i < 3; ++i)
        fixed_labels(want, i, scale);
    tick(5000);
    // " Min %+#10.3e" ends at the box, one and a half rows above yg; nothing else yet.
    min_label(want, 0, "+0.000e+00");
    min_label(want, 1, "+0.000e+00");
    min_label(want, 2, "+5.000e+03");
    EXPECT_TRUE(label_column(want));
    tick(5050);
    // The first segment of values 0 and 2 is labelled "  k= ..." one row above their Min
    // label; per second waits for its third reading. (Value: 50.5 of 100 times over.)
    first_wrap_label(want, 1, "50");
    first_wrap_label(want, 2, "0");
    EXPECT_TRUE(label_column(want));
    tick(5100);
    first_wrap_label(want, 0, "5"); // a rate of 500 per second against 100
    EXPECT_TRUE(label_column(want));
    EXPECT_EQ(trace[0].last_ech, 5);
    EXPECT_EQ(trace[0].fech[0], 1);
    // The line of trace 2 runs from column 0 at row yg to column 1 at half height.
    EXPECT_TRUE(red(bmp, xg(), yg(2)));
    EXPECT_TRUE(red(bmp, xg() + 1, yg(2) - 50));
}

TEST_F(Graph, WrapCountsAndSegments) {
    ASSERT_EQ(platform::win::system_font_error(), "");
    start(200, 100);
    tick(0);
    tick(90);  // 0 -> 0.9
    tick(110); // 0.9 -> 1.1 crosses a boundary: nothing drawn, no label
    EXPECT_EQ(trace[0].last_ech, 0);
    EXPECT_EQ(reds(bmp, xg() + 2, 0, xg() + 200, yg() + 1), 0);
    tick(150); // 1.1 -> 1.5: drawn from column 2, labelled "1" ending at that column
    EXPECT_EQ(trace[0].last_ech, 1);
    EXPECT_TRUE(red(bmp, xg() + 2, yg() - 10));
    EXPECT_TRUE(text_at(bmp, xg() + 2 - cw, yg() - ch, "1"));
    tick(200); // 1.5 -> 2.0: u exactly 2 has wrap count 2, so this segment is not drawn
    EXPECT_EQ(reds(bmp, xg() + 4, 0, xg() + 200, yg() + 1), 0);
    tick(200); // 2.0 -> 2.0: on row yg, labelled 2
    EXPECT_EQ(trace[0].last_ech, 2);
    EXPECT_TRUE(red(bmp, xg() + 4, yg()));
    EXPECT_EQ(trace[0].zech[0], 0); // the first segment of the fifth had count 0
    // Segments that keep their count write no number; two digits end at the segment's start
    // too: 2.5 up to column 29, then 12.3 from column 30 on.
    for (int i = 6; i < 30; ++i)
        tick(250);
    EXPECT_EQ(trace[0].last_ech, 2);
    for (int i = 30; i < 40; ++i)
        tick(1230);
    EXPECT_EQ(trace[0].last_ech, 12);
    EXPECT_TRUE(text_at(bmp, xg() + 30 - 2 * cw, yg() - ch, "12"));
    EXPECT_TRUE(text_at(bmp, xg() + 4 - cw, yg() - ch, "2"));
}

// A value below the baseline is drawn at 0, whichever end of a segment it is: from below to
// below, from below to above and back.
TEST_F(Graph, NegativeValuesSitOnTheZeroRow) {
    start(200, 100);
    trace[0].mode = 0; // baseline 0; then give it a baseline half a scale up by hand
    tick(0);
    const auto full = std::uint32_t(trace[0].max);
    trace[0].min = full / 2; // a count of 0 is half a scale below zero, a full one half above
    for (std::uint32_t v : {0u, 0u, full, 0u})
        tick(v);
    EXPECT_TRUE(red(bmp, xg() + 1, yg()));
    EXPECT_TRUE(red(bmp, xg() + 3, yg() - 50));
    EXPECT_EQ(reds(bmp, xg(), yg() + 2, xg() + 10, yg() + 60), 0) << "drawn below the zero row";
    EXPECT_EQ(trace[0].last_ech, 0);
}

TEST_F(Graph, TimeLabelsEveryFifthUnderTheLastTrace) {
    ASSERT_EQ(platform::win::system_font_error(), "");
    for (int n = 1; n <= 3; ++n) {
        // The first tick reads the clock 100 ms after this.
        clock.set_time_of_day(((7 * 60 + 3) * 60 + 9) * 1000 + 40 - 100);
        start(500, 100, n);
        tick(50);
        const int row = yg(n - 1);
        EXPECT_TRUE(text_at(bmp, xg(), row, "07:03:09,04")) << n << " traces";
        for (int i = 1; i < 101; ++i)
            tick(50);
        EXPECT_TRUE(text_at(bmp, xg() + 100, row, "07:03:19,04")) << n << " traces";
        // Nowhere else: not under another trace, not between the fifths.
        for (int i = 0; i + 1 < n; ++i)
            EXPECT_EQ(ink(bmp, xg() + 1, yg(i) + 1, xg() + 100 + 11 * cw, yg(i) + ch), 0)
                << n << " traces";
        EXPECT_EQ(ink(bmp, xg() + 11 * cw, row + 1, xg() + 100, row + ch), 0) << n << " traces";
    }
}

TEST_F(Graph, ClockText) {
    clock.set_time_of_day(((7 * 60 + 3) * 60 + 9) * 1000 + 40);
    char buf[20];
    get_heure(buf);
    EXPECT_STREQ(buf, "07:03:09,04");
    clock.set_time_of_day(((23 * 60 + 59) * 60 + 59) * 1000 + 990);
    get_heure(buf);
    EXPECT_STREQ(buf, "23:59:59,99");
}

TEST_F(Graph, ScrollAtNineteenTwentieths) {
    struct Case {
        int size_x, scroll_at, shift;
    } cases[] = {{500, 474, 200}, {503, 476, 201}};
    for (const Case &c : cases) {
        start(c.size_x, 50, 3);
        for (int i = 0; i <= c.scroll_at; ++i)
            tick(25);
        EXPECT_EQ(idt, c.scroll_at - c.shift + 1) << c.size_x;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(trace[k].last_ind, c.scroll_at - c.shift) << c.size_x << " trace " << k;
        // The moved line stands in columns 1 .. ref-n, the rest is a clean grid.
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(pen(bmp, k, xg() + 100, yg(k) - 12)) << c.size_x << " trace " << k;
            EXPECT_FALSE(pen(bmp, k, xg() + c.scroll_at - c.shift + 3, yg(k) - 12))
                << c.size_x << " trace " << k;
        }
        // Every trace's next segment starts at the moved end of its line.
        tick(45);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(trace[k].last_ind, c.scroll_at - c.shift + 1) << c.size_x;
            EXPECT_TRUE(pen(bmp, k, xg() + c.scroll_at - c.shift, yg(k) - 12))
                << c.size_x << " trace " << k;
            EXPECT_TRUE(pen(bmp, k, xg() + c.scroll_at - c.shift, yg(k) - 13))
                << c.size_x << " trace " << k;
        }
    }
}

// A trace that is not flat: a different height at every column.
std::uint32_t zigzag(int i) {
    return std::uint32_t(5 + (i * 37) % 40);
}

TEST_F(Graph, AScrollMovesTheColumnsAndCleansTheRest) {
    start(500, 50, 2);
    const auto fresh = pixels_of(bmp);
    for (int i = 0; i < 470; ++i)
        tick(zigzag(i));
    const auto before = pixels_of(bmp);
    const int w = width(), h = height(), n = 200, ref = 470;
    gdecale(hdc, bmp, std::int16_t(n), std::int16_t(ref));
    const auto after = pixels_of(bmp);
    auto column = [&](const std::vector<platform::win::Pixel> &p, int x) {
        std::vector<platform::win::Pixel> c;
        for (int y = 0; y < h; ++y)
            c.push_back(p[std::size_t(y * w + x)]);
        return c;
    };
    for (int x = 0; x < w; ++x) {
        const int c = x - xg();
        const auto &want = c < 0 || c >= SizeX      ? column(before, x)     // outside the boxes
                           : c >= 1 && c <= ref - n ? column(before, x + n) // moved
                                                    : column(fresh, x);     // a clean frame
        EXPECT_TRUE(column(after, x) == want) << "column " << c;
    }
    platform::win::save_png(bmp, (output_dir() / "graph_scrolled.png").string());
}

TEST_F(Graph, TheTickAtTheScrollColumnScrolls) {
    start(500, 50, 2);
    const auto fresh = pixels_of(bmp);
    for (int i = 0; i < 474; ++i)
        tick(zigzag(i));
    const auto before = pixels_of(bmp);
    tick(zigzag(474)); // drawn at 474, then 201 ... 474 move to 1 ... 274
    const auto after = pixels_of(bmp);
    const int w = width(), h = height();
    int moved = 0, cleaned = 0;
    for (int y = 0; y < h; ++y) {
        // The last segment, drawn just before the move, ends in columns 272 ... 274.
        for (int c = 1; c <= 271; ++c)
            moved +=
                after[std::size_t(y * w + xg() + c)] != before[std::size_t(y * w + xg() + c + 200)];
        for (int c = 275; c < 500; ++c)
            cleaned += after[std::size_t(y * w + xg() + c)] != fresh[std::size_t(y * w + xg() + c)];
        cleaned += after[std::size_t(y * w + xg())] != fresh[std::size_t(y * w + xg())];
    }
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(cleaned, 0);
    EXPECT_EQ(idt, 275);
}

TEST_F(Graph, AGapAcrossAScrollIsOneSegmentFromTheMovedEnd) {
    start(500, 100);
    for (int i = 0; i <= 470; ++i)
        tick(30);
    sim->set_failing(true);
    while (idt != 280)
        tick(30); // the scroll at 474 moves the last reading, 470, to 270
    EXPECT_EQ(trace[0].last_ind, 270);
    sim->set_failing(false);
    tick(70); // 270 at 0.3 to 280 at 0.7: four rows a column
    EXPECT_TRUE(red(bmp, xg() + 270, yg() - 30));
    EXPECT_TRUE(red(bmp, xg() + 275, yg() - 50));
    EXPECT_TRUE(red(bmp, xg() + 279, yg() - 66));
    EXPECT_FALSE(red(bmp, xg() + 275, yg() - 30));
    EXPECT_EQ(reds(bmp, xg() + 281, 0, xg() + 500, yg() + 1), 0);
    EXPECT_EQ(trace[0].last_ind, 280);
}

TEST_F(Graph, ALongOutageDrawsNoSegmentFromColumnsNeverReached) {
    start(500, 100);
    for (int i = 0; i <= 300; ++i)
        tick(30);
    sim->set_failing(true);
    // Fail until a column taken back by 200 at every scroll, unguarded, would have come
    // round into the box again (about 326 scrolls, 109 minutes at 100 ms).
    std::uint16_t unguarded = trace[0].last_ind;
    bool left = false;
    long ticks = 0;
    for (;;) {
        const bool scrolls = idt == 474;
        tick(30);
        ++ticks;
        if (scrolls) unguarded = std::uint16_t(unguarded - 200);
        const auto col = std::int16_t(trace[0].last_ind);
        if (col < 0) left = true;
        if (left) {
            ASSERT_LT(col, 0) << "back in the box after " << ticks << " ticks";
            ASSERT_GE(col, -200);
        }
        if (left && std::int16_t(unguarded) >= 0 && std::int16_t(unguarded) < idt - 1) break;
    }
    EXPECT_GT(ticks, 60000);
    sim->set_failing(false);
    tick(80); // the first reading after the outage joins nothing
    EXPECT_EQ(reds(bmp, xg(), 0, xg() + 500, yg() + 1), 0);
    const int at = idt;
    tick(80); // the next one is an ordinary segment of one column
    EXPECT_EQ(reds(bmp, xg(), 0, xg() + at - 2, yg() + 1), 0);
    EXPECT_TRUE(red(bmp, xg() + at - 1, yg() - 80));
}

// The last reading before an outage was at column 0: a scroll takes it left of the box like any
// other, so the first reading after the outage joins nothing.
TEST_F(Graph, AnOutageFromColumnZeroAcrossAScrollJoinsNothing) {
    start(500, 100);
    tick(30);
    ASSERT_EQ(trace[0].last_ind, 0);
    sim->set_failing(true);
    while (idt != 474)
        tick(30);
    tick(30); // the scroll
    ASSERT_LT(idt, 474);
    EXPECT_LT(std::int16_t(trace[0].last_ind), 0);
    sim->set_failing(false);
    tick(80);
    EXPECT_EQ(reds(bmp, xg(), 0, xg() + 500, yg() + 1), 0);
}

TEST_F(Graph, AWrapCountFromBeforeAScrollIsNotWrittenIntoTheLabelColumn) {
    ASSERT_EQ(platform::win::system_font_error(), "");
    trace[0].mode = 1;
    start(500, 100);
    Picture want(width(), height());
    fixed_labels(want, 0, "  1.000e+02");
    min_label(want, 0, "+0.000e+00");
    first_wrap_label(want, 0, "0");
    // 50 per second up to column 150, then 150 per second: that segment crosses the full
    // scale and is not drawn, so count 1 is not labelled yet.
    std::uint32_t count = 0;
    for (int i = 0; i <= 150; ++i)
        tick(count += 5);
    tick(count += 15);
    EXPECT_EQ(trace[0].last_ech, 0);
    // The readings fail until after the scroll: the last one, at 151, moves left of the box.
    sim->set_failing(true);
    for (bool scrolled = false; !scrolled || idt != 280;) {
        scrolled = scrolled || idt == 474;
        tick(count += 15);
    }
    sim->set_failing(false);
    tick(count += 15); // 150 per second over the gap, still count 1
    EXPECT_EQ(std::int16_t(trace[0].last_ind), 280);
    EXPECT_TRUE(label_column(want));
    EXPECT_EQ(reds(bmp, xg(), 0, xg() + 500, yg() + 1), 0);
    // The count is written at the first segment drawn with it, beside that segment.
    tick(count += 15);
    EXPECT_EQ(trace[0].last_ech, 1);
    EXPECT_TRUE(text_at(bmp, xg() + 280 - cw, yg() - ch, "1"));
    EXPECT_TRUE(label_column(want));
}

TEST_F(Graph, AFirstFifthOfFailedReadings) {
    ASSERT_EQ(platform::win::system_font_error(), "");
    start(500, 100);
    Picture want(width(), height());
    fixed_labels(want, 0, "  1.000e+02");
    min_label(want, 0, "+0.000e+00");
    tick(0);
    sim->set_failing(true);
    for (int i = 0; i < 100; ++i)
        tick(0);
    sim->set_failing(false);
    tick(20);
    // The first segment ends in the second fifth: its count goes into the graph, ending at
    // the segment's start, column 0; not into the label column as "  k= 0".
    EXPECT_EQ(trace[0].fech[0], 0);
    EXPECT_EQ(trace[0].fech[1], 1);
    want.text(xg() - cw, yg() - ch, "0");
    EXPECT_TRUE(label_column(want));
}

TEST(GraphDigits, NbrDigit) {
    struct {
        std::uint32_t n;
        int d;
    } cases[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {4294967295u, 10}};
    for (auto c : cases)
        EXPECT_EQ(NbrDigit(c.n), c.d) << c.n;
}

TEST_F(Graph, NothingLeaksOverTenThousandTicks) {
    Nbr_Trace = 4;
    start(500, 60, 4);
    auto before = platform::win::gdi_counts();
    for (int i = 0; i < 10000; ++i)
        tick(std::uint32_t(i % 300));
    auto after = platform::win::gdi_counts();
    EXPECT_GT(after.created, before.created + 10000);
    EXPECT_EQ(after.live, before.live);
    platform::win::save_png(bmp, (output_dir() / "graph_four_traces.png").string());
}
