// script.h  The scenario script: its lines as they arrive, and the texts of the transcript.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace scenario {

struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Lines are read one at a time, only when the last one is done, so that a script can come
// from a pipe whose writer waits for each answer.
class Script {
  public:
    explicit Script(std::istream &in) : in_(in) {}

    // The transcript is flushed first: whoever writes the next line may be waiting for it.
    std::optional<std::string> next();
    std::size_t line_number() const { return number_; }

  private:
    std::istream &in_;
    std::size_t number_ = 0;
    bool ended_ = false;
};

std::vector<std::string> split(std::string_view line);
bool is_blank_or_comment(const std::vector<std::string> &words);

std::string quoted(std::string_view s);           // in double quotes, with C escapes
std::string escaped_newlines(std::string_view s); // each newline as \n
std::string hex(unsigned v, int digits = 2);      // 0x6A
std::string num(double d);                        // every digit a double holds

// "HH:MM:SS.hh" in milliseconds of the day.
std::optional<std::uint32_t> time_of_day(const std::string &s);
// A whole word as a number; anything else is a script error.
long number(const std::string &s, int base = 10);

} // namespace scenario
