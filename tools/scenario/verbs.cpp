// verbs.cpp  The script's verbs, one entry each: when it may be used, its form, what it does.
#include "tools/scenario/runner.h"

#include "platform/win/gdi.h"
#include "platform/win/user_host.h"
#include "shell/trafgram.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>

namespace scenario {

namespace {

constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();
constexpr unsigned kBefore = unsigned(Phase::Before);
constexpr unsigned kRunning = unsigned(Phase::Running);
constexpr unsigned kAfterStart = Phase::Running | Phase::Ended;
constexpr unsigned kAlways = Phase::Before | Phase::Running | Phase::Ended;

// Input that a user could not give changes nothing, and the script goes on.
bool refused() {
    std::cout << "refused\n";
    return false;
}

const std::map<std::string, INT> kScrollCodes = {
    {"lineup", SB_LINEUP},
    {"linedown", SB_LINEDOWN},
    {"pageup", SB_PAGEUP},
    {"pagedown", SB_PAGEDOWN},
    {"thumbposition", SB_THUMBPOSITION},
    {"thumbtrack", SB_THUMBTRACK},
    {"top", SB_TOP},
    {"bottom", SB_BOTTOM},
    {"endscroll", SB_ENDSCROLL},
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

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const auto &l : lines)
        text += l + "\n";
    return text;
}

// Before start.

bool machine(Runner &r, const Args &) {
    // Its lines may hold secrets, as a machine file's may.
    platform::machine::keep_secrets_from_dumps();
    r.add_machine_text(joined(r.block()));
    return false;
}

bool file(Runner &r, const Args &a) {
    const std::string &name = a[1];
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        r.fail("a file name, without folders");
    r.add_file(name, joined(r.block()));
    return false;
}

bool start(Runner &r, const Args &) {
    r.start();
    return false;
}

bool clock(Runner &r, const Args &a) {
    auto t = time_of_day(a[1]);
    if (!t) a.bad();
    r.clock().set_time_of_day(*t);
    return false;
}

// Input to the running program.

bool menu(Runner &r, const Args &a) {
    return r.screen().pick_menu(UINT(number(a[1]))) || refused();
}

bool box(Runner &r, const Args &) {
    if (platform::win::open_boxes().empty()) r.fail("no message box is open");
    return r.screen().answer_box() || refused();
}

// Enter, Escape, Tab and Shift+Tab in the open dialog, wherever its focus is.
bool dialog_key(Runner &r, const Args &a) {
    if (a.count() != 2) a.bad();
    static const std::map<std::string, std::pair<UINT, bool>> keys = {
        {"enter", {VK_RETURN, false}},
        {"escape", {VK_ESCAPE, false}},
        {"tab", {VK_TAB, false}},
        {"shift-tab", {VK_TAB, true}},
    };
    const auto it = keys.find(a[2]);
    if (it == keys.end()) a.bad();
    if (platform::win::open_dialogs().empty()) r.fail("no dialog is open");
    return r.screen().dialog_key(it->second.first, it->second.second) || refused();
}

bool dialog(Runner &r, const Args &a) {
    bool cancel = a.count() == 1 && a[1] == "cancel";
    if (a.count() < 2 && !cancel) a.bad();
    if (platform::win::open_dialogs().empty()) r.fail("no dialog is open");
    auto &s = r.screen();
    if (cancel) return s.cancel_dialog() || refused();
    if (a[1] == "key") return dialog_key(r, a);
    INT id = INT(number(a[1]));
    const std::string &form = a[2];
    if (form == "set") {
        // The rest of the line after "set ", blanks and all.
        std::string text;
        std::size_t at = a.line.find(" set");
        if (at != std::string::npos && at + 4 < a.line.size()) text = a.line.substr(at + 5);
        return s.set_text(id, text) || refused();
    }
    if (form == "pick" && a.count() == 3) return s.pick_entry(id, INT(number(a[3]))) || refused();
    if (form == "click" && a.count() == 2) return s.click(id) || refused();
    if (form == "focus" && a.count() == 2) return s.focus(id) || refused();
    a.bad();
}

bool run(Runner &r, const Args &a) {
    long ms = number(a[1]);
    if (ms < 0) a.bad();
    r.screen().run_for(std::uint64_t(ms));
    return true;
}

bool resize(Runner &r, const Args &a) {
    return r.screen().resize(INT(number(a[1])), INT(number(a[2]))) || refused();
}

bool scroll(Runner &r, const Args &a) {
    if (a[1] != "h" && a[1] != "v") a.bad();
    auto it = kScrollCodes.find(a[2]);
    INT code = it != kScrollCodes.end() ? it->second : INT(number(a[2]));
    INT pos = a.count() == 3 ? INT(number(a[3])) : 0;
    return r.screen().scroll(a[1] == "h" ? SB_HORZ : SB_VERT, code, pos) || refused();
}

bool key(Runner &r, const Args &a) {
    if (a.count() == 2 && a[2] != "alt") a.bad();
    const UINT vk = UINT(number(a[1]));
    return (a.count() == 2 ? r.screen().menu_key(vk) : r.screen().key(vk)) || refused();
}

bool post(Runner &r, const Args &a) {
    auto &s = r.screen();
    PostMessage(hwndHome, UINT(number(a[1])), WPARAM(number(a[2])),
                a.count() == 3 ? LPARAM(number(a[3])) : 0);
    s.settle(); // the message is input of its own: let the program take it
    return true;
}

bool help(Runner &r, const Args &a) {
    if (a[1] != "close") a.bad();
    return r.screen().close_help() || refused();
}

bool close(Runner &r, const Args &) {
    return r.screen().close() || refused();
}

// At any time after start.

bool driver(Runner &r, const Args &a) {
    auto vec = std::uint8_t(number(a[1], 16));
    auto *sim = r.setup() ? r.setup()->sim_on(vec) : nullptr;
    if (!sim) r.fail("no simulated driver on vector " + a[1]);
    const std::string &form = a[2];
    if (form == "fail" && a.count() == 2) {
        sim->set_failing(true);
    } else if (form == "ok" && a.count() == 2) {
        sim->set_failing(false);
    } else if ((form == "set" || form == "rate") && a.count() >= 3) {
        for (std::size_t i = 3; i <= a.count(); ++i) {
            auto eq = a[i].find('=');
            if (eq == std::string::npos) r.fail("expected COUNTER=N");
            auto c = counter_named(a[i].substr(0, eq));
            if (!c) r.fail("unknown counter " + a[i].substr(0, eq));
            auto n = std::uint32_t(std::strtoul(a[i].substr(eq + 1).c_str(), nullptr, 10));
            if (form == "set")
                sim->set_counter(*c, n);
            else
                sim->set_rate(*c, n);
        }
    } else {
        a.bad();
    }
    return false;
}

bool show(Runner &r, const Args &a) {
    if (a.count() == 0) {
        r.show();
        return false;
    }
    // show SECTION [INDEX] ...: each section asked for, in the order asked.
    for (std::size_t i = 1; i <= a.count(); ++i) {
        const auto &sections = show_sections();
        auto s = std::find_if(sections.begin(), sections.end(),
                              [&](const ShowSection &x) { return x.name == a[i]; });
        if (s == sections.end()) a.bad();
        int index = -1;
        if (s->indexed && i < a.count() && !a[i + 1].empty() &&
            a[i + 1].find_first_not_of("0123456789") == std::string::npos)
            index = std::stoi(a[++i]);
        s->print(r, index);
    }
    return false;
}

bool snapshot(Runner &r, const Args &a) {
    auto win = platform::win::window_view(hwndHome);
    if (!win || !platform::win::save_png(win->surface, r.out_path(a[1]).string()))
        std::cout << "(no window to save)\n";
    return false;
}

bool bitmap(Runner &r, const Args &a) {
    if (!hBitMap || !platform::win::save_png(hBitMap, r.out_path(a[1]).string()))
        std::cout << "(no graph bitmap to save)\n";
    return false;
}

bool cat(Runner &r, const Args &a) {
    std::ifstream in(r.work_dir() / a[1], std::ios::binary);
    if (!in) {
        std::cout << "(no file " << a[1] << ")\n";
        return false;
    }
    for (std::string l; std::getline(in, l);)
        std::cout << "| " << l << "\n";
    return false;
}

constexpr Verb kVerbs[] = {
    {"machine", kBefore, "machine takes nothing; its lines follow, then end", 0, 0, machine},
    {"file", kBefore, "file NAME", 1, 1, file},
    {"start", kBefore, "start takes nothing", 0, 0, start},
    {"clock", kAlways, "clock HH:MM:SS.hh", 1, 1, clock},

    {"menu", kRunning, "menu ID", 1, 1, menu},
    {"box", kRunning, "box takes nothing", 0, 0, box},
    {"dialog", kRunning, "dialog ID set TEXT | pick INDEX | click | focus | cancel | key KEY", 1,
     kAny, dialog},
    {"run", kRunning, "run MS", 1, 1, run},
    {"resize", kRunning, "resize W H", 2, 2, resize},
    {"scroll", kRunning, "scroll h|v CODE [POS]", 2, 3, scroll},
    {"key", kRunning, "key CODE [alt]", 1, 2, key},
    {"post", kRunning, "post MESSAGE WPARAM [LPARAM]", 2, 3, post},
    {"help", kRunning, "help close", 1, 1, help},
    {"close", kRunning, "close takes nothing", 0, 0, close},

    {"driver", kAfterStart, "driver VECTOR set COUNTER=N | rate COUNTER=N | fail | ok", 2, kAny,
     driver},
    {"show", kAfterStart,
     "show [chrono|state|settings|conn|window|trace [N]|machine|dialogs|objects|focus ...]", 0,
     kAny, show},
    {"snapshot", kAfterStart, "snapshot FILE.png", 1, 1, snapshot},
    {"bitmap", kAfterStart, "bitmap FILE.png", 1, 1, bitmap},
    {"cat", kAfterStart, "cat NAME", 1, 1, cat},
};

} // namespace

const Verb *find_verb(std::string_view name) {
    for (const Verb &v : kVerbs)
        if (v.name == name) return &v;
    return nullptr;
}

} // namespace scenario
