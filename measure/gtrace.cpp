/* gtrace.c  The graph bitmap: frames and grids, labels, the traces and the scroll. */
#include "measure/gtrace.h"

#include "platform/dos/int86.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::int16_t bmPrintf(HDC hdc, HBITMAP hBitMap, std::int16_t x, std::int16_t y, std::int16_t mode,
                      const char *fmt, ...)
{
    char buf[200];
    va_list ap;
    int cnt;
    std::int16_t x0;
    HDC hdcMem;

    va_start(ap, fmt);
    cnt = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (cnt < 0) cnt = 0;
    if (cnt > (int)sizeof buf - 1) cnt = sizeof buf - 1;

    switch (mode) {
    case 0: x0 = (std::int16_t)(x - (cnt * xBmp) / 2); break;
    case 2: x0 = (std::int16_t)(x - cnt * xBmp); break;
    default: x0 = x; break;
    }
    hdcMem = CreateCompatibleDC(hdc);
    SelectObject(hdcMem, hBitMap);
    SelectObject(hdcMem, GetStockObject(SYSTEM_FIXED_FONT));
    TextOut(hdcMem, x0, y, buf, (INT)cnt);
    DeleteDC(hdcMem);
    return (std::int16_t)cnt;
}

/* The frame of a graph box and its grid, a tenth of the box apart, drawn in hdcMem. */
static void cadre(HDC hdcMem, std::int16_t xg, std::int16_t yg, std::int16_t wg, std::int16_t hg)
{
    Rectangle(hdcMem, xg, (INT)(yg - hg), (INT)(xg + wg), yg);
    for (int i = 0; i < wg; i += wg / 10) {
        MoveTo(hdcMem, (INT)(xg + i), yg);
        LineTo(hdcMem, (INT)(xg + i), (INT)(yg - hg));
    }
    for (int i = 0; i < hg; i += hg / 10) {
        MoveTo(hdcMem, xg, (INT)(yg - i));
        LineTo(hdcMem, (INT)(xg + wg), (INT)(yg - i));
    }
}

void initTable(HDC hdc, HBITMAP hBitMap, std::int16_t n, std::int16_t otx, std::int16_t oty,
               std::int16_t ogx, std::int16_t ogy, std::int16_t wt, std::int16_t ht,
               std::int16_t wg, std::int16_t hg, TRACE *tr)
{
    std::int16_t xc = otx, yc = (std::int16_t)(oty + ht), xg = ogx, yg = (std::int16_t)(ogy + hg);
    std::int16_t ch = yBmp, hch = (std::int16_t)(yBmp / 2), hhg;
    HDC hdcMem;

    hdcMem = CreateCompatibleDC(hdc);
    SelectObject(hdcMem, hBitMap);
    for (int i = 0; i < n; i++) {
        cadre(hdcMem, xg, yg, wg, hg);
        tr[i].xc = xc;
        tr[i].yc = yc;
        tr[i].xg = xg;
        tr[i].yg = yg;
        tr[i].ht = ht;
        tr[i].wt = wt;
        tr[i].hg = hg;
        tr[i].wg = wg;
        tr[i].last_ech = -1;
        std::memset(tr[i].fech, 0, sizeof tr[i].fech);
        tr[i].Vflag = 0;
        tr[i].mes = 0;
        tr[i].min = 0;
        yc = (std::int16_t)(yc + ht);
        yg = (std::int16_t)(yg + ht);
    }
    DeleteDC(hdcMem);

    for (int i = 0; i < n; i++) {
        TRACE *t = &tr[i];
        hhg = (std::int16_t)(t->hg / 2);
        bmPrintf(hdc, hBitMap, t->xg, (std::int16_t)(t->yg - hch), 2, "0.0");
        bmPrintf(hdc, hBitMap, t->xg, (std::int16_t)(t->yg - hhg - hch), 2, "0.5");
        bmPrintf(hdc, hBitMap, t->xg, (std::int16_t)(t->yg - t->hg - hch), 2, "1.0");
        bmPrintf(hdc, hBitMap, 0, (std::int16_t)(t->yg - t->hg - hch), 1, " %s", t->titre);
        bmPrintf(hdc, hBitMap, 0, (std::int16_t)(t->yg - t->hg - hch + ch), 1, "  Full Scale");
        bmPrintf(hdc, hBitMap, 0, (std::int16_t)(t->yg - t->hg - hch + 2 * ch), 1, " %#10.3le",
                 t->max);
        bmPrintf(hdc, hBitMap, 0, (std::int16_t)(t->yg - hch), 1,
                 t->mode == 1 ? "  [/second]" : "  [value]");
    }
}

void init_base(HDC hdc, HBITMAP hBitMap, double val, std::int16_t i)
{
    bmPrintf(hdc, hBitMap, trace[i].xg, (std::int16_t)(trace[i].yg - (3 * yBmp) / 2), 2,
             " Min %+#10.3e", val);
}

/* hh:mm:ss,cc from the DOS clock; each field zero-padded to two digits. Callers pass 20 bytes. */
void get_heure(char *ptr)
{
    union REGS r;
    std::memset(&r, 0, sizeof r);
    r.h.ah = 0x2C;
    int86(0x21, &r, &r);
    std::snprintf(ptr, 20, "%02lu:%02lu:%02lu,%02lu", (unsigned long)r.h.ch, (unsigned long)r.h.cl,
                  (unsigned long)r.h.dh, (unsigned long)r.h.dl);
}

std::int16_t NbrDigit(std::uint32_t n)
{
    std::int16_t d = 1;
    for (;;) {
        n = n / 10;
        if (n == 0) return d;
        d++;
    }
}

/* The wrap count of a normalised value and its fraction. A value past the 32-bit range
   (a full scale far below the counts) keeps the largest count and no fraction. */
