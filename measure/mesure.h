/* mesure.h  The trace table and the timing record; one reading of the counters per tick, and
   the sample value of each trace. */
#pragma once
#include <cstdint>

#define MAX_TRACE 10
#define ONE_DAY 86400000UL

typedef struct {
    std::int16_t xc, yc; /* label column's left edge, band's bottom edge */
    std::int16_t wt, ht; /* label column's width, band's height */
    std::int16_t xg, yg; /* graph box's left edge, and the row of a value of 0 */
    std::int16_t wg, hg; /* graph box's width (columns) and height (one full scale) */
    std::int16_t status; /* 0: this tick's reading is valid; -1: the fetch failed */
    std::int16_t mode;   /* 0 value, 1 per second, 2 value since the first reading */
    std::int16_t tech;   /* transform of the sample value: none */
    char fech[5];        /* per fifth of the width: a segment ended there */
    double zech[5];      /* per fifth: wrap count of its first segment */
    double min;          /* baseline */
    double max;          /* full scale, above 0 */
    double last_ech;     /* wrap count of the last wrap label; -1 after Start */
    std::int16_t k;
    std::uint32_t Tact, Tlast; /* time of the current and the previous reading, ms */
    char Vflag;                /* a previous reading exists since Start */
    char titre[80];
    std::uint32_t Lact, Llast; /* counter of the current and the previous reading */
    double Dlast;              /* sample value of the previous reading */
    double Dact;
    std::uint16_t last_ind; /* graph column of the previous reading */
    std::int16_t mes;       /* valid readings since Start: 1, 2, then 3 */
    std::int16_t W;         /* pen */
    unsigned char R, G, B;
} TRACE;

typedef struct {
    std::int16_t tmes;    /* sampling period, ms */
    std::int32_t tcumul;  /* ms of sampling since the last copy to the window; 32 bits, since
                             it must hold a refresh period plus a sampling period */
    std::int16_t tafi;    /* refresh period, ms */
    std::uint32_t Ttrace; /* sampling time since Start, ms, below one day */
} CHRONO;

extern TRACE trace[MAX_TRACE];
extern CHRONO chrono;

void iniMesure(void);
std::uint32_t LocTime(void);
void Mesure(std::uint32_t t);

/* The sample value step of trace i. 0: the trace is skipped this tick. 1: *v is its sample
   value, *base 1 when its Min label is due, *plot 1 when a segment from the previous sample
   is due. Then ech_keep makes this reading the previous one, at graph column idt. */
std::int16_t ech_step(std::int16_t i, double *v, std::int16_t *base, std::int16_t *plot);
void ech_keep(std::int16_t i, double v, std::int16_t idt);
