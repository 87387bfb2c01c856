// The bridge client and the driver connection, against the bridge with simulated drivers,
// and against recording stand-ins where the registers of a call matter.
#include "machine_fixture.h"

#include <cstring>

using namespace tg_test;
using platform::drivers::SimCounter;

class BridgeClient : public MachineTest {};

TEST_F(BridgeClient, TokensAreGrantedReleasedAndGrantedAgain) {
    std::int16_t a = -1, b = -1, c = -1;
    ASSERT_EQ(GetToken(&a), 1);
    ASSERT_EQ(GetToken(&b), 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(bridge->tokens_in_use(), 2);
    EXPECT_EQ(FreeToken(a), 1);
    EXPECT_EQ(FreeToken(a), 0); // already free
    ASSERT_EQ(GetToken(&c), 1);
    EXPECT_EQ(c, a);
}

TEST_F(BridgeClient, TokenRequestFailures) {
    // Every slot taken: the bridge answers BX = 0xFFFF.
    std::int16_t t;
    for (int i = 0; i < platform::bridge::Lanhook::kMaxTokens; ++i)
        ASSERT_EQ(GetToken(&t), 1);
    EXPECT_EQ(GetToken(&t), 0);
    EXPECT_EQ(t, -1);

    // A granted answer with BX = 0xFFFF is a refusal too.
    auto rec = add_recorder(0x6B);
    rec->answer = [](Cpu &c) {
        c.ax = 0;
        c.bx = 0xFFFF;
    };
    PlugVector = 0x6B;
    EXPECT_EQ(GetToken(&t), 0);

    // Nothing on the vector: AX still holds 0xF100 and the test fails.
    PlugVector = 0x6C;
    EXPECT_EQ(GetToken(&t), 0);
}

TEST_F(BridgeClient, CheckVecteurAsksTheBridgeOnThePlugVector) {
    add_sim(0x60);
    EXPECT_EQ(CheckVecteur(0x60), 1);
    EXPECT_EQ(CheckVecteur(0x61), 0);
    EXPECT_EQ(CheckVecteur(0x6A), 0); // the bridge is no packet driver

    auto rec = add_recorder(0x6B);
    PlugVector = 0x6B;
    CheckVecteur(0x61);
    ASSERT_EQ(rec->calls.size(), 1u);
    EXPECT_EQ(rec->calls[0].ah(), 0xFF);
    EXPECT_EQ(rec->calls[0].al(), 0x61);
}

TEST_F(BridgeClient, WordAccessWrapsAndWritesHighWordFirst) {
    FARPTR p = MK_FP(0x3000, 0xFFFE);
    machine.memory().write16(platform::dos::make_far(0x3000, 0xFFFE), 0x5678);
    machine.memory().write16(platform::dos::make_far(0x3000, 0x0000), 0x1234);
    EXPECT_EQ(RealReadl(p), 0x12345678u);

    auto rec = add_recorder(0x6B);
    PlugVector = 0x6B;
    RealWritel(MK_FP(0x3000, 0x0010), 0xAABBCCDD);
    ASSERT_EQ(rec->calls.size(), 2u);
    EXPECT_EQ(rec->calls[0].ah(), 0xFD);
    EXPECT_EQ(rec->calls[0].cx, 0x0012);
    EXPECT_EQ(rec->calls[0].bx, 0xAABB);
    EXPECT_EQ(rec->calls[1].cx, 0x0010);
    EXPECT_EQ(rec->calls[1].bx, 0xCCDD);
    EXPECT_EQ(rec->calls[1].dx, 0x3000);
}

TEST_F(BridgeClient, FreeRealMemOfTheNullAddressCallsNothing) {
    auto dos = add_recorder(0x21);
    FARPTR none = 0;
    EXPECT_EQ(FreeRealMem(&none), 1);
    EXPECT_TRUE(dos->calls.empty());
    FARPTR some = MK_FP(0x2345, 0);
    dos->answer = [](Cpu &c) { c.set_carry(true); };
    EXPECT_EQ(FreeRealMem(&some), 0);
    ASSERT_EQ(dos->calls.size(), 1u);
    EXPECT_EQ(dos->calls[0].ah(), 0x49);
    EXPECT_EQ(dos->calls[0].es, 0x2345);
    EXPECT_EQ(some, MK_FP(0x2345, 0));
}

class Connection : public MachineTest {};

TEST_F(Connection, OpenReadClosePutsEverythingBack) {
    platform::drivers::SimConfig cfg;
    cfg.start = {10, 20, 30, 40, 1, 2, 3};
    add_sim(0x60, cfg);
    Pkt_Int = 0x60;
    NewRecv = 6;
    ASSERT_EQ(PktOpen(Pkt_Int, &Ptoken, &Phandle, &NewRecv, &OldRecv), 1);
    EXPECT_EQ(OldRecv, 3);
    EXPECT_EQ(driver().device().receive_mode(), 6);
    EXPECT_EQ(driver().open_handles(), 1); // the first handle was released
    EXPECT_EQ(bridge->tokens_in_use(), 1);
    EXPECT_NE(RealMem, 0u);

    struct statistics st {};
    ASSERT_EQ(GetStat(Pkt_Int, Ptoken, Phandle, &st), 0);
    EXPECT_EQ(st.packets_in, 10u);
    EXPECT_EQ(st.packets_out, 20u);
    EXPECT_EQ(st.bytes_in, 30u);
    EXPECT_EQ(st.bytes_out, 40u);
    EXPECT_EQ(st.errors_in, 1u);
    EXPECT_EQ(st.errors_out, 2u);
    EXPECT_EQ(st.packets_lost, 3u);

    ASSERT_EQ(PktClose(Pkt_Int, Ptoken, Phandle, OldRecv), 1);
    EXPECT_EQ(driver().device().receive_mode(), 3);
    EXPECT_EQ(driver().open_handles(), 0);
    EXPECT_EQ(bridge->tokens_in_use(), 0);
    EXPECT_FALSE(machine.dos_allocated(FP_SEG(RealMem)));
}

TEST_F(Connection, CountersGrowOnTheClockAndWrapAt32Bits) {
    platform::drivers::SimConfig cfg;
    cfg.rate[std::size_t(SimCounter::RxBytes)] = 1000;
    auto *sim = add_sim(0x60, cfg);
    sim->set_counter(SimCounter::RxBytes, 0xFFFFFF00u);
    std::int16_t keep = -1;
    ASSERT_EQ(PktOpen(0x60, &Ptoken, &Phandle, &keep, &OldRecv), 1);
    clock.advance(500);
    struct statistics st {};
    ASSERT_EQ(GetStat(0x60, Ptoken, Phandle, &st), 0);
    EXPECT_EQ(st.bytes_in, std::uint32_t(0xFFFFFF00u + 500u));
    clock.advance(500);
    ASSERT_EQ(GetStat(0x60, Ptoken, Phandle, &st), 0);
    EXPECT_EQ(st.bytes_in, std::uint32_t(0xFFFFFF00u + 1000u));
}

TEST_F(Connection, NotModifiedModeLeavesTheDriverAlone) {
    add_sim(0x60);
    driver().device().set_receive_mode(99, 5); // someone else holds mode 5
    NewRecv = -1;
    ASSERT_EQ(PktOpen(0x60, &Ptoken, &Phandle, &NewRecv, &OldRecv), 1);
    EXPECT_EQ(OldRecv, -1);
    EXPECT_EQ(driver().device().receive_mode(), 5);
    PktClose(0x60, Ptoken, Phandle, OldRecv);
    EXPECT_EQ(driver().device().receive_mode(), 5);
}

TEST_F(Connection, GuardsRefuseWithoutAnyInterruptCall) {
    auto rec = add_recorder(0x6B);
    PlugVector = 0x6B;
    struct Case {
        std::int16_t plug, vect;
    } cases[] = {{0x6B, 0}, {0, 0x60}, {-5, 0x60}, {0x6B, -1}};
    for (auto c : cases) {
        PlugVector = c.plug;
        EXPECT_EQ(PktOpen(c.vect, &Ptoken, &Phandle, &NewRecv, &OldRecv), 0);
        EXPECT_EQ(PktClose(c.vect, 0, 1, 3), 0);
    }
    EXPECT_TRUE(rec->calls.empty());
}

TEST_F(Connection, AFailedVectorCheckGivesTheTokenBack) {
    Pkt_Int = 0x61; // nothing there
    ASSERT_EQ(PktOpen(Pkt_Int, &Ptoken, &Phandle, &NewRecv, &OldRecv), 0);
    EXPECT_EQ(OldRecv, -1);
    EXPECT_EQ(bridge->tokens_in_use(), 0);
}

// A driver stand-in whose mode calls can be made to fail.
struct ModeCase {
    const char *name;
    bool read_fails, set_fails;
    std::int16_t old_recv;
    int mode_after_close;
};

class ConnectionModes : public MachineTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ConnectionModes, OldModeIsOnlyPutBackWhenItWasChanged) {
    const ModeCase &c = GetParam();
    auto drv = add_recorder(0x62, true);
    int mode = 3;
    drv->answer = [&](Cpu &cpu) {
        cpu.set_carry(false);
        switch (cpu.ah()) {
        case 2:
            cpu.ax = 7;
            break;
        case 20:
            if (c.set_fails) {
                cpu.set_dh(8);
                cpu.set_carry(true);
            } else {
                mode = cpu.cx;
            }
            break;
        case 21:
            if (c.read_fails) {
                cpu.set_dh(11);
                cpu.set_carry(true);
            } else {
                cpu.ax = std::uint16_t(mode);
            }
            break;
        }
    };
    NewRecv = 6;
    ASSERT_EQ(PktOpen(0x62, &Ptoken, &Phandle, &NewRecv, &OldRecv), 1);
    EXPECT_EQ(Phandle, 7);
    EXPECT_EQ(OldRecv, c.old_recv);
    PktClose(0x62, Ptoken, Phandle, OldRecv);
    EXPECT_EQ(mode, c.mode_after_close);
}

