// qt_keyboard_test.cpp  The program's window and dialogs worked from the keyboard on the Qt front
// end, with real key events: Tab moves the focus mark (a dotted rectangle one pixel round the
// text) and the default push button's heavier border, checked in the dialogs' pixels; the
// menu bar by F10, letters, Enter and Escape. Leaves pictures in the test output folder.
#include "platform/frontend/qt/qt_frontend.h"

#include "platform/win/context.h"
#include "platform/win/gdi.h"
#include "platform/win/user.h"
#include "platform/win/user_host.h"
#include "resources/resources.h"
#include "tests/test_util.h"
#include "tests/window_procs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fe = platform::frontend;
namespace win = platform::win;
using fe::ControlKind;

std::vector<UINT> *g_commands = nullptr;

LRESULT KeyboardWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && g_commands) g_commands->push_back(UINT(wParam));
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// The dialog's side: one step of the test per WM_USER, each posted behind what the one before
// did, so that the next sees it applied.
std::vector<std::function<void(HWND)>> *g_steps = nullptr;
std::size_t g_next = 0;

BOOL SteppedProc(HWND dlg, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        PostMessage(dlg, WM_USER, 0, 0);
        return TRUE;
    case WM_USER:
        if (!g_steps || g_next >= g_steps->size()) {
            EndDialog(dlg, 1);
            return TRUE;
        }
        (*g_steps)[g_next++](dlg);
        PostMessage(dlg, WM_USER, 0, 0);
        return TRUE;
    case WM_COMMAND:
        return TRUE; // Enter and clicks end nothing here
    default:
        return FALSE;
    }
}

// The pixels of a widget at its own (logical) size: each read at the middle of its block.
struct Picture {
    QImage image;
    double ratio = 1;
    QRgb at(int x, int y) const {
        return image.pixel(int((x + 0.5) * ratio), int((y + 0.5) * ratio));
    }
};

Picture picture(QWidget &w) {
    QImage img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return {img, img.devicePixelRatio()};
}

bool dark(QRgb c) {
    return qGray(c) < 64;
}

// One control's state at one step, as the user sees it.
struct Seen {
    fe::ControlView view;
    QRect rect; // in the dialog
    QFont font; // as the control draws its text
    bool focused = false, is_default = false;
    Picture dialog; // the whole dialog at that step
};

class QtKeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            GTEST_SKIP() << "no Qt widgets application";
        win::set_module_resources(&TrafgramRes);
        front_ = std::make_unique<fe::QtFrontEnd>(clock_);
        user_ = std::make_unique<win::UserScope>(*front_, clock_);
        g_commands = &commands_;
        WNDCLASS wc{};
        wc.lpfnWndProc = KeyboardWindowProc;
        wc.hInstance = win::module_instance();
        wc.hbrBackground = GetStockObject(WHITE_BRUSH);
        wc.lpszMenuName = "MENU_1";
        wc.lpszClassName = "QtKeyboardTest";
        ASSERT_NE(RegisterClass(&wc), 0);
        hwnd_ = CreateWindow("QtKeyboardTest", "Trafgram", WS_OVERLAPPEDWINDOW, 20, 20, 480, 300, 0,
                             0, win::module_instance(), nullptr);
        ASSERT_NE(hwnd_, 0);
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        UpdateWindow(hwnd_);
        SetTimer(hwnd_, 99, 1); // every wait ends a millisecond on; the clock never gets there
    }
    void TearDown() override {
        g_commands = nullptr;
        g_steps = nullptr;
        user_.reset();
        front_.reset();
        win::set_module_resources(nullptr);
    }
    static bool pump(const std::function<bool()> &cond) { return tg_test::pump(cond); }

    // Opens the dialog and presses Tab `tabs` times (Shift+Tab with backwards), recording every
    // button-like control after each press (and before the first).
    std::vector<std::vector<Seen>> tab_through(const char *templ, int tabs, bool backwards) {
        std::vector<std::vector<Seen>> steps;
        std::vector<std::function<void(HWND)>> actions;
        const auto record = [&, templ, backwards](HWND dlg) {
            QDialog *dw = front_->dialog_widget(dlg);
            ASSERT_NE(dw, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dw));
            const Picture all = picture(*dw);
            const HWND focus = win::focus_window();
            // The rule the marks must show: the focused push button is the default, else OK
            // (neither dialog names a default push button).
            const auto dialogs = win::open_dialogs();
            ASSERT_FALSE(dialogs.empty());
            HWND default_button = 0;
            for (const fe::ControlView &c : dialogs.back().controls)
                if (c.kind == ControlKind::Button && c.hwnd == focus) default_button = c.hwnd;
            for (const fe::ControlView &c : dialogs.back().controls)
                if (!default_button && c.kind == ControlKind::Button && c.id == IDOK)
                    default_button = c.hwnd;
            std::vector<Seen> seen;
            for (const fe::ControlView &c : dialogs.back().controls) {
                if (c.kind != ControlKind::Button && c.kind != ControlKind::Radio &&
                    c.kind != ControlKind::Check)
                    continue;
                QWidget *w = front_->control_widget(dlg, c.hwnd);
                ASSERT_NE(w, nullptr);
                seen.push_back(
                    {c, w->geometry(), w->font(), c.hwnd == focus, c.hwnd == default_button, all});
            }
            if (steps.size() == 2 && !backwards) // a radio button with the focus, OK the default
                all.image.save(QString::fromStdString(
                    (tg_test::output_dir() / (std::string("qt_marks_") + templ + ".png"))
                        .string()));
            steps.push_back(std::move(seen));
        };
        actions.push_back(record);
        for (int i = 0; i < tabs; ++i) {
            actions.push_back([this, backwards](HWND dlg) {
                QTest::keyClick(front_->dialog_widget(dlg)->windowHandle(), Qt::Key_Tab,
                                backwards ? Qt::ShiftModifier : Qt::NoModifier);
            });
            actions.push_back(record);
        }
        g_steps = &actions;
        g_next = 0;
        QTimer dog;
        dog.setSingleShot(true);
        QObject::connect(&dog, &QTimer::timeout, [] { PostQuitMessage(0); });
        dog.start(10'000);
        DialogBox(win::module_instance(), templ, hwnd_, SteppedProc);
        EXPECT_TRUE(dog.isActive()) << "the dialog did not end by itself";
        EXPECT_EQ(g_next, actions.size());
        g_steps = nullptr;
        return steps;
    }

    win::Context context_;
    platform::dos::VirtualClock clock_;
    std::unique_ptr<fe::QtFrontEnd> front_;
    std::unique_ptr<win::UserScope> user_;
    HWND hwnd_ = 0;
    std::vector<UINT> commands_;
};

