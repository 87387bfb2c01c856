// options.h  trafgram-stat's command line.
#pragma once
#include "tools/stat/stat.h"

#include <string>
#include <vector>

namespace tgstat {

struct Options {
    long watch_ms = -1;                  // the period of a watch; -1: no watch
    long count = -1;                     // rounds to print; -1: one, or with a watch no end
    std::vector<int> vectors;            // --vector, any number
    std::vector<std::string> interfaces; // --interface, any number
    int mode = -1;                       // a receive mode to hold, or -1
    bool rates = false;
    Units units = Units::Bytes;
    const Format *format = nullptr;
    std::string output; // a file each round replaces; empty: standard output
};

// The options of argv, or the status to exit with: 0 after --help or --version, 2 after a
// message that says what is wrong.
struct Parsed {
    Options options;
    int exit = -1; // -1: go on
};
Parsed parse_options(int argc, char **argv);

} // namespace tgstat
