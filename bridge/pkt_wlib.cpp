/* pkt_wlib.c  Calls into the resident bridge; the driver connection: open, counters, close. */
#include "bridge/pkt_wlib.h"

#include "pktdrv/pkt_lib.h"

#include <cstring>

std::int16_t PlugVector = 0x6A;

std::int16_t PktVect[32];
std::int16_t nbVect = 0;
std::int16_t Pkt_Index = 0;
std::int16_t Pkt_Int = 0;
std::int16_t Ptoken = 0;
std::int16_t Phandle = 0;
std::int16_t NewRecv = 6;
std::int16_t OldRecv = 0;
std::int16_t Pconnect = 0;
union MAC_ADR MyMac;
FARPTR RealMem = 0;

/* One bridge call on the plug vector: AH the function, AL as given. */
static void bridge_call(union REGS *r, std::uint8_t fct, std::uint8_t al)
{
    struct SREGS s;
    segread(&s);
    r->h.ah = fct;
    r->h.al = al;
    int86x(PlugVector, r, r, &s);
}

std::int16_t GetToken(std::int16_t *token)
{
    union REGS r;
    std::memset(&r, 0, sizeof r);
    bridge_call(&r, 0xF1, 0);
    *token = (std::int16_t)r.x.bx;
    return (r.x.ax == 0 && r.x.bx != 0xFFFF) ? 1 : 0;
}

std::int16_t FreeToken(std::int16_t token)
{
    union REGS r;
    std::memset(&r, 0, sizeof r);
    r.x.bx = (std::uint16_t)token;
    bridge_call(&r, 0xF2, 0);
    return r.x.ax == 0 ? 1 : 0;
}

std::int16_t CheckVecteur(std::int16_t vect)
{
    union REGS r;
    std::memset(&r, 0, sizeof r);
    bridge_call(&r, 0xFF, (std::uint8_t)vect);
    return r.x.ax == 0 ? 1 : 0;
}

FARPTR GetAdrRx(void)
{
    union REGS r;
    std::memset(&r, 0, sizeof r);
    bridge_call(&r, 0x02, 0);
    return MK_FP(r.x.dx, r.x.cx);
}

FARPTR GetAdrMem(void)
{
    union REGS r;
    std::memset(&r, 0, sizeof r);
    bridge_call(&r, 0xFC, 0);
    return MK_FP(r.x.dx, r.x.cx);
}

/* The scratch block comes back in ES:DI; npara is not sent, the bridge's block is large enough. */
std::int16_t GetRealMem(FARPTR *seg, std::uint16_t npara)
{
    union REGS r;
    struct SREGS s;
    (void)npara;
    std::memset(&r, 0, sizeof r);
    segread(&s);
    r.h.ah = 0xFC;
    r.h.al = 0;
    int86x(PlugVector, &r, &r, &s);
    *seg = MK_FP(s.es, r.x.di);
    return 1;
}

std::uint16_t RealReadw(FARPTR p)
{
    union REGS r;
    std::memset(&r, 0, sizeof r);
    r.x.cx = FP_OFF(p);
    r.x.dx = FP_SEG(p);
    bridge_call(&r, 0xFE, 0);
    return r.x.bx;
}

void RealWritew(FARPTR p, std::uint16_t val)
{
    union REGS r;
    std::memset(&r, 0, sizeof r);
    r.x.bx = val;
    r.x.cx = FP_OFF(p);
    r.x.dx = FP_SEG(p);
    bridge_call(&r, 0xFD, 0);
}

std::uint32_t RealReadl(FARPTR p)
{
    std::uint32_t lo = RealReadw(p);
    std::uint32_t hi = RealReadw(FP_ADD(p, 2));
    return hi * 65536UL + lo;
}

void RealWritel(FARPTR p, std::uint32_t val)
{
    RealWritew(FP_ADD(p, 2), (std::uint16_t)(val >> 16));
    RealWritew(p, (std::uint16_t)(val & 0xFFFF));
}

