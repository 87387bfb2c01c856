// desktop_place.cpp  Places held as locks on files in the user's runtime folder.
//
// Each place is a file "trafgram-place-N" there; an instance holds place N while it holds the
// file's lock. The kernel drops a lock with the last descriptor of its holder, so a place is
// free again however its instance ended, and nothing is ever written into the files. The
// runtime folder is $XDG_RUNTIME_DIR, or where a session has none (su, a bare startx),
// trafgram-UID in $TMPDIR or /tmp, made private to the user. Without a folder of the user's own
// (another user's, or open to others), every instance takes place 0.
#include "app/desktop_place.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace app {
namespace {

constexpr int kPlaces = 8; // as many as the cascade has steps

bool own_and_private(int fd, mode_t type) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string runtime_folder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return runtime;
    // As Qt falls back for its own runtime files; one that someone else made first fails the
    // check below.
    const char *tmp = std::getenv("TMPDIR");
    const std::string own = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/trafgram-" +
                            std::to_string(::geteuid());
    ::mkdir(own.c_str(), 0700);
    return own;
}

} // namespace

DesktopPlace::DesktopPlace() {
    const std::string runtime = runtime_folder();
    const platform::drivers::UniqueFd dir(
        ::open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir || !own_and_private(dir.get(), S_IFDIR)) return;
    for (int n = 0; n < kPlaces; ++n) {
        const std::string name = "trafgram-place-" + std::to_string(n);
        platform::drivers::UniqueFd f(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!f || !own_and_private(f.get(), S_IFREG)) continue;
        if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue; // another instance's
        index_ = n;
        lock_ = std::move(f);
        return;
    }
    index_ = kPlaces; // every place held: the cascade starts over
}

} // namespace app
