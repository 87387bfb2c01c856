/* dialogs.c  The Parameters dialog (driver, receive mode, channels, timing) and the
   Configuration dialog (plug vector, save). */
#include "settings/dialogs.h"

#include "bridge/pkt_wlib.h"
#include "measure/mesure.h"
#include "settings/inifile.h"
#include "shell/trafgram.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

std::int16_t Bprintf(HWND hDlg, std::int16_t nl, std::int16_t menu, const char *fmt, ...)
{
    char buf[1000];
    va_list ap;
    int n;
    HWND ctl;

    va_start(ap, fmt);
    n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) n = 0;
    if (n > (int)sizeof buf - 1) n = sizeof buf - 1;
    ctl = GetDlgItem(hDlg, (INT)(menu + nl));
    SendMessage(ctl, EM_SETSEL, 0, (LPARAM)MAKELONG(0, 0xFFFF));
    SendMessage(ctl, EM_REPLACESEL, 0, (LPARAM)buf);
    return (std::int16_t)n;
}

std::int16_t Bscanf(HWND hDlg, std::int16_t nl, std::int16_t menu, const char *fmt, ...)
{
    char buf[200];
    va_list ap;
    int n;

    buf[0] = 0;
    GetDlgItemText(hDlg, (INT)(menu + nl), buf, 200);
    va_start(ap, fmt);
    n = std::vsscanf(buf, fmt, ap);
    va_end(ap);
    return (std::int16_t)n;
}

/* Parameters: the channel controls, by channel: scale edit, mode list, name list. */
static const INT ChScale[4] = {106, 107, 122, 132};
static const INT ChMode[4] = {112, 113, 121, 131};
static const INT ChName[4] = {115, 116, 120, 130};
static const double ScaleCor[4] = {2000.0, 1250000.0, 2000.0, 1250000.0};

static std::int16_t select1 = 0;
static std::int16_t select2x[4] = {0, 0, 0, 0}; /* select21 .. select24: mode of each channel */
static std::int16_t select3x[4] = {0, 2, 1, 3}; /* select31 .. select34: counter of each channel */
static std::int16_t rxmode = 0;
static std::int16_t sync = 0;
static char tlist2[2][20] = {"Per Second", "Value"};
/* Room for every vector that start-up can find, not only twelve. */
static char tlist[32][20];

/* A period typed in an edit: the whole part, its low 16 bits; text that does not parse, or is
   not above 0, leaves the old value. */
static void period(HWND hDlg, INT id, std::int16_t *target)
{
    double d;
    if (Bscanf(hDlg, 0, (std::int16_t)id, "%lf", &d) > 0 && std::isfinite(d)) {
        double t = std::fmod(std::trunc(d), 65536.0);
        *target = (std::int16_t)(std::uint16_t)(std::int32_t)(t < 0 ? t + 65536.0 : t);
    }
}

static void parameters_ok(HWND hDlg)
{
    DosSynchro = sync;
    for (int k = 0; k < 4; k++) Bscanf(hDlg, 0, (std::int16_t)ChScale[k], "%lf", &trace[k].max);
    period(hDlg, 108, &chrono.tmes);
    period(hDlg, 109, &chrono.tafi);
    if (chrono.tmes < 20) chrono.tmes = 20;
    if (chrono.tafi < 100) chrono.tafi = 100;
    for (int k = 0; k < 4; k++)
        if (!(trace[k].max > 0)) trace[k].max = ScaleCor[k];
    for (int k = 0; k < 4; k++) {
        trace[k].mode = (std::int16_t)(select2x[k] + 1);
        std::strcpy(trace[k].titre, eName[select3x[k] & 3]);
        tType[k] = select3x[k];
    }
    if (select1 != Pkt_Index || rxmode != NewRecv || Pconnect == 0) {
        if (Pconnect) PktClose(Pkt_Int, Ptoken, Phandle, OldRecv);
        Pconnect = 0;
        Pkt_Index = select1;
        Pkt_Int = PktVect[Pkt_Index];
        NewRecv = rxmode;
        chrono.Ttrace = 0;
        chrono.tcumul = 0;
        if (PktOpen(Pkt_Int, &Ptoken, &Phandle, &NewRecv, &OldRecv))
            Pconnect = 1;
        else
            MessageBox(GetDlgItem(hDlg, 101), "PktOpen Failed !!!", "Trafgram", MB_ICONEXCLAMATION);
    }
    if (Pconnect) SendMessage(hwndHome, WM_PLOT_START, 0, 0);
}

