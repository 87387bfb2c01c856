// qt_dialogs_test.cpp  Dialogs, boxes and the help as the platform's: fixed frames above their
// owners and within their screens, help that flows its paragraphs and keeps its columns, the
// closed driver list's tooltip, labels that fit; and the real program on an X server: it ends
// at once when its window closes, and a second one opens cascaded from the first.
#include "platform/frontend/qt/qt_dialog.h"
#include "platform/frontend/qt/qt_frontend.h"
#include "platform/win/context.h"
#include "platform/win/gdi.h"
#include "platform/win/user.h"
#include "platform/win/user_host.h"
#include "resources/resources.h"
#include "tests/test_util.h"
#include "tests/window_procs.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fe = platform::frontend;
namespace win = platform::win;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---------------------------------------------------------------------------------------
// The front end under the window system's core, on a window of the test's own with the
// program's resources.

QApplication *qt_application() {
    return qobject_cast<QApplication *>(QCoreApplication::instance());
}

// Runs a dialog of the program's with the test's own procedure: its driver list and plug
// vector list get entries naming vectors, then each step runs in turn, one WM_USER each,
// posted behind what the step before did so that its events have reached the core.
struct Steps {
    std::vector<std::function<void(HWND)>> steps;
    std::size_t next = 0;
};
Steps *g_steps = nullptr;

BOOL StepsProc(HWND dlg, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        for (const char *e : {"Vector 60", "Vector 61"}) {
            SendDlgItemMessage(dlg, 101, CB_ADDSTRING, 0, LPARAM(e));
            SendDlgItemMessage(dlg, 101, LB_ADDSTRING, 0, LPARAM(e));
        }
        SendDlgItemMessage(dlg, 101, CB_SETCURSEL, 0, 0);
        PostMessage(dlg, WM_USER, 0, 0);
        return TRUE;
    case WM_USER:
        if (!g_steps || g_steps->next >= g_steps->steps.size()) {
            EndDialog(dlg, 1);
            return TRUE;
        }
        g_steps->steps[g_steps->next++](dlg);
        PostMessage(dlg, WM_USER, 0, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

// The program's dialogs, and one far narrower than its caption.
const DLGITEMRES kNarrowItems[] = {
    {IDOK, "BUTTON", "OK", 2, 2, 20, 12, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
};
const DLGRES kDialogs[] = {
    TrafgramRes.dialogs[0],
    TrafgramRes.dialogs[1],
    {"NARROW", "Configuration of the plug vector", 10, 10, 24, 16,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, kNarrowItems, 1},
};
const RESOURCETABLE kResources = {nullptr, 0, kDialogs, INT(std::size(kDialogs)), nullptr, 0};

LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class QtFrontEndDialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!qt_application()) GTEST_SKIP() << "a Qt application without widgets came first";
        win::set_module_resources(&kResources);
        front_ = std::make_unique<fe::QtFrontEnd>(clock_);
        user_ = std::make_unique<win::UserScope>(*front_, clock_);
        WNDCLASS wc{};
        wc.lpfnWndProc = PlainProc;
        wc.hInstance = win::module_instance();
        wc.hbrBackground = GetStockObject(WHITE_BRUSH);
        wc.lpszClassName = "QtFrontEndDialogs";
        ASSERT_NE(RegisterClass(&wc), 0);
        hwnd_ = CreateWindow("QtFrontEndDialogs", "Trafgram", WS_OVERLAPPEDWINDOW, 20, 20, 320, 240,
                             0, 0, win::module_instance(), nullptr);
        ASSERT_NE(hwnd_, 0);
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        UpdateWindow(hwnd_);
        // Every wait ends a millisecond on, at this timer's deadline: nothing ticks, and a
        // loop that waits in vain still turns.
        SetTimer(hwnd_, 99, 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main()));
    }
    void TearDown() override {
        g_steps = nullptr;
        user_.reset();
        front_.reset();
        win::set_module_resources(nullptr);
    }

    QMainWindow *main() const { return front_->main_window(hwnd_); }
    static bool pump(const std::function<bool()> &cond) { return tg_test::pump(cond); }
    // The dialog open now, its view and widget.
    std::pair<fe::DialogView, QDialog *> open_dialog() const {
        const auto dialogs = win::open_dialogs();
        if (dialogs.empty()) return {};
        return {dialogs.back(), front_->dialog_widget(dialogs.back().hwnd)};
    }
    void run_dialog(const char *templ, std::vector<std::function<void(HWND)>> steps) {
        Steps s{std::move(steps), 0};
        g_steps = &s;
        QTimer dog; // ends a loop that the test failed to end, instead of hanging
        dog.setSingleShot(true);
        QObject::connect(&dog, &QTimer::timeout, [] { PostQuitMessage(0); });
        dog.start(10'000);
        DialogBox(win::module_instance(), templ, hwnd_, StepsProc);
        g_steps = nullptr;
        EXPECT_TRUE(dog.isActive()) << templ << ": the dialog did not end";
        EXPECT_EQ(s.next, s.steps.size()) << templ;
    }
    QWidget *control(const fe::DialogView &view, INT id) const {
        for (const fe::ControlView &c : view.controls)
            if (c.id == id) return front_->control_widget(view.hwnd, c.hwnd);
        return nullptr;
    }

    win::Context context_;
    platform::dos::VirtualClock clock_;
    std::unique_ptr<fe::QtFrontEnd> front_;
    std::unique_ptr<win::UserScope> user_;
    HWND hwnd_ = 0;
};

