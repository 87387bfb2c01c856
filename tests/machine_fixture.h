// machine_fixture.h  A small emulated machine for tests: virtual clock, bridge on 0x6A,
// simulated drivers where a test puts them, and a stand-in that records the calls it gets;
// a platform context on it, so that the program's drawing has a GDI too.
#pragma once
#include "connected_sim.h"
#include "platform/bridge/lanhook.h"
#include "platform/dos/machine.h"
#include "platform/drivers/packet_driver.h"
#include "platform/drivers/sim_device.h"
#include "platform/win/context.h"
#include "pktdrv/pkt_lib.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tg_test {

using platform::dos::Cpu;

// Records every call it gets and answers through a script (by default: leave the registers).
class Recorder final : public platform::dos::InterruptHandler {
  public:
    std::vector<Cpu> calls;
    std::function<void(Cpu &)> answer;
    void interrupt(platform::dos::Machine &, Cpu &cpu) override {
        calls.push_back(cpu);
        if (answer) answer(cpu);
    }
};

class MachineTest : public ::testing::Test {
  protected:
    platform::dos::VirtualClock clock;
    platform::dos::Machine machine{clock};
    platform::win::Context context{machine};
    std::shared_ptr<platform::bridge::Lanhook> bridge;

    void SetUp() override {
        bridge = platform::bridge::Lanhook::install(machine, 0x6A);
        reset_connection();
    }

    platform::drivers::SimDevice *add_sim(std::uint8_t vector,
                                          platform::drivers::SimConfig cfg = {}) {
        auto dev = std::make_unique<platform::drivers::SimDevice>(clock, cfg);
        auto *raw = dev.get();
        drivers.push_back(
            platform::drivers::PacketDriver::install(machine, vector, std::move(dev)));
        return raw;
    }
    platform::drivers::PacketDriver &driver(std::size_t i = 0) { return *drivers.at(i); }

    std::shared_ptr<Recorder> add_recorder(std::uint8_t vector, bool signature = false) {
        auto r = std::make_shared<Recorder>();
        if (signature)
            machine.install(vector, r, platform::drivers::PacketDriver::entry_image());
        else
            machine.install(vector, r);
        return r;
    }

    std::vector<std::shared_ptr<platform::drivers::PacketDriver>> drivers;
};

} // namespace tg_test
