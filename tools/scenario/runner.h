// runner.h  The scenario runner: the real program on the headless front end and the emulated
// machine, on virtual time, driven one script line at a time; it prints a transcript. The
// script's verbs are in verbs.cpp and described in docs/scenario.md.
#pragma once
#include "platform/dos/clock.h"
#include "platform/frontend/headless/headless.h"
#include "platform/machine/layout.h"
#include "tools/scenario/script.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scenario {

namespace fs = std::filesystem;

// When a verb may be used.
enum class Phase : unsigned { Before = 1, Running = 2, Ended = 4 };
constexpr unsigned operator|(Phase a, Phase b) {
    return unsigned(a) | unsigned(b);
}
constexpr unsigned operator|(unsigned a, Phase b) {
    return a | unsigned(b);
}

class Runner;

// One line of the script, as a verb sees it.
struct Args {
    const std::vector<std::string> &words; // words[0] is the verb
    const std::string &line;
    std::string_view usage;
    [[noreturn]] void bad() const { throw ScriptError(std::string(usage)); }
    std::size_t count() const { return words.size() - 1; }
    const std::string &operator[](std::size_t i) const { return words[i]; }
};

struct Verb {
    std::string_view name;
    unsigned phases;
    std::string_view usage; // the error of a wrong form
    std::size_t min_args, max_args;
    bool (*act)(Runner &, const Args &); // true: the program was given input
};

const Verb *find_verb(std::string_view name);

// A part of what `show` prints, which `show NAME` prints alone; one that takes an index
// (`show trace 1`) prints only that object with it.
struct ShowSection {
    std::string_view name;
    void (*print)(Runner &, int index); // index -1: all
    bool indexed = false;
    bool in_whole = true; // printed by a bare `show` too
};
const std::vector<ShowSection> &show_sections();

struct Options {
    std::optional<fs::path> workdir; // the program's; kept after the run
};

class Runner {
  public:
    Runner(Script &script, fs::path invoked_in, Options options);

    int run(); // the exit status

    // For the verbs.
    [[noreturn]] void fail(const std::string &why) const { throw ScriptError(why); }
    std::vector<std::string> block(); // the lines up to "end", each echoed
    void start();
    void show();
    platform::frontend::Headless &screen();
    platform::frontend::Headless *headless() { return screen_; } // null before start
    platform::machine::MachineSetup *setup() { return setup_.get(); }
    platform::dos::VirtualClock &clock() { return clock_; }
    const fs::path &work_dir() const { return work_; }
    fs::path out_path(const std::string &name) const { return fs::absolute(here_ / name); }
    void add_machine_text(const std::string &text) {
        machine_text_ += text;
        have_machine_ = true;
    }
    void add_file(std::string name, std::string text) {
        files_.emplace_back(std::move(name), std::move(text));
    }

  private:
    enum class Outcome { Done, Input, EndOfScript };
    Outcome next_line(Phase phase); // reads and executes one line
    void step(platform::frontend::Headless &s);
    void make_work_dir();
    void leave_work_dir();

    Script &script_;
    fs::path here_, work_;
    Options options_;
    bool own_work_ = false; // made here, removed at the end
    std::string machine_text_;
    bool have_machine_ = false;
    std::vector<std::pair<std::string, std::string>> files_;
    platform::dos::VirtualClock clock_;
    std::unique_ptr<platform::machine::MachineSetup> setup_;
    platform::frontend::Headless *screen_ = nullptr;
    bool started_ = false, ended_ = false;
};

} // namespace scenario
