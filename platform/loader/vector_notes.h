// vector_notes.h  What each driver vector of the machine stands for, in one line for the
// user: the interface the driver serves and the driver's kind ("eth0 (linux driver)"), and
// for a driver from the machine file, the line that put it there.
#pragma once
#include "platform/machine/layout.h"

#include <cstdint>
#include <map>
#include <string>

namespace platform::loader {

inline std::map<std::uint8_t, std::string> vector_notes(const machine::Layout &layout,
                                                        const machine::MachineSetup &setup) {
    std::map<std::uint8_t, std::string> notes;
    for (const machine::MachineSetup::Installed &d : setup.drivers()) {
        std::string note = d.driver->device().name();
        for (const machine::DriverSpec &spec : layout.drivers) {
            if (spec.vector != d.vector || !spec.kind) continue;
            note += " (" + std::string(spec.kind->name) + " driver";
            // The default layout says only which interface it is, named already.
            if (!spec.where.empty() && !spec.where.starts_with("interface "))
                note += ", " + spec.where;
            note += ")";
            break;
        }
        notes[d.vector] = std::move(note);
    }
    return notes;
}

} // namespace platform::loader
