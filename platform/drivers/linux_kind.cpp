// linux_kind.cpp  The "linux" driver kind: one network interface of the host, by name; by
// default every interface has one.
#include "platform/drivers/driver_kind.h"
#include "platform/drivers/linux_device.h"

namespace platform::drivers {
namespace {

ParsedDriver parse(std::span<const std::string_view> args) {
    if (args.size() != 1) return ParsedDriver::fail("expected \"linux NAME\"");
    return {LinuxConfig{std::string(args[0])}, {}};
}

std::unique_ptr<Device> open(const std::any &config, const OpenContext &, std::string &why) {
    return open_linux_device(std::any_cast<const LinuxConfig &>(config).interface, &why);
}

std::vector<ProbedDriver> probe(std::span<const std::string> interfaces) {
    std::vector<ProbedDriver> found;
    for (const std::string &name : interfaces)
        found.push_back({LinuxConfig{name}, "interface " + name});
    return found;
}

} // namespace

extern const DriverKind kLinuxDriverKind = {"linux", "linux NAME", parse, open, probe, {}};

} // namespace platform::drivers
