// show.cpp  The verb show: the program's state, one object per line, whole or by section.
#include "tools/scenario/runner.h"

#include "bridge/pkt_wlib.h"
#include "measure/mesure.h"
#include "platform/win/gdi.h"
#include "platform/win/user_host.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"

#include <iostream>
#include <sstream>

namespace scenario {

namespace {

void show_window(platform::frontend::Headless *screen) {
    auto win = platform::win::window_view(hwndHome);
    if (!win) {
        std::cout << "window none\n";
        return;
    }
    std::cout << "window w=" << win->width << " h=" << win->height
              << " client=" << win->client_width << "x" << win->client_height
              << " caption=" << quoted(win->caption)
              << " frames=" << (screen ? screen->frames(hwndHome) : 0) << "\n";
    for (const auto &e : platform::win::menu_items(hwndHome)) {
        if (e.item.separator) continue;
        std::cout << "menu " << e.item.id << " "
                  << quoted(platform::frontend::without_mnemonic(e.item.text)) << " "
                  << (e.item.state == MF_ENABLED ? "enabled" : "grayed") << "\n";
    }
    auto bar = [](const char *n, const platform::frontend::ScrollBarView &b) {
        std::cout << "scroll " << n << " pos=" << b.pos << " max=" << b.max
                  << (b.visible ? " shown" : " hidden") << "\n";
    };
    bar("h", win->hscroll);
    bar("v", win->vscroll);
}

// One trace, or every trace in use and then the channels beyond them, which keep what the
// Parameters dialog gave them.
void show_traces(int only) {
    for (int i = 0; i < Nbr_Trace && i < MAX_TRACE; ++i) {
        if (only >= 0 && i != only) continue;
        const TRACE &t = trace[i];
        std::cout << "trace " << i << " mode=" << t.mode << " max=" << num(t.max)
                  << " min=" << num(t.min) << " mes=" << t.mes << " Vflag=" << int(t.Vflag)
                  << " status=" << t.status << " Lact=" << t.Lact << " Tact=" << t.Tact
                  << " Dlast=" << num(t.Dlast) << " last_ind=" << t.last_ind
                  << " last_ech=" << num(t.last_ech) << " titre=" << quoted(t.titre) << "\n";
    }
    if (only >= 0) return;
    for (int i = Nbr_Trace; i < 4; ++i)
        std::cout << "channel " << i << " mode=" << trace[i].mode << " max=" << num(trace[i].max)
                  << " titre=" << quoted(trace[i].titre) << "\n";
}

void show_machine(platform::machine::MachineSetup *setup) {
    if (!setup) return;
    for (const auto &d : setup->drivers())
        std::cout << "driver " << hex(d.vector).substr(2) << " " << d.driver->device().name()
                  << " mode=" << d.driver->device().receive_mode()
                  << " handles=" << d.driver->open_handles() << " granted=" << d.driver->granted()
                  << (d.sim && d.sim->failing() ? " failing" : "") << "\n";
    if (auto *b = setup->bridge())
        std::cout << "bridge tokens=" << b->tokens_in_use() << "\n";
    else
        std::cout << "bridge none\n";
}

void show_boxes_and_dialogs() {
    using platform::frontend::ControlKind;
    for (const auto &box : platform::win::open_boxes())
        std::cout << "open box " << box.caption << " " << hex(box.style) << ": "
                  << escaped_newlines(box.text) << "\n";
    for (const auto &dlg : platform::win::open_dialogs()) {
        std::cout << "open dialog " << dlg.templ << " " << quoted(dlg.caption) << "\n";
        for (const auto &c : dlg.controls) {
            if (c.id < 0) continue;
            std::cout << "control " << c.id << " " << platform::frontend::kind_name(c.kind)
                      << " text=" << quoted(c.text) << (c.enabled ? " enabled" : " grayed");
            if (c.kind == ControlKind::Radio || c.kind == ControlKind::Check)
                std::cout << (c.checked ? " checked" : " unchecked");
            if (c.kind == ControlKind::Combo || c.kind == ControlKind::ListBox)
                std::cout << " sel=" << c.selection << " entries=" << c.entries.size();
            if (c.focused) std::cout << " focused";
            std::cout << "\n";
        }
    }
}

// What has the keyboard: the focused control of the open dialog and the button Enter presses
// there, or the window and its menu bar as the keyboard works it.
void show_focus() {
    using platform::frontend::without_mnemonic;
    const HWND focus = platform::win::focus_window();
    const auto dialogs = platform::win::open_dialogs();
    if (!dialogs.empty()) {
        std::string focused = "none", button = "none";
        for (const auto &c : dialogs.back().controls) {
            std::ostringstream named_as;
            named_as << c.id << " " << platform::frontend::kind_name(c.kind) << " "
                     << quoted(without_mnemonic(c.text));
            const std::string named = named_as.str();
            if (c.hwnd == focus) focused = named;
            if (c.is_default) button = named;
        }
        std::cout << "focus: " << focused << " default: " << button << "\n";
        return;
    }
    const auto win = platform::win::window_view(hwndHome);
    if (!win) {
        std::cout << "focus: none\n";
        return;
    }
    std::cout << "focus: ";
    if (focus == hwndHome)
        std::cout << "window " << quoted(win->caption);
    else
        std::cout << "none";
    const auto track = platform::win::menu_track(hwndHome);
    std::cout << " menu: ";
    if (track.popup < 0 || track.popup >= int(win->menu.size())) {
        std::cout << "none\n";
        return;
    }
    const auto &popup = win->menu[std::size_t(track.popup)];
    std::cout << quoted(without_mnemonic(popup.text));
    if (track.open) {
        std::cout << " open";
        if (track.item >= 0 && track.item < int(popup.items.size()))
            std::cout << " " << quoted(without_mnemonic(popup.items[std::size_t(track.item)].text));
    }
    std::cout << "\n";
}

void show_chrono() {
    std::cout << "chrono tmes=" << chrono.tmes << " tcumul=" << chrono.tcumul
              << " tafi=" << chrono.tafi << " Ttrace=" << chrono.Ttrace << "\n";
}

void show_state() {
    std::cout << "state StateG=" << StateG << " idt=" << idt << " timer=" << TimerId
              << " xBmp=" << xBmp << " yBmp=" << yBmp << " bitmap=" << (hBitMap ? "yes" : "no")
              << " maxgx=" << maxgx << " maxgy=" << maxgy << " ofx=" << ofx << " ofy=" << ofy
              << "\n";
}

void show_settings() {
    std::cout << "settings PlugVector=" << hex(std::uint16_t(PlugVector))
              << " DosSynchro=" << DosSynchro << " SizeX=" << SizeX << " SizeY=" << SizeY
              << " Nbr_Trace=" << Nbr_Trace << " SGX=" << SGX << " SGY=" << SGY
              << " tType=" << tType[0] << "," << tType[1] << "," << tType[2] << "," << tType[3]
              << "\n";
}

void show_conn() {
    std::cout << "conn Pconnect=" << Pconnect << " Pkt_Int=" << hex(std::uint16_t(Pkt_Int))
              << " Pkt_Index=" << Pkt_Index << " NewRecv=" << NewRecv << " OldRecv=" << OldRecv
              << " Ptoken=" << Ptoken << " Phandle=" << Phandle << " nbVect=" << nbVect << "\n";
}

void show_objects() {
    auto g = platform::win::gdi_counts();
    auto u = platform::win::user_counts();
    std::cout << "objects gdi=" << g.live << " windows=" << u.windows << " timers=" << u.timers
              << " dcs=" << u.window_dcs << "\n";
}

} // namespace

// The sections of `show`, in the order a whole show prints them.
const std::vector<ShowSection> &show_sections() {
    static const std::vector<ShowSection> table = {
        {"chrono", [](Runner &, int) { show_chrono(); }},
        {"state", [](Runner &, int) { show_state(); }},
        {"settings", [](Runner &, int) { show_settings(); }},
        {"conn", [](Runner &, int) { show_conn(); }},
        {"window", [](Runner &r, int) { show_window(r.headless()); }},
        {"trace", [](Runner &, int n) { show_traces(n); }, true},
        {"machine", [](Runner &r, int) { show_machine(r.setup()); }},
        {"dialogs", [](Runner &, int) { show_boxes_and_dialogs(); }},
        {"objects", [](Runner &, int) { show_objects(); }},
        {"focus", [](Runner &, int) { show_focus(); }, false, false},
    };
    return table;
}

void Runner::show() {
    for (const ShowSection &s : show_sections())
        if (s.in_whole) s.print(*this, -1);
}

} // namespace scenario
