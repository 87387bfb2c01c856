// int86.cpp  The interrupt call and far memory on the current machine.
#include "platform/dos/int86.h"

#include "platform/dos/machine.h"

#include <span>

using platform::dos::Cpu;
using platform::dos::Machine;

namespace {

int call(int intno, union REGS *in, union REGS *out, struct SREGS *s, bool keep_segments) {
    Machine *m = Machine::current();
    SREGS own{};
    if (!s) {
        segread(&own);
        s = &own;
    }
    Cpu cpu;
    cpu.ax = in->x.ax;
    cpu.bx = in->x.bx;
    cpu.cx = in->x.cx;
    cpu.dx = in->x.dx;
    cpu.si = in->x.si;
    cpu.di = in->x.di;
    cpu.ds = s->ds;
    cpu.es = s->es;
    cpu.flags = 0;
    if (m) m->interrupt(std::uint8_t(intno), cpu);
    out->x.ax = cpu.ax;
    out->x.bx = cpu.bx;
    out->x.cx = cpu.cx;
    out->x.dx = cpu.dx;
    out->x.si = cpu.si;
    out->x.di = cpu.di;
    out->x.flags = cpu.flags;
    out->x.cflag = cpu.carry() ? 1 : 0;
    if (keep_segments) {
        s->ds = cpu.ds;
        s->es = cpu.es;
    }
    return out->x.ax;
}

} // namespace

int int86(int intno, union REGS *in, union REGS *out) {
    return call(intno, in, out, nullptr, false);
}

int int86x(int intno, union REGS *in, union REGS *out, struct SREGS *s) {
    return call(intno, in, out, s, true);
}

void segread(struct SREGS *s) {
    Machine *m = Machine::current();
    std::uint16_t seg = m ? m->program_segment() : 0;
    s->cs = s->ds = s->es = s->ss = seg;
}

FARPTR getvect(int v) {
    Machine *m = Machine::current();
    return m ? m->vector(std::uint8_t(v)) : 0;
}

void farread(void *dst, FARPTR src, unsigned n) {
    auto *d = static_cast<std::uint8_t *>(dst);
    Machine *m = Machine::current();
    if (!m) return;
    m->memory().read(src, std::span<std::uint8_t>(d, n));
}

void farwrite(FARPTR dst, const void *src, unsigned n) {
    Machine *m = Machine::current();
    if (!m) return;
    m->memory().write(dst,
                      std::span<const std::uint8_t>(static_cast<const std::uint8_t *>(src), n));
}

FARPTR farmap(void *block, unsigned size) {
    Machine *m = Machine::current();
    if (!m) return 0;
    std::uint16_t seg =
        m->memory().map_host(std::span<std::uint8_t>(static_cast<std::uint8_t *>(block), size));
    return MK_FP(seg, 0);
}

FARPTR farproc(FARPROC_REGS routine) {
    Machine *m = Machine::current();
    if (!m) return 0;
    return m->add_far_routine([routine](Cpu &cpu) {
        REGS r{};
        SREGS s{};
        r.x.ax = cpu.ax;
        r.x.bx = cpu.bx;
        r.x.cx = cpu.cx;
        r.x.dx = cpu.dx;
        r.x.si = cpu.si;
        r.x.di = cpu.di;
        r.x.flags = cpu.flags;
        s.ds = cpu.ds;
        s.es = cpu.es;
        routine(&r, &s);
        cpu.ax = r.x.ax;
        cpu.bx = r.x.bx;
        cpu.cx = r.x.cx;
        cpu.dx = r.x.dx;
        cpu.si = r.x.si;
        cpu.di = r.x.di;
        cpu.ds = s.ds;
        cpu.es = s.es;
    });
}
