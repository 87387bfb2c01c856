// The main window as a user sees it: the real program on the headless front end, its client
// area compared pixel for pixel with the graph bitmap at the scrolled offset.
#include "test_util.h"

#include "bridge/pkt_wlib.h"
#include "measure/mesure.h"
#include "platform/dos/machine.h"
#include "platform/frontend/headless/headless.h"
#include "platform/machine/layout.h"
#include "platform/win/context.h"
#include "platform/win/gdi.h"
#include "platform/win/user_host.h"
#include "resources/resources.h"
#include "shell/trafgram.h"

#include <cstring>
#include <functional>
#include <sstream>

using namespace tg_test;
using platform::frontend::Headless;

namespace {

class Shell : public ::testing::Test {
  protected:
    TempDir dir;
    std::filesystem::path old_cwd = std::filesystem::current_path();
    platform::dos::VirtualClock clock;
    std::ostringstream machine_messages;
    std::unique_ptr<platform::machine::MachineSetup> setup;

    void SetUp() override {
        std::filesystem::current_path(dir.path());
        std::istringstream layout("[drivers]\n60=sim rx_frames=1000 rx_bytes=64000\n");
        setup = std::make_unique<platform::machine::MachineSetup>(
            clock, platform::machine::read_layout(layout, "machine", machine_messages),
            machine_messages);
        std::memset(trace, 0, sizeof trace);
    }
    void TearDown() override { std::filesystem::current_path(old_cwd); }

    // Runs the program through the steps, then closes it.
    void run(const std::vector<Headless::Step> &steps) {
        platform::win::Context context(setup->machine());
        Headless screen(clock);
        platform::win::set_module_resources(&TrafgramRes);
        platform::win::set_hooks({});
        platform::win::UserScope user(screen, clock);
        for (const auto &s : steps)
            screen.then(s);
        screen.then([](Headless &s) { s.close(); });
        WINMAIN(platform::win::module_instance(), 0, const_cast<char *>(""), SW_SHOWNORMAL);
    }
};

// The client area shows the bitmap from (ofx, ofy) at its top-left corner, and white beyond it.
::testing::AssertionResult shows_bitmap_at(int ox, int oy) {
    const auto win = platform::win::window_view(hwndHome);
    if (!win || !hBitMap) return ::testing::AssertionFailure() << "no window or no bitmap";
    const auto bmp = platform::win::bitmap_pixels(hBitMap);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < win->client_height; ++y)
        for (int x = 0; x < win->client_width; ++x) {
            const int bx = x + ox, by = y + oy;
            const auto want = bx < bmp->width && by < bmp->height ? bmp->at(bx, by) : 0xFFFFFFFFu;
            const auto got = platform::win::pixel(win->surface, x, y);
            if (got == want) continue;
            if (wrong++ == 0) first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels differ, the first at " << first;
}

} // namespace

TEST_F(Shell, TheWindowShowsTheBitmapAtTheScrolledOffset) {
    bool checked = false;
    run({
        [](Headless &s) { s.answer_box(); },
        [](Headless &s) { s.pick_menu(104); },
        [](Headless &s) { s.click(IDOK); },
        [this](Headless &s) {
            setup->sim_on(0x60)->set_rate(platform::drivers::SimCounter::RxFrames, 1500);
            s.run_for(3000);
        },
        [](Headless &s) { s.resize(200, 100); },
        [](Headless &s) { s.scroll(SB_HORZ, SB_THUMBPOSITION, 50); },
        [](Headless &s) { s.scroll(SB_VERT, SB_THUMBTRACK, 30); },
        // The paint after the scroll.
        [](Headless &s) {
            EXPECT_EQ(ofx, 50);
            EXPECT_EQ(ofy, 30);
            EXPECT_TRUE(shows_bitmap_at(50, 30)) << "after the paint";
            s.run_for(1000);
        },
        // Ticks draw into the bitmap only; the refresh copies it at the same offset.
        [&checked](Headless &s) {
            EXPECT_EQ(chrono.tcumul, 0);
            EXPECT_TRUE(shows_bitmap_at(50, 30)) << "after the refresh";
            // At the far corner the window shows the bitmap's last pixels, then white.
            s.scroll(SB_VERT, SB_BOTTOM, 0);
            checked = true;
        },
        [](Headless &s) { s.scroll(SB_HORZ, SB_THUMBPOSITION, 9999); },
        [](Headless &s) {
            EXPECT_EQ(ofx, maxgx - 200);
            EXPECT_EQ(ofy, maxgy - 100);
            EXPECT_TRUE(shows_bitmap_at(ofx, ofy)) << "at the far corner";
            s.run_for(1000);
        },
        [](Headless &s) {
            EXPECT_TRUE(shows_bitmap_at(ofx, ofy)) << "at the far corner, refreshed";
            s.close();
        },
    });
    EXPECT_TRUE(checked);
}
