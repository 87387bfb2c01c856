// test_util.h  Running commands, temporary folders, and the test output folder.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <chrono>
#include <string_view>
#include <string>

#include <linux/capability.h>
#include <sys/xattr.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tg_test {

inline std::string run(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// A fresh folder that is removed again with the object.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/trafgram-test-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path &path() const { return path_; }
    std::string str() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

// Where tests leave files for a person to look at.
inline std::filesystem::path output_dir() {
    const char *d = std::getenv("TG_TEST_OUTPUT");
    std::filesystem::path p = d ? d : (std::filesystem::path(TG_BINARY_DIR) / "test-output");
    std::filesystem::create_directories(p);
    return p;
}

inline bool is_root() {
    return geteuid() == 0;
}

// The number that follows "key": in a JSON text, from `from` on.
inline long long json_number(const std::string &json, const std::string &key,
                             std::size_t from = 0) {
    std::size_t at = json.find("\"" + key + "\":", from);
    if (at == std::string::npos) return -1;
    return std::atoll(json.c_str() + at + key.size() + 3);
}

// "2026-12-25T09:40:00.125Z": a UTC time to the millisecond, as ISO 8601 writes it.
inline bool is_time_stamp(const std::string &s) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (s.size() != shape.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
            return false;
    return true;
}

// Gives the file at `path` CAP_NET_RAW as a permitted and effective file capability, as
// `setcap cap_net_raw+ep` does; false where the file system takes no capabilities (errno says why).
inline bool give_cap_net_raw(const std::filesystem::path &path) {
    vfs_cap_data cap{};
    cap.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    cap.data[CAP_NET_RAW / 32].permitted = 1u << (CAP_NET_RAW % 32);
    return setxattr(path.c_str(), "security.capability", &cap, sizeof cap, 0) == 0;
}

// Runs `script` (shell commands) as root in a mount namespace of its own whose /etc is a
// copy made in dir/etc: the users and groups it makes stay in that copy, never the host's.
inline std::string run_with_own_etc(const std::filesystem::path &dir, const std::string &script,
                                    int *status = nullptr) {
    const std::filesystem::path etc = dir / "etc", file = dir / "own-etc.sh";
    if (!std::filesystem::exists(etc)) run("cp -a /etc " + etc.string());
    if (FILE *f = std::fopen(file.c_str(), "w")) {
        std::fprintf(f, "mount --bind %s /etc\n%s\n", etc.c_str(), script.c_str());
        std::fclose(f);
    }
    return run("unshare -m sh -e " + file.string() + " 2>&1", status);
}

// A child the test started, killed (SIGKILL unless told otherwise) and reaped however the test
// ends, with the read end of its output pipe closed; pid -1 once the test has reaped it itself.
struct ChildGuard {
    pid_t pid = -1;
    int fd = -1;
    int signal = SIGKILL;
    explicit ChildGuard(pid_t child, int out = -1, int sig = SIGKILL)
        : pid(child), fd(out), signal(sig) {}
    ChildGuard(const ChildGuard &) = delete;
    ChildGuard &operator=(const ChildGuard &) = delete;
    ~ChildGuard() {
        if (pid > 0) kill(pid, signal), waitpid(pid, nullptr, 0);
        if (fd >= 0) close(fd);
    }
};

// What comes from `fd` until it holds `needle`, or, without it, what came before the writer
// ended, nothing came for 10 s or `most` passed.
inline std::string read_until(int fd, std::string_view needle,
                              std::chrono::milliseconds most = std::chrono::seconds(20)) {
    std::string text;
    const auto give_up = std::chrono::steady_clock::now() + most;
    while (text.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= give_up) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10'000) != 1) break;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, std::size_t(n));
    }
    return text;
}

// A file's whole contents; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the shell finds `command`.
inline bool have(const std::string &command) {
    int status = -1;
    run("command -v " + command + " >/dev/null 2>&1", &status);
    return status == 0;
}

} // namespace tg_test
