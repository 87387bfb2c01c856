/* inifile.c  Settings, read from and saved to the profile file. */
#include "settings/inifile.h"

#include "bridge/pkt_wlib.h"
#include "measure/mesure.h"
#include "platform/win/profile.h"
#include "shell/trafgram.h"

#include <cstdio>

std::int16_t DosSynchro = 1;
std::int16_t SizeX = 500;
std::int16_t SizeY = 100;
std::int16_t Nbr_Trace = 2;
std::int16_t SGX = 0, SGY = 0;
char eName[4][20] = {"Rx_Frames", "Tx_Frames", "Rx_Bytes", "Tx_Bytes"};
std::int16_t tType[4] = {0, 2, 1, 3};

#define MIN_SIZE 10
#define MAX_COORD 32767
#define MAX_PIXELS 16777216L /* the largest bitmap the GDI makes */

static const char *ScaleKey[4] = {"Scale01", "Scale02", "Scale03", "Scale04"};
static const char *ScaleDef[4] = {"2000.0", "1.25e6", "2000.0", "1.25e6"};
static const double ScaleCor[4] = {2000.0, 1250000.0, 2000.0, 1250000.0};

/* The graph must be drawable: at least a grid step a box, every coordinate of the bitmap
   within 16 bits, and the bitmap itself one the GDI can make. */
static void fit_graph(void)
{
    long room;

    if (Nbr_Trace < 1) Nbr_Trace = 1;
    if (Nbr_Trace > 4) Nbr_Trace = 4;
    if (SizeX < MIN_SIZE) SizeX = MIN_SIZE;
    if (SizeY < MIN_SIZE) SizeY = MIN_SIZE;
    room = MAX_COORD - 15L * xBmp - 1;
    if (SizeX > room) SizeX = (std::int16_t)(room < MIN_SIZE ? MIN_SIZE : room);
    room = (MAX_COORD - 1) / Nbr_Trace - 2L * yBmp;
    if (SizeY > room) SizeY = (std::int16_t)(room < MIN_SIZE ? MIN_SIZE : room);
    /* Nor more pixels than the GDI gives one bitmap: the larger of the two sizes gives way,
       a pixel at a time, so that the graph keeps its shape as far as it can. */
    while ((15L * xBmp + SizeX + 1) * ((2L * yBmp + SizeY) * Nbr_Trace + 1) > MAX_PIXELS &&
           (SizeX > MIN_SIZE || SizeY > MIN_SIZE)) {
        if (SizeX >= SizeY && SizeX > MIN_SIZE)
            SizeX--;
        else
            SizeY--;
    }
}

std::int16_t readini(void)
{
    char def[20];
    char buf[200];
    unsigned long vect;

    std::snprintf(def, sizeof def, "%x", (std::uint16_t)PlugVector);
    GetPrivateProfileString(INI_SECTION, "Vector", def, buf, 80, INI_FILE);
    if (std::sscanf(buf, "%lx", &vect) == 1) PlugVector = (std::int16_t)(std::uint16_t)vect;

    /* The whole buffer: an earlier Save wrote "%lf" of a large scale past 79 characters. */
    for (int i = 0; i < 4; i++) {
        GetPrivateProfileString(INI_SECTION, ScaleKey[i], ScaleDef[i], buf, sizeof buf, INI_FILE);
        std::sscanf(buf, "%lf", &trace[i].max);
    }

    DosSynchro = (std::int16_t)GetPrivateProfileInt(INI_SECTION, "DosSynchro", 1, INI_FILE);
    chrono.tmes = (std::int16_t)GetPrivateProfileInt(INI_SECTION, "SamplingTime", 100, INI_FILE);
    chrono.tafi = (std::int16_t)GetPrivateProfileInt(INI_SECTION, "RefreshTime", 1000, INI_FILE);
    SizeX = (std::int16_t)GetPrivateProfileInt(INI_SECTION, "SizeX", 500, INI_FILE);
    SizeY = (std::int16_t)GetPrivateProfileInt(INI_SECTION, "SizeY", 100, INI_FILE);
    Nbr_Trace = (std::int16_t)GetPrivateProfileInt(INI_SECTION, "NbrTrace", 2, INI_FILE);

    if (chrono.tmes < 20) chrono.tmes = 20;
    if (chrono.tafi < 100) chrono.tafi = 100;
    for (int i = 0; i < 4; i++)
        if (!(trace[i].max > 0)) trace[i].max = ScaleCor[i]; /* a NaN is not above 0 either */
    if (SizeX <= 0) SizeX = 500;
    if (SizeY <= 0) SizeY = 100;
    fit_graph();

    SGX = (std::int16_t)(15 * xBmp + SizeX + 1);
    SGY = (std::int16_t)((2 * yBmp + SizeY) * Nbr_Trace + 1);
    return 0;
}

#define SCALE_TEXT 80 /* the size a value is read with elsewhere: a scale fits within it */

/* A scale in "%lf" where that reads back as the same value within SCALE_TEXT, otherwise in the
   shortest form that does ("%lf" loses what lies below a millionth, and makes a large value
   too long to read back). */
static void put_scale(char *buf, int size, double v)
{
    double back;
    int n, prec;

    n = std::snprintf(buf, (std::size_t)size, "%lf", v);
    if (n > 0 && n < SCALE_TEXT && n < size && std::sscanf(buf, "%lf", &back) == 1 && back == v)
        return;
    for (prec = 1; prec <= 17; prec++) {
        std::snprintf(buf, (std::size_t)size, "%.*g", prec, v);
        if (std::sscanf(buf, "%lf", &back) == 1 && back == v) return;
    }
}

std::int16_t saveini(void)
{
    char buf[200];

    std::snprintf(buf, sizeof buf, "%x", (std::uint16_t)PlugVector);
    WritePrivateProfileString(INI_SECTION, "Vector", buf, INI_FILE);
    for (int i = 0; i < 4; i++) {
        put_scale(buf, sizeof buf, trace[i].max);
        WritePrivateProfileString(INI_SECTION, ScaleKey[i], buf, INI_FILE);
    }
    std::snprintf(buf, sizeof buf, "%u", (std::uint16_t)DosSynchro);
    WritePrivateProfileString(INI_SECTION, "DosSynchro", buf, INI_FILE);
    std::snprintf(buf, sizeof buf, "%u", (std::uint16_t)chrono.tmes);
    WritePrivateProfileString(INI_SECTION, "SamplingTime", buf, INI_FILE);
    std::snprintf(buf, sizeof buf, "%u", (std::uint16_t)chrono.tafi);
    WritePrivateProfileString(INI_SECTION, "RefreshTime", buf, INI_FILE);
    std::snprintf(buf, sizeof buf, "%u", (std::uint16_t)SizeX);
    WritePrivateProfileString(INI_SECTION, "SizeX", buf, INI_FILE);
    std::snprintf(buf, sizeof buf, "%u", (std::uint16_t)SizeY);
    WritePrivateProfileString(INI_SECTION, "SizeY", buf, INI_FILE);
    std::snprintf(buf, sizeof buf, "%u", (std::uint16_t)Nbr_Trace);
    WritePrivateProfileString(INI_SECTION, "NbrTrace", buf, INI_FILE);
    return 0;
}
