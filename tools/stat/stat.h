// stat.h  trafgram-stat's pieces: what one reading of a driver holds, the fields every format
// prints, and the formats, each of which registers itself.
#pragma once
#include "platform/drivers/device.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tgstat {

constexpr std::size_t kCounters = platform::drivers::kCounterFields.size();

enum class Units { Bytes, Bits };

// One driver's reading in one round, as every format prints it.
struct Line {
    std::int64_t time_ms = 0;         // of the reading, since the Unix epoch
    std::int64_t sample_time_ms = -1; // the source's own sample time, where it has one
    std::string vector, kind, name;   // "60", "linux", "eth0"
    std::string failure;              // not empty: the reading failed, and why; no values
    bool rates = false;               // the values are growths per second, not counters
    bool reset = false;               // rates: a counter fell since the last reading, so none
    Units units = Units::Bytes;
    std::array<std::uint64_t, kCounters> values{};
};

// A counter's value in the line: nullopt for the rates of a reset, or of a failed reading.
inline std::optional<std::uint64_t> value(const Line &l, std::size_t counter) {
    if (!l.failure.empty() || (l.rates && l.reset)) return std::nullopt;
    return l.values[counter];
}

// "2026-12-25T09:40:00.125Z": UTC, ISO 8601 to the millisecond.
std::string iso_time(std::int64_t ms);

// The fields before the counters, in the order every format prints them: the name a csv
// column and a json key have, the text format's key, and the value (empty: none).
struct Field {
    std::string_view name, text_key;
    std::string (*get)(const Line &);
};
const std::vector<Field> &label_fields();

// A counter's name in the output: the statistics record's ("bytes_in"), or with rates in
// bits per second "bits_in" for the byte counters.
std::string_view counter_name(std::size_t counter, const Line &l);
std::string_view counter_name(std::size_t counter, bool rates, Units units);

// One output format. `header` comes once before the readings (and again at the top of each
// file that --output replaces); `round` prints one round of readings.
struct Format {
    std::string_view name;
    std::string_view help; // one line for --help
    bool takes_rates;
    std::string (*header)(bool rates, Units units);
    std::string (*round)(const std::vector<Line> &lines);
};

// The formats, by name.
const std::vector<const Format *> &formats();
const Format *find_format(std::string_view name);
// A format registers itself with one of these at namespace scope.
struct RegisterFormat {
    explicit RegisterFormat(const Format &f);
};

} // namespace tgstat

namespace tgstat {

// Replaces the file `path` with `text` as one step, for a reader that may look at any
// moment: a new file beside it (never through a link), synced, then renamed over it. False,
// with the reason in `error`, when it cannot.
bool replace_file(const std::string &path, const std::string &text, std::string &error);

} // namespace tgstat
