// packet_driver.cpp  The packet driver functions, decoded from the registers.
#include "platform/drivers/packet_driver.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace platform::drivers {

using dos::Cpu;
using dos::FarAddr;
using dos::make_far;

namespace {

// jmp near +9 over the signature, then "PKT DRVR" and its NUL, then a far return.
constexpr std::uint8_t kImage[] = {0xE9, 0x09, 0x00, 'P', 'K',  'T', ' ',
                                   'D',  'R',  'V',  'R', 0x00, 0xCB};

constexpr std::uint16_t kAnyType = 0xFFFF;

void fail(Cpu &cpu, PdError e) {
    cpu.set_dh(std::uint8_t(e));
    cpu.set_carry(true);
}

void ok(Cpu &cpu) {
    cpu.set_carry(false);
}

} // namespace

std::span<const std::uint8_t> PacketDriver::entry_image() {
    return kImage;
}

PacketDriver::PacketDriver(dos::Machine &m, std::unique_ptr<Device> device)
    : machine_(m), device_(std::move(device)) {
    auto seg = m.dos_alloc((kDataSize + 15) / 16);
    if (!seg) throw std::runtime_error("no DOS memory left for a packet driver");
    data_seg_ = *seg;
    m.memory().fill(make_far(data_seg_, 0), 0, kDataSize);
    std::string name = device_->name().substr(0, 15);
    m.memory().write(make_far(data_seg_, kName),
                     std::span(reinterpret_cast<const std::uint8_t *>(name.data()), name.size()));
}

PacketDriver::~PacketDriver() {
    for (int i = 0; i < kMaxHandles; ++i)
        if (handles_[i].used) device_->release(i + 1);
}

std::shared_ptr<PacketDriver> PacketDriver::install(dos::Machine &m, std::uint8_t vector,
                                                    std::unique_ptr<Device> device) {
    auto driver = std::make_shared<PacketDriver>(m, std::move(device));
    driver->vector_ = vector;
    m.install(vector, driver, entry_image());
    return driver;
}

PacketDriver::Handle *PacketDriver::find(std::uint16_t handle) {
    if (handle < 1 || handle > kMaxHandles || !handles_[handle - 1].used) return nullptr;
    return &handles_[handle - 1];
}

const PacketDriver::Handle *PacketDriver::find(std::uint16_t handle) const {
    return const_cast<PacketDriver *>(this)->find(handle);
}

int PacketDriver::open_handles() const {
    return int(
        std::count_if(handles_.begin(), handles_.end(), [](const Handle &h) { return h.used; }));
}

bool PacketDriver::handle_open(int handle) const {
    return find(std::uint16_t(handle)) != nullptr;
}

// access_type: AL class, BX type, DL number, DS:SI packet type of CX bytes, ES:DI receiver.
PdError PacketDriver::access_type(Cpu &cpu) {
    if (cpu.al() != kClassEthernet) return PdError::NoClass;
    if (cpu.bx != kAnyType && cpu.bx != 1) return PdError::NoType;
    if (cpu.dl() != 0) return PdError::NoNumber;
    if (cpu.cx > 8) return PdError::BadType;
    Handle fresh;
    fresh.used = true;
    fresh.type_len = std::uint8_t(cpu.cx);
    machine_.memory().read(make_far(cpu.ds, cpu.si), std::span(fresh.type.data(), fresh.type_len));
    fresh.receiver = make_far(cpu.es, cpu.di);
    // One handle a packet type; "every type" (length 0) may be taken by several clients.
    for (const Handle &h : handles_)
        if (h.used && h.type_len != 0 && h.type_len == fresh.type_len && h.type == fresh.type)
            return PdError::TypeInUse;
    for (int i = 0; i < kMaxHandles; ++i)
        if (!handles_[i].used) {
            handles_[i] = fresh;
            ++granted_;
            cpu.ax = std::uint16_t(i + 1);
            return PdError::None;
        }
    return PdError::NoSpace;
}

