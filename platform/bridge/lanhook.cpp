// lanhook.cpp  The resident bridge's functions.
#include "platform/bridge/lanhook.h"

#include <cstring>
#include <stdexcept>

namespace platform::bridge {

using dos::Cpu;
using dos::FarAddr;
using dos::make_far;

namespace {
constexpr std::uint8_t kImage[] = {0xEB, 0x08, 0x90, 'L', 'A', 'N', 'H', 'O', 'O', 'K', 0xCB};
constexpr char kPktSig[] = "PKT DRVR";
constexpr std::uint8_t kClassEthernet = 1;
constexpr std::uint16_t kAnyType = 0xFFFF;
} // namespace

Lanhook::Lanhook(dos::Machine &m) : machine_(m) {
    constexpr std::uint16_t area_bytes = kMaxTokens * kSlotSize;
    auto seg = m.dos_alloc(area_bytes / 16);
    if (!seg) throw std::runtime_error("no DOS memory left for the bridge");
    area_ = make_far(*seg, 0);
    m.memory().fill(area_, 0, area_bytes);
    // Frames that reach the bridge's own handles are not wanted: refuse every buffer request.
    receive_entry_ = m.add_far_routine([](Cpu &cpu) {
        if (cpu.ax == 0) {
            cpu.es = 0;
            cpu.di = 0;
        }
    });
}

std::shared_ptr<Lanhook> Lanhook::install(dos::Machine &m, std::uint8_t vector) {
    auto bridge = std::make_shared<Lanhook>(m);
    m.install(vector, bridge, kImage);
    return bridge;
}

// A driver answers when its signature stands 3 bytes past its entry and it gives its
// driver information.
bool Lanhook::driver_answers(std::uint8_t vector) {
    FarAddr entry = machine_.vector(vector);
    if (entry == 0) return false;
    char sig[sizeof kPktSig] = {};
    machine_.memory().read(dos::far_add(entry, 3),
                           std::span(reinterpret_cast<std::uint8_t *>(sig), sizeof kPktSig - 1));
    if (std::memcmp(sig, kPktSig, sizeof kPktSig - 1) != 0) return false;
    Cpu cpu;
    cpu.ax = 0x01FF;
    machine_.interrupt(vector, cpu);
    return !cpu.carry();
}

// The scratch block is given to clients, who give it back through DOS; a new one is made
// when the last one was freed.
FarAddr Lanhook::scratch_block() {
    if (scratch_seg_ == 0 || !machine_.dos_allocated(scratch_seg_)) {
        auto seg = machine_.dos_alloc(kScratchParagraphs);
        scratch_seg_ = seg ? *seg : 0;
        if (scratch_seg_)
            machine_.memory().fill(make_far(scratch_seg_, 0), 0, kScratchParagraphs * 16);
    }
    return make_far(scratch_seg_, 0);
}

void Lanhook::interrupt(dos::Machine &m, Cpu &cpu) {
    dos::Memory &mem = m.memory();
    switch (cpu.ah()) {
    case 0x02: // receive entry
        cpu.dx = dos::far_seg(receive_entry_);
        cpu.cx = dos::far_off(receive_entry_);
        break;
    case 0xF1: // token request
        cpu.bx = kNoToken;
        cpu.ax = 1;
        for (int t = 0; t < kMaxTokens; ++t)
            if (!tokens_[t]) {
                tokens_[t] = true;
                cpu.bx = std::uint16_t(t);
                cpu.ax = 0;
                break;
            }
        break;
    case 0xF2: // token release
        if (cpu.bx < kMaxTokens && tokens_[cpu.bx]) {
            tokens_[cpu.bx] = false;
            cpu.ax = 0;
        } else {
            cpu.ax = 1;
        }
        break;
    case 0xFA: { // counters of driver AL, handle BX, into the slot at offset CX
        std::uint8_t vector = cpu.al();
        std::uint16_t offset = cpu.cx;
        if (offset > kMaxTokens * kSlotSize - 28) {
            cpu.ax = kErrBadSlot;
            break;
        }
        if (!driver_answers(vector)) {
            cpu.ax = kErrNoDriver;
            break;
        }
        Cpu drv;
        drv.ax = 24 << 8; // get_statistics
        drv.bx = cpu.bx;
        m.interrupt(vector, drv);
        if (drv.carry()) {
            cpu.ax = std::uint16_t(kErrDriver | drv.dh());
            break;
        }
        std::uint8_t record[28];
        mem.read(make_far(drv.ds, drv.si), record);
        mem.write(dos::far_add(area_, offset), record);
        cpu.ax = 0;
        break;
    }
    case 0xFB: { // a handle on driver AL
        std::uint8_t vector = cpu.al();
        cpu.bx = 0xFFFF;
        if (!driver_answers(vector)) break;
        Cpu drv;
        drv.ax = std::uint16_t((2 << 8) | kClassEthernet); // access_type
        drv.bx = kAnyType;
        drv.dx = 0;
        drv.cx = 0; // every packet type
        drv.ds = dos::far_seg(area_);
        drv.si = 0;
        drv.es = dos::far_seg(receive_entry_);
        drv.di = dos::far_off(receive_entry_);
        m.interrupt(vector, drv);
        if (!drv.carry()) cpu.bx = drv.ax;
        break;
    }
    case 0xFC: { // memory areas
        FarAddr scratch = scratch_block();
        cpu.dx = dos::far_seg(area_);
        cpu.cx = dos::far_off(area_);
        cpu.es = dos::far_seg(scratch);
        cpu.di = dos::far_off(scratch);
        break;
    }
    case 0xFD: // word write
        mem.write16(make_far(cpu.dx, cpu.cx), cpu.bx);
        break;
    case 0xFE: // word read
        cpu.bx = mem.read16(make_far(cpu.dx, cpu.cx));
        break;
    case 0xFF: // is there a packet driver on vector AL?
        cpu.ax = driver_answers(cpu.al()) ? 0 : 1;
        break;
    default:
        break; // not a bridge function: the registers go back as they came
    }
}

} // namespace platform::bridge
