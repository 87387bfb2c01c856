// snmp_device.h  One interface of a remote SNMP agent as a packet driver's device: its IF-MIB
// counters, station address and MTU, polled on a thread of the device's own.
#pragma once
#include "platform/drivers/device.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::drivers {

// A community or a pass phrase. It has no way to be printed: only the SNMP library is handed
// its text, so no message can carry it by mistake.
class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string_view text) : text_(text) {}
    bool empty() const { return text_.empty(); }
    // For the SNMP library only.
    const std::string &reveal() const { return text_; }

  private:
    std::string text_;
};

enum class SnmpVersion { V1, V2c, V3 };
enum class SnmpAuth { None, MD5, SHA, SHA224, SHA256, SHA384, SHA512 };
enum class SnmpPriv { None, DES, AES };

// An snmp driver's settings in the machine file.
struct SnmpConfig {
    std::string host;
    std::uint16_t port = 161;
    std::string interface;     // matched against ifName, then ifDescr; empty with an index
    std::uint32_t ifindex = 0; // nonzero: the interface by its index
    SnmpVersion version = SnmpVersion::V2c;
    Secret community; // v1 and v2c
    std::string user; // v3
    SnmpAuth auth = SnmpAuth::None;
    Secret auth_pass;
    SnmpPriv priv = SnmpPriv::None;
    Secret priv_pass;

    bool holds_secret() const {
        return !community.empty() || !auth_pass.empty() || !priv_pass.empty();
    }
};

// What a message may say about the driver: agent, interface and protocol, never a secret.
std::string describe(const SnmpConfig &cfg);

// The driver's name in its driver information: the interface name, or "ifindex N".
std::string snmp_driver_name(const SnmpConfig &cfg);

// The IF-MIB objects of one interface that the counters come from, as an agent answered them;
// an object it does not have is nullopt.
enum class IfObject : std::uint8_t {
    InOctets,
    InUcastPkts,
    InNUcastPkts,
    InDiscards,
    InErrors,
    OutOctets,
    OutUcastPkts,
    OutNUcastPkts,
    OutErrors,
    HCInOctets,
    HCInUcastPkts,
    HCInMulticastPkts,
    HCInBroadcastPkts,
    HCOutOctets,
    HCOutUcastPkts,
    HCOutMulticastPkts,
    HCOutBroadcastPkts,
    Count
};
using IfValues = std::array<std::optional<std::uint64_t>, std::size_t(IfObject::Count)>;

// The driver's counters from the agent's objects: the 64-bit ones where the agent has them,
// the 32-bit ones otherwise, each kept to its low 32 bits. Nullopt when a counter has neither.
std::optional<Counters> counters_from_if_mib(const IfValues &values);

// The device for `cfg`. It polls the agent on its own thread, as often as its counters are
// read; a reading only copies the latest answer and never waits for the network. The open
// waits a short while for the first answer, so that a reading right after it has one; an
// agent that does not answer still gets its device, whose readings fail until it does.
// Receive modes other than 3, sending, the multicast list and a new address are refused.
std::unique_ptr<Device> open_snmp_device(const SnmpConfig &cfg);

} // namespace platform::drivers
