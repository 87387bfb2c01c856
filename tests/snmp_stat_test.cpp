// trafgram-stat and the scenario runner with snmp drivers on a real snmpd: what they print agrees
// with the kernel, follows the agent going and coming back, and never holds a secret.
#include "snmp_agent.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace tg_test;
using nlohmann::json;

namespace {

const std::string kStat = std::string(TG_BINARY_DIR) + "/trafgram-stat";
const std::string kRunner = std::string(TG_BINARY_DIR) + "/trafgram-scenario";

class SnmpStat : public ::testing::Test {
  protected:
    SnmpAgent agent;
    TempDir dir;

    void SetUp() override {
        if (std::string why = agent.start(); !why.empty()) GTEST_SKIP() << why;
        write_machine(0600);
    }

    // A v2c driver on tga by name and a v3 (authPriv) one on tgb by index.
    std::string machine_lines() const {
        return "62=snmp host=127.0.0.1 port=" + std::to_string(SnmpAgent::kPort) +
               " if=tga community=" + agent.creds.community + "\n" +
               "63=snmp host=127.0.0.1 port=" + std::to_string(SnmpAgent::kPort) +
               " ifindex=" + std::to_string(agent.ifindex("tgb")) + " user=" + agent.creds.user +
               " auth=SHA:" + agent.creds.auth + " priv=AES:" + agent.creds.priv + "\n";
    }
    void write_machine(mode_t mode) const {
        const std::string path = (dir.path() / "machine.ini").string();
        std::ofstream(path) << "[drivers]\n" << machine_lines();
        chmod(path.c_str(), mode);
    }

    // trafgram-stat in the agent's namespace; what it printed on stdout, its messages in `err`.
    std::string stat_tool(const std::string &args, int *status = nullptr,
                          std::string *err = nullptr) const {
        const std::string err_file = dir.str() + "/stderr";
        std::string out = run("cd " + dir.str() + " && ip netns exec " + agent.ns() + " " + kStat +
                                  " " + args + " 2>" + err_file,
                              status);
        if (err) *err = run("cat " + err_file);
        return out;
    }

    // Every secret of the agent's that `text` holds.
    std::vector<std::string> secrets_in(const std::string &text) const {
        std::vector<std::string> found;
        for (const std::string &s : {agent.creds.community, agent.creds.auth, agent.creds.priv})
            if (text.find(s) != std::string::npos) found.push_back(s);
        return found;
    }
};

// The driver object of vector `v` in one round of the JSON output.
const json *driver(const json &round, const std::string &v) {
    for (const json &d : round)
        if (d.value("vector", "") == v) return &d;
    return nullptr;
}

} // namespace