INSTANTIATE_TEST_SUITE_P(, ConnectionModes,
                         ::testing::Values(ModeCase{"Both_succeed", false, false, 3, 3},
                                           ModeCase{"Read_fails", true, false, -1, 6},
                                           ModeCase{"Set_fails", false, true, -1, 3},
                                           ModeCase{"Both_fail", true, true, -1, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Connection, GetStatUsesTheTokensSlot) {
    platform::drivers::SimConfig cfg;
    cfg.start = {111, 222, 333, 444, 5, 6, 7};
    add_sim(0x60, cfg);
    std::int16_t t, handle = 0, keep = -1, old;
    for (int i = 0; i < 3; ++i)
        GetToken(&t); // tokens 0..2 taken by others
    ASSERT_EQ(PktOpen(0x60, &Ptoken, &handle, &keep, &old), 1);
    ASSERT_EQ(Ptoken, 3);
    struct statistics st {};
    ASSERT_EQ(GetStat(0x60, Ptoken, handle, &st), 0);
    EXPECT_EQ(st.bytes_out, 444u);
    // The record stands at bytes 96..123 of the statistics area.
    auto area = bridge->statistics_area();
    EXPECT_EQ(machine.memory().read32(platform::dos::far_add(area, 96)), 111u);
    EXPECT_EQ(machine.memory().read32(platform::dos::far_add(area, 120)), 7u);

    // And the request carries CX = 96.
    auto rec = add_recorder(0x6B);
    PlugVector = 0x6B;
    rec->answer = [](Cpu &c) { c.ax = 0x55; };
    struct statistics untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(GetStat(0x60, 3, handle, &untouched), 0x55);
    ASSERT_EQ(rec->calls.size(), 1u);
    EXPECT_EQ(rec->calls[0].ah(), 0xFA);
    EXPECT_EQ(rec->calls[0].al(), 0x60);
    EXPECT_EQ(rec->calls[0].cx, 96);
    EXPECT_EQ(rec->calls[0].bx, std::uint16_t(handle));
    EXPECT_EQ(untouched.packets_in, 0xABABABABu);
}

TEST_F(Connection, AFailingDriverFailsTheCounterFetchAndKeepsTheRecord) {
    auto *sim = add_sim(0x60);
    std::int16_t keep = -1;
    ASSERT_EQ(PktOpen(0x60, &Ptoken, &Phandle, &keep, &OldRecv), 1);
    sim->set_failing(true);
    struct statistics st;
    std::memset(&st, 0x11, sizeof st);
    EXPECT_NE(GetStat(0x60, Ptoken, Phandle, &st), 0);
    EXPECT_EQ(st.bytes_in, 0x11111111u);
    sim->set_failing(false);
    EXPECT_EQ(GetStat(0x60, Ptoken, Phandle, &st), 0);
}

TEST_F(Connection, StationAddressThroughTheScratchBlock) {
    add_sim(0x60);
    std::int16_t keep = -1;
    ASSERT_EQ(PktOpen(0x60, &Ptoken, &Phandle, &keep, &OldRecv), 1);
    ASSERT_EQ(GetAdrMac(0x60, Phandle, (char *)MyMac.Mac, 6), 0);
    auto want = driver().device().address();
    EXPECT_EQ(0, std::memcmp(MyMac.Mac, want.data(), 6));
    EXPECT_EQ(GetAdrMac(0x60, 9, (char *)MyMac.Mac, 6), -1); // no such handle
    EXPECT_EQ(Pkt_Derr, 1);
}

TEST_F(Connection, TwoClientsHoldTwoConnections) {
    add_sim(0x60);
    std::int16_t t1, h1, t2, h2, m1 = 6, m2 = 5, o1, o2;
    ASSERT_EQ(PktOpen(0x60, &t1, &h1, &m1, &o1), 1);
    ASSERT_EQ(PktOpen(0x60, &t2, &h2, &m2, &o2), 1);
    EXPECT_NE(t1, t2);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(driver().open_handles(), 2);
    EXPECT_EQ(o2, 6);
    PktClose(0x60, t1, h1, o1);
    EXPECT_EQ(driver().device().receive_mode(), 5); // the second still holds its mode
    PktClose(0x60, t2, h2, 3);
    EXPECT_EQ(driver().device().receive_mode(), 3);
}
