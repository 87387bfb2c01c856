// remote_device.h  What an interface of another machine (an SNMP agent's, one that a metrics
// server collects) refuses as a packet driver's device: it can be read, not told anything.
#pragma once
#include "platform/drivers/device.h"

namespace platform::drivers {

class RemoteDevice : public Device {
  public:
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
