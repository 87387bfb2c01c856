// DOS machine: memory, vector table, the interrupt call and DOS services.
#include "machine_fixture.h"

#include "platform/dos/dos_services.h"
#include "platform/dos/int86.h"

#include <algorithm>
#include <array>
#include <ctime>

using namespace tg_test;
using platform::dos::make_far;

class DosMachine : public MachineTest {};

// DOS's time of day on the current machine: hours, minutes, seconds, hundredths.
std::array<int, 4> time_of_day() {
    union REGS r {};
    r.h.ah = 0x2C;
    int86(0x21, &r, &r);
    return {r.h.ch, r.h.cl, r.h.dh, r.h.dl};
}

TEST_F(DosMachine, FarAddressArithmeticWrapsWithinTheSegment) {
    auto &mem = machine.memory();
    mem.write8(make_far(0x2000, 0xFFFF), 0x34);
    mem.write8(make_far(0x2000, 0x0000), 0x12);
    EXPECT_EQ(mem.read16(make_far(0x2000, 0xFFFF)), 0x1234);
    EXPECT_EQ(FP_ADD(MK_FP(0x2000, 0xFFFE), 4), MK_FP(0x2000, 0x0002));
    // Different segment:offset pairs name the same byte.
    EXPECT_EQ(mem.read8(make_far(0x1FFF, 0x0010)), 0x12);
}

TEST_F(DosMachine, HostBlocksAreReachableByFarAddressAndBounded) {
    std::uint8_t block[4] = {1, 2, 3, 4};
    FARPTR p = farmap(block, sizeof block);
    EXPECT_EQ(farmap(block, sizeof block), p);
    std::uint8_t got[6];
    farread(got, p, 6);
    EXPECT_EQ(got[3], 4);
    EXPECT_EQ(got[4], 0xFF); // past the block
    farwrite(FP_ADD(p, 1), "\x09", 1);
    EXPECT_EQ(block[1], 9);
}

TEST_F(DosMachine, AnEmptyVectorReturnsTheRegistersAsTheyWent) {
    union REGS in {
    }, out{};
    in.x.ax = 0xF100;
    in.x.bx = 0x1234;
    int86(0x77, &in, &out);
    EXPECT_EQ(out.x.ax, 0xF100);
    EXPECT_EQ(out.x.bx, 0x1234);
    EXPECT_EQ(out.x.cflag, 0);
}

TEST_F(DosMachine, InterruptCallPassesSegmentsAndCarry) {
    auto rec = add_recorder(0x70);
    rec->answer = [](Cpu &c) {
        c.es = 0x1111;
        c.set_carry(true);
    };
    union REGS r {};
    struct SREGS s;
    segread(&s);
    s.ds = 0x4321;
    r.x.si = 7;
    int86x(0x70, &r, &r, &s);
    ASSERT_EQ(rec->calls.size(), 1u);
    EXPECT_EQ(rec->calls[0].ds, 0x4321);
    EXPECT_EQ(rec->calls[0].si, 7);
    EXPECT_EQ(s.es, 0x1111);
    EXPECT_EQ(r.x.cflag, 1);
}

TEST_F(DosMachine, TimeOfDayInHundredths) {
    clock.set_time_of_day(((9 * 60 + 5) * 60 + 3) * 1000 + 74);
    EXPECT_EQ(time_of_day(), (std::array<int, 4>{9, 5, 3, 7}));
}

// A caller that keeps asking within one hundredth waits for the next one instead of
// spinning; one or two requests are answered at once.
TEST_F(DosMachine, PollingTheClockWaitsForItsNextStep) {
    clock.set_time_of_day(1000);
    auto ask = [] {
        union REGS r {};
        r.h.ah = 0x2C;
        int86(0x21, &r, &r);
        return r.h.dl;
    };
    std::uint64_t t0 = clock.now_ms();
    EXPECT_EQ(ask(), 0);
    EXPECT_EQ(ask(), 0);
    EXPECT_EQ(clock.now_ms(), t0);
    EXPECT_EQ(ask(), 1); // the third request in the same hundredth waited
    EXPECT_EQ(clock.now_ms(), t0 + 10);
    EXPECT_EQ(ask(), 1); // a single request right after is not delayed
    EXPECT_EQ(clock.now_ms(), t0 + 10);
}

