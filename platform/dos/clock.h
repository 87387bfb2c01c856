// clock.h  The machine's clock: monotonic milliseconds for timers and drivers, and the
// local time of day that the DOS clock service reports in steps of a hundredth.
#pragma once
#include <cstdint>

namespace platform::dos {

constexpr std::uint32_t kDayMs = 86'400'000;

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; never goes back.
    virtual std::uint64_t now_ms() const = 0;
    // Local time of day in milliseconds, below one day.
    virtual std::uint32_t time_of_day_ms() const = 0;
    // Returns once the time of day has reached the next hundredth.
    virtual void wait_next_step() = 0;
};

// The host's clocks.
class RealClock final : public Clock {
  public:
    std::uint64_t now_ms() const override;
    std::uint32_t time_of_day_ms() const override;
    void wait_next_step() override;
};

// Time that moves only when told, so that a run repeats exactly. Waiting moves it.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(std::uint32_t time_of_day_ms = 12 * 3'600'000u) : tod_base_(time_of_day_ms % kDayMs) {}

    std::uint64_t now_ms() const override { return now_; }
    std::uint32_t time_of_day_ms() const override {
        return std::uint32_t((tod_base_ + now_) % kDayMs);
    }
    void wait_next_step() override { advance(10 - time_of_day_ms() % 10); }

    void advance(std::uint64_t ms) { now_ += ms; }
    void advance_to(std::uint64_t ms) {
        if (ms > now_) now_ = ms;
    }
    void set_time_of_day(std::uint32_t ms) {
        tod_base_ = (std::uint64_t(ms % kDayMs) + kDayMs - now_ % kDayMs) % kDayMs;
    }

  private:
    std::uint64_t now_ = 0;
    std::uint64_t tod_base_;
};

} // namespace platform::dos
