// qt_client_area.h  A main window's client area: shows the window's surface and takes the
// keys typed on it.
//
// On a screen of device pixel ratio 2 or more, each of the surface's pixels is shown as an
// exact block of N x N device pixels, N the whole part of the ratio, without smoothing; the
// client area takes the size in Qt's pixels that this gives, and a size the user makes is
// told in the surface's pixels that fit it. Below a ratio of 2 a surface pixel is one of Qt's.
// The menu bar, the scroll bars and the dialogs follow Qt's own scaling.
#pragma once
#include "platform/win/frontend.h"

#include <QWidget>

#include <functional>

class QKeyEvent;

namespace platform::frontend {

// How many device pixels each way show one of the surface's pixels on a screen of that ratio.
int pixel_factor(double device_ratio);
// Qt's pixels for one of the surface's on a screen of that ratio.
double pixel_size(double device_ratio);
// A length of the surface in Qt's pixels, its last pixel whole; and the surface's pixels that
// fit whole into a length of Qt's.
int qt_pixels(int surface_pixels, double pixel_size);
int surface_pixels(int qt_pixels, double pixel_size);

// It carries no signals of its own, so it needs no meta-object compiler: the window gives it
// plain callbacks.
class QtClientArea final : public QWidget {
  public:
    explicit QtClientArea(QWidget *parent);
    ~QtClientArea() override;

    HBITMAP surface = 0;
    double pixel_size = 1.0; // Qt's pixels for one of the surface's
    std::function<void(QKeyEvent *)> on_key;
    std::function<void()> on_menu_key; // F10

    // Shows a box of the surface (in Qt's pixels) on the screen at once; false when it cannot
    // here, and then nothing was shown: update() it instead (qt_direct_paint.h).
    bool paint_now(const QRect &box);

  protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *e) override;
};

} // namespace platform::frontend