TEST_F(DosMachine, FreeMemoryBlock) {
    auto seg = machine.dos_alloc(2);
    ASSERT_TRUE(seg);
    union REGS r {};
    struct SREGS s;
    segread(&s);
    r.h.ah = 0x49;
    s.es = *seg;
    int86x(0x21, &r, &r, &s);
    EXPECT_EQ(r.x.cflag, 0);
    int86x(0x21, &r, &r, &s); // freed twice: invalid memory block
    r.h.ah = 0x49;
    int86x(0x21, &r, &r, &s);
    EXPECT_EQ(r.x.cflag, 1);
    EXPECT_EQ(r.x.ax, 9);
}

TEST_F(DosMachine, StayResidentReachesTheHook) {
    auto dos = std::make_shared<platform::dos::DosServices>();
    int code = -1, kept = -1;
    dos->set_terminate_hook([&](std::uint8_t c, std::uint16_t p) {
        code = c;
        kept = p;
    });
    machine.install(0x21, dos);
    EXPECT_EQ(TSR(40), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(kept, 40);
}

// While a program waits for the clock's steps, a tick due at a deadline comes at the first
// instant not before it that is the lead before a step (real time), on the monotonic line.
TEST(HostClock, TicksMovedToTheStepsComeTheLeadBeforeOne) {
    using platform::dos::kStepNs;
    using platform::dos::wake_before_step;
    constexpr std::int64_t off = 1'766'000'000'000'000'000; // real time less monotonic time
    constexpr std::uint64_t base = 5'000'000'000'000;       // a step of real time, at 0
    const std::int64_t lead = 300'000;
    struct Case {
        std::int64_t deadline_in_step; // where the deadline falls, real time past a step
        std::int64_t lead;
        std::int64_t wake_in_step; // where the wake-up falls, past the same step
    } cases[] = {
        {5'000'000, lead, kStepNs - lead},              // mid-step: before the next one
        {kStepNs - lead, lead, kStepNs - lead},         // exactly at the instant
        {kStepNs - lead + 1, lead, 2 * kStepNs - lead}, // just past it: the step after
        {9'900'000, lead, 2 * kStepNs - lead},          // the lead reaches past the step
        {0, 0, 0},                                      // no lead, on a step
        {1, 0, kStepNs},
        {0, 1'999'999, kStepNs - 1'999'999},
    };
    for (const Case &c : cases) {
        const std::uint64_t deadline =
            base - std::uint64_t(off % kStepNs) + std::uint64_t(c.deadline_in_step);
        const std::uint64_t wake = wake_before_step(deadline, off, c.lead);
        EXPECT_EQ(std::int64_t(wake - deadline), c.wake_in_step - c.deadline_in_step)
            << c.deadline_in_step << " lead " << c.lead;
        EXPECT_EQ((std::int64_t(wake) + off + c.lead) % kStepNs, 0);
    }
}

// The lead follows when the program calls after a moved tick, so that ticks come 100 µs after
// a step: down on calls before that, up on calls after it, by small steps near it and halfway
// at once far from it; calls far from any step leave it.
TEST(HostClock, TheLeadIsLearntFromWhenTheProgramCalls) {
    using platform::dos::next_lead;
    struct Case {
        std::int64_t lead, offset, expected;
    } cases[] = {
        {300'000, 30'000, 285'000},    // early: down
        {300'000, -20'000, 296'000},   // just after the step, before the aim: a small step down
        {300'000, -200'000, 304'000},  // just after the aim: a small step up
        {300'000, -400'000, 400'000},  // far late: halfway
        {800'000, 1'075'000, 262'500}, // far early: halfway
        {300'000, 1'000'000, 0},       // ... but not below 0
        {1'990'000, -1'000'000, 2'000'000}, // ... and at most 2 ms
        {300'000, 5'000'000, 300'000},      // nowhere near a step
        {300'000, -5'000'000, 300'000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(next_lead(c.lead, c.offset), c.expected) << c.lead << " " << c.offset;

    // Ticks that come 240-330 µs after their wake-up, in a fixed pattern, the lead starting far
    // off: they settle just after the step, inside the lag a tick is told the hundredth before
    // for (300 µs), so that none spins.
    std::int64_t l = 1'500'000;
    int late = 0;
    std::int64_t late_sum = 0, worst = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t offset = l - (240'000 + (i * 7919 % 91) * 1'000);
        if (i >= 500) {
            late += offset <= 0;
            if (offset <= 0) late_sum += -offset;
            worst = std::max(worst, offset <= 0 ? -offset : offset);
        }
        l = next_lead(l, offset);
    }
    EXPECT_GE(late, 490);
    EXPECT_GT(late_sum / late, 50'000);
    EXPECT_LT(late_sum / late, 150'000);
    EXPECT_LT(worst, 250'000);
}

// A tick that a clock moved to come before a step but that came just after it is told the
// hundredth before, once, so that a caller waiting for the step finds it at once.
TEST(HostClock, ATickJustLateIsToldTheHundredthBefore) {
    struct LateTick final : platform::dos::Clock {
        platform::dos::VirtualClock v{1230}; // 1.23 s past midnight
        int lags = 1;
        std::uint64_t now_ms() const override { return v.now_ms(); }
        std::uint32_t time_of_day_ms() const override { return v.time_of_day_ms(); }
        std::uint64_t now_ns() const override { return v.now_ns(); }
        void wait_next_step() override { v.wait_next_step(); }
        bool lag_step() override { return lags-- > 0; }
    } clock;
    platform::dos::Machine machine(clock);
    platform::win::Context context{machine};
    auto ask = [] {
        const auto t = time_of_day();
        return t[2] * 100 + t[3];
    };
    EXPECT_EQ(ask(), 122); // the hundredth before the step just gone
    EXPECT_EQ(ask(), 123); // then the step, without a wait
    EXPECT_EQ(clock.now_ms(), 0u);
    EXPECT_EQ(ask(), 123);
    EXPECT_EQ(ask(), 124); // polling on waits for the next step, as always
    EXPECT_EQ(clock.now_ms(), 10u);

    // A caller already told the hundredth before finds the step as it is, and the lag stays
    // unused.
    clock.v.advance(5); // 1.245 s
    EXPECT_EQ(ask(), 124);
    clock.v.advance(5);
    clock.lags = 1;
    EXPECT_EQ(ask(), 125);
    EXPECT_EQ(clock.lags, 1);

    // Just past midnight, the hundredth before is the day's last.
    clock.v.set_time_of_day(0);
    clock.lags = 1;
    EXPECT_EQ(time_of_day(), (std::array<int, 4>{23, 59, 59, 99}));
}

// The host's clock moves ticks only once a program has waited for one of its steps; a wait
// returns at the next step, whether it sleeps there or, close to it, spins.
TEST(HostClock, TicksMoveOnlyAfterAWaitForAStep) {
    using platform::dos::kStepNs;
    platform::dos::RealClock host;
    const std::uint64_t deadline = host.now_ns() + 50'000'000;
    EXPECT_EQ(host.wake_ns(deadline), deadline);
    const auto real_ns = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    for (const std::int64_t before : {5'000'000, 60'000}) {
        // Sleep to a millisecond before the instant and spin to it; a few tries, for a busy
        // machine that runs something else just then.
        bool checked = false;
        for (int tries = 0; tries < 20 && !checked; ++tries) {
            const std::int64_t step = (real_ns() / kStepNs + 2) * kStepNs;
            const std::int64_t near = step - before - 1'000'000;
            const timespec at{time_t(near / 1'000'000'000), long(near % 1'000'000'000)};
            clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr);
            while (real_ns() < step - before) {
            }
            if (real_ns() >= step - before / 2) continue;
            checked = true;
            host.wait_next_step();
            EXPECT_GE(real_ns(), step) << before;
            EXPECT_LT(real_ns(), step + kStepNs) << before;
        }
        EXPECT_TRUE(checked) << before;
    }
    const std::uint64_t wake = host.wake_ns(deadline);
    EXPECT_GE(wake, deadline);
    EXPECT_LT(wake, deadline + std::uint64_t(kStepNs));

    // That tick, coming just after the step it was moved for, may be told the time before
    // the step, once; before the step, or long after it, not.
    const std::int64_t wake_rt = std::int64_t(wake) + (real_ns() - std::int64_t(host.now_ns()));
    const std::int64_t step = (wake_rt + kStepNs - 1) / kStepNs * kStepNs;
    const timespec at{time_t((step - 1'000'000) / 1'000'000'000),
                      long((step - 1'000'000) % 1'000'000'000)};
    clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr);
    if (real_ns() < step - 100'000) {
        EXPECT_FALSE(host.lag_step());
    }
    while (real_ns() < step + 50'000) {
    }
    if (real_ns() < step + 250'000) {
        EXPECT_TRUE(host.lag_step());
        EXPECT_FALSE(host.lag_step());
    }
}
