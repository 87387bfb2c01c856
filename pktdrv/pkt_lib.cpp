/* pkt_lib.c  Packet driver calls, and the receive queue. */
#include "pktdrv/pkt_lib.h"

#include <cstdio>
#include <cstring>

char Pkt_Derr = 0;
char Pkt_sig[9] = "PKT DRVR";

char Buffer[PKT_QSIZE][PKT_BUFLEN];
PKT_QUEUE Pkt_Queue;
std::uint16_t RAX, RBX, RCX, RSI, RDI, RDS, RES;

/* One call: the program's segments, the function in AH; carry set means DH holds the error. */
static void pkt_regs(union REGS *r, struct SREGS *s, int fct)
{
    std::memset(r, 0, sizeof *r);
    segread(s);
    r->h.ah = (std::uint8_t)fct;
}

static std::int16_t pkt_call(std::int16_t intno, union REGS *r, struct SREGS *s)
{
    int86x(intno, r, r, s);
    if (r->x.cflag) {
        Pkt_Derr = (char)r->h.dh;
        return -1;
    }
    return 0;
}

std::int16_t Pkt_Fct(std::int16_t intno, std::int16_t handle, char num)
{
    union REGS r;
    struct SREGS s;
    pkt_regs(&r, &s, (std::uint8_t)num);
    r.x.bx = (std::uint16_t)handle;
    return pkt_call(intno, &r, &s);
}

std::int16_t set_rcv_mode(std::int16_t intno, std::int16_t handle, std::int16_t mode)
{
    union REGS r;
    struct SREGS s;
    pkt_regs(&r, &s, SET_RCV_MODE);
    r.x.bx = (std::uint16_t)handle;
    r.x.cx = (std::uint16_t)mode;
    return pkt_call(intno, &r, &s);
}

std::int16_t get_rcv_mode(std::int16_t intno, std::int16_t handle, std::int16_t *mode)
{
    union REGS r;
    struct SREGS s;
    pkt_regs(&r, &s, GET_RCV_MODE);
    r.x.bx = (std::uint16_t)handle;
    if (pkt_call(intno, &r, &s)) return -1;
    *mode = (std::int16_t)r.x.ax;
    return 0;
}

std::int16_t get_address(std::int16_t intno, std::int16_t handle, FARPTR buf, std::int16_t len)
{
    union REGS r;
    struct SREGS s;
    pkt_regs(&r, &s, GET_ADDRESS);
    r.x.bx = (std::uint16_t)handle;
    s.es = FP_SEG(buf);
    r.x.di = FP_OFF(buf);
    r.x.cx = (std::uint16_t)len;
    return pkt_call(intno, &r, &s);
}

std::int16_t access_type(std::int16_t intno, std::int16_t if_class, std::int16_t if_type,
                         std::int16_t if_number, FARPTR type, std::uint16_t typelen,
                         FARPTR receiver)
{
    union REGS r;
    struct SREGS s;
    pkt_regs(&r, &s, ACCESS_TYPE);
    r.h.al = (std::uint8_t)if_class;
    r.x.bx = (std::uint16_t)if_type;
    r.h.dl = (std::uint8_t)if_number;
    s.ds = FP_SEG(type);
    r.x.si = FP_OFF(type);
    r.x.cx = typelen;
    s.es = FP_SEG(receiver);
    r.x.di = FP_OFF(receiver);
    if (pkt_call(intno, &r, &s)) return -1;
    return (std::int16_t)r.x.ax;
}

std::int16_t driver_info(std::int16_t intno, std::int16_t handle, std::int16_t *version,
                         std::int16_t *class_, std::int16_t *type, std::int16_t *number,
                         std::int16_t *basic)
{
    union REGS r;
    std::memset(&r, 0, sizeof r);
    r.h.ah = DRIVER_INFO;
    r.h.al = 255;
    r.x.bx = (std::uint16_t)handle;
    int86(intno, &r, &r);
    if (r.x.cflag) {
        Pkt_Derr = (char)r.h.dh;
        return -1;
    }
    if (version) *version = (std::int16_t)r.x.bx;
    if (class_) *class_ = r.h.ch;
    if (type) *type = (std::int16_t)r.x.dx;
    if (number) *number = r.h.cl;
    if (basic) *basic = r.h.al;
    return 0;
}

std::int16_t get_statistics(std::int16_t intno, std::int16_t handle, struct statistics *psat)
{
    union REGS r;
    struct SREGS s;
    pkt_regs(&r, &s, GET_STATISTICS);
    r.x.bx = (std::uint16_t)handle;
    if (pkt_call(intno, &r, &s)) return -1;
    farread(psat, MK_FP(s.ds, r.x.si), sizeof *psat);
    return 0;
}

std::int16_t get_parameters(std::int16_t intno, std::int16_t handle, struct pparameters *p)
{
    union REGS r;
    struct SREGS s;
    pkt_regs(&r, &s, GET_PARAMETERS);
    r.x.bx = (std::uint16_t)handle;
    if (pkt_call(intno, &r, &s)) return -1;
    farread(p, MK_FP(s.es, r.x.di), sizeof *p);
    return 0;
}

