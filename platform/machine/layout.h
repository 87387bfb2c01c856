// layout.h  What the emulated machine holds: the bridge's vector and a packet driver per
// vector. By default the bridge sits on 0x6A and every network interface gets a driver,
// in interface index order, from 0x60 upward; a file machine.ini in the working directory
// replaces that.
#pragma once
#include "platform/bridge/lanhook.h"
#include "platform/dos/machine.h"
#include "platform/drivers/driver_kind.h"
#include "platform/drivers/packet_driver.h"
#include "platform/drivers/sim_device.h"

#include <any>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::machine {

constexpr std::uint8_t kDefaultBridgeVector = 0x6A;
constexpr std::uint8_t kFirstDriverVector = 0x60;
constexpr std::uint8_t kLastDriverVector = 0x80;

// The most of a machine file that is read: a longer one is refused whole.
constexpr std::size_t kMachineFileMost = 64 * 1024;

// What is wrong with a machine file: one message a problem, "machine.ini:N: text", told in the
// file's order however late each was found (a driver that cannot open is found only once every
// line has been read), problems of the file as a whole first. Only the first kShown are kept
// and told; one more line says how many were left out.
class Problems {
  public:
    static constexpr std::size_t kShown = 20;

    // `line` 0: the file as a whole.
    void add(int line, std::string message);
    bool empty() const { return count_ == 0; }
    std::size_t count() const { return count_; }
    // The messages kept, in file order, then the line about those left out, if any.
    std::vector<std::string> lines() const;
    // Each of lines() on a line of its own.
    void print(std::ostream &out) const;

  private:
    std::vector<std::pair<int, std::string>> kept_; // by line, as they came within one line
    std::size_t count_ = 0;
};

struct DriverSpec {
    std::uint8_t vector = 0;
    const drivers::DriverKind *kind = nullptr;
    std::any config;   // the kind's own settings, as its parse or probe made them
    std::string where; // "file:line", or what the default layout put it there for
    int line = 0;      // the machine file's line; 0 when the default layout put it there
};

struct Layout {
    std::optional<std::uint8_t> bridge = kDefaultBridgeVector;
    std::string bridge_where; // where the bridge's vector was set, for messages; empty: default
    int bridge_line = 0;
    std::vector<DriverSpec> drivers;
    // The machine file it was read from can be read by others than its owner.
    bool file_readable_by_others = false;
};

// The default: each driver kind's probe of the given interfaces (in index order), on vectors
// from 0x60 upward, skipping the bridge's; what does not fit up to 0x80 is left out.
Layout default_layout(std::span<const std::string> interfaces,
                      std::optional<std::uint8_t> bridge = kDefaultBridgeVector);
// The same for the host's own interfaces.
Layout default_layout(std::optional<std::uint8_t> bridge = kDefaultBridgeVector);

// Reads a machine file; a bad line is added to `problems` with its file and line, and skipped.
// A section the file does not have keeps its default, drivers from `interfaces`.
Layout read_layout(std::istream &in, const std::string &name, Problems &problems,
                   std::span<const std::string> interfaces);
// The same, with the host's interfaces should the file have no [drivers] section.
Layout read_layout(std::istream &in, const std::string &name, Problems &problems);
// machine.ini in the working directory when there is one, else the default, for the host.
// A file over kMachineFileMost is refused with one problem. The process is made non-dumpable
// before the file is read: its lines may hold secrets, and a core dump would keep them.
Layout load_layout(Problems &problems);
// The same, each telling its problems on `err` once it is done.
Layout read_layout(std::istream &in, const std::string &name, std::ostream &err,
                   std::span<const std::string> interfaces);
Layout read_layout(std::istream &in, const std::string &name, std::ostream &err);
Layout load_layout(std::ostream &err);

// Keeps this process out of core dumps and from other processes' ptrace, for as long as it
// runs: done before reading a machine file, whose lines may hold a community or pass phrase.
void keep_secrets_from_dumps();

// A machine built from a layout, with what was installed on it.
class MachineSetup {
  public:
    // A driver that cannot be opened, or a vector it cannot have, is added to `problems`.
    MachineSetup(dos::Clock &clock, const Layout &layout, Problems &problems);
    // The same, telling its problems on `err`.
    MachineSetup(dos::Clock &clock, const Layout &layout, std::ostream &err);

    dos::Machine &machine() { return *machine_; }
    dos::Clock &clock() { return clock_; }
    bridge::Lanhook *bridge() { return bridge_.get(); }

    struct Installed {
        std::uint8_t vector;
        std::shared_ptr<drivers::PacketDriver> driver;
        drivers::SimDevice *sim; // null unless the driver is simulated
        std::string_view kind;   // the driver kind's name: "linux", "sim", "snmp"
    };
    const std::vector<Installed> &drivers() const { return drivers_; }
    drivers::PacketDriver *driver_on(std::uint8_t vector);
    drivers::SimDevice *sim_on(std::uint8_t vector);

  private:
    void install(const Layout &layout, Problems &problems);

    dos::Clock &clock_;
    std::unique_ptr<dos::Machine> machine_;
    std::shared_ptr<bridge::Lanhook> bridge_;
    std::vector<Installed> drivers_;
};

} // namespace platform::machine
