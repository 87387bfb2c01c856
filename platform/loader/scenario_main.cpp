// scenario_main.cpp  The scenario runner: the real program on the headless front end and the
// emulated machine, on virtual time, driven one step per script line; it prints a transcript.
// The script's verbs are described in docs/scenario.md.
#include "bridge/pkt_wlib.h"
#include "measure/mesure.h"
#include "platform/dos/machine.h"
#include "platform/frontend/headless.h"
#include "platform/machine/layout.h"
#include "platform/win/context.h"
#include "platform/win/gdi.h"
#include "platform/win/user_host.h"
#include "resources/resources.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using platform::frontend::Headless;

namespace {

struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A text in double quotes with C escapes.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char b[8];
                std::snprintf(b, sizeof b, "\\x%02x", c);
                out += b;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

std::string escaped_newlines(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> w;
    std::istringstream in(line);
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

std::string hex(unsigned v, int digits = 2) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

std::string num(double d) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", d);
    return b;
}

// "HH:MM:SS.hh" in milliseconds of the day.
std::optional<std::uint32_t> time_of_day(const std::string &s) {
    unsigned h, m, sec, hh;
    char tail;
    if (std::sscanf(s.c_str(), "%u:%u:%u.%u%c", &h, &m, &sec, &hh, &tail) != 4) return std::nullopt;
    if (h > 23 || m > 59 || sec > 59 || hh > 99) return std::nullopt;
    return ((h * 60 + m) * 60 + sec) * 1000 + hh * 10;
}

long number(const std::string &s, int base = 10) {
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, base);
    if (s.empty() || *end) throw ScriptError("\"" + s + "\" is not a number");
    return v;
}

const std::map<std::string, INT> kScrollCodes = {
    {"lineup", SB_LINEUP},   {"linedown", SB_LINEDOWN},         {"pageup", SB_PAGEUP},
    {"pagedown", SB_PAGEDOWN}, {"thumbposition", SB_THUMBPOSITION}, {"thumbtrack", SB_THUMBTRACK},
    {"top", SB_TOP},         {"bottom", SB_BOTTOM},             {"endscroll", SB_ENDSCROLL},
};

// Counter names of the driver verb: the machine file's and the statistics record's.
std::optional<platform::drivers::SimCounter> counter_named(const std::string &name) {
    using platform::drivers::SimCounter;
    static const std::map<std::string, SimCounter> aliases = {
        {"packets_in", SimCounter::RxFrames}, {"packets_out", SimCounter::TxFrames},
        {"bytes_in", SimCounter::RxBytes},    {"bytes_out", SimCounter::TxBytes},
        {"errors_in", SimCounter::RxErrors},  {"errors_out", SimCounter::TxErrors},
        {"packets_lost", SimCounter::Lost},
    };
    if (auto c = platform::drivers::sim_counter_by_name(name)) return c;
    auto it = aliases.find(name);
    if (it != aliases.end()) return it->second;
    return std::nullopt;
}

class Runner {
  public:
    Runner(std::vector<std::string> lines, fs::path invoked_in)
        : lines_(std::move(lines)), here_(std::move(invoked_in)) {}

    int run();

  private:
    const std::string &line() const { return lines_[pc_]; }
    [[noreturn]] void fail(const std::string &why) const { throw ScriptError(why); }
    void echo() const { std::cout << "> " << lines_[pc_] << "\n"; }
    std::vector<std::string> block(); // lines up to "end"
    void before_start(const std::vector<std::string> &w);
    void start();
    void step(Headless &s);        // the next lines, up to one that gives input
    bool perform(Headless &s, const std::vector<std::string> &w); // true: input given
    bool immediate(const std::vector<std::string> &w);             // verbs that need no program
    void show();
    fs::path out_path(const std::string &name) const { return fs::absolute(here_ / name); }

    std::vector<std::string> lines_;
    std::size_t pc_ = 0;
    fs::path here_, work_;
    std::string machine_text_;
    bool have_machine_ = false;
    std::optional<std::uint32_t> clock_at_;
    std::vector<std::pair<std::string, std::string>> files_;
    platform::dos::VirtualClock clock_;
    std::unique_ptr<platform::machine::MachineSetup> setup_;
    Headless *screen_ = nullptr;
    bool started_ = false, ended_ = false;
    int exit_code_ = 0;
};

