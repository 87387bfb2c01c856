// driver_kind.cpp  The table of driver kinds.
#include "platform/drivers/driver_kind.h"

#include <algorithm>
#include <iterator>

namespace platform::drivers {

// Each kind is defined in a file of its own; this table is the one place that names them all.
// Naming them here also keeps their objects in the link, which a kind that registered itself
// from a static initialiser of its own could not count on in a static library.
extern const DriverKind kLinuxDriverKind, kSimDriverKind, kSnmpDriverKind, kPrometheusDriverKind;
namespace {
constexpr const DriverKind *kKinds[] = {&kLinuxDriverKind, &kSimDriverKind, &kSnmpDriverKind,
                                        &kPrometheusDriverKind};
} // namespace

std::string excerpt(std::string_view text) {
    constexpr std::size_t kMost = 80;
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
