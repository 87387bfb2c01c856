// DOS machine: memory, vector table, the interrupt call and DOS services.
#include "machine_fixture.h"

#include "platform/dos/dos_services.h"
#include "platform/dos/int86.h"

using namespace tg_test;
using platform::dos::make_far;

class DosMachine : public MachineTest {};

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
    union REGS in{}, out{};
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
    union REGS r{};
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
    union REGS r{};
    r.h.ah = 0x2C;
    int86(0x21, &r, &r);
    EXPECT_EQ(r.h.ch, 9);
    EXPECT_EQ(r.h.cl, 5);
    EXPECT_EQ(r.h.dh, 3);
    EXPECT_EQ(r.h.dl, 7);
}

// A caller that keeps asking within one hundredth waits for the next one instead of
// spinning; one or two requests are answered at once.
TEST_F(DosMachine, PollingTheClockWaitsForItsNextStep) {
    clock.set_time_of_day(1000);
    auto ask = [] {
        union REGS r{};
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
    union REGS r{};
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
