// Packet driver calls, the driver search, and the receive queue with its receiver.
#include "machine_fixture.h"

#include <cstring>

using namespace tg_test;

class PktLib : public MachineTest {
  protected:
    std::int16_t open_handle(std::int16_t v, FARPTR receiver = 0) {
        return access_type(v, 1, -1, 0, 0, 0, receiver);
    }
};

TEST_F(PktLib, ErrorCodeStaysAfterALaterSuccess) {
    auto rec = add_recorder(0x63, true);
    rec->answer = [](Cpu &c) {
        if (c.ah() == 20) {
            c.set_dh(1);
            c.set_carry(true);
        }
    };
    EXPECT_EQ(set_rcv_mode(0x63, 4, 6), -1);
    EXPECT_EQ(Pkt_Derr, 1);
    std::int16_t mode = 77;
    EXPECT_EQ(get_rcv_mode(0x63, 4, &mode), 0);
    EXPECT_EQ(Pkt_Derr, 1);
}

TEST_F(PktLib, ReleaseTypeIsOneCallWithAHAndBX) {
    auto rec = add_recorder(0x63, true);
    EXPECT_EQ(Pkt_Fct(0x63, 0x1234, 3), 0);
    ASSERT_EQ(rec->calls.size(), 1u);
    EXPECT_EQ(rec->calls[0].ah(), 3);
    EXPECT_EQ(rec->calls[0].bx, 0x1234);
}

TEST_F(PktLib, AReleasedHandleIsRefused) {
    add_sim(0x60);
    std::int16_t h = open_handle(0x60);
    ASSERT_GT(h, 0);
    EXPECT_EQ(set_rcv_mode(0x60, h, 6), 0);
    EXPECT_EQ(driver().device().receive_mode(), 6);
    EXPECT_EQ(Pkt_Fct(0x60, h, 3), 0);
    EXPECT_EQ(driver().device().receive_mode(), 3); // the release gave the mode back
    EXPECT_EQ(set_rcv_mode(0x60, h, 6), -1);
    EXPECT_EQ(Pkt_Derr, 1); // BAD_HANDLE
    EXPECT_EQ(Pkt_Fct(0x60, h, 3), -1);
    EXPECT_EQ(set_rcv_mode(0x60, open_handle(0x60), 9), -1);
    EXPECT_EQ(Pkt_Derr, 8); // BAD_MODE
}

