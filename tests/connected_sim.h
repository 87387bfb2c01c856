// connected_sim.h  The program connected to a simulated driver, without a window, on virtual
// time: the bridge on 0x6A, a simulated driver on 0x60 with the connection open, a context on
// the machine, the measurement records at their defaults, and a surface whose font gives the
// character cell. What Start and a tick do to the graph bitmap, for the graph and sampling
// tests and the graph's benchmark.
#pragma once
#include "bridge/pkt_wlib.h"
#include "measure/gtrace.h"
#include "measure/mesure.h"
#include "platform/bridge/lanhook.h"
#include "platform/dos/machine.h"
#include "platform/drivers/packet_driver.h"
#include "platform/drivers/sim_device.h"
#include "platform/win/context.h"
#include "platform/win/gdi.h"
#include "pktdrv/pkt_lib.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"

#include <cstring>
#include <memory>

namespace tg_test {

// The program's connection and driver-call globals as they are before any connection.
inline void reset_connection() {
    PlugVector = 0x6A;
    Ptoken = Phandle = Pconnect = 0;
    OldRecv = 0;
    NewRecv = 6;
    RealMem = 0;
    Pkt_Derr = 0;
    Pkt_Queue = PKT_QUEUE{};
}

class ConnectedSim {
  public:
    platform::dos::VirtualClock clock;
    platform::dos::Machine machine{clock};
    platform::win::Context context{machine};
    std::shared_ptr<platform::bridge::Lanhook> bridge;
    std::shared_ptr<platform::drivers::PacketDriver> driver;
    platform::drivers::SimDevice *sim = nullptr;
    bool connected = false; // PktOpen answered 1
    HBITMAP surface = 0, graph = 0;
    HDC hdc = 0;
    std::uint32_t t = 0; // the plot time of the last tick

    explicit ConnectedSim(platform::drivers::SimConfig cfg = {}) {
        bridge = platform::bridge::Lanhook::install(machine, 0x6A);
        auto dev = std::make_unique<platform::drivers::SimDevice>(clock, cfg);
        sim = dev.get();
        driver = platform::drivers::PacketDriver::install(machine, 0x60, std::move(dev));
        reset_connection();
        surface = platform::win::create_surface(64, 64);
        hdc = platform::win::create_surface_dc(surface);
        TEXTMETRIC tm;
        GetTextMetrics(hdc, &tm);
        xBmp = tm.tmAveCharWidth;
        yBmp = tm.tmHeight;
        Pkt_Int = 0x60;
        std::int16_t keep = -1;
        connected = PktOpen(Pkt_Int, &Ptoken, &Phandle, &keep, &OldRecv) == 1;
        reset_records();
    }
    // The trace table and the timing record as the program starts them, Win Synchro.
    void reset_records() {
        std::memset(trace, 0, sizeof trace);
        iniMesure();
        DosSynchro = 0;
        StateG = 0;
        idt = 0;
    }
    ~ConnectedSim() {
        StateG = 0;
        if (graph) DeleteObject(graph);
        DeleteDC(hdc);
        platform::win::destroy_surface(surface);
    }
    ConnectedSim(const ConnectedSim &) = delete;
    ConnectedSim &operator=(const ConnectedSim &) = delete;

    int width() const { return 15 * xBmp + SizeX + 1; }
    int height() const { return (2 * yBmp + SizeY) * Nbr_Trace + 1; }

    // What Start does: a white bitmap of the graph's size with its bands laid out and drawn.
    void start(int size_x = 500, int size_y = 100, int traces = 1) {
        SizeX = std::int16_t(size_x);
        SizeY = std::int16_t(size_y);
        Nbr_Trace = std::int16_t(traces);
        if (graph) DeleteObject(graph);
        graph = CreateCompatibleBitmap(hdc, INT(width()), INT(height()));
        HDC m = CreateCompatibleDC(hdc);
        SelectObject(m, graph);
        Rectangle(m, -1, -1, INT(width() + 1), INT(height() + 1));
        DeleteDC(m);
        initTable(hdc, graph, Nbr_Trace, 0, 0, std::int16_t(15 * xBmp), yBmp,
                  std::int16_t(15 * xBmp), std::int16_t(2 * yBmp + SizeY), SizeX, SizeY, trace);
        idt = 0;
        t = 0;
        StateG = 1;
    }
    // One sampling period of 100 ms: the clock moves, then the reading and the drawing.
    void tick() {
        clock.advance(100);
        t += 100;
        Mesure(t);
        gtrace(hdc, graph, &idt);
    }
};

} // namespace tg_test
