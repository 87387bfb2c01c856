// qt_frontend_test.cpp  The Qt front end under the window system's core, on a window of the
// test's own: menu bar, scroll bars, client size, resizing, closing, keys, message boxes,
// dialogs, the help and wait(), driven with real mouse and key events at screen positions.
// Leaves pictures of what it showed in the test output folder.
#include "platform/frontend/qt/qt_frontend.h"

#include "platform/frontend/qt/qt_client_area.h"
#include "platform/loader/vector_notes.h"
#include "platform/win/context.h"
#include "platform/win/gdi.h"
#include "platform/win/user.h"
#include "platform/win/user_host.h"
#include "resources/resources.h"
#include "tests/test_util.h"
#include "tests/window_procs.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QBackingStore>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

namespace {

using tg_test::g_dlg_log;
using tg_test::g_log;
using tg_test::g_on_dialog;
using tg_test::g_on_message;
using tg_test::Logged;
using tg_test::TestDlgProc;
using tg_test::TestWndProc;

namespace fe = platform::frontend;
namespace win = platform::win;
using fe::ControlKind;
using fe::QtFrontEnd;

// The widgets' application, made before anything else can make one without widgets, and gone
// before the process ends, while Qt's own globals that it uses are still there.
class QtEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override {
        if (QCoreApplication::instance()) return;
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_.emplace(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[16] = "trafgram_tests";
    char *argv_[2] = {name_, nullptr};
    std::optional<QApplication> app_;
};
[[maybe_unused]] const auto *const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

QApplication *qt_application() {
    return qobject_cast<QApplication *>(QCoreApplication::instance());
}

// The test's resources: a menu, a dialog with one control of each kind, an icon.
constexpr UINT IDM_START = 101, IDM_HOLD = 102, IDM_CONTINUE = 103, IDM_SHOW = 107, IDM_ZOOM = 108,
               IDM_ZERO = 109, IDM_OTHER = 110;
const MENUITEMRES kMenuItems[] = {
    {MF_POPUP, 0, "&Plot"},
    {MF_STRING, IDM_START, "&Start"},
    {MF_GRAYED, IDM_HOLD, "&Hold"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_END, IDM_CONTINUE, "&Continue"},
    {MF_POPUP, 0, "&Help"},
    {MF_END, IDM_SHOW, "&Show"},
    // Without mnemonics, as the program's own menu: letters go by the first one.
    {MF_POPUP | MF_END, 0, "Extra"},
    {MF_STRING, IDM_ZOOM, "Zoom"},
    {MF_STRING, IDM_ZERO, "Zero"},
    {MF_END, IDM_OTHER, "Other"},
};
const MENURES kMenus[] = {{"TESTMENU", kMenuItems, INT(std::size(kMenuItems))}};

constexpr INT ID_RADIO = 201, ID_CHECK = 202, ID_EDIT = 203, ID_COMBO = 204, ID_LIST = 205,
              ID_PLAIN_RADIO = 206, ID_HIDDEN = 207, ID_DISABLED = 208;
constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;
const DLGITEMRES kDialogItems[] = {
    {IDOK, "BUTTON", "OK", 10, 72, 30, 14, CHILD | BS_DEFPUSHBUTTON | WS_TABSTOP},
    {IDCANCEL, "BUTTON", "Cancel", 50, 72, 30, 14, CHILD | BS_PUSHBUTTON | WS_TABSTOP},
    {ID_RADIO, "BUTTON", "&Auto", 6, 6, 44, 12, CHILD | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
    {ID_PLAIN_RADIO, "BUTTON", "&Plain", 6, 20, 44, 12, CHILD | BS_RADIOBUTTON},
    {ID_CHECK, "BUTTON", "Chec&k", 6, 34, 44, 12, CHILD | BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP},
    {ID_EDIT, "EDIT", "", 56, 6, 40, 12, CHILD | WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP},
    {ID_COMBO, "COMBOBOX", "", 56, 22, 40, 40, CHILD | CBS_DROPDOWNLIST | WS_TABSTOP},
    {ID_LIST, "LISTBOX", "", 102, 6, 42, 40, CHILD | LBS_NOTIFY | WS_VSCROLL | WS_BORDER},
    {-1, "STATIC", "&Label", 56, 50, 40, 8, CHILD | SS_LEFT},
    {-1, "STATIC", "", 2, 2, 52, 48, CHILD | SS_BLACKFRAME},
    {ID_HIDDEN, "BUTTON", "Hidden", 102, 48, 40, 10, WS_CHILD | BS_PUSHBUTTON},
    {ID_DISABLED, "BUTTON", "Off", 102, 60, 44, 12, CHILD | WS_DISABLED | BS_AUTOCHECKBOX},
};
const DLGRES kDialogs[] = {{"TESTDLG", "Test Dialog", 10, 10, 150, 92,
                            DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, kDialogItems,
                            INT(std::size(kDialogItems))}};

const ICONCOLOR kIconColours[] = {{'#', RGB(0, 0, 128)}, {'.', ICON_CLEAR}};
const char *const kIconRows[] = {"#..#", ".##.", ".##.", "#..#"};
const ICONRES kIcons[] = {{"TESTICON", 4, 4, kIconColours, 2, kIconRows}};

// The test's dialog and the program's two, whose texts and frames come after their controls.
const DLGRES kAllDialogs[] = {kDialogs[0], TrafgramRes.dialogs[0], TrafgramRes.dialogs[1]};
const RESOURCETABLE kResources = {kMenus, 1, kAllDialogs, INT(std::size(kAllDialogs)), kIcons, 1};

// Something to look at: bands of colour and a line of text. The test window procedure logs
// every message and hands it here.
std::optional<LRESULT> paint_bands(HWND hwnd, UINT message, WPARAM, LPARAM) {
    if (message != WM_PAINT) return std::nullopt;
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(hwnd, &ps);
    const COLORREF colours[] = {RGB(0, 0, 160), RGB(0, 160, 0), RGB(160, 0, 0)};
    for (int i = 0; i < 3; ++i) {
        const HBRUSH brush = CreateSolidBrush(colours[i]);
        const HGDIOBJ old = SelectObject(dc, brush);
        Rectangle(dc, INT(10 + 60 * i), 30, INT(60 + 60 * i), 90);
        SelectObject(dc, old);
        DeleteObject(brush);
    }
    TextOut(dc, 10, 8, "Qt front end", 12);
    EndPaint(hwnd, &ps);
    return 0;
}

// The dialog's side: fills the lists, records notifications, and on WM_USER (posted behind
// the test's input, so it comes once all of it is applied) lets the test look.
struct DialogRun {
    std::vector<std::pair<INT, WORD>> commands; // control id, notification
    std::function<void(HWND)> at_user;
    std::string edit_text;
};
DialogRun *g_dialog = nullptr;

BOOL dialog_reaction(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        const char *const entries[] = {"one", "two", "three"};
        for (WORD i = 0; i < 3; ++i) {
            SendDlgItemMessage(dlg, ID_COMBO, CB_INSERTSTRING, i, LPARAM(entries[i]));
            SendDlgItemMessage(dlg, ID_LIST, LB_INSERTSTRING, i, LPARAM(entries[i]));
        }
        SendDlgItemMessage(dlg, ID_COMBO, CB_SETCURSEL, 0, 0);
        SetDlgItemText(dlg, ID_EDIT, "abc");
        return TRUE;
    }
    case WM_COMMAND:
        if (!g_dialog) return TRUE;
        g_dialog->commands.emplace_back(INT(wParam), HIWORD(DWORD(lParam)));
        if (wParam == IDOK || wParam == IDCANCEL) {
            char text[64] = {};
            GetDlgItemText(dlg, ID_EDIT, text, INT(sizeof text));
            g_dialog->edit_text = text;
            EndDialog(dlg, wParam == IDOK ? 1 : 2);
        }
        return TRUE;
    case WM_USER:
        if (g_dialog && g_dialog->at_user) g_dialog->at_user(dlg);
        return TRUE;
    default:
        return FALSE;
    }
}

// Ends a nested loop that the test failed to end, instead of hanging; never fires when the
// test passes.
class Watchdog {
  public:
    Watchdog() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            fired_ = true;
            PostQuitMessage(0);
        });
        timer_.start(10'000);
    }
    bool fired() const { return fired_; }

  private:
    QTimer timer_;
    bool fired_ = false;
};

void save_picture(QWidget *w, const std::string &name) {
    if (w) w->grab().save(QString::fromStdString((tg_test::output_dir() / name).string()));
}

void press(QWidget *w, int key, const QString &text = {}, Qt::KeyboardModifiers mods = {}) {
    QKeyEvent e(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &e);
}

class QtFrontEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!qt_application()) GTEST_SKIP() << "a Qt application without widgets came first";
        win::set_module_resources(&kResources);
        front_ = std::make_unique<QtFrontEnd>(clock_);
        user_ = std::make_unique<win::UserScope>(*front_, clock_);
        g_log.clear();
        g_dlg_log.clear();
        g_on_message = paint_bands;
        g_on_dialog = dialog_reaction;
        WNDCLASS wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = TestWndProc;
        wc.hInstance = win::module_instance();
        wc.hIcon = LoadIcon(win::module_instance(), "TESTICON");
        wc.hbrBackground = GetStockObject(WHITE_BRUSH);
        wc.lpszMenuName = "TESTMENU";
        wc.lpszClassName = "QtFrontEndTest";
        ASSERT_NE(RegisterClass(&wc), 0);
        hwnd_ = CreateWindow("QtFrontEndTest", "Qt front end",
                             WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, 20, 20, 320, 240, 0, 0,
                             win::module_instance(), nullptr);
        ASSERT_NE(hwnd_, 0);
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        UpdateWindow(hwnd_);
        // Every wait ends at this timer's deadline, a millisecond on: the virtual clock never
        // gets there, so nothing ticks, and a loop that waits in vain still turns.
        SetTimer(hwnd_, 99, 1);
        g_log.clear();
    }
    void TearDown() override {
        g_on_message = {};
        g_on_dialog = {};
        g_dialog = nullptr;
        user_.reset();
        front_.reset();
        win::set_module_resources(nullptr);
    }

    static bool pump(const std::function<bool()> &cond) { return tg_test::pump(cond); }
    std::vector<Logged> logged(UINT message) const {
        std::vector<Logged> out;
        for (const Logged &l : g_log)
            if (l.message == message) out.push_back(l);
        return out;
    }
    QSize client_rect() const {
        RECT rc{};
        GetClientRect(hwnd_, &rc);
        return {rc.right - rc.left, rc.bottom - rc.top};
    }
    // Qt's pixels for one of the surface's: from a ratio of 2 up, a block of the ratio's
    // whole part in device pixels.
    double pixel_size() const {
        const double ratio = front_->main_window(hwnd_)->devicePixelRatioF();
        return ratio >= 2 ? std::floor(ratio) / ratio : 1.0;
    }
    // A client area of the core's, in Qt's pixels (every surface pixel whole), and back.
    QSize shown(QSize core) const {
        const double s = pixel_size();
        return {int(std::ceil(core.width() * s - 1e-6)), int(std::ceil(core.height() * s - 1e-6))};
    }
    QSize fitting(QSize qt) const {
        const double s = pixel_size();
        return {int(std::floor(qt.width() / s + 1e-6)), int(std::floor(qt.height() / s + 1e-6))};
    }
    // The client area as it shows now, grabbed in device pixels: each of the surface's pixels
    // an exact block of the ratio's whole part, nothing smoothed, white beyond.
    void expect_whole_blocks() {
        QWidget *client = front_->client_widget(hwnd_);
        ASSERT_NE(client, nullptr);
        InvalidateRect(hwnd_, nullptr, TRUE);
        UpdateWindow(hwnd_);
        // The core hands the painted surface to the front end from its loop.
        int turns = 0;
        pump([&] { return ++turns > 3; });
        const double ratio = client->devicePixelRatioF();
        ASSERT_FALSE(ratio > 1 && ratio < 2) << "below a ratio of 2 Qt scales the surface";
        const int n = ratio >= 2 ? int(std::floor(ratio)) : 1;
        // The grab first: whatever it makes the window do, the surface is read as it then shows.
        const QImage grabbed = client->grab().toImage().convertToFormat(QImage::Format_RGB32);
        grabbed.save(QString::fromStdString(
            (tg_test::output_dir() / ("qt_client_at_" + std::to_string(int(ratio * 100)) + ".png"))
                .string()));
        const auto view = win::window_view(hwnd_);
        ASSERT_TRUE(view);
        const auto pixels = win::bitmap_pixels(view->surface);
        ASSERT_TRUE(pixels);
        EXPECT_EQ(client->size(), shown(QSize(pixels->width, pixels->height)));
        ASSERT_GE(grabbed.width(), pixels->width * n);
        ASSERT_GE(grabbed.height(), pixels->height * n);
        // Something more than one colour to compare: the test's bands and text.
        std::map<QRgb, int> colours;
        int wrong = 0;
        std::string first;
        for (int y = 0; y < pixels->height; ++y)
            for (int x = 0; x < pixels->width; ++x) {
                const QRgb want = 0xFF000000u | pixels->at(x, y);
                ++colours[want];
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) {
                        const QRgb got = grabbed.pixel(x * n + i, y * n + j);
                        if (got == want) continue;
                        if (wrong++ == 0)
                            first = "pixel " + std::to_string(x) + "," + std::to_string(y) +
                                    " at +" + std::to_string(i) + "," + std::to_string(j);
                    }
            }
        EXPECT_GE(colours.size(), 4u);
        EXPECT_EQ(wrong, 0) << "first at " << first << ", ratio " << ratio << ", block " << n;
        // What lies beyond the last whole block is the window's white.
        for (int y = 0; y < grabbed.height(); ++y)
            for (int x = pixels->width * n; x < grabbed.width(); ++x)
                ASSERT_EQ(grabbed.pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
    }
    QMenu *popup(int index) const {
        const QList<QAction *> menus = front_->menu_bar(hwnd_)->actions();
        return index < menus.size() ? menus[index]->menu() : nullptr;
    }

    win::Context context_;
    platform::dos::VirtualClock clock_;
    std::unique_ptr<QtFrontEnd> front_;
    std::unique_ptr<win::UserScope> user_;
    HWND hwnd_ = 0;
};

TEST_F(QtFrontEndTest, WindowHasCaptionIconAndTheMenuWithItsStates) {
    QMainWindow *main = front_->main_window(hwnd_);
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->windowTitle(), "Qt front end");
    EXPECT_FALSE(main->windowIcon().isNull());
    // The icon's own pixels, clear where it is clear: "#..#" on top, ".##." below.
    const QImage icon = main->windowIcon()
                            .pixmap(QSize(4, 4), 1.0)
                            .toImage()
                            .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(icon.size(), QSize(4, 4));
    EXPECT_EQ(icon.pixel(0, 0), 0xFF000080u);
    EXPECT_EQ(icon.pixel(3, 0), 0xFF000080u);
    EXPECT_EQ(qAlpha(icon.pixel(1, 0)), 0);
    EXPECT_EQ(icon.pixel(1, 1), 0xFF000080u);
    EXPECT_EQ(qAlpha(icon.pixel(0, 1)), 0);
    QMenuBar *bar = front_->menu_bar(hwnd_);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 3);
    EXPECT_EQ(bar->actions()[0]->text(), "&Plot");
    EXPECT_EQ(bar->actions()[1]->text(), "&Help");
    EXPECT_EQ(bar->actions()[2]->text(), "Extra");

    struct Item {
        const char *text;
        bool enabled, separator;
    };
    const Item want[] = {{"&Start", true, false},
                         {"&Hold", false, false}, // grayed in the resource
                         {"", true, true},
                         {"&Continue", true, false}};
    const QList<QAction *> items = popup(0)->actions();
    ASSERT_EQ(items.size(), qsizetype(std::size(want)));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const QAction *a = items[qsizetype(i)];
        EXPECT_EQ(a->isSeparator(), want[i].separator) << i;
        if (want[i].separator) continue;
        EXPECT_EQ(a->text(), want[i].text) << i;
        EXPECT_EQ(a->isEnabled(), want[i].enabled) << i;
    }

    EnableMenuItem(GetMenu(hwnd_), IDM_START, MF_GRAYED);
    EnableMenuItem(GetMenu(hwnd_), IDM_HOLD, MF_ENABLED);
    EXPECT_FALSE(items[0]->isEnabled());
    EXPECT_TRUE(items[1]->isEnabled());

    pump([] { return win::user_counts().posted == 0; }); // the first paint
    save_picture(main, "qt_main_window.png");
}

TEST_F(QtFrontEndTest, MenuPickReachesTheCoreAsCommand) {
    popup(1)->actions()[0]->trigger();
    ASSERT_TRUE(pump([&] { return !logged(WM_COMMAND).empty(); }));
    EXPECT_EQ(logged(WM_COMMAND)[0].wParam, IDM_SHOW);
}

