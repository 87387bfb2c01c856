// Scenarios: each tests/scenarios/NAME.scn runs in the scenario runner, and its transcript
// must equal NAME.out beside it. A failing scenario prints the difference.
#include "test_util.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace tg_test;
namespace fs = std::filesystem;

namespace {

const fs::path kDir = fs::path(TG_SOURCE_DIR) / "tests" / "scenarios";
const std::string kRunner = std::string(TG_BINARY_DIR) + "/trafgram-scenario";

std::vector<std::string> scenarios() {
    std::vector<std::string> names;
    if (fs::is_directory(kDir))
        for (const auto &e : fs::directory_iterator(kDir))
            if (e.path().extension() == ".scn") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Scenario : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(Scenario, TranscriptMatches) {
    const std::string name = GetParam();
    fs::path out_dir = output_dir() / "scenarios";
    fs::create_directories(out_dir);
    fs::path got = out_dir / (name + ".out");
    int status = -1;
    run("cd " + out_dir.string() + " && " + kRunner + " " + (kDir / (name + ".scn")).string() +
            " > " + got.string() + " 2>" + (out_dir / (name + ".err")).string(),
        &status);
    fs::path want = kDir / (name + ".out");
    ASSERT_TRUE(fs::exists(want)) << "no expected transcript " << want << "; this run gave " << got;
    std::string diff = run("diff -u " + want.string() + " " + got.string());
    EXPECT_EQ(diff, "") << diff;
    int want_status = name.rfind("error_", 0) == 0 ? 1 : 0;
    EXPECT_EQ(status, want_status) << slurp(got);
}

INSTANTIATE_TEST_SUITE_P(, Scenario, ::testing::ValuesIn(scenarios()),
                         [](const auto &info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Scenario);

namespace {

// The runner as a child process, its script written into a pipe line by line and its
// transcript read back as it comes.
class RunnerProcess {
  public:
    explicit RunnerProcess(const std::vector<std::string> &args,
                           const std::vector<std::string> &env = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            for (const auto &e : env)
                putenv(const_cast<char *>(e.c_str()));
            std::vector<char *> argv{const_cast<char *>(kRunner.c_str())};
            for (const auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~RunnerProcess() {
        close_input();
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) wait();
    }

    void send(const std::string &line) {
        std::string l = line + "\n";
        ASSERT_EQ(::write(to_, l.data(), l.size()), ssize_t(l.size()));
    }
    void close_input() {
        if (to_ >= 0) ::close(to_);
        to_ = -1;
    }

    // The transcript up to and including the first line that begins with `prefix`. A runner
    // that holds its answer back makes this fail rather than hang.
    std::string read_through(const std::string &prefix) {
        std::string got;
        while (!broken_) {
            auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl + 1);
                buf_.erase(0, nl + 1);
                got += line;
                if (line.rfind(prefix, 0) == 0) return got;
                continue;
            }
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) {
                ADD_FAILURE() << "no line \"" << prefix << "\" came; got:\n" << got << buf_;
                broken_ = true;
                break;
            }
            char chunk[4096];
            auto n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) {
                ADD_FAILURE() << "the runner ended before \"" << prefix << "\"; got:\n"
                              << got << buf_;
                broken_ = true;
                break;
            }
            buf_.append(chunk, std::size_t(n));
        }
        return got;
    }

    // The exit status, once the runner has ended.
    int wait() {
        int st = 0;
        if (pid_ > 0 && waitpid(pid_, &st, 0) == pid_) pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buf_;
    bool broken_ = false; // one answer did not come: the later ones will not either
};

const char *const kSimMachine[] = {"machine", "[drivers]", "60=sim rx_frames=7", "end"};

} // namespace

// Each line is run as soon as it arrives and its answer comes before the next line is
// written, so that a test can act between two lines; the work directory is private to the
// run and gone afterwards. The script is standard input: named "-", not named, or named as a
// file (a pipe behind a path, which no reading of standard input flushes the answers for).
class ScenarioPipe : public ::testing::TestWithParam<std::vector<std::string>> {};

INSTANTIATE_TEST_SUITE_P(, ScenarioPipe,
                         ::testing::Values(std::vector<std::string>{"-"},
                                           std::vector<std::string>{},
                                           std::vector<std::string>{"/dev/stdin"}),
                         [](const auto &info) {
                             return info.param.empty()     ? std::string("NoScript")
                                    : info.param[0] == "-" ? std::string("Dash")
                                                           : std::string("Path");
                         });

TEST_P(ScenarioPipe, RunsLineByLine) {
    TempDir tmp;
    RunnerProcess runner(GetParam(), {"TMPDIR=" + tmp.str(), "QT_QPA_PLATFORM=offscreen"});
    for (const char *l : kSimMachine)
        runner.send(l);
    runner.send("start");
    EXPECT_NE(runner.read_through("box Trafgram").find("1 Packet Vector Found"), std::string::npos);
    runner.send("box");
    runner.send("show");
    std::string shown = runner.read_through("objects ");
    EXPECT_NE(shown.find("driver 60 sim mode=3 handles=0"), std::string::npos) << shown;

    auto work_dirs = [&] {
        std::vector<fs::path> dirs;
        for (const auto &e : fs::directory_iterator(tmp.path()))
            if (e.path().filename().string().rfind("trafgram-scenario-", 0) == 0)
                dirs.push_back(e.path());
        return dirs;
    };
    auto dirs = work_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    struct stat st {};
    ASSERT_EQ(lstat(dirs[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    std::ofstream(dirs[0] / "note.txt") << "written between two lines\n";

    runner.send("cat note.txt");
    EXPECT_EQ(runner.read_through("| "), "> cat note.txt\n| written between two lines\n");
    runner.send("menu 104");
    runner.send("dialog 1 click");
    runner.send("driver 60 set rx_frames=4242");
    runner.send("menu 106");
    std::string box = runner.read_through("box Statistics");
    EXPECT_NE(box.find("Packets Received 4242\\n"), std::string::npos) << box;
    runner.send("box");
    runner.close_input();
    EXPECT_EQ(runner.read_through("exit "), "> box\nexit 0\n");
    EXPECT_EQ(runner.wait(), 0);
    EXPECT_TRUE(work_dirs().empty());
}

// --workdir: the program reads what the test prepared there and what it writes stays.
TEST(ScenarioRunner, WorkdirIsTheCallersAndStays) {
    TempDir dir;
    std::ofstream(dir.path() / "trafgram.ini") << "[Trafgram]\nSamplingTime=250\n";
    std::ofstream(dir.path() / "other.txt") << "left alone\n";
    RunnerProcess runner({"--workdir", dir.str()}, {"QT_QPA_PLATFORM=offscreen"});
    for (const char *l : kSimMachine)
        runner.send(l);
    for (const char *l :
         {"start", "box", "show", "menu 105", "dialog 102 set 7b", "dialog 1 click"})
        runner.send(l);
    runner.close_input();
    std::string out = runner.read_through("exit ");
    EXPECT_EQ(runner.wait(), 0) << out;
    EXPECT_NE(out.find("chrono tmes=250 "), std::string::npos) << out;
    EXPECT_EQ(slurp(dir.path() / "other.txt"), "left alone\n");
    std::string ini = slurp(dir.path() / "trafgram.ini");
    EXPECT_NE(ini.find("SamplingTime=250\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Vector=7b\n"), std::string::npos) << ini;
}

// Root saving in a folder another user owns, where that user put trafgram.ini -> a secret of
// root's and a default ACL that lets them read what root creates: the link stays, the secret
// stays where it was, and no file of the folder holds it.
TEST(ScenarioRunner, ASaveAsRootNeverCopiesWhatALinkPointsTo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to save in another user's folder";
    TempDir outside;
    const auto secret_path = outside.path() / "shadow";
    std::ofstream(secret_path) << "root:$6$not-for-users$:19000:0:99999:7:::\n";
    ::chmod(secret_path.c_str(), 0600);
    TempDir dir;
    ASSERT_EQ(::chown(dir.str().c_str(), 4321, 4321), 0);
    ::chmod(dir.str().c_str(), 0755);
    // The ACL is only what the attack used to read the result; without setfacl the link alone
    // shows the rule.
    run("setfacl -d -m u:4321:r " + dir.str() + " 2>/dev/null");
    std::filesystem::create_symlink(secret_path, dir.path() / "trafgram.ini");
    RunnerProcess runner({"--workdir", dir.str()}, {"QT_QPA_PLATFORM=offscreen"});
    for (const char *l : kSimMachine)
        runner.send(l);
    for (const char *l : {"start", "box", "menu 105", "dialog 1 click", "show"})
        runner.send(l);
    runner.close_input();
    std::string out = runner.read_through("exit ");
    EXPECT_EQ(runner.wait(), 0) << out;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "trafgram.ini"));
    EXPECT_EQ(slurp(secret_path), "root:$6$not-for-users$:19000:0:99999:7:::\n");
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        if (e.is_symlink()) continue;
        EXPECT_EQ(slurp(e.path()).find("not-for-users"), std::string::npos) << e.path();
    }
}

// Without the system font nothing runs: one line on standard error names the file and the
// package that installs it, and the status is 1. An empty TG_SYSTEM_FONT is the built-in path.
TEST(ScenarioRunner, AMissingSystemFontIsOneLineAndStatusOne) {
    TempDir dir;
    const std::string script = (dir.path() / "s.scn").string();
    const std::string err = (dir.path() / "err").string();
    std::ofstream(script) << "start\nbox\nclose\n";
    std::ofstream(dir.path() / "not-a-font.psf") << "not a font\n";
    const struct {
        const char *name;
        std::string font;
    } cases[] = {
        {"a missing file", (dir.path() / "missing.psf.gz").string()},
        {"a file that is no font", (dir.path() / "not-a-font.psf").string()},
    };
    for (const auto &c : cases) {
        int status = 0;
        const std::string out =
            run("TG_SYSTEM_FONT=" + c.font + " " + kRunner + " " + script + " 2>" + err, &status);
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_EQ(out, "") << c.name;
        const std::string said = slurp(err);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.name << ": " << said;
        EXPECT_EQ(said.rfind("trafgram-scenario: system font: ", 0), 0u) << c.name << ": " << said;
        EXPECT_NE(said.find(c.font), std::string::npos) << c.name << ": " << said;
        EXPECT_NE(said.find("console-setup-linux"), std::string::npos) << c.name << ": " << said;
    }
    int status = 0;
    const std::string out = run("TG_SYSTEM_FONT= " + kRunner + " " + script + " 2>" + err, &status);
    EXPECT_EQ(status, 0) << out << slurp(err);
    EXPECT_NE(out.find("\nexit 0\n"), std::string::npos) << out;
    EXPECT_EQ(slurp(err), "");
}

TEST(ScenarioRunner, BadCommandLinesAreRefused) {
    TempDir dir;
    const std::string script = (dir.path() / "s.scn").string();
    std::ofstream(script) << "start\n";
    const std::vector<std::string> cases[] = {
        {"--workdir"},
        {"--workdir", (dir.path() / "missing").string(), script},
        {"--workdir", script, script},
        {"--verbose", script},
        {script, script},
        {(dir.path() / "missing.scn").string()},
    };
    for (const auto &args : cases) {
        RunnerProcess runner(args);
        runner.close_input();
        EXPECT_EQ(runner.wait(), 2) << ::testing::PrintToString(args);
    }
}
