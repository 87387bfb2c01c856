// The machine file and the machine built from it.
#include "platform/machine/layout.h"

#include "platform/drivers/linux_device.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace platform::machine;
using platform::drivers::SimCounter;

namespace {
Layout parse(const std::string &text, std::string &messages) {
    std::istringstream in(text);
    std::ostringstream err;
    Layout l = read_layout(in, "machine.ini", err);
    messages = err.str();
    return l;
}
} // namespace

TEST(MachineFile, ReadsBridgeAndDrivers) {
    std::string msg;
    Layout l = parse("; a test machine\n"
                     "[bridge]\n"
                     "vector=6B          ; hexadecimal, or none\n"
                     "[Drivers]\n"
                     "60=linux lo\n"
                     "0x61 = sim rx_frames=1000 rx_bytes=64000 start_tx_bytes=7\n",
                     msg);
    EXPECT_EQ(msg, "");
    ASSERT_TRUE(l.bridge);
    EXPECT_EQ(*l.bridge, 0x6B);
    ASSERT_EQ(l.drivers.size(), 2u);
    EXPECT_EQ(l.drivers[0].vector, 0x60);
    EXPECT_EQ(l.drivers[0].kind, DriverSpec::Kind::Linux);
    EXPECT_EQ(l.drivers[0].interface, "lo");
    EXPECT_EQ(l.drivers[1].kind, DriverSpec::Kind::Sim);
    EXPECT_EQ(l.drivers[1].sim.rate[std::size_t(SimCounter::RxFrames)], 1000u);
    EXPECT_EQ(l.drivers[1].sim.rate[std::size_t(SimCounter::RxBytes)], 64000u);
    EXPECT_EQ(l.drivers[1].sim.start[std::size_t(SimCounter::TxBytes)], 7u);
}

TEST(MachineFile, BadLinesAreReportedWithTheirLineAndSkipped) {
    struct Case {
        const char *line, *message;
    } cases[] = {
        {"vector=zz", "vector must be hexadecimal"},
        {"[drivers]\n5F=sim", "60 to 80"},
        {"[drivers]\n60=tap eth0", "unknown driver kind"},
        {"[drivers]\n60=linux", "expected \"linux NAME\""},
        {"[drivers]\n60=sim rx_frames=fast", "bad value"},
        {"[drivers]\n60=sim jumbo=1", "unknown counter"},
        {"[drivers]\n60=sim\n60=sim", "already has a driver"},
        {"[pets]\ncat=1", "unknown section"},
        {"just words", "expected KEY=VALUE"},
    };
    for (const Case &c : cases) {
        std::string msg;
        parse(std::string("[bridge]\n") + c.line + "\n", msg);
        EXPECT_NE(msg.find("machine.ini:"), std::string::npos) << c.line;
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.line << " -> " << msg;
    }
    std::string msg;
    Layout l = parse("[drivers]\n60=sim\n61=bogus\n62=sim\n", msg);
    EXPECT_NE(msg.find("machine.ini:3:"), std::string::npos);
    EXPECT_EQ(l.drivers.size(), 2u);
}

TEST(MachineFile, NoBridgeAndDefaultDrivers) {
    std::string msg;
    Layout l = parse("[bridge]\nvector=none\n", msg);
    EXPECT_FALSE(l.bridge);
    // Without a [drivers] section every interface gets a driver.
    EXPECT_EQ(l.drivers.size(), platform::drivers::linux_interfaces().size());
}

TEST(MachineLayout, DefaultSkipsTheBridgesVector) {
    Layout l = default_layout(0x61);
    auto names = platform::drivers::linux_interfaces();
    ASSERT_EQ(l.drivers.size(), std::min<std::size_t>(names.size(), 0x80 - 0x60));
    for (std::size_t i = 0; i < l.drivers.size(); ++i) {
        EXPECT_NE(l.drivers[i].vector, 0x61);
        EXPECT_EQ(l.drivers[i].interface, names[i]);
    }
    if (l.drivers.size() > 1) {
        EXPECT_EQ(l.drivers[1].vector, 0x62);
    }
}

TEST(MachineLayout, AMissingInterfaceIsReportedAndLeftOut) {
    std::string msg;
    Layout l = parse("[drivers]\n60=linux no-such-if0\n61=sim\n", msg);
    platform::dos::VirtualClock clock;
    std::ostringstream err;
    MachineSetup setup(clock, l, err);
    EXPECT_NE(err.str().find("machine.ini:2"), std::string::npos) << err.str();
    EXPECT_EQ(setup.drivers().size(), 1u);
    EXPECT_NE(setup.sim_on(0x61), nullptr);
    EXPECT_NE(setup.bridge(), nullptr);
}
