// The snmp driver kind: its machine-file line, the IF-MIB mapping, and the device against a
// real snmpd in a namespace of the test's own.
#include "platform/drivers/driver_kind.h"
#include "platform/drivers/snmp_device.h"
#include "bridge/pkt_wlib.h"
#include "platform/dos/clock.h"
#include "platform/machine/layout.h"
#include "platform/win/context.h"
#include "snmp_agent.h"

#include <future>
#include <sstream>

using namespace tg_test;
using namespace platform::drivers;

namespace {

const DriverKind &snmp_kind() {
    return *find_driver_kind("snmp");
}

ParsedDriver parse_line(const std::string &line) {
    std::vector<std::string_view> words;
    std::string_view s(line);
    while (!s.empty()) {
        std::size_t end = s.find(' ');
        words.push_back(s.substr(0, end));
        if (end == std::string_view::npos) break;
        s.remove_prefix(end + 1);
    }
    return snmp_kind().parse(words);
}

} // namespace

TEST(SnmpKind, ReadsItsLine) {
    const struct Case {
        const char *line;
        SnmpVersion version;
        const char *host, *interface;
        std::uint32_t ifindex;
        std::uint16_t port;
        SnmpAuth auth;
        SnmpPriv priv;
    } cases[] = {
        {"host=192.0.2.10 if=eth0 community=public", SnmpVersion::V2c, "192.0.2.10", "eth0", 0, 161,
         SnmpAuth::None, SnmpPriv::None},
        {"host=router.example port=1161 if=ge-0/0/1 user=monitor auth=SHA:abcdefgh "
         "priv=AES:12345678",
         SnmpVersion::V3, "router.example", "ge-0/0/1", 0, 1161, SnmpAuth::SHA, SnmpPriv::AES},
        {"host=::1 ifindex=7 version=1 community=x", SnmpVersion::V1, "::1", "", 7, 161,
         SnmpAuth::None, SnmpPriv::None},
        {"host=h ifindex=2 user=u auth=sha-256:abcdefgh", SnmpVersion::V3, "h", "", 2, 161,
         SnmpAuth::SHA256, SnmpPriv::None},
        {"host=h if=e user=u", SnmpVersion::V3, "h", "e", 0, 161, SnmpAuth::None, SnmpPriv::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ParsedDriver p = parse_line(c.line);
        ASSERT_TRUE(p.ok()) << p.error;
        const auto &cfg = std::any_cast<const SnmpConfig &>(p.config);
        EXPECT_EQ(cfg.version, c.version);
        EXPECT_EQ(cfg.host, c.host);
        EXPECT_EQ(cfg.interface, c.interface);
        EXPECT_EQ(cfg.ifindex, c.ifindex);
        EXPECT_EQ(cfg.port, c.port);
        EXPECT_EQ(cfg.auth, c.auth);
        EXPECT_EQ(cfg.priv, c.priv);
    }
}

// A refused line says why, and never repeats a secret, even a mistyped one.
TEST(SnmpKind, RefusesBadLinesWithoutQuotingSecrets) {
    const struct {
        const char *line, *says;
    } cases[] = {
        {"if=eth0 community=SECRET1x", "host= is missing"},
        {"host=h community=SECRET1x", "if=NAME or ifindex=N"},
        {"host=h if=a ifindex=2 community=SECRET1x", "give one of them once"},
        {"host=h if=a", "need community="},
        {"host=h if=a community=SECRET1x user=u", "not 3"},
        {"host=h if=a version=2c community=SECRET1x user=u", "for version 3"},
        {"host=h if=a version=3 community=SECRET1x", "needs user="},
        {"host=h if=a user=u priv=AES:SECRET1xyz", "priv= needs auth="},
        {"host=h if=a user=u auth=SHA:SECRET1", "shorter than 8"},
        {"host=h if=a user=u auth=XYZ:SECRET1xyz", "PROTOCOL one of MD5"},
        {"host=h if=a user=u auth=SECRET1xyz", "PROTOCOL:PASSPHRASE"},
        {"host=h if=a port=0 community=SECRET1x", "port must be"},
        {"host=h if=a port=70000 community=SECRET1x", "port must be"},
        {"host=h ifindex=x community=SECRET1x", "ifindex must be"},
        {"host=h if=a version=2 community=SECRET1x", "version must be"},
        {"host=h if=a community=SECRET1x community=SECRET1x", "given twice"},
        {"host=h if=a SECRET1x", "without \"=\""},
        {"host=h if=a comunity=SECRET1x", "unknown key \"comunity\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        ParsedDriver p = parse_line(c.line);
        ASSERT_FALSE(p.ok());
        EXPECT_NE(p.error.find(c.says), std::string::npos) << p.error;
        EXPECT_EQ(p.error.find("SECRET"), std::string::npos) << p.error;
    }
}

// What messages and the driver's name say is built from the host and the interface alone.
TEST(SnmpKind, DescriptionAndNameHoldNoSecret) {
    for (const char *line : {"host=h port=99 if=eth0 community=SECRET1x",
                             "host=h ifindex=3 user=u auth=MD5:SECRET1xyz priv=DES:SECRET2xyz"}) {
        SCOPED_TRACE(line);
        ParsedDriver p = parse_line(line);
        ASSERT_TRUE(p.ok()) << p.error;
        const auto &cfg = std::any_cast<const SnmpConfig &>(p.config);
        EXPECT_TRUE(cfg.holds_secret());
        for (const std::string &text : {describe(cfg), snmp_driver_name(cfg)}) {
            EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
            EXPECT_FALSE(text.empty());
        }
        EXPECT_NE(describe(cfg).find("h:"), std::string::npos) << describe(cfg);
    }
}

// A line with a secret is refused from a file that others may read; one without is not.
TEST(SnmpKind, ASecretNeedsAPrivateFile) {
    platform::dos::VirtualClock clock;
    ParsedDriver with = parse_line("host=127.0.0.1 port=9 if=x community=SECRET1x");
    ASSERT_TRUE(with.ok());
    std::string why;
    EXPECT_EQ(snmp_kind().open(with.config, {clock, 1, true}, why), nullptr);
    EXPECT_NE(why.find("can be read by others"), std::string::npos) << why;
    EXPECT_EQ(why.find("SECRET"), std::string::npos) << why;

    ParsedDriver without = parse_line("host=127.0.0.1 port=9 if=x user=u");
    ASSERT_TRUE(without.ok());
    why.clear();
    EXPECT_NE(snmp_kind().open(without.config, {clock, 1, true}, why), nullptr) << why;
}

TEST(SnmpKind, ContributesNothingByDefault) {
    EXPECT_EQ(snmp_kind().probe, nullptr);
}

// The 64-bit objects where the agent has them all, the 32-bit ones otherwise; low 32 bits kept.
TEST(IfMib, CountersFromTheObjects) {
    using O = IfObject;
    const std::uint64_t big = 0x1'0000'0010ull; // past 2^32: wraps to 16
    struct Case {
        const char *what;
        std::vector<std::pair<O, std::uint64_t>> objects;
        std::optional<Counters> want;
    };
    const std::vector<std::pair<O, std::uint64_t>> low = {
        {O::InOctets, 1000},   {O::InUcastPkts, 10},  {O::InNUcastPkts, 2},
        {O::InDiscards, 3},    {O::InErrors, 4},      {O::OutOctets, 2000},
        {O::OutUcastPkts, 20}, {O::OutNUcastPkts, 5}, {O::OutErrors, 6},
    };
    auto plus = [&](std::vector<std::pair<O, std::uint64_t>> more) {
        auto all = low;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"32-bit only", low, Counters{12, 25, 1000, 2000, 4, 6, 3}},
        {"64-bit",
         plus({{O::HCInOctets, big},
               {O::HCInUcastPkts, 100},
               {O::HCInMulticastPkts, 7},
               {O::HCInBroadcastPkts, 1},
               {O::HCOutOctets, 5000},
               {O::HCOutUcastPkts, 200},
               {O::HCOutMulticastPkts, 8},
               {O::HCOutBroadcastPkts, 2}}),
         Counters{108, 210, 16, 5000, 4, 6, 3}},
        {"the sum wraps",
         plus({{O::HCInUcastPkts, 0xFFFF'FFFFull},
               {O::HCInMulticastPkts, 2},
               {O::HCInBroadcastPkts, 0}}),
         Counters{1, 25, 1000, 2000, 4, 6, 3}},
        {"a 64-bit packet count missing: the 32-bit ones",
         plus({{O::HCInUcastPkts, 100}, {O::HCInMulticastPkts, 7}}),
         Counters{12, 25, 1000, 2000, 4, 6, 3}},
        {"no error count",
         {{O::InOctets, 1}, {O::InUcastPkts, 1}, {O::OutOctets, 1}, {O::OutUcastPkts, 1}},
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IfValues values;
        for (auto [o, v] : c.objects)
            values[std::size_t(o)] = v;
        auto got = counters_from_if_mib(values);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        for (const auto &f : kCounterFields) {
            SCOPED_TRACE(f.name);
            EXPECT_EQ((*got).*f.member, (*c.want).*f.member);
        }
    }
}

namespace {

class SnmpDevice : public ::testing::Test {
  protected:
    SnmpAgent agent;

    void SetUp() override {
        if (std::string why = agent.start(); !why.empty()) GTEST_SKIP() << why;
    }

    SnmpConfig v2c(const std::string &community) {
        SnmpConfig cfg;
        cfg.host = "127.0.0.1";
        cfg.port = SnmpAgent::kPort;
        cfg.interface = "tga";
        cfg.community = Secret(community);
        return cfg;
    }
    SnmpConfig v3(const std::string &auth) {
        SnmpConfig cfg = v2c("");
        cfg.community = Secret();
        cfg.version = SnmpVersion::V3;
        cfg.user = agent.creds.user;
        cfg.auth = SnmpAuth::SHA;
        cfg.auth_pass = Secret(auth);
        cfg.priv = SnmpPriv::AES;
        cfg.priv_pass = Secret(agent.creds.priv);
        return cfg;
    }

    std::unique_ptr<Device> open(const SnmpConfig &cfg) {
        std::unique_ptr<Device> dev;
        agent.in_ns([&] { dev = open_snmp_device(cfg); });
        return dev;
    }

    // Reads every 100 ms, as a plot would, until a reading's outcome is `want`; false when
    // it never is within the bound (far beyond the driver's longest back-off).
    static bool read_until(Device &dev, PdError want, int most = 300) {
        for (int i = 0; i < most; ++i) {
            Counters c;
            if (dev.counters(c) == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

} // namespace

TEST_F(SnmpDevice, ReadsTheInterfaceByNameAndByIndex) {
    SnmpConfig by_name = v2c(agent.creds.community);
    SnmpConfig by_index = v3(agent.creds.auth);
    by_index.interface.clear();
    by_index.ifindex = std::uint32_t(agent.ifindex("tgb"));
    auto a = open(by_name), b = open(by_index);
    agent.send_frames(50, 100);
    // tga sends what tgb receives; the agent may serve a cached reading for a while.
    Counters ca, cb;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(read_until(*a, PdError::None));
        ASSERT_TRUE(read_until(*b, PdError::None));
        a->counters(ca), b->counters(cb);
        if (ca.packets_out >= 50 && cb.packets_in >= 50) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(ca.packets_out, 50u);
    EXPECT_GE(ca.bytes_out, 5000u);
    EXPECT_GE(cb.packets_in, 50u);
    EXPECT_GE(cb.bytes_in, 5000u);
    EXPECT_EQ(a->mtu(), 1500);
    EXPECT_EQ(b->name(), "ifindex " + std::to_string(agent.ifindex("tgb")));
    std::string mac = run("ip -n " + agent.ns() + " -j link show tga");
    char want[18];
    MacAddress m = a->address();
    std::snprintf(want, sizeof want, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    EXPECT_NE(mac.find(want), std::string::npos) << mac;
    // Listening to more than the interface does is refused, mode 3 is not.
    EXPECT_EQ(a->set_receive_mode(1, kRcvPromisc), PdError::BadMode);
    EXPECT_EQ(a->set_receive_mode(1, kRcvAllMulti), PdError::BadMode);
    EXPECT_EQ(a->set_receive_mode(1, kRcvBroadcast), PdError::None);
}

// Wrong credentials fail the reading; the agent taught the community, the driver recovers.
TEST_F(SnmpDevice, WrongCredentialsFailThenRecover) {
    const struct {
        const char *what;
        SnmpConfig cfg;
    } wrong[] = {
        {"a wrong community", v2c("not-the-community")},
        {"a wrong pass phrase", v3("not-the-pass-phrase")},
        {"an unknown user",
         [&] {
             SnmpConfig cfg = v3(agent.creds.auth);
             cfg.user = "not-the-user";
             return cfg;
         }()},
    };
    for (const auto &w : wrong) {
        SCOPED_TRACE(w.what);
        auto dev = open(w.cfg);
        Counters c;
        EXPECT_EQ(dev->counters(c), PdError::BadCommand);
        EXPECT_FALSE(read_until(*dev, PdError::None, 10));
    }
    auto dev = open(v2c("not-the-community"));
    agent.stop();
    agent.write_config("not-the-community");
    ASSERT_TRUE(agent.launch());
    EXPECT_TRUE(read_until(*dev, PdError::None));
}

TEST_F(SnmpDevice, AStoppedAgentFailsTheReadingUntilItIsBack) {
    auto dev = open(v2c(agent.creds.community));
    ASSERT_TRUE(read_until(*dev, PdError::None));
    agent.stop();
    EXPECT_TRUE(read_until(*dev, PdError::BadCommand));
    ASSERT_TRUE(agent.launch());
    EXPECT_TRUE(read_until(*dev, PdError::None));
}

// With the agent frozen, a reading still comes back at once: the cached answer while it is
// recent, a failure after. The readings run on a thread whose join has a bound only so
// that a reading that waits for the network hangs no test run.
TEST_F(SnmpDevice, AFrozenAgentNeverHoldsUpAReading) {
    auto dev = open(v2c(agent.creds.community));
    ASSERT_TRUE(read_until(*dev, PdError::None));
    ASSERT_TRUE(agent.freeze()) << "the agent did not stop";
    auto readings = std::async(std::launch::async, [&] {
        std::vector<PdError> got;
        for (int i = 0; i < 40; ++i) {
            Counters c;
            got.push_back(dev->counters(c));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return got;
    });
    ASSERT_EQ(readings.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "a reading waited for the frozen agent";
    std::vector<PdError> got = readings.get();
    // Should the last reading be good after all, this tells whether the agent ran meanwhile.
    EXPECT_EQ(agent.state(), 'T') << "something let the frozen agent run again";
    EXPECT_EQ(got.front(), PdError::None);
    EXPECT_EQ(got.back(), PdError::BadCommand);
    agent.thaw();
    EXPECT_TRUE(read_until(*dev, PdError::None));
}

// A device goes at once, even while its poller waits for a frozen agent's answer: the
// program's window closing ends the process without waiting out a request.
TEST_F(SnmpDevice, GoesAtOnceWhileARequestIsOut) {
    for (const bool three : {false, true}) {
        SCOPED_TRACE(three ? "v3" : "v2c");
        auto dev = open(three ? v3(agent.creds.auth) : v2c(agent.creds.community));
        ASSERT_TRUE(read_until(*dev, PdError::None));
        ASSERT_TRUE(agent.freeze()) << "the agent did not stop";
        // Past one period: the next request is out, and waits up to two periods.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        const auto start = std::chrono::steady_clock::now();
        dev.reset();
        const auto took = std::chrono::steady_clock::now() - start;
        agent.thaw();
        EXPECT_LT(took, std::chrono::milliseconds(200));
    }
}

// What the plot's tick does, through the bridge, while every answer of the agent comes half a
// second late (a UDP relay holds them: the kernel here may have no netem). The tick only
// copies the latest answer; the answers still arrive, often enough to count as fresh.
TEST_F(SnmpDevice, ATickDoesNotWaitForASlowAgent) {
    using namespace std::chrono;
    constexpr milliseconds kDelay{500}, kPeriod{400};
    DelayRelay relay(agent, kDelay);
    ASSERT_TRUE(relay.ok()) << "the relay cannot listen";
    std::istringstream file(
        "[drivers]\n62=snmp host=127.0.0.1 port=" + std::to_string(DelayRelay::kPort) +
        " if=tga community=" + agent.creds.community + "\n");
    std::ostringstream messages;
    platform::machine::Layout layout =
        platform::machine::read_layout(file, "machine", messages, {});
    platform::dos::VirtualClock clock;
    std::unique_ptr<platform::machine::MachineSetup> setup;
    agent.in_ns([&] {
        setup = std::make_unique<platform::machine::MachineSetup>(clock, layout, messages);
    });
    ASSERT_EQ(setup->drivers().size(), 1u) << messages.str();
    platform::win::Context context(setup->machine());
    PlugVector = 0x6A;
    std::int16_t token = 0, handle = 0, keep = -1, old = -1;
    ASSERT_TRUE(PktOpen(0x62, &token, &handle, &keep, &old));

    milliseconds longest{0};
    int fresh = 0;
    for (int tick = 0; tick < 15; ++tick) {
        struct statistics st;
        const auto start = steady_clock::now();
        if (GetStat(0x62, token, handle, &st) == 0) ++fresh;
        longest = std::max(longest, duration_cast<milliseconds>(steady_clock::now() - start));
        std::this_thread::sleep_for(kPeriod);
    }
    PktClose(0x62, token, handle, old);
    EXPECT_LT(longest, kDelay / 4) << "a tick waited for the agent";
    EXPECT_GT(relay.answers_held(), 0);
    EXPECT_GE(fresh, 10) << "the late answers should still be within two periods";
}
