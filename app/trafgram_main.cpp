// trafgram_main.cpp  The loader: starts the emulated machine on the host's clock, registers
// the program's resources, and runs the program in real windows, whose driver list names the
// interface behind each vector.
#include "app/desktop_place.h"
#include "platform/frontend/qt/qt_frontend.h"
#include "platform/loader/boot.h"
#include "platform/loader/vector_notes.h"
#include "platform/win/gdi.h"
#include "platform/win/user_host.h"
#include "resources/resources.h"
#include "shell/trafgram.h"

#include <QGuiApplication>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    platform::loader::Boot boot;
    // Without the system font every text would be blank: say so before any window opens.
    if (const std::string why = platform::win::system_font_error(); !why.empty()) {
        std::fprintf(stderr, "trafgram: %s\n", why.c_str());
        return 1;
    }
    platform::win::set_module_resources(&TrafgramRes);
    // A second instance's window opens cascaded from the first's.
    const app::DesktopPlace place;
    platform::win::set_default_places_taken(place.index());
    const auto notes = platform::loader::vector_notes(boot.layout(), boot.setup());
    const auto note = [&notes](std::uint8_t vector) {
        const auto it = notes.find(vector);
        return it == notes.end() ? std::string() : it->second;
    };
    // The desktop entry's name, by which a Wayland compositor ties the window to its entry
    // and icon (X11 goes by the window's class).
    QGuiApplication::setDesktopFileName(TG_APP_ID);
    return platform::frontend::run_with_qt(
        argc, argv, boot.clock(),
        [&boot] {
            platform::loader::show_machine_problems(boot.problems());
            return int(WINMAIN(platform::win::module_instance(), 0, const_cast<char *>(""),
                               SW_SHOWNORMAL));
        },
        note);
}
