// snmp_kind.cpp  The "snmp" driver kind: one interface of a remote SNMP agent, read through its
// IF-MIB. It never contributes to the default layout.
#include "platform/drivers/driver_kind.h"
#include "platform/drivers/snmp_device.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace platform::drivers {
namespace {

template <typename T> bool number(std::string_view text, T &out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

template <typename T> struct ProtocolName {
    std::string_view name;
    T value;
};
constexpr ProtocolName<SnmpAuth> kAuthNames[] = {
    {"MD5", SnmpAuth::MD5},        {"SHA", SnmpAuth::SHA},        {"SHA-224", SnmpAuth::SHA224},
    {"SHA-256", SnmpAuth::SHA256}, {"SHA-384", SnmpAuth::SHA384}, {"SHA-512", SnmpAuth::SHA512},
};
constexpr ProtocolName<SnmpPriv> kPrivNames[] = {
    {"DES", SnmpPriv::DES},       {"AES", SnmpPriv::AES},         {"AES192", SnmpPriv::AES192},
    {"AES256", SnmpPriv::AES256}, {"AES192C", SnmpPriv::AES192C}, {"AES256C", SnmpPriv::AES256C},
};

// A request waits at most a minute for its answer, and is sent at most 20 times again.
constexpr double kLongestTimeout = 60;
constexpr int kMostRetries = 20;

// The USM derives keys only from pass phrases of at least 8 characters.
constexpr std::size_t kShortestPassPhrase = 8;

// "PROTOCOL:PASSPHRASE". The pass phrase is never quoted back, even in part.
template <typename Names, typename Proto>
std::string protocol_and_pass(std::string_view key, std::string_view value, const Names &names,
                              std::string_view choices, Proto &proto, Secret &pass) {
    const std::size_t colon = value.find(':');
    const std::string shape =
        std::string(key) + " must be PROTOCOL:PASSPHRASE, PROTOCOL one of " + std::string(choices);
    if (colon == std::string_view::npos) return shape;
    std::string_view name = value.substr(0, colon), phrase = value.substr(colon + 1);
    auto it = std::ranges::find_if(names, [&](const auto &n) {
        return std::ranges::equal(n.name, name, [](char a, char b) {
            return a == (b >= 'a' && b <= 'z' ? char(b - 'a' + 'A') : b);
        });
    });
    if (it == std::end(names)) return shape;
    if (phrase.size() < kShortestPassPhrase)
        return "the pass phrase of " + std::string(key) + " is shorter than 8 characters";
    proto = it->value;
    pass = Secret(phrase);
    return {};
}

ParsedDriver parse(std::span<const std::string_view> args) {
    SnmpConfig cfg;
    bool have_version = false, have_if = false, have_port = false, have_retries = false;
    for (std::string_view a : args) {
        const std::size_t eq = a.find('=');
        // Only the key is ever quoted: the value may be a secret.
        if (eq == std::string_view::npos || eq == 0)
            return ParsedDriver::fail("expected KEY=VALUE, got a word without \"=\"");
        const std::string_view key = a.substr(0, eq), value = a.substr(eq + 1);
        auto twice = [&] { return ParsedDriver::fail(excerpt(key) + " given twice"); };
        if (key == "host") {
            if (!cfg.host.empty()) return twice();
            if (value.empty()) return ParsedDriver::fail("host= needs a name or an address");
            cfg.host = value;
        } else if (key == "port") {
            if (have_port) return twice();
            if (!number(value, cfg.port) || cfg.port == 0)
                return ParsedDriver::fail("port must be a number from 1 to 65535, got " +
                                          excerpt(value));
            have_port = true;
        } else if (key == "if" || key == "ifindex") {
            if (have_if)
                return ParsedDriver::fail(
                    "if= and ifindex= choose the interface, give one of them once");
            have_if = true;
            if (key == "if") {
                if (value.empty()) return ParsedDriver::fail("if= needs an interface name");
                cfg.interface = value;
            } else if (!number(value, cfg.ifindex) || cfg.ifindex == 0) {
                return ParsedDriver::fail("ifindex must be a number from 1 on, got " +
                                          excerpt(value));
            }
        } else if (key == "timeout") {
            if (cfg.timeout) return twice();
            double t = 0;
            if (!number(value, t) || !(t >= 0.001 && t <= kLongestTimeout))
                return ParsedDriver::fail("timeout must be seconds from 0.001 to 60, got " +
                                          excerpt(value));
            cfg.timeout = std::chrono::microseconds(std::llround(t * 1e6));
        } else if (key == "retries") {
            if (have_retries) return twice();
            have_retries = true;
            if (!number(value, cfg.retries) || cfg.retries < 0 || cfg.retries > kMostRetries)
                return ParsedDriver::fail("retries must be a number from 0 to 20, got " +
                                          excerpt(value));
        } else if (key == "version") {
            if (have_version) return twice();
            have_version = true;
            if (value == "1")
                cfg.version = SnmpVersion::V1;
            else if (value == "2c")
                cfg.version = SnmpVersion::V2c;
            else if (value == "3")
                cfg.version = SnmpVersion::V3;
            else
                return ParsedDriver::fail("version must be 1, 2c or 3, got " + excerpt(value));
        } else if (key == "community") {
            if (!cfg.community.empty()) return twice();
            if (value.empty()) return ParsedDriver::fail("community= is empty");
            cfg.community = Secret(value);
        } else if (key == "user") {
            if (!cfg.user.empty()) return twice();
            if (value.empty()) return ParsedDriver::fail("user= is empty");
            cfg.user = value;
        } else if (key == "auth") {
            if (cfg.auth != SnmpAuth::None) return twice();
            std::string why = protocol_and_pass(key, value, kAuthNames,
                                                "MD5, SHA, SHA-224, SHA-256, SHA-384, SHA-512",
                                                cfg.auth, cfg.auth_pass);
            if (!why.empty()) return ParsedDriver::fail(why);
        } else if (key == "priv") {
            if (cfg.priv != SnmpPriv::None) return twice();
            std::string why = protocol_and_pass(key, value, kPrivNames,
                                                "DES, AES, AES192, AES256, AES192C, AES256C",
                                                cfg.priv, cfg.priv_pass);
            if (!why.empty()) return ParsedDriver::fail(why);
        } else {
            return ParsedDriver::fail(
                "unknown key " + excerpt(key) +
                " (known: host, port, if, ifindex, version, community, user, auth, priv, timeout, "
                "retries)");
        }
    }
    if (cfg.host.empty()) return ParsedDriver::fail("host= is missing");
    if (!have_if) return ParsedDriver::fail("the interface is missing: if=NAME or ifindex=N");
    if (!have_version) cfg.version = cfg.user.empty() ? SnmpVersion::V2c : SnmpVersion::V3;
    if (cfg.version == SnmpVersion::V3) {
        if (cfg.user.empty()) return ParsedDriver::fail("SNMPv3 needs user=");
        if (!cfg.community.empty())
            return ParsedDriver::fail("community= is for versions 1 and 2c, not 3");
        if (cfg.priv != SnmpPriv::None && cfg.auth == SnmpAuth::None)
            return ParsedDriver::fail("priv= needs auth= as well");
    } else {
        if (cfg.community.empty()) return ParsedDriver::fail("versions 1 and 2c need community=");
        if (!cfg.user.empty() || cfg.auth != SnmpAuth::None || cfg.priv != SnmpPriv::None)
            return ParsedDriver::fail("user=, auth= and priv= are for version 3");
    }
    return {std::move(cfg), {}};
}

std::unique_ptr<Device> open(const std::any &config, const OpenContext &context, std::string &why) {
    const auto &cfg = std::any_cast<const SnmpConfig &>(config);
    if (cfg.holds_secret() && context.file_readable_by_others) {
        why = describe(cfg) +
              ": the line holds a community or pass phrase, and the machine file can be read by "
              "others than its owner (chmod go-rwx it)";
        return nullptr;
    }
    return open_snmp_device(cfg);
}

std::string conflict(const std::any &earlier, std::string_view earlier_where,
                     const std::any &later) {
    return snmp_conflict(std::any_cast<const SnmpConfig &>(earlier), earlier_where,
                         std::any_cast<const SnmpConfig &>(later));
}

constexpr std::string_view kSecretKeys[] = {"community", "auth", "priv"};

} // namespace

extern const DriverKind kSnmpDriverKind = {
    "snmp",
    "snmp host=HOST [port=N] (if=NAME | ifindex=N) [version=1|2c|3] "
    "(community=C | user=U [auth=PROTO:PASS [priv=PROTO:PASS]]) [timeout=SECONDS] [retries=N]",
    parse,
    open,
    nullptr,
    kSecretKeys,
    conflict};

} // namespace platform::drivers
