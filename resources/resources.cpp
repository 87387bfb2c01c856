/* resources.c  The menu, the two dialog templates and the icon, as the resource compiler
   would lay them out. */
#include "resources/resources.h"

#include "platform/win/user.h"

/* MENU_1: four popups of plot and settings commands and the help. */
static const MENUITEMRES Menu1[] = {
    {MF_POPUP, 0, "Plot Control"},
    {0, 101, "Start"},
    {0, 102, "Hold"},
    {MF_END, 103, "Continue"},
    {MF_POPUP, 0, "Select"},
    {MF_END, 104, "Parameters"},
    {MF_POPUP, 0, "Configuration File"},
    {MF_END, 105, "Save"},
    {MF_POPUP, 0, "Statistics"},
    {MF_END, 106, "Read"},
    {MF_POPUP | MF_END, 0, "Help"},
    {MF_END, 107, "Show"},
};

static const MENURES Menus[] = {
    {"MENU_1", Menu1, sizeof Menu1 / sizeof Menu1[0]},
};

#define DLGSTYLE (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME) /* 0x80C80080 */
#define CHILD (WS_CHILD | WS_VISIBLE)
#define PUSH (CHILD | WS_TABSTOP | BS_PUSHBUTTON)
#define RADIO (CHILD | BS_AUTORADIOBUTTON)
#define FIRSTRADIO (RADIO | WS_GROUP | WS_TABSTOP)
#define EDIT (CHILD | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL)
#define DROPLIST (CHILD | WS_TABSTOP | CBS_DROPDOWNLIST)
#define LTEXT (CHILD | SS_LEFT)
#define FRAME (CHILD | SS_BLACKFRAME)

/* DIALOG_1 "Parameters": the driver, receive mode, synchronisation, timing and the four
   channels. Interactive controls in tab order, then the texts and frames by group. */
static const DLGITEMRES Dialog1Items[] = {
    /* id, class, text, x, y, cx, cy (dialog units), style */
    {2, "BUTTON", "Cancel", 5, 60, 24, 14, PUSH},
    {1, "BUTTON", "OK", 40, 60, 24, 14, PUSH},
    {103, "BUTTON", "&Not Modifed", 76, 21, 60, 12, FIRSTRADIO},
    {104, "BUTTON", "&Local and Broadcast", 75, 35, 80, 12, RADIO},
    {105, "BUTTON", "&All frames (default)", 75, 50, 70, 12, RADIO},
    {106, "EDIT", "", 50, 125, 38, 12, EDIT},
    {108, "EDIT", "100", 170, 30, 20, 12, EDIT},
    {109, "EDIT", "1000", 170, 55, 20, 12, EDIT},
    {101, "COMBOBOX", "", 10, 15, 49, 45, DROPLIST},
    {110, "BUTTON", "&Win Synchro", 6, 30, 60, 12, FIRSTRADIO},
    {111, "BUTTON", "&Dos Synchro", 5, 45, 60, 12, RADIO},
    {112, "COMBOBOX", "", 40, 110, 50, 33, DROPLIST},
    {115, "COMBOBOX", "", 40, 95, 50, 50, DROPLIST},
    {107, "EDIT", "", 50, 190, 38, 12, EDIT},
    {113, "COMBOBOX", "", 40, 175, 50, 33, DROPLIST},
    {116, "COMBOBOX", "", 40, 160, 50, 50, DROPLIST},
    {122, "EDIT", "", 145, 126, 38, 12, EDIT},
    {121, "COMBOBOX", "", 135, 111, 50, 33, DROPLIST},
    {120, "COMBOBOX", "", 135, 96, 50, 50, DROPLIST},
    {132, "EDIT", "", 145, 190, 38, 12, EDIT},
    {131, "COMBOBOX", "", 135, 175, 50, 33, DROPLIST},
    {130, "COMBOBOX", "", 135, 160, 50, 50, DROPLIST},
    /* Packet driver */
    {-1, "STATIC", "Packet Driver", 10, 5, 50, 8, LTEXT},
    /* Receiver mode */
    {-1, "STATIC", "Receiver mode", 90, 5, 55, 8, LTEXT},
    {-1, "STATIC", "", 70, 15, 85, 55, FRAME},
    /* Timing */
    {-1, "STATIC", " Timing - ms", 160, 5, 40, 8, LTEXT},
    {-1, "STATIC", "", 160, 15, 40, 55, FRAME},
    {-1, "STATIC", "Sampling (mS)", 165, 20, 33, 8, LTEXT},
    {-1, "STATIC", "Refresh", 165, 45, 30, 8, LTEXT},
    /* Channel 1 */
    {-1, "STATIC", "", 15, 90, 80, 50, FRAME},
    {-1, "STATIC", "Ch01", 45, 80, 20, 8, LTEXT},
    {-1, "STATIC", "Name", 20, 95, 20, 8, LTEXT},
    {-1, "STATIC", "Mode", 20, 110, 20, 8, LTEXT},
    {-1, "STATIC", "Scale", 20, 125, 25, 8, LTEXT},
    /* Channel 2 */
    {-1, "STATIC", "", 15, 155, 80, 50, FRAME},
    {-1, "STATIC", "Ch02", 45, 145, 20, 8, LTEXT},
    {-1, "STATIC", "Name", 20, 160, 20, 8, LTEXT},
    {-1, "STATIC", "Mode", 20, 175, 20, 8, LTEXT},
    {-1, "STATIC", "Scale", 20, 190, 25, 8, LTEXT},
    /* Channel 3 */
    {-1, "STATIC", "", 110, 91, 80, 50, FRAME},
    {-1, "STATIC", "Ch03", 140, 81, 20, 8, LTEXT},
    {-1, "STATIC", "Name", 115, 96, 20, 8, LTEXT},
    {-1, "STATIC", "Mode", 115, 111, 20, 8, LTEXT},
    {-1, "STATIC", "Scale", 115, 126, 25, 8, LTEXT},
    /* Channel 4 */
    {-1, "STATIC", "", 110, 155, 80, 50, FRAME},
    {-1, "STATIC", "Ch04", 140, 145, 20, 8, LTEXT},
    {-1, "STATIC", "Name", 115, 160, 20, 8, LTEXT},
    {-1, "STATIC", "Mode", 115, 175, 20, 8, LTEXT},
    {-1, "STATIC", "Scale", 115, 190, 25, 8, LTEXT},
};