std::vector<std::string> Runner::block() {
    std::vector<std::string> out;
    for (++pc_; pc_ < lines_.size(); ++pc_) {
        std::cout << "> " << lines_[pc_] << "\n";
        if (split(lines_[pc_]) == std::vector<std::string>{"end"}) return out;
        out.push_back(lines_[pc_]);
    }
    fail("no \"end\" for the block");
}

bool Runner::immediate(const std::vector<std::string> &w) {
    const std::string &v = w[0];
    if (v == "show") {
        if (w.size() != 1) fail("show takes nothing");
        show();
    } else if (v == "clock") {
        if (w.size() != 2) fail("clock HH:MM:SS.hh");
        auto t = time_of_day(w[1]);
        if (!t) fail("clock HH:MM:SS.hh");
        clock_.set_time_of_day(*t);
    } else if (v == "cat") {
        if (w.size() != 2) fail("cat NAME");
        std::ifstream in(work_ / w[1], std::ios::binary);
        if (!in) {
            std::cout << "(no file " << w[1] << ")\n";
        } else {
            std::string l;
            while (std::getline(in, l)) std::cout << "| " << l << "\n";
        }
    } else if (v == "driver") {
        if (w.size() < 3) fail("driver VECTOR set COUNTER=N | rate COUNTER=N | fail | ok");
        auto vec = std::uint8_t(number(w[1], 16));
        auto *sim = setup_ ? setup_->sim_on(vec) : nullptr;
        if (!sim) fail("no simulated driver on vector " + w[1]);
        if (w[2] == "fail" && w.size() == 3) {
            sim->set_failing(true);
        } else if (w[2] == "ok" && w.size() == 3) {
            sim->set_failing(false);
        } else if ((w[2] == "set" || w[2] == "rate") && w.size() >= 4) {
            for (std::size_t i = 3; i < w.size(); ++i) {
                auto eq = w[i].find('=');
                if (eq == std::string::npos) fail("expected COUNTER=N");
                auto c = counter_named(w[i].substr(0, eq));
                if (!c) fail("unknown counter " + w[i].substr(0, eq));
                auto n = std::uint32_t(std::strtoul(w[i].substr(eq + 1).c_str(), nullptr, 10));
                if (w[2] == "set")
                    sim->set_counter(*c, n);
                else
                    sim->set_rate(*c, n);
            }
        } else {
            fail("driver VECTOR set COUNTER=N | rate COUNTER=N | fail | ok");
        }
    } else if (v == "snapshot" || v == "bitmap") {
        if (w.size() != 2) fail(v + " FILE.png");
        HBITMAP b = 0;
        if (v == "bitmap") {
            b = hBitMap;
        } else if (auto win = platform::win::window_view(hwndHome)) {
            b = win->surface;
        }
        if (!b || !platform::win::save_png(b, out_path(w[1]).string()))
            std::cout << "(no " << (v == "bitmap" ? "graph bitmap" : "window") << " to save)\n";
    } else {
        return false;
    }
    return true;
}

void Runner::before_start(const std::vector<std::string> &w) {
    const std::string &v = w[0];
    if (v == "machine") {
        if (w.size() != 1) fail("machine takes nothing; its lines follow, then end");
        std::string text;
        for (const auto &l : block()) text += l + "\n";
        machine_text_ += text;
        have_machine_ = true;
    } else if (v == "file") {
        if (w.size() != 2) fail("file NAME");
        std::string name = w[1];
        if (name.find('/') != std::string::npos || name == "." || name == "..")
            fail("a file name, without folders");
        std::string text;
        for (const auto &l : block()) text += l + "\n";
        files_.push_back({name, text});
    } else if (v == "clock") {
        if (w.size() != 2 || !time_of_day(w[1])) fail("clock HH:MM:SS.hh");
        clock_at_ = time_of_day(w[1]);
    } else {
        fail("\"" + v + "\" before start");
    }
}

