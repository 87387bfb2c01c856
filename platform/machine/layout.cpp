// layout.cpp  The machine file and the machine built from it.
#include "platform/machine/layout.h"

#include "platform/drivers/linux_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace platform::machine {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

template <typename T> std::optional<T> number(std::string_view s, int base) {
    if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc{} || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    while (true) {
        s = trim(s);
        if (s.empty()) break;
        std::size_t end = s.find_first_of(" \t");
        out.push_back(s.substr(0, end));
        if (end == std::string_view::npos) break;
        s.remove_prefix(end);
    }
    return out;
}

// Each kind's drivers for the default layout, one to a vector from the first on, around the
// bridge's.
void place_default_drivers(Layout &layout, std::span<const std::string> interfaces) {
    layout.drivers.clear();
    int v = kFirstDriverVector;
    for (const drivers::DriverKind *kind : drivers::driver_kinds()) {
        if (!kind->probe) continue;
        for (drivers::ProbedDriver &p : kind->probe(interfaces)) {
            if (layout.bridge && v == *layout.bridge) ++v;
            if (v > kLastDriverVector) return;
            layout.drivers.push_back(
                {std::uint8_t(v++), kind, std::move(p.config), std::move(p.where)});
        }
    }
}

// Every kind's name, for the message about a line that names none of them.
std::string kind_names() {
    std::string names;
    for (const drivers::DriverKind *kind : drivers::driver_kinds())
        names += (names.empty() ? "" : ", ") + std::string(kind->name);
    return names;
}

// The file as read, and whether it has a [drivers] section; the caller fills in its absence.
struct ReadFile {
    Layout layout;
    bool have_drivers = false;
};

ReadFile read_file(std::istream &in, const std::string &name, std::ostream &err) {
    ReadFile f;
    Layout &layout = f.layout;
    enum class Section { None, Bridge, Drivers, Other } section = Section::None;
    std::string raw;
    for (int lineno = 1; std::getline(in, raw); ++lineno) {
        std::string_view line(raw);
        if (std::size_t c = line.find(';'); c != std::string_view::npos) line = line.substr(0, c);
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        std::string where = name + ":" + std::to_string(lineno);
        auto bad = [&](const std::string &why) {
            err << where << ": " << why << ", line skipped\n";
        };
        if (line.front() == '[') {
            if (line.back() != ']') {
                bad("unclosed section name");
                section = Section::Other;
                continue;
            }
            std::string s = lower(trim(line.substr(1, line.size() - 2)));
            section = s == "bridge"    ? Section::Bridge
                      : s == "drivers" ? Section::Drivers
                                       : Section::Other;
            if (section == Section::Other) bad("unknown section " + drivers::excerpt(s));
            if (section == Section::Drivers) f.have_drivers = true;
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            bad("expected KEY=VALUE");
            continue;
        }
        std::string key = lower(trim(line.substr(0, eq)));
        std::string_view value = trim(line.substr(eq + 1));
        switch (section) {
        case Section::None:
        case Section::Other:
            bad(drivers::excerpt(key) + " outside [bridge] or [drivers]");
            break;
        case Section::Bridge:
            if (key != "vector") {
                bad("unknown key " + drivers::excerpt(key));
            } else if (lower(value) == "none") {
                layout.bridge.reset();
                layout.bridge_where = where;
            } else if (auto v = number<unsigned>(value, 16); v && *v >= 1 && *v <= 0xFF) {
                layout.bridge = std::uint8_t(*v);
                layout.bridge_where = where;
            } else {
                bad("vector must be hexadecimal 01 to FF, or none");
            }
            break;
        case Section::Drivers: {
            auto v = number<unsigned>(key, 16);
            if (!v || *v < kFirstDriverVector || *v > kLastDriverVector) {
                bad("a driver's vector must be hexadecimal 60 to 80");
                break;
            }
            auto args = words(value);
            if (args.empty()) {
                bad("expected a driver kind (" + kind_names() + ")");
                break;
            }
            const drivers::DriverKind *kind = drivers::find_driver_kind(args[0]);
            if (!kind) {
                bad("unknown driver kind " + drivers::excerpt(args[0]) +
                    " (known: " + kind_names() + ")");
                break;
            }
            drivers::ParsedDriver parsed = kind->parse(std::span(args).subspan(1));
            if (!parsed.ok()) {
                bad(parsed.error);
                break;
            }
            auto same = std::ranges::find(layout.drivers, std::uint8_t(*v), &DriverSpec::vector);
            if (same != layout.drivers.end()) {
                bad("vector " + drivers::excerpt(key) + " already has a driver");
                break;
            }
            std::string clash;
            for (const DriverSpec &d : layout.drivers)
                if (d.kind == kind && kind->conflict && clash.empty())
                    clash = kind->conflict(d.config, d.where, parsed.config);
            if (!clash.empty()) {
                bad(clash);
                break;
            }
            layout.drivers.push_back({std::uint8_t(*v), kind, std::move(parsed.config), where});
            break;
        }
        }
    }
    return f;
}

} // namespace

