/* inifile.h  The settings and the profile file ".\trafgram.ini" that keeps them. */
#pragma once
#include <cstdint>

#define INI_FILE ".\\trafgram.ini"
#define INI_SECTION "Trafgram"

extern std::int16_t DosSynchro; /* 1: samples are timed by the DOS clock */
extern std::int16_t SizeX;      /* graph box width, pixels */
extern std::int16_t SizeY;      /* graph box height, pixels */
extern std::int16_t Nbr_Trace;  /* traces shown, 1 to 4 */
extern std::int16_t SGX, SGY;   /* size of the whole graph */
extern char eName[4][20];       /* counter names, by counter type */
extern std::int16_t tType[4];   /* counter type of each channel */

std::int16_t readini(void);
std::int16_t saveini(void);
