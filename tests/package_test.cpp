// The Debian package as lintian, dpkg and a user's system see it: no error or warning from
// lintian, no path that Debian's pktstat package has, every program hardened, and a
// configure step that makes the group trafgram and gives it the receive-mode helper.
#include "package_fixture.h"
#include "test_util.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

using namespace tg_test;
namespace fs = std::filesystem;

namespace {

constexpr bool kHelper = TG_INSTALLS_HELPER;
constexpr bool kSanitized = TG_SANITIZED; // no _FORTIFY_SOURCE under the sanitizers
constexpr const char *kHelperPath = TG_HELPER_PATH;

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

// The package made afresh, as `make package` makes it, and unpacked with its control files.
class DebianPackage : public BuiltPackage<Unpack::WithControl> {
  protected:
    // The files (not folders) that the package holds, as "/usr/...".
    static std::vector<std::string> files() {
        std::vector<std::string> found;
        for (const std::string &line : lines(run("dpkg-deb -c " + deb_.string())))
            if (!line.empty() && line[0] != 'd') found.push_back(line.substr(line.find(" ./") + 2));
        return found;
    }
};

} // namespace

// lintian passes the package without an error or a warning; the one thing it is told to let
// be (the static helper) is said in the package, with its reason.
TEST_F(DebianPackage, LintianFindsNoErrorOrWarning) {
    if (!have("lintian")) GTEST_SKIP() << "lintian is missing";
    int status = -1;
    const std::string out =
        run("lintian --fail-on error,warning --no-tag-display-limit " + deb_.string() + " 2>&1",
            &status);
    EXPECT_EQ(status, 0) << out;
    for (const std::string &line : lines(out))
        EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
    // Every override has its reason just above it.
    const auto overrides = lines(slurp(root() / "usr/share/lintian/overrides/trafgram"));
    for (std::size_t i = 0; i < overrides.size(); ++i)
        if (!overrides[i].empty() && overrides[i][0] != '#') {
            ASSERT_GT(i, 0u) << overrides[i];
            EXPECT_EQ(overrides[i - 1].rfind("# ", 0), 0u) << "no reason for " << overrides[i];
        }
}

// Debian's package pktstat owns /usr/sbin/pktstat and pktstat.1.gz: ours names nothing so,
// and holds no file of that package, so both install side by side.
TEST_F(DebianPackage, HoldsNoFileOfDebiansPktstat) {
    const std::vector<std::string> ours = files();
    ASSERT_FALSE(ours.empty());
    for (const std::string &f : ours)
        EXPECT_EQ(f.find("pktstat"), std::string::npos) << f;
    int status = -1;
    const std::string theirs = run("dpkg -L pktstat 2>/dev/null", &status);
    if (status != 0) GTEST_SKIP() << "pktstat is not installed here, to compare with";
    for (const std::string &path : lines(theirs))
        for (const std::string &f : ours)
            EXPECT_NE(f, path);
}