TEST_F(QtFrontEndTest, ScrollBarsFollowTheCoreAndTheClientKeepsItsSize) {
    QScrollBar *v = front_->scroll_bar(hwnd_, SB_VERT), *h = front_->scroll_bar(hwnd_, SB_HORZ);
    QWidget *client = front_->client_widget(hwnd_);
    QMainWindow *main = front_->main_window(hwnd_);
    ASSERT_TRUE(v && h && client);
    EXPECT_TRUE(v->isVisibleTo(main));
    EXPECT_TRUE(h->isVisibleTo(main));
    EXPECT_EQ(v->width(), GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(h->height(), GetSystemMetrics(SM_CYHSCROLL));
    EXPECT_EQ(client->size(), shown(client_rect()));

    struct Step {
        INT bar, min, max, pos;
        bool visible;
    };
    const Step steps[] = {
        {SB_HORZ, 0, 0, 0, false}, // an empty range hides the bar; the client grows
        {SB_VERT, 0, 50, 10, true}, {SB_VERT, 0, 0, 0, false},
        {SB_HORZ, 0, 40, 5, true},  {SB_VERT, 0, 50, 10, true},
    };
    for (const Step &s : steps) {
        SetScrollRange(hwnd_, s.bar, s.min, s.max, FALSE);
        SetScrollPos(hwnd_, s.bar, s.pos, TRUE);
        QScrollBar *b = s.bar == SB_VERT ? v : h;
        const std::string what = "bar " + std::to_string(s.bar) + " to " + std::to_string(s.max);
        EXPECT_EQ(b->isVisibleTo(main), s.visible) << what;
        if (s.visible) {
            EXPECT_EQ(b->minimum(), s.min) << what;
            EXPECT_EQ(b->maximum(), s.max) << what;
            EXPECT_EQ(b->value(), s.pos) << what;
        }
        EXPECT_EQ(client->size(), shown(client_rect())) << what;
        EXPECT_EQ(v->isVisibleTo(main) ? v->height() : client->height(), client->height()) << what;
        // The core's own change is not echoed back as the user's resize.
        EXPECT_EQ(win::user_counts().posted, 0) << what;
    }
}

TEST_F(QtFrontEndTest, ScrollActionsReportCodesAndTheBarStaysWhereTheCoreSetIt) {
    SetScrollRange(hwnd_, SB_VERT, 0, 50, FALSE);
    SetScrollPos(hwnd_, SB_VERT, 10, TRUE);
    SetScrollRange(hwnd_, SB_HORZ, 0, 40, FALSE);
    SetScrollPos(hwnd_, SB_HORZ, 5, TRUE);
    struct Report {
        INT code, pos; // pos -1: not looked at
    };
    struct Case {
        const char *name;
        INT bar;
        std::function<void(QScrollBar &)> act;
        std::vector<Report> reports;
    };
    using A = QAbstractSlider;
    const Case cases[] = {
        {"arrow down",
         SB_VERT,
         [](QScrollBar &b) { b.triggerAction(A::SliderSingleStepAdd); },
         {{SB_LINEDOWN, -1}}},
        {"arrow up",
         SB_VERT,
         [](QScrollBar &b) { b.triggerAction(A::SliderSingleStepSub); },
         {{SB_LINEUP, -1}}},
        {"trough below",
         SB_VERT,
         [](QScrollBar &b) { b.triggerAction(A::SliderPageStepAdd); },
         {{SB_PAGEDOWN, -1}}},
        {"trough left",
         SB_HORZ,
         [](QScrollBar &b) { b.triggerAction(A::SliderPageStepSub); },
         {{SB_PAGELEFT, -1}}},
        {"drag",
         SB_VERT,
         [](QScrollBar &b) {
             b.setSliderDown(true);
             b.setSliderPosition(30);
             b.setSliderPosition(35);
             b.setSliderDown(false);
         },
         {{SB_THUMBTRACK, 30}, {SB_THUMBTRACK, 35}, {SB_THUMBPOSITION, 35}, {SB_ENDSCROLL, -1}}},
        {"drag sideways",
         SB_HORZ,
         [](QScrollBar &b) {
             b.setSliderDown(true);
             b.setSliderPosition(20);
             b.setSliderDown(false);
         },
         {{SB_THUMBTRACK, 20}, {SB_THUMBPOSITION, 20}, {SB_ENDSCROLL, -1}}},
    };
    for (const Case &c : cases) {
        g_log.clear();
        QScrollBar *bar = front_->scroll_bar(hwnd_, c.bar);
        const int was = bar->value();
        c.act(*bar);
        const UINT message = c.bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
        ASSERT_TRUE(pump([&] { return logged(message).size() >= c.reports.size(); })) << c.name;
        const std::vector<Logged> got = logged(message);
        ASSERT_EQ(got.size(), c.reports.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].wParam, WPARAM(c.reports[i].code)) << c.name << " #" << i;
            if (c.reports[i].pos >= 0) {
                EXPECT_EQ(LOWORD(DWORD(got[i].lParam)), c.reports[i].pos) << c.name << " #" << i;
            }
        }
        // The window's procedure moved nothing, so the bar is back where it was.
        EXPECT_EQ(bar->value(), was) << c.name;
    }
}

TEST_F(QtFrontEndTest, UserResizeReachesTheCoreAsWmSize) {
    QMainWindow *main = front_->main_window(hwnd_);
    QWidget *client = front_->client_widget(hwnd_);
    const QSize before = client->size();
    main->resize(main->size() + QSize(40, 30));
    const QSize want = fitting(before + QSize(40, 30));
    ASSERT_TRUE(pump([&] { return !logged(WM_SIZE).empty(); }));
    const Logged size = logged(WM_SIZE).back();
    EXPECT_EQ(LOWORD(DWORD(size.lParam)), want.width());
    EXPECT_EQ(HIWORD(DWORD(size.lParam)), want.height());
    EXPECT_EQ(client_rect(), want);
    EXPECT_EQ(client->size(), shown(want));
    EXPECT_EQ(logged(WM_SIZE).size(), 1u);
}

TEST_F(QtFrontEndTest, CloseButtonAsksTheCoreWhichDestroysTheWindow) {
    QPointer<QMainWindow> main = front_->main_window(hwnd_);
    main->close();
    EXPECT_TRUE(main->isVisible()) << "only the core closes the window";
    ASSERT_TRUE(pump([&] { return !IsWindow(hwnd_); }));
    EXPECT_EQ(logged(WM_CLOSE).size(), 1u);
    EXPECT_EQ(front_->main_window(hwnd_), nullptr);
    EXPECT_TRUE(main.isNull());
}

TEST_F(QtFrontEndTest, KeysOnTheClientReachTheCoreAsVirtualKeys) {
    struct Key {
        int qt;
        Qt::KeyboardModifiers mods;
        UINT vk;
    };
    const Key keys[] = {{Qt::Key_F1, {}, VK_F1},
                        {Qt::Key_A, {}, 'A'},
                        {Qt::Key_7, {}, '7'},
                        {Qt::Key_PageDown, {}, VK_NEXT},
                        {Qt::Key_Escape, {}, VK_ESCAPE},
                        {Qt::Key_5, Qt::KeypadModifier, 0x65}};
    for (const Key &k : keys)
        press(front_->client_widget(hwnd_), k.qt, {}, k.mods);
    ASSERT_TRUE(pump([&] { return logged(WM_KEYDOWN).size() >= std::size(keys); }));
    const std::vector<Logged> got = logged(WM_KEYDOWN);
    ASSERT_EQ(got.size(), std::size(keys));
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].wParam, keys[i].vk) << i;
}

struct BoxCase {
    const char *name;
    UINT style;
    std::vector<QMessageBox::StandardButton> buttons; // in order; the first is not the default
    QMessageBox::StandardButton default_button;
    QMessageBox::Icon icon;
    bool close_first;                   // the close button first, which must not end it
    QMessageBox::StandardButton answer; // NoButton: the close button answers
    INT result;
};