BOOL ABOUTDLGPROC1(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    static const INT channels[12] = {132, 131, 130, 122, 121, 120, 107, 113, 116, 106, 112, 115};
    std::int16_t sel;

    switch (message) {
    case WM_INITDIALOG:
        for (INT id : channels) EnableWindow(GetDlgItem(hDlg, id), FALSE);
        for (int k = 3; k >= 0; k--)
            if (Nbr_Trace > k) {
                EnableWindow(GetDlgItem(hDlg, ChScale[k]), TRUE);
                EnableWindow(GetDlgItem(hDlg, ChMode[k]), TRUE);
                EnableWindow(GetDlgItem(hDlg, ChName[k]), TRUE);
            }
        for (int i = 0; i < nbVect && i < 32; i++) {
            std::snprintf(tlist[i], sizeof tlist[i], "Vector %2.2X", (std::uint16_t)PktVect[i]);
            SendMessage(GetDlgItem(hDlg, 101), CB_INSERTSTRING, (WPARAM)i, (LPARAM)tlist[i]);
        }
        for (int i = 0; i < 4; i++)
            for (int k = 0; k < 4; k++)
                SendMessage(GetDlgItem(hDlg, ChName[k]), CB_INSERTSTRING, (WPARAM)i,
                            (LPARAM)eName[i]);
        for (int i = 0; i < 2; i++)
            for (int k = 0; k < 4; k++)
                SendMessage(GetDlgItem(hDlg, ChMode[k]), CB_INSERTSTRING, (WPARAM)i,
                            (LPARAM)tlist2[i]);
        select1 = Pkt_Index;
        SendMessage(GetDlgItem(hDlg, 101), CB_SETCURSEL, (WPARAM)select1, 0);
        for (int k = 0; k < 4; k++)
            SendMessage(GetDlgItem(hDlg, ChMode[k]), CB_SETCURSEL, (WPARAM)select2x[k], 0);
        for (int k = 0; k < 4; k++)
            SendMessage(GetDlgItem(hDlg, ChName[k]), CB_SETCURSEL, (WPARAM)select3x[k], 0);
        rxmode = NewRecv;
        if (Pconnect == 0)
            SendMessage(GetDlgItem(hDlg, 105), BM_SETCHECK, 1, 0);
        else if (NewRecv < 0)
            SendMessage(GetDlgItem(hDlg, 103), BM_SETCHECK, 1, 0);
        else if (NewRecv == 6)
            SendMessage(GetDlgItem(hDlg, 105), BM_SETCHECK, 1, 0);
        else
            SendMessage(GetDlgItem(hDlg, 104), BM_SETCHECK, 1, 0);
        SendMessage(GetDlgItem(hDlg, DosSynchro ? 111 : 110), BM_SETCHECK, 1, 0);
        for (int k = 0; k < 4; k++)
            Bprintf(hDlg, 0, (std::int16_t)ChScale[k], "%#9.2le", trace[k].max);
        /* At least three digits, zero-padded. */
        Bprintf(hDlg, 0, 108, "%03lu", (unsigned long)(std::uint32_t)(std::int32_t)chrono.tmes);
        Bprintf(hDlg, 0, 109, "%03lu", (unsigned long)(std::uint32_t)(std::int32_t)chrono.tafi);
        sync = DosSynchro;
        return TRUE;

    case WM_COMMAND:
        switch (wParam) {
        case IDOK:
            parameters_ok(hDlg);
            EndDialog(hDlg, 0);
            return TRUE;
        case IDCANCEL: EndDialog(hDlg, 0); return TRUE;
        case 103: rxmode = -1; return TRUE;
        case 104: rxmode = 5; return TRUE;
        case 105: rxmode = 6; return TRUE;
        case 110: sync = 0; return TRUE;
        case 111: sync = 1; return TRUE;
        }
        for (int k = -1; k < 8; k++) {
            INT id = k < 0 ? 101 : k < 4 ? ChMode[k] : ChName[k - 4];
            if ((INT)wParam != id) continue;
            sel = (std::int16_t)SendMessage(GetDlgItem(hDlg, id), CB_GETCURSEL, 0, 0);
            if (sel >= 0 && HIWORD(lParam) == CBN_SELCHANGE) {
                if (k < 0)
                    select1 = sel;
                else if (k < 4)
                    select2x[k] = sel;
                else
                    select3x[k - 4] = sel;
            }
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

BOOL ABOUTDLGPROC2(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    static std::int16_t select1 = 0;
    static char tlist[32][5];
    std::int16_t sel;
    unsigned long v;

    switch (message) {
    case WM_INITDIALOG:
        for (int i = 0; i < 32; i++) {
            std::snprintf(tlist[i], sizeof tlist[i], "%2.2X", 0x60 + i);
            SendMessage(GetDlgItem(hDlg, 101), LB_INSERTSTRING, (WPARAM)i, (LPARAM)tlist[i]);
        }
        select1 = (std::int16_t)(PlugVector - 0x60);
        if (select1 >= 0 && select1 <= 31)
            SendMessage(GetDlgItem(hDlg, 101), LB_SETCURSEL, (WPARAM)select1, 0);
        Bprintf(hDlg, 0, 102, "%2.2X", (std::uint16_t)PlugVector);
        return TRUE;

    case WM_COMMAND:
        switch (wParam) {
        case 1:
            if (Bscanf(hDlg, 0, 102, "%lx", &v) == 1) PlugVector = (std::int16_t)(std::uint16_t)v;
            saveini();
            EndDialog(hDlg, 0);
            return TRUE;
        case 2: EndDialog(hDlg, 0); return TRUE;
        case 101:
            sel = (std::int16_t)SendMessage(GetDlgItem(hDlg, 101), LB_GETCURSEL, 0, 0);
            if (sel >= 0 && HIWORD(lParam) == LBN_SELCHANGE) {
                select1 = sel;
                Bprintf(hDlg, 0, 102, "%s", tlist[select1]);
            }
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}
