// layout.cpp  The machine file and the machine built from it.
#include "platform/machine/layout.h"

#include "platform/drivers/linux_device.h"

#include <fcntl.h>
#include <sys/prctl.h>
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

ReadFile read_file(std::istream &in, const std::string &name, Problems &problems) {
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
            problems.add(lineno, where + ": " + why + ", line skipped");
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
                layout.bridge_line = lineno;
            } else if (auto v = number<unsigned>(value, 16); v && *v >= 1 && *v <= 0xFF) {
                layout.bridge = std::uint8_t(*v);
                layout.bridge_where = where;
                layout.bridge_line = lineno;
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
            layout.drivers.push_back(
                {std::uint8_t(*v), kind, std::move(parsed.config), where, lineno});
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

void Problems::add(int line, std::string message) {
    ++count_;
    const auto at = std::ranges::upper_bound(kept_, line, {}, &std::pair<int, std::string>::first);
    if (at == kept_.end() && kept_.size() == kShown) return;
    kept_.insert(at, {line, std::move(message)});
    if (kept_.size() > kShown) kept_.pop_back();
}

std::vector<std::string> Problems::lines() const {
    std::vector<std::string> out;
    for (const auto &[line, message] : kept_)
        out.push_back(message);
    if (const std::size_t left = count_ - kept_.size(); left != 0)
        out.push_back("... and " + std::to_string(left) + " more " +
                      (left == 1 ? "problem" : "problems") + " left out");
    return out;
}

void Problems::print(std::ostream &out) const {
    for (const std::string &l : lines())
        out << l << "\n";
}

void keep_secrets_from_dumps() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

Layout read_layout(std::istream &in, const std::string &name, Problems &problems,
                   std::span<const std::string> interfaces) {
    ReadFile f = read_file(in, name, problems);
    if (!f.have_drivers) place_default_drivers(f.layout, interfaces);
    return std::move(f.layout);
}

// The host is asked only when the file leaves the drivers to the default.
Layout read_layout(std::istream &in, const std::string &name, Problems &problems) {
    ReadFile f = read_file(in, name, problems);
    if (!f.have_drivers) place_default_drivers(f.layout, drivers::linux_interfaces());
    return std::move(f.layout);
}

// Only a regular file is read: a FIFO or a device of that name would hold start-up for as long
// as it pleased. It is opened without waiting and looked at before anything is read from it,
// and no more of it is read than shows that it is too long.
Layout load_layout(Problems &problems) {
    constexpr const char *kName = "machine.ini";
    const std::string name = kName;
    int fd = ::open(kName, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT) problems.add(0, name + ": " + std::strerror(errno) + ", not read");
        return default_layout();
    }
    struct stat st {};
    std::string text;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        // Whether it holds a secret is known only once it has been read.
        keep_secrets_from_dumps();
        text.resize(kMachineFileMost + 1);
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n == 0) break;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                problems.add(0, name + ": " + std::strerror(errno) + ", not read");
                regular = false;
                break;
            }
            got += std::size_t(n);
        }
        text.resize(got);
        if (regular && got > kMachineFileMost) {
            problems.add(0, name + ": longer than " + std::to_string(kMachineFileMost / 1024) +
                                " KiB, not read");
            regular = false;
        }
    } else {
        problems.add(0, name + ": not a regular file, not read");
    }
    ::close(fd);
    if (!regular) return default_layout();
    std::istringstream in(std::move(text));
    Layout layout = read_layout(in, kName, problems);
    layout.file_readable_by_others = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    return layout;
}

Layout read_layout(std::istream &in, const std::string &name, std::ostream &err,
                   std::span<const std::string> interfaces) {
    Problems problems;
    Layout layout = read_layout(in, name, problems, interfaces);
    problems.print(err);
    return layout;
}

Layout read_layout(std::istream &in, const std::string &name, std::ostream &err) {
    Problems problems;
    Layout layout = read_layout(in, name, problems);
    problems.print(err);
    return layout;
}

Layout load_layout(std::ostream &err) {
    Problems problems;
    Layout layout = load_layout(problems);
    problems.print(err);
    return layout;
}

MachineSetup::MachineSetup(dos::Clock &clock, const Layout &layout, Problems &problems)
    : clock_(clock), machine_(std::make_unique<dos::Machine>(clock)) {
    install(layout, problems);
}

MachineSetup::MachineSetup(dos::Clock &clock, const Layout &layout, std::ostream &err)
    : clock_(clock), machine_(std::make_unique<dos::Machine>(clock)) {
    Problems problems;
    install(layout, problems);
    problems.print(err);
}

void MachineSetup::install(const Layout &layout, Problems &problems) {
    if (layout.bridge) {
        if (layout.bridge == 0x21)
            problems.add(layout.bridge_line,
                         (layout.bridge_where.empty() ? "machine" : layout.bridge_where) +
                             ": the bridge cannot sit on the DOS vector 21, left out");
        else
            bridge_ = bridge::Lanhook::install(*machine_, *layout.bridge);
    }
    std::map<const drivers::DriverKind *, int> opened; // per kind, for its ordinal
    for (const DriverSpec &d : layout.drivers) {
        if (layout.bridge && d.vector == *layout.bridge) {
            std::ostringstream why;
            why << d.where << ": vector " << std::hex << int(d.vector)
                << " holds the bridge, driver left out";
            problems.add(d.line, why.str());
            continue;
        }
        std::string why;
        std::unique_ptr<drivers::Device> device = d.kind->open(
            d.config, {clock_, opened[d.kind] + 1, layout.file_readable_by_others}, why);
        if (!device) {
            problems.add(d.line, d.where + ": " + why + ", driver left out");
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
