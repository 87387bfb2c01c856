// csv_format.cpp  The csv format: a header, then one line per driver and reading.
#include "tools/stat/stat.h"

namespace tgstat {
namespace {

// A field as RFC 4180 wants it: in quotes, with quotes doubled, when it holds a comma, a
// quote or a line break.
std::string cell(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string header(bool rates, Units units) {
    std::string out;
    for (const Field &f : label_fields())
        out += (out.empty() ? "" : ",") + std::string(f.name);
    for (std::size_t i = 0; i < kCounters; ++i)
        out += "," + std::string(counter_name(i, rates, units));
    return out + ",error\n";
}

// A failed reading, and the rates of a reset, leave the counters' cells empty: a gap in
// the log. The last cell says why a reading failed.
std::string round(const std::vector<Line> &lines) {
    std::string out;
    for (const Line &l : lines) {
        std::string line;
        for (const Field &f : label_fields())
            line += (line.empty() ? "" : ",") + cell(f.get(l));
        for (std::size_t i = 0; i < kCounters; ++i) {
            line += ",";
            if (const auto v = value(l, i)) line += std::to_string(*v);
        }
        out += line + "," + cell(l.failure) + "\n";
    }
    return out;
}

const Format kCsv = {"csv", "a header, then one line per driver and reading", true, header, round};
const RegisterFormat registered(kCsv);

} // namespace
} // namespace tgstat
