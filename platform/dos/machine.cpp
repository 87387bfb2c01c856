// machine.cpp  The emulated DOS machine.
#include "platform/dos/machine.h"

#include "platform/dos/dos_services.h"

#include <algorithm>
#include <stdexcept>

namespace platform::dos {

namespace {
// The one mutable global of the platform: the current context. int86, the far memory calls,
// the GDI's and USER's entry points are free functions of the program's platform with no
// other way to their state. Only a context's start and end change it.
MachineContext *g_current = nullptr;
constexpr std::uint8_t kRetf = 0xCB; // what an entry holds when it has no image: a far return
} // namespace

Machine::Machine(Clock &clock) : clock_(&clock) {
    program_segment_ = dos_alloc(0x100).value(); // a 4 KiB block stands for the program
    install(0x21, std::make_shared<DosServices>());
}

Machine::~Machine() {
    for (MachineContext *c = g_current; c; c = c->previous_)
        if (c->machine_ == this) c->machine_ = nullptr;
}

Machine *Machine::current() {
    return g_current ? g_current->machine_ : nullptr;
}

FarAddr Machine::vector(std::uint8_t v) const {
    FarAddr slot = make_far(0, std::uint16_t(v * 4));
    return make_far(memory_.read16(far_add(slot, 2)), memory_.read16(slot));
}

void Machine::set_vector(std::uint8_t v, FarAddr entry) {
    FarAddr slot = make_far(0, std::uint16_t(v * 4));
    memory_.write16(slot, far_off(entry));
    memory_.write16(far_add(slot, 2), far_seg(entry));
}

FarAddr Machine::install(std::uint8_t v, std::shared_ptr<InterruptHandler> handler,
                         std::span<const std::uint8_t> image) {
    std::size_t bytes = std::max<std::size_t>(image.size(), 1);
    auto seg = dos_alloc(std::uint16_t((bytes + 15) / 16));
    if (!seg) throw std::runtime_error("no DOS memory left for a handler");
    FarAddr entry = make_far(*seg, 0);
    if (image.empty())
        memory_.write8(entry, kRetf);
    else
        memory_.write(entry, image);
    uninstall(v);
    entries_[linear(entry)] = std::move(handler);
    set_vector(v, entry);
    return entry;
}

void Machine::uninstall(std::uint8_t v) {
    FarAddr entry = vector(v);
    auto it = entries_.find(linear(entry));
    if (it == entries_.end()) return;
    entries_.erase(it);
    dos_free(far_seg(entry));
    set_vector(v, 0);
}

InterruptHandler *Machine::handler_on(std::uint8_t v) const {
    auto it = entries_.find(linear(vector(v)));
    return it == entries_.end() ? nullptr : it->second.get();
}

void Machine::interrupt(std::uint8_t v, Cpu &cpu) {
    auto it = entries_.find(linear(vector(v)));
    if (it == entries_.end()) return;
    std::shared_ptr<InterruptHandler> keep = it->second; // the handler may uninstall itself
    keep->interrupt(*this, cpu);
}

FarAddr Machine::add_far_routine(FarRoutine routine) {
    auto seg = dos_alloc(1);
    if (!seg) throw std::runtime_error("no DOS memory left for a far routine");
    FarAddr entry = make_far(*seg, 0);
    memory_.write8(entry, kRetf);
    routines_[linear(entry)] = std::move(routine);
    return entry;
}

bool Machine::far_call(FarAddr entry, Cpu &cpu) {
    auto it = routines_.find(linear(entry));
    if (it == routines_.end()) return false;
    FarRoutine keep = it->second;
    keep(cpu);
    return true;
}

std::optional<std::uint16_t> Machine::dos_alloc(std::uint16_t paragraphs) {
    if (paragraphs == 0) paragraphs = 1;
    std::uint32_t at = kArenaFirst;
    for (auto [seg, size] : blocks_) {
        if (seg - at >= paragraphs) break;
        at = std::uint32_t(seg) + size;
    }
    if (at + paragraphs > kArenaEnd) return std::nullopt;
    blocks_[std::uint16_t(at)] = paragraphs;
    return std::uint16_t(at);
}

bool Machine::dos_free(std::uint16_t seg) {
    return blocks_.erase(seg) == 1;
}

bool Machine::dos_allocated(std::uint16_t seg) const {
    return blocks_.count(seg) == 1;
}

std::uint16_t Machine::dos_largest_free() const {
    std::uint32_t at = kArenaFirst, best = 0;
    for (auto [seg, size] : blocks_) {
        best = std::max<std::uint32_t>(best, seg - at);
        at = std::uint32_t(seg) + size;
    }
    best = std::max<std::uint32_t>(best, kArenaEnd - at);
    return std::uint16_t(best);
}

MachineContext::MachineContext(Machine *machine) : machine_(machine), previous_(g_current) {
    g_current = this;
}
MachineContext::~MachineContext() {
    g_current = previous_;
}
MachineContext *MachineContext::current() {
    return g_current;
}

MachineContext::Reentry::Reentry(MachineContext &context) : was_(g_current) {
    g_current = &context;
}
MachineContext::Reentry::~Reentry() {
    g_current = was_;
}

} // namespace platform::dos