TEST_F(QtFrontEndTest, BoxOpensWithoutBlockingAndItsButtonsAnswer) {
    using B = QMessageBox;
    const BoxCase cases[] = {
        {"ok", MB_OK | MB_ICONINFORMATION, {B::Ok}, B::Ok, B::Information, false, B::Ok, IDOK},
        {"ok cancel",
         MB_OKCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2,
         {B::Ok, B::Cancel},
         B::Cancel,
         B::Warning,
         false,
         B::Ok,
         IDOK},
        {"yes no cancel",
         MB_YESNOCANCEL | MB_ICONQUESTION,
         {B::Yes, B::No, B::Cancel},
         B::Yes,
         B::Question,
         false,
         B::No,
         IDNO},
        {"abort retry ignore",
         MB_ABORTRETRYIGNORE | MB_ICONSTOP | MB_DEFBUTTON3,
         {B::Abort, B::Retry, B::Ignore},
         B::Ignore,
         B::Critical,
         false,
         B::Retry,
         IDRETRY},
        {"closing retry cancel",
         MB_RETRYCANCEL,
         {B::Retry, B::Cancel},
         B::Retry,
         B::NoIcon,
         false,
         B::NoButton,
         IDCANCEL},
        {"closing ok", MB_OK, {B::Ok}, B::Ok, B::NoIcon, false, B::NoButton, IDOK},
        {"closing yes no", MB_YESNO, {B::Yes, B::No}, B::Yes, B::NoIcon, true, B::Yes, IDYES},
    };
    bool pictured = false;
    for (const BoxCase &c : cases) {
        QObject context;
        bool looked = false;
        QTimer::singleShot(0, &context, [&] {
            const std::vector<fe::BoxView> boxes = win::open_boxes();
            QMessageBox *box = boxes.empty() ? nullptr : front_->box_widget(boxes.back().box);
            if (!box) {
                PostQuitMessage(0);
                return;
            }
            looked = true;
            EXPECT_TRUE(box->isVisible()) << c.name;
            EXPECT_EQ(box->windowTitle(), "Caption") << c.name;
            EXPECT_EQ(box->text(), "Some text\n") << c.name;
            EXPECT_EQ(box->icon(), c.icon) << c.name;
            EXPECT_EQ(box->windowModality(), Qt::WindowModal) << c.name;
            EXPECT_EQ(box->parentWidget(), front_->main_window(hwnd_)) << c.name;
            QMessageBox::StandardButtons all;
            for (QMessageBox::StandardButton b : c.buttons)
                all |= b;
            EXPECT_EQ(box->standardButtons(), all) << c.name;
            EXPECT_EQ(box->defaultButton(), box->button(c.default_button)) << c.name;
            if (!pictured) {
                save_picture(box, "qt_box.png");
                pictured = true;
            }
            if (c.close_first) {
                box->close();
                EXPECT_TRUE(box->isVisible()) << c.name << ": a box without Cancel or OK stays";
            }
            if (c.answer == QMessageBox::NoButton)
                box->close();
            else
                box->button(c.answer)->click();
        });
        Watchdog dog;
        const INT result = MessageBox(hwnd_, "Some text\n", "Caption", c.style);
        EXPECT_FALSE(dog.fired()) << c.name;
        EXPECT_TRUE(looked) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_TRUE(win::open_boxes().empty()) << c.name;
    }
}

TEST_F(QtFrontEndTest, DialogControlsSitAtTheirRectanglesAndUserInputReachesTheCore) {
    struct Kind {
        ControlKind kind;
        const char *qt_class;
    };
    const Kind kinds[] = {
        {ControlKind::Button, "QPushButton"}, {ControlKind::Radio, "QRadioButton"},
        {ControlKind::Check, "QCheckBox"},    {ControlKind::Edit, "QLineEdit"},
        {ControlKind::Combo, "QComboBox"},    {ControlKind::ListBox, "QListWidget"},
        {ControlKind::Static, "QLabel"},      {ControlKind::Frame, "QFrame"},
    };
    DialogRun run;
    g_dialog = &run;
    std::optional<fe::DialogView> view;
    const auto widget = [&](INT id) -> QWidget * {
        for (const fe::ControlView &c : view->controls)
            if (c.id == id) return front_->control_widget(view->hwnd, c.hwnd);
        return nullptr;
    };
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        const std::vector<fe::DialogView> dialogs = win::open_dialogs();
        QDialog *dw = dialogs.empty() ? nullptr : front_->dialog_widget(dialogs.back().hwnd);
        if (!dw) {
            PostQuitMessage(0);
            return;
        }
        view = dialogs.back();
        EXPECT_TRUE(dw->isVisible());
        EXPECT_EQ(dw->windowTitle(), "Test Dialog");
        EXPECT_EQ(dw->size(), QSize(view->client_width, view->client_height));
        EXPECT_EQ(dw->windowModality(), Qt::WindowModal);
        for (const fe::ControlView &c : view->controls) {
            QWidget *w = front_->control_widget(view->hwnd, c.hwnd);
            const std::string what = std::string(fe::kind_name(c.kind)) + " " + c.text;
            ASSERT_NE(w, nullptr) << what;
            for (const Kind &k : kinds)
                if (k.kind == c.kind) {
                    EXPECT_TRUE(w->inherits(k.qt_class)) << what;
                }
            EXPECT_EQ(w->isVisibleTo(dw), c.visible) << what;
            EXPECT_EQ(w->isEnabled(), c.enabled) << what;
            EXPECT_EQ(w->pos(), QPoint(c.x, c.y)) << what;
            EXPECT_EQ(w->width(), c.width) << what;
            // A combo box's rectangle includes its dropped-down list.
            if (c.kind == ControlKind::Combo) {
                EXPECT_LE(w->height(), c.height) << what;
            } else {
                EXPECT_EQ(w->height(), c.height) << what;
            }
        }
        auto *edit = qobject_cast<QLineEdit *>(widget(ID_EDIT));
        auto *combo = qobject_cast<QComboBox *>(widget(ID_COMBO));
        auto *list = qobject_cast<QListWidget *>(widget(ID_LIST));
        ASSERT_TRUE(edit && combo && list);
        EXPECT_TRUE(edit->hasFrame());
        EXPECT_EQ(edit->text(), "abc");
        EXPECT_EQ(combo->count(), 3);
        EXPECT_EQ(combo->currentIndex(), 0);
        EXPECT_EQ(list->count(), 3);
        EXPECT_EQ(list->currentRow(), -1);
        EXPECT_EQ(qobject_cast<QLabel *>(widget(-1))->text(), "Label");
        save_picture(dw, "qt_dialog.png");

        // What a user does, one control after the other.
        qobject_cast<QAbstractButton *>(widget(ID_RADIO))->click();
        qobject_cast<QAbstractButton *>(widget(ID_PLAIN_RADIO))->click();
        qobject_cast<QAbstractButton *>(widget(ID_CHECK))->click();
        edit->selectAll();
        press(edit, Qt::Key_7, "7");
        press(edit, Qt::Key_5, "5");
        press(combo, Qt::Key_Down);
        press(list, Qt::Key_Down);
        QFocusEvent tabbed(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(widget(ID_CHECK), &tabbed);
        PostMessage(view->hwnd, WM_USER, 0, 0);
    });
    run.at_user = [&](HWND dlg) {
        // What the core made of it, as the widgets show it now.
        EXPECT_TRUE(qobject_cast<QAbstractButton *>(widget(ID_RADIO))->isChecked());
        EXPECT_FALSE(qobject_cast<QAbstractButton *>(widget(ID_PLAIN_RADIO))->isChecked())
            << "a plain radio button is checked by its dialog, not by a click";
        EXPECT_TRUE(qobject_cast<QAbstractButton *>(widget(ID_CHECK))->isChecked());
        EXPECT_EQ(IsDlgButtonChecked(dlg, ID_CHECK), 1);
        EXPECT_EQ(qobject_cast<QComboBox *>(widget(ID_COMBO))->currentIndex(), 1);
        EXPECT_EQ(qobject_cast<QListWidget *>(widget(ID_LIST))->currentRow(), 0);
        EXPECT_EQ(qobject_cast<QLineEdit *>(widget(ID_EDIT))->text(), "75");
        EXPECT_EQ(win::focus_window(), GetDlgItem(dlg, ID_CHECK));
        qobject_cast<QPushButton *>(widget(IDOK))->click();
    };
    Watchdog dog;
    const INT result = DialogBox(win::module_instance(), "TESTDLG", hwnd_, TestDlgProc);
    EXPECT_FALSE(dog.fired());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(run.edit_text, "75");
    const std::vector<std::pair<INT, WORD>> want = {
        {ID_RADIO, BN_CLICKED},    {ID_PLAIN_RADIO, BN_CLICKED}, {ID_CHECK, BN_CLICKED},
        {ID_COMBO, CBN_SELCHANGE}, {ID_LIST, LBN_SELCHANGE},     {IDOK, BN_CLICKED}};
    EXPECT_EQ(run.commands, want);
    ASSERT_TRUE(view);
    EXPECT_EQ(front_->dialog_widget(view->hwnd), nullptr);
}