void save_picture(QWidget *w, const std::string &name) {
    if (w) w->grab().save(QString::fromStdString((tg_test::output_dir() / name).string()));
}

std::string scale_tag() {
    const QScreen *s = QGuiApplication::primaryScreen();
    return s ? "_at_" + std::to_string(int(std::lround(s->devicePixelRatio() * 100))) : "";
}

// The frame of a dialog or box, as a window manager sees its hints.
void expect_fixed_frame(QWidget &w, const QWidget &owner) {
    SCOPED_TRACE(w.windowTitle().toStdString());
    const Qt::WindowFlags f = w.windowFlags();
    EXPECT_EQ(f & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(f & Qt::CustomizeWindowHint) << "only the buttons asked for";
    EXPECT_TRUE(f & Qt::WindowTitleHint);
    EXPECT_TRUE(f & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "not resizable";
    EXPECT_EQ(w.size(), w.minimumSize());
    ASSERT_TRUE(w.windowHandle() && owner.windowHandle());
    EXPECT_EQ(w.windowHandle()->transientParent(), owner.windowHandle()) << "above its owner";
    // The caption in the title bar's font, with the system menu's box and the close button.
    const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
    const int button = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    EXPECT_GE(w.width(), title.horizontalAdvance(w.windowTitle()) + 2 * button);
    // On the owner's screen: whole, where it fits, else from its top-left.
    const QRect room = owner.screen()->availableGeometry(), at = w.frameGeometry();
    EXPECT_TRUE(room.contains(at.topLeft())) << at.x() << "," << at.y();
    EXPECT_TRUE(at.width() > room.width() || at.right() <= room.right()) << at.right();
    EXPECT_TRUE(at.height() > room.height() || at.bottom() <= room.bottom()) << at.bottom();
}

TEST_F(QtFrontEndDialogs, DialogsAndBoxesAreFixedAboveTheirOwnersAndAsWideAsTheirCaptions) {
    for (const char *templ : {"DIALOG_1", "DIALOG_2", "NARROW"})
        run_dialog(templ, {[&](HWND) {
                       auto [view, dw] = open_dialog();
                       ASSERT_TRUE(dw);
                       ASSERT_TRUE(QTest::qWaitForWindowExposed(dw));
                       expect_fixed_frame(*dw, *main());
                       // Still the core's client area, from the left: the controls stand
                       // where the template has them.
                       EXPECT_GE(dw->width(), view.client_width);
                       EXPECT_EQ(dw->height(), view.client_height);
                       save_picture(dw,
                                    std::string("qt_") + templ + "_frame" + scale_tag() + ".png");
                       // A window manager that minimizes it anyway, and its owner with it:
                       // both come back.
                       main()->setWindowState(Qt::WindowMinimized);
                       dw->setWindowState(Qt::WindowMinimized);
                       pump([&] { return !dw->isMinimized() && !main()->isMinimized(); });
                       EXPECT_FALSE(dw->isMinimized()) << templ;
                       EXPECT_FALSE(main()->isMinimized()) << templ;
                       EXPECT_TRUE(dw->isVisible()) << templ;
                   }});
    // A box of a short text under a long caption.
    bool looked = false;
    QTimer::singleShot(0, [&] {
        const auto boxes = win::open_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        QMessageBox *box = front_->box_widget(boxes[0].box);
        ASSERT_TRUE(box);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        expect_fixed_frame(*box, *main());
        looked = true;
        QTest::keyClick(box->windowHandle(), Qt::Key_Return);
    });
    EXPECT_EQ(MessageBox(hwnd_, "Saved.", "Trafgram Configuration, written to trafgram.ini", MB_OK),
              IDOK);
    EXPECT_TRUE(looked);
}

// The owner at the far corner of its screen, as a window manager may put it: the help opens
// within the screen all the same, at every scale.
TEST_F(QtFrontEndDialogs, HelpOpensWithinItsOwnersScreen) {
    const std::string file = std::string(TG_SOURCE_DIR) + "/resources/trafgram.hlp";
    QScreen *screen = main()->screen();
    const QRect room = screen->availableGeometry();
    for (const QPoint at : {room.topLeft() + QPoint(20, 20), room.bottomRight() - QPoint(60, 40)}) {
        main()->move(at);
        pump([&] { return main()->pos() == at; });
        ASSERT_TRUE(WinHelp(hwnd_, file.c_str(), HELP_INDEX, 0));
        QTextBrowser *help = front_->help_widget();
        ASSERT_TRUE(help);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
        const QRect r = help->frameGeometry();
        EXPECT_TRUE(room.contains(r))
            << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << " in "
            << room.width() << "x" << room.height();
        EXPECT_EQ(help->screen(), screen);
        if (at == room.topLeft() + QPoint(20, 20))
            save_picture(help, "qt_help_index" + scale_tag() + ".png");
        WinHelp(hwnd_, file.c_str(), HELP_QUIT, 0);
    }
}

// The help file as the test reads it: each section's heading and its words.
std::map<std::string, std::vector<QString>> help_words(const std::string &file) {
    std::map<std::string, std::vector<QString>> out;
    std::ifstream in(file);
    std::string line, heading;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '=') {
            heading = QString::fromStdString(line.substr(1)).trimmed().toStdString();
            const QStringList h = QString::fromStdString(heading).split(' ', Qt::SkipEmptyParts);
            out[heading].assign(h.begin(), h.end());
            continue;
        }
        if (!heading.empty())
            for (const QString &w :
                 QString::fromStdString(line).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
                out[heading].push_back(w);
    }
    return out;
}

// The document position of a text in the help, or -1.
int find_in(QTextBrowser &help, const QString &text) {
    const QTextCursor c = help.document()->find(text);
    return c.isNull() ? -1 : c.selectionStart();
}

// Clicks the help where a text of it stands, as a user follows a link.
void click_text(QTextBrowser &help, const QString &text) {
    const int at = find_in(help, text);
    ASSERT_GE(at, 0) << text.toStdString();
    QTextCursor c(help.document());
    c.setPosition(at + 1);
    help.ensureCursorVisible();
    const QRect r = help.cursorRect(c);
    QTest::mouseClick(help.viewport(), Qt::LeftButton, {}, r.center());
}

// Every word of the help file is shown, in its order, in the section it belongs to; each
// section is reached from the index by a click on its link, and the index again from it.
TEST_F(QtFrontEndDialogs, HelpShowsEveryWordOfItsFileAndItsLinksLead) {
    const std::string file = std::string(TG_SOURCE_DIR) + "/resources/trafgram.hlp";
    const auto words = help_words(file);
    ASSERT_GE(words.size(), 5u);
    ASSERT_TRUE(WinHelp(hwnd_, file.c_str(), HELP_INDEX, 0));
    QTextBrowser *help = front_->help_widget();
    ASSERT_TRUE(help && QTest::qWaitForWindowExposed(help));
    const auto shown = [&] {
        return help->toPlainText().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts).toVector();
    };
    EXPECT_EQ(shown(), QList<QString>(words.at("Index").begin(), words.at("Index").end()));
    for (const auto &[heading, expected] : words) {
        if (heading == "Index") continue;
        SCOPED_TRACE(heading);
        click_text(*help, QString::fromStdString(heading));
        ASSERT_EQ(win::help_view()->sections[win::help_view()->open].heading, heading);
        std::vector<QString> want{"Index"}; // the way back
        want.insert(want.end(), expected.begin(), expected.end());
        EXPECT_EQ(shown(), QList<QString>(want.begin(), want.end()));
        click_text(*help, "Index");
        ASSERT_EQ(win::help_view()->open, win::help_view()->index);
    }
}

