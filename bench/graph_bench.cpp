// CPU time of the graph's drawing with four traces, on the simulated driver and virtual time:
// - TickDrawing: one tick's reading (Mesure) and drawing (gtrace) into the bitmap, without
//   the refresh's copy to the window and without the message loop.
// - Scroll/SizeX: one gdecale alone (a second bitmap made, whitened, framed, copied into and
//   back), with "memcpy_per_scroll" the scroll's cost in plain copies of the bitmap between
//   two buffers already in memory, and the peak resident memory in bitmaps
//   ("peak_bitmaps", meaningful when the benchmark runs alone, e.g. --benchmark_filter=
//   Scroll/31121).
#include "bridge/pkt_wlib.h"
#include "measure/gtrace.h"
#include "platform/machine/layout.h"
#include "platform/win/context.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>
#include <sstream>

namespace {

struct Rig {
    platform::dos::VirtualClock clock;
    std::istringstream file{"[drivers]\n60=sim rx_frames=1000 rx_bytes=640000 tx_frames=900 tx_bytes=500000\n"};
    platform::machine::MachineSetup setup{clock, platform::machine::read_layout(file, "bench", std::cerr),
                                          std::cerr};
    platform::win::Context context{setup.machine()};
    HBITMAP surface = 0, bmp = 0;
    HDC hdc = 0;

    explicit Rig(std::int16_t size_x = 500) {
        surface = platform::win::create_surface(64, 64);
        hdc = platform::win::create_surface_dc(surface);
        TEXTMETRIC tm;
        GetTextMetrics(hdc, &tm);
        xBmp = tm.tmAveCharWidth;
        yBmp = tm.tmHeight;
        PlugVector = 0x6A;
        Pkt_Int = 0x60;
        std::int16_t keep = -1;
        PktOpen(Pkt_Int, &Ptoken, &Phandle, &keep, &OldRecv);
        std::memset(trace, 0, sizeof trace);
        iniMesure();
        SizeX = size_x;
        SizeY = 100;
        Nbr_Trace = 4;
        DosSynchro = 0;
        for (int i = 0; i < 4; ++i) {
            trace[i].mode = 1;
            trace[i].max = 1500;
        }
        int w = 15 * xBmp + SizeX + 1, h = (2 * yBmp + SizeY) * Nbr_Trace + 1;
        bmp = CreateCompatibleBitmap(hdc, INT(w), INT(h));
        initTable(hdc, bmp, Nbr_Trace, 0, 0, std::int16_t(15 * xBmp), yBmp, std::int16_t(15 * xBmp),
                  std::int16_t(2 * yBmp + SizeY), SizeX, SizeY, trace);
        StateG = 1;
        idt = 0;
    }
    ~Rig() {
        StateG = 0;
        DeleteObject(bmp);
        DeleteDC(hdc);
        platform::win::destroy_surface(surface);
    }
};

void BM_TickDrawing_FourTraces(benchmark::State &state) {
    Rig rig;
    std::uint32_t t = 0;
    for (auto _ : state) {
        rig.clock.advance(100);
        t += 100;
        Mesure(t);
        gtrace(rig.hdc, rig.bmp, &idt);
    }
}

long resident_kb() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_kb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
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
    const long before = resident_kb();
    Rig rig(std::int16_t(state.range(0)));
    BITMAP bm;
    GetObject(rig.bmp, sizeof bm, &bm);
    // bmWidthBytes is a 16-bit word, too short for the widest graphs
    const std::size_t bytes = std::size_t(bm.bmWidth) * std::size_t(bm.bmHeight) * 4;
    for (auto _ : state) gdecale(rig.hdc, rig.bmp, std::int16_t(SizeX * 4 / 10), std::int16_t(SizeX * 19 / 20 - 1));
    const long peak = peak_kb();
    state.counters["bitmap_MB"] = double(bytes) / 1e6;
    state.counters["peak_bitmaps"] = double(peak - before) * 1024 / double(bytes);
    state.counters["memcpy_per_scroll"] =
        benchmark::Counter(memcpy_seconds(bytes), benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_TickDrawing_FourTraces);
BENCHMARK(BM_Scroll)->Arg(500)->Arg(24000)->Arg(31121)->Unit(benchmark::kMicrosecond);
