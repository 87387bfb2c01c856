// driver_kind.cpp  The table of driver kinds.
#include "platform/drivers/driver_kind.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

namespace platform::drivers {

// Each kind is defined in a file of its own; this table is the one place that names them all.
// Naming them here also keeps their objects in the link, which a kind that registered itself
// from a static initialiser of its own could not count on in a static library.
extern const DriverKind kLinuxDriverKind, kSimDriverKind, kSnmpDriverKind, kPrometheusDriverKind;
namespace {
constexpr const DriverKind *kKinds[] = {&kLinuxDriverKind, &kSimDriverKind, &kSnmpDriverKind,
                                        &kPrometheusDriverKind};
} // namespace

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A key's letters and digits in lower case: "Pass_Phrase", "pass phrase" and "PASSPHRASE" are
// one key.
std::string folded(std::string_view key) {
    std::string out;
    for (unsigned char c : key)
        if (std::isalnum(c)) out += char(std::tolower(c));
    return out;
}

// The names every machine line keeps secret; "pass" stands for any key with it inside
// (passphrase, pass_phrase, authpass, password), "phrase" for the second word of "pass phrase".
constexpr std::string_view kSecretNames[] = {"community", "auth", "priv"};
constexpr std::string_view kSecretParts[] = {"pass", "phrase"};

struct Word {
    std::size_t at, size;
};

bool names_a_secret(std::string_view key) {
    const std::string k = folded(key);
    if (k.empty()) return false;
    if (std::ranges::find(kSecretNames, k) != std::end(kSecretNames)) return true;
    for (std::string_view part : kSecretParts)
        if (k.find(part) != std::string::npos) return true;
    for (const DriverKind *kind : kKinds)
        for (std::string_view s : kind->secret_keys)
            if (folded(s) == k) return true;
    return false;
}

} // namespace

std::string hide_secrets(std::string_view line) {
    std::vector<Word> words;
    for (std::size_t i = 0; i < line.size();) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && !blank(line[end]))
            ++end;
        words.push_back({i, end - i});
        i = end;
    }
    const auto word = [&](std::size_t w) { return line.substr(words[w].at, words[w].size); };
    // Each KEY=: where its key starts, where its value starts, and whether it is a secret.
    struct Assignment {
        std::size_t key_at, value_at;
        bool secret;
    };
    std::vector<Assignment> found;
    std::size_t free_from = 0; // the first word that no KEY= before has taken
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::size_t eq = word(w).find('=');
        if (eq == std::string_view::npos) continue;
        // "KEY =VALUE" takes its key from the word before; a "=" with none free before it
        // belongs to the value before.
        if (eq == 0 && (w == 0 || w - 1 < free_from)) continue;
        const std::size_t key_word = eq == 0 ? w - 1 : w;
        const std::string_view key = eq == 0 ? word(w - 1) : word(w).substr(0, eq);
        Assignment a{words[key_word].at, words[w].at + eq + 1, names_a_secret(key)};
        free_from = w + 1;
        // "KEY= VALUE" and "KEY = VALUE": a secret's value is the next word, whatever it holds.
        if (a.secret && eq + 1 == words[w].size && w + 1 < words.size()) {
            a.value_at = words[w + 1].at;
            free_from = ++w + 1;
        }
        found.push_back(a);
    }
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!found[i].secret) continue;
        std::size_t end = i + 1 < found.size() ? found[i + 1].key_at : line.size();
        while (end > found[i].value_at && blank(line[end - 1]))
            --end;
        if (end <= found[i].value_at) continue; // an empty value hides nothing
        out.append(line.substr(copied, found[i].value_at - copied));
        out += "***";
        copied = end;
    }
    out.append(line.substr(copied));
    return out;
}

std::string excerpt(std::string_view text) {
    constexpr std::size_t kMost = 80;
    const std::string shown = hide_secrets(text);
    text = shown;
    std::string out = "\"";
    for (unsigned char c : text.substr(0, kMost)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    out += text.size() > kMost ? "\"..." : "\"";
    return out;
}

std::span<const DriverKind *const> driver_kinds() {
    return kKinds;
}

const DriverKind *find_driver_kind(std::string_view name) {
    auto it = std::ranges::find(kKinds, name, &DriverKind::name);
    return it == std::end(kKinds) ? nullptr : *it;
}

} // namespace platform::drivers
