// The graph bitmap, pixel by pixel: frames, labels, traces, wrap counts, the scroll.
#include "machine_fixture.h"
#include "test_util.h"

#include "measure/gtrace.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"

#include <cstring>
#include <vector>

using namespace tg_test;
using platform::drivers::SimCounter;
using platform::win::pixel;

namespace {

bool black(HBITMAP b, int x, int y) { return (pixel(b, x, y) & 0xFFFFFF) == 0x000000; }
bool white(HBITMAP b, int x, int y) { return (pixel(b, x, y) & 0xFFFFFF) == 0xFFFFFF; }
bool red(HBITMAP b, int x, int y) { return (pixel(b, x, y) & 0xFFFFFF) == 0xFF0000; }

int reds(HBITMAP b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += red(b, x, y);
    return n;
}

// A copy of a bitmap's pixels, to compare before and after.
std::vector<platform::win::Pixel> pixels_of(HBITMAP b) {
    const auto v = platform::win::bitmap_pixels(b);
    return v ? std::vector<platform::win::Pixel>(v->pixels, v->pixels + std::size_t(v->width) * std::size_t(v->height))
             : std::vector<platform::win::Pixel>{};
}
int width_of(HBITMAP b) {
    const auto v = platform::win::bitmap_pixels(b);
    return v ? v->width : 0;
}

// How many pixels of a rectangle are not white.
int ink(HBITMAP b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += !white(b, x, y);
    return n;
}

class Graph : public MachineTest {
  protected:
    HBITMAP surface = 0, bmp = 0;
    HDC hdc = 0;
    platform::drivers::SimDevice *sim = nullptr;
    int cw = 0, ch = 0;
    std::uint32_t t = 0;

    void SetUp() override {
        MachineTest::SetUp();
        surface = platform::win::create_surface(64, 64);
        hdc = platform::win::create_surface_dc(surface);
        TEXTMETRIC tm;
        GetTextMetrics(hdc, &tm);
        xBmp = tm.tmAveCharWidth;
        yBmp = tm.tmHeight;
        cw = xBmp;
        ch = yBmp;
        sim = add_sim(0x60);
        Pkt_Int = 0x60;
        std::int16_t keep = -1;
        ASSERT_EQ(PktOpen(Pkt_Int, &Ptoken, &Phandle, &keep, &OldRecv), 1);
        std::memset(trace, 0, sizeof trace);
        iniMesure();
        DosSynchro = 0;
        tType[0] = 0;
        tType[1] = 2;
        for (int i = 0; i < 4; ++i) {
            trace[i].max = 100;
            trace[i].mode = 0;
            std::strcpy(trace[i].titre, eName[tType[i] & 3]);
        }
    }
    void TearDown() override {
        StateG = 0;
        if (bmp) DeleteObject(bmp);
        DeleteDC(hdc);
        platform::win::destroy_surface(surface);
    }

    // What Start does: a white bitmap of the graph's size and its bands.
    void start(int sx = 500, int sy = 100, int n = 1) {
        SizeX = std::int16_t(sx);
        SizeY = std::int16_t(sy);
        Nbr_Trace = std::int16_t(n);
        int w = 15 * cw + SizeX + 1, h = (2 * ch + SizeY) * Nbr_Trace + 1;
        if (bmp) DeleteObject(bmp);
        bmp = CreateCompatibleBitmap(hdc, INT(w), INT(h));
        HDC m = CreateCompatibleDC(hdc);
        SelectObject(m, bmp);
        Rectangle(m, -1, -1, INT(w + 1), INT(h + 1));
        DeleteDC(m);
        initTable(hdc, bmp, Nbr_Trace, 0, 0, std::int16_t(15 * cw), yBmp, std::int16_t(15 * cw),
                  std::int16_t(2 * ch + SizeY), SizeX, SizeY, trace);
        idt = 0;
        t = 0;
        StateG = 1;
    }
    // One sampling period with every trace reading `value`.
    void tick(std::uint32_t value) {
        clock.advance(100);
        sim->set_counter(SimCounter::RxFrames, value);
        sim->set_counter(SimCounter::RxBytes, value);
        t += 100;
        Mesure(t);
        gtrace(hdc, bmp, &idt);
    }
    int xg() const { return trace[0].xg; }
    int yg(int i = 0) const { return trace[i].yg; }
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
    for (int i = 0; i < 500; i += 50) EXPECT_TRUE(black(bmp, xg() + i, top + 37)) << i;
    EXPECT_TRUE(white(bmp, xg() + 25, top + 37));
    for (int i = 0; i < 100; i += 10) EXPECT_TRUE(black(bmp, xg() + 25, yg() - i)) << i;
    EXPECT_TRUE(white(bmp, xg() + 25, yg() - 5));
    EXPECT_TRUE(white(bmp, xg() + 500, yg())); // a line's end point is not set

