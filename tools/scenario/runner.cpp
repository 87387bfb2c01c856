// runner.cpp  The run of one script: the lines before start, the program on the headless front
// end, and what is left of the script once the program has ended.
#include "tools/scenario/runner.h"

#include "platform/dos/machine.h"
#include "platform/loader/boot.h"
#include "platform/win/context.h"
#include "platform/win/user_host.h"
#include "resources/resources.h"
#include "shell/trafgram.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace scenario {

using platform::frontend::Headless;

namespace {

// A verb in the wrong place says where it would belong.
std::string misplaced(const std::string &name, const Verb *verb, Phase phase) {
    switch (phase) {
    case Phase::Before:
        return "\"" + name + "\" before start";
    case Phase::Running:
        if (!verb) return "unknown verb \"" + name + "\"";
        if (name == "start") return "start twice";
        return "\"" + name + "\" after start";
    case Phase::Ended:
        break;
    }
    return "\"" + name + "\" after the program has ended";
}

} // namespace

Runner::Runner(Script &script, fs::path invoked_in, Options options)
    : script_(script), here_(std::move(invoked_in)), options_(std::move(options)) {}

Headless &Runner::screen() {
    if (!screen_) fail("the program is not running");
    return *screen_;
}

Runner::Outcome Runner::next_line(Phase phase) {
    auto line = script_.next();
    if (!line) return Outcome::EndOfScript;
    auto words = split(*line);
    if (is_blank_or_comment(words)) return Outcome::Done;
    std::cout << "> " << *line << "\n";
    const Verb *verb = find_verb(words[0]);
    if (!verb || !(verb->phases & unsigned(phase))) fail(misplaced(words[0], verb, phase));
    Args args{words, *line, verb->usage};
    if (args.count() < verb->min_args || args.count() > verb->max_args) args.bad();
    return verb->act(*this, args) ? Outcome::Input : Outcome::Done;
}

std::vector<std::string> Runner::block() {
    std::vector<std::string> out;
    while (auto line = script_.next()) {
        // A machine block may hold a driver's community or pass phrase.
        std::cout << "> " << platform::drivers::hide_secrets(*line) << "\n";
        if (split(*line) == std::vector<std::string>{"end"}) return out;
        out.push_back(*line);
    }
    fail("no \"end\" for the block");
}

void Runner::step(Headless &s) {
    for (;;) {
        switch (next_line(Phase::Running)) {
        case Outcome::Input:
            return;
        case Outcome::Done:
            continue;
        case Outcome::EndOfScript:
            break;
        }
        break;
    }
    // The script has ended: close the program as a user would.
    if (!ended_ && s.main_window()) {
        ended_ = true;
        s.close();
    }
}

// A fresh directory of our own, not a predictable name that someone else could have taken.
void Runner::make_work_dir() {
    if (options_.workdir) {
        work_ = *options_.workdir;
        return;
    }
    std::string name = (fs::temp_directory_path() / "trafgram-scenario-XXXXXX").string();
    if (!::mkdtemp(name.data()))
        fail("cannot make a work directory: " + std::string(std::strerror(errno)));
    work_ = name;
    own_work_ = true;
}

void Runner::leave_work_dir() {
    std::error_code ec;
    fs::current_path(here_, ec);
    if (own_work_) fs::remove_all(work_, ec);
    own_work_ = false;
}

void Runner::start() {
    make_work_dir();
    for (const auto &[name, text] : files_) {
        std::ofstream out(work_ / name, std::ios::binary | std::ios::trunc);
        if (!(out << text) || !(out.flush())) fail("cannot write " + name);
    }
    fs::current_path(work_);

    // The machine block stands for the program's machine.ini.
    platform::machine::Problems problems;
    platform::machine::Layout layout;
    if (have_machine_) {
        std::istringstream in(machine_text_);
        layout = platform::machine::read_layout(in, "machine.ini", problems);
    } else {
        layout = platform::machine::default_layout();
    }
    setup_ = std::make_unique<platform::machine::MachineSetup>(clock_, layout, problems);
    for (const std::string &l : problems.lines())
        std::cout << "machine: " << l << "\n";

    platform::win::Context context(setup_->machine());
    Headless screen(clock_);
    screen_ = &screen;
    platform::win::set_module_resources(&TrafgramRes);
    platform::win::UserHooks hooks;
    hooks.box = [](const platform::frontend::BoxView &b) {
        std::cout << "box " << b.caption << " " << hex(b.style) << ": " << escaped_newlines(b.text)
                  << "\n";
    };
    hooks.dialog = [](const platform::frontend::DialogView &d) {
        std::cout << "dialog " << d.templ << " " << quoted(d.caption) << "\n";
    };
    hooks.help = [](const platform::frontend::HelpView &h) {
        std::string section = h.open < h.sections.size() ? h.sections[h.open].heading : "";
        std::cout << "help " << fs::path(h.file).filename().string() << " " << quoted(section)
                  << "\n";
    };
    platform::win::set_hooks(hooks);
    platform::win::UserScope user(screen, clock_);
    screen.set_step([this](Headless &s) { step(s); });
    started_ = true;
    platform::loader::show_machine_problems(problems);
    int code = WINMAIN(platform::win::module_instance(), 0, const_cast<char *>(""), SW_SHOWNORMAL);
    std::cout << "exit " << code << "\n";
    screen_ = nullptr;
    platform::win::set_hooks({});
    // What is left of the script may still look at what the program left behind.
    while (next_line(Phase::Ended) != Outcome::EndOfScript) {
    }
}

int Runner::run() {
    int status = 0;
    try {
        while (!started_ && next_line(Phase::Before) != Outcome::EndOfScript) {
        }
        if (!started_) fail("no start");
    } catch (const ScriptError &e) {
        std::cout << "error: line " << script_.line_number() << ": " << e.what() << "\n";
        status = 1;
    }
    std::cout.flush();
    leave_work_dir();
    return status;
}

} // namespace scenario
