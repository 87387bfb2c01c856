// driver_kind.cpp  The table of driver kinds.
#include "platform/drivers/driver_kind.h"

#include <algorithm>
#include <iterator>

namespace platform::drivers {

// Each kind is defined in a file of its own; this table is the one place that names them all.
// Naming them here also keeps their objects in the link, which a kind that registered itself
// from a static initialiser of its own could not count on in a static library.
extern const DriverKind kLinuxDriverKind, kSimDriverKind;
namespace {
constexpr const DriverKind *kKinds[] = {&kLinuxDriverKind, &kSimDriverKind};
} // namespace

std::span<const DriverKind *const> driver_kinds() { return kKinds; }

const DriverKind *find_driver_kind(std::string_view name) {
    auto it = std::ranges::find(kKinds, name, &DriverKind::name);
    return it == std::end(kKinds) ? nullptr : *it;
}

} // namespace platform::drivers
