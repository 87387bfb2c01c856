/* trafgram.c  The program's entry, its main window, the plot timer, painting and scrolling. */
#include "shell/trafgram.h"

#include "bridge/pkt_wlib.h"
#include "measure/gtrace.h"
#include "measure/mesure.h"
#include "settings/dialogs.h"
#include "settings/inifile.h"

#include <cstdarg>
#include <cstdio>

HWND hwndHome = 0;
std::int16_t xBmp = 0, yBmp = 0;
char szAppName[9] = "Trafgram";
char padBuf[1000];
std::int16_t StateG = 0;

HBITMAP hBitMap = 0;
std::int16_t maxgx, maxgy, ofx, ofy, cxClient, cyClient;
std::int16_t nHscrollPos, nHscrollMax, nVscrollPos, nVscrollMax, nHscrollInc, nVscrollInc;
UINT TimerId = 0;
std::int16_t idt = 0;
static HINSTANCE hInstance;
static FARPROC lpfnAboutDlgProc1;

#define BANNER "Trafgram, version 1.0\nTraffic grapher for packet drivers, by the Trafgram team\n"

/* printf into the shared buffer; the text is cut at the buffer's end. */
char *Sprintf(const char *fmt, ...)
{
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = std::vsnprintf(padBuf, sizeof padBuf, fmt, ap);
    va_end(ap);
    if (n < 0) n = 0;
    if (n > (int)sizeof padBuf - 1) n = sizeof padBuf - 1;
    padBuf[n] = 0;
    return padBuf;
}

std::int16_t WINMAIN(HINSTANCE hInst, HINSTANCE hPrevInstance, LPSTR lpszCmdLine,
                     std::int16_t nCmdShow)
{
    HWND hwnd;
    MSG msg;
    WNDCLASS wndclass;
    HDC hdc;
    TEXTMETRIC tm;
    std::int16_t ovx, ovy;
    std::uint16_t w, h;
    static const UINT grey[] = {IDM_START, IDM_HOLD, IDM_CONTINUE, IDM_PARAMETERS, IDM_READ};

    (void)lpszCmdLine;
    if (!hPrevInstance) {
        wndclass.style = CS_HREDRAW | CS_VREDRAW;
        wndclass.lpfnWndProc = WNDPROC;
        wndclass.cbClsExtra = 0;
        wndclass.cbWndExtra = 0;
        wndclass.hInstance = hInst;
        wndclass.hIcon = LoadIcon(hInst, "ICON_1");
        wndclass.hCursor = LoadCursor(0, IDC_ARROW);
        wndclass.hbrBackground = GetStockObject(WHITE_BRUSH);
        wndclass.lpszMenuName = "MENU_1";
        wndclass.lpszClassName = szAppName;
        RegisterClass(&wndclass);
    }

    hdc = GetDC(GetDesktopWindow());
    SelectObject(hdc, GetStockObject(SYSTEM_FIXED_FONT));
    GetTextMetrics(hdc, &tm);
    xBmp = tm.tmAveCharWidth;
    yBmp = tm.tmHeight;
    ReleaseDC(GetDesktopWindow(), hdc);

    ovy = (std::int16_t)(GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) +
                         GetSystemMetrics(SM_CYMENU) + (GetSystemMetrics(SM_CYVTHUMB) - 1) +
                         GetSystemMetrics(SM_CYFRAME));
    ovx = (std::int16_t)(GetSystemMetrics(SM_CXFRAME) + (GetSystemMetrics(SM_CXHTHUMB) - 1) +
                         GetSystemMetrics(SM_CXFRAME));

    PlugVector = 0x6A;
    iniMesure();
    readini();

    w = (std::uint16_t)(SGX + ovx - 1);
    if (w >= (std::uint16_t)GetSystemMetrics(SM_CXSCREEN))
        w = (std::uint16_t)GetSystemMetrics(SM_CXSCREEN);
    h = (std::uint16_t)(SGY + ovy - 1);
    if (h >= (std::uint16_t)GetSystemMetrics(SM_CYSCREEN))
        h = (std::uint16_t)GetSystemMetrics(SM_CYSCREEN);

    hwnd = CreateWindow(szAppName, szAppName, WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL,
                        CW_USEDEFAULT, CW_USEDEFAULT, (INT)w, (INT)h, 0, 0, hInst, nullptr);
    hwndHome = hwnd;
    /* Without a window no quit message would ever come. */
    if (!hwnd) return 0;
    ShowWindow(hwnd, nCmdShow);
    UpdateWindow(hwnd);

    for (UINT id : grey) EnableMenuItem(GetMenu(hwnd), id, MF_GRAYED);

    if (GetToken(&Ptoken) == 0) {
        MessageBox(hwnd,
                   Sprintf(BANNER
                           "Lanhook not found at %4.4X\nCheck that Lanhook.exe has been installed\n"
                           "Under dos lanhook Vector_Number",
                           (std::uint16_t)PlugVector),
                   szAppName, MB_ICONEXCLAMATION);
    } else {
        FreeToken(Ptoken);
        nbVect = 0;
        for (std::int16_t v = 0x60; v <= 0x7E; v++)
            if (CheckVecteur(v) == 1) PktVect[nbVect++] = v;
        if (nbVect == 0) {
            MessageBox(hwnd, BANNER "No Packet Driver Found !!!", szAppName, MB_ICONEXCLAMATION);
        } else {
            for (UINT id : grey) EnableMenuItem(GetMenu(hwnd), id, MF_ENABLED);
            Pconnect = 0;
            Pkt_Index = 0;
            Pkt_Int = PktVect[0];
            NewRecv = 6;
            MessageBox(hwnd,
                       Sprintf(BANNER "%d Packet Vector Found\nGoto Select/parameters for plotting",
                               nbVect),
                       szAppName, MB_ICONINFORMATION);
        }
    }

    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    if (Pconnect) PktClose(Pkt_Int, Ptoken, Phandle, OldRecv);
    return (std::int16_t)msg.wParam;
}

