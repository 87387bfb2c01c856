/* resources.h  The program's resources: the menu MENU_1, the dialog templates DIALOG_1 and
   DIALOG_2, and the icon ICON_1, in one table that the loader registers. */
#pragma once
#include "platform/win/resource_types.h"

extern const RESOURCETABLE TrafgramRes;
