// CPU time of one tick's drawing with four traces, and of one scroll of the graph boxes.
#include "bridge/pkt_wlib.h"
#include "measure/gtrace.h"
#include "platform/machine/layout.h"
#include "platform/win/context.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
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

    Rig() {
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
        SizeX = 500;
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

void BM_Scroll(benchmark::State &state) {
    Rig rig;
    for (auto _ : state) gdecale(rig.hdc, rig.bmp, std::int16_t(SizeX * 4 / 10), std::int16_t(SizeX * 19 / 20 - 1));
}

} // namespace

BENCHMARK(BM_TickDrawing_FourTraces);
BENCHMARK(BM_Scroll);
