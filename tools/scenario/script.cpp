// script.cpp  Reading the script, and the texts of the transcript.
#include "tools/scenario/script.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace scenario {

std::optional<std::string> Script::next() {
    std::cout.flush();
    std::string line;
    if (!std::getline(in_, line)) {
        // What is missing at the end (a block's "end") is missing after the last line.
        if (!ended_) ++number_;
        ended_ = true;
        return std::nullopt;
    }
    ++number_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::vector<std::string> split(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

bool is_blank_or_comment(const std::vector<std::string> &words) {
    return words.empty() || words[0][0] == '#';
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char b[8];
                std::snprintf(b, sizeof b, "\\x%02x", c);
                out += b;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

std::string escaped_newlines(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string hex(unsigned v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

std::string num(double d) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", d);
    return b;
}

std::optional<std::uint32_t> time_of_day(const std::string &s) {
    unsigned h, m, sec, hh;
    char tail;
    if (std::sscanf(s.c_str(), "%u:%u:%u.%u%c", &h, &m, &sec, &hh, &tail) != 4) return std::nullopt;
    if (h > 23 || m > 59 || sec > 59 || hh > 99) return std::nullopt;
    return ((h * 60 + m) * 60 + sec) * 1000 + hh * 10;
}

long number(const std::string &s, int base) {
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, base);
    if (s.empty() || *end) throw ScriptError("\"" + s + "\" is not a number");
    return v;
}

} // namespace scenario
