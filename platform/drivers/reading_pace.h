// reading_pace.h  How often a device that asks a remote source on its own thread is read, and
// how long its poller waits after a failure: the period is the median of the last few
// intervals between readings, so that one extra reading (a look at the statistics) moves it
// little, and a failing source is asked less and less often, but at least every few seconds.
#pragma once
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace platform::drivers {

class ReadingPace {
  public:
    using Clock = std::chrono::steady_clock;
    using milliseconds = std::chrono::milliseconds;

    static constexpr milliseconds kDefaultPeriod{1000};
    static constexpr milliseconds kShortestPeriod{50}, kLongestPeriod{600'000};
    static constexpr milliseconds kLongestBackOff{5000};

    // A reading at `now`. Two readings closer than half the shortest period are one: a tick
    // that reads the counters twice does not halve the period.
    void note(Clock::time_point now) {
        if (last_) {
            const auto interval = std::chrono::duration_cast<milliseconds>(now - *last_);
            if (interval < kShortestPeriod / 2) return;
            intervals_[next_] = interval;
            next_ = (next_ + 1) % kIntervals;
            count_ = std::min(count_ + 1, kIntervals);
        }
        last_ = now;
    }

    // The period the readings come at; a second until there are two of them.
    milliseconds period() const {
        if (count_ == 0) return kDefaultPeriod;
        std::array<milliseconds, kIntervals> sorted{};
        std::copy_n(intervals_.begin(), count_, sorted.begin());
        const auto middle = sorted.begin() + count_ / 2;
        std::nth_element(sorted.begin(), middle, sorted.begin() + count_);
        return std::clamp(*middle, kShortestPeriod, kLongestPeriod);
    }
    bool known() const { return count_ > 0; }

    // How long after a poll's start the next one starts, after `failures` failed ones in a row:
    // doubling from the period, at most every few seconds (or every period, when that is
    // longer), so that a source that comes back is found again soon.
    static milliseconds next_poll(milliseconds period, int failures) {
        if (failures <= 0) return period;
        return std::min(period * (1 << std::min(failures, 10)), std::max(period, kLongestBackOff));
    }

  private:
    static constexpr std::size_t kIntervals = 5;
    std::optional<Clock::time_point> last_;
    std::array<milliseconds, kIntervals> intervals_{};
    std::size_t next_ = 0, count_ = 0;
};

} // namespace platform::drivers