Layout default_layout(std::span<const std::string> interfaces, std::optional<std::uint8_t> bridge) {
    Layout layout;
    layout.bridge = bridge;
    place_default_drivers(layout, interfaces);
    return layout;
}

Layout default_layout(std::optional<std::uint8_t> bridge) {
    return default_layout(drivers::linux_interfaces(), bridge);
}

Layout read_layout(std::istream &in, const std::string &name, std::ostream &err,
                   std::span<const std::string> interfaces) {
    ReadFile f = read_file(in, name, err);
    if (!f.have_drivers) place_default_drivers(f.layout, interfaces);
    return std::move(f.layout);
}

// The host is asked only when the file leaves the drivers to the default.
Layout read_layout(std::istream &in, const std::string &name, std::ostream &err) {
    ReadFile f = read_file(in, name, err);
    if (!f.have_drivers) place_default_drivers(f.layout, drivers::linux_interfaces());
    return std::move(f.layout);
}

std::string hide_secrets(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::string(line);
    const std::vector<std::string_view> args = words(line.substr(eq + 1));
    const drivers::DriverKind *kind = args.empty() ? nullptr : drivers::find_driver_kind(args[0]);
    if (!kind || kind->secret_keys.empty()) return std::string(line);
    std::string out;
    std::size_t copied = 0;
    for (std::string_view w : std::span(args).subspan(1)) {
        const std::size_t at = std::size_t(w.data() - line.data()), weq = w.find('=');
        if (weq == std::string_view::npos ||
            std::ranges::find(kind->secret_keys, w.substr(0, weq)) == kind->secret_keys.end())
            continue;
        out.append(line.substr(copied, at + weq + 1 - copied));
        out += "***";
        copied = at + w.size();
    }
    out.append(line.substr(copied));
    return out;
}

// Only a regular file is read: a FIFO or a device of that name would hold start-up for as long
// as it pleased. It is opened without waiting and looked at before anything is read from it.
Layout load_layout(std::ostream &err) {
    constexpr const char *kName = "machine.ini";
    int fd = ::open(kName, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT) err << kName << ": " << std::strerror(errno) << ", not read\n";
        return default_layout();
    }
    struct stat st {};
    std::string text;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        char buf[8192];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                err << kName << ": " << std::strerror(errno) << ", not read\n";
                regular = false;
                break;
            }
            text.append(buf, std::size_t(n));
        }
    } else {
        err << kName << ": not a regular file, not read\n";
    }
    ::close(fd);
    if (!regular) return default_layout();
    std::istringstream in(std::move(text));
    Layout layout = read_layout(in, kName, err);
    layout.file_readable_by_others = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    return layout;
}

MachineSetup::MachineSetup(dos::Clock &clock, const Layout &layout, std::ostream &err)
    : clock_(clock), machine_(std::make_unique<dos::Machine>(clock)) {
    if (layout.bridge) {
        if (layout.bridge == 0x21)
            err << (layout.bridge_where.empty() ? "machine" : layout.bridge_where)
                << ": the bridge cannot sit on the DOS vector 21, left out\n";
        else
            bridge_ = bridge::Lanhook::install(*machine_, *layout.bridge);
    }
    std::map<const drivers::DriverKind *, int> opened; // per kind, for its ordinal
    for (const DriverSpec &d : layout.drivers) {
        if (layout.bridge && d.vector == *layout.bridge) {
            err << d.where << ": vector " << std::hex << int(d.vector) << std::dec
                << " holds the bridge, driver left out\n";
            continue;
        }
        std::string why;
        std::unique_ptr<drivers::Device> device = d.kind->open(
            d.config, {clock, opened[d.kind] + 1, layout.file_readable_by_others}, why);
        if (!device) {
            err << d.where << ": " << why << ", driver left out\n";
            continue;
        }
        ++opened[d.kind];
        auto *sim = dynamic_cast<drivers::SimDevice *>(device.get());
        drivers_.push_back({d.vector,
                            drivers::PacketDriver::install(*machine_, d.vector, std::move(device)),
                            sim, d.kind->name});
    }
}

drivers::PacketDriver *MachineSetup::driver_on(std::uint8_t vector) {
    for (auto &d : drivers_)
        if (d.vector == vector) return d.driver.get();
    return nullptr;
}

drivers::SimDevice *MachineSetup::sim_on(std::uint8_t vector) {
    for (auto &d : drivers_)
        if (d.vector == vector) return d.sim;
    return nullptr;
}

} // namespace platform::machine