// The profile section: its table keeps its columns, in a fixed-pitch font, unwrapped in a
// narrow window that scrolls sideways, and its paragraphs are flowed by the window.
TEST_F(QtFrontEndDialogs, HelpBlocksKeepTheirColumnsAndParagraphsFlow) {
    const std::string file = std::string(TG_SOURCE_DIR) + "/resources/trafgram.hlp";
    ASSERT_TRUE(WinHelp(hwnd_, file.c_str(), HELP_INDEX, 0));
    QTextBrowser *help = front_->help_widget();
    ASSERT_TRUE(help && QTest::qWaitForWindowExposed(help));
    click_text(*help, "The profile file trafgram.ini");
    help->resize(260, help->height());
    pump([&] { return help->width() == 260; });
    QTest::qWait(1);
    save_picture(help, "qt_help_profile" + scale_tag() + ".png");

    // The table's lines: a key, blanks, its meaning.
    QTextDocument *doc = help->document();
    std::vector<int> second;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QString t = b.text();
        static const QRegularExpression row(
            "^  (Vector|Scale01\\.\\.04|DosSynchro|SamplingTime|RefreshTime|SizeX|SizeY|NbrTrace)( "
            "+)");
        const auto m = row.match(t);
        if (!m.hasMatch()) continue;
        SCOPED_TRACE(t.toStdString());
        EXPECT_EQ(b.layout()->lineCount(), 1) << "unwrapped";
        QTextCursor c(b);
        c.setPosition(b.position() + int(m.capturedEnd(2)));
        second.push_back(help->cursorRect(c).x());
        EXPECT_TRUE(QFontInfo(c.charFormat().font()).fixedPitch());
    }
    ASSERT_EQ(second.size(), 8u);
    for (const int x : second)
        EXPECT_EQ(x, second.front()) << "the second column's x";
    EXPECT_GT(help->horizontalScrollBar()->maximum(), 0) << "wider than the window: it scrolls";

    // The first paragraph's hard line break is a space, and the window breaks its lines.
    const int at = find_in(*help, "working directory, section [Trafgram], and writes");
    ASSERT_GE(at, 0) << "the file's line break within the paragraph is a space";
    const QTextBlock para = doc->findBlock(at);
    EXPECT_GT(para.layout()->lineCount(), 2);
    for (int i = 0; i < para.layout()->lineCount(); ++i)
        EXPECT_LE(para.layout()->lineAt(i).naturalTextWidth(), help->viewport()->width());
    EXPECT_FALSE(QFontInfo(QTextCursor(para).charFormat().font()).fixedPitch());
}