void Runner::show() {
    std::cout << "chrono tmes=" << chrono.tmes << " tcumul=" << chrono.tcumul << " tafi=" << chrono.tafi
              << " Ttrace=" << chrono.Ttrace << "\n";
    std::cout << "state StateG=" << StateG << " idt=" << idt << " timer=" << TimerId << " xBmp=" << xBmp
              << " yBmp=" << yBmp << " bitmap=" << (hBitMap ? "yes" : "no") << " maxgx=" << maxgx
              << " maxgy=" << maxgy << " ofx=" << ofx << " ofy=" << ofy << "\n";
    std::cout << "settings PlugVector=" << hex(std::uint16_t(PlugVector)) << " DosSynchro=" << DosSynchro
              << " SizeX=" << SizeX << " SizeY=" << SizeY << " Nbr_Trace=" << Nbr_Trace << " SGX=" << SGX
              << " SGY=" << SGY << " tType=" << tType[0] << "," << tType[1] << "," << tType[2] << ","
              << tType[3] << "\n";
    std::cout << "conn Pconnect=" << Pconnect << " Pkt_Int=" << hex(std::uint16_t(Pkt_Int))
              << " Pkt_Index=" << Pkt_Index << " NewRecv=" << NewRecv << " OldRecv=" << OldRecv
              << " Ptoken=" << Ptoken << " Phandle=" << Phandle << " nbVect=" << nbVect << "\n";
    if (auto win = platform::win::window_view(hwndHome)) {
        std::cout << "window w=" << win->width << " h=" << win->height << " client=" << win->client_width
                  << "x" << win->client_height << " caption=" << quoted(win->caption)
                  << " frames=" << (screen_ ? screen_->frames(hwndHome) : 0) << "\n";
        for (const auto &e : platform::win::menu_items(hwndHome)) {
            if (e.item.separator) continue;
            std::cout << "menu " << e.item.id << " " << quoted(platform::frontend::without_mnemonic(e.item.text))
                      << " " << (e.item.state == MF_ENABLED ? "enabled" : "grayed") << "\n";
        }
        auto bar = [](const char *n, const platform::frontend::ScrollBarView &b) {
            std::cout << "scroll " << n << " pos=" << b.pos << " max=" << b.max
                      << (b.visible ? " shown" : " hidden") << "\n";
        };
        bar("h", win->hscroll);
        bar("v", win->vscroll);
    } else {
        std::cout << "window none\n";
    }
    for (int i = 0; i < Nbr_Trace && i < MAX_TRACE; ++i) {
        const TRACE &t = trace[i];
        std::cout << "trace " << i << " mode=" << t.mode << " max=" << num(t.max) << " min=" << num(t.min)
                  << " mes=" << t.mes << " Vflag=" << int(t.Vflag) << " status=" << t.status
                  << " Lact=" << t.Lact << " Tact=" << t.Tact << " Dlast=" << num(t.Dlast)
                  << " last_ind=" << t.last_ind << " last_ech=" << num(t.last_ech)
                  << " titre=" << quoted(t.titre) << "\n";
    }
    // The channels beyond the traces in use keep what the Parameters dialog gave them.
    for (int i = Nbr_Trace; i < 4; ++i)
        std::cout << "channel " << i << " mode=" << trace[i].mode << " max=" << num(trace[i].max)
                  << " titre=" << quoted(trace[i].titre) << "\n";
    if (setup_) {
        for (const auto &d : setup_->drivers())
            std::cout << "driver " << hex(d.vector).substr(2) << " " << d.driver->device().name()
                      << " mode=" << d.driver->device().receive_mode() << " handles=" << d.driver->open_handles()
                      << " granted=" << d.driver->granted()
                      << (d.sim && d.sim->failing() ? " failing" : "") << "\n";
        if (auto *b = setup_->bridge())
            std::cout << "bridge tokens=" << b->tokens_in_use() << "\n";
        else
            std::cout << "bridge none\n";
    }
    for (const auto &box : platform::win::open_boxes())
        std::cout << "open box " << box.caption << " " << hex(box.style) << ": " << escaped_newlines(box.text)
                  << "\n";
    for (const auto &dlg : platform::win::open_dialogs()) {
        std::cout << "open dialog " << dlg.templ << " " << quoted(dlg.caption) << "\n";
        for (const auto &c : dlg.controls) {
            if (c.id < 0) continue;
            std::cout << "control " << c.id << " " << platform::frontend::kind_name(c.kind) << " text="
                      << quoted(c.text) << (c.enabled ? " enabled" : " grayed");
            if (c.kind == platform::frontend::ControlKind::Radio || c.kind == platform::frontend::ControlKind::Check)
                std::cout << (c.checked ? " checked" : " unchecked");
            if (c.kind == platform::frontend::ControlKind::Combo || c.kind == platform::frontend::ControlKind::ListBox) {
                std::cout << " sel=" << c.selection << " entries=" << c.entries.size();
            }
            if (c.focused) std::cout << " focused";
            std::cout << "\n";
        }
    }
    auto g = platform::win::gdi_counts();
    auto u = platform::win::user_counts();
    std::cout << "objects gdi=" << g.live << " windows=" << u.windows << " timers=" << u.timers
              << " dcs=" << u.window_dcs << "\n";
}

