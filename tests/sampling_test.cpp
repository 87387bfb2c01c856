// Readings of the counters and the sample values of the traces, on the virtual clock.
#include "connected_sim.h"

#include <gtest/gtest.h>

#include "measure/mesure.h"
#include "platform/dos/dos_services.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"

#include <cstring>

using namespace tg_test;
using platform::drivers::SimCounter;

namespace {

class Sampling : public ::testing::Test {
  protected:
    ConnectedSim rig;
    platform::drivers::SimDevice *sim = rig.sim;
    platform::dos::Machine &machine = rig.machine;
    platform::dos::VirtualClock &clock = rig.clock;

    void SetUp() override {
        ASSERT_TRUE(rig.connected);
        rig.reset_records();
        Nbr_Trace = 4;
        std::int16_t types[4] = {0, 2, 1, 3};
        std::memcpy(tType, types, sizeof types);
        StateG = 1;
    }

    // One tick for trace i: the step's flags, and the sample value.
    struct Step {
        bool taken, base, plot;
        double v;
    };
    Step step(int i) {
        Step s{};
        std::int16_t base, plot;
        s.taken = ech_step(std::int16_t(i), &s.v, &base, &plot) == 1;
        s.base = base;
        s.plot = plot;
        if (s.taken) ech_keep(std::int16_t(i), s.v, idt);
        return s;
    }
    void set_rx(std::uint32_t frames) { sim->set_counter(SimCounter::RxFrames, frames); }
};

} // namespace

TEST_F(Sampling, EachTraceGetsItsCounter) {
    sim->set_counter(SimCounter::RxFrames, 10);
    sim->set_counter(SimCounter::TxFrames, 20);
    sim->set_counter(SimCounter::RxBytes, 30);
    sim->set_counter(SimCounter::TxBytes, 40);
    tType[3] = 7; // any other type follows bytes_out
    Mesure(1234);
    const std::uint32_t want[4] = {10, 30, 20, 40};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(trace[i].Lact, want[i]) << i;
        EXPECT_EQ(trace[i].Tact, 1234u);
        EXPECT_EQ(trace[i].status, 0);
    }
}

TEST_F(Sampling, HeldOrFailedReadingsChangeNothingThatIsKept) {
    Mesure(100);
    StateG = 0;
    trace[0].status = 5;
    set_rx(999);
    Mesure(200);
    EXPECT_EQ(trace[0].status, 5); // held: not even the status
    EXPECT_EQ(trace[0].Tact, 100u);

    StateG = 1;
    sim->set_failing(true);
    Mesure(300);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(trace[i].status, -1);
    EXPECT_EQ(trace[0].Tact, 100u);
    EXPECT_EQ(trace[0].Lact, 0u);
    std::int16_t mes = trace[0].mes;
    EXPECT_FALSE(step(0).taken);
    EXPECT_EQ(trace[0].mes, mes); // a failed tick does not count
}

struct RateCase {
    const char *name;
    std::int16_t type; // tType: 0, 1 frames, 2, 3 (or more) bytes
    std::uint32_t Llast, Lact, Tlast, Tact;
    double rate;
};

class Rates : public Sampling, public ::testing::WithParamInterface<RateCase> {};

TEST_P(Rates, PerSecond) {
    const RateCase &c = GetParam();
    tType[0] = c.type;
    TRACE &t = trace[0];
    t.mode = 1;
    t.Vflag = 1;
    t.mes = 2;
    t.Llast = c.Llast;
    t.Lact = c.Lact;
    t.Tlast = c.Tlast;
    t.Tact = c.Tact;
    t.status = 0;
    Step s = step(0);
    ASSERT_TRUE(s.taken);
    EXPECT_EQ(s.v, c.rate);
    EXPECT_TRUE(s.plot);
}

constexpr std::uint32_t k2to32Minus(std::uint32_t n) {
    return std::uint32_t(0x100000000ULL - n);
}

