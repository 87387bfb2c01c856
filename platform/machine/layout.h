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

struct DriverSpec {
    std::uint8_t vector = 0;
    const drivers::DriverKind *kind = nullptr;
    std::any config;   // the kind's own settings, as its parse or probe made them
    std::string where; // "file:line", or what the default layout put it there for
};

struct Layout {
    std::optional<std::uint8_t> bridge = kDefaultBridgeVector;
    std::string bridge_where; // where the bridge's vector was set, for messages; empty: default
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

// Reads a machine file; a bad line is reported on `err` with its file and line, and skipped.
// A section the file does not have keeps its default, drivers from `interfaces`.
Layout read_layout(std::istream &in, const std::string &name, std::ostream &err,
                   std::span<const std::string> interfaces);
// The same, with the host's interfaces should the file have no [drivers] section.
Layout read_layout(std::istream &in, const std::string &name, std::ostream &err);
// machine.ini in the working directory when there is one, else the default, for the host.
Layout load_layout(std::ostream &err);

// A machine built from a layout, with what was installed on it.
class MachineSetup {
  public:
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
    dos::Clock &clock_;
    std::unique_ptr<dos::Machine> machine_;
    std::shared_ptr<bridge::Lanhook> bridge_;
    std::vector<Installed> drivers_;
};

} // namespace platform::machine
