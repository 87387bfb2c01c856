/* gtrace.h  Everything drawn into the graph bitmap: frames, labels, traces, scrolling. */
#pragma once
#include "measure/mesure.h"
#include "platform/win/gdi.h"

#include <cstdint>

std::int16_t bmPrintf(HDC hdc, HBITMAP hBitMap, std::int16_t x, std::int16_t y, std::int16_t mode,
                      const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 6, 7)))
#endif
    ;
void initTable(HDC hdc, HBITMAP hBitMap, std::int16_t n, std::int16_t otx, std::int16_t oty,
               std::int16_t ogx, std::int16_t ogy, std::int16_t wt, std::int16_t ht,
               std::int16_t wg, std::int16_t hg, TRACE *tr);
void init_base(HDC hdc, HBITMAP hBitMap, double val, std::int16_t i);
void get_heure(char *ptr);
void gtrace(HDC hdc, HBITMAP hBitMap, std::int16_t *idt);
void gplot(HDC hdc, HBITMAP hBitMap, std::int16_t x0, std::int16_t x1, double y0, double y1,
           std::int16_t ind);
std::int16_t NbrDigit(std::uint32_t n);
void gdecale(HDC hdc, HBITMAP hBitmap, std::int16_t n, std::int16_t ref);
