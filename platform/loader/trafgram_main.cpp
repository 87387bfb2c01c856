// trafgram_main.cpp  The loader: starts the emulated machine, then the program.
#include "platform/loader/boot.h"

#include <cstdio>

int main() {
    platform::loader::Boot boot;
    std::printf("Trafgram: the machine is up; the window is not built yet (see build/pktstat).\n");
    return 0;
}