void DrawBitMap(HDC hdc, HBITMAP hBitmap, std::int16_t xStart, std::int16_t yStart,
                std::int16_t xSrc, std::int16_t ySrc)
{
    BITMAP bm;
    HDC hdcMem;
    POINT ptSize, ptOrg;

    hdcMem = CreateCompatibleDC(hdc);
    SelectObject(hdcMem, hBitmap);
    SetMapMode(hdcMem, GetMapMode(hdc));
    GetObject(hBitmap, sizeof bm, &bm);
    ptSize.x = bm.bmWidth;
    ptSize.y = bm.bmHeight;
    DPtoLP(hdc, &ptSize, 1);
    ptOrg.x = xSrc;
    ptOrg.y = ySrc;
    DPtoLP(hdcMem, &ptOrg, 1);
    BitBlt(hdc, xStart, yStart, ptSize.x, ptSize.y, hdcMem, ptOrg.x, ptOrg.y, SRCCOPY);
    DeleteDC(hdcMem);
}

static void bitmap_size(void)
{
    maxgx = (std::int16_t)(15 * xBmp + SizeX + 1);
    maxgy = (std::int16_t)((2 * yBmp + SizeY) * Nbr_Trace + 1);
}

static void not_connected(HWND hwnd)
{
    MessageBox(hwnd, Sprintf("Not Connected !!!\n"), szAppName, MB_ICONINFORMATION);
}

static void statistics_box(HWND hwnd)
{
    struct statistics stat;
    char buft[20];
    std::int16_t err = GetStat(Pkt_Int, Ptoken, Phandle, &stat);
    get_heure(buft);
    if (err != 0) /* The record was not filled: say so rather than show what it held. */
        MessageBox(hwnd,
                   Sprintf("Time %s\nVector %4.4X\nCounters unavailable (error %4.4X)\n", buft,
                           (std::uint16_t)Pkt_Int, (std::uint16_t)err),
                   "Statistics", MB_ICONINFORMATION);
    else
        MessageBox(
            hwnd,
            Sprintf("Time %s\nVector %4.4X\nPackets Received %lu\nPackets Sent %lu\nBytes Received "
                    "%lu\nBytes Sent %lu\nErrors In %lu\nErrors Out %lu\nPackets Lost %lu\n",
                    buft, (std::uint16_t)Pkt_Int, (unsigned long)stat.packets_in,
                    (unsigned long)stat.packets_out, (unsigned long)stat.bytes_in,
                    (unsigned long)stat.bytes_out, (unsigned long)stat.errors_in,
                    (unsigned long)stat.errors_out, (unsigned long)stat.packets_lost),
            "Statistics", MB_ICONINFORMATION);
}