bool Runner::perform(Headless &s, const std::vector<std::string> &w) {
    const std::string &v = w[0];
    auto refused = [] {
        std::cout << "refused\n";
        return false;
    };
    if (v == "start") fail("start twice");
    if (v == "machine" || v == "file") fail("\"" + v + "\" after start");
    if (v == "menu") {
        if (w.size() != 2) fail("menu ID");
        return s.pick_menu(UINT(number(w[1]))) || refused();
    }
    if (v == "box") {
        if (w.size() != 1) fail("box takes nothing");
        if (platform::win::open_boxes().empty()) fail("no message box is open");
        return s.answer_box() || refused();
    }
    if (v == "dialog") {
        if (w.size() < 3) fail("dialog ID set TEXT | pick INDEX | click | focus | cancel");
        if (platform::win::open_dialogs().empty()) fail("no dialog is open");
        if (w[1] == "cancel" && w.size() == 2) return s.cancel_dialog() || refused();
        INT id = INT(number(w[1]));
        if (w[2] == "set") {
            std::string text;
            std::size_t at = line().find(" set");
            if (at != std::string::npos && at + 4 < line().size()) text = line().substr(at + 5);
            return s.set_text(id, text) || refused();
        }
        if (w[2] == "pick" && w.size() == 4) return s.pick_entry(id, INT(number(w[3]))) || refused();
        if (w[2] == "click" && w.size() == 3) return s.click(id) || refused();
        if (w[2] == "focus" && w.size() == 3) return s.focus(id) || refused();
        fail("dialog ID set TEXT | pick INDEX | click | focus");
    }
    if (v == "run") {
        if (w.size() != 2 || number(w[1]) < 0) fail("run MS");
        s.run_for(std::uint64_t(number(w[1])));
        return true;
    }
    if (v == "resize") {
        if (w.size() != 3) fail("resize W H");
        return s.resize(INT(number(w[1])), INT(number(w[2]))) || refused();
    }
    if (v == "scroll") {
        if (w.size() < 3 || w.size() > 4 || (w[1] != "h" && w[1] != "v")) fail("scroll h|v CODE [POS]");
        INT code;
        auto it = kScrollCodes.find(w[2]);
        code = it != kScrollCodes.end() ? it->second : INT(number(w[2]));
        INT pos = w.size() == 4 ? INT(number(w[3])) : 0;
        return s.scroll(w[1] == "h" ? SB_HORZ : SB_VERT, code, pos) || refused();
    }
    if (v == "key") {
        if (w.size() != 2) fail("key CODE");
        return s.key(UINT(number(w[1]))) || refused();
    }
    if (v == "post") {
        if (w.size() < 3 || w.size() > 4) fail("post MESSAGE WPARAM [LPARAM]");
        PostMessage(hwndHome, UINT(number(w[1])), WPARAM(number(w[2])), w.size() == 4 ? LPARAM(number(w[3])) : 0);
        s.settle(); // the message is input of its own: let the program take it
        return true;
    }
    if (v == "close") {
        if (w.size() != 1) fail("close takes nothing");
        return s.close() || refused();
    }
    if (v == "help") {
        if (w.size() != 2 || w[1] != "close") fail("help close");
        return s.close_help() || refused();
    }
    fail("unknown verb \"" + v + "\"");
}

