// CPU time of the graph's drawing with four traces, on the simulated driver and virtual time:
// - TickDrawing: one tick's reading (Mesure) and drawing (gtrace) into the bitmap, without
//   the refresh's copy to the window and without the message loop.
// - Scroll/SizeX: one gdecale alone (a second bitmap made, whitened, framed, copied into and
//   back), with "memcpy_per_scroll" the scroll's cost in plain copies of the bitmap between
//   two buffers already in memory (wall time of the loop over the fastest of seven copies),
//   and the peak resident memory from the graph's creation on, in bitmaps ("peak_bitmaps",
//   the graph's own bitmap included).
#include "tests/connected_sim.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>
#include <sstream>

namespace {

// The program connected to a simulated driver whose counters grow: four traces per second,
// the graph started at its width.
struct Rig : tg_test::ConnectedSim {
    explicit Rig(std::int16_t size_x = 500) : ConnectedSim(growing()) {
        for (int i = 0; i < 4; ++i) {
            trace[i].mode = 1;
            trace[i].max = 1500;
        }
        start(size_x, 100, 4);
    }
    static platform::drivers::SimConfig growing() {
        using platform::drivers::SimCounter;
        platform::drivers::SimConfig c;
        c.rate[std::size_t(SimCounter::RxFrames)] = 1000;
        c.rate[std::size_t(SimCounter::RxBytes)] = 640000;
        c.rate[std::size_t(SimCounter::TxFrames)] = 900;
        c.rate[std::size_t(SimCounter::TxBytes)] = 500000;
        return c;
    }
};

void BM_TickDrawing_FourTraces(benchmark::State &state) {
    Rig rig;
    for (auto _ : state)
        rig.tick();
}

// A line "Name:   N kB" of /proc/self/status.
long status_kb(const char *name) {
    long kb = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t n = std::strlen(name);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, name, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
        std::fclose(f);
    }
    return kb;
}

// The high-water mark of resident memory starts again from what is resident now.
void reset_peak() {
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// Seconds of the fastest of a few copies of `bytes` between two buffers already in memory.
double memcpy_seconds(std::size_t bytes) {
    auto a = std::make_unique<char[]>(bytes), b = std::make_unique<char[]>(bytes);
    std::memset(a.get(), 1, bytes);
    std::memset(b.get(), 2, bytes);
    double best = 1e9;
    for (int i = 0; i < 7; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(b.get(), a.get(), bytes);
        benchmark::DoNotOptimize(b.get());
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    return best;
}

void BM_Scroll(benchmark::State &state) {
    reset_peak();
    const long before = status_kb("VmRSS");
    std::size_t bytes = 0;
    double seconds = 0;
    long peak = 0;
    {
        Rig rig(std::int16_t(state.range(0)));
        BITMAP bm;
        GetObject(rig.graph, sizeof bm, &bm);
        // bmWidthBytes is a 16-bit word, too short for the widest graphs
        bytes = std::size_t(bm.bmWidth) * std::size_t(bm.bmHeight) * 4;
        const auto t0 = std::chrono::steady_clock::now();
        for (auto _ : state)
            gdecale(rig.hdc, rig.graph, std::int16_t(SizeX * 4 / 10),
                    std::int16_t(SizeX * 19 / 20 - 1));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        peak = status_kb("VmHWM");
    }
    state.counters["bitmap_MB"] = double(bytes) / 1e6;
    state.counters["peak_bitmaps"] = double(peak - before) * 1024 / double(bytes);
    state.counters["memcpy_per_scroll"] =
        seconds / double(std::max<benchmark::IterationCount>(state.iterations(), 1)) /
        memcpy_seconds(bytes);
}

} // namespace

BENCHMARK(BM_TickDrawing_FourTraces);
BENCHMARK(BM_Scroll)->Arg(500)->Arg(24000)->Arg(31121)->Unit(benchmark::kMicrosecond);
