// layout.cpp  The machine file and the machine built from it.
#include "platform/machine/layout.h"

#include "platform/drivers/linux_device.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>

namespace platform::machine {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

template <typename T> std::optional<T> number(std::string_view s, int base) {
    if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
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

// "rx_frames=1000 start_rx_frames=5 ..." into a simulation setting.
bool parse_sim(const std::vector<std::string_view> &args, drivers::SimConfig &cfg, std::string &why) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i];
        std::size_t eq = a.find('=');
        if (eq == std::string_view::npos) {
            why = "expected NAME=VALUE, got \"" + std::string(a) + "\"";
            return false;
        }
        std::string_view key = a.substr(0, eq);
        bool start = key.starts_with("start_");
        if (start) key.remove_prefix(6);
        auto counter = drivers::sim_counter_by_name(key);
        auto value = number<std::uint32_t>(a.substr(eq + 1), 10);
        if (!counter) {
            why = "unknown counter \"" + std::string(a.substr(0, eq)) + "\"";
            return false;
        }
        if (!value) {
            why = "bad value in \"" + std::string(a) + "\"";
            return false;
        }
        (start ? cfg.start : cfg.rate)[std::size_t(*counter)] = *value;
    }
    return true;
}

void place_default_drivers(Layout &layout) {
    layout.drivers.clear();
    int v = kFirstDriverVector;
    for (const std::string &name : drivers::linux_interfaces()) {
        if (layout.bridge && v == *layout.bridge) ++v;
        if (v > kLastDriverVector) break;
        DriverSpec d;
        d.vector = std::uint8_t(v++);
        d.kind = DriverSpec::Kind::Linux;
        d.interface = name;
        d.where = "interface " + name;
        layout.drivers.push_back(d);
    }
}

} // namespace

Layout default_layout(std::optional<std::uint8_t> bridge) {
    Layout layout;
    layout.bridge = bridge;
    place_default_drivers(layout);
    return layout;
}

Layout read_layout(std::istream &in, const std::string &name, std::ostream &err) {
    Layout layout;
    bool have_drivers = false;
    enum class Section { None, Bridge, Drivers, Other } section = Section::None;
    std::string raw;
    for (int lineno = 1; std::getline(in, raw); ++lineno) {
        std::string_view line(raw);
        if (std::size_t c = line.find(';'); c != std::string_view::npos) line = line.substr(0, c);
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        std::string where = name + ":" + std::to_string(lineno);
        auto bad = [&](const std::string &why) { err << where << ": " << why << ", line skipped\n"; };
        if (line.front() == '[') {
            if (line.back() != ']') {
                bad("unclosed section name");
                section = Section::Other;
                continue;
            }
            std::string s = lower(trim(line.substr(1, line.size() - 2)));
            section = s == "bridge" ? Section::Bridge : s == "drivers" ? Section::Drivers : Section::Other;
            if (section == Section::Other) bad("unknown section [" + s + "]");
            if (section == Section::Drivers) have_drivers = true;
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
            bad("\"" + key + "\" outside [bridge] or [drivers]");
            break;
        case Section::Bridge:
            if (key != "vector") {
                bad("unknown key \"" + key + "\"");
            } else if (lower(value) == "none") {
                layout.bridge.reset();
            } else if (auto v = number<unsigned>(value, 16); v && *v >= 1 && *v <= 0xFF) {
                layout.bridge = std::uint8_t(*v);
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
            DriverSpec d;
            d.vector = std::uint8_t(*v);
            d.where = where;
            std::string why;
            if (args.empty()) {
                bad("expected \"linux NAME\" or \"sim ...\"");
                break;
            } else if (args[0] == "linux") {
                if (args.size() != 2) {
                    bad("expected \"linux NAME\"");
                    break;
                }
                d.kind = DriverSpec::Kind::Linux;
                d.interface = std::string(args[1]);
            } else if (args[0] == "sim") {
                d.kind = DriverSpec::Kind::Sim;
                if (!parse_sim(args, d.sim, why)) {
                    bad(why);
                    break;
                }
            } else {
                bad("unknown driver kind \"" + std::string(args[0]) + "\"");
                break;
            }
            auto same = std::find_if(layout.drivers.begin(), layout.drivers.end(),
                                     [&](const DriverSpec &o) { return o.vector == d.vector; });
            if (same != layout.drivers.end()) {
                bad("vector " + std::string(key) + " already has a driver");
                break;
            }
            layout.drivers.push_back(d);
            break;
        }
        }
    }
    if (!have_drivers) place_default_drivers(layout);
    return layout;
}

Layout load_layout(std::ostream &err) {
    std::ifstream in("machine.ini");
    if (!in) return default_layout();
    return read_layout(in, "machine.ini", err);
}

MachineSetup::MachineSetup(dos::Clock &clock, const Layout &layout, std::ostream &err)
    : clock_(clock), machine_(std::make_unique<dos::Machine>(clock)) {
    if (layout.bridge) {
        if (layout.bridge == 0x21)
            err << "machine: the bridge cannot sit on the DOS vector 21, left out\n";
        else
            bridge_ = bridge::Lanhook::install(*machine_, *layout.bridge);
    }
    std::uint8_t serial = 1;
    for (const DriverSpec &d : layout.drivers) {
        if (layout.bridge && d.vector == *layout.bridge) {
            err << d.where << ": vector " << std::hex << int(d.vector) << std::dec
                << " holds the bridge, driver left out\n";
            continue;
        }
        std::unique_ptr<drivers::Device> device;
        drivers::SimDevice *sim = nullptr;
        if (d.kind == DriverSpec::Kind::Linux) {
            std::string why;
            device = drivers::open_linux_device(d.interface, &why);
            if (!device) {
                err << d.where << ": " << why << ", driver left out\n";
                continue;
            }
        } else {
            auto s = std::make_unique<drivers::SimDevice>(clock, d.sim, serial++);
            sim = s.get();
            device = std::move(s);
        }
        drivers_.push_back({d.vector, drivers::PacketDriver::install(*machine_, d.vector, std::move(device)), sim});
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
