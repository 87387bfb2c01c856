// qt_direct_paint.h  A fast path of the Qt front end's refresh: the changed box of a window's
// surface copied straight into the window's backing store and flushed to the screen, in place
// of QWidget::update() and a paint event that draws the surface as a QImage.
//
// A refresh shows a few columns of the graph; Qt's repaint manager, its paint event and a
// painter, cold each time, cost several times that copy. Only where the store is a plain image
// of 1:1 pixels that keeps what was put in it (X11, offscreen), the surface shown 1:1, and the
// box not covered by another widget; everywhere else the widget is updated as usual.
//
// Measured (bench/paired.sh, 20 s, one copy of each on each of 14 CPUs, SamplingTime 100,
// DosSynchro off): with update() (TG_PLAIN_PAINT=1) a sample cost 1.43x (quartiles 1.36-1.54)
// at RefreshTime 100 and 1.10x (1.07 in another run) at the default RefreshTime 1000: it saves
// 30% and 9% of a sample's CPU.
//
// TG_PLAIN_PAINT=1 in the environment turns it off, to compare.
#pragma once
#include "platform/win/frontend.h"

class QRect;
class QWidget;

namespace platform::frontend {

// Shows the box (in the widget's pixels) of the surface that `client` shows at 1:1 on the
// screen at once; false when it cannot here, and then nothing was shown: update() it instead.
bool paint_directly(QWidget &client, HBITMAP surface, double pixel_size, const QRect &box);

} // namespace platform::frontend
