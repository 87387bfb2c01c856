/* asm_call.c  The receiver entry: keeps the driver's registers and calls RECEIVER. */
#include "pktdrv/pkt_lib.h"

void RECEIVER_ASM(union REGS *r, struct SREGS *s)
{
    std::uint16_t si = r->x.si, di = r->x.di; /* the driver gets its own SI back */
    RAX = r->x.ax;
    RBX = r->x.bx;
    RCX = r->x.cx;
    RDS = s->ds;
    RSI = r->x.si;
    RES = s->es;
    RDI = r->x.di;
    RECEIVER();
    r->x.si = si;
    r->x.di = di;
    s->es = RES;
    r->x.di = RDI;
    s->ds = RDS;
}