std::int16_t set_address(std::int16_t intno, std::int16_t handle, FARPTR buf, std::int16_t len)
{
    union REGS r;
    struct SREGS s;
    pkt_regs(&r, &s, SET_ADDRESS);
    r.x.bx = (std::uint16_t)handle;
    s.es = FP_SEG(buf);
    r.x.di = FP_OFF(buf);
    r.x.cx = (std::uint16_t)len;
    return pkt_call(intno, &r, &s);
}

std::int16_t send_pkt(std::int16_t intno, FARPTR buffer, std::uint16_t length)
{
    union REGS r;
    struct SREGS s;
    pkt_regs(&r, &s, SEND_PKT);
    s.ds = FP_SEG(buffer);
    s.es = FP_SEG(buffer);
    r.x.si = FP_OFF(buffer);
    r.x.cx = length;
    return pkt_call(intno, &r, &s);
}

/* No upcall is wanted when the send is done: ES:DI is 0:0. */
std::int16_t as_send_pkt(std::int16_t intno, FARPTR buffer, std::uint16_t length)
{
    union REGS r;
    struct SREGS s;
    pkt_regs(&r, &s, AS_SEND_PKT);
    s.ds = FP_SEG(buffer);
    r.x.si = FP_OFF(buffer);
    r.x.cx = length;
    s.es = 0;
    r.x.di = 0;
    return pkt_call(intno, &r, &s);
}

std::int16_t set_multicast_list(std::int16_t intno, FARPTR buffer, std::int16_t length)
{
    union REGS r;
    struct SREGS s;
    pkt_regs(&r, &s, SET_MULTICAST_LIST);
    s.es = FP_SEG(buffer);
    r.x.di = FP_OFF(buffer);
    r.x.cx = (std::uint16_t)length;
    return pkt_call(intno, &r, &s);
}

/* *length holds the room of buffer on the way in and the driver's length on the way out;
   no more than the room is copied. */
std::int16_t get_multicast_list(std::int16_t intno, char *buffer, std::int16_t *length)
{
    union REGS r;
    struct SREGS s;
    std::int16_t room = *length;
    std::uint16_t n;
    pkt_regs(&r, &s, GET_MULTICAST_LIST);
    if (pkt_call(intno, &r, &s)) return -1;
    *length = (std::int16_t)r.x.cx;
    n = r.x.cx;
    if (room < 0) room = 0;
    if (n > (std::uint16_t)room) n = (std::uint16_t)room;
    for (std::uint16_t i = 0; i < n; i++) farread(&buffer[i], MK_FP(s.es, r.x.di + i), 1);
    return 0;
}

std::int16_t Look_For_Pkt_Driver(void)
{
    char sig[sizeof Pkt_sig];
    for (int v = 0x60; v <= 0x80; v++) {
        FARPTR entry = getvect(v);
        std::size_t n = std::strlen(Pkt_sig);
        farread(sig, FP_ADD(entry, 3), (unsigned)n);
        sig[n] = 0;
        if (std::strcmp(sig, Pkt_sig) == 0) {
            std::printf("Packet Driver Vector At %4.4X\n", v);
            return (std::int16_t)v;
        }
    }
    std::printf("Packet Driver Not Found \n");
    return -1;
}

/* The receive queue: the receiver alone fills it, the main line alone empties it. */
std::int16_t Put_In_Queue(FARPTR pbuf, std::int16_t len)
{
    if (Pkt_Queue.nb >= PKT_QSIZE) return 0;
    Pkt_Queue.len[Pkt_Queue.ptw] = len;
    Pkt_Queue.pbuf[Pkt_Queue.ptw] = pbuf;
    Pkt_Queue.nb++;
    Pkt_Queue.ptw++;
    if (Pkt_Queue.ptw >= PKT_QSIZE) Pkt_Queue.ptw = 0;
    return 1;
}

static FARPTR slot_buffer(int k)
{
    return FP_ADD(farmap(Buffer, sizeof Buffer), k * PKT_BUFLEN);
}

std::int16_t Get_From_Queue(FARPTR *p, FARPTR *pr, std::int16_t *len)
{
    if (Pkt_Queue.nb <= 0) return 0;
    *p = Pkt_Queue.pbuf[Pkt_Queue.ptr];
    *pr = slot_buffer(Pkt_Queue.ptr);
    *len = Pkt_Queue.len[Pkt_Queue.ptr];
    return 1;
}

std::int16_t Free_Queue(void)
{
    if (Pkt_Queue.nb <= 0) return 0;
    Pkt_Queue.nb--;
    Pkt_Queue.ptr++;
    if (Pkt_Queue.ptr >= PKT_QSIZE) Pkt_Queue.ptr = 0;
    return 1;
}

/* The driver's two calls per frame: AX 0 asks for a buffer of CX bytes, AX 1 says the frame
   is in DS:SI. A full queue, or a frame longer than a buffer, is refused with 0:0. */
void RECEIVER(void)
{
    if (RAX == 0) {
        if (Pkt_Queue.nb < PKT_QSIZE && RCX <= PKT_BUFLEN) {
            FARPTR b = slot_buffer(Pkt_Queue.ptw);
            RES = FP_SEG(b);
            RDI = FP_OFF(b);
        } else {
            RES = 0;
            RDI = 0;
        }
    } else if (RAX == 1) {
        Put_In_Queue(MK_FP(RDS, RSI), (std::int16_t)RCX);
    }
}
