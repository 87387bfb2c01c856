// clock.h  The machine's clock: monotonic milliseconds for timers and drivers, and the
// local time of day that the DOS clock service reports in steps of a hundredth.
#pragma once
#include <cstdint>

namespace platform::dos {

constexpr std::uint32_t kDayMs = 86'400'000;
constexpr std::int64_t kStepNs = 10'000'000; // the time of day steps every hundredth

// The instant, in monotonic nanoseconds, at which a wait for a timer due at deadline_ns ends
// when ticks are to come lead_ns before a step of the time of day: the first such instant not
// before the deadline. rt_minus_mono_ns is the real-time clock less the monotonic one.
std::uint64_t wake_before_step(std::uint64_t deadline_ns, std::int64_t rt_minus_mono_ns,
                               std::int64_t lead_ns);

// How long before a step the next tick should come, after a program that waits for the steps
// called at the given offset from one: positive, the time still to go to the next step
// (early); negative, the time since the last step (late). A late call within the lag that
// lag_step() allows costs nothing, an early one a spin to the step, so the lead goes to make
// the middle of when ticks come a little after the step (100 µs): down on calls before that
// instant, up on calls after it, by small steps near it and halfway at once far from it.
std::int64_t next_lead(std::int64_t lead_ns, std::int64_t offset_ns);

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; never goes back.
    virtual std::uint64_t now_ms() const = 0;
    // Local time of day in milliseconds, below one day.
    virtual std::uint32_t time_of_day_ms() const = 0;
    // Monotonic nanoseconds, on the same time line as now_ms().
    virtual std::uint64_t now_ns() const = 0;
    // Returns once the time of day has reached the next hundredth.
    virtual void wait_next_step() = 0;
    // When a wait for a timer due at deadline_ns (monotonic) should end. The deadline itself,
    // unless the clock moves ticks to its steps.
    virtual std::uint64_t wake_ns(std::uint64_t deadline_ns) { return deadline_ns; }
    // True, once, when a tick that was moved to come before a step came only just after it:
    // the time of day may then still be told as it was before the step, as if the tick had
    // come in time.
    virtual bool lag_step() { return false; }
};

// The host's clocks. While a program waits for the steps of the time of day (each sample
// with DosSynchro), the window system's ticks are moved to come just after a step, and such a
// tick is told the time before the step once, so that the program's wait for the step ends at
// its next call, without a spin or a second sleep and wake-up; a tick that comes before the
// step spins to it. The lead (how long before the step the wait ends, so that the tick comes
// just after it) is learnt from when the program calls.
class RealClock final : public Clock {
  public:
    std::uint64_t now_ms() const override;
    std::uint32_t time_of_day_ms() const override;
    std::uint64_t now_ns() const override;
    void wait_next_step() override;
    std::uint64_t wake_ns(std::uint64_t deadline_ns) override;
    bool lag_step() override;

  private:
    bool synced(std::uint64_t mono_ns) const;
    void learn(std::int64_t offset_ns, std::uint64_t mono_ns);

    std::int64_t lead_ns_ = 300'000;
    std::uint64_t waited_at_ns_ = 0; // monotonic time of the last wait for a step; 0: none yet
    std::int64_t aimed_step_ns_ = 0; // real time of the step the last moved tick came before
};

// Time that moves only when told, so that a run repeats exactly. Waiting moves it.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(std::uint32_t time_of_day_ms = 12 * 3'600'000u)
        : tod_base_(time_of_day_ms % kDayMs) {}

    std::uint64_t now_ms() const override { return now_; }
    std::uint64_t now_ns() const override { return now_ * 1'000'000; }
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