void PacketDriver::interrupt(dos::Machine &m, Cpu &cpu) {
    dos::Memory &mem = m.memory();
    std::uint16_t handle = cpu.bx;
    auto need_handle = [&]() {
        if (find(handle)) return true;
        fail(cpu, PdError::BadHandle);
        return false;
    };
    auto result = [&](PdError e) {
        if (e == PdError::None)
            ok(cpu);
        else
            fail(cpu, e);
    };

    switch (cpu.ah()) {
    case 1: // driver_info
        cpu.bx = kVersion;
        cpu.set_ch(kClassEthernet);
        cpu.dx = 1;
        cpu.set_cl(0);
        cpu.ds = data_seg_;
        cpu.si = kName;
        cpu.set_al(kFunctionality);
        ok(cpu);
        break;
    case 2: // access_type
        result(access_type(cpu));
        break;
    case 3: // release_type
        if (!need_handle()) break;
        handles_[handle - 1] = Handle{};
        device_->release(handle);
        ok(cpu);
        break;
    case 4: { // send_pkt: DS:SI frame of CX bytes
        std::vector<std::uint8_t> frame(cpu.cx);
        mem.read(make_far(cpu.ds, cpu.si), frame);
        result(device_->send(frame));
        break;
    }
    case 5: // terminate
        fail(cpu, PdError::CantTerminate);
        break;
    case 6: { // get_address: ES:DI buffer of CX bytes
        if (!need_handle()) break;
        MacAddress mac = device_->address();
        if (cpu.cx < mac.size()) {
            fail(cpu, PdError::NoSpace);
            break;
        }
        mem.write(make_far(cpu.es, cpu.di), mac);
        cpu.cx = std::uint16_t(mac.size());
        ok(cpu);
        break;
    }
    case 7: // reset_interface
        if (!need_handle()) break;
        ok(cpu);
        break;
    case 10: { // get_parameters
        FarAddr p = make_far(data_seg_, kParams);
        mem.write8(p, 1);                   // major revision
        mem.write8(dos::far_add(p, 1), 9);  // minor revision
        mem.write8(dos::far_add(p, 2), 14); // length of the record
        mem.write8(dos::far_add(p, 3), 6);  // address length
        mem.write16(dos::far_add(p, 4), device_->mtu());
        mem.write16(dos::far_add(p, 6), kMaxMulticast * 6);
        mem.write16(dos::far_add(p, 8), 0);        // receive buffers
        mem.write16(dos::far_add(p, 10), 0);       // transmit buffers
        mem.write16(dos::far_add(p, 12), vector_); // interrupt number
        cpu.es = data_seg_;
        cpu.di = kParams;
        ok(cpu);
        break;
    }
    case 20: // set_rcv_mode: CX mode
        if (!need_handle()) break;
        result(device_->set_receive_mode(handle, cpu.cx));
        break;
    case 21: // get_rcv_mode
        if (!need_handle()) break;
        cpu.ax = std::uint16_t(device_->receive_mode());
        ok(cpu);
        break;
    case 22: { // set_multicast_list: ES:DI list of CX bytes
        if (cpu.cx % 6 != 0) {
            fail(cpu, PdError::BadAddress);
            break;
        }
        if (cpu.cx / 6 > kMaxMulticast) {
            fail(cpu, PdError::NoSpace);
            break;
        }
        std::vector<MacAddress> list(cpu.cx / 6);
        for (std::size_t i = 0; i < list.size(); ++i)
            mem.read(make_far(cpu.es, std::uint16_t(cpu.di + i * 6)), list[i]);
        PdError e = device_->set_multicast_list(list);
        if (e == PdError::None) {
            for (std::size_t i = 0; i < list.size(); ++i)
                mem.write(make_far(data_seg_, std::uint16_t(kMulticast + i * 6)), list[i]);
            multicast_bytes_ = cpu.cx;
        }
        result(e);
        break;
    }
    case 23: // get_multicast_list
        cpu.es = data_seg_;
        cpu.di = kMulticast;
        cpu.cx = multicast_bytes_;
        ok(cpu);
        break;
    case 24: { // get_statistics
        if (!need_handle()) break;
        Counters c;
        PdError e = device_->counters(c);
        if (e != PdError::None) {
            fail(cpu, e);
            break;
        }
        for (const CounterField &f : kCounterFields)
            mem.write32(make_far(data_seg_, std::uint16_t(kStats + f.offset)), c.*f.member);
        cpu.ds = data_seg_;
        cpu.si = kStats;
        ok(cpu);
        break;
    }
    case 25: { // set_address: ES:DI address of CX bytes
        if (cpu.cx != 6) {
            fail(cpu, PdError::BadAddress);
            break;
        }
        MacAddress mac{};
        mem.read(make_far(cpu.es, cpu.di), mac);
        PdError e = device_->set_address(mac);
        if (e == PdError::None) cpu.cx = 6;
        result(e);
        break;
    }
    default:
        fail(cpu, PdError::BadCommand);
        break;
    }
}

int PacketDriver::deliver(std::span<const std::uint8_t> frame) {
    int taken = 0;
    for (int i = 0; i < kMaxHandles; ++i) {
        Handle &h = handles_[i];
        if (!h.used || h.receiver == 0) continue;
        if (h.type_len != 0 &&
            (frame.size() < 12u + h.type_len ||
             !std::equal(h.type.begin(), h.type.begin() + h.type_len, frame.begin() + 12)))
            continue;
        // First call: AX 0, BX handle, CX length; the receiver answers ES:DI, 0:0 to refuse.
        Cpu cpu;
        cpu.ax = 0;
        cpu.bx = std::uint16_t(i + 1);
        cpu.cx = std::uint16_t(frame.size());
        if (!machine_.far_call(h.receiver, cpu)) continue;
        FarAddr buf = make_far(cpu.es, cpu.di);
        if (buf == 0) continue;
        machine_.memory().write(buf, frame);
        // Second call: AX 1, DS:SI the buffer now holding the frame.
        Cpu done;
        done.ax = 1;
        done.bx = std::uint16_t(i + 1);
        done.cx = std::uint16_t(frame.size());
        done.ds = cpu.es;
        done.si = cpu.di;
        machine_.far_call(h.receiver, done);
        ++taken;
    }
    return taken;
}

} // namespace platform::drivers