void Runner::step(Headless &s) {
    while (++pc_ < lines_.size()) {
        auto w = split(line());
        if (w.empty() || w[0][0] == '#') continue;
        echo();
        if (immediate(w)) continue;
        if (perform(s, w)) return;
    }
    // The script has ended: close the program as a user would.
    if (!ended_ && s.main_window()) {
        ended_ = true;
        s.close();
    }
}

void Runner::start() {
    work_ = fs::temp_directory_path() / ("trafgram-scenario-" + std::to_string(getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
    for (const auto &[name, text] : files_) std::ofstream(work_ / name, std::ios::binary) << text;
    fs::current_path(work_);
    if (clock_at_) clock_.set_time_of_day(*clock_at_);

    std::ostringstream machine_messages;
    platform::machine::Layout layout;
    if (have_machine_) {
        std::istringstream in(machine_text_);
        layout = platform::machine::read_layout(in, "machine", machine_messages);
    } else {
        layout = platform::machine::default_layout();
    }
    setup_ = std::make_unique<platform::machine::MachineSetup>(clock_, layout, machine_messages);
    std::istringstream msgs(machine_messages.str());
    for (std::string l; std::getline(msgs, l);) std::cout << "machine: " << l << "\n";

    platform::win::Context context(setup_->machine());
    Headless screen(clock_);
    screen_ = &screen;
    platform::win::set_module_resources(&TrafgramRes);
    platform::win::UserHooks hooks;
    hooks.box = [](const platform::frontend::BoxView &b) {
        std::cout << "box " << b.caption << " " << hex(b.style) << ": " << escaped_newlines(b.text) << "\n";
    };
    hooks.dialog = [](const platform::frontend::DialogView &d) {
        std::cout << "dialog " << d.templ << " " << quoted(d.caption) << "\n";
    };
    hooks.help = [](const platform::frontend::HelpView &h) {
        std::string section = h.open < h.sections.size() ? h.sections[h.open].heading : "";
        std::cout << "help " << fs::path(h.file).filename().string() << " " << quoted(section) << "\n";
    };
    platform::win::set_hooks(hooks);
    platform::win::UserScope user(screen, clock_);
    screen.set_step([this](Headless &s) { step(s); });
    started_ = true;
    exit_code_ = WINMAIN(platform::win::module_instance(), 0, const_cast<char *>(""), SW_SHOWNORMAL);
    std::cout << "exit " << exit_code_ << "\n";
    screen_ = nullptr;
    platform::win::set_hooks({});
    // What is left of the script may still look at what the program left behind.
    while (++pc_ < lines_.size()) {
        auto w = split(line());
        if (w.empty() || w[0][0] == '#') continue;
        echo();
        if (!immediate(w)) fail("\"" + w[0] + "\" after the program has ended");
    }
}

int Runner::run() {
    try {
        for (pc_ = 0; pc_ < lines_.size(); ++pc_) {
            auto w = split(line());
            if (w.empty() || w[0][0] == '#') continue;
            echo();
            if (w[0] == "start") {
                if (w.size() != 1) fail("start takes nothing");
                start();
                break;
            }
            before_start(w);
        }
        if (!started_) fail("no start");
    } catch (const ScriptError &e) {
        std::cout << "error: line " << pc_ + 1 << ": " << e.what() << "\n";
        std::cout.flush();
        std::error_code ec;
        fs::current_path(here_, ec);
        if (!work_.empty()) fs::remove_all(work_, ec);
        return 1;
    }
    std::error_code ec;
    fs::current_path(here_, ec);
    fs::remove_all(work_, ec);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trafgram-scenario SCRIPT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "trafgram-scenario: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    Runner runner(std::move(lines), fs::current_path());
    return runner.run();
}
