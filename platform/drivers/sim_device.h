// sim_device.h  A simulated interface whose counters grow at set rates on the machine's
// clock, for demonstrations and tests.
#pragma once
#include "platform/dos/clock.h"
#include "platform/drivers/device.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace platform::drivers {

// The counters, in the order of kCounterFields: a SimCounter is its counter's index there.
enum class SimCounter { RxFrames, TxFrames, RxBytes, TxBytes, RxErrors, TxErrors, Lost, Count };
static_assert(std::size_t(SimCounter::Count) == kCounterFields.size());

// The counter a name stands for; the machine file knows only its own names.
std::optional<SimCounter> sim_counter_by_name(std::string_view name,
                                              CounterNaming naming = CounterNaming::Machine);

struct SimConfig {
    static constexpr std::size_t N = std::size_t(SimCounter::Count);
    std::array<std::uint32_t, N> rate{};  // counts per second
    std::array<std::uint32_t, N> start{}; // value when the device is made
};

class SimDevice final : public Device {
  public:
    SimDevice(const dos::Clock &clock, const SimConfig &config, std::uint8_t serial = 1);

    std::string name() const override { return "sim"; }
    PdError counters(Counters &out) override;
    PdError wide_counters(WideCounters &out) override;
    std::string failure() const override { return failing_ ? "simulated failure" : ""; }
    MacAddress address() override { return mac_; }
    PdError set_address(const MacAddress &mac) override;
    std::uint16_t mtu() override { return 1500; }
    int receive_mode() override;
    PdError set_receive_mode(int handle, int mode) override;
    void release(int handle) override { wishes_.erase(handle); }
    PdError send(std::span<const std::uint8_t> frame) override;
    PdError set_multicast_list(std::span<const MacAddress> list) override;

    // The counter reads `value` now and grows on from there at its rate; at full width it
    // starts again from `value` too.
    void set_counter(SimCounter c, std::uint32_t value) { set_wide(c, value); }
    void set_rate(SimCounter c, std::uint32_t per_second);
    // While failing, every counter read is refused.
    void set_failing(bool on) { failing_ = on; }
    bool failing() const { return failing_; }

  private:
    // The counter at full width; the driver's record holds its low 32 bits.
    std::uint64_t wide(SimCounter c) const;
    void set_wide(SimCounter c, std::uint64_t value);

    const dos::Clock &clock_;
    SimConfig config_;
    std::array<std::uint64_t, SimConfig::N> from_{};  // each counter's value at full width...
    std::array<std::uint64_t, SimConfig::N> since_{}; // ...at this clock reading
    MacAddress mac_;
    std::map<int, int> wishes_; // handle -> receive mode it holds
    bool failing_ = false;
};

} // namespace platform::drivers
