// sim_kind.cpp  The "sim" driver kind: a simulated interface whose counters grow at the
// rates its line gives, from the starting values it gives.
#include "platform/drivers/driver_kind.h"
#include "platform/drivers/sim_device.h"

#include <charconv>

namespace platform::drivers {
namespace {

// "rx_frames=1000 start_rx_frames=5 ...": a rate per second, or with start_ a starting value.
ParsedDriver parse(std::span<const std::string_view> args) {
    SimConfig cfg;
    for (std::string_view a : args) {
        std::size_t eq = a.find('=');
        if (eq == std::string_view::npos)
            return ParsedDriver::fail("expected NAME=VALUE, got " + excerpt(a));
        std::string_view key = a.substr(0, eq), text = a.substr(eq + 1);
        const bool start = key.starts_with("start_");
        auto counter = sim_counter_by_name(start ? key.substr(6) : key);
        if (!counter) return ParsedDriver::fail("unknown counter " + excerpt(key));
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
            return ParsedDriver::fail("bad value in " + excerpt(a));
        (start ? cfg.start : cfg.rate)[std::size_t(*counter)] = value;
    }
    return {cfg, {}};
}

std::unique_ptr<Device> open(const std::any &config, const OpenContext &context, std::string &) {
    return std::make_unique<SimDevice>(context.clock, std::any_cast<const SimConfig &>(config),
                                       std::uint8_t(context.ordinal));
}

} // namespace

extern const DriverKind kSimDriverKind = {
    "sim", "sim [COUNTER=RATE | start_COUNTER=VALUE]...", parse, open, nullptr, {}};

} // namespace platform::drivers
