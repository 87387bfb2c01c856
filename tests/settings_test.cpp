// The settings as the profile file gives them, and as they are saved back.
#include "bridge/pkt_wlib.h"
#include "platform/win/context.h"
#include "platform/win/gdi.h"
#include "platform/win/profile.h"
#include "measure/mesure.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"
#include "test_util.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

using namespace tg_test;

namespace {

class Profile : public ::testing::Test {
  protected:
    platform::win::Context context; // the GDI that the graph's size is measured against
    TempDir dir;
    std::filesystem::path old_cwd = std::filesystem::current_path();

    void SetUp() override {
        std::filesystem::current_path(dir.path());
        std::memset(trace, 0, sizeof trace);
        xBmp = 8;
        yBmp = 16;
        PlugVector = 0x6A;
        iniMesure();
    }
    void TearDown() override { std::filesystem::current_path(old_cwd); }

    // A save as the program makes it: the writes, then the return to the message loop, where
    // the file is replaced.
    void save() {
        saveini();
        WritePrivateProfileString(nullptr, nullptr, nullptr, ".\\trafgram.ini");
    }
    void load(const std::string &body) {
        if (!body.empty()) std::ofstream("trafgram.ini") << "[Trafgram]\n" << body;
        readini();
    }
};

} // namespace

TEST_F(Profile, NoFileGivesTheDefaults) {
    readini();
    EXPECT_EQ(PlugVector, 0x6A);
    EXPECT_EQ(trace[0].max, 2000.0);
    EXPECT_EQ(trace[1].max, 1250000.0);
    EXPECT_EQ(trace[2].max, 2000.0);
    EXPECT_EQ(trace[3].max, 1250000.0);
    EXPECT_EQ(DosSynchro, 1);
    EXPECT_EQ(chrono.tmes, 100);
    EXPECT_EQ(chrono.tafi, 1000);
    EXPECT_EQ(SizeX, 500);
    EXPECT_EQ(SizeY, 100);
    EXPECT_EQ(Nbr_Trace, 2);
    EXPECT_EQ(SGX, 15 * 8 + 501);
    EXPECT_EQ(SGY, 4 * 16 + 201);
    EXPECT_EQ(trace[1].W, 2);
    EXPECT_EQ(trace[1].B, 255);
    EXPECT_EQ(trace[2].R, 255);
}

struct KeyCase {
    const char *line;
    std::function<bool()> holds;
    const char *what;
};

TEST_F(Profile, EachKeyWithItsCorrection) {
    const KeyCase cases[] = {
        {"SamplingTime=5", [] { return chrono.tmes == 20; }, "sampling below 20"},
        {"SamplingTime=40000", [] { return chrono.tmes == 20; }, "16-bit wrap to negative"},
        {"SamplingTime=250", [] { return chrono.tmes == 250; }, "sampling kept"},
        {"RefreshTime=50", [] { return chrono.tafi == 100; }, "refresh below 100"},
        {"RefreshTime=2000", [] { return chrono.tafi == 2000; }, "refresh kept"},
        {"Scale02=0", [] { return trace[1].max == 1250000.0; }, "scale 0"},
        {"Scale02=-3", [] { return trace[1].max == 1250000.0; }, "negative scale"},
        {"Scale02=abc", [] { return trace[1].max == 1250000.0; }, "unparsable scale"},
        {"Scale03=nan", [] { return trace[2].max == 2000.0; }, "NaN scale"},
        {"Scale01=5e2", [] { return trace[0].max == 500.0; }, "exponent form"},
        {"Vector=zz", [] { return PlugVector == 0x6A; }, "vector without hex digits"},
        {"Vector=0x61", [] { return PlugVector == 0x61; }, "vector with 0x"},
        {"Vector=61", [] { return PlugVector == 0x61; }, "bare hex vector"},
        {"Vector=", [] { return PlugVector == 0x6A; }, "empty vector"},
        {"SizeX=0", [] { return SizeX == 500; }, "SizeX 0"},
        {"SizeX=40000", [] { return SizeX == 500; }, "SizeX wraps negative"},
        {"SizeX=3", [] { return SizeX == 10 && SGX == 120 + 11; }, "SizeX below a grid step"},
        {"SizeY=9", [] { return SizeY == 10; }, "SizeY below a grid step"},
        {"SizeX=32767", [] { return SizeX == 32767 - 121 && SGX == 32767; }, "SizeX too wide"},
        {"SizeX=10\nSizeY=32000\nNbrTrace=4", [] { return SGY > 0 && SizeY == 32766 / 4 - 32; },
         "SizeY too tall"},
        {"NbrTrace=0", [] { return Nbr_Trace == 1; }, "no trace"},
        {"NbrTrace=9", [] { return Nbr_Trace == 4; }, "too many traces"},
        {"NbrTrace=65535", [] { return Nbr_Trace == 1; }, "NbrTrace wraps to -1"},
        {"DosSynchro=0", [] { return DosSynchro == 0; }, "clock off"},
        {"dossynchro = 0 ; trailing", [] { return DosSynchro == 0; }, "case and blanks"},
    };
    for (const KeyCase &c : cases) {
        SetUp();
        load(std::string(c.line) + "\n");
        EXPECT_TRUE(c.holds()) << c.what << ": " << c.line;
    }
}