    start(500, 105);
    top = yg() - 105;
    for (int i = 0; i <= 100; i += 10) EXPECT_TRUE(black(bmp, xg() + 25, yg() - i)) << i;
    EXPECT_EQ(ink(bmp, xg() + 25, top + 1, xg() + 26, yg() - 100), 0); // nothing between
}

TEST_F(Graph, PrintfModesAnchorTheText) {
    start(100, 50);
    struct Case {
        std::int16_t mode, x;
        const char *text;
        int from;
    } cases[] = {{2, 300, "0.5", 300 - 3 * cw}, {0, 300, "abcd", 300 - 2 * cw}, {1, 300, "ab", 300},
                 {7, 300, "ab", 300}};
    for (const Case &c : cases) {
        HBITMAP big = CreateCompatibleBitmap(hdc, 400, 40);
        HDC m = CreateCompatibleDC(hdc);
        SelectObject(m, big);
        Rectangle(m, -1, -1, 401, 41);
        DeleteDC(m);
        int n = int(std::strlen(c.text));
        EXPECT_EQ(bmPrintf(hdc, big, c.x, 5, c.mode, "%s", c.text), n);
        EXPECT_GT(ink(big, c.from, 5, c.from + n * cw, 5 + ch), 0) << c.text;
        EXPECT_EQ(ink(big, 0, 0, c.from, 40), 0) << c.text;
        EXPECT_EQ(ink(big, c.from + n * cw, 0, 400, 40), 0) << c.text;
        DeleteObject(big);
    }
    // The formatted text stays within its 200-character buffer.
    std::string longer(500, 'x');
    EXPECT_EQ(bmPrintf(hdc, bmp, 0, 0, 1, "%s", longer.c_str()), 199);
}

TEST_F(Graph, FixedLabelsAndUnits) {
    trace[0].mode = 0;
    trace[0].titre[0] = 0;
    trace[0].max = 2000;
    start(200, 100);
    int half = ch / 2;
    // "0.0", "0.5", "1.0" end at the box, centred on its bottom, middle and top lines.
    EXPECT_GT(ink(bmp, xg() - 3 * cw, yg() - half, xg() - 1, yg() - half + ch), 0);
    EXPECT_GT(ink(bmp, xg() - 3 * cw, yg() - 50 - half, xg() - 1, yg() - 50 - half + ch), 0);
    EXPECT_EQ(ink(bmp, xg() - 6 * cw, yg() - 50 - half, xg() - 3 * cw, yg() - 50 - half + ch), 0);
    // An empty title leaves the title row blank except the "1.0".
    EXPECT_EQ(ink(bmp, 0, yg() - 100 - half, 10 * cw, yg() - 100 - half + ch), 0);
    // "  Full Scale" then "  2.000e+03" then, at the bottom, "  [value]".
    EXPECT_GT(ink(bmp, 2 * cw, yg() - 100 - half + ch, 12 * cw, yg() - 100 - half + 2 * ch), 0);
    EXPECT_GT(ink(bmp, 2 * cw, yg() - 100 - half + 2 * ch, 11 * cw, yg() - 100 - half + 3 * ch), 0);
    int value_ink = ink(bmp, 0, yg() - half, 12 * cw, yg() - half + ch);
    trace[0].mode = 1;
    start(200, 100);
    EXPECT_GT(ink(bmp, 0, yg() - half, 12 * cw, yg() - half + ch), value_ink); // "  [/second]"
}

TEST_F(Graph, MinLabelAndFirstWrapLabel) {
    start(200, 100);
    tick(0);
    // " Min +0.000e+00" ends at the box, one and a half rows above yg.
    int y = yg() - (3 * ch) / 2;
    EXPECT_GT(ink(bmp, xg() - 15 * cw, y, xg(), y + ch), 0);
    EXPECT_EQ(ink(bmp, 0, yg() - (5 * ch) / 2, 10 * cw, yg() - (5 * ch) / 2 + ch - 1), 0);
    tick(50);
    // The first segment is labelled "  k= 0" in the label column, one row above the Min label.
    EXPECT_GT(ink(bmp, 2 * cw, yg() - (5 * ch) / 2, 6 * cw, yg() - (5 * ch) / 2 + ch), 0);
    EXPECT_EQ(trace[0].last_ech, 0);
    EXPECT_EQ(trace[0].fech[0], 1);
    // The line runs from column 0 at row yg to column 1 at half height.
    EXPECT_TRUE(red(bmp, xg(), yg()));
}

TEST_F(Graph, WrapCountsAndSegments) {
    start(200, 100);
    tick(0);
    tick(90);  // 0 -> 0.9
    tick(110); // 0.9 -> 1.1 crosses a boundary: nothing drawn, no label
    EXPECT_EQ(trace[0].last_ech, 0);
    EXPECT_EQ(reds(bmp, xg() + 2, 0, xg() + 200, yg() + 1), 0);
    const std::vector<platform::win::Pixel> before = pixels_of(bmp);
    tick(150); // 1.1 -> 1.5: drawn from column 2, labelled "1" ending at that column
    EXPECT_EQ(trace[0].last_ech, 1);
    EXPECT_TRUE(red(bmp, xg() + 2, yg() - 10));
    const std::vector<platform::win::Pixel> after = pixels_of(bmp);
    int changed = 0;
    const int w = width_of(bmp);
    for (int y = yg() - ch; y < yg(); ++y)
        for (int x = xg() + 2 - cw; x < xg() + 2; ++x) changed += before[std::size_t(y * w + x)] != after[std::size_t(y * w + x)];
    EXPECT_GT(changed, 0);
    tick(200); // 1.5 -> 2.0: u exactly 2 has wrap count 2, so this segment is not drawn
    EXPECT_EQ(reds(bmp, xg() + 4, 0, xg() + 200, yg() + 1), 0);
    tick(200); // 2.0 -> 2.0: on row yg, labelled 2
    EXPECT_EQ(trace[0].last_ech, 2);
    EXPECT_TRUE(red(bmp, xg() + 4, yg()));
    EXPECT_EQ(trace[0].zech[0], 0); // the first segment of the fifth had count 0
}

TEST_F(Graph, NegativeValuesSitOnTheZeroRow) {
    start(200, 100);
    trace[0].mode = 0; // baseline 0; then give it a negative baseline by hand
    tick(10);
    trace[0].min = 50; // normalised (10-50)/100 < 0
    tick(10);
    EXPECT_TRUE(red(bmp, xg(), yg()));
    EXPECT_EQ(trace[0].last_ech, 0);
}

TEST_F(Graph, TimeLabelsEveryFifth) {
    clock.set_time_of_day(((7 * 60 + 3) * 60 + 9) * 1000 + 40);
    start(500, 100);
    for (int i = 0; i < 101; ++i) tick(10);
    int row = yg();
    EXPECT_GT(ink(bmp, xg(), row + 1, xg() + 11 * cw, row + ch), 0);        // at column 0
    EXPECT_GT(ink(bmp, xg() + 100, row + 1, xg() + 100 + 11 * cw, row + ch), 0); // at 100
    EXPECT_EQ(ink(bmp, xg() + 100 + 11 * cw, row + 1, xg() + 200, row + ch), 0);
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
        start(c.size_x, 50);
        for (int i = 0; i <= c.scroll_at; ++i) tick(25);
        EXPECT_EQ(idt, c.scroll_at - c.shift + 1) << c.size_x;
        EXPECT_EQ(trace[0].last_ind, c.scroll_at - c.shift) << c.size_x;
        // The moved line stands in columns 1 .. ref-n, the rest is a clean grid.
        EXPECT_TRUE(red(bmp, xg() + 100, yg() - 12)) << c.size_x;
        EXPECT_FALSE(red(bmp, xg() + c.scroll_at - c.shift + 3, yg() - 12)) << c.size_x;
        tick(25);
        EXPECT_EQ(trace[0].last_ind, c.scroll_at - c.shift + 1) << c.size_x;
    }
}