// The driver list, closed, tells the interface of the entry it shows, as its entries do.
TEST_F(QtFrontEndDialogs, ClosedDriverListTellsItsEntrysInterface) {
    front_->set_vector_notes([](std::uint8_t v) -> std::string {
        return v == 0x60   ? "sim (sim driver, machine.ini:2)"
               : v == 0x61 ? "lo (linux driver, machine.ini:3)"
                           : "";
    });
    const auto tip_shown = [](QWidget *w) {
        QHelpEvent e(QEvent::ToolTip, w->rect().center(), w->mapToGlobal(w->rect().center()));
        QCoreApplication::sendEvent(w, &e);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QComboBox *list = nullptr;
    run_dialog("DIALOG_1", {[&](HWND) {
                                auto [view, dw] = open_dialog();
                                list = qobject_cast<QComboBox *>(control(view, 101));
                                ASSERT_TRUE(list);
                                ASSERT_TRUE(QTest::qWaitForWindowExposed(dw));
                                EXPECT_EQ(list->currentText(), "Vector 60");
                                EXPECT_EQ(list->toolTip(), "sim (sim driver, machine.ini:2)");
                                EXPECT_EQ(tip_shown(list), "sim (sim driver, machine.ini:2)");
                                list->setFocus(Qt::TabFocusReason);
                                QTest::keyClick(list, Qt::Key_Down);
                            },
                            [&](HWND dlg) {
                                EXPECT_EQ(SendDlgItemMessage(dlg, 101, CB_GETCURSEL, 0, 0), 1);
                                EXPECT_EQ(list->currentText(), "Vector 61");
                                EXPECT_EQ(list->toolTip(), "lo (linux driver, machine.ini:3)");
                                EXPECT_EQ(tip_shown(list), "lo (linux driver, machine.ini:3)");
                                QToolTip::hideText();
                            }});
}

// The room a control's text needs beside it: a radio button's or check box's indicator and
// its spacing, a push button's frame.
int text_chrome(const QWidget &w, fe::ControlKind kind) {
    const QStyle *st = w.style();
    switch (kind) {
    case fe::ControlKind::Radio:
        return st->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, &w) +
               st->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, &w);
    case fe::ControlKind::Check:
        return st->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &w) +
               st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &w);
    case fe::ControlKind::Button:
        return 2 * st->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &w);
    default:
        return 0;
    }
}

