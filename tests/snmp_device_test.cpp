// The snmp driver kind: its machine-file line, the IF-MIB mapping, and the device against a
// real snmpd in a namespace of the test's own.
#include "platform/drivers/driver_kind.h"
#include "platform/drivers/snmp_device.h"
#include "bridge/pkt_wlib.h"
#include "platform/dos/clock.h"
#include "platform/machine/layout.h"
#include "platform/win/context.h"
#include "snmp_agent.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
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
        long long timeout_us = -1; // none given
        int retries = 0;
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
        {"host=h if=e user=u auth=SHA-512:abcdefgh priv=aes256c:12345678 timeout=0.25 retries=3",
         SnmpVersion::V3, "h", "e", 0, 161, SnmpAuth::SHA512, SnmpPriv::AES256C, 250'000, 3},
        {"host=h if=e user=u auth=SHA:abcdefgh priv=AES192:12345678 timeout=2", SnmpVersion::V3,
         "h", "e", 0, 161, SnmpAuth::SHA, SnmpPriv::AES192, 2'000'000},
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
        EXPECT_EQ(cfg.timeout ? cfg.timeout->count() : -1, c.timeout_us);
        EXPECT_EQ(cfg.retries, c.retries);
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
        {"host=h if=a user=u auth=SHA:SECRET1xyz priv=AES512:SECRET1xyz", "AES192, AES256"},
        {"host=h if=a community=SECRET1x timeout=0", "timeout must be seconds"},
        {"host=h if=a community=SECRET1x timeout=61", "timeout must be seconds"},
        {"host=h if=a community=SECRET1x timeout=1s", "timeout must be seconds"},
        {"host=h if=a community=SECRET1x retries=-1", "retries must be"},
        {"host=h if=a community=SECRET1x retries=21", "retries must be"},
        {"host=h if=a community=SECRET1x retries=1 retries=1", "given twice"},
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

    ParsedDriver without = parse_line("host=127.0.0.1 port=9 if=x user=u timeout=0.1");
    ASSERT_TRUE(without.ok());
    why.clear();
    EXPECT_NE(snmp_kind().open(without.config, {clock, 1, true}, why), nullptr) << why;
}