TEST_F(PktLib, DriverInfoAndParameters) {
    add_sim(0x60);
    EXPECT_EQ(driver_info(0x60, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    std::int16_t version, cls, type, number, basic;
    ASSERT_EQ(driver_info(0x60, 0, &version, &cls, &type, &number, &basic), 0);
    EXPECT_EQ(cls, 1);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(basic, 2);
    struct pparameters p {};
    ASSERT_EQ(get_parameters(0x60, open_handle(0x60), &p), 0);
    EXPECT_EQ(p.addr_len, 6);
    EXPECT_EQ(p.mtu, 1500);
    EXPECT_EQ(p.int_num, 0x60);
    EXPECT_EQ(driver_info(0x65, 0, &version, nullptr, nullptr, nullptr, nullptr),
              0); // nothing there: no carry
}

TEST_F(PktLib, StatisticsAndAddressThroughTheDriver) {
    platform::drivers::SimConfig cfg;
    cfg.start = {1, 2, 3, 4, 5, 6, 7};
    add_sim(0x60, cfg);
    std::int16_t h = open_handle(0x60);
    struct statistics st {};
    ASSERT_EQ(get_statistics(0x60, h, &st), 0);
    EXPECT_EQ(st.packets_lost, 7u);
    auto seg = machine.dos_alloc(1);
    FARPTR buf = MK_FP(*seg, 0);
    EXPECT_EQ(get_address(0x60, h, buf, 4), -1);
    EXPECT_EQ(Pkt_Derr, 9); // NO_SPACE
    ASSERT_EQ(get_address(0x60, h, buf, 6), 0);
    EXPECT_EQ(machine.memory().read8(platform::dos::make_far(*seg, 5)),
              driver().device().address()[5]);
    std::uint8_t mac[6] = {0x02, 1, 2, 3, 4, 5};
    farwrite(buf, mac, 6);
    ASSERT_EQ(set_address(0x60, h, buf, 6), 0);
    EXPECT_EQ(driver().device().address()[5], 5);
}

TEST_F(PktLib, MulticastListIsCopiedNoFurtherThanTheCallersRoom) {
    add_sim(0x60);
    auto seg = machine.dos_alloc(1);
    FARPTR buf = MK_FP(*seg, 0);
    std::uint8_t list[12] = {0x01, 0, 0x5E, 0, 0, 1, 0x01, 0, 0x5E, 0, 0, 2};
    farwrite(buf, list, sizeof list);
    ASSERT_EQ(set_multicast_list(0x60, buf, 12), 0);
    EXPECT_EQ(set_multicast_list(0x60, buf, 5), -1);
    EXPECT_EQ(Pkt_Derr, 14); // BAD_ADDRESS

    char got[8];
    std::memset(got, 0x77, sizeof got);
    std::int16_t len = 6;
    ASSERT_EQ(get_multicast_list(0x60, got, &len), 0);
    EXPECT_EQ(len, 12);                      // the driver's length is reported
    EXPECT_EQ(0, std::memcmp(got, list, 6)); // the room is filled
    EXPECT_EQ(got[6], 0x77);                 // and nothing past it
}

TEST_F(PktLib, DriverSearchFindsTheFirstSignature) {
    add_sim(0x69);
    add_sim(0x62);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Look_For_Pkt_Driver(), 0x62);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Packet Driver Vector At 0062\n");

    machine.uninstall(0x62);
    machine.uninstall(0x69);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Look_For_Pkt_Driver(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Packet Driver Not Found \n");
}

class ReceiveQueue : public PktLib {
  protected:
    void SetUp() override {
        PktLib::SetUp();
        add_sim(0x60);
        ASSERT_GT(open_handle(0x60, farproc(RECEIVER_ASM)), 0);
    }
    std::vector<std::uint8_t> frame(std::size_t n, std::uint8_t fill) {
        return std::vector<std::uint8_t>(n, fill);
    }
};

TEST_F(ReceiveQueue, TenFramesFillTheQueueAndTheEleventhIsRefused) {
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(driver().deliver(frame(60 + i, std::uint8_t(i))), 1);
    EXPECT_EQ(Pkt_Queue.nb, 10);
    EXPECT_EQ(Pkt_Queue.ptw, 0); // wrapped from 9
    EXPECT_EQ(driver().deliver(frame(60, 0xEE)), 0);

    FARPTR p, pr, p2, pr2;
    std::int16_t len, len2;
    ASSERT_EQ(Get_From_Queue(&p, &pr, &len), 1);
    ASSERT_EQ(Get_From_Queue(&p2, &pr2, &len2), 1); // the same frame until it is freed
    EXPECT_EQ(p, p2);
    EXPECT_EQ(len, 60);
    EXPECT_EQ(p, pr); // the driver copied it into the slot's own buffer
    EXPECT_EQ(Buffer[0][59], 0);
    ASSERT_EQ(Free_Queue(), 1);

    // The freed slot takes the next frame.
    ASSERT_EQ(driver().deliver(frame(61, 0xAB)), 1);
    EXPECT_EQ(Pkt_Queue.len[0], 61);
    EXPECT_EQ(std::uint8_t(Buffer[0][60]), 0xAB);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(Free_Queue(), 1);
    EXPECT_EQ(Pkt_Queue.ptr, 1);
    EXPECT_EQ(Free_Queue(), 0);
    EXPECT_EQ(Get_From_Queue(&p, &pr, &len), 0);
}

TEST_F(ReceiveQueue, ReceiverAnswersThroughTheSavedRegisters) {
    // A buffer request longer than a buffer is refused with 0:0.
    RAX = 0;
    RCX = 1515;
    RECEIVER();
    EXPECT_EQ(RES, 0);
    EXPECT_EQ(RDI, 0);
    RCX = 1514;
    RECEIVER();
    EXPECT_NE(RES, 0);

    // The second call queues the length in the slot handed out by the first.
    union REGS r {};
    struct SREGS s {};
    r.x.ax = 0;
    r.x.cx = 60;
    RECEIVER_ASM(&r, &s);
    FARPTR given = MK_FP(s.es, r.x.di);
    r.x.ax = 1;
    r.x.si = FP_OFF(given);
    s.ds = FP_SEG(given);
    r.x.di = 0x4444;
    s.es = 0x5555;
    RECEIVER_ASM(&r, &s);
    EXPECT_EQ(r.x.di, 0x4444); // the driver's own ES:DI after the second call
    EXPECT_EQ(s.es, 0x5555);
    EXPECT_EQ(Pkt_Queue.nb, 1);
    EXPECT_EQ(Pkt_Queue.len[0], 60);
    EXPECT_EQ(Pkt_Queue.pbuf[0], given);
    RAX = 7;
    RECEIVER(); // not a receiver call: nothing
    EXPECT_EQ(Pkt_Queue.nb, 1);
}
