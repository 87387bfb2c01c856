// int86.h  The program's door to DOS: the register block, the interrupt call, far addresses
// and the few far-memory operations a DOS C library offers.
#pragma once
#include <cstdint>

struct WORDREGS {
    std::uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    std::uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    struct WORDREGS x;
    struct BYTEREGS h;
};
struct SREGS {
    std::uint16_t es, cs, ss, ds;
};

// A far address of DOS memory: segment in the high word, offset in the low word.
typedef std::uint32_t FARPTR;

#define MK_FP(seg, off)                                                                            \
    ((FARPTR)(((std::uint32_t)(std::uint16_t)(seg) << 16) | (std::uint16_t)(off)))
#define FP_SEG(fp) ((std::uint16_t)((FARPTR)(fp) >> 16))
#define FP_OFF(fp) ((std::uint16_t)((FARPTR)(fp)&0xFFFF))
// Far address arithmetic moves the offset only, within its segment.
#define FP_ADD(fp, n) MK_FP(FP_SEG(fp), FP_OFF(fp) + (n))

// The software interrupt `intno` on the registers of `in`; the registers that come back are
// stored in `out` (with cflag 1 when the carry came back set). int86x also loads DS and ES
// from `s` and stores them back. Both return AX.
int int86(int intno, union REGS *in, union REGS *out);
int int86x(int intno, union REGS *in, union REGS *out, struct SREGS *s);
// The program's current segment registers.
void segread(struct SREGS *s);

// The handler address that interrupt vector `v` holds.
FARPTR getvect(int v);
// Byte copies between the program's memory and DOS memory.
void farread(void *dst, FARPTR src, unsigned n);
void farwrite(FARPTR dst, const void *src, unsigned n);
// A far address for a block of the program's own data, so that DOS code can reach it.
FARPTR farmap(void *block, unsigned size);
// A far entry for a routine of the program that DOS code calls back (a receiver): the
// caller's registers come in through r and s and go back from them.
typedef void (*FARPROC_REGS)(union REGS *r, struct SREGS *s);
FARPTR farproc(FARPROC_REGS routine);