// The control's pixels at one step against those at a step where it had neither mark: they
// differ exactly by the marks it should have. Returns what is wrong, "" for nothing.
std::string check_marks(const Seen &now, const Seen &plain) {
    const QRect r = now.rect;
    const auto px = [&](const Seen &s, int x, int y) { return s.dialog.at(r.x() + x, r.y() + y); };
    const int w = r.width(), h = r.height();
    constexpr int kBorder = 2;
    const auto in_border = [&](int x, int y) {
        return now.view.kind == ControlKind::Button &&
               (x < kBorder || y < kBorder || x >= w - kBorder || y >= h - kBorder);
    };
    // The default's border: every pixel of the two outer rings black; without it, not.
    bool all_black = true;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (in_border(x, y) && qGray(px(now, x, y)) != 0) all_black = false;
    if (now.view.kind == ControlKind::Button && all_black != now.is_default)
        return now.is_default ? "no heavy border on the default" : "a heavy border off default";

    // The focus rectangle: the text's extent in the control's font, one pixel larger each way.
    // Where it stands is found from the pixels that changed; its size must be the text's.
    QRect changed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!in_border(x, y) && px(now, x, y) != px(plain, x, y)) changed |= QRect(x, y, 1, 1);
    if (!now.focused) return changed.isEmpty() ? "" : "marks on a control without the focus";
    if (changed.isEmpty()) return "no focus rectangle";
    const QFontMetrics fm(now.font);
    const QString text = QString::fromStdString(fe::without_mnemonic(now.view.text));
    // On a push button it stays inside the default's border.
    const int room = now.view.kind == ControlKind::Button ? 2 * kBorder : 0;
    const QSize want(std::min(fm.horizontalAdvance(text) + 2, w - room),
                     std::min(fm.height() + 2, h - room));
    const QRect ring(changed.topLeft(), want);
    if (changed.size() != want)
        return "focus rectangle " + std::to_string(changed.width()) + "x" +
               std::to_string(changed.height()) + ", the text's extent and one pixel round is " +
               std::to_string(want.width()) + "x" + std::to_string(want.height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (in_border(x, y)) continue;
            const bool on_ring = ring.contains(x, y) && (x == ring.left() || x == ring.right() ||
                                                         y == ring.top() || y == ring.bottom());
            const bool dot = on_ring && (x - ring.left() + y - ring.top()) % 2 == 0;
            const QRgb got = px(now, x, y);
            if (dot ? !dark(got) : got != px(plain, x, y))
                return std::string(dot ? "a dot missing" : "a pixel off the dots changed") +
                       " at " + std::to_string(x) + "," + std::to_string(y);
        }
    // And the text is inside it: its ink between the dots.
    bool ink = false;
    for (int y = ring.top() + 1; y < ring.bottom(); ++y)
        for (int x = ring.left() + 1; x < ring.right(); ++x)
            ink = ink || dark(px(plain, x, y));
    return ink ? "" : "no text inside the focus rectangle";
}

struct TabCase {
    const char *templ;
    int tabs;
    bool backwards;
};