std::int16_t FreeRealMem(FARPTR *seg)
{
    union REGS r;
    struct SREGS s;
    if (*seg == 0) return 1;
    std::memset(&r, 0, sizeof r);
    segread(&s);
    r.h.ah = 0x49;
    r.h.al = 0;
    s.es = FP_SEG(*seg);
    int86x(0x21, &r, &r, &s);
    return r.x.cflag ? 0 : 1;
}

std::int16_t TSR(std::uint16_t npara)
{
    union REGS r;
    std::memset(&r, 0, sizeof r);
    r.h.ah = 0x31;
    r.h.al = 0;
    r.x.dx = npara;
    int86(0x21, &r, &r);
    return r.h.al;
}

/* A driver handle from the bridge: function 0xFB, AL the driver's vector. */
static std::int16_t bridge_handle(std::int16_t vect)
{
    union REGS r;
    std::memset(&r, 0, sizeof r);
    bridge_call(&r, 0xFB, (std::uint8_t)vect);
    return (std::int16_t)r.x.bx;
}

std::int16_t PktOpen(std::int16_t Pkt_Int, std::int16_t *token, std::int16_t *handle,
                     std::int16_t *NewRecv, std::int16_t *OldRecv)
{
    std::int16_t mode;

    if (Pkt_Int <= 0) return 0;
    if (PlugVector <= 0) return 0;
    if (!GetToken(token)) return 0;
    GetAdrRx();
    GetAdrMem();
    *OldRecv = -1;
    if (!CheckVecteur(Pkt_Int)) {
        FreeToken(*token);
        return 0;
    }
    /* The first handle is given back at once; the second is the connection's. */
    *handle = bridge_handle(Pkt_Int);
    Pkt_Fct(Pkt_Int, *handle, RELEASE_TYPE);
    *handle = bridge_handle(Pkt_Int);
    if (*NewRecv >= 0) {
        if (get_rcv_mode(Pkt_Int, *handle, &mode) == 0) *OldRecv = mode;
        /* A mode that was never changed must not be put back at the close. */
        if (set_rcv_mode(Pkt_Int, *handle, *NewRecv) != 0) *OldRecv = -1;
    }
    GetRealMem(&RealMem, 2);
    return 1;
}

std::int16_t PktClose(std::int16_t Pkt_Int, std::int16_t token, std::int16_t handle,
                      std::int16_t OldRecv)
{
    if (Pkt_Int <= 0 || PlugVector <= 0) return 0;
    if (OldRecv >= 0) set_rcv_mode(Pkt_Int, handle, OldRecv);
    Pkt_Fct(Pkt_Int, handle, RELEASE_TYPE);
    FreeRealMem(&RealMem);
    FreeToken(token);
    return 1;
}

std::int16_t GetStat(std::int16_t vect, std::int16_t offset, std::int16_t handle,
                     struct statistics *s)
{
    union REGS r;
    FARPTR a;
    std::uint16_t slot = (std::uint16_t)(offset * 32);
    std::uint16_t w;

    std::memset(&r, 0, sizeof r);
    r.x.bx = (std::uint16_t)handle;
    r.x.cx = slot;
    bridge_call(&r, 0xFA, (std::uint8_t)vect);
    if (r.x.ax != 0) return (std::int16_t)r.x.ax;
    a = GetAdrMem();
    for (int i = 0; i < 28; i += 2) {
        w = RealReadw(FP_ADD(a, slot + i));
        std::memcpy((char *)s + i, &w, 2);
    }
    return 0;
}

std::int16_t GetAdrMac(std::int16_t vect, std::int16_t handle, char *buf, std::int16_t len)
{
    std::uint16_t w;
    if (get_address(vect, handle, RealMem, len) == -1) return -1;
    for (int i = 0; i < len; i += 2) {
        w = RealReadw(FP_ADD(RealMem, i));
        std::memcpy(buf + i, &w, 2);
    }
    return 0;
}
