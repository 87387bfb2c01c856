// The driver kinds as the machine file names them, and the one table of the seven counters.
#include "platform/drivers/driver_kind.h"
#include "platform/drivers/linux_device.h"
#include "platform/drivers/sim_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace platform::drivers;

namespace {

std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t at = s.find_first_not_of(' '); at != std::string_view::npos;
         at = s.find_first_not_of(' ', at)) {
        std::size_t end = std::min(s.find(' ', at), s.size());
        out.push_back(s.substr(at, end - at));
        at = end;
    }
    return out;
}

// What a good line must have made of its settings.
void no_check(const std::any &) {}
void expect_linux(const std::any &c, const char *name) {
    const auto *cfg = std::any_cast<LinuxConfig>(&c);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->interface, name);
}
SimConfig sim_of(const std::any &c) {
    const auto *cfg = std::any_cast<SimConfig>(&c);
    return cfg ? *cfg : SimConfig{};
}

struct ParseCase {
    const char *kind, *args;
    const char *error; // null: the line is good
    void (*check)(const std::any &);
};
const ParseCase kParseCases[] = {
    {"linux", "eth0", nullptr, [](const std::any &c) { expect_linux(c, "eth0"); }},
    {"linux", "", "expected \"linux NAME\"", no_check},
    {"linux", "eth0 eth1", "expected \"linux NAME\"", no_check},
    {"sim", "", nullptr,
     [](const std::any &c) {
         ASSERT_NE(std::any_cast<SimConfig>(&c), nullptr);
         EXPECT_EQ(sim_of(c).rate, SimConfig{}.rate);
         EXPECT_EQ(sim_of(c).start, SimConfig{}.start);
     }},
    {"sim", "rx_frames=1000 start_lost=3 tx_bytes=4294967295", nullptr,
     [](const std::any &c) {
         SimConfig want;
         want.rate[std::size_t(SimCounter::RxFrames)] = 1000;
         want.rate[std::size_t(SimCounter::TxBytes)] = 4294967295u;
         want.start[std::size_t(SimCounter::Lost)] = 3;
         EXPECT_EQ(sim_of(c).rate, want.rate);
         EXPECT_EQ(sim_of(c).start, want.start);
     }},
    {"sim", "start_rx_errors=5 rx_errors=6", nullptr,
     [](const std::any &c) {
         EXPECT_EQ(sim_of(c).start[std::size_t(SimCounter::RxErrors)], 5u);
         EXPECT_EQ(sim_of(c).rate[std::size_t(SimCounter::RxErrors)], 6u);
     }},
    {"sim", "rx_frames", "expected NAME=VALUE", no_check},
    {"sim", "rx_frames=fast", "bad value", no_check},
    {"sim", "rx_frames=", "bad value", no_check},
    {"sim", "rx_frames=-1", "bad value", no_check},
    {"sim", "rx_frames=4294967296", "bad value", no_check},
    {"sim", "rx_frames=12x", "bad value", no_check},
    {"sim", "jumbo=1", "unknown counter \"jumbo\"", no_check},
    {"sim", "start_jumbo=1", "unknown counter \"start_jumbo\"", no_check},
    // The record's names belong to the statistics record, not to the machine file.
    {"sim", "packets_in=1", "unknown counter", no_check},
    {"sim", "rx_frames=1 bogus", "expected NAME=VALUE", no_check},
};

TEST(DriverKind, ParsesItsLine) {
    for (const ParseCase &c : kParseCases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.args);
        const DriverKind *kind = find_driver_kind(c.kind);
        ASSERT_NE(kind, nullptr);
        auto args = split(c.args);
        ParsedDriver p = kind->parse(args);
        if (c.error) {
            EXPECT_FALSE(p.ok());
            EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
        } else {
            EXPECT_TRUE(p.ok()) << p.error;
            c.check(p.config);
        }
    }
}

TEST(DriverKind, KnownByNameOnly) {
    for (const char *name : {"linux", "sim"}) {
        const DriverKind *kind = find_driver_kind(name);
        ASSERT_NE(kind, nullptr) << name;
        EXPECT_EQ(kind->name, name);
    }
    for (const char *name : {"", "tap", "Linux", "SIM", "lin", "linux "})
        EXPECT_EQ(find_driver_kind(name), nullptr) << "\"" << name << "\"";
    std::set<std::string_view> names;
    for (const DriverKind *kind : driver_kinds()) {
        EXPECT_TRUE(names.insert(kind->name).second) << kind->name << " twice";
        EXPECT_EQ(find_driver_kind(kind->name), kind);
        EXPECT_TRUE(kind->parse && kind->open) << kind->name;
    }
}