// Frames sent from tga to tgb show in both drivers' counters, which lie between the kernel's
// readings before and after trafgram-stat (the agent caches what it reads for a few seconds, so
// trafgram-stat is asked until the frames show).
TEST_F(SnmpStat, CountersLieBetweenTwoKernelReadings) {
    const SnmpAgent::Kernel a0 = agent.kernel("tga"), b0 = agent.kernel("tgb");
    agent.send_frames(40, 200);
    json round;
    SnmpAgent::Kernel a1{}, b1{};
    for (int attempt = 0; attempt < 60; ++attempt) {
        int status = -1;
        std::string out = stat_tool("--format json", &status);
        a1 = agent.kernel("tga"), b1 = agent.kernel("tgb");
        ASSERT_EQ(status, 0) << out;
        round = json::parse(out);
        const json *a = driver(round, "62"), *b = driver(round, "63");
        ASSERT_TRUE(a && b) << out;
        if (a->contains("counters") && b->contains("counters") &&
            (*a)["counters"]["packets_out"].get<long long>() >= a0.tx_packets + 40 &&
            (*b)["counters"]["packets_in"].get<long long>() >= b0.rx_packets + 40)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const json &a = *driver(round, "62"), &b = *driver(round, "63");
    EXPECT_EQ(a["kind"], "snmp");
    EXPECT_EQ(a["name"], "tga");
    EXPECT_EQ(b["name"], "ifindex " + std::to_string(agent.ifindex("tgb")));
    ASSERT_TRUE(a.contains("counters") && b.contains("counters")) << round.dump();
    const struct {
        const char *what;
        long long ours, before, after, sent;
    } cases[] = {
        {"tga packets_out", a["counters"]["packets_out"], a0.tx_packets, a1.tx_packets, 40},
        {"tga bytes_out", a["counters"]["bytes_out"], a0.tx_bytes, a1.tx_bytes, 40 * 200},
        {"tgb packets_in", b["counters"]["packets_in"], b0.rx_packets, b1.rx_packets, 40},
        {"tgb bytes_in", b["counters"]["bytes_in"], b0.rx_bytes, b1.rx_bytes, 40 * 200},
        {"tga packets_in", a["counters"]["packets_in"], a0.rx_packets, a1.rx_packets, 0},
        {"tgb packets_out", b["counters"]["packets_out"], b0.tx_packets, b1.tx_packets, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_GE(c.ours, c.before + c.sent);
        EXPECT_LE(c.ours, c.after);
    }
    EXPECT_EQ(a["counters"]["errors_in"], 0);
}

// A watch goes on through the agent's absence: its readings fail while the agent is away
// (csv leaves the counters' cells empty), and come back with it.
TEST_F(SnmpStat, AStoppedAgentIsAGapInTheLog) {
    const std::string log = dir.str() + "/log.csv";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(dir.str().c_str()) != 0) _exit(127);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_WRONLY);
        dup2(fd, 1), dup2(null, 2);
        execlp("ip", "ip", "netns", "exec", agent.ns().c_str(), kStat.c_str(), "--vector", "62",
               "--watch", "200", "--format", "csv", (char *)nullptr);
        _exit(127);
    }
    auto lines = [&] {
        std::vector<std::string> out;
        std::ifstream in(log);
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    };
    auto wait_for = [&](auto &&ok) {
        for (int i = 0; i < 300; ++i) {
            auto l = lines();
            if (l.size() > 1 && ok(l.back())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    // The cells of a line: time, sample_time, vector, kind, name, seven counters, error.
    auto cells = [](const std::string &l) {
        std::vector<std::string> out;
        std::istringstream in(l + ",");
        for (std::string c; std::getline(in, c, ',');)
            out.push_back(c);
        return out;
    };
    auto gap = [&](const std::string &l) {
        const std::vector<std::string> c = cells(l);
        return c.size() == 13 && std::all_of(c.begin() + 5, c.begin() + 12,
                                             [](const std::string &x) { return x.empty(); });
    };
    auto counted = [&](const std::string &l) {
        return l.find(",62,snmp,tga,") != std::string::npos && !gap(l);
    };
    EXPECT_TRUE(wait_for(counted));
    agent.stop();
    EXPECT_TRUE(wait_for(gap));
    ASSERT_TRUE(agent.launch());
    EXPECT_TRUE(wait_for(counted));
    kill(child, SIGINT);
    waitpid(child, nullptr, 0);
    std::vector<std::string> all = lines();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(),
              "time,sample_time,vector,kind,name,packets_in,packets_out,bytes_in,bytes_out,"
              "errors_in,errors_out,packets_lost,error");
    bool failed_with_reason = false;
    for (std::size_t i = 1; i < all.size(); ++i) {
        SCOPED_TRACE(all[i]);
        const std::vector<std::string> c = cells(all[i]);
        ASSERT_EQ(c.size(), 13u);
        EXPECT_TRUE(is_time_stamp(c[0]));
        EXPECT_EQ(c[2] + "," + c[3] + "," + c[4], "62,snmp,tga");
        // A gap says why; a reading says nothing.
        EXPECT_EQ(gap(all[i]), !c[12].empty());
        failed_with_reason = failed_with_reason || gap(all[i]);
    }
    EXPECT_TRUE(failed_with_reason);
}

// trafgram-stat says what failed, as the driver knows it, and the driver says it once more on
// stderr.
TEST_F(SnmpStat, FailuresSayWhatFailed) {
    const std::string at = "host=127.0.0.1 port=" + std::to_string(SnmpAgent::kPort);
    const std::string path = (dir.path() / "machine.ini").string();
    std::ofstream(path) << "[drivers]\n62=snmp " << at
                        << " if=nosuchif community=" << agent.creds.community << "\n63=snmp " << at
                        << " if=tga community=not-the-community timeout=0.2\n";
    chmod(path.c_str(), 0600);
    std::string err;
    const json round = json::parse(stat_tool("--format json", nullptr, &err));
    const json *a = driver(round, "62"), *b = driver(round, "63");
    ASSERT_TRUE(a && b) << round.dump();
    const std::string no_if = a->value("error", "");
    EXPECT_TRUE(no_if.starts_with("no interface \"nosuchif\" (the agent has \"lo\", ")) << no_if;
    for (const char *name : {"\"tga\"", "\"tgb\""})
        EXPECT_NE(no_if.find(name), std::string::npos) << no_if;
    EXPECT_EQ((*b)["error"], "timeout (no response; an agent does not answer a wrong community)");
    EXPECT_NE(err.find("interface \"nosuchif\" (v2c): no interface \"nosuchif\""),
              std::string::npos)
        << err;
}

// Listening to more than the remote interface does is refused, the connection still opens;
// mode 3 stays in force.
TEST_F(SnmpStat, PromiscuousAndAllMulticastAreRefused) {
    for (const char *mode : {"5", "6"}) {
        SCOPED_TRACE(mode);
        int status = -1;
        std::string err;
        std::string out = stat_tool(std::string("--vector 62 --mode ") + mode, &status, &err);
        EXPECT_EQ(status, 0) << out << err;
        EXPECT_NE(out.find("vector=62 kind=snmp interface=tga packets_in="), std::string::npos)
            << out;
        EXPECT_NE(err.find("receive mode " + std::string(mode) + " could not be set"),
                  std::string::npos)
            << err;
        out = stat_tool(std::string("--format csv --vector 62 --mode ") + mode, &status, &err);
        EXPECT_NE(err.find("receive mode " + std::string(mode) + " could not be set"),
                  std::string::npos)
            << err;
        EXPECT_EQ(out.find("could not"), std::string::npos) << out;
        EXPECT_NE(out.find(",62,snmp,tga,"), std::string::npos) << out;
    }
}

// No output of any tool holds a community or pass phrase: not the counters in any format,
// not the messages about a machine file that others may read or a line that is refused,
// not the scenario runner's transcript with its echo of the machine block and `show`.
TEST_F(SnmpStat, NoOutputHoldsASecret) {
    struct Output {
        std::string what, text;
    };
    std::vector<Output> outputs;
    for (const char *args :
         {"", "--format csv", "--format json", "--format json --rates", "--vector 63 --mode 6"}) {
        std::string err, out = stat_tool(args, nullptr, &err);
        outputs.push_back({std::string("trafgram-stat ") + args, out + err});
    }

    // Readable by the group: each driver is refused, and the message says why.
    write_machine(0640);
    std::string err, out = stat_tool("", nullptr, &err);
    EXPECT_NE(err.find("can be read by others than its owner"), std::string::npos) << err;
    EXPECT_EQ(out.find("vector=62"), std::string::npos) << out;
    outputs.push_back({"trafgram-stat with a machine file others may read", out + err});

    // Refused lines, one with each secret put where a value is quoted back.
    std::ofstream(dir.path() / "machine.ini")
        << "[drivers]\n62=snmp host=h if=a community=" << agent.creds.community << " community=x\n"
        << "63=snmp host=h if=a user=u auth=" << agent.creds.auth << "\n"
        << "64=snmp host=h if=a user=u auth=SHA:abcdefgh priv=XYZ:" << agent.creds.priv << "\n"
        << "65=snmp host=h if=a " << agent.creds.community << "\n";
    chmod((dir.path() / "machine.ini").c_str(), 0600);
    out = stat_tool("", nullptr, &err);
    EXPECT_NE(err.find("machine.ini:2:"), std::string::npos) << err;
    outputs.push_back({"trafgram-stat with refused lines", out + err});

    std::ofstream(dir.path() / "secret.scn") << "machine\n[drivers]\n"
                                             << machine_lines() << "end\nstart\nbox\nshow\nclose\n";
    int status = -1;
    out = run("cd " + dir.str() + " && ip netns exec " + agent.ns() + " " + kRunner +
                  " secret.scn 2>&1",
              &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("> 62=snmp host=127.0.0.1"), std::string::npos) << out;
    EXPECT_NE(out.find("driver 62 tga mode=3"), std::string::npos) << out;
    outputs.push_back({"the scenario runner", out});

    for (const Output &o : outputs) {
        SCOPED_TRACE(o.what);
        EXPECT_FALSE(o.text.empty());
        EXPECT_EQ(secrets_in(o.text), std::vector<std::string>{}) << o.text;
    }
}

// The program itself with a remote interface: the Statistics box shows the agent's counters,
// and with the agent gone it says they are unavailable (the traces have a gap there).
TEST_F(SnmpStat, TheProgramReadsARemoteInterface) {
    const struct {
        bool agent_up;
        const char *box;
    } cases[] = {
        {true, "\\nVector 0062\\nPackets Received "},
        {false, "\\nVector 0062\\nCounters unavailable (error "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.box);
        if (!c.agent_up) agent.stop();
        std::ofstream(dir.path() / "remote.scn")
            << "machine\n[drivers]\n"
            << machine_lines()
            << "end\nstart\nbox\nmenu 104\ndialog 1 click\nrun 300\nmenu 106\nbox\nclose\n";
        int status = -1;
        std::string out = run("cd " + dir.str() + " && ip netns exec " + agent.ns() + " " +
                                  kRunner + " remote.scn 2>&1",
                              &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("box Statistics 0x40: Time "), std::string::npos) << out;
        EXPECT_NE(out.find(c.box), std::string::npos) << out;
        if (c.agent_up) continue;
        // The reason, on stderr once, however many readings failed.
        const std::string why = "agent 127.0.0.1:" + std::to_string(SnmpAgent::kPort) +
                                " interface \"tga\" (v2c): timeout (no response";
        const std::size_t first = out.find(why);
        EXPECT_NE(first, std::string::npos) << out;
        EXPECT_EQ(out.find(why, first + 1), std::string::npos) << out;
    }
}
