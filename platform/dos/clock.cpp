// clock.cpp  The host's clocks.
#include "platform/dos/clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace platform::dos {

namespace {

// Seconds east of UTC at the given moment, as the local time zone says.
long utc_offset(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

std::int64_t ns_of(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A wait for a step this short is spun through: a sleep and its wake-up cost more CPU.
constexpr std::int64_t kSpinNs = 150'000;
// A tick this late after the step it was moved for is told the time before the step: its
// reading is then as late after the step as a wake-up from a sleep to the step would be.
constexpr std::int64_t kLagNs = 300'000;
// Ticks are aimed this long after a step, well inside kLagNs: a tick that comes after the step
// and within kLagNs is told the hundredth before and finds the step at its next call, with no
// wait at all, where one that comes before the step spins to it. Aimed at the step itself,
// half the ticks came early and spun for 40 µs on the average, which cost a sample at
// SamplingTime 100 half as much again as without DosSynchro.
constexpr std::int64_t kAimLateNs = 100'000;
// A program that calls this close to a step is taken to have been woken for it.
constexpr std::int64_t kEarlyNs = 3'000'000, kLateNs = 2'000'000;
// The lead moves by at least this much at a time, and stays below the largest.
constexpr std::int64_t kLeadStepNs = 4'000;
constexpr std::int64_t kMaxLeadNs = 2'000'000;
// Ticks stay moved to the steps this long after the last wait for one: longer than the
// longest sampling time.
constexpr std::uint64_t kSyncedNs = 60'000'000'000;

} // namespace

std::uint64_t wake_before_step(std::uint64_t deadline_ns, std::int64_t rt_minus_mono_ns,
                               std::int64_t lead_ns) {
    // The first step at or after deadline + lead, in real time, then back on the monotonic
    // line.
    const std::int64_t rt = std::int64_t(deadline_ns) + rt_minus_mono_ns + lead_ns;
    const std::int64_t step = (rt / kStepNs + (rt % kStepNs > 0 ? 1 : 0)) * kStepNs;
    return std::uint64_t(step - rt_minus_mono_ns - lead_ns);
}

std::int64_t next_lead(std::int64_t lead_ns, std::int64_t offset_ns) {
    if (offset_ns > kEarlyNs || -offset_ns > kLateNs) return lead_ns; // nowhere near a step
    // How much earlier than the aimed instant, kAimLateNs after the step, the call came.
    const std::int64_t before_aim = offset_ns + kAimLateNs;
    const std::int64_t far =
        std::max(kLeadStepNs, ((before_aim < 0 ? -before_aim : before_aim) - kAimLateNs) / 2);
    lead_ns += before_aim > 0 ? -far : far;
    return std::clamp<std::int64_t>(lead_ns, 0, kMaxLeadNs);
}

std::uint64_t RealClock::now_ms() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000 + std::uint64_t(ts.tv_nsec) / 1'000'000;
}

std::uint32_t RealClock::time_of_day_ms() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long local = (long long)ts.tv_sec + utc_offset(ts.tv_sec);
    long long sec = ((local % 86400) + 86400) % 86400;
    return std::uint32_t(sec * 1000 + ts.tv_nsec / 1'000'000);
}

std::uint64_t RealClock::now_ns() const {
    return std::uint64_t(ns_of(CLOCK_MONOTONIC));
}

bool RealClock::synced(std::uint64_t mono_ns) const {
    return waited_at_ns_ != 0 && mono_ns - waited_at_ns_ <= kSyncedNs;
}

void RealClock::learn(std::int64_t offset_ns, std::uint64_t mono_ns) {
    // Only a call after a tick that was moved to the steps tells how early such ticks come.
    if (synced(mono_ns)) lead_ns_ = next_lead(lead_ns_, offset_ns);
    waited_at_ns_ = std::max<std::uint64_t>(mono_ns, 1);
    aimed_step_ns_ = 0;
}

void RealClock::wait_next_step() {
    // Time zones differ from UTC by whole minutes, so a hundredth starts at the same
    // instant in local time and in UTC: the next step is the next multiple of 10 ms.
    const std::int64_t now = ns_of(CLOCK_REALTIME);
    const std::int64_t next = (now / kStepNs + 1) * kStepNs;
    const std::int64_t to_go = next - now, since = now - (next - kStepNs);
    const std::uint64_t mono = now_ns();
    learn(to_go <= kEarlyNs ? to_go : -since, mono);
    // The wait is measured on the monotonic clock, so that a time of day set back meanwhile
    // cannot stretch it: a sleep to the step, unless it is close, then a spin for what is
    // left, bounded the same way.
    const std::uint64_t until = mono + std::uint64_t(to_go);
    if (to_go > kSpinNs) {
        const timespec at{time_t(until / 1'000'000'000), long(until % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
    const std::uint64_t give_up = std::max(now_ns(), until) + std::uint64_t(kSpinNs);
    while (ns_of(CLOCK_REALTIME) < next && now_ns() < give_up) {
    }
}

std::uint64_t RealClock::wake_ns(std::uint64_t deadline_ns) {
    const std::uint64_t mono = now_ns();
    if (!synced(mono)) return deadline_ns;
    const std::int64_t rt_minus_mono = ns_of(CLOCK_REALTIME) - std::int64_t(mono);
    const std::uint64_t wake = wake_before_step(deadline_ns, rt_minus_mono, lead_ns_);
    aimed_step_ns_ = std::int64_t(wake) + rt_minus_mono + lead_ns_;
    return wake;
}

bool RealClock::lag_step() {
    if (aimed_step_ns_ == 0) return false;
    const std::int64_t since = ns_of(CLOCK_REALTIME) - aimed_step_ns_;
    if (since < 0 || since > kLagNs) return false;
    learn(-since, now_ns());
    return true;
}

} // namespace platform::dos