// Run by ctest at the scales 1, 1.5, 2, 2.5 and 3: every text of the program's dialogs is
// drawn in the dialog font itself, not condensed, whole, with a pixel free before the edge of
// its control (where a frame may stand) or the dialog.
TEST_F(QtFrontEndDialogs, LabelsFitWithoutCondensing) {
    for (const char *templ : {"DIALOG_1", "DIALOG_2"}) {
        std::vector<std::string> bad;
        run_dialog(
            templ, {[&](HWND) {
                auto [view, dw] = open_dialog();
                ASSERT_TRUE(dw);
                save_picture(dw, std::string("qt_") + templ + "_labels" + scale_tag() + ".png");
                const QFont font = fe::dialog_font();
                for (const fe::ControlView &c : view.controls) {
                    if (c.kind != fe::ControlKind::Button && c.kind != fe::ControlKind::Radio &&
                        c.kind != fe::ControlKind::Check && c.kind != fe::ControlKind::Static)
                        continue;
                    const QString text = QString::fromLatin1(fe::without_mnemonic(c.text));
                    if (text.trimmed().isEmpty()) continue;
                    QWidget *w = front_->control_widget(view.hwnd, c.hwnd);
                    ASSERT_TRUE(w);
                    const int need =
                        QFontMetrics(font).horizontalAdvance(text) + text_chrome(*w, c.kind);
                    const std::string what =
                        c.text + ": " + std::to_string(need) + " in " + std::to_string(w->width());
                    if (w->font().stretch() != font.stretch() ||
                        w->font().pointSizeF() != font.pointSizeF())
                        bad.push_back(what + " condensed");
                    else if (need + 2 > w->width())
                        bad.push_back(what);
                    else if (w->x() + need + 2 > dw->width())
                        bad.push_back(what + " past the dialog's edge");
                }
            }});
        EXPECT_TRUE(bad.empty()) << templ << ": " << ::testing::PrintToString(bad);
    }
}

