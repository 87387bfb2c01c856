// sim_device.cpp  The simulated interface.
#include "platform/drivers/sim_device.h"

#include <algorithm>

namespace platform::drivers {

std::optional<SimCounter> sim_counter_by_name(std::string_view name, CounterNaming naming) {
    if (auto i = find_counter(name, naming)) return SimCounter(*i);
    return std::nullopt;
}

SimDevice::SimDevice(const dos::Clock &clock, const SimConfig &config, std::uint8_t serial)
    : clock_(clock), config_(config), mac_{0x02, 0x00, 0x53, 0x49, 0x4D, serial} {
    std::ranges::copy(config_.start, from_.begin());
    since_.fill(clock_.now_ms());
}

std::uint64_t SimDevice::wide(SimCounter c) const {
    auto i = std::size_t(c);
    return from_[i] + std::uint64_t(config_.rate[i]) * (clock_.now_ms() - since_[i]) / 1000;
}

PdError SimDevice::counters(Counters &out) {
    if (failing_) return PdError::BadCommand;
    for (std::size_t i = 0; i < kCounterFields.size(); ++i)
        out.*kCounterFields[i].member = std::uint32_t(wide(SimCounter(i))); // wraps at 32 bits
    return PdError::None;
}

PdError SimDevice::wide_counters(WideCounters &out) {
    if (failing_) return PdError::BadCommand;
    for (std::size_t i = 0; i < kCounterFields.size(); ++i)
        out.*kWideMembers[i] = wide(SimCounter(i));
    return PdError::None;
}

void SimDevice::set_wide(SimCounter c, std::uint64_t v) {
    from_[std::size_t(c)] = v;
    since_[std::size_t(c)] = clock_.now_ms();
}

void SimDevice::set_rate(SimCounter c, std::uint32_t per_second) {
    set_wide(c, wide(c)); // keep what has grown so far
    config_.rate[std::size_t(c)] = per_second;
}

PdError SimDevice::set_address(const MacAddress &mac) {
    if (mac[0] & 1) return PdError::BadAddress; // a station address is never a group address
    mac_ = mac;
    return PdError::None;
}

// The interface takes the widest mode any handle holds; with none it receives its own and
// broadcast frames.
int SimDevice::receive_mode() {
    int mode = kRcvBroadcast;
    for (auto [h, m] : wishes_)
        mode = std::max(mode, m);
    return mode;
}

PdError SimDevice::set_receive_mode(int handle, int mode) {
    if (mode < kRcvOff || mode > kRcvPromisc) return PdError::BadMode;
    if (mode == kRcvBroadcast)
        wishes_.erase(handle);
    else
        wishes_[handle] = mode;
    return PdError::None;
}

PdError SimDevice::send(std::span<const std::uint8_t> frame) {
    if (frame.size() < 14 || frame.size() > 1514) return PdError::CantSend;
    set_wide(SimCounter::TxFrames, wide(SimCounter::TxFrames) + 1);
    set_wide(SimCounter::TxBytes, wide(SimCounter::TxBytes) + frame.size());
    return PdError::None;
}

PdError SimDevice::set_multicast_list(std::span<const MacAddress> list) {
    for (const MacAddress &a : list)
        if (!(a[0] & 1)) return PdError::BadAddress; // only group addresses
    return PdError::None;
}

} // namespace platform::drivers