TEST(DriverKind, OpensWhatItParsed) {
    platform::dos::VirtualClock clock;
    const DriverKind &sim = *find_driver_kind("sim");
    std::vector<std::string_view> args = {"start_rx_frames=42", "start_lost=3"};
    ParsedDriver p = sim.parse(args);
    ASSERT_TRUE(p.ok());
    std::string why;
    auto first = sim.open(p.config, {clock, 1}, why), second = sim.open(p.config, {clock, 2}, why);
    ASSERT_TRUE(first && second);
    Counters c;
    ASSERT_EQ(first->counters(c), PdError::None);
    EXPECT_EQ(c.packets_in, 42u);
    EXPECT_EQ(c.packets_lost, 3u);
    EXPECT_NE(first->address(), second->address()); // each simulated station its own address

    const DriverKind &linux_kind = *find_driver_kind("linux");
    std::vector<std::string_view> lo = {"lo"}, none = {"tg-no-such-if"};
    auto dev = linux_kind.open(linux_kind.parse(lo).config, {clock, 1}, why);
    ASSERT_NE(dev, nullptr) << why;
    EXPECT_EQ(dev->name(), "lo");
    why.clear();
    EXPECT_EQ(linux_kind.open(linux_kind.parse(none).config, {clock, 1}, why), nullptr);
    EXPECT_NE(why.find("no such interface"), std::string::npos) << why;
}

TEST(DriverKind, OnlyLinuxProbesTheInterfaces) {
    const std::vector<std::string> interfaces = {"lo", "eth0", "wlan0"};
    for (const DriverKind *kind : driver_kinds()) {
        SCOPED_TRACE(kind->name);
        if (kind->name != "linux") {
            EXPECT_EQ(kind->probe, nullptr);
            continue;
        }
        ASSERT_NE(kind->probe, nullptr);
        auto found = kind->probe(interfaces);
        ASSERT_EQ(found.size(), interfaces.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            expect_linux(found[i].config, interfaces[i].c_str());
            EXPECT_EQ(found[i].where, "interface " + interfaces[i]);
        }
        EXPECT_TRUE(kind->probe({}).empty());
    }
}

