// output.cpp  Replacing the --output file at each reading, for node_exporter's textfile
// collector and any reader that must never see half a file.
#include "platform/drivers/unique_fd.h"
#include "tools/stat/stat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tgstat {

bool replace_file(const std::string &path, const std::string &text, std::string &error) {
    using platform::drivers::UniqueFd;
    const std::filesystem::path p(path);
    const std::string base = p.filename().string();
    if (base.empty() || base == "." || base == "..") {
        error = "not a file name";
        return false;
    }
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    auto fail = [&](const char *what) {
        error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) return fail("its folder");
    // A hidden name that the textfile collector passes over (it reads *.prom), this
    // process's own; one left by an earlier process of the same number goes first.
    const std::string tmp = "." + base + "." + std::to_string(getpid()) + ".tmp";
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd f(::openat(d.get(), tmp.c_str(), kFlags, 0644));
    if (!f && errno == EEXIST && ::unlinkat(d.get(), tmp.c_str(), 0) == 0)
        f = UniqueFd(::openat(d.get(), tmp.c_str(), kFlags, 0644));
    if (!f) return fail("a new file beside it");
    auto discard = [&](const char *what) {
        const int e = errno;
        ::unlinkat(d.get(), tmp.c_str(), 0);
        errno = e;
        return fail(what);
    };
    // Whatever the umask, the collector (another user) must be able to read it.
    if (::fchmod(f.get(), 0644) != 0) return discard("its mode");
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(f.get(), text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return discard("writing");
        at += std::size_t(n);
    }
    if (::fsync(f.get()) != 0) return discard("syncing");
    f.reset();
    // A link of that name is replaced, never followed.
    if (::renameat(d.get(), tmp.c_str(), d.get(), base.c_str()) != 0) return discard("renaming");
    ::fsync(d.get());
    return true;
}

} // namespace tgstat
