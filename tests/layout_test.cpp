// The machine file and the machine built from it.
#include "platform/machine/layout.h"

#include "platform/drivers/linux_device.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace platform::machine;
using platform::drivers::LinuxConfig;
using platform::drivers::SimConfig;
using platform::drivers::SimCounter;

namespace {
// An imaginary host's interfaces, in index order, so that nothing depends on the real one's.
const std::vector<std::string> kHost = {"lo", "eth0", "wlan0"};

Layout parse(const std::string &text, std::string &messages,
             const std::vector<std::string> &interfaces = kHost) {
    std::istringstream in(text);
    std::ostringstream err;
    Layout l = read_layout(in, "machine.ini", err, interfaces);
    messages = err.str();
    return l;
}

std::string interface_of(const DriverSpec &d) {
    const auto *cfg = std::any_cast<LinuxConfig>(&d.config);
    return d.kind && d.kind->name == "linux" && cfg ? cfg->interface : "(not linux)";
}

SimConfig sim_of(const DriverSpec &d) {
    const auto *cfg = std::any_cast<SimConfig>(&d.config);
    return d.kind && d.kind->name == "sim" && cfg ? *cfg : SimConfig{};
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
    EXPECT_EQ(interface_of(l.drivers[0]), "lo");
    EXPECT_EQ(l.drivers[0].where, "machine.ini:5");
    ASSERT_EQ(l.drivers[1].kind->name, "sim");
    EXPECT_EQ(sim_of(l.drivers[1]).rate[std::size_t(SimCounter::RxFrames)], 1000u);
    EXPECT_EQ(sim_of(l.drivers[1]).rate[std::size_t(SimCounter::RxBytes)], 64000u);
    EXPECT_EQ(sim_of(l.drivers[1]).start[std::size_t(SimCounter::TxBytes)], 7u);
}

TEST(MachineFile, BadLinesAreReportedWithTheirLineAndSkipped) {
    struct Case {
        const char *line, *message;
    } cases[] = {
        {"vector=zz", "vector must be hexadecimal"},
        {"[drivers]\n5F=sim", "60 to 80"},
        {"[drivers]\n60=tap eth0",
         "unknown driver kind \"tap\" (known: linux, sim, snmp, prometheus)"},
        {"[drivers]\n60=", "expected a driver kind (linux, sim, snmp, prometheus)"},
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
    // Without a [drivers] section every interface gets a driver, 6A among the vectors.
    ASSERT_EQ(l.drivers.size(), kHost.size());
    for (std::size_t i = 0; i < kHost.size(); ++i) {
        EXPECT_EQ(l.drivers[i].vector, 0x60 + i);
        EXPECT_EQ(interface_of(l.drivers[i]), kHost[i]);
    }
    // An empty [drivers] section is a machine without drivers.
    EXPECT_TRUE(parse("[drivers]\n", msg).drivers.empty());
}

// N interfaces named if0, if1, ...
std::vector<std::string> interfaces(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back("if" + std::to_string(i));
    return names;
}

TEST(MachineLayout, DefaultFromTheInterfaces) {
    const struct Case {
        const char *what;
        std::vector<std::string> interfaces;
        std::optional<std::uint8_t> bridge;
        // The interface on each vector from 60 on; "" where the vector stays free.
        std::vector<std::string> on;
    } cases[] = {
        {"no interface", {}, 0x6A, {}},
        {"one", {"lo"}, 0x6A, {"lo"}},
        {"in the order given", {"lo", "eth1", "eth0"}, 0x6A, {"lo", "eth1", "eth0"}},
        {"around the bridge", {"a", "b", "c"}, 0x61, {"a", "", "b", "c"}},
        {"the bridge on the first vector", {"a", "b"}, 0x60, {"", "a", "b"}},
        {"the bridge above them all", {"a", "b"}, 0x70, {"a", "b"}},
        {"no bridge",
         interfaces(11),
         std::nullopt,
         {"if0", "if1", "if2", "if3", "if4", "if5", "if6", "if7", "if8", "if9", "if10"}},
        {"the bridge on 6A",
         interfaces(12),
         0x6A,
         {"if0", "if1", "if2", "if3", "if4", "if5", "if6", "if7", "if8", "if9", "", "if10",
          "if11"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Layout l = default_layout(c.interfaces, c.bridge);
        EXPECT_EQ(l.bridge, c.bridge);
        std::vector<std::string> on;
        for (const DriverSpec &d : l.drivers) {
            ASSERT_GE(d.vector, 0x60);
            on.resize(std::max<std::size_t>(on.size(), d.vector - 0x60 + 1));
            EXPECT_EQ(on[d.vector - 0x60], "") << "two drivers on " << int(d.vector);
            on[d.vector - 0x60] = interface_of(d);
            EXPECT_EQ(d.where, "interface " + interface_of(d));
        }
        EXPECT_EQ(on, c.on);
    }
}

TEST(MachineLayout, MoreInterfacesThanVectorsFillThemAll) {
    const struct {
        std::optional<std::uint8_t> bridge;
        std::size_t placed;
    } cases[] = {{0x6A, 32}, {0x60, 32}, {0x80, 32}, {std::nullopt, 33}, {0x21, 33}, {0x81, 33}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bridge ? int(*c.bridge) : -1);
        Layout l = default_layout(interfaces(40), c.bridge);
        ASSERT_EQ(l.drivers.size(), c.placed);
        for (std::size_t i = 0; i < l.drivers.size(); ++i) {
            EXPECT_EQ(interface_of(l.drivers[i]), "if" + std::to_string(i));
            EXPECT_LE(l.drivers[i].vector, 0x80);
            EXPECT_NE(l.drivers[i].vector, c.bridge.value_or(0));
            if (i > 0) {
                EXPECT_GT(l.drivers[i].vector, l.drivers[i - 1].vector);
            }
        }
    }
}

TEST(MachineLayout, TheHostsDefaultIsItsInterfaces) {
    auto names = platform::drivers::linux_interfaces();
    Layout l = default_layout();
    ASSERT_EQ(l.drivers.size(), std::min<std::size_t>(names.size(), 32));
    for (std::size_t i = 0; i < l.drivers.size(); ++i)
        EXPECT_EQ(interface_of(l.drivers[i]), names[i]);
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

TEST(MachineLayout, EachSimulatedDriverHasItsOwnAddress) {
    std::string msg;
    Layout l = parse("[drivers]\n60=sim\n61=linux lo\n62=sim\n63=sim\n", msg);
    platform::dos::VirtualClock clock;
    std::ostringstream err;
    MachineSetup setup(clock, l, err);
    EXPECT_EQ(err.str(), "");
    ASSERT_EQ(setup.drivers().size(), 4u);
    EXPECT_EQ(setup.sim_on(0x61), nullptr);
    std::set<platform::drivers::MacAddress> seen;
    for (std::uint8_t v : {0x60, 0x62, 0x63}) {
        ASSERT_NE(setup.sim_on(v), nullptr);
        EXPECT_EQ(setup.driver_on(v)->device().name(), "sim");
        EXPECT_TRUE(seen.insert(setup.sim_on(v)->address()).second) << int(v);
    }
    EXPECT_EQ(setup.driver_on(0x61)->device().name(), "lo");
}

// A bad line is quoted in its message, but never more than 80 characters of it, and never a
// control byte that would reach the terminal.
TEST(MachineFile, MessagesQuoteLittleOfALine) {
    const std::string junk = "\x1b[31m\x01\x7f\xff" + std::string(100'000, 'A');
    const struct {
        const char *what;
        std::string text;
        const char *says; // the start of the message
    } cases[] = {
        {"a long value", "[drivers]\n60=sim rx_frames=" + junk + "\n",
         "machine.ini:2: bad value in \"rx_frames=\\x1B"},
        {"a long key", "[bridge]\n" + junk + "=1\n",
         "machine.ini:2: unknown key \"\\x1B[31m\\x01\\x7F\\xFFaaa"},
        {"a long kind", "[drivers]\n60=" + junk + "\n",
         "machine.ini:2: unknown driver kind \"\\x1B"},
        {"a long counter", "[drivers]\n60=sim " + junk + "=1\n",
         "machine.ini:2: unknown counter \"\\x1B"},
        {"a long section", "[" + junk + "]\n", "machine.ini:1: unknown section \"\\x1B"},
        {"a long vector", "[drivers]\n60=sim\n" + std::string(100'000, '0') + "60=sim\n",
         "machine.ini:3: vector \"0000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string msg;
        parse(c.text, msg);
        EXPECT_EQ(msg.rfind(c.says, 0), 0u) << msg.substr(0, 200);
        EXPECT_NE(msg.find("\"..."), std::string::npos) << msg.substr(0, 200);
        EXPECT_LT(msg.size(), 200u);
        for (std::size_t i = 0; i < msg.size(); ++i)
            if (msg[i] != '\n') {
                ASSERT_GE(static_cast<unsigned char>(msg[i]), 0x20) << i;
            }
    }
}

TEST(MachineLayout, TheBridgeOnTheDosVectorIsReportedWithItsLine) {
    std::string msg;
    Layout l = parse("; the bridge\n[bridge]\nvector=21\n[drivers]\n60=sim\n", msg);
    EXPECT_EQ(msg, "");
    platform::dos::VirtualClock clock;
    std::ostringstream err;
    MachineSetup setup(clock, l, err);
    EXPECT_EQ(err.str(), "machine.ini:3: the bridge cannot sit on the DOS vector 21, left out\n");
    EXPECT_EQ(setup.bridge(), nullptr);
    EXPECT_NE(setup.sim_on(0x60), nullptr);
}

// Problems are told in the file's order, however late each was found: a driver that cannot
// open is found only after every line has been read.
TEST(MachineFile, ProblemsComeInTheFilesOrder) {
    std::istringstream in("[drivers]\n"
                          "60=linux no-such-if0\n"
                          "61=lnux eth0\n"
                          "62=linux no-such-if1\n"
                          "[pets]\n"
                          "[bridge]\n"
                          "vector=21\n");
    Problems problems;
    Layout l = read_layout(in, "machine.ini", problems, kHost);
    platform::dos::VirtualClock clock;
    MachineSetup setup(clock, l, problems);
    const std::vector<std::string> lines = problems.lines();
    ASSERT_EQ(lines.size(), 5u);
    const char *starts[] = {"machine.ini:2: interface \"no-such-if0\"", "machine.ini:3: unknown",
                            "machine.ini:4: interface \"no-such-if1\"", "machine.ini:5: unknown",
                            "machine.ini:7: the bridge cannot sit"};
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
    // Told on a stream, the same.
    std::ostringstream out;
    problems.print(out);
    EXPECT_EQ(out.str(), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n" +
                             lines[4] + "\n");
}

// After 20 messages about its lines, one more says how many were left out; the first 20 are
// those of the first lines, whatever order they were found in.
TEST(MachineFile, TwentyProblemsAndACount) {
    const struct {
        int bad;
        const char *last; // what the last line says
    } cases[] = {
        {20, "machine.ini:20: expected KEY=VALUE, line skipped"},
        {21, "... and 1 more problem left out"},
        {100'000, "... and 99980 more problems left out"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bad);
        std::string text;
        for (int i = 0; i < c.bad; ++i)
            text += "x\n";
        std::istringstream in(text);
        Problems problems;
        read_layout(in, "machine.ini", problems, kHost);
        const std::vector<std::string> lines = problems.lines();
        ASSERT_EQ(lines.size(), std::size_t(std::min(c.bad, 21)));
        EXPECT_EQ(lines.front(), "machine.ini:1: expected KEY=VALUE, line skipped");
        EXPECT_EQ(lines.back(), c.last);
        EXPECT_EQ(problems.count(), std::size_t(c.bad));
    }
    Problems late;
    for (int line = 30; line >= 1; --line)
        late.add(line, std::to_string(line));
    late.add(0, "whole");
    const std::vector<std::string> lines = late.lines();
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "whole");
    EXPECT_EQ(lines[1], "1");
    EXPECT_EQ(lines[19], "19");
    EXPECT_EQ(lines[20], "... and 11 more problems left out");
}

// A message that quotes a piece of a line hides its secrets.
TEST(MachineFile, MessagesQuoteNoSecret) {
    for (const char *text :
         {"[drivers x community=SECRET1x]\n", "[bridge]\nPASSPHRASE=SECRET1x\n",
          "[drivers]\n60=sim Community=SECRET1x\n", "[drivers]\n60=sim auth =SECRET1x\n"}) {
        std::string msg;
        parse(text, msg);
        EXPECT_NE(msg, "") << text;
        EXPECT_EQ(msg.find("SECRET"), std::string::npos) << msg;
    }
}

namespace {

// The program's working directory for one test, with its machine.ini.
class MachineIni : public ::testing::Test {
  protected:
    tg_test::TempDir dir;
    std::filesystem::path old_cwd = std::filesystem::current_path();
    void SetUp() override { std::filesystem::current_path(dir.path()); }
    void TearDown() override {
        std::filesystem::current_path(old_cwd);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
    void write(const std::string &text) { std::ofstream("machine.ini") << text; }
    // Bytes this process has read so far.
    static std::uint64_t bytes_read() {
        std::ifstream io("/proc/self/io");
        for (std::string key; io >> key;) {
            std::uint64_t n = 0;
            io >> n;
            if (key == "rchar:") return n;
        }
        return 0;
    }
};

} // namespace

TEST_F(MachineIni, OverSixtyFourKibibytesIsRefusedWithOneMessage) {
    const std::string line = "; a comment to fill the file\n";
    std::string text = "[drivers]\n60=sim\n";
    while (text.size() < kMachineFileMost)
        text += line;
    text.resize(kMachineFileMost);
    text.back() = '\n';
    write(text);
    Problems problems;
    Layout l = load_layout(problems);
    EXPECT_TRUE(problems.empty()) << problems.count();
    ASSERT_EQ(l.drivers.size(), 1u); // read: the file's own driver
    EXPECT_EQ(l.drivers[0].kind->name, "sim");

    write(text + "x");
    l = load_layout(problems);
    EXPECT_EQ(problems.lines(),
              std::vector<std::string>{"machine.ini: longer than 64 KiB, not read"});
    for (const DriverSpec &d : l.drivers) // the default layout's, not the file's
        EXPECT_NE(d.kind->name, "sim");
}

// A huge file is never read into memory: no more of it than shows it is too long.
TEST_F(MachineIni, AHugeFileIsNotRead) {
    { std::ofstream("machine.ini") << "[drivers]\n"; }
    std::filesystem::resize_file("machine.ini", 600ull << 20); // sparse: costs no disk
    const std::uint64_t before = bytes_read();
    Problems problems;
    load_layout(problems);
    // Reading the file made the process undumpable, and so its /proc/self/io root's: an
    // ordinary user's test takes that back to read the count.
    prctl(PR_SET_DUMPABLE, 1);
    EXPECT_LE(bytes_read() - before, kMachineFileMost + 1 + 16384); // the host's interfaces too
    EXPECT_EQ(problems.count(), 1u);
}

// A machine file may hold a community or pass phrase: the process is kept out of core dumps
// before any of it is read. Without a file it stays as it was.
TEST_F(MachineIni, ReadingTheFileMakesTheProcessNonDumpable) {
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    Problems problems;
    load_layout(problems);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
    write("[drivers]\n60=snmp host=127.0.0.1 if=lo community=SECRET1x\n");
    load_layout(problems);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}
