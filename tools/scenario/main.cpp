// main.cpp  trafgram-scenario [--workdir DIR] [SCRIPT | -]: runs a scenario script, from a file
// or from standard input, and prints its transcript.
#include "platform/win/context.h"
#include "platform/win/gdi.h"
#include "tools/scenario/runner.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: trafgram-scenario [--workdir DIR] [SCRIPT | -]\n"
        "  SCRIPT         the script; - or none: standard input, each line run as it comes\n"
        "  --workdir DIR  run the program in DIR, an existing directory, and leave it there\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    scenario::Options options;
    std::string_view script_name = "-";
    bool have_script = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--workdir") {
            if (++i == argc) return usage();
            options.workdir = fs::absolute(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage();
        } else if (have_script) {
            return usage();
        } else {
            script_name = arg;
            have_script = true;
        }
    }
    if (options.workdir && !fs::is_directory(*options.workdir)) {
        std::fprintf(stderr, "trafgram-scenario: %s is not a directory\n",
                     options.workdir->c_str());
        return 2;
    }
    // Without the system font every text and every picture would be wrong: say so before the
    // script runs. A context reads the font when it starts.
    std::string font_error;
    {
        const platform::win::Context context;
        font_error = platform::win::system_font_error();
    }
    if (!font_error.empty()) {
        std::fprintf(stderr, "trafgram-scenario: %s\n", font_error.c_str());
        return 1;
    }
    std::ifstream file;
    std::istream *in = &std::cin;
    if (script_name != "-") {
        file.open(std::string(script_name));
        if (!file) {
            std::fprintf(stderr, "trafgram-scenario: cannot read %s\n",
                         std::string(script_name).c_str());
            return 2;
        }
        in = &file;
    }
    scenario::Script script(*in);
    scenario::Runner runner(script, fs::current_path(), std::move(options));
    return runner.run();
}
