// qt_client_area.cpp  The client area: the surface in whole pixels, and its keys.
#include "platform/frontend/qt/qt_client_area.h"

#include "platform/frontend/qt/qt_direct_paint.h"
#include "platform/win/gdi.h"

#include <QImage>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace platform::frontend {

int pixel_factor(double device_ratio) {
    return device_ratio >= 2 ? int(std::floor(device_ratio + 1e-9)) : 1;
}

double pixel_size(double device_ratio) {
    return device_ratio >= 2 ? pixel_factor(device_ratio) / device_ratio : 1.0;
}

int qt_pixels(int surface_pixels, double pixel_size) {
    return std::min(int(std::ceil(std::max(0, surface_pixels) * pixel_size - 1e-6)), 32767);
}

int surface_pixels(int qt_pixels, double pixel_size) {
    return std::clamp(int(std::floor(std::max(0, qt_pixels) / pixel_size + 1e-6)), 0, 32767);
}

QtClientArea::QtClientArea(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QtClientArea::~QtClientArea() = default;

void QtClientArea::paintEvent(QPaintEvent *e) {
    // The surface keeps the pixels, so an expose is repainted from it alone.
    QPainter p(this);
    const auto pixels = win::bitmap_pixels(surface);
    const QRectF shown =
        pixels ? QRectF(0, 0, pixels->width * pixel_size, pixels->height * pixel_size) : QRectF();
    // White where the surface does not cover a whole pixel of the widget; the image goes over
    // that.
    QRegion rest(rect());
    rest -= QRegion(0, 0, int(shown.width()), int(shown.height()));
    for (const QRect &r : rest)
        p.fillRect(r, Qt::white);
    if (pixels) {
        // The GDI's pixels are 0xFFRRGGBB rows, which is Qt's RGB32: shown from the surface's
        // own memory, each pixel stretched whole (no smoothing) to its block.
        const QImage img(reinterpret_cast<const uchar *>(pixels->pixels), pixels->width,
                         pixels->height, qsizetype(pixels->width) * 4, QImage::Format_RGB32);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        if (pixel_size == 1.0) {
            // Only what is to be painted again is copied: mostly the part a refresh changed.
            const QRect part = e->rect() & img.rect();
            if (!part.isEmpty()) p.drawImage(part.topLeft(), img, part);
        } else {
            p.drawImage(shown, img, QRectF(img.rect())); // clipped to the paint's region
        }
    }
}

bool QtClientArea::paint_now(const QRect &box) {
    return paint_directly(*this, surface, pixel_size, box);
}

void QtClientArea::keyPressEvent(QKeyEvent *e) {
    // Alt alone and F10 are the system's keys, not the window's: they select the menu bar.
    // Alt goes on to the window, where the menu bar watches for it.
    if (e->key() == Qt::Key_Alt) {
        e->ignore();
        return;
    }
    if (e->key() == Qt::Key_F10 && e->modifiers() == Qt::NoModifier) {
        if (on_menu_key) on_menu_key();
        return;
    }
    if (on_key) on_key(e);
}

} // namespace platform::frontend
