// dos_services.h  DOS on vector 0x21: time of day, memory blocks, terminate and stay resident.
#pragma once
#include "platform/dos/machine.h"

#include <cstdint>
#include <functional>

namespace platform::dos {

class DosServices final : public InterruptHandler {
  public:
    // What a terminate-and-stay-resident call does here: by default the process ends with
    // the exit code; a test can catch it instead.
    using TerminateHook = std::function<void(std::uint8_t code, std::uint16_t paragraphs)>;

    void interrupt(Machine &m, Cpu &cpu) override;
    void set_terminate_hook(TerminateHook hook) { terminate_ = std::move(hook); }

    // How often a time-of-day request waited for the clock to step.
    std::uint64_t clock_waits() const { return waits_; }

  private:
    void time_of_day(Machine &m, Cpu &cpu);

    TerminateHook terminate_;
    std::uint32_t last_step_ = 0xFFFFFFFF; // the hundredth last answered
    int repeats_ = 0; // requests answered in that same hundredth after the first
    std::uint64_t waits_ = 0;
};

} // namespace platform::dos
