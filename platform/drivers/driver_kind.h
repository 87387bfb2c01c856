// driver_kind.h  The kinds of packet driver a machine can hold: for each, its name in the
// machine file, how it reads the rest of its line there, how it is opened, and which drivers
// it puts on a machine laid out by default.
#pragma once
#include "platform/dos/clock.h"
#include "platform/drivers/device.h"

#include <any>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::drivers {

// A machine-file line's words after the kind's name, read: the kind's own settings (a type
// only the kind itself knows), or why the line is refused.
struct ParsedDriver {
    std::any config;
    std::string error; // empty when the line was good

    static ParsedDriver fail(std::string why) { return {{}, std::move(why)}; }
    bool ok() const { return error.empty(); }
};

// What a device may need from the machine it goes on.
struct OpenContext {
    const dos::Clock &clock;
    // 1 for the first driver of its kind on the machine, 2 for the next, and so on.
    int ordinal = 1;
    // The line came from a machine file that others than its owner may read; a kind whose
    // line holds a secret refuses it then.
    bool file_readable_by_others = false;
};

// A driver a kind proposes for the default layout.
struct ProbedDriver {
    std::any config;
    std::string where; // what the driver stands for, for messages: "interface eth0"
};

struct DriverKind {
    std::string_view name;
    std::string_view usage; // the line's shape, for messages: "linux NAME"
    ParsedDriver (*parse)(std::span<const std::string_view> args);
    // The device for a config its own parse or probe made; nullptr, with `why`, when it cannot.
    std::unique_ptr<Device> (*open)(const std::any &config, const OpenContext &context,
                                    std::string &why);
    // The drivers the kind contributes when the machine is laid out by default, given the
    // host's network interfaces in index order; null when it contributes none.
    std::vector<ProbedDriver> (*probe)(std::span<const std::string> interfaces);
    // The keys of the line whose values are secrets: never echoed, never quoted in a message.
    std::span<const std::string_view> secret_keys;
    // Why a later line of this kind cannot go on the machine beside an earlier one (read from
    // `earlier_where`), or empty when both can; null when any two can.
    std::string (*conflict)(const std::any &earlier, std::string_view earlier_where,
                            const std::any &later) = nullptr;
};

// Text from a machine file, fit to be quoted in a message: its secrets hidden (below), in
// double quotes, at most its first 80 characters, control bytes and bytes beyond ASCII escaped.
std::string excerpt(std::string_view text);

// A machine-file line, or a piece of one, fit to be shown: the value of every key that names a
// secret (community, auth, priv or a pass phrase, in any case, with or without blanks, "_" or
// "-" inside: "Pass_Phrase", "pass phrase"; whatever the line's kind; and every kind's own
// secret keys) replaced by "***", whole. KEY=VALUE may have blanks around "=", and a value runs on
// up to the next KEY= on the line, or to its end: a pass phrase written with blanks in it
// ("community=My Spaced Secret") is hidden all of it, though its line is bad. Other text comes
// back as it was.
std::string hide_secrets(std::string_view line);

// Every kind, in the order the default layout asks them.
std::span<const DriverKind *const> driver_kinds();
const DriverKind *find_driver_kind(std::string_view name);

} // namespace platform::drivers
