// CPU time of one reading and its sample values: on a simulated and on a Linux driver, timed
// by the plot clock or by the DOS clock. With the DOS clock a reading waits for the clock's
// next step; the CPU time, not the wall time, is what must stay small.
// - Reading_Sim, Reading_Linux: Mesure (the bridge's GetStat through the emulated interrupt
//   calls, the driver's counters: one RTM_GETSTATS on lo for Linux) and the sample values;
//   no timer, no message loop, no drawing, no wake-up.
// - Reading_*_DosClock: the same with DosSynchro on: the DOS clock's requests and the sleep to
//   its next hundredth, so one wake-up per reading, in a tight loop.
// The whole tick, with the timer, the message loop and the refresh, is measured by
// bench/loop/ (trafgram_tick_loop, trafgram_qt_loop) and bench/compare.sh.
#include "bridge/pkt_wlib.h"
#include "measure/mesure.h"
#include "platform/machine/layout.h"
#include "platform/win/context.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

namespace {

void reading(benchmark::State &state, const char *machine_file, bool dos_clock) {
    platform::dos::RealClock clock;
    std::istringstream in(machine_file);
    platform::machine::MachineSetup setup(
        clock, platform::machine::read_layout(in, "bench", std::cerr), std::cerr);
    platform::win::Context context(setup.machine());
    PlugVector = 0x6A;
    Pkt_Int = 0x60;
    std::int16_t keep = -1;
    if (!PktOpen(Pkt_Int, &Ptoken, &Phandle, &keep, &OldRecv)) {
        state.SkipWithError("no driver on 0x60");
        return;
    }
    iniMesure();
    Nbr_Trace = 4;
    for (int i = 0; i < 4; ++i) {
        trace[i].mode = 1;
        trace[i].max = 1e6;
        trace[i].Vflag = 0;
        trace[i].mes = 0;
    }
    DosSynchro = dos_clock;
    StateG = 1;
    std::uint32_t t = 0;
    std::int16_t column = 0;
    for (auto _ : state) {
        t += 100;
        Mesure(t);
        for (int i = 0; i < Nbr_Trace; ++i) {
            double v;
            std::int16_t base, plot;
            if (ech_step(std::int16_t(i), &v, &base, &plot)) ech_keep(std::int16_t(i), v, column);
            benchmark::DoNotOptimize(v);
        }
        column = std::int16_t((column + 1) % 400);
    }
    StateG = 0;
    PktClose(Pkt_Int, Ptoken, Phandle, OldRecv);
}

const char *kSim = "[drivers]\n60=sim rx_frames=1000 rx_bytes=64000 tx_frames=10 tx_bytes=640\n";
const char *kLoopback = "[drivers]\n60=linux lo\n";

void BM_Reading_Sim(benchmark::State &s) {
    reading(s, kSim, false);
}
void BM_Reading_Sim_DosClock(benchmark::State &s) {
    reading(s, kSim, true);
}
void BM_Reading_Linux(benchmark::State &s) {
    reading(s, kLoopback, false);
}
void BM_Reading_Linux_DosClock(benchmark::State &s) {
    reading(s, kLoopback, true);
}

} // namespace

BENCHMARK(BM_Reading_Sim);
BENCHMARK(BM_Reading_Linux);
// Each of these waits up to a hundredth of a second of wall time per reading.
BENCHMARK(BM_Reading_Sim_DosClock)->Iterations(300);
BENCHMARK(BM_Reading_Linux_DosClock)->Iterations(300);
