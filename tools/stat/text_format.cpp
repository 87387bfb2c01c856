// text_format.cpp  The text format: one line per driver of key=value fields, as logfmt writes
// them, so that awk, cut and a log reader split them.
#include "tools/stat/stat.h"

namespace tgstat {
namespace {

// A value as it stands where it holds no space, quote, equals sign or control character;
// otherwise in quotes, with backslash escapes.
std::string quoted(const std::string &v) {
    bool plain = !v.empty();
    for (unsigned char c : v)
        if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7F) plain = false;
    if (plain) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\')
            out += {'\\', c};
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

std::string header(bool, Units) {
    return {};
}

// A failed reading has no counters at all (not zeros), and says why; the rates of a reset
// are "-".
std::string round(const std::vector<Line> &lines) {
    std::string out;
    for (const Line &l : lines) {
        std::string line;
        auto add = [&](std::string_view key, const std::string &v) {
            line += (line.empty() ? "" : " ") + std::string(key) + "=" + v;
        };
        for (const Field &f : label_fields())
            if (std::string v = f.get(l); !v.empty()) add(f.text_key, quoted(v));
        if (l.failure.empty()) {
            for (std::size_t i = 0; i < kCounters; ++i) {
                const auto v = value(l, i);
                add(counter_name(i, l), v ? std::to_string(*v) : "-");
            }
        } else {
            add("error", quoted(l.failure));
        }
        out += line + "\n";
    }
    return out;
}

const Format kText = {"text", "key=value fields, one line per driver", true, header, round};
const RegisterFormat registered(kText);

} // namespace
} // namespace tgstat