TEST_F(Profile, SaveWritesEveryKeyInItsForm) {
    readini();
    save();
    EXPECT_EQ(slurp("trafgram.ini"), "[Trafgram]\n"
                                     "Vector=6a\n"
                                     "Scale01=2000.000000\n"
                                     "Scale02=1250000.000000\n"
                                     "Scale03=2000.000000\n"
                                     "Scale04=1250000.000000\n"
                                     "DosSynchro=1\n"
                                     "SamplingTime=100\n"
                                     "RefreshTime=1000\n"
                                     "SizeX=500\n"
                                     "SizeY=100\n"
                                     "NbrTrace=2\n");
}

TEST_F(Profile, SaveAfterLoadKeepsForeignLinesAndNormalisesValues) {
    std::ofstream("trafgram.ini") << "; my settings\n"
                                     "[Other]\nVector=1\n\n"
                                     "[Trafgram]\n"
                                     "Scale01=2e3\n"
                                     "Vector=06A\n"
                                     "Colour=green\n";
    readini();
    DosSynchro = -1; // a negative value is written as 65536 plus the value
    save();
    std::string s = slurp("trafgram.ini");
    EXPECT_EQ(
        s.rfind("; my settings\n[Other]\nVector=1\n\n[Trafgram]\nScale01=2000.000000\nVector=6a\n"
                "Colour=green\n",
                0),
        0u)
        << s;
    EXPECT_NE(s.find("DosSynchro=65535\n"), std::string::npos);
    readini();
    EXPECT_EQ(DosSynchro, -1);
}

// A saved scale reads back as the same value: in "%lf" where that does and fits a read of
// 79 characters, otherwise in the shortest text that does.
TEST_F(Profile, EveryScaleComesBackAsItWasSaved) {
    struct Case {
        double value;
        const char *text;
    };
    const Case cases[] = {
        {2000.0, "2000.000000"},
        {0.5, "0.500000"},
        {0.1, "0.100000"},
        {123456.789, "123456.789000"},
        {2.5e-7, "2.5e-07"},
        {0.1234567, "0.1234567"},
        {1.0 / 3, "0.3333333333333333"},
        {1e72, "999999999999999943801810948794571024057224129020550531544123892056457216.000000"},
        {1e73, "1e+73"},
        {1e80, "1e+80"},
        {1e300, "1e+300"},
        {1e-300, "1e-300"},
        {4.9406564584124654e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const Case &c : cases) {
        SetUp();
        std::remove("trafgram.ini");
        trace[0].max = c.value;
        save();
        std::string s = slurp("trafgram.ini");
        auto at = s.find("Scale01=");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(s.substr(at + 8, s.find('\n', at) - at - 8), c.text) << c.value;
        trace[0].max = 0;
        readini();
        EXPECT_EQ(trace[0].max, c.value) << c.text;
    }
}

// What an earlier Save wrote of a large scale, longer than other values may be, comes back whole.
TEST_F(Profile, ALongScaleAnEarlierSaveWroteComesBack) {
    char text[200];
    std::snprintf(text, sizeof text, "%lf", 1e80);
    ASSERT_GT(std::strlen(text), 80u);
    load(std::string("Scale02=") + text + "\n");
    EXPECT_EQ(trace[1].max, 1e80);
}

TEST_F(Profile, SaveLeavesAReadOnlyProfileAsItWas) {
    const std::string before = "[Trafgram]\nVector=61\n";
    std::ofstream("trafgram.ini") << before;
    ASSERT_EQ(chmod("trafgram.ini", 0444), 0);
    readini();
    PlugVector = 0x62;
    EXPECT_EQ(saveini(), 0);
    EXPECT_EQ(slurp("trafgram.ini"), before);
    EXPECT_EQ(std::filesystem::status("trafgram.ini").permissions(), std::filesystem::perms(0444));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
}

TEST_F(Profile, AGraphTheGdiCannotHoldIsBroughtDownUntilItFits) {
    // 0: the size is kept as asked; else the larger of the two gives way, one pixel at a time.
    const struct {
        const char *body;
        int size_x, size_y; // as kept
    } cases[] = {
        {"SizeX=4000\nSizeY=1000\nNbrTrace=4\n", 3942, 1000},
        {"SizeX=1000\nSizeY=8000\nNbrTrace=2\n", 1000, 7450},
        {"SizeX=4000\nSizeY=900\nNbrTrace=4\n", 4000, 900},
        {"SizeX=8000\nSizeY=8000\nNbrTrace=1\n", 0, 0},
    };
    const HBITMAP surface = platform::win::create_surface(8, 8);
    const HDC hdc = platform::win::create_surface_dc(surface);
    const long limit = 1L << 24;
    for (const auto &c : cases) {
        SetUp();
        load(c.body);
        const long w = SGX, h = SGY;
        EXPECT_EQ(w, 15 * 8 + SizeX + 1) << c.body;
        EXPECT_EQ(h, (2 * 16 + SizeY) * Nbr_Trace + 1) << c.body;
        EXPECT_LE(w * h, limit) << c.body;
        if (c.size_x) {
            EXPECT_EQ(SizeX, c.size_x) << c.body;
            EXPECT_EQ(SizeY, c.size_y) << c.body;
        } else {
            // Square in, nearly square out, and not a pixel smaller than it must be.
            EXPECT_LE(std::abs(SizeX - SizeY), 1) << c.body;
            EXPECT_GT((w + 1) * (h + Nbr_Trace), limit) << c.body;
        }
        const HBITMAP b = CreateCompatibleBitmap(hdc, INT(w), INT(h));
        EXPECT_NE(b, 0) << c.body;
        DeleteObject(b);
    }
    DeleteDC(hdc);
    platform::win::destroy_surface(surface);
}