class DialogTabs : public QtKeyboardTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(DialogTabs, TheMarksFollowTheFocusAndTheDefault) {
    const TabCase tc = GetParam();
    const std::vector<std::vector<Seen>> steps = tab_through(tc.templ, tc.tabs, tc.backwards);
    ASSERT_EQ(int(steps.size()), tc.tabs + 1);
    std::vector<std::string> wrong;
    std::set<std::string> focused_kinds;
    for (std::size_t s = 0; s < steps.size(); ++s)
        for (std::size_t i = 0; i < steps[s].size(); ++i) {
            const Seen &now = steps[s][i];
            const Seen *plain = nullptr;
            for (const auto &other : steps)
                if (!other[i].focused && !other[i].is_default) plain = &other[i];
            if (!plain) {
                wrong.push_back(now.view.text + ": never without a mark");
                continue;
            }
            if (now.focused) focused_kinds.insert(fe::kind_name(now.view.kind));
            const std::string why = check_marks(now, *plain);
            if (!why.empty())
                wrong.push_back("step " + std::to_string(s) + " " + now.view.text + ": " + why);
        }
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    // The focus went round the push buttons and, in Parameters, the radio buttons.
    EXPECT_TRUE(focused_kinds.count("button"));
    if (std::string(tc.templ) == "DIALOG_1") {
        EXPECT_TRUE(focused_kinds.count("radio"));
    }
}

INSTANTIATE_TEST_SUITE_P(QtKeyboard, DialogTabs,
                         ::testing::Values(TabCase{"DIALOG_1", 7, false},
                                           TabCase{"DIALOG_1", 13, true},
                                           TabCase{"DIALOG_2", 4, false}),
                         [](const auto &info) {
                             return std::string(info.param.templ) +
                                    (info.param.backwards ? "_backwards" : "");
                         });

// Where a key goes on a desktop: into the open menu, else into the active window.
QWindow *keyboard_window(QWidget *fallback) {
    QWidget *popup = QApplication::activePopupWidget();
    QWidget *w = popup ? popup : fallback;
    return w ? w->window()->windowHandle() : nullptr;
}

TEST_F(QtKeyboardTest, TheProgramsMenuWithOneKeyALevel) {
    QMainWindow *main = front_->main_window(hwnd_);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    main->activateWindow();
    front_->client_widget(hwnd_)->setFocus(Qt::OtherFocusReason);
    struct Case {
        const char *name;
        std::vector<Qt::Key> keys;
        UINT command;    // 0: none
        const char *lit; // the open menu's highlighted item at the end, "" for no menu
    };
    const Case cases[] = {
        {"F10, h, Enter shows the help", {Qt::Key_F10, Qt::Key_H, Qt::Key_Return}, 107, ""},
        {"a letter opens a menu with its first item lit", {Qt::Key_F10, Qt::Key_P}, 0, "Start"},
        {"and an item's letter chooses it", {Qt::Key_C}, 103, ""},
        {"Down opens the first menu", {Qt::Key_F10, Qt::Key_Down}, 0, "Start"},
        {"Right opens the next", {Qt::Key_Right}, 0, "Parameters"},
        {"Escape closes the menu", {Qt::Key_Escape}, 0, ""},
        {"and Down opens it again", {Qt::Key_Down}, 0, "Parameters"},
        {"Escape twice leaves the bar", {Qt::Key_Escape, Qt::Key_Escape, Qt::Key_Down}, 0, ""},
    };
    for (const Case &c : cases) {
        commands_.clear();
        for (Qt::Key k : c.keys) {
            QTest::keyClick(keyboard_window(main), k);
            pump([] { return win::user_counts().posted == 0; });
        }
        EXPECT_EQ(commands_, c.command ? std::vector<UINT>{c.command} : std::vector<UINT>{})
            << c.name;
        const auto *open = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        const QAction *lit = open ? open->activeAction() : nullptr;
        EXPECT_EQ(lit ? lit->text().toStdString() : std::string(), c.lit) << c.name;
        if (c.lit[0] && c.keys.size() == 2) // the first menu, dropped from the keyboard
            main->grab().save(QString::fromStdString(
                (tg_test::output_dir() / "qt_menu_from_keyboard.png").string()));
    }

    // A menu the mouse opened takes the same keys: Down lights its first item, Enter chooses.
    commands_.clear();
    QMenuBar *bar = front_->menu_bar(hwnd_);
    QAction *help = bar->actions().back();
    QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {},
                      bar->mapTo(main, bar->actionGeometry(help).center()));
    pump([] { return win::user_counts().posted == 0; });
    ASSERT_EQ(QApplication::activePopupWidget(), help->menu());
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Return}) {
        QTest::keyClick(keyboard_window(main), k);
        pump([] { return win::user_counts().posted == 0; });
    }
    EXPECT_EQ(commands_, std::vector<UINT>{107});
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

} // namespace
