/* trafgram.c  The program's entry and its main window. */
#include "shell/trafgram.h"

std::uint16_t hwndHome = 0;
std::int16_t xBmp = 0, yBmp = 0;
char szAppName[9] = "Trafgram";
char padBuf[1000];
std::int16_t StateG = 0;
std::int16_t idt = 0;
