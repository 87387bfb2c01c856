// fields.cpp  The fields of a reading as every format names them, and the formats' table.
#include "tools/stat/stat.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace tgstat {

std::string iso_time(std::int64_t ms) {
    const std::time_t seconds = std::time_t(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
}

const std::vector<Field> &label_fields() {
    static const std::vector<Field> table = {
        {"time", "time", [](const Line &l) { return iso_time(l.time_ms); }},
        // Only a source that samples on its own has a time of its own, and only a good
        // reading shows it.
        {"sample_time", "sample_time",
         [](const Line &l) {
             return l.sample_time_ms >= 0 && l.failure.empty() ? iso_time(l.sample_time_ms)
                                                               : std::string();
         }},
        {"vector", "vector", [](const Line &l) { return l.vector; }},
        {"kind", "kind", [](const Line &l) { return l.kind; }},
        {"name", "interface", [](const Line &l) { return l.name; }},
    };
    return table;
}

std::string_view counter_name(std::size_t counter, bool rates, Units units) {
    const std::string_view name = platform::drivers::kCounterFields[counter].name;
    if (rates && units == Units::Bits) {
        if (name == "bytes_in") return "bits_in";
        if (name == "bytes_out") return "bits_out";
    }
    return name;
}

std::string_view counter_name(std::size_t counter, const Line &l) {
    return counter_name(counter, l.rates, l.units);
}

namespace {
std::vector<const Format *> &table() {
    static std::vector<const Format *> t;
    return t;
}
} // namespace

RegisterFormat::RegisterFormat(const Format &f) {
    auto &t = table();
    t.insert(std::ranges::upper_bound(t, f.name, {}, &Format::name), &f);
}

const std::vector<const Format *> &formats() {
    return table();
}

const Format *find_format(std::string_view name) {
    for (const Format *f : table())
        if (f->name == name) return f;
    return nullptr;
}

} // namespace tgstat