// ---------------------------------------------------------------------------------------
// The real program on an X server: its windows are found and closed as a window manager
// does, through the server.

// A connection to the server that DISPLAY names; empty without one.
class XServer {
  public:
    XServer() {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d) return;
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) {
            xcb_disconnect(c_);
            c_ = nullptr;
            return;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        pid_ = atom("_NET_WM_PID");
        protocols_ = atom("WM_PROTOCOLS");
        delete_ = atom("WM_DELETE_WINDOW");
    }
    ~XServer() {
        if (c_) xcb_disconnect(c_);
    }
    explicit operator bool() const { return c_ != nullptr; }

    struct Top {
        xcb_window_t id = 0;
        std::string name;
        QRect rect; // on the root
    };
    // The mapped top-level windows of a process, as the server has them.
    std::vector<Top> windows_of(pid_t pid) {
        std::vector<Top> out;
        auto *tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        if (!tree) return out;
        const xcb_window_t *kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t w = kids[i];
            auto *attr =
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
            const bool mapped = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attr);
            if (!mapped || property_card(w, pid_) != std::uint32_t(pid)) continue;
            Top t{w, property_text(w, XCB_ATOM_WM_NAME), {}};
            if (auto *g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr)) {
                t.rect = QRect(g->x, g->y, g->width, g->height);
                free(g);
            }
            out.push_back(t);
        }
        free(tree);
        return out;
    }
    // What a window manager sends when the user closes a window.
    void close(xcb_window_t w) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = protocols_;
        e.data.data32[0] = delete_;
        e.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&e));
        xcb_flush(c_);
    }

  private:
    xcb_atom_t atom(const char *name) {
        auto *r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }
    std::uint32_t property_card(xcb_window_t w, xcb_atom_t a) {
        auto *r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, a, XCB_ATOM_CARDINAL, 0, 1),
                                         nullptr);
        std::uint32_t v = 0;
        if (r && xcb_get_property_value_length(r) == 4)
            std::memcpy(&v, xcb_get_property_value(r), 4);
        free(r);
        return v;
    }
    std::string property_text(xcb_window_t w, xcb_atom_t a) {
        auto *r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, a, XCB_ATOM_ANY, 0, 256),
                                         nullptr);
        std::string v;
        if (r)
            v.assign(static_cast<const char *>(xcb_get_property_value(r)),
                     std::size_t(xcb_get_property_value_length(r)));
        free(r);
        return v;
    }

    xcb_connection_t *c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t pid_ = 0, protocols_ = 0, delete_ = 0;
};

