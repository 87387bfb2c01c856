// profile.cpp  The private-profile functions over INI files: reads see the file as it is now with
// the writes that wait applied; the writes wait in the current context and each file is replaced
// once, whole, through a temporary file and a rename.
#include "platform/win/profile.h"

#include "platform/win/context.h"

#include <algorithm>
#include <map>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::win {
namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";

std::string_view trim_left(std::string_view s) {
    auto first = s.find_first_not_of(kBlanks);
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

std::string_view trim_right(std::string_view s) {
    auto last = s.find_last_not_of(kBlanks);
    return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

std::string_view trim(std::string_view s) {
    return trim_right(trim_left(s));
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

std::string_view unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// One line as offsets into the file's text.
struct Line {
    std::size_t begin = 0; // first byte
    std::size_t end = 0;   // past the text, before the line end
    std::size_t next = 0;  // first byte of the next line
    bool terminated() const { return next > end; }
};

// Where the first line begins: after a UTF-8 byte order mark, which some editors put there and
// which would otherwise hide the header of the first section.
std::size_t text_start(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

class LineReader {
  public:
    explicit LineReader(std::string_view text, std::size_t from = 0)
        : text_(text), pos_(std::max(from, text_start(text))) {}

    std::optional<Line> next() {
        if (pos_ >= text_.size()) return std::nullopt;
        Line line{pos_, text_.size(), text_.size()};
        if (auto nl = text_.find('\n', pos_); nl != std::string_view::npos) {
            line.end = nl > pos_ && text_[nl - 1] == '\r' ? nl - 1 : nl;
            line.next = nl + 1;
        }
        pos_ = line.next;
        return line;
    }

  private:
    std::string_view text_;
    std::size_t pos_;
};

enum class Kind { Blank, Comment, Section, Key, Other };

struct Entry {
    Kind kind = Kind::Other;
    std::string_view name;       // of the section or the key
    std::string_view value;      // of the key
    std::size_t value_begin = 0; // where a new value replaces the old one, as a file offset
};

Entry classify(std::string_view text, const Line &line) {
    auto raw = text.substr(line.begin, line.end - line.begin);
    // No C string can hold what follows a NUL, so no name or value does.
    raw = raw.substr(0, raw.find('\0'));
    Entry e;
    auto body = trim_left(raw);
    if (body.empty()) {
        e.kind = Kind::Blank;
    } else if (body.front() == ';') {
        e.kind = Kind::Comment;
    } else if (body.front() == '[') {
        if (auto close = body.find(']'); close != std::string_view::npos) {
            e.kind = Kind::Section;
            e.name = trim(body.substr(1, close - 1));
        }
    } else if (auto eq = raw.find('='); eq != std::string_view::npos) {
        e.kind = Kind::Key;
        e.name = trim(raw.substr(0, eq));
        auto after = raw.substr(eq + 1);
        auto value = trim_left(after);
        // An empty value is replaced right after the '=', a present one where it starts.
        e.value_begin = line.begin + eq + 1 + (value.empty() ? 0 : after.size() - value.size());
        e.value = trim_right(value);
    }
    return e;
}

// The header of the first section of that name.
std::optional<Line> find_section(std::string_view text, std::string_view name) {
    LineReader lines(text);
    while (auto line = lines.next()) {
        auto e = classify(text, *line);
        if (e.kind == Kind::Section && same_name(e.name, name)) return line;
    }
    return std::nullopt;
}

struct KeyLine {
    Line line;
    Entry entry;
};

// What a section holds, for reading one key and for writing into the section.
struct SectionBody {
    std::optional<KeyLine> key; // the first line of the key asked for
    Line last_filled;           // the last line that is not blank, the header at least
    std::size_t end = 0;        // where the next section begins, or the end of the file
};

SectionBody scan_section(std::string_view text, const Line &header,
                         std::optional<std::string_view> key) {
    SectionBody body{std::nullopt, header, text.size()};
    LineReader lines(text, header.next);
    while (auto line = lines.next()) {
        auto e = classify(text, *line);
        if (e.kind == Kind::Section) {
            body.end = line->begin;
            break;
        }
        if (e.kind != Kind::Blank) body.last_filled = *line;
        if (key && !body.key && e.kind == Kind::Key && same_name(e.name, *key))
            body.key = KeyLine{*line, e};
    }
    return body;
}

Line last_line(std::string_view text) {
    Line last;
    LineReader lines(text);
    while (auto line = lines.next())
        last = *line;
    return last;
}

std::string_view line_end_of(std::string_view text) {
    auto nl = text.find('\n');
    return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

std::string native_path(const char *file) {
    std::string path(file);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { close(); }

    int get() const { return fd_; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    // A close that fails may mean the data never reached the disk.
    bool close() {
        if (fd_ < 0) return true;
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }

  private:
    int fd_;
};

struct Contents {
    enum class State { Missing, Read, Unreadable } state = State::Unreadable;
    std::string text;
    bool whole = true; // false when the file goes on past kProfileMaxBytes
    mode_t mode = 0;
    bool writable = false; // by its mode bits, for this process
};

bool in_group(gid_t gid) {
    if (gid == ::getegid()) return true;
    int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(std::size_t(n), 0);
    n = ::getgroups(n, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// The write bit of the class this process falls in, owner, group or others, and no exemption
// for root: a read-only profile refuses every writer, as the read-only attribute did. Replacing
// the file by a rename needs only the directory, so without this it would go unnoticed.
bool mode_lets_us_write(const struct stat &st) {
    if (st.st_uid == ::geteuid()) return (st.st_mode & S_IWUSR) != 0;
    if (in_group(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

// How a file is opened: to read a value, a link to a profile kept elsewhere is followed; to
// write, the file itself must be there, so that nothing another file holds can reach the new one.
enum class Open { Read, ForWrite };

Contents load(const std::string &path, Open how) {
    Contents c;
    // Non-blocking, so that a FIFO put in the file's place cannot hang the program.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (how == Open::ForWrite) flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (fd.get() < 0) {
        if (errno == ENOENT) c.state = Contents::State::Missing;
        return c;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return c;
    if (how == Open::ForWrite) {
        // A second name for the file means its text is someone else's too; root replaces only
        // a profile of its own, never one that a user put where root happens to work.
        if (st.st_nlink != 1) return c;
        if (::geteuid() == 0 && st.st_uid != 0) return c;
    }
    // Only what a profile may have: the set-id and execute bits of someone else's file must
    // not pass to the new one, which belongs to whoever saves.
    c.mode = st.st_mode & 0666;
    c.writable = mode_lets_us_write(st);
    // One byte past the cap tells a file that fits from one that does not.
    char chunk[16384];
    while (c.text.size() <= kProfileMaxBytes) {
        auto want = std::min(sizeof chunk, kProfileMaxBytes + 1 - c.text.size());
        auto n = ::read(fd.get(), chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return c;
        if (n == 0) break;
        c.text.append(chunk, std::size_t(n));
    }
    if (c.text.size() > kProfileMaxBytes) {
        c.text.resize(kProfileMaxBytes);
        c.whole = false;
    }
    c.state = Contents::State::Read;
    return c;
}

ProfileWrites *waiting_writes() {
    Context *c = Context::current();
    return c ? &c->profile_writes() : nullptr;
}

// The file's text with the writes that wait for it: what a read sees.
Contents current(const std::string &path) {
    auto c = load(path, Open::Read);
    if (ProfileWrites *w = waiting_writes()) {
        w->first_use(path);
        if (w->waiting(path) && c.state == Contents::State::Missing) {
            c.state = Contents::State::Read;
            c.text.clear();
        }
        if (c.state == Contents::State::Read) c.text = w->applied(path, std::move(c.text));
    }
    return c;
}

// The key's value, pointing into text, when the file, the section and the key are there.
std::optional<std::string_view> find_value(const char *section, const char *key, const char *file,
                                           std::string &text) {
    if (section == nullptr || key == nullptr || file == nullptr || *file == '\0')
        return std::nullopt;
    auto c = current(native_path(file));
    if (c.state != Contents::State::Read) return std::nullopt;
    text = std::move(c.text);
    auto header = find_section(text, trim(section));
    if (!header) return std::nullopt;
    auto body = scan_section(text, *header, trim(key));
    if (!body.key) return std::nullopt;
    return unquote(body.key->entry.value);
}

bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != s.npos;
}

bool valid_section(std::string_view s) {
    return !s.empty() && !has_line_break(s) && s.find(']') == s.npos;
}

bool valid_key(std::string_view k) {
    return !k.empty() && !has_line_break(k) && k.find('=') == k.npos && k.front() != ';' &&
           k.front() != '[';
}

std::string splice(std::string_view text, std::size_t from, std::size_t to, std::string_view with) {
    std::string out;
    out.reserve(text.size() - (to - from) + with.size());
    out.append(text.substr(0, from)).append(with).append(text.substr(to));
    return out;
}

// The file's text after the change, or nothing when nothing changes.
std::optional<std::string> edit(std::string_view text, std::string_view section,
                                std::optional<std::string_view> key,
                                std::optional<std::string_view> value) {
    const auto eol = line_end_of(text);
    auto header = find_section(text, section);
    if (!header) {
        if (!key || !value) return std::nullopt;
        std::string out(text);
        if (text.size() > text_start(text)) {
            auto last = last_line(text);
            if (!last.terminated()) out += eol;
            if (classify(text, last).kind != Kind::Blank) out += eol;
        }
        out.append("[").append(section).append("]").append(eol);
        out.append(*key).append("=").append(*value).append(eol);
        return out;
    }
    auto body = scan_section(text, *header, key);
    if (!key) return splice(text, header->begin, body.end, "");
    if (body.key) {
        if (!value) return splice(text, body.key->line.begin, body.key->line.next, "");
        return splice(text, body.key->entry.value_begin, body.key->line.end, *value);
    }
    if (!value) return std::nullopt;
    std::string line;
    if (!body.last_filled.terminated()) line.append(eol);
    line.append(*key).append("=").append(*value).append(eol);
    return splice(text, body.last_filled.next, body.last_filled.next, line);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

std::string directory_of(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The new text is written into a file without a name, so that a kill part-way leaves nothing
// behind. It gets a name only to be renamed over the target, one fixed name beside it
// (TARGET.tmp), which the next save clears should a kill fall just between the two.
class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() {
        fd_.close();
        if (named_) ::unlink(name_.c_str());
    }

    // Beside the target, so that the rename stays within one file system.
    bool create(const std::string &target) {
        name_ = target + ".tmp";
        int fd = ::open(directory_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) {
            // A file system without unnamed files: the fixed name from the start.
            if (!clear_name()) return false;
            fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) return false;
            named_ = true;
        }
        fd_.reset(fd);
        return true;
    }

    int fd() const { return fd_.get(); }

    // Once the text is whole and synced: gives the file its name, and closes it.
    bool finish() {
        if (!named_) {
            if (!clear_name()) return false;
            auto self = "/proc/self/fd/" + std::to_string(fd_.get());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name_.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
                ::linkat(fd_.get(), "", AT_FDCWD, name_.c_str(), AT_EMPTY_PATH) != 0)
                return false;
            named_ = true;
        }
        return fd_.close();
    }

    bool rename_to(const std::string &target) {
        if (::rename(name_.c_str(), target.c_str()) != 0) return false;
        named_ = false;
        return true;
    }

  private:
    // What an earlier save left there, or anything else by that name: a link is removed, not
    // followed.
    bool clear_name() { return ::unlink(name_.c_str()) == 0 || errno == ENOENT; }

    std::string name_;
    bool named_ = false;
    UniqueFd fd_;
};

void sync_directory_of(const std::string &path) {
    UniqueFd fd(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Only makes the rename durable sooner; the file is whole either way.
    if (fd.get() >= 0) ::fsync(fd.get());
}

// keep_mode: the old file's read and write bits pass to the new one; a new file gets the umask's.
bool replace_file(const std::string &path, std::string_view text, bool keep_mode, mode_t mode) {
    auto slash = path.rfind('/');
    auto base = slash == std::string::npos ? std::string_view(path)
                                           : std::string_view(path).substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return false;
    TempFile tmp;
    if (!tmp.create(path)) return false;
    if (keep_mode && ::fchmod(tmp.fd(), mode) != 0) return false;
    if (!write_all(tmp.fd(), text) || ::fsync(tmp.fd()) != 0 || !tmp.finish()) return false;
    if (!tmp.rename_to(path)) return false;
    sync_directory_of(path);
    return true;
}

} // namespace
} // namespace platform::win

using namespace platform::win;

std::int16_t GetPrivateProfileString(const char *section, const char *key, const char *def,
                                     char *buf, std::int16_t size, const char *file) {
    if (buf == nullptr || size <= 0) return 0;
    std::string text;
    std::string_view value = def != nullptr ? def : "";
    if (auto found = find_value(section, key, file, text)) value = *found;
    auto n = std::min(value.size(), std::size_t(size - 1));
    // memmove: a caller may hand the buffer in as its own default.
    if (n > 0) std::memmove(buf, value.data(), n);
    buf[n] = '\0';
    return std::int16_t(n);
}

std::uint16_t GetPrivateProfileInt(const char *section, const char *key, std::int16_t def,
                                   const char *file) {
    std::string text;
    auto found = find_value(section, key, file, text);
    if (!found) return std::uint16_t(def);
    auto v = trim_left(*found);
    bool negative = !v.empty() && v.front() == '-';
    if (negative) v.remove_prefix(1);
    std::uint16_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        n = std::uint16_t(n * 10u + unsigned(c - '0'));
    }
    return negative ? std::uint16_t(0u - n) : n;
}

std::int16_t WritePrivateProfileString(const char *section, const char *key, const char *value,
                                       const char *file) {
    if (file == nullptr || *file == '\0') return 0;
    // The flush call: what waits for this file is written now.
    if (section == nullptr && key == nullptr && value == nullptr) {
        ProfileWrites *w = waiting_writes();
        return !w || w->flush(native_path(file)) ? 1 : 0;
    }
    if (section == nullptr) return 0;
    auto sec = trim(section);
    if (!valid_section(sec)) return 0;
    std::optional<std::string_view> k, v;
    if (key != nullptr) {
        k = trim(key);
        if (!valid_key(*k)) return 0;
    }
    if (value != nullptr) {
        v = value;
        if (has_line_break(*v)) return 0;
    }
    auto path = native_path(file);
    auto c = load(path, Open::ForWrite);
    // What was not read cannot be written back.
    if (c.state == Contents::State::Unreadable || !c.whole) return 0;
    if (c.state == Contents::State::Read && !c.writable) return 0;
    ProfileWrites *w = waiting_writes();
    std::string text = std::move(c.text);
    if (w) {
        w->first_use(path);
        text = w->applied(path, std::move(text));
    }
    auto changed = edit(text, sec, k, v);
    if (!changed || *changed == text) return 1;
    if (changed->size() > kProfileMaxBytes) return 0;
    if (w) {
        w->keep(path, ProfileWrites::Change{std::string(sec),
                                            k ? std::optional<std::string>(*k) : std::nullopt,
                                            v ? std::optional<std::string>(*v) : std::nullopt});
        return 1;
    }
    return replace_file(path, *changed, c.state == Contents::State::Read, c.mode) ? 1 : 0;
}

namespace platform::win {

ProfileWrites::~ProfileWrites() {
    flush_all();
}

void ProfileWrites::first_use(const std::string &path) {
    if (!seen_.insert(path).second) return;
    // A save killed between naming its temporary file and the rename leaves it: ours only, a
    // regular file of this user's with no other name.
    const std::string tmp = path + ".tmp";
    struct stat st {};
    if (::lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_nlink == 1)
        ::unlink(tmp.c_str());
}

bool ProfileWrites::waiting(const std::string &path) const {
    return waiting_.contains(path);
}

std::string ProfileWrites::applied(const std::string &path, std::string text) const {
    auto it = waiting_.find(path);
    if (it == waiting_.end()) return text;
    for (const Change &c : it->second) {
        auto changed = edit(text, c.section, c.key, c.value);
        if (changed) text = std::move(*changed);
    }
    return text;
}

void ProfileWrites::keep(const std::string &path, Change change) {
    waiting_[path].push_back(std::move(change));
}

bool ProfileWrites::flush(const std::string &path) {
    auto it = waiting_.find(path);
    if (it == waiting_.end()) return true;
    const std::vector<Change> changes = std::move(it->second);
    waiting_.erase(it);
    // The file is looked at again as it is now: what was checked at each write must still hold.
    auto c = load(path, Open::ForWrite);
    if (c.state == Contents::State::Unreadable || !c.whole) return false;
    if (c.state == Contents::State::Read && !c.writable) return false;
    std::string text = c.text;
    for (const Change &ch : changes)
        if (auto changed = edit(text, ch.section, ch.key, ch.value)) text = std::move(*changed);
    if (text == c.text) return true;
    if (text.size() > kProfileMaxBytes) return false;
    return replace_file(path, text, c.state == Contents::State::Read, c.mode);
}

bool ProfileWrites::flush_all() {
    bool ok = true;
    while (!waiting_.empty()) {
        const std::string path = waiting_.begin()->first; // flush() drops the entry
        ok = flush(path) && ok;
    }
    return ok;
}

} // namespace platform::win