/* DIALOG_2 "Configuration": the plug vector, typed or picked, and SAVE. */
static const DLGITEMRES Dialog2Items[] = {
    /* id, class, text, x, y, cx, cy (dialog units), style */
    {-1, "STATIC", "Plug Vector", 5, 10, 40, 8, LTEXT},
    {101, "LISTBOX", "", 15, 25, 49, 33, CHILD | WS_BORDER | WS_VSCROLL | LBS_NOTIFY},
    {102, "EDIT", "6A", 50, 10, 15, 12, CHILD | WS_BORDER | WS_TABSTOP | ES_LEFT},
    {2, "BUTTON", "Cancel", 6, 70, 24, 14, PUSH},
    {1, "BUTTON", "SAVE", 45, 70, 24, 14, PUSH},
};

static const DLGRES Dialogs[] = {
    {"DIALOG_1", "Parameters", 23, 11, 204, 212, DLGSTYLE, Dialog1Items,
     sizeof Dialog1Items / sizeof Dialog1Items[0]},
    {"DIALOG_2", "Configuration", 18, 18, 78, 92, DLGSTYLE, Dialog2Items,
     sizeof Dialog2Items / sizeof Dialog2Items[0]},
};

/* ICON_1: a small window with a green and a red trace over a grid. */
static const ICONCOLOR Icon1Colors[] = {
    {'.', ICON_CLEAR},     {'k', RGB(0, 0, 0)},       {'w', RGB(255, 255, 255)},
    {'b', RGB(0, 0, 128)}, {'s', RGB(192, 192, 192)}, {'g', RGB(0, 160, 0)},
    {'r', RGB(224, 0, 0)},
};

/* clang-format off */
static const char *const Icon1Rows[] = {
    "................................",
    ".kkkkkkkkkkkkkkkkkkkkkkkkkkkkkk.",
    ".kbbbbbbbbbbbbbbbbbbbbbbbbbbbbk.",
    ".kbbbbbbbbbbbbbbbbbbbbbbbssssbk.",
    ".kbbwwwwwwwwbbbbbbbbbbbbbssssbk.",
    ".kbbbbbbbbbbbbbbbbbbbbbbbssssbk.",
    ".kbbbbbbbbbbbbbbbbbbbbbbbbbbbbk.",
    ".kkkkkkkkkkkkkkkkkkkkkkkkkkkkkk.",
    ".kwwwwwwwwwwwwwwwwwwwwwwwwwwwwk.",
    ".kwwwkwwwwwwswwwwwswwwwwswwwwwk.",
    ".kwwwkwwwwwwwwwwwwwwwwwwwwwwwwk.",
    ".kwwwkwwwwwwswwwwwswwwwwswwwwwk.",
    ".kwwwkswswsgggswswswswswswswgwk.",
    ".kwwwkwwwwggsggwwwswwwwwswwwgwk.",
    ".kwwwkwwwggwwwggwwwwwwwwwwwggwk.",
    ".kwwwkwwggwwswwgwwswwwwwswwgwwk.",
    ".kwwwkwwgwwwwwwggwwwwwwwwwggwwk.",
    ".kwwwksggwswswswggswswswswgwswk.",
    ".kwwwkwgwwwwwwwwwgwwwwwwwggwwwk.",
    ".kwwwkggwwwwswwwwggwwwwwsgwwwwk.",
    ".kwwwkwwwwwwwwwwwwgwwwwwggwwwwk.",
    ".kwwwkwwwwwwswwwwwggwwwggwwwwwk.",
    ".kwwwkrrrrrwswswswsrrrrrswswswk.",
    ".kwwwkwwwwrrswwwwwrrgggrrwwwwwk.",
    ".kwwwkwwwwwrwwwwwrrwwwwwrrwwwwk.",
    ".kwwwkwwwwwrrwwwrrswwwwwsrrwwwk.",
    ".kwwwkwwwwwwrrrrrwwwwwwwwwrrrwk.",
    ".kwwwkkkkkkkkkkkkkkkkkkkkkkkkwk.",
    ".kwwwwwwwwwwwwwwwwwwwwwwwwwwwwk.",
    ".kwwwwwwwwwwwwwwwwwwwwwwwwwwwwk.",
    ".kkkkkkkkkkkkkkkkkkkkkkkkkkkkkk.",
    "................................",
};
/* clang-format on */

static const ICONRES Icons[] = {
    {"ICON_1", 32, 32, Icon1Colors, sizeof Icon1Colors / sizeof Icon1Colors[0], Icon1Rows},
};

const RESOURCETABLE TrafgramRes = {
    Menus, sizeof Menus / sizeof Menus[0], Dialogs, sizeof Dialogs / sizeof Dialogs[0],
    Icons, sizeof Icons / sizeof Icons[0],
};
