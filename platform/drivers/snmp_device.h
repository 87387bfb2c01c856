// snmp_device.h  One interface of a remote SNMP agent as a packet driver's device: its IF-MIB
// counters, station address and MTU, polled on a thread of the device's own.
#pragma once
#include "platform/drivers/device.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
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
// AES192 and AES256 are the Blumenthal draft's key extension, AES192C and AES256C Cisco's (the
// names net-snmp's tools give them); an agent takes one or the other.
enum class SnmpPriv { None, DES, AES, AES192, AES256, AES192C, AES256C };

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
    // How long one request waits for its answer, and how often it is sent again, as net-snmp's
    // -t and -r; without them the wait follows the sampling period and nothing is sent again.
    std::optional<std::chrono::microseconds> timeout;
    int retries = 0;

    bool holds_secret() const {
        return !community.empty() || !auth_pass.empty() || !priv_pass.empty();
    }
};

// What a message may say about the driver: agent, interface and protocol, never a secret.
std::string describe(const SnmpConfig &cfg);

// Why two lines of one machine file cannot both be read, or empty when they can: the SNMP
// library keeps one process-wide table of SNMPv3 users, one entry for a user of an agent, so
// two lines for the same user of the same agent (host and port) must give the same secrets.
// The message names the earlier line by `earlier_where`.
std::string snmp_conflict(const SnmpConfig &earlier, std::string_view earlier_where,
                          const SnmpConfig &later);

// The driver's name in its driver information: the interface name, or "ifindex N".
std::string snmp_driver_name(const SnmpConfig &cfg);

// The IF-MIB objects of one interface that the counters come from, as an agent answered them;
// an object it does not have (noSuchObject, noSuchInstance) is nullopt.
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

// For each of the seven counters (in the record's order), whether it comes from the 64-bit
// objects. A counter that has 64-bit objects takes them when the agent has every one of them;
// the choice is made when the interface is found, and holds until it is looked up again.
using IfSources = std::array<bool, 7>;
IfSources if_sources(const IfValues &values);

// The driver's counters from the agent's objects, each the sum of its objects as `sources`
// chose them. Nullopt when an object chosen is missing, or a counter has none of its 32-bit
// objects: a counter never falls back to other objects between two look-ups.
std::optional<WideCounters> counters_from_if_mib(const IfValues &values, const IfSources &sources);

// What the device says besides the counters' failure(): a line for the user, once for each
// change (a new failure, readings that succeed again, counters that come from the 32-bit
// objects). Without one given, the device writes them on standard error.
using SnmpReport = std::function<void(const std::string &line)>;

// The device for `cfg`. It polls the agent on its own thread, as often as its counters are
// read; a reading only copies the latest answer and never waits for the network. The open
// waits a short while for the first answer, so that a reading right after it has one; an
// agent that does not answer still gets its device, whose readings fail until it does.
// Receive modes other than 3, sending, the multicast list and a new address are refused.
std::unique_ptr<Device> open_snmp_device(const SnmpConfig &cfg, SnmpReport report = {});

} // namespace platform::drivers