// dpkg itself unpacks both packages into one fresh root without a word about a file that
// the other has.
TEST_F(DebianPackage, DpkgUnpacksItBesidePktstat) {
    if (!is_root()) GTEST_SKIP() << "dpkg unpacks as root";
    const fs::path debs = dir() / "pktstat";
    fs::create_directories(debs);
    int status = -1;
    run("cp /var/cache/apt/archives/pktstat_*.deb " + debs.string() + " 2>/dev/null || (cd " +
            debs.string() + " && timeout 120 apt-get download -q pktstat) >/dev/null 2>&1",
        &status);
    fs::path pktstat;
    for (const auto &e : fs::directory_iterator(debs))
        if (e.path().extension() == ".deb") pktstat = e.path();
    if (pktstat.empty()) GTEST_SKIP() << "Debian's pktstat package could not be had here";

    const fs::path target = dir() / "target", admin = target / "var/lib/dpkg";
    for (const char *sub : {"info", "updates", "triggers"})
        fs::create_directories(admin / sub);
    std::ofstream(admin / "status").close();
    std::ofstream(admin / "available").close();
    const std::string out = run("dpkg --root=" + target.string() + " --admindir=" + admin.string() +
                                    " --force-depends --force-script-chrootless --unpack " +
                                    pktstat.string() + " " + deb_.string() + " 2>&1",
                                &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("trying to overwrite"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_regular_file(target / "usr/sbin/pktstat")) << out;
    EXPECT_TRUE(fs::is_regular_file(target / "usr/bin/trafgram-stat")) << out;
}

// Every program is position-independent, with read-only relocations bound at start, and
// every compilation has the stack protector and (but under the sanitizers) fortified calls.
TEST_F(DebianPackage, EveryProgramIsHardened) {
    std::vector<std::string> programs;
    for (const std::string &f : files())
        if (f.rfind("/usr/bin/", 0) == 0 || f.rfind("/usr/libexec/", 0) == 0) programs.push_back(f);
    ASSERT_FALSE(programs.empty());
    for (const std::string &f : programs) {
        SCOPED_TRACE(f);
        const fs::path p = root() / f.substr(1);
        EXPECT_NE(run("readelf -h " + p.string()).find("DYN (Position-Independent Executable"),
                  std::string::npos);
        const std::string dynamic = run("readelf -d " + p.string());
        EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << dynamic;
        EXPECT_NE(run("readelf -l " + p.string()).find("GNU_RELRO"), std::string::npos);
        if (dynamic.find("(NEEDED)") == std::string::npos) continue; // static: no imports to see
        const std::string imports = run("readelf --dyn-syms --wide " + p.string());
        EXPECT_NE(imports.find(" __stack_chk_fail"), std::string::npos);
        if (!kSanitized) {
            EXPECT_NE(imports.find("_chk@"), std::string::npos) << "no fortified call";
        }
    }
    const auto commands =
        nlohmann::json::parse(slurp(fs::path(TG_BINARY_DIR) / "compile_commands.json"));
    ASSERT_FALSE(commands.empty());
    bool helper = false;
    for (const auto &c : commands) {
        const std::string command = c.value("command", ""), file = c.value("file", "");
        SCOPED_TRACE(file);
        helper |= file.find("trafgram_rxmode.cpp") != std::string::npos;
        EXPECT_NE(command.find(" -fstack-protector-strong"), std::string::npos) << command;
        EXPECT_TRUE(command.find(" -fPIE") != std::string::npos ||
                    command.find(" -fPIC") != std::string::npos)
            << command;
        if (!kSanitized) {
            EXPECT_NE(command.find(" -D_FORTIFY_SOURCE=2"), std::string::npos) << command;
        }
    }
    EXPECT_EQ(helper, kHelper);
}

// The configure step, run as dpkg runs it (twice, as on a reconfigure), in a mount namespace
// whose /etc is a copy and whose /usr/libexec is the unpacked package's: it makes the system
// group trafgram once, and the helper is root:trafgram 0750 with its capability. Where
// setcap fails, it says so and the configure still ends well.
TEST_F(DebianPackage, ConfigureGivesTheHelperToTheGroup) {
    if (!kHelper) GTEST_SKIP() << "no receive-mode helper in this build";
    if (!is_root()) GTEST_SKIP() << "the configure step runs as root";
    if (!have("unshare") || !have("getcap"))
        GTEST_SKIP() << "needs unshare (util-linux) and getcap (libcap2-bin)";
    const std::string helper = std::string("/usr/") + kHelperPath,
                      postinst = (root() / "DEBIAN/postinst").string();
    ASSERT_TRUE(fs::is_regular_file(postinst));
    const fs::path fake = dir() / "fake-bin";
    fs::create_directories(fake);
    std::ofstream(fake / "setcap") << "#!/bin/sh\necho 'Failed to set capabilities' >&2\nexit 1\n";
    fs::permissions(fake / "setcap", fs::perms(0755));

    const std::string host_group = run("getent group " TG_HELPER_GROUP);
    int status = -1;
    const std::string out =
        run_with_own_etc(dir(),
                         "mount --bind " + (root() / "usr/libexec").string() +
                             " /usr/libexec\n"
                             "sh -e " +
                             postinst +
                             " configure\n"
                             "sh -e " +
                             postinst +
                             " configure\n"
                             "echo \"owner $(stat -c '%U:%G %a' " +
                             helper +
                             ")\"\n"
                             "getcap " +
                             helper +
                             "\n"
                             "echo \"group $(getent group " TG_HELPER_GROUP ")\"\n"
                             "PATH=" +
                             fake.string() + ":$PATH sh -e " + postinst +
                             " configure && echo 'configured without setcap'\n",
                         &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("owner root:" TG_HELPER_GROUP " 750\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cap_net_raw=ep"), std::string::npos) << out;
    const std::size_t at = out.find("group " TG_HELPER_GROUP ":x:");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_LT(std::atol(out.c_str() + at + std::string("group " TG_HELPER_GROUP ":x:").size()),
              1000)
        << "not a system group: " << out;
    std::size_t groups = 0;
    for (const std::string &line : lines(slurp(dir() / "etc/group")))
        groups += line.rfind(TG_HELPER_GROUP ":", 0) == 0;
    EXPECT_EQ(groups, 1u);
    EXPECT_NE(out.find("trafgram: could not set cap_net_raw+ep on " + helper), std::string::npos)
        << out;
    EXPECT_NE(out.find("configured without setcap"), std::string::npos) << out;
    // The host's own groups are as they were.
    EXPECT_EQ(run("getent group " TG_HELPER_GROUP), host_group);
}