static void run_dialog(HWND hwnd, const char *name, DLGPROCFN proc)
{
    std::int16_t rep;
    lpfnAboutDlgProc1 = MakeProcInstance((FARPROC)proc, hInstance);
    rep = DialogBox(hInstance, name, hwnd, lpfnAboutDlgProc1);
    if (rep != -1) FreeProcInstance(lpfnAboutDlgProc1);
}

static void plot_start(HWND hwnd)
{
    HDC hdc, hdcMem;

    InvalidateRect(hwnd, nullptr, FALSE);
    StateG = 0;
    idt = 0;
    chrono.tcumul = 0;
    chrono.Ttrace = 0;
    if (TimerId) {
        KillTimer(hwnd, 1);
        TimerId = 0;
    }
    if (hBitMap) DeleteObject(hBitMap);
    TimerId = SetTimer(hwnd, 1, (UINT)chrono.tmes, nullptr);
    hdc = GetDC(hwnd);
    SetMapMode(hdc, MM_TEXT);
    bitmap_size();
    hBitMap = CreateCompatibleBitmap(hdc, maxgx, maxgy);
    hdcMem = CreateCompatibleDC(hdc);
    SelectObject(hdcMem, hBitMap);
    Rectangle(hdcMem, -1, -1, (INT)(maxgx + 1), (INT)(maxgy + 1));
    DeleteDC(hdcMem);
    initTable(hdc, hBitMap, Nbr_Trace, 0, 0, (std::int16_t)(15 * xBmp), yBmp,
              (std::int16_t)(15 * xBmp), (std::int16_t)(2 * yBmp + SizeY), SizeX, SizeY, trace);
    ReleaseDC(hwnd, hdc);
    StateG = 1;
}

/* One scroll bar: clamp the step to the range and move. */
static void scroll(HWND hwnd, INT bar, std::int16_t *pos, std::int16_t max, std::int16_t *of,
                   std::int16_t *step)
{
    if (*step > max - *pos) *step = (std::int16_t)(max - *pos);
    if (*step < -*pos) *step = (std::int16_t)(-*pos);
    if (*step != 0) {
        *pos = (std::int16_t)(*pos + *step);
        *of = *pos;
        SetScrollPos(hwnd, bar, *pos, TRUE);
        InvalidateRect(hwnd, nullptr, FALSE);
    }
}