static void wrap(double u, std::int32_t *k, double *f)
{
    if (!(u < 2147483647.0)) {
        *k = 2147483647;
        *f = 0;
        return;
    }
    *k = (std::int32_t)u;
    *f = u - *k;
}

void gplot(HDC hdc, HBITMAP hBitMap, std::int16_t x0, std::int16_t x1, double y0, double y1,
           std::int16_t ind)
{
    TRACE *t = &trace[ind];
    std::int32_t k0, k1;
    double f0, f1;
    int e, fifth, first, inbox;
    HDC hdcMem;
    HPEN hPen, hOld;

    if (y0 < 0) y0 = 0;
    if (y1 < 0) y1 = 0;
    wrap(y0, &k0, &f0);
    wrap(y1, &k1, &f1);
    if (k0 != k1) return;

    fifth = SizeX / 5;
    e = x1 / fifth;
    if (e < 0) e = 0;
    if (e > 4) e = 4;
    first = (t->fech[e] == 0 && e == 0);
    if (t->fech[e] == 0) {
        t->fech[e] = 1;
        t->zech[e] = k0;
    }
    /* A start column left of the box (a reading from before a scroll) is not drawn into the
       label column: neither the line nor its wrap count, which then waits for the next
       segment drawn. */
    inbox = x0 >= 0 && x0 < t->wg && x1 < t->wg;
    if (t->last_ech != k0 && (first || inbox)) {
        if (first)
            bmPrintf(hdc, hBitMap, 0, (std::int16_t)(t->yg - (5 * yBmp) / 2), 1, "  k= %ld",
                     (long)k0);
        else
            bmPrintf(hdc, hBitMap, (std::int16_t)(t->xg + x0 - NbrDigit((std::uint32_t)k0) * xBmp),
                     (std::int16_t)(t->yg - yBmp), 1, "%ld", (long)k0);
        t->last_ech = k0;
    }
    if (inbox) {
        hPen = CreatePen(PS_SOLID, t->W, RGB(t->R, t->G, t->B));
        hdcMem = CreateCompatibleDC(hdc);
        SelectObject(hdcMem, hBitMap);
        hOld = SelectObject(hdcMem, hPen);
        MoveTo(hdcMem, (INT)(t->xg + x0), (INT)(t->yg - (int)(t->hg * f0)));
        LineTo(hdcMem, (INT)(t->xg + x1), (INT)(t->yg - (int)(t->hg * f1)));
        SelectObject(hdcMem, hOld);
        DeleteDC(hdcMem);
        DeleteObject(hPen);
    }
}

void gdecale(HDC hdc, HBITMAP hBitmap, std::int16_t n, std::int16_t ref)
{
    BITMAP bm;
    HBITMAP hbm2;
    HDC hdcSrc, hdcNew;
    std::int16_t xg0 = trace[0].xg;

    GetObject(hBitmap, sizeof bm, &bm);
    hbm2 = CreateBitmap(bm.bmWidth, bm.bmHeight, bm.bmPlanes, bm.bmBitsPixel, nullptr);
    hdcNew = CreateCompatibleDC(hdc);
    SelectObject(hdcNew, hbm2);
    Rectangle(hdcNew, -1, -1, (INT)(bm.bmWidth + 1), (INT)(bm.bmHeight + 1));
    for (int i = 0; i < Nbr_Trace; i++)
        cadre(hdcNew, trace[i].xg, trace[i].yg, trace[i].wg, trace[i].hg);

    hdcSrc = CreateCompatibleDC(hdc);
    SelectObject(hdcSrc, hBitmap);
    BitBlt(hdcNew, (INT)(xg0 + 1), 0, (INT)(ref - n), bm.bmHeight, hdcSrc, (INT)(xg0 + n + 1), 0,
           SRCCOPY);
    BitBlt(hdcSrc, xg0, 0, SizeX, bm.bmHeight, hdcNew, xg0, 0, SRCCOPY);
    DeleteDC(hdcSrc);
    DeleteDC(hdcNew);
    DeleteObject(hbm2);
}

void gtrace(HDC hdc, HBITMAP hBitMap, std::int16_t *idt)
{
    double v;
    std::int16_t base, plot, n;
    char buf[20];
    TRACE *t;

    for (int i = 0; i < Nbr_Trace; i++) {
        t = &trace[i];
        if (!ech_step((std::int16_t)i, &v, &base, &plot)) continue;
        if (base) init_base(hdc, hBitMap, t->min, (std::int16_t)i);
        if (plot)
            gplot(hdc, hBitMap, (std::int16_t)t->last_ind, *idt, (t->Dlast - t->min) / t->max,
                  (v - t->min) / t->max, (std::int16_t)i);
        ech_keep((std::int16_t)i, v, *idt);
    }
    if (*idt % (SizeX / 5) == 0) {
        get_heure(buf);
        bmPrintf(hdc, hBitMap, (std::int16_t)(trace[0].xg + *idt), trace[Nbr_Trace - 1].yg, 1, "%s",
                 buf);
    }
    if (*idt == (SizeX * 19) / 20 - 1) {
        n = (std::int16_t)((SizeX * 4) / 10);
        gdecale(hdc, hBitMap, n, *idt);
        /* A column already left of the box stays there: taken back at every scroll of a long
           outage, it would wrap round into the box and draw a segment from columns never
           reached. */
        for (int i = 0; i < Nbr_Trace; i++)
            if ((std::int16_t)trace[i].last_ind >= 0)
                trace[i].last_ind = (std::uint16_t)(trace[i].last_ind - n);
        *idt = (std::int16_t)(*idt - n);
    }
    *idt = (std::int16_t)(*idt + 1);
}