TEST(DriverKind, QuotesAtMostEightyCharactersEscaped) {
    const struct {
        std::string text, quoted;
    } cases[] = {
        {"", "\"\""},
        {"eth0", "\"eth0\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\0\t\x1b\x7f\x80\xff", 6), "\"\\x00\\x09\\x1B\\x7F\\x80\\xFF\""},
        {std::string(80, 'x'), "\"" + std::string(80, 'x') + "\""},
        {std::string(81, 'x'), "\"" + std::string(80, 'x') + "\"..."},
        {std::string(79, 'x') + "\x01yz", "\"" + std::string(79, 'x') + "\\x01\"..."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(excerpt(c.text), c.quoted);
}

TEST(CounterTable, EachCounterByEitherName) {
    const struct {
        const char *name;
        CounterNaming naming;
        std::optional<std::size_t> index;
        std::uint32_t Counters::*member;
    } cases[] = {
        {"packets_in", CounterNaming::Record, 0, &Counters::packets_in},
        {"rx_frames", CounterNaming::Machine, 0, &Counters::packets_in},
        {"tx_frames", CounterNaming::Either, 1, &Counters::packets_out},
        {"bytes_in", CounterNaming::Either, 2, &Counters::bytes_in},
        {"tx_bytes", CounterNaming::Machine, 3, &Counters::bytes_out},
        {"errors_in", CounterNaming::Record, 4, &Counters::errors_in},
        {"tx_errors", CounterNaming::Either, 5, &Counters::errors_out},
        {"lost", CounterNaming::Machine, 6, &Counters::packets_lost},
        {"packets_lost", CounterNaming::Either, 6, &Counters::packets_lost},
        {"rx_frames", CounterNaming::Record, std::nullopt, nullptr},
        {"packets_in", CounterNaming::Machine, std::nullopt, nullptr},
        {"frames", CounterNaming::Either, std::nullopt, nullptr},
        {"", CounterNaming::Either, std::nullopt, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto i = find_counter(c.name, c.naming);
        EXPECT_EQ(i, c.index);
        if (i) {
            EXPECT_EQ(kCounterFields[*i].member, c.member);
        }
        auto sim = sim_counter_by_name(c.name, c.naming);
        EXPECT_EQ(sim ? std::optional<std::size_t>(std::size_t(*sim)) : std::nullopt, c.index);
    }
}

// A simulated device's counters come out where the table puts them, each counter its own.
TEST(CounterTable, SimulatedCountersFollowTheTable) {
    platform::dos::VirtualClock clock;
    SimConfig cfg;
    for (std::size_t i = 0; i < cfg.start.size(); ++i)
        cfg.start[i] = std::uint32_t(100 + i);
    SimDevice dev(clock, cfg);
    Counters c;
    ASSERT_EQ(dev.counters(c), PdError::None);
    for (std::size_t i = 0; i < kCounterFields.size(); ++i) {
        EXPECT_EQ(c.*kCounterFields[i].member, 100 + i) << kCounterFields[i].name;
        auto named = sim_counter_by_name(kCounterFields[i].machine_name);
        ASSERT_TRUE(named);
        dev.set_counter(*named, 7);
        ASSERT_EQ(dev.counters(c), PdError::None);
        EXPECT_EQ(c.*kCounterFields[i].member, 7u) << kCounterFields[i].name;
        dev.set_counter(*named, std::uint32_t(100 + i));
    }
}

} // namespace

// A machine line is shown (the scenario runner echoes its script, messages quote its words)
// with the value of every secret key hidden whole, whatever the key's case or spacing, the
// line's kind, or whether the line is good.
TEST(DriverKind, ShownLinesHideTheSecrets) {
    const struct {
        const char *line, *shown;
    } cases[] = {
        {"62=snmp host=h if=e community=SECRET1x", "62=snmp host=h if=e community=***"},
        {"63 = snmp  user=u auth=SHA:SECRET1xyz host=h priv=AES:SECRET2xyz ifindex=2 ; note",
         "63 = snmp  user=u auth=*** host=h priv=*** ifindex=2 ; note"},
        {"64=snmp community=SECRET1x community=SECRET2x", "64=snmp community=*** community=***"},
        // Any kind, known or not, in any case.
        {"67=SNMP host=h if=e community=SECRET1x", "67=SNMP host=h if=e community=***"},
        {"60=linux community=x", "60=linux community=***"},
        {"Community=SECRET1x", "Community=***"},
        {"AUTH=MD5:SECRET1x", "AUTH=***"},
        // Blanks around "=", and a value with blanks in it, up to the next KEY=.
        {"community = SECRET1x", "community = ***"},
        {"63=snmp Community = SECRET1x host=h", "63=snmp Community = *** host=h"},
        {"community= SECRET1x", "community= ***"},
        {"community =SECRET1x", "community =***"},
        {"community=My Spaced Secret", "community=***"},
        {"community=My Spaced Secret host=h if=e", "community=*** host=h if=e"},
        {"\tpriv=AES:My Secret\t", "\tpriv=***\t"},
        // The value as the line reads it: up to a blank, "=" in it included.
        {"community=ab=cd host=h", "community=*** host=h"},
        {"community = ab=cd host=h", "community = *** host=h"},
        {"community=abc =x host=h", "community=*** host=h"},
        // Pass phrases, however written.
        {"passphrase=SECRET1x", "passphrase=***"},
        {"Pass_Phrase=SECRET1x", "Pass_Phrase=***"},
        {"pass-phrase = SECRET1x", "pass-phrase = ***"},
        {"pass phrase = SECRET1x", "pass phrase = ***"},
        {"authPassword=SECRET1x", "authPassword=***"},
        // In a section name, even without its bracket shown.
        {"[x community=SECRET1x]", "[x community=***"},
        // Nothing to hide.
        {"community=", "community="},
        {"community", "community"},
        {"60=sim rx_frames=5", "60=sim rx_frames=5"},
        {"vector=6A", "vector=6A"},
        {"[drivers]", "[drivers]"},
        {"=SECRET1x", "=SECRET1x"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(hide_secrets(c.line), c.shown);
    }
    // A message quotes a piece of a line with its secrets hidden too.
    EXPECT_EQ(excerpt("x community=SECRET1x"), "\"x community=***\"");
    EXPECT_EQ(excerpt(std::string(60, 'x') + " community=" + std::string(100, 'S')),
              "\"" + std::string(60, 'x') + " community=***\"");
}