LRESULT WNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    HDC hdc;
    PAINTSTRUCT ps;
    TEXTMETRIC tm;
    std::int16_t thumb;

    switch (message) {
    case WM_CREATE:
        hdc = GetDC(hwnd);
        SelectObject(hdc, GetStockObject(SYSTEM_FIXED_FONT));
        GetTextMetrics(hdc, &tm);
        xBmp = tm.tmAveCharWidth;
        yBmp = tm.tmHeight;
        ReleaseDC(hwnd, hdc);
        maxgx = SGX;
        maxgy = SGY;
        hInstance = ((CREATESTRUCT *)lParam)->hInstance;
        return 0;

    case WM_SIZE:
        InvalidateRect(hwnd, nullptr, FALSE);
        cxClient = (std::int16_t)LOWORD(lParam);
        cyClient = (std::int16_t)HIWORD(lParam);
        ofx = nHscrollPos = 0;
        ofy = nVscrollPos = 0;
        bitmap_size();
        nVscrollMax = (std::int16_t)(maxgy - cyClient > 0 ? maxgy - cyClient : 0);
        SetScrollRange(hwnd, SB_VERT, 0, nVscrollMax, FALSE);
        SetScrollPos(hwnd, SB_VERT, 0, TRUE);
        nHscrollMax = (std::int16_t)(maxgx - cxClient > 0 ? maxgx - cxClient : 0);
        SetScrollRange(hwnd, SB_HORZ, 0, nHscrollMax, FALSE);
        SetScrollPos(hwnd, SB_HORZ, 0, TRUE);
        return 0;

    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_USER: return 0;

    case WM_PAINT:
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        if (ofx < maxgx && ofy < maxgy) {
            hdc = GetDC(hwnd);
            if (hBitMap) DrawBitMap(hdc, hBitMap, 0, 0, ofx, ofy);
            ReleaseDC(hwnd, hdc);
        }
        return 0;

    case WM_VSCROLL:
        thumb = (std::int16_t)LOWORD(lParam);
        switch (wParam) {
        case SB_LINEUP: nVscrollInc = -1; break;
        case SB_LINEDOWN: nVscrollInc = 1; break;
        case SB_PAGEUP: nVscrollInc = (std::int16_t) - (cyClient > 1 ? cyClient : 1); break;
        case SB_PAGEDOWN: nVscrollInc = (std::int16_t)(cyClient > 1 ? cyClient : 1); break;
        case SB_THUMBTRACK: nVscrollInc = (std::int16_t)(thumb - nVscrollPos); break;
        case SB_TOP: nVscrollInc = (std::int16_t)-nVscrollPos; break;
        case SB_BOTTOM: nVscrollInc = (std::int16_t)(nVscrollMax - nVscrollPos); break;
        default: nVscrollInc = 0; break;
        }
        scroll(hwnd, SB_VERT, &nVscrollPos, nVscrollMax, &ofy, &nVscrollInc);
        return 0;

    case WM_HSCROLL:
        thumb = (std::int16_t)LOWORD(lParam);
        switch (wParam) {
        case SB_LINEUP: nHscrollInc = -1; break;
        case SB_LINEDOWN: nHscrollInc = 1; break;
        case SB_PAGEUP: nHscrollInc = -8; break;
        case SB_PAGEDOWN: nHscrollInc = 8; break;
        case SB_THUMBPOSITION: nHscrollInc = (std::int16_t)(thumb - nHscrollPos); break;
        default: nHscrollInc = 0; break;
        }
        scroll(hwnd, SB_HORZ, &nHscrollPos, nHscrollMax, &ofx, &nHscrollInc);
        return 0;

    case WM_COMMAND:
        switch (wParam) {
        case IDM_START:
        case IDM_HOLD:
        case IDM_CONTINUE:
            if (Pconnect)
                SendMessage(hwnd, (UINT)(WM_PLOT_START + (wParam - IDM_START)), 0, 0);
            else
                not_connected(hwnd);
            break;
        case IDM_PARAMETERS: run_dialog(hwnd, "DIALOG_1", ABOUTDLGPROC1); break;
        case IDM_SAVE: run_dialog(hwnd, "DIALOG_2", ABOUTDLGPROC2); break;
        case IDM_READ:
            if (Pconnect)
                statistics_box(hwnd);
            else
                not_connected(hwnd);
            break;
        case IDM_HELP: WinHelp(hwnd, "trafgram.hlp", HELP_INDEX, 0); break;
        }
        return 0;

    case WM_TIMER:
        if (wParam != 1 || StateG == 0) return 0;
        hdc = GetDC(hwnd);
        chrono.tcumul += chrono.tmes;
        chrono.Ttrace += (std::uint32_t)(std::int32_t)chrono.tmes;
        if (chrono.Ttrace >= ONE_DAY) chrono.Ttrace -= ONE_DAY;
        Mesure(chrono.Ttrace);
        if (hBitMap) gtrace(hdc, hBitMap, &idt);
        if (chrono.tcumul >= chrono.tafi) {
            chrono.tcumul = 0;
            if (ofx < maxgx && ofy < maxgy && hBitMap) DrawBitMap(hdc, hBitMap, 0, 0, ofx, ofy);
        }
        ReleaseDC(hwnd, hdc);
        return 0;

    case WM_PLOT_START: plot_start(hwnd); return 0;
    case WM_PLOT_HOLD: StateG = 0; return 0;
    case WM_PLOT_CONTINUE:
        if (TimerId) StateG = 1;
        return 0;

    case WM_DESTROY:
        if (hBitMap) {
            DeleteObject(hBitMap);
            hBitMap = 0;
        }
        if (TimerId) {
            KillTimer(hwnd, 1);
            TimerId = 0;
        }
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}
