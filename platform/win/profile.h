// profile.h  The KERNEL private-profile functions: named keys of INI files, read and written
// with the Windows 3.x calls and their 16-bit types.
//
// The file syntax: lines "[section]", "key=value", comments whose first non-blank is ';'. Blanks
// are space, tab, CR, VT and FF. Section and key names, the file's and the caller's alike, lose
// their surrounding blanks and match without regard to ASCII case. Only the first section of a
// name counts (a later one of the same name is kept but never read or written), and in it the
// first line of a key. A line '\n' ends (a CR before it belongs to the line end); a NUL byte ends
// what its line says. A UTF-8 byte order mark at the start of the file is not part of its first
// line, and stays where it is when the file is written. Lines before the first section, lines
// without '=' and a '[' without ']' belong to no key and are kept as they are.
//
// File names: a backslash is a path separator, so ".\trafgram.ini" is trafgram.ini in the working
// directory. A file is read only up to kProfileMaxBytes; one longer is never rewritten.
//
// GetPrivateProfileString copies the value, or def (null: "") when the file, the section or the
// key is missing, cut to size - 1 characters and a zero; it returns the count copied. A value is
// the text after '=' without its surrounding blanks; one entirely enclosed in a pair of matching
// double or single quotes loses the pair. A present key with an empty value gives "", not def.
// A null buf or a size below 1 copies nothing. A null section or key gives def: the key listing
// of Windows is not provided.
//
// GetPrivateProfileInt reads the value as GetPrivateProfileString does, then, after optional
// blanks, an optional '-' and the decimal digits that follow; the rest is ignored. The digits are
// read as unsigned modulo 65536 (40000 stays 40000, 70000 becomes 4464); with the '-' the result
// is negated modulo 65536 (-5 gives 65531, that is -5 to a caller that stores it in an int16).
// A value that does not begin with a digit after the optional '-' gives 0 (also an empty one,
// the Windows 3.x rule); a missing file, section or key gives def as an unsigned 16-bit value.
//
// WritePrivateProfileString sets the key: an existing key keeps its line, and everything of that
// line up to where the old value began; a missing key goes after the last non-blank line of its
// section; a missing section goes at the end of the file, after a blank line; a missing file is
// created. A null value deletes the key's line, a null key the whole section up to the next
// one. Every other byte stays as it was; new lines end as the file's first line does (CRLF or
// LF; LF in a new file). With a current context the write waits there (ProfileWrites below) and
// reads see it; the file is replaced whole, once for all the writes that wait, through a
// temporary file beside it that is synced and renamed over it, so a failure or a crash leaves
// the old file or the new, never a mix. The temporary file has no name until it is whole; then,
// for the rename, the fixed name FILE.tmp, which a save removes first (a link there is removed,
// never followed), as does the first use of FILE in a context. The new file belongs to whoever
// saves and keeps only the old one's read and write bits (mode & 0666: no set-id, sticky or
// execute bit). A read follows a symbolic link; a write never does. It returns 0, and changes
// nothing, for a null file or section (but the flush call, all three null), an empty name, a
// line break in any argument, a key holding '=' or beginning with ';' or '[', a section name
// holding ']', a file that cannot be read, a file that is a symbolic link, not a regular file,
// has a second name (a hard link), or belongs to another user when the caller is root, a file
// whose mode bits do not let the caller write it (the write bit of its class, owner, group or
// others; root is no exception), a file or result longer than kProfileMaxBytes, and any failure
// to write; otherwise 1 (also when a deletion finds nothing to delete). A write that waits is
// checked as it is made and again when the file is replaced; a failure then drops it unseen. A
// value's own leading and trailing blanks are written but do not come back from a read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::win {
inline constexpr std::size_t kProfileMaxBytes = std::size_t(1) << 20;

// The writes that wait for their file, kept by the current context: reads see them, and each
// file is replaced once, when the program next asks for a message, on the flush call
// (WritePrivateProfileString(NULL, NULL, NULL, file)), or when the context ends. Without a
// current context every write replaces its file at once.
class ProfileWrites {
  public:
    struct Change {
        std::string section;
        std::optional<std::string> key, value; // as the call gave them: none deletes
    };

    ProfileWrites() = default;
    ProfileWrites(const ProfileWrites &) = delete;
    ProfileWrites &operator=(const ProfileWrites &) = delete;
    ~ProfileWrites();

    // The first time a file is used here, a temporary file that a killed save left beside it
    // is removed.
    void first_use(const std::string &path);
    bool waiting(const std::string &path) const;
    // The text with the file's waiting writes applied in order.
    std::string applied(const std::string &path, std::string text) const;
    void keep(const std::string &path, Change change);
    // Replaces the file once with its writes; false when it could not (they are dropped).
    bool flush(const std::string &path);
    bool flush_all();
    bool empty() const { return waiting_.empty(); }

  private:
    std::map<std::string, std::vector<Change>> waiting_;
    std::set<std::string> seen_;
};

} // namespace platform::win

std::int16_t GetPrivateProfileString(const char *section, const char *key, const char *def,
                                     char *buf, std::int16_t size, const char *file);
std::uint16_t GetPrivateProfileInt(const char *section, const char *key, std::int16_t def,
                                   const char *file);
std::int16_t WritePrivateProfileString(const char *section, const char *key, const char *value,
                                       const char *file);
