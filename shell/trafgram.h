/* trafgram.h  The main module: the program's entry, the main window and its globals. */
#pragma once
#include <cstdint>

extern std::uint16_t hwndHome;  /* the main window */
extern std::int16_t xBmp, yBmp; /* character cell of the system fixed-pitch font */
extern char szAppName[9];
extern char padBuf[1000];
extern std::int16_t StateG;     /* 1 while ticks sample and draw */
extern std::int16_t idt;        /* the current graph column */