INSTANTIATE_TEST_SUITE_P(
    , Rates,
    ::testing::Values(
        RateCase{"Half_second", 0, 1000, 1250, 0, 500, 500},
        RateCase{"Truncates", 0, 1000, 1250, 0, 110, 2272},
        RateCase{"Above_43_MB_per_second", 2, 0, 5'000'000, 0, 100, 50'000'000},
        // A rise is never doubted, however fast.
        RateCase{"Whole_counter_range", 0, 0, 0xFFFFFFFFu, 0, 1, 4294967295000.0},
        RateCase{"Across_midnight", 0, 0, 90, 86'399'950, 40, 1000},
        // No time between two readings is no rate, not a day's worth of time.
        RateCase{"Same_time", 0, 0, 864'000'000, 700, 700, 0},
        RateCase{"Counter_went_down", 0, 5000, 10, 0, 100, 0},
        RateCase{"Counter_wrapped", 0, 0xFFFFFF00u, 0x100, 0, 100, 5120},
        RateCase{"Bytes_wrapped_from_half_way", 2, 0x80000000u, 0x7FFFFFFFu, 0, 1000, 4294967295.0},
        RateCase{"Frames_fell_from_half_way", 1, 0x80000000u, 0x7FFFFFFFu, 0, 1000, 0},
        RateCase{"Bytes_wrapped_at_1_5_GB_per_second", 3, 0xFFFFFFFFu - 75'000'000 + 1, 75'000'000,
                 0, 100, 1'500'000'000.0},
        RateCase{"Frames_fell_within_the_upper_half", 0, 0xF0000000u, 0x80000000u, 0, 100, 0},
        RateCase{"Bytes_fell_within_the_lower_half", 2, 0x7FFFFFFFu, 0x10, 0, 100, 0},
        // A re-created interface whose byte counter had been high.
        RateCase{"Bytes_restarted_from_the_upper_half", 2, 2'447'483'936u, 1000, 0, 100, 0},
        // Any tType above 2 reads bytes_out, and is bounded as bytes.
        RateCase{"Type_7_is_bytes", 7, k2to32Minus(100'000'000), 150'000'000, 0, 20,
                 12'500'000'000.0}),
    [](const auto &info) { return std::string(info.param.name); });

// A fall at the three sampling periods that matter (the shortest, the default second, the
// longest), from either half, for frames and bytes. The bound is 148,809,524 frames or
// 12.5 GB a second: a fall within it is a wrap, any other a restart (0). At 20 ms no fall from
// the lower half can be a wrap (it would be 2^31 counts or more); from 1 s for bytes, and at
// 30 s for frames, 2^32 fits within the bound, so every fall is a wrap.
INSTANTIATE_TEST_SUITE_P(
    Falls, Rates,
    ::testing::Values(
        // Frames, 20 ms: at most 2,976,190 frames.
        RateCase{"Frames_20ms_wrap_from_the_upper_half_at_the_bound", 0, k2to32Minus(1'000'000),
                 1'976'190, 0, 20, 148'809'500},
        RateCase{"Frames_20ms_above_the_bound", 0, k2to32Minus(1'000'000), 1'976'191, 0, 20, 0},
        RateCase{"Frames_20ms_reset_from_the_upper_half", 0, 3'000'000'000u, 100, 0, 20, 0},
        RateCase{"Frames_20ms_reset_from_the_lower_half", 1, 2'000'000'000u, 100, 0, 20, 0},
        // Frames, 1 s: at most 148,809,524.
        RateCase{"Frames_1s_wrap_from_the_upper_half", 0, 4'200'000'000u, 50'000'000, 0, 1000,
                 144'967'296},
        RateCase{"Frames_1s_reset_from_the_upper_half", 0, 3'000'000'000u, 100, 0, 1000, 0},
        RateCase{"Frames_1s_reset_from_the_lower_half", 1, 1'000'000'000u, 5, 0, 1000, 0},
        // Frames, 30 s: at most 4,464,285,720, more than the counter holds.
        RateCase{"Frames_30s_wrap_from_the_lower_half", 0, 1'000'000'000u, 999'999'000, 0, 30000,
                 143'165'543},
        RateCase{"Frames_30s_reset_from_the_upper_half_is_a_wrap", 1, 3'000'000'000u, 100, 0, 30000,
                 43'165'579},
        // Bytes, 20 ms: at most 250,000,000.
        RateCase{"Bytes_20ms_wrap_from_the_upper_half_at_the_bound", 2, k2to32Minus(100'000'000),
                 150'000'000, 0, 20, 12'500'000'000.0},
        RateCase{"Bytes_20ms_above_the_bound", 2, k2to32Minus(100'000'000), 150'000'001, 0, 20, 0},
        RateCase{"Bytes_20ms_reset_from_the_upper_half", 3, 2'447'483'936u, 0, 0, 20, 0},
        RateCase{"Bytes_20ms_reset_from_the_lower_half", 2, 2'000'000'000u, 1000, 0, 20, 0},
        // Bytes, 1 s: 3.8 GB/s, a wrap each second, falls within either half.
        RateCase{"Bytes_1s_wrap_from_the_lower_half", 2, 1'000'000'000u, 505'032'704, 0, 1000,
                 3'800'000'000.0},
        RateCase{"Bytes_1s_wrap_within_the_upper_half", 3, 3'000'000'000u, 2'505'032'704u, 0, 1000,
                 3'800'000'000.0},
        RateCase{"Bytes_1s_reset_from_the_upper_half_is_a_wrap", 2, 3'000'000'000u, 100, 0, 1000,
                 1'294'967'396.0},
        // Bytes, 30 s.
        RateCase{"Bytes_30s_wrap_from_the_lower_half", 2, 1'000'000'000u, 999'999'000, 0, 30000,
                 143'165'543},
        RateCase{"Bytes_30s_wrap_from_the_upper_half", 3, 4'000'000'000u, 3'999'999'999u,
                 86'390'000, 20'000, 143'165'576}),
    [](const auto &info) { return std::string(info.param.name); });

// Only the rate asks whether a fall was a wrap: the value modes show the counter as read.
TEST_F(Sampling, AFallInTheValueModesShowsTheCounter) {
    for (std::int16_t mode : {0, 2}) {
        SetUp();
        trace[0].mode = mode;
        set_rx(3'000'000'000u);
        Mesure(100);
        step(0);
        set_rx(100);
        Mesure(200);
        Step s = step(0);
        EXPECT_EQ(s.v, 100.0) << "mode " << mode;
        EXPECT_TRUE(s.plot);
        EXPECT_EQ(trace[0].min, mode == 2 ? 3'000'000'000.0 : 0.0);
    }
}

TEST_F(Sampling, FirstReadingRulesOfTheThreeModes) {
    // mode, then per reading: base label, plotted.
    struct Case {
        std::int16_t mode;
        bool base[4], plot[4];
        double min;
    } cases[] = {
        {0, {true, false, false, false}, {false, true, true, true}, 0},
        {1, {true, false, false, false}, {false, false, true, true}, 0},
        {2, {true, false, false, false}, {false, true, true, true}, 5000},
    };
    for (const Case &c : cases) {
        SetUp();
        trace[0].mode = c.mode;
        for (int r = 0; r < 4; ++r) {
            set_rx(5000 + 100 * r);
            Mesure(std::uint32_t(100 * (r + 1)));
            Step s = step(0);
            EXPECT_EQ(s.base, c.base[r]) << "mode " << c.mode << " reading " << r + 1;
            EXPECT_EQ(s.plot, c.plot[r]) << "mode " << c.mode << " reading " << r + 1;
            if (r == 0) {
                EXPECT_EQ(s.v, 5000.0); // even in mode 1 the first value is the counter
            } else if (c.mode == 1) {
                EXPECT_EQ(s.v, 1000.0);
            }
            ++idt;
        }
        EXPECT_EQ(trace[0].min, c.min);
        EXPECT_EQ(trace[0].mes, 3);
    }
}

TEST_F(Sampling, ALowerCounterMeasuresOnFromItself) {
    trace[0].mode = 1;
    std::uint32_t values[] = {1000, 2000, 500, 600};
    double rates[] = {1000, 10000, 0, 1000};
    for (int r = 0; r < 4; ++r) {
        set_rx(values[r]);
        Mesure(std::uint32_t(100 * (r + 1)));
        Step s = step(0);
        if (r > 0) {
            EXPECT_EQ(s.v, rates[r]) << r;
        }
    }
}

TEST_F(Sampling, TimeBasesAcrossAHold) {
    // Nominal time: the held 10 s do not count, so the first rate spreads the hold's traffic
    // over one period. Clock time: it is averaged over the real interval.
    for (std::int16_t synchro : {0, 1}) {
        SetUp();
        DosSynchro = synchro;
        trace[0].mode = 1;
        clock.set_time_of_day(36'000'003);
        set_rx(0);
        Mesure(100);
        step(0);
        std::uint32_t first = trace[0].Tact;
        if (synchro) {
            EXPECT_EQ(first, 36'000'010u); // just after the clock stepped
        }
        clock.advance(9'995); // held; the next reading waits 5 ms more for the clock's step
        set_rx(10'000);
        Mesure(200);
        Step s = step(0);
        EXPECT_EQ(s.v, synchro ? 1000.0 : 100'000.0);
    }
}

TEST_F(Sampling, ClockWaitIsShort) {
    DosSynchro = 1;
    clock.set_time_of_day(5);
    auto dos = static_cast<platform::dos::DosServices *>(machine.handler_on(0x21));
    std::uint64_t waits = dos->clock_waits();
    std::uint64_t t0 = clock.now_ms();
    Mesure(0);
    EXPECT_EQ(trace[0].Tact, 10u);
    EXPECT_EQ(clock.now_ms() - t0, 5u);
    EXPECT_EQ(dos->clock_waits(), waits + 1);
}