// The program started in a folder of the test's, on the test's display; killed if the test
// leaves it running.
class Program {
  public:
    explicit Program(const std::filesystem::path &dir) {
        const std::string program = std::string(TG_BINARY_DIR) + "/trafgram";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        char *const argv[] = {const_cast<char *>(program.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Program() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // True once the process has ended (it is reaped).
    bool ended() {
        if (!ended_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return ended_;
    }
    int status() const { return status_; }

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// Waits for cond(), asking every millisecond; false at the limit.
bool within(milliseconds limit, const std::function<bool()> &cond) {
    const auto end = Clock::now() + limit;
    while (!cond()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// A UDP port on the loopback interface that takes requests and never answers them, as an
// agent behind a firewall that drops them.
class SilentPort {
  public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A folder with a machine file of a simulated driver, a remote one that never answers and
// the loopback interface's.
struct MachineFolder {
    tg_test::TempDir dir;
    SilentPort agent;
    MachineFolder() {
        const auto file = dir.path() / "machine.ini";
        std::ofstream(file) << "[drivers]\n60=sim rx_frames=1000 rx_bytes=64000\n"
                            << "61=snmp host=127.0.0.1 port=" << agent.port()
                            << " if=eth0 community=public\n"
                            << "62=linux lo\n";
        ::chmod(file.c_str(), 0600); // it holds a community
    }
};

// The program's start-up box answered as a window manager's close button answers it, which
// leaves its main window; nullopt when it did not come.
std::optional<XServer::Top> main_window_of(XServer &x, Program &p) {
    std::optional<XServer::Top> main;
    std::vector<xcb_window_t> answered;
    within(milliseconds(10'000), [&] {
        if (p.ended()) return true;
        const auto tops = x.windows_of(p.pid());
        if (tops.size() == 1 && !answered.empty()) main = tops.front();
        if (tops.size() >= 2 &&
            std::find(answered.begin(), answered.end(), tops.back().id) == answered.end()) {
            x.close(tops.back().id);
            answered.push_back(tops.back().id);
        }
        return main.has_value();
    });
    return main;
}

TEST(TrafgramOnX11, EndsWithin200msOfItsWindowClosing) {
    XServer x;
    if (!x || qgetenv("QT_QPA_PLATFORM") != "xcb")
        GTEST_SKIP() << "runs on an X server of its own (ctest's x11.TrafgramOnX11)";
    MachineFolder folder;
    ASSERT_GT(folder.agent.port(), 0);
    Program p(folder.dir.path());
    ASSERT_GT(p.pid(), 0);
    const auto main = main_window_of(x, p);
    ASSERT_TRUE(main) << "no main window came";
    // Running for a while: the remote driver's poller is waiting in a request by now.
    std::this_thread::sleep_for(milliseconds(700));
    const auto closed = Clock::now();
    x.close(main->id);
    ASSERT_TRUE(within(milliseconds(5000), [&] { return x.windows_of(p.pid()).empty(); }));
    const auto gone = Clock::now();
    ASSERT_TRUE(within(milliseconds(5000), [&] { return p.ended(); }));
    const auto ended = Clock::now();
    const auto ms = [](auto d) { return std::chrono::duration_cast<milliseconds>(d).count(); };
    std::printf("close to window gone %lld ms, window gone to process ended %lld ms\n",
                (long long)ms(gone - closed), (long long)ms(ended - gone));
    EXPECT_LE(ms(ended - gone), 200);
    EXPECT_TRUE(WIFEXITED(p.status())) << p.status();
}

// The windows of instances open together cascade as the platform placed new windows, one
// caption and frame apart; a place left free is taken again.
TEST(TrafgramOnX11, ASecondInstanceOpensCascadedFromTheFirst) {
    XServer x;
    if (!x || qgetenv("QT_QPA_PLATFORM") != "xcb")
        GTEST_SKIP() << "runs on an X server of its own (ctest's x11.TrafgramOnX11)";
    tg_test::TempDir folder;
    std::ofstream(folder.path() / "machine.ini") << "[drivers]\n60=sim rx_frames=10\n";
    const QByteArray had = qgetenv("XDG_RUNTIME_DIR"), had_tmp = qgetenv("TMPDIR");
    // The session's runtime folder, and where a session has none, the temporary folder.
    for (const bool session : {true, false}) {
        SCOPED_TRACE(session ? "XDG_RUNTIME_DIR" : "TMPDIR");
        tg_test::TempDir runtime;
        ::chmod(runtime.path().c_str(), 0700);
        if (session) {
            qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.str()));
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
            qputenv("TMPDIR", QByteArray::fromStdString(runtime.str()));
        }
        const auto start = [&](std::unique_ptr<Program> &p) {
            p = std::make_unique<Program>(folder.path());
            return main_window_of(x, *p);
        };
        std::unique_ptr<Program> first, second, third;
        const auto a = start(first);
        const auto b = start(second);
        ASSERT_TRUE(a && b);
        const int step = 20 + 4; // the caption's height and the frame's
        EXPECT_EQ(b->rect.topLeft(), a->rect.topLeft() + QPoint(step, step));
        // The first goes; the next instance takes its place.
        x.close(a->id);
        ASSERT_TRUE(within(milliseconds(5000), [&] { return first->ended(); }));
        const auto c = start(third);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->rect.topLeft(), a->rect.topLeft());
    }
    const auto put_back = [](const char *name, const QByteArray &value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    put_back("XDG_RUNTIME_DIR", had);
    put_back("TMPDIR", had_tmp);
}

} // namespace
