// json_format.cpp  The json format: for each reading, one line with an array of one object
// per driver, as `ip -j` prints.
#include "tools/stat/stat.h"

#include <nlohmann/json.hpp>

namespace tgstat {
namespace {

std::string header(bool, Units) {
    return {};
}

// The counters (or rates) in an object of their own, the rates of a reset null; a failed
// reading has an "error" that says why in its place.
std::string round(const std::vector<Line> &lines) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const Line &l : lines) {
        nlohmann::ordered_json o;
        for (const Field &f : label_fields())
            if (std::string v = f.get(l); !v.empty() || f.name != "sample_time") o[f.name] = v;
        if (l.failure.empty()) {
            nlohmann::ordered_json values = nlohmann::ordered_json::object();
            for (std::size_t i = 0; i < kCounters; ++i) {
                const auto v = value(l, i);
                values[std::string(counter_name(i, l))] =
                    v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
            }
            o[l.rates ? "rates" : "counters"] = values;
        } else {
            o["error"] = l.failure;
        }
        all.push_back(o);
    }
    // A name that is not UTF-8 (an agent may say anything) is printed with U+FFFD in place.
    return all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

const Format kJson = {"json", "one line per reading: an array of one object per driver", true,
                      header, round};
const RegisterFormat registered(kJson);

} // namespace
} // namespace tgstat
