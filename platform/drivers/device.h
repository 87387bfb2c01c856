// device.h  One network interface as a packet driver serves it. The packet driver
// (packet_driver.h) decodes the registers and keeps the handles; a device knows the interface
// itself.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::drivers {

// The error codes a packet driver returns in DH with the carry set.
enum class PdError : std::uint8_t {
    None = 0,
    BadHandle = 1,     // invalid handle number
    NoClass = 2,       // no interfaces of the specified class found
    NoType = 3,        // no interfaces of the specified type found
    NoNumber = 4,      // no interfaces of the specified number found
    BadType = 5,       // bad packet type
    NoMulticast = 6,   // interface does not support multicast
    CantTerminate = 7, // this packet driver cannot terminate
    BadMode = 8,       // invalid receiver mode
    NoSpace = 9,       // insufficient space
    TypeInUse = 10,    // type accessed but never released
    BadCommand = 11,   // bad command
    CantSend = 12,     // packet could not be sent
    CantSet = 13,      // hardware address could not be changed
    BadAddress = 14,   // hardware address has a bad length or format
    CantReset = 15,    // could not reset interface
};

// The receive modes of the packet driver interface.
enum RcvMode : int {
    kRcvOff = 1,       // receiver off
    kRcvDirect = 2,    // frames to this station only
    kRcvBroadcast = 3, // direct and broadcast
    kRcvMulticast = 4, // broadcast and a limited set of multicasts
    kRcvAllMulti = 5,  // broadcast and all multicasts
    kRcvPromisc = 6,   // every frame
};

// The seven counters, in the order of the driver's statistics record.
struct Counters {
    std::uint32_t packets_in = 0, packets_out = 0, bytes_in = 0, bytes_out = 0;
    std::uint32_t errors_in = 0, errors_out = 0, packets_lost = 0;
};

// One counter under each of its names: the statistics record's and the machine file's, with
// its place in the 28-byte record (seven little-endian 32-bit words).
struct CounterField {
    std::string_view name;
    std::string_view machine_name;
    std::uint16_t offset;
    std::uint32_t Counters::*member;
};
inline constexpr std::array<CounterField, 7> kCounterFields = {{
    {"packets_in", "rx_frames", 0, &Counters::packets_in},
    {"packets_out", "tx_frames", 4, &Counters::packets_out},
    {"bytes_in", "rx_bytes", 8, &Counters::bytes_in},
    {"bytes_out", "tx_bytes", 12, &Counters::bytes_out},
    {"errors_in", "rx_errors", 16, &Counters::errors_in},
    {"errors_out", "tx_errors", 20, &Counters::errors_out},
    {"packets_lost", "lost", 24, &Counters::packets_lost},
}};
inline constexpr std::size_t kStatisticsSize = 28;
static_assert([] {
    std::size_t at = 0;
    for (const CounterField &f : kCounterFields)
        if (f.offset != at)
            return false;
        else
            at += 4;
    return at == kStatisticsSize;
}());

// Which of a counter's names a lookup accepts.
enum class CounterNaming { Record, Machine, Either };

// The counter's index in kCounterFields, or nullopt for a name that is none of them.
constexpr std::optional<std::size_t> find_counter(std::string_view name, CounterNaming naming) {
    for (std::size_t i = 0; i < kCounterFields.size(); ++i) {
        const CounterField &f = kCounterFields[i];
        if ((naming != CounterNaming::Machine && f.name == name) ||
            (naming != CounterNaming::Record && f.machine_name == name))
            return i;
    }
    return std::nullopt;
}

// The same seven counters at the width their source keeps them (the kernel's 64-bit totals,
// an agent's ifHC objects). The packet driver's record holds only their low 32 bits; tools
// that are not the program read these, so that a fast link does not wrap between readings.
struct WideCounters {
    std::uint64_t packets_in = 0, packets_out = 0, bytes_in = 0, bytes_out = 0;
    std::uint64_t errors_in = 0, errors_out = 0, packets_lost = 0;
};
inline constexpr std::array<std::uint64_t WideCounters::*, 7> kWideMembers = {
    &WideCounters::packets_in,  &WideCounters::packets_out, &WideCounters::bytes_in,
    &WideCounters::bytes_out,   &WideCounters::errors_in,   &WideCounters::errors_out,
    &WideCounters::packets_lost};

// The packet driver's view of full-width counters: their low 32 bits, which wrap.
inline Counters low_32_bits(const WideCounters &wide) {
    Counters out;
    for (std::size_t i = 0; i < kCounterFields.size(); ++i)
        out.*kCounterFields[i].member = std::uint32_t(wide.*kWideMembers[i]);
    return out;
}

using MacAddress = std::array<std::uint8_t, 6>;

class Device {
  public:
    virtual ~Device() = default;

    // What driver_info reports as the driver's name: the interface name, or "sim".
    virtual std::string name() const = 0;
    // The running totals since the interface came up, as one snapshot.
    virtual PdError counters(Counters &out) = 0;
    // The same snapshot at full width. A source that keeps only 32 bits gives those.
    virtual PdError wide_counters(WideCounters &out) {
        Counters c;
        const PdError e = counters(c);
        if (e != PdError::None) return e;
        for (std::size_t i = 0; i < kCounterFields.size(); ++i)
            out.*kWideMembers[i] = c.*kCounterFields[i].member;
        return PdError::None;
    }
    // Why the last reading failed, in one line for the user ("timeout (no response)");
    // empty while readings succeed.
    virtual std::string failure() const { return {}; }
    // When the last good snapshot was taken at its source, in milliseconds since the Unix
    // epoch, for a source that samples on its own (a remote agent, a metrics server); -1 for
    // one that is read live.
    virtual std::int64_t sample_time_ms() const { return -1; }
    virtual MacAddress address() = 0;
    virtual PdError set_address(const MacAddress &mac) = 0;
    virtual std::uint16_t mtu() = 0;

    // The interface's receive mode as it stands (whoever set it).
    virtual int receive_mode() = 0;
    // A handle asks for a receive mode. The handle holds what it set until it sets another
    // mode or is released; a failure changes nothing.
    virtual PdError set_receive_mode(int handle, int mode) = 0;
    // The handle is gone: whatever it held is given back.
    virtual void release(int handle) = 0;

    virtual PdError send(std::span<const std::uint8_t> frame) = 0;
    virtual PdError set_multicast_list(std::span<const MacAddress> list) = 0;
};

} // namespace platform::drivers
