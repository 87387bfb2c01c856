// layout.h  What the emulated machine holds: the bridge's vector and a packet driver per
// vector. By default the bridge sits on 0x6A and every network interface gets a driver,
// in interface index order, from 0x60 upward; a file machine.ini in the working directory
// replaces that.
#pragma once
#include "platform/bridge/lanhook.h"
#include "platform/dos/machine.h"
#include "platform/drivers/packet_driver.h"
#include "platform/drivers/sim_device.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::machine {

constexpr std::uint8_t kDefaultBridgeVector = 0x6A;
constexpr std::uint8_t kFirstDriverVector = 0x60;
constexpr std::uint8_t kLastDriverVector = 0x80;

struct DriverSpec {
    enum class Kind { Linux, Sim };
    std::uint8_t vector = 0;
    Kind kind = Kind::Sim;
    std::string interface;      // Linux: the interface name
    drivers::SimConfig sim;     // Sim: rates and starting values
    std::string where;          // "file:line", for messages
};

struct Layout {
    std::optional<std::uint8_t> bridge = kDefaultBridgeVector;
    std::vector<DriverSpec> drivers;
};

// The default: a Linux driver per interface, skipping the bridge's vector.
Layout default_layout(std::optional<std::uint8_t> bridge = kDefaultBridgeVector);
// Reads a machine file; a bad line is reported on `err` with its file and line, and skipped.
// A section the file does not have keeps its default.
Layout read_layout(std::istream &in, const std::string &name, std::ostream &err);
// machine.ini in the working directory when there is one, else the default.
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
        drivers::SimDevice *sim; // null for a Linux driver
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