TEST_F(Graph, AFirstFifthOfFailedReadings) {
    start(500, 100);
    tick(0);
    sim->set_failing(true);
    for (int i = 0; i < 100; ++i) tick(0);
    sim->set_failing(false);
    tick(20);
    // The first segment ends in the second fifth: its count goes into the graph, not the column.
    EXPECT_EQ(trace[0].fech[0], 0);
    EXPECT_EQ(trace[0].fech[1], 1);
    EXPECT_EQ(ink(bmp, 2 * cw, yg() - (5 * ch) / 2, 6 * cw, yg() - (5 * ch) / 2 + ch), 0);
    EXPECT_GT(ink(bmp, xg() - cw, yg() - ch, xg(), yg()), 0);
}

TEST(GraphDigits, NbrDigit) {
    struct {
        std::uint32_t n;
        int d;
    } cases[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {4294967295u, 10}};
    for (auto c : cases) EXPECT_EQ(NbrDigit(c.n), c.d) << c.n;
}

TEST_F(Graph, NothingLeaksOverTenThousandTicks) {
    Nbr_Trace = 4;
    start(500, 60, 4);
    auto before = platform::win::gdi_counts();
    for (int i = 0; i < 10000; ++i) tick(std::uint32_t(i % 300));
    auto after = platform::win::gdi_counts();
    EXPECT_GT(after.created, before.created + 10000);
    EXPECT_EQ(after.live, before.live);
    platform::win::save_png(bmp, (output_dir() / "graph_four_traces.png").string());
}