// The SNMP library keeps one entry for a user of an agent: a second line for that user of that
// agent with other secrets is refused, naming both lines; with the same secrets, or for
// another agent or user, both lines stay.
TEST(SnmpKind, TwoLinesForOneUserMustAgree) {
    const std::string first = "62=snmp host=h port=1161 if=a user=u auth=SHA:SECRET1xyz "
                              "priv=AES:SECRET2xyz";
    const struct {
        const char *what, *second;
        bool refused;
    } cases[] = {
        {"the same secrets",
         "63=snmp host=h port=1161 ifindex=3 user=u auth=SHA:SECRET1xyz "
         "priv=AES:SECRET2xyz",
         false},
        {"another auth pass phrase",
         "63=snmp host=h port=1161 if=b user=u auth=SHA:SECRET3xyz priv=AES:SECRET2xyz", true},
        {"another auth protocol",
         "63=snmp host=h port=1161 if=b user=u auth=MD5:SECRET1xyz priv=AES:SECRET2xyz", true},
        {"another priv pass phrase",
         "63=snmp host=h port=1161 if=b user=u auth=SHA:SECRET1xyz priv=AES:SECRET3xyz", true},
        {"another priv protocol",
         "63=snmp host=h port=1161 if=b user=u auth=SHA:SECRET1xyz priv=DES:SECRET2xyz", true},
        {"no priv", "63=snmp host=h port=1161 if=b user=u auth=SHA:SECRET1xyz", true},
        {"another port", "63=snmp host=h if=b user=u auth=SHA:SECRET3xyz", false},
        {"another host", "63=snmp host=h2 port=1161 if=b user=u auth=SHA:SECRET3xyz", false},
        {"another user", "63=snmp host=h port=1161 if=b user=v auth=SHA:SECRET3xyz", false},
        {"a community", "63=snmp host=h port=1161 if=b community=SECRET3xyz", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream file("[drivers]\n" + first + "\n; a note\n" + c.second + "\n");
        std::ostringstream err;
        platform::machine::Layout layout =
            platform::machine::read_layout(file, "machine.ini", err, {});
        EXPECT_EQ(layout.drivers.size(), c.refused ? 1u : 2u) << err.str();
        if (c.refused)
            EXPECT_EQ(err.str(), "machine.ini:4: user \"u\" of agent h:1161 has other secrets on "
                                 "machine.ini:2 (the SNMP library keeps one set of keys for a "
                                 "user of an agent), line skipped\n");
        else
            EXPECT_EQ(err.str(), "");
    }
}

TEST(SnmpKind, ContributesNothingByDefault) {
    EXPECT_EQ(snmp_kind().probe, nullptr);
}

// The 64-bit objects where the agent has them all, the 32-bit ones otherwise, summed at full
// width; the record takes the low 32 bits. Once chosen, a counter's objects stay chosen: one
// that goes missing fails the reading rather than switching to the other objects.
TEST(IfMib, CountersFromTheObjects) {
    using O = IfObject;
    const std::uint64_t big = 0x1'0000'0010ull; // past 2^32: 16 in the record
    struct Case {
        const char *what;
        std::vector<std::pair<O, std::uint64_t>> objects;
        std::optional<WideCounters> want;
        std::optional<IfSources> sources = std::nullopt; // chosen before; else from the objects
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
    const std::vector<std::pair<O, std::uint64_t>> hc = plus({{O::HCInOctets, big},
                                                              {O::HCInUcastPkts, 100},
                                                              {O::HCInMulticastPkts, 7},
                                                              {O::HCInBroadcastPkts, 1},
                                                              {O::HCOutOctets, 5000},
                                                              {O::HCOutUcastPkts, 200},
                                                              {O::HCOutMulticastPkts, 8},
                                                              {O::HCOutBroadcastPkts, 2}});
    const IfSources all_wide = {true, true, true, true, false, false, false};
    auto without = [](std::vector<std::pair<O, std::uint64_t>> v, O gone) {
        std::erase_if(v, [&](const auto &p) { return p.first == gone; });
        return v;
    };
    const Case cases[] = {
        {"32-bit only", low, WideCounters{12, 25, 1000, 2000, 4, 6, 3}},
        {"64-bit", hc, WideCounters{108, 210, big, 5000, 4, 6, 3}},
        {"the sum past 2^32",
         plus({{O::HCInUcastPkts, 0xFFFF'FFFFull},
               {O::HCInMulticastPkts, 2},
               {O::HCInBroadcastPkts, 0}}),
         WideCounters{0x1'0000'0001ull, 25, 1000, 2000, 4, 6, 3}},
        {"a 64-bit packet count missing: the 32-bit ones",
         plus({{O::HCInUcastPkts, 100}, {O::HCInMulticastPkts, 7}}),
         WideCounters{12, 25, 1000, 2000, 4, 6, 3}},
        {"the deprecated non-unicast count missing", without(low, O::InNUcastPkts),
         WideCounters{10, 25, 1000, 2000, 4, 6, 3}},
        {"no error count",
         {{O::InOctets, 1}, {O::InUcastPkts, 1}, {O::OutOctets, 1}, {O::OutUcastPkts, 1}},
         std::nullopt},
        {"a 64-bit object chosen before is gone: no switch", without(hc, O::HCInOctets),
         std::nullopt, all_wide},
        {"32-bit chosen before: the 64-bit objects are not used", hc,
         WideCounters{12, 25, 1000, 2000, 4, 6, 3}, IfSources{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IfValues values;
        for (auto [o, v] : c.objects)
            values[std::size_t(o)] = v;
        auto got = counters_from_if_mib(values, c.sources.value_or(if_sources(values)));
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        for (std::size_t i = 0; i < kCounterFields.size(); ++i) {
            SCOPED_TRACE(kCounterFields[i].name);
            EXPECT_EQ((*got).*kWideMembers[i], (*c.want).*kWideMembers[i]);
        }
    }
    IfValues values;
    for (auto [o, v] : hc)
        values[std::size_t(o)] = v;
    EXPECT_EQ(if_sources(values), all_wide);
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

    SnmpConfig v3_user(const std::string &user, SnmpAuth auth, SnmpPriv priv) {
        SnmpConfig cfg = v3(agent.creds.auth);
        cfg.user = user;
        cfg.auth = auth;
        cfg.priv = priv;
        return cfg;
    }

    // What a device told the user, line by line.
    class Said {
      public:
        SnmpReport report() {
            return [this](const std::string &line) {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
            };
        }
        std::vector<std::string> lines() const {
            std::lock_guard lock(mutex_);
            return lines_;
        }

      private:
        mutable std::mutex mutex_;
        std::vector<std::string> lines_;
    };

    // The device, its messages into `said` (which outlives it) or, without, on stderr.
    std::unique_ptr<Device> open(const SnmpConfig &cfg, Said *said = nullptr) {
        std::unique_ptr<Device> dev;
        agent.in_ns([&] { dev = open_snmp_device(cfg, said ? said->report() : SnmpReport()); });
        return dev;
    }

    static std::int64_t wall_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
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

// By name and by index, in each version; two lines for one user with the same secrets both
// read. The full-width counters and the sample time agree with the record's.
TEST_F(SnmpDevice, ReadsTheInterfaceByNameAndByIndex) {
    SnmpConfig by_name = v2c(agent.creds.community);
    SnmpConfig by_index = v3(agent.creds.auth);
    by_index.interface.clear();
    by_index.ifindex = std::uint32_t(agent.ifindex("tgb"));
    SnmpConfig v1 = by_name;
    v1.version = SnmpVersion::V1;
    SnmpConfig same_user = v3(agent.creds.auth);
    const std::int64_t before = wall_ms();
    auto a = open(by_name), b = open(by_index), c = open(v1), d = open(same_user);
    agent.send_frames(50, 100);
    // tga sends what tgb receives; the agent may serve a cached reading for a while.
    Counters ca, cb, cc, cd;
    for (int i = 0; i < 100; ++i) {
        for (Device *dev : {a.get(), b.get(), c.get(), d.get()})
            ASSERT_TRUE(read_until(*dev, PdError::None)) << dev->failure();
        a->counters(ca), b->counters(cb), c->counters(cc), d->counters(cd);
        if (ca.packets_out >= 50 && cb.packets_in >= 50 && cc.packets_out >= 50 &&
            cd.packets_out >= 50)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(ca.packets_out, 50u);
    EXPECT_GE(ca.bytes_out, 5000u);
    EXPECT_GE(cb.packets_in, 50u);
    EXPECT_GE(cb.bytes_in, 5000u);
    EXPECT_GE(cc.packets_out, 50u) << "version 1";
    EXPECT_GE(cc.bytes_out, 5000u) << "version 1";
    EXPECT_GE(cd.packets_out, 50u) << "the same user on a second line";
    for (Device *dev : {a.get(), b.get(), c.get(), d.get()}) {
        SCOPED_TRACE(dev->name());
        Counters narrow;
        WideCounters wide;
        ASSERT_EQ(dev->counters(narrow), PdError::None);
        ASSERT_EQ(dev->wide_counters(wide), PdError::None);
        for (std::size_t i = 0; i < kCounterFields.size(); ++i)
            EXPECT_EQ(std::uint32_t(wide.*kWideMembers[i]), narrow.*kCounterFields[i].member)
                << kCounterFields[i].name;
        EXPECT_EQ(dev->failure(), "");
        EXPECT_GE(dev->sample_time_ms(), before);
        EXPECT_LE(dev->sample_time_ms(), wall_ms());
    }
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

// Every privacy and authentication protocol the library has, against users of the agent's.
TEST_F(SnmpDevice, ReadsWithEveryProtocol) {
    const struct {
        const char *user;
        SnmpAuth auth;
        SnmpPriv priv;
    } users[] = {
        {"aes192", SnmpAuth::SHA256, SnmpPriv::AES192},
        {"aes256", SnmpAuth::SHA512, SnmpPriv::AES256},
        {"aes192c", SnmpAuth::SHA224, SnmpPriv::AES192C},
        {"aes256c", SnmpAuth::SHA384, SnmpPriv::AES256C},
        {"md5", SnmpAuth::MD5, SnmpPriv::AES},
    };
    static_assert(std::size(users) == std::size(SnmpAgent::kPrivacyUsers));
    std::vector<std::unique_ptr<Device>> devices;
    for (const auto &u : users)
        devices.push_back(open(v3_user(u.user, u.auth, u.priv)));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(users[i].user);
        EXPECT_TRUE(read_until(*devices[i], PdError::None, 30)) << devices[i]->failure();
    }
}

// Each failure says what failed, as net-snmp's own tools would, in failure() and once on the
// device's messages, however often it is read; and every reading fails.
TEST_F(SnmpDevice, FailuresSayWhatFailed) {
    using namespace std::chrono_literals;
    auto quick = [](SnmpConfig cfg) {
        cfg.timeout = 300ms;
        return cfg;
    };
    auto with = [](SnmpConfig cfg, auto change) {
        change(cfg);
        return cfg;
    };
    // The agent's interfaces as a message lists them, in index order.
    std::vector<std::pair<int, std::string>> ifs;
    for (const char *name : {"lo", "tga", "tgb"})
        ifs.emplace_back(agent.ifindex(name), name);
    std::ranges::sort(ifs);
    std::string names, indexed;
    for (const auto &[index, name] : ifs) {
        names += (names.empty() ? "\"" : ", \"") + name + "\"";
        indexed += (indexed.empty() ? "" : ", ") + std::to_string(index) + " \"" + name + "\"";
    }
    const SnmpConfig good2 = v2c(agent.creds.community), good3 = v3(agent.creds.auth);
    // The agent drops what it cannot decrypt, as net-snmp's tools find too.
    const std::string kNoDecryption =
        "timeout (no response; an agent does not answer a wrong priv pass phrase or protocol)";
    const struct {
        const char *what;
        SnmpConfig cfg;
        std::string says;
    } cases[] = {
        {"a wrong community", quick(v2c("not-the-community")),
         "timeout (no response; an agent does not answer a wrong community)"},
        {"no agent",
         quick(with(good3,
                    [](SnmpConfig &c) {
                        c.port = 9;
                        c.priv = SnmpPriv::None;
                    })),
         "timeout (no response)"},
        // A user of the agent's has one entry in the library's table of users, made from the
        // first session's keys: each wrong secret goes with a user of its own.
        {"a wrong auth pass phrase",
         with(v3_user("aes192", SnmpAuth::SHA256, SnmpPriv::AES192),
              [](SnmpConfig &c) { c.auth_pass = Secret("not-the-pass-phrase"); }),
         "authentication failure (wrong auth pass phrase or protocol)"},
        {"a wrong auth protocol", v3_user("aes256", SnmpAuth::MD5, SnmpPriv::AES256),
         "authentication failure (wrong auth pass phrase or protocol)"},
        {"a wrong priv pass phrase",
         quick(with(v3_user("aes192c", SnmpAuth::SHA224, SnmpPriv::AES192C),
                    [](SnmpConfig &c) { c.priv_pass = Secret("not-the-priv-phrase"); })),
         kNoDecryption},
        {"a wrong priv protocol", quick(v3_user("aes256c", SnmpAuth::SHA384, SnmpPriv::AES)),
         kNoDecryption},
        {"an unknown user", with(good3, [](SnmpConfig &c) { c.user = "not-the-user"; }),
         "unknown user name \"not-the-user\""},
        {"an unknown host", with(good2, [](SnmpConfig &c) { c.host = "nosuchhost.invalid"; }),
         "unknown host \"nosuchhost.invalid\""},
        {"no interface of that name", with(good2, [](SnmpConfig &c) { c.interface = "nosuchif"; }),
         "no interface \"nosuchif\" (the agent has " + names + ")"},
        {"no interface of that index",
         with(good3,
              [](SnmpConfig &c) {
                  c.interface.clear();
                  c.ifindex = 99;
              }),
         "no interface with ifindex 99 (the agent has " + indexed + ")"},
        {"no interface of that index, version 1",
         with(good2,
              [](SnmpConfig &c) {
                  c.version = SnmpVersion::V1;
                  c.interface.clear();
                  c.ifindex = 99;
              }),
         "no interface with ifindex 99 (the agent has " + indexed + ")"},
    };
    std::vector<Said> said(std::size(cases));
    std::vector<std::unique_ptr<Device>> devices;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        devices.push_back(open(cases[i].cfg, &said[i]));
    // A few readings, a few polls apart.
    for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].what);
            Counters c;
            EXPECT_EQ(devices[i]->counters(c), PdError::BadCommand);
            EXPECT_EQ(devices[i]->failure(), cases[i].says);
        }
        std::this_thread::sleep_for(100ms);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(said[i].lines(),
                  std::vector<std::string>{describe(cases[i].cfg) + ": " + cases[i].says});
        EXPECT_EQ(devices[i]->sample_time_ms(), -1);
    }
}

// An answer of another type than the object's fails the reading and names the object; a
// counter takes the 32-bit objects only where the agent lacks a 64-bit one (here a view that
// leaves ifHCInOctets out), and says so once. Gauge32 passes for a 32-bit object.
TEST_F(SnmpDevice, AnswersOfAnotherTypeFailTheReading) {
    const std::string a = std::to_string(agent.ifindex("tga")),
                      b = std::to_string(agent.ifindex("tgb"));
    const std::string hc = ".1.3.6.1.2.1.31.1.1.1.", low = ".1.3.6.1.2.1.2.2.1.";
    // override has no Counter64: a pass script answers the one past 2^32.
    const std::uint64_t big = 5'000'000'000ull;
    const std::string script = agent.dir().str() + "/hc.sh";
    std::ofstream(script) << "#!/bin/sh\n[ \"$1\" = -g ] && printf '%s\\ncounter64\\n"
                          << big << "\\n' \"$2\"\nexit 0\n";
    chmod(script.c_str(), 0755);
    ASSERT_TRUE(agent.restart("override " + hc + "6." + a + " integer -1\n" +   // ifHCInOctets
                              "override " + hc + "10.1 octet_str x\n" +         // ifHCOutOctets
                              "pass " + hc + "6." + b + " " + script + "\n" +   // ifHCInOctets
                              "override " + low + "14." + b + " unsigned 7\n" + // ifInErrors
                              "view nohc included .1\n"
                              "view nohc excluded .1.3.6.1.2.1.31.1.1.1.6\n"
                              "rocommunity no-hc-Xq7 127.0.0.1 -V nohc\n"));
    SnmpConfig on_b = v2c(agent.creds.community);
    on_b.interface = "tgb";
    SnmpConfig on_lo = v2c(agent.creds.community);
    on_lo.interface = "lo";
    SnmpConfig no_hc = v2c("no-hc-Xq7");
    no_hc.interface = "tgb";
    Said said_a, said_b, said_lo, said_no_hc;
    auto dev_a = open(v2c(agent.creds.community), &said_a), dev_lo = open(on_lo, &said_lo);
    auto dev_b = open(on_b, &said_b), dev_no_hc = open(no_hc, &said_no_hc);

    const struct {
        Device &dev;
        std::string says;
    } failing[] = {
        {*dev_a, "ifHCInOctets." + a + " is INTEGER -1, not Counter64"},
        {*dev_lo, "ifHCOutOctets.1 is a STRING, not Counter64"},
    };
    for (const auto &f : failing) {
        SCOPED_TRACE(f.says);
        EXPECT_FALSE(read_until(f.dev, PdError::None, 5)) << "a wrong type read as a counter";
        EXPECT_EQ(f.dev.failure(), f.says);
    }

    ASSERT_TRUE(read_until(*dev_b, PdError::None)) << dev_b->failure();
    WideCounters wide;
    Counters narrow;
    ASSERT_EQ(dev_b->wide_counters(wide), PdError::None);
    ASSERT_EQ(dev_b->counters(narrow), PdError::None);
    EXPECT_EQ(wide.bytes_in, big);
    EXPECT_EQ(narrow.bytes_in, std::uint32_t(big));
    EXPECT_EQ(wide.errors_in, 7u);

    ASSERT_TRUE(read_until(*dev_no_hc, PdError::None)) << dev_no_hc->failure();
    ASSERT_EQ(dev_no_hc->wide_counters(wide), PdError::None);
    EXPECT_LT(wide.bytes_in, big) << "bytes_in from ifInOctets, not the 64-bit object";
    EXPECT_EQ(wide.errors_in, 7u);
    read_until(*dev_no_hc, PdError::BadCommand, 5); // a few polls more
    EXPECT_EQ(said_no_hc.lines(),
              std::vector<std::string>{describe(no_hc) + ": bytes_in from the 32-bit objects (" +
                                       "ifHCInOctets." + b + " is noSuchObject)"});
    EXPECT_EQ(said_b.lines(), std::vector<std::string>{});
}

// A 64-bit object that goes missing under way (the agent's view shrinks while the session
// holds: a v2c agent restarted between two polls) fails the readings, and its counter does
// not take the 32-bit object until the interface is looked up again or the session is new.
TEST_F(SnmpDevice, AnObjectMissingUnderWayIsNoSwitch) {
    const std::string shrunk = "view nohc included .1\n"
                               "view nohc excluded .1.3.6.1.2.1.31.1.1.1.6\n"
                               "rocommunity later-Xq7 127.0.0.1 -V nohc\n";
    ASSERT_TRUE(agent.restart("rocommunity later-Xq7 127.0.0.1\n"));
    Said said;
    auto dev = open(v2c("later-Xq7"), &said);
    // Not read until then, the device polls once a second: the agent restarts right after a
    // poll, well before the next.
    const std::int64_t seen = dev->sample_time_ms();
    for (int i = 0; i < 300 && dev->sample_time_ms() == seen; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(agent.restart(shrunk));
    const std::int64_t restarted = wall_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the next poll is through
    Counters c;
    EXPECT_EQ(dev->counters(c), PdError::BadCommand) << "switched to ifInOctets under way";
    EXPECT_EQ(dev->failure(),
              "ifHCInOctets." + std::to_string(agent.ifindex("tga")) + " is noSuchObject");
    EXPECT_LT(dev->sample_time_ms(), restarted) << "no answer after the restart has counters";
    for (const std::string &line : said.lines())
        EXPECT_EQ(line.find("32-bit"), std::string::npos) << line;
}

// timeout= and retries= as net-snmp's -t and -r: with answers half a second late, a request
// that waits 0.3 s fails, and one sent again after 0.3 s gets the first one's answer.
TEST_F(SnmpDevice, TimeoutAndRetries) {
    using namespace std::chrono_literals;
    DelayRelay relay(agent, 500ms);
    ASSERT_TRUE(relay.ok()) << "the relay cannot listen";
    SnmpConfig cfg = v2c(agent.creds.community);
    cfg.port = DelayRelay::kPort;
    cfg.interface.clear(); // by index: one request a poll
    cfg.ifindex = std::uint32_t(agent.ifindex("tga"));
    cfg.timeout = 300ms;
    {
        auto dev = open(cfg);
        EXPECT_FALSE(read_until(*dev, PdError::None, 5));
        EXPECT_TRUE(dev->failure().starts_with("timeout")) << dev->failure();
    }
    cfg.retries = 1;
    auto dev = open(cfg);
    EXPECT_TRUE(read_until(*dev, PdError::None, 30)) << dev->failure();
}

// The interface goes and comes back under a new index (the veth pair made again): the driver
// finds it again by its name and reads the new one's counters.
TEST_F(SnmpDevice, FindsItsInterfaceAgainByName) {
    // Without this, the agent keeps the old entry for five minutes beside the new one.
    ASSERT_TRUE(agent.restart("interface_replace_old yes\n"));
    Said said;
    auto dev = open(v2c(agent.creds.community), &said);
    ASSERT_TRUE(read_until(*dev, PdError::None)) << dev->failure();
    const int before = agent.ifindex("tga");
    int status = -1;
    run("ip -n " + agent.ns() + " link del tga && ip -n " + agent.ns() +
            " link add tga type veth peer name tgb && ip -n " + agent.ns() +
            " link set tga up && ip -n " + agent.ns() + " link set tgb up",
        &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(agent.ifindex("tga"), before);
    agent.send_frames(30, 100);
    Counters c{};
    for (int i = 0; i < 150 && c.packets_out < 30; ++i) {
        dev->counters(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(c.packets_out, 30u) << dev->failure();
    EXPECT_LT(c.packets_out, 40u);
}

// A reading fails once the latest answer is older than two sampling periods, and not before:
// with the agent frozen, readings at 1.5 and 2.5 periods after its last answer.
TEST_F(SnmpDevice, AnAnswerHoldsForTwoPeriods) {
    using namespace std::chrono;
    constexpr milliseconds kPeriod{100};
    auto dev = open(v2c(agent.creds.community));
    Counters c;
    // The period is the median of the last five intervals; the poller follows it from the
    // third reading on.
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(kPeriod);
        const PdError e = dev->counters(c);
        if (i >= 4) {
            ASSERT_EQ(e, PdError::None) << dev->failure();
        }
    }
    ASSERT_TRUE(agent.freeze()) << "the agent did not stop";
    std::this_thread::sleep_for(milliseconds(30)); // an answer on its way is in
    const std::int64_t last = dev->sample_time_ms();
    ASSERT_GT(last, 0);
    auto read_at = [&](std::int64_t age_ms) {
        std::this_thread::sleep_for(
            milliseconds(std::max<std::int64_t>(0, last + age_ms - wall_ms())));
        return dev->counters(c);
    };
    EXPECT_EQ(read_at(150), PdError::None) << "1.5 periods old";
    EXPECT_EQ(read_at(250), PdError::BadCommand) << "2.5 periods old";
    EXPECT_EQ(dev->sample_time_ms(), last) << "the frozen agent answered";
    agent.thaw();
}

// The agent taught the community, the driver recovers, and says so once.
TEST_F(SnmpDevice, WrongCredentialsFailThenRecover) {
    Said said;
    auto dev = open(v2c("not-the-community"), &said);
    agent.stop();
    agent.write_config("not-the-community");
    ASSERT_TRUE(agent.launch());
    EXPECT_TRUE(read_until(*dev, PdError::None));
    EXPECT_EQ(dev->failure(), "");
    const std::vector<std::string> lines = said.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("timeout"), std::string::npos) << lines.front();
    EXPECT_EQ(lines.back(), describe(v2c("")) + ": readings succeed again");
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
