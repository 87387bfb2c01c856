// clock.cpp  The host's clocks.
#include "platform/dos/clock.h"

#include <ctime>
#include <cerrno>

namespace platform::dos {

namespace {

// Seconds east of UTC at the given moment, as the local time zone says.
long utc_offset(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

} // namespace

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

void RealClock::wait_next_step() {
    // Time zones differ from UTC by whole minutes, so a hundredth starts at the same
    // instant in local time and in UTC: sleep until the next multiple of 10 ms.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long ns = (long long)ts.tv_nsec;
    long long next = (ns / 10'000'000 + 1) * 10'000'000;
    timespec until{ts.tv_sec, 0};
    if (next >= 1'000'000'000) {
        until.tv_sec += 1;
        until.tv_nsec = long(next - 1'000'000'000);
    } else {
        until.tv_nsec = long(next);
    }
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace platform::dos
