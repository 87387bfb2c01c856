// qt_dialogs_test.cpp  Dialogs, boxes and the help as the platform's: fixed frames above their
// owners and within their screens, help that flows its paragraphs and keeps its columns, the
// closed driver list's tooltip, labels that fit; and the real program on an X server: it ends
// at once when its window closes, and a second one opens cascaded from the first.
#include "platform/frontend/qt/qt_dialog.h"
#include "platform/frontend/qt/qt_frontend.h"
#include "platform/win/context.h"
#include "platform/win/user.h"
#include "platform/win/user_host.h"
#include "resources/resources.h"
#include "tests/test_util.h"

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
    tg_test::TempDir folder, runtime;
    ::chmod(runtime.path().c_str(), 0700);
    std::ofstream(folder.path() / "machine.ini") << "[drivers]\n60=sim rx_frames=10\n";
    const QByteArray had = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.str()));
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
    if (had.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", had);
}

} // namespace
