// context_test.cpp  The platform context: what the program's free functions reach with one
// current, with none, and in nested ones; a machine that ends first; a window system that
// ends while another context is current.
#include "platform/dos/int86.h"
#include "platform/dos/machine.h"
#include "platform/frontend/headless/headless.h"
#include "platform/win/context.h"
#include "platform/win/gdi.h"
#include "platform/win/user.h"
#include "platform/win/user_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using platform::dos::Machine;
using platform::win::Context;

// Answers with its mark in AX, so that a call shows which machine took it.
class Mark final : public platform::dos::InterruptHandler {
  public:
    explicit Mark(std::uint16_t mark) : mark_(mark) {}
    void interrupt(Machine &, platform::dos::Cpu &cpu) override { cpu.ax = mark_; }

  private:
    std::uint16_t mark_;
};

// AX after int 0x60 with AX = 0x1234 going in: the mark of the machine that answered, or
// 0x1234 when no machine did.
int ask() {
    REGS r{};
    r.x.ax = 0x1234;
    return int86(0x60, &r, &r);
}

const MENUITEMRES kItems[] = {{MF_POPUP, 0, "&File"}, {MF_END, 1, "E&xit"}};
const MENURES kMenus[] = {{"Main", kItems, 2}};
const RESOURCETABLE kResources = {kMenus, 1, nullptr, 0, nullptr, 0};

bool has_main_menu() {
    const HMENU menu = LoadMenu(platform::win::module_instance(), "Main");
    if (menu) DestroyMenu(menu);
    return menu != 0;
}

} // namespace

TEST(Context, WithoutOneEveryCallFailsHarmlessly) {
    ASSERT_EQ(Context::current(), nullptr);
    EXPECT_EQ(Machine::current(), nullptr);
    EXPECT_EQ(ask(), 0x1234);
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), 0);
    EXPECT_EQ(CreatePen(PS_SOLID, 1, 0), 0);
    EXPECT_EQ(platform::win::create_surface(4, 4), 0);
    EXPECT_NE(platform::win::system_font_error(), "");
    EXPECT_TRUE(platform::win::system_font().blank('A'));
    EXPECT_EQ(platform::win::gdi_counts().live, 0);
    platform::win::set_module_resources(&kResources); // goes nowhere
    MSG msg{};
    EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));
    EXPECT_FALSE(IsWindow(1));
    Context context;
    EXPECT_EQ(platform::win::system_font_error(), "");
    EXPECT_FALSE(platform::win::system_font().blank('A'));
    platform::dos::VirtualClock clock;
    platform::frontend::Headless screen(clock);
    platform::win::UserScope user(screen, clock);
    EXPECT_FALSE(has_main_menu());
}

// Each context has its machine and its objects; when an inner one ends the outer one is
// current again with everything as it was.
TEST(Context, NestedContextsKeepTheirOwnMachineAndObjects) {
    platform::dos::VirtualClock clock;
    Machine a(clock), b(clock);
    a.install(0x60, std::make_shared<Mark>(0xA));
    b.install(0x60, std::make_shared<Mark>(0xB));
    Context outer(a);
    const HBITMAP bitmap = CreateBitmap(3, 5, 1, 32, nullptr);
    ASSERT_NE(bitmap, 0);
    EXPECT_EQ(ask(), 0xA);
    {
        Context inner(b);
        EXPECT_EQ(Context::current(), &inner);
        EXPECT_EQ(Machine::current(), &b);
        EXPECT_EQ(ask(), 0xB);
        EXPECT_EQ(platform::win::gdi_counts().live, 0);
        BITMAP got{};
        EXPECT_EQ(GetObject(bitmap, sizeof got, &got), 0); // the outer's handle means nothing here
        EXPECT_FALSE(DeleteObject(bitmap));
        EXPECT_NE(CreatePen(PS_SOLID, 1, 0), 0); // left for the context's end to drop
    }
    EXPECT_EQ(Context::current(), &outer);
    EXPECT_EQ(Machine::current(), &a);
    EXPECT_EQ(ask(), 0xA);
    EXPECT_EQ(platform::win::gdi_counts().live, 1);
    BITMAP got{};
    ASSERT_EQ(GetObject(bitmap, sizeof got, &got), INT(sizeof got));
    EXPECT_EQ(got.bmWidth, 3);
    EXPECT_EQ(got.bmHeight, 5);
    EXPECT_TRUE(DeleteObject(bitmap));
}

// A machine lent to contexts that ends before them leaves every one of them without a
// machine, rather than with a dangling one.
TEST(Context, AMachineThatEndsFirstLeavesItsContextsWithoutOne) {
    platform::dos::VirtualClock clock;
    auto machine = std::make_unique<Machine>(clock);
    machine->install(0x60, std::make_shared<Mark>(7));
    Context outer(*machine);
    {
        Context inner(*machine);
        EXPECT_EQ(ask(), 7);
        machine.reset();
        EXPECT_EQ(Machine::current(), nullptr);
        EXPECT_EQ(ask(), 0x1234);
    }
    EXPECT_EQ(Machine::current(), nullptr);
    EXPECT_EQ(ask(), 0x1234);
}

// The module's resources are the context's: every window system attached to it sees them,
// one in another context does not.
TEST(Context, ResourcesAreTheContextsAcrossItsWindowSystems) {
    platform::dos::VirtualClock clock;
    platform::frontend::Headless screen(clock);
    Context outer;
    platform::win::set_module_resources(&kResources);
    for (int i = 0; i < 2; ++i) {
        platform::win::UserScope user(screen, clock);
        EXPECT_TRUE(has_main_menu()) << "window system " << i;
    }
    {
        Context inner;
        platform::win::UserScope user(screen, clock);
        EXPECT_FALSE(has_main_menu());
    }
    platform::win::UserScope user(screen, clock);
    EXPECT_TRUE(has_main_menu());
}

// A window system that ends while another context is current frees its windows' surfaces in
// its own context's table, and leaves the other one alone.
TEST(Context, AWindowSystemEndsInItsOwnContext) {
    platform::dos::VirtualClock clock;
    platform::frontend::Headless screen(clock);
    Context outer;
    std::optional<platform::win::UserScope> user;
    user.emplace(screen, clock);
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.hInstance = platform::win::module_instance();
    wc.lpszClassName = "Plain";
    ASSERT_NE(RegisterClass(&wc), 0);
    const HWND hwnd = CreateWindow("Plain", "", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, 0, 0,
                                   platform::win::module_instance(), nullptr);
    ASSERT_NE(hwnd, 0);
    const long surfaces = platform::win::live_surfaces();
    ASSERT_GT(surfaces, 0);
    {
        Context inner;
        const HBITMAP own = platform::win::create_surface(8, 8);
        ASSERT_NE(own, 0);
        user.reset();
        EXPECT_EQ(platform::win::live_surfaces(), 1);
        EXPECT_TRUE(platform::win::destroy_surface(own));
    }
    EXPECT_LT(platform::win::live_surfaces(), surfaces);
    EXPECT_FALSE(IsWindow(hwnd));
}
