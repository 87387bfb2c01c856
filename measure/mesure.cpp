/* mesure.c  Trace and timing records, counter readings and sample values. */
#include "measure/mesure.h"

#include "bridge/pkt_wlib.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"

#include <cstring>

TRACE trace[MAX_TRACE];
CHRONO chrono;

void iniMesure(void)
{
    chrono.tafi = 1000;
    chrono.tmes = 100;
    chrono.Ttrace = 0;
    chrono.tcumul = 0;
    for (int i = 0; i < 4; i++) {
        trace[i].W = 2;
        trace[i].R = (i % 2 == 0) ? 255 : 0;
        trace[i].G = 0;
        trace[i].B = (i % 2 == 0) ? 0 : 255;
    }
}

/* DOS time of day: CH hours, CL minutes, DH seconds, DL hundredths. */
std::uint32_t LocTime(void)
{
    union REGS r;
    std::memset(&r, 0, sizeof r);
    r.h.ah = 0x2C;
    int86(0x21, &r, &r);
    return r.h.ch * 3600000UL + r.h.cl * 60000UL + r.h.dh * 1000UL + r.h.dl * 10UL;
}

void Mesure(std::uint32_t t)
{
    struct statistics stat;
    std::uint32_t t1, t2 = 0;

    if (StateG == 0) return;
    if (DosSynchro) {
        /* Wait for the clock to step, so that the reading is taken just after it. */
        t1 = LocTime();
        while ((t2 = LocTime()) == t1)
            ;
    }
    if (GetStat(Pkt_Int, Ptoken, Phandle, &stat) != 0) {
        for (int i = 0; i < Nbr_Trace; i++) trace[i].status = -1;
        return;
    }
    for (int i = 0; i < Nbr_Trace; i++) {
        trace[i].status = 0;
        trace[i].Tact = DosSynchro ? t2 : t;
        switch (tType[i]) {
        case 0: trace[i].Lact = stat.packets_in; break;
        case 1: trace[i].Lact = stat.packets_out; break;
        case 2: trace[i].Lact = stat.bytes_in; break;
        default: trace[i].Lact = stat.bytes_out; break;
        }
    }
}

/* The most a counter can grow in a second, by tType (0, 1 frames; 2, 3 bytes): what a
   100 Gbit/s Ethernet link, the fastest this grapher is meant for, can carry: 148,809,524 of its
   shortest frames (64 bytes, plus 20 of preamble and gap) or 12.5 GB. The driver keeps the low
   32 bits of its counters, so a counter that falls may have wrapped: it is taken as a wrap,
   measured modulo 2^32, only when that difference stays within this over the reading's
   interval. A larger one is no traffic: the driver restarted, and the reading's rate is 0. */
static const std::uint64_t MaxRate[4] = {148809524ULL, 148809524ULL, 12500000000ULL,
                                         12500000000ULL};

std::int16_t ech_step(std::int16_t i, double *v, std::int16_t *base, std::int16_t *plot)
{
    TRACE *tr = &trace[i];
    std::uint32_t dt;
    std::uint64_t grew;
    int kind;

    *base = 0;
    *plot = 0;
    if (tr->status != 0) return 0;
    if (tr->mes < 3) tr->mes++;
    *v = (double)tr->Lact;
    if (tr->mode == 1 && tr->Vflag == 1) {
        dt = (tr->Tact >= tr->Tlast) ? tr->Tact - tr->Tlast : tr->Tact + ONE_DAY - tr->Tlast;
        /* The product is taken in 64 bits: a 32-bit one overflows above 4,294,967 counts per
           reading, an ordinary byte rate on a fast link. */
        grew = (std::uint32_t)(tr->Lact - tr->Llast);
        kind = (tType[i] >= 0 && tType[i] <= 2) ? tType[i] : 3;
        if (dt != 0 && (tr->Lact >= tr->Llast || grew * 1000u <= MaxRate[kind] * dt))
            *v = (double)(grew * 1000u / dt);
        else
            *v = 0.0;
    }
    if (tr->mes == 1) {
        if (tr->mode == 2) tr->min = *v;
        *base = 1;
    }
    if (tr->Vflag == 1 && (tr->mode != 1 || tr->mes == 3)) *plot = 1;
    return 1;
}

void ech_keep(std::int16_t i, double v, std::int16_t idt)
{
    TRACE *tr = &trace[i];
    tr->Llast = tr->Lact;
    tr->last_ind = (std::uint16_t)idt;
    tr->Dlast = v;
    tr->Vflag = 1;
    tr->Tlast = tr->Tact;
}