TEST_F(QtFrontEndTest, DialogEndsByOkEnterEscapeOrTheCloseButton) {
    struct Case {
        const char *name;
        std::function<void(QDialog &, QWidget &ok, QWidget &edit)> act;
        INT result;
    };
    const Case cases[] = {
        {"OK", [](QDialog &, QWidget &ok, QWidget &) { static_cast<QPushButton &>(ok).click(); },
         1},
        // Enter in an edit presses the default button.
        {"Enter", [](QDialog &, QWidget &, QWidget &edit) { press(&edit, Qt::Key_Return); }, 1},
        {"Escape", [](QDialog &d, QWidget &, QWidget &) { press(&d, Qt::Key_Escape); }, 2},
        {"close button",
         [](QDialog &d, QWidget &, QWidget &) {
             d.close();
             EXPECT_TRUE(d.isVisible()) << "only the core ends a dialog";
         },
         2},
    };
    for (const Case &c : cases) {
        DialogRun run;
        g_dialog = &run;
        QObject context;
        QTimer::singleShot(0, &context, [&] {
            const std::vector<fe::DialogView> dialogs = win::open_dialogs();
            QDialog *dw = dialogs.empty() ? nullptr : front_->dialog_widget(dialogs.back().hwnd);
            if (!dw) {
                PostQuitMessage(0);
                return;
            }
            const HWND h = dialogs.back().hwnd;
            c.act(*dw, *front_->control_widget(h, GetDlgItem(h, IDOK)),
                  *front_->control_widget(h, GetDlgItem(h, ID_EDIT)));
        });
        Watchdog dog;
        const INT result = DialogBox(win::module_instance(), "TESTDLG", hwnd_, TestDlgProc);
        EXPECT_FALSE(dog.fired()) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

TEST_F(QtFrontEndTest, HelpShowsTheIndexWithLinksAndClosingIsReported) {
    const std::string file = std::string(TG_SOURCE_DIR) + "/resources/trafgram.hlp";
    ASSERT_TRUE(WinHelp(hwnd_, file.c_str(), HELP_INDEX, 0));
    const std::optional<fe::HelpView> view = win::help_view();
    ASSERT_TRUE(view);
    ASSERT_GT(view->sections.size(), 1u);
    QTextBrowser *help = front_->help_widget();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_FALSE(help->isModal());
    EXPECT_EQ(help->windowTitle(), QString::fromLatin1(view->caption.c_str()));
    const QString index = help->toHtml();
    EXPECT_TRUE(help->toPlainText().contains(
        QString::fromLatin1(view->sections[view->open].heading.c_str())));
    EXPECT_TRUE(index.contains("href=\"#s1\"")) << "the index leads to the first topic";
    save_picture(help, "qt_help.png");

    // A link shows its section (a click on it gives this signal).
    emit help->anchorClicked(QUrl("#s1"));
    EXPECT_TRUE(
        help->toPlainText().contains(QString::fromLatin1(view->sections[1].heading.c_str())));

    help->close();
    EXPECT_FALSE(win::help_view()) << "the core has been told";
}

TEST_F(QtFrontEndTest, WaitReturnsByItsDeadline) {
    QObject context;
    bool ran = false;
    QTimer::singleShot(0, &context, [&] { ran = true; });
    front_->wait(clock_.now_ms()); // the deadline has come: what is there, and back
    EXPECT_TRUE(ran);

    ran = false;
    QTimer::singleShot(0, &context, [&] { ran = true; });
    front_->wait(std::nullopt); // no deadline: back once something came
    EXPECT_TRUE(ran);

    Watchdog dog;
    front_->wait(clock_.now_ms() + 1); // nothing comes: back at the deadline
    EXPECT_FALSE(dog.fired());

    // Far from its deadline, a wait still serves Qt's own timers and posted events as they
    // come, and returns with them.
    for (const bool posted : {false, true}) {
        ran = false;
        if (posted)
            QMetaObject::invokeMethod(
                &context, [&] { ran = true; }, Qt::QueuedConnection);
        else
            QTimer::singleShot(5, &context, [&] { ran = true; });
        QElapsedTimer took;
        took.start();
        for (int i = 0; !ran && i < 100; ++i)
            front_->wait(clock_.now_ms() + 60'000);
        EXPECT_TRUE(ran) << (posted ? "posted event" : "timer");
        EXPECT_LT(took.elapsed(), 5'000) << (posted ? "posted event" : "timer");
    }
    EXPECT_FALSE(dog.fired());
}

// A refresh paints again only the part of the window that changed.
TEST_F(QtFrontEndTest, OnlyTheChangedPartIsPaintedAgain) {
    QWidget *client = front_->client_widget(hwnd_);
    ASSERT_NE(client, nullptr);
    if (pixel_size() != 1.0) GTEST_SKIP() << "in whole pixels only";
    struct Paints : QObject {
        QRegion painted;
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent *>(e)->region();
            return false;
        }
    } paints;
    client->installEventFilter(&paints);
    const auto settle = [&] {
        int turns = 0;
        pump([&] { return ++turns > 3; });
        QCoreApplication::processEvents();
    };
    settle();
    // At 1:1 what the window shows is its backing store's image: marked all over the client
    // area, so that whatever is put there again shows. Scaled, the paint events tell it.
    const QRect line(10, 20, 20, 1);
    const bool one_to_one = client->devicePixelRatioF() == 1.0;
    QBackingStore *store = client->window()->backingStore();
    ASSERT_NE(store, nullptr);
    const QPoint at = client->mapTo(client->window(), QPoint(0, 0));
    const auto shown = [&] { return dynamic_cast<QImage *>(store->paintDevice()); };
    constexpr QRgb kMark = 0xFF12AB34;
    if (one_to_one) {
        ASSERT_NE(shown(), nullptr);
        for (int y = 0; y < client->height(); ++y)
            for (int x = 0; x < client->width(); ++x)
                shown()->setPixel(at.x() + x, at.y() + y, kMark);
    }
    paints.painted = QRegion();
    const HDC dc = GetDC(hwnd_);
    MoveTo(dc, 10, 20);
    LineTo(dc, 30, 20);
    ReleaseDC(hwnd_, dc);
    settle();
    EXPECT_TRUE((paints.painted - line).isEmpty()) << "painted beyond the line";
    if (one_to_one) {
        const QImage *image = shown();
        ASSERT_NE(image, nullptr);
        QRegion put;
        for (int y = 0; y < client->height(); ++y)
            for (int x = 0; x < client->width(); ++x)
                if (image->pixel(at.x() + x, at.y() + y) != kMark) put += QRect(x, y, 1, 1);
        EXPECT_EQ(put, QRegion(line));
        EXPECT_EQ(image->pixel(at.x() + 10, at.y() + 20), 0xFF000000u);
        EXPECT_EQ(image->pixel(at.x() + 29, at.y() + 20), 0xFF000000u);
    } else {
        EXPECT_EQ(paints.painted.boundingRect(), line);
    }
    if (QGuiApplication::platformName() == "xcb") {
        // On an X server (tests/on_xvfb.sh): the server shows the line, read back from it.
        QWidget *top = client->window();
        const QImage on_screen =
            top->screen()->grabWindow(top->winId(), at.x(), at.y(), 40, 30).toImage();
        ASSERT_FALSE(on_screen.isNull());
        const int k = int(std::floor(client->devicePixelRatioF()));
        EXPECT_EQ(on_screen.pixel(10 * k, 20 * k) | 0xFF000000u, 0xFF000000u);
        EXPECT_EQ(on_screen.pixel(29 * k, 20 * k) | 0xFF000000u, 0xFF000000u);
        EXPECT_EQ(on_screen.pixel(30 * k, 20 * k) | 0xFF000000u, 0xFFFFFFFFu);
        EXPECT_EQ(on_screen.pixel(10 * k, 21 * k) | 0xFF000000u, 0xFFFFFFFFu);
        // A second refresh over the end of the first shows too.
        const HDC again = GetDC(hwnd_);
        MoveTo(again, 29, 20);
        LineTo(again, 29, 26);
        ReleaseDC(hwnd_, again);
        settle();
        const QImage then =
            top->screen()->grabWindow(top->winId(), at.x(), at.y(), 40, 30).toImage();
        ASSERT_FALSE(then.isNull());
        EXPECT_EQ(then.pixel(29 * k, 25 * k) | 0xFF000000u, 0xFF000000u);
        EXPECT_EQ(then.pixel(29 * k, 26 * k) | 0xFF000000u, 0xFFFFFFFFu);
        EXPECT_EQ(then.pixel(10 * k, 20 * k) | 0xFF000000u, 0xFF000000u);
    }
    // The grab paints the whole widget afresh: in device pixels, a block of the ratio for
    // each of the surface's.
    const QImage grabbed = client->grab().toImage();
    const int n = int(std::floor(client->devicePixelRatioF()));
    EXPECT_EQ(grabbed.pixel(10 * n, 20 * n), 0xFF000000u);
    EXPECT_EQ(grabbed.pixel(29 * n, 20 * n), 0xFF000000u);
    EXPECT_EQ(grabbed.pixel(30 * n, 20 * n), 0xFFFFFFFFu);
    client->removeEventFilter(&paints);
}

// A source on GLib's default context that counts how often GLib prepares its sources.
struct CountedSource {
    GSource base;
    int *prepared;
};

gboolean counted_prepare(GSource *s, gint *timeout) {
    ++*reinterpret_cast<CountedSource *>(s)->prepared;
    *timeout = -1;
    return FALSE;
}

gboolean counted_check(GSource *) {
    return FALSE;
}

gboolean counted_dispatch(GSource *, GSourceFunc, gpointer) {
    return G_SOURCE_CONTINUE;
}

GSourceFuncs kCountedFuncs = {counted_prepare, counted_check, counted_dispatch,
                              nullptr,         nullptr,       nullptr};

// The wait is one iteration of GLib's context with the deadline as its time-out: every wait
// prepares Qt's sources, ends by its deadline, and what other threads or Qt's own timers
// bring ends it at once and is served.
TEST_F(QtFrontEndTest, TheWaitIteratesGLibAndEndsWhenSomethingComes) {
    const QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance();
    if (!d || !d->inherits("QEventDispatcherGlib")) GTEST_SKIP() << "Qt runs without GLib here";
    int prepared = 0;
    // Gone from the context with the test, however it ends.
    const auto gone = [](GSource *g) { g_source_destroy(g), g_source_unref(g); };
    std::unique_ptr<GSource, decltype(gone)> counter(
        g_source_new(&kCountedFuncs, sizeof(CountedSource)), gone);
    reinterpret_cast<CountedSource *>(counter.get())->prepared = &prepared;
    g_source_attach(counter.get(), nullptr);
    QObject context;
    Watchdog dog;

    for (int i = 0; i < 20; ++i) {
        const int before = prepared;
        const std::uint64_t deadline = clock_.now_ms() + 2;
        front_->wait(deadline);
        EXPECT_GT(prepared, before) << "a wait left GLib's sources alone";
        EXPECT_LT(clock_.now_ms(), deadline + 50) << "a wait went past its deadline";
    }

    struct Case {
        const char *name;
        std::function<void(bool &)> from_another_thread;
    };
    const Case cases[] = {
        {"an event posted",
         [&](bool &ran) {
             QMetaObject::invokeMethod(
                 &context, [&ran] { ran = true; }, Qt::QueuedConnection);
         }},
        {"a source added",
         [](bool &ran) {
             GSource *idle = g_idle_source_new();
             g_source_set_callback(
                 idle, [](gpointer p) { return *static_cast<bool *>(p) = true, G_SOURCE_REMOVE; },
                 &ran, nullptr);
             g_source_attach(idle, nullptr);
             g_source_unref(idle);
         }},
    };
    for (const Case &c : cases) {
        bool ran = false;
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            c.from_another_thread(ran);
        });
        QElapsedTimer took;
        took.start();
        for (int i = 0; !ran && i < 10; ++i)
            front_->wait(clock_.now_ms() + 500);
        other.join();
        EXPECT_TRUE(ran) << c.name;
        EXPECT_LT(took.elapsed(), 400) << c.name;
    }

    // A timer of Qt's started on this thread between waits ends a long wait on time.
    bool ran = false;
    QTimer::singleShot(200, &context, [&] { ran = true; });
    QElapsedTimer took;
    took.start();
    while (!ran && took.elapsed() < 5'000)
        front_->wait(clock_.now_ms() + 2'000);
    EXPECT_TRUE(ran);
    EXPECT_LT(took.elapsed(), 600);
    EXPECT_FALSE(dog.fired());
}

// ---- Real events ---------------------------------------------------------------------------

// Where a key goes on a desktop: into the open menu, else into the active window.
QWindow *keyboard_window(QWidget *fallback) {
    QWidget *popup = QApplication::activePopupWidget();
    QWidget *w = popup ? popup : fallback;
    return w ? w->window()->windowHandle() : nullptr;
}

// The title of the menu bar that shows as selected, by its pixels against the bar as it looks
// with none: "" for none, "?" for more than one.
QString selected_title(QMenuBar &bar, const QImage &plain) {
    const QImage now = bar.grab().toImage();
    QString found;
    for (QAction *a : bar.actions()) {
        const QRect r = bar.actionGeometry(a);
        const double ratio = now.devicePixelRatio();
        const QRect px(int(r.x() * ratio), int(r.y() * ratio), int(r.width() * ratio),
                       int(r.height() * ratio));
        if (now.copy(px) == plain.copy(px)) continue;
        found = found.isEmpty() ? a->text() : QStringLiteral("?");
    }
    return found;
}

TEST_F(QtFrontEndTest, MenuBarFromTheKeyboard) {
    QMainWindow *main = front_->main_window(hwnd_);
    QMenuBar *bar = front_->menu_bar(hwnd_);
    ASSERT_TRUE(main && bar);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    main->activateWindow();
    front_->client_widget(hwnd_)->setFocus(Qt::OtherFocusReason);
    const QImage plain = bar->grab().toImage();

    struct Step {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char *title; // the menu bar's selected title, "" for none
        int popup;         // the open menu's index on the bar, -1 for none
        int item;          // the highlighted item of the open menu, -1 for none
        UINT command;      // the WM_COMMAND it gives, 0 for none
    };
    const Step steps[] = {
        {"F10 selects the bar", Qt::Key_F10, {}, "&Plot", -1, -1, 0},
        {"Right moves on", Qt::Key_Right, {}, "&Help", -1, -1, 0},
        {"Escape leaves", Qt::Key_Escape, {}, "", -1, -1, 0},
        {"Alt selects the bar", Qt::Key_Alt, {}, "&Plot", -1, -1, 0},
        {"Alt again leaves", Qt::Key_Alt, {}, "", -1, -1, 0},
        {"F10 again", Qt::Key_F10, {}, "&Plot", -1, -1, 0},
        {"F10 leaves", Qt::Key_F10, {}, "", -1, -1, 0},
        {"Alt", Qt::Key_Alt, {}, "&Plot", -1, -1, 0},
        {"a title's first letter opens it, its first item lit", Qt::Key_E, {}, "Extra", 2, 0, 0},
        {"two items of that letter: the next", Qt::Key_Z, {}, "Extra", 2, 1, 0},
        {"and round again", Qt::Key_Z, {}, "Extra", 2, 0, 0},
        {"the only item of that letter is picked", Qt::Key_O, {}, "", -1, -1, IDM_OTHER},
        {"F10", Qt::Key_F10, {}, "&Plot", -1, -1, 0},
        {"a mnemonic opens its menu", Qt::Key_H, {}, "&Help", 1, 0, 0},
        {"one Enter picks the first item", Qt::Key_Return, {}, "", -1, -1, IDM_SHOW},
        {"F10", Qt::Key_F10, {}, "&Plot", -1, -1, 0},
        {"Down drops the menu", Qt::Key_Down, {}, "&Plot", 0, 0, 0},
        {"Down passes the grayed item and the separator", Qt::Key_Down, {}, "&Plot", 0, 3, 0},
        {"Down goes round", Qt::Key_Down, {}, "&Plot", 0, 0, 0},
        {"Up goes round", Qt::Key_Up, {}, "&Plot", 0, 3, 0},
        {"Right opens the neighbour", Qt::Key_Right, {}, "&Help", 1, 0, 0},
        {"Left comes back", Qt::Key_Left, {}, "&Plot", 0, 0, 0},
        {"Left goes round the end", Qt::Key_Left, {}, "Extra", 2, 0, 0},
        {"Escape closes it", Qt::Key_Escape, {}, "Extra", -1, -1, 0},
        {"Escape leaves the bar", Qt::Key_Escape, {}, "", -1, -1, 0},
        {"Alt with a mnemonic opens its menu", Qt::Key_H, Qt::AltModifier, "&Help", 1, 0, 0},
        {"Alt in a menu leaves", Qt::Key_Alt, {}, "", -1, -1, 0},
        {"a letter alone is the window's", Qt::Key_H, {}, "", -1, -1, 0},
    };
    bool pictured = false;
    for (const Step &st : steps) {
        g_log.clear();
        QTest::keyClick(keyboard_window(main), st.key, st.mods);
        if (st.command) {
            ASSERT_TRUE(pump([&] { return !logged(WM_COMMAND).empty(); })) << st.name;
            EXPECT_EQ(logged(WM_COMMAND)[0].wParam, st.command) << st.name;
        } else {
            pump([] { return win::user_counts().posted == 0; });
            EXPECT_TRUE(logged(WM_COMMAND).empty()) << st.name;
        }
        EXPECT_EQ(selected_title(*bar, plain), QString(st.title)) << st.name;
        QMenu *open = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        EXPECT_EQ(open, st.popup >= 0 ? popup(st.popup) : nullptr) << st.name;
        if (open && st.popup >= 0) {
            const QAction *active = open->activeAction();
            EXPECT_EQ(active ? int(open->actions().indexOf(active)) : -1, st.item) << st.name;
        }
        if (!pictured && st.title[0] && st.popup >= 0) {
            save_picture(main, "qt_menu_bar_selected.png");
            pictured = true;
        }
        // The system's keys are not the window's; a plain key with the bar left is.
        EXPECT_EQ(logged(WM_KEYDOWN).size(), st.key == Qt::Key_H && !st.title[0] ? 1u : 0u)
            << st.name;
    }
    EXPECT_TRUE(front_->client_widget(hwnd_)->hasFocus()) << "the keys go back to the window";
}

TEST_F(QtFrontEndTest, EscapeClosesTheHelp) {
    const std::string file = std::string(TG_SOURCE_DIR) + "/resources/trafgram.hlp";
    ASSERT_TRUE(WinHelp(hwnd_, file.c_str(), HELP_INDEX, 0));
    QTextBrowser *help = front_->help_widget();
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    QTest::keyClick(help->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(win::help_view()) << "the core has been told";
    EXPECT_FALSE(help->isVisible());
}

// Drives a dialog from its own procedure, one step per WM_USER: each step acts, then posts the
// next WM_USER behind what it did, so that the next step sees it applied.
struct Stepper {
    std::vector<std::function<void(HWND)>> steps;
    std::size_t next = 0;
    std::vector<std::pair<INT, WORD>> commands;
};
Stepper *g_stepper = nullptr;

BOOL SteppedDialogProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // Every drop-down and list gets the program's widest entries.
        const char *const entries[] = {"Vector 60", "Per Second", "Value",   "Rx_Frames",
                                       "Tx_Frames", "Rx_Bytes",   "Tx_Bytes"};
        for (const DLGRES &d : kAllDialogs)
            for (const DLGITEMRES &item : std::span(d.items, std::size_t(d.count))) {
                const std::string cls = item.cls;
                const UINT add = cls == "COMBOBOX"  ? CB_ADDSTRING
                                 : cls == "LISTBOX" ? LB_ADDSTRING
                                                    : 0;
                if (!add || !GetDlgItem(dlg, item.id)) continue;
                for (const char *e : entries)
                    SendDlgItemMessage(dlg, item.id, add, 0, LPARAM(e));
            }
        PostMessage(dlg, WM_USER, 0, 0);
        return TRUE;
    }
    case WM_COMMAND:
        if (g_stepper) g_stepper->commands.emplace_back(INT(wParam), HIWORD(DWORD(lParam)));
        return TRUE;
    case WM_USER:
        if (!g_stepper || g_stepper->next >= g_stepper->steps.size()) {
            EndDialog(dlg, 1);
            return TRUE;
        }
        g_stepper->steps[g_stepper->next++](dlg);
        PostMessage(dlg, WM_USER, 0, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

// Runs the dialog's template with each step given the dialog's view and widget.
void run_stepped(QtFrontEnd &front, const char *templ, HWND owner,
                 const std::vector<std::function<void(const fe::DialogView &, QDialog &)>> &steps) {
    Stepper stepper;
    std::optional<fe::DialogView> view;
    stepper.steps.push_back([&](HWND) {
        const std::vector<fe::DialogView> dialogs = win::open_dialogs();
        ASSERT_FALSE(dialogs.empty());
        view = dialogs.back();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(front.dialog_widget(view->hwnd)));
    });
    for (const auto &step : steps)
        stepper.steps.push_back([&, step](HWND) {
            if (view && front.dialog_widget(view->hwnd))
                step(*view, *front.dialog_widget(view->hwnd));
        });
    g_stepper = &stepper;
    Watchdog dog;
    DialogBox(win::module_instance(), templ, owner, SteppedDialogProc);
    g_stepper = nullptr;
    EXPECT_FALSE(dog.fired()) << templ;
    EXPECT_EQ(stepper.next, stepper.steps.size()) << templ;
}

bool takes_clicks(ControlKind kind) {
    return kind != ControlKind::Static && kind != ControlKind::Frame;
}

// The place of a control on the dialog: the middle of its rectangle, as the front end shows it
// (a drop-down's without its list).
QPoint middle(QtFrontEnd &front, const fe::DialogView &view, const fe::ControlView &c) {
    const QWidget *w = front.control_widget(view.hwnd, c.hwnd);
    return QRect(c.x, c.y, c.width, w ? w->height() : c.height).center();
}

class DialogTemplates : public QtFrontEndTest,
                        public ::testing::WithParamInterface<const char *> {};

TEST_P(DialogTemplates, EveryControlAnswersAClickAtItsPlace) {
    std::vector<std::function<void(const fe::DialogView &, QDialog &)>> steps;
    std::vector<std::string> missed;
    // One step finds the controls; then one step per control: close what the last click
    // opened, look whether the last click arrived, click the next control.
    std::size_t count = 0;
    for (const DLGRES &d : kAllDialogs)
        if (std::string(d.name) == GetParam()) count = std::size_t(d.count);
    ASSERT_GT(count, 0u);
    std::optional<std::size_t> last;
    const auto check_last = [&](const fe::DialogView &view) {
        if (!last) return;
        const fe::ControlView &c = view.controls[*last];
        const std::string what =
            std::string(fe::kind_name(c.kind)) + " \"" + c.text + "\" " + std::to_string(c.id);
        bool got = false;
        if (c.kind == ControlKind::Button || c.kind == ControlKind::Radio ||
            c.kind == ControlKind::Check) {
            for (const auto &[id, code] : g_stepper->commands)
                got = got || (id == c.id && code == BN_CLICKED);
        } else {
            got = win::focus_window() == c.hwnd;
        }
        if (!got) missed.push_back(what);
        g_stepper->commands.clear();
    };
    for (std::size_t i = 0; i <= count; ++i)
        steps.push_back([&, i](const fe::DialogView &view, QDialog &dw) {
            if (QWidget *open = QApplication::activePopupWidget()) open->close();
            check_last(view);
            last.reset();
            if (i == count) return;
            const fe::ControlView &c = view.controls[i];
            if (!takes_clicks(c.kind) || !c.visible || !c.enabled) return;
            QTest::mouseClick(dw.windowHandle(), Qt::LeftButton, {}, middle(*front_, view, c));
            last = i;
            if (i == 0) save_picture(&dw, std::string("qt_") + GetParam() + ".png");
        });
    run_stepped(*front_, GetParam(), hwnd_, steps);
    EXPECT_TRUE(missed.empty()) << "clicks that did not arrive: "
                                << ::testing::PrintToString(missed);
}

TEST_P(DialogTemplates, EveryTextFitsItsControl) {
    std::vector<std::string> cut;
    INT base_x = 0, base_y = 0;
    QFont font;
    run_stepped(*front_, GetParam(), hwnd_, {[&](const fe::DialogView &view, QDialog &dw) {
        base_x = view.base_x, base_y = view.base_y;
        font = dw.font();
        save_picture(&dw, std::string("qt_") + GetParam() + "_texts.png");
        const QStyle *st = dw.style();
        for (const fe::ControlView &c : view.controls) {
            QWidget *w = front_->control_widget(view.hwnd, c.hwnd);
            ASSERT_NE(w, nullptr);
            const QFontMetrics fm(w->font());
            const QString text = QString::fromLatin1(fe::without_mnemonic(c.text));
            int need = 0, high = 0;
            switch (c.kind) {
            case ControlKind::Radio:
                need = fm.horizontalAdvance(text) +
                       st->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth);
                break;
            case ControlKind::Check:
                need = fm.horizontalAdvance(text) + st->pixelMetric(QStyle::PM_IndicatorWidth);
                break;
            case ControlKind::Button:
                need = fm.horizontalAdvance(text);
                break;
            case ControlKind::Static:
                need = fm.horizontalAdvance(text);
                high = fm.height();
                break;
            case ControlKind::Combo:
                // Each entry whole beside the arrow.
                need = w->sizeHint().width();
                break;
            default:
                continue;
            }
            if (need > w->width() || high > w->height())
                cut.push_back(c.text + ": " + std::to_string(need) + "x" + std::to_string(high) +
                              " in " + std::to_string(w->width()) + "x" +
                              std::to_string(w->height()));
        }
    }});
    EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
    // The base units are those of the font the controls draw with, as the platform measures
    // its dialog font: the letters' average width, rounded, or wider where the templates'
    // texts need it (qt_dialogs_test.cpp), and the height.
    const QFontMetrics fm(font);
    const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    EXPECT_GE(base_x, INT(std::lround(fm.horizontalAdvance(letters) / 52.0)));
    EXPECT_EQ(base_y, INT(fm.height()));
}

INSTANTIATE_TEST_SUITE_P(QtFrontEnd, DialogTemplates,
                         ::testing::Values("TESTDLG", "DIALOG_1", "DIALOG_2"));

TEST(PixelFactor, TheWholePartOfTheRatioFromTwoUp) {
    const std::pair<double, int> cases[] = {{1.0, 1},  {1.25, 1}, {1.5, 1},  {1.99, 1}, {2.0, 2},
                                            {2.25, 2}, {2.5, 2},  {2.99, 2}, {3.0, 3},  {4.5, 4}};
    for (const auto &[ratio, factor] : cases)
        EXPECT_EQ(fe::pixel_factor(ratio), factor) << ratio;
}

// A client of the core's in Qt's pixels covers every block whole with less than one Qt pixel
// to spare; a length of Qt's holds exactly the surface pixels told for it.
TEST(PixelFactor, SizesBothWaysCoverWholeBlocks) {
    for (const double ratio : {1.0, 1.5, 2.0, 2.5, 3.0, 3.5}) {
        const double s = fe::pixel_size(ratio);
        // Device pixels a surface pixel takes: Qt's own scaling below 2, whole blocks above.
        const double block = s * ratio;
        for (int g = 0; g <= 700; ++g) {
            const int q = fe::qt_pixels(g, s);
            EXPECT_GE(q * ratio + 1e-9, g * block) << ratio << " " << g;
            EXPECT_LT(q * ratio, g * block + ratio) << ratio << " " << g;
            const int back = fe::surface_pixels(g, s); // g taken as Qt's pixels
            EXPECT_LE(back * block, g * ratio + 1e-9) << ratio << " " << g;
            EXPECT_GT((back + 1) * block, g * ratio) << ratio << " " << g;
        }
    }
}

// Run by ctest at the scale factors 1, 2, 2.5 and 3 (QT_SCALE_FACTOR): the grab is in device
// pixels, where each of the surface's pixels must be one exact block.
TEST_F(QtFrontEndTest, ClientShowsEverySurfacePixelAsOneWholeBlock) {
    const double ratio = front_->client_widget(hwnd_)->devicePixelRatioF();
    if (ratio > 1 && ratio < 2) GTEST_SKIP() << "below a ratio of 2 Qt scales the surface";
    expect_whole_blocks();
}

// Run by ctest on two screens, of ratios 1 and 2.5: the window follows the one it is on.
TEST_F(QtFrontEndTest, OnAnotherScreenTheClientFollowsItsRatio) {
    QScreen *plain = nullptr, *dense = nullptr;
    for (QScreen *s : QGuiApplication::screens())
        (s->devicePixelRatio() >= 2 ? dense : plain) = s;
    if (!plain || !dense) GTEST_SKIP() << "needs a screen of ratio 1 and one of 2 or more";
    QMainWindow *main = front_->main_window(hwnd_);
    QWidget *client = front_->client_widget(hwnd_);
    for (QScreen *to : {plain, dense, plain, dense}) {
        main->setScreen(to);
        main->move(to->geometry().topLeft() + QPoint(20, 20));
        int turns = 0;
        pump([&] { return ++turns > 3; });
        ASSERT_EQ(client->devicePixelRatioF(), to->devicePixelRatio());
        expect_whole_blocks();
        // Moving is not the user's resize.
        EXPECT_TRUE(logged(WM_SIZE).empty()) << to->name().toStdString();
    }
}

TEST(VectorNotes, NameTheInterfaceAndKindAndTheMachineFileLine) {
    // Laid out by default, the driver stands for its interface: no line to name.
    platform::dos::VirtualClock clock;
    std::ostringstream err;
    const std::vector<std::string> interfaces = {"lo"};
    const platform::machine::Layout layout = platform::machine::default_layout(interfaces);
    platform::machine::MachineSetup setup(clock, layout, err);
    const auto notes = platform::loader::vector_notes(layout, setup);
    ASSERT_EQ(notes.size(), 1u) << err.str();
    EXPECT_EQ(notes.at(platform::machine::kFirstDriverVector), "lo (linux driver)");
}

// The loader's notes for a machine from a machine file: a simulated driver and the loopback
// interface's, shown on the dialog's list entries that name their vectors.
TEST_F(QtFrontEndTest, DriverListEntriesNameTheirInterfacesAsTooltips) {
    std::istringstream file("[drivers]\n60 = sim rx_frames=100\n61 = linux lo\n");
    std::ostringstream err;
    const platform::machine::Layout layout =
        platform::machine::read_layout(file, "machine.ini", err, {});
    platform::machine::MachineSetup setup(clock_, layout, err);
    ASSERT_EQ(setup.drivers().size(), 2u) << err.str();
    const std::map<std::uint8_t, std::string> notes = platform::loader::vector_notes(layout, setup);
    EXPECT_EQ(notes.at(0x60), "sim (sim driver, machine.ini:2)");
    EXPECT_EQ(notes.at(0x61), "lo (linux driver, machine.ini:3)");
    front_->set_vector_notes([&notes](std::uint8_t v) {
        const auto it = notes.find(v);
        return it == notes.end() ? std::string() : it->second;
    });

    // The stepped dialog's lists start with "Vector 60"; more come while it is open.
    const auto control = [](const fe::DialogView &view, INT id) {
        for (const fe::ControlView &c : view.controls)
            if (c.id == id) return c.hwnd;
        return HWND(0);
    };
    std::map<std::string, QString> list_tips, combo_tips;
    run_stepped(*front_, "TESTDLG", hwnd_,
                {[&](const fe::DialogView &view, QDialog &) {
                     for (const char *e : {"Vector 61", "Vector 62", "Vector 6"})
                         SendMessage(control(view, ID_LIST), LB_ADDSTRING, 0, LPARAM(e));
                 },
                 [&](const fe::DialogView &view, QDialog &) {
                     auto *list = qobject_cast<QListWidget *>(
                         front_->control_widget(view.hwnd, control(view, ID_LIST)));
                     auto *combo = qobject_cast<QComboBox *>(
                         front_->control_widget(view.hwnd, control(view, ID_COMBO)));
                     ASSERT_TRUE(list && combo);
                     for (int i = 0; i < list->count(); ++i)
                         list_tips[list->item(i)->text().toStdString()] = list->item(i)->toolTip();
                     for (int i = 0; i < combo->count(); ++i)
                         combo_tips[combo->itemText(i).toStdString()] =
                             combo->itemData(i, Qt::ToolTipRole).toString();
                 }});
    // The system's own texts stay; only the entries for drivers that are there get a note.
    EXPECT_EQ(list_tips["Vector 60"], "sim (sim driver, machine.ini:2)");
    EXPECT_EQ(list_tips["Vector 61"], "lo (linux driver, machine.ini:3)");
    EXPECT_EQ(list_tips.count("Vector 62"), 1u);
    EXPECT_EQ(list_tips["Vector 62"], "");
    EXPECT_EQ(list_tips["Vector 6"], "");
    EXPECT_EQ(list_tips["Per Second"], "");
    EXPECT_EQ(combo_tips["Vector 60"], "sim (sim driver, machine.ini:2)");
    EXPECT_EQ(combo_tips["Rx_Frames"], "");
}

TEST(TrafgramWithoutDisplay, SaysSoInOneLineAndExitsWithOne) {
    struct Case {
        const char *name, *env;
        bool starts; // a display to run on after all
    };
    const Case cases[] = {
        {"nothing set", "", false},
        {"a display that is not there", "DISPLAY=:93", false},
        {"a display that is not there", "WAYLAND_DISPLAY=tg-none-93", false},
        {"offscreen named", "QT_QPA_PLATFORM=offscreen TG_NO_SUCH=1", true},
    };
    const std::string program = std::string(TG_BINARY_DIR) + "/trafgram";
    for (const Case &c : cases) {
        tg_test::TempDir dir;
        // Started in a folder of its own; one that starts is stopped by the timeout.
        const std::string cmd =
            "cd " + dir.str() + " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
            c.env + " XDG_RUNTIME_DIR=" + dir.str() + " timeout -s KILL 1 " + program + " 2>&1";
        int status = 0;
        const std::string out = tg_test::run(cmd, &status);
        if (c.starts) {
            EXPECT_EQ(out.find("no display"), std::string::npos) << c.name << ": " << out;
            continue;
        }
        EXPECT_EQ(status, 1) << c.name << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.name << ": " << out;
        EXPECT_NE(out.find("no display"), std::string::npos) << c.name << ": " << out;
        EXPECT_NE(out.find("trafgram-scenario"), std::string::npos) << c.name << ": " << out;
    }
}

} // namespace
