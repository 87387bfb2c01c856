// remote_device.h  What an interface of another machine (an SNMP agent's, one that a metrics
// server collects) refuses as a packet driver's device: it can be read, not told anything.
#pragma once
#include "platform/drivers/device.h"

namespace platform::drivers {

class RemoteDevice : public Device {
  public:
    // The source keeps its counters at full width; the packet driver gives their low 32 bits.
    PdError counters(Counters &out) final {
        WideCounters wide;
        const PdError e = wide_counters(wide);
        if (e == PdError::None) out = low_32_bits(wide);
        return e;
    }
    PdError wide_counters(WideCounters &out) override = 0;
    PdError set_address(const MacAddress &) override { return PdError::CantSet; }
    int receive_mode() override { return kRcvBroadcast; }
    // Only what the interface does anyway: nothing from here makes it listen to more.
    PdError set_receive_mode(int, int mode) override {
        return mode == kRcvBroadcast ? PdError::None : PdError::BadMode;
    }
    void release(int) override {}
    PdError send(std::span<const std::uint8_t>) override { return PdError::CantSend; }
    PdError set_multicast_list(std::span<const MacAddress> list) override {
        return list.empty() ? PdError::None : PdError::NoMulticast;
    }
};

} // namespace platform::drivers
