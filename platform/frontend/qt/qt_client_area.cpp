// qt_client_area.cpp  The client area: the surface in whole pixels, and its keys.
#include "platform/frontend/qt/qt_client_area.h"

#include "platform/win/gdi.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

namespace {

// Qt's own connection to the X server, or none on another display.
xcb_connection_t *x11_connection() {
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Whether the server takes rows of 32-bit pixels in the host's byte order, unpadded, as a
// ZPixmap image of that depth.
bool takes_host_pixels(xcb_connection_t *c, std::uint8_t depth) {
    const xcb_setup_t *setup = xcb_get_setup(c);
    const std::uint8_t order = std::endian::native == std::endian::little
                                   ? XCB_IMAGE_ORDER_LSB_FIRST
                                   : XCB_IMAGE_ORDER_MSB_FIRST;
    if (!setup || setup->image_byte_order != order) return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth)
            return it.data->bits_per_pixel == 32 && it.data->scanline_pad <= 32;
    return false;
}

} // namespace

QtClientArea::QtClientArea(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QtClientArea::~QtClientArea() {
    if (xcb_connection_t *c = put_gc_ ? x11_connection() : nullptr) xcb_free_gc(c, put_gc_);
}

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
    // Straight into the window's backing store and out to the screen, without Qt's repaint
    // manager, its paint event and a painter: a refresh shows a few columns once a second, and
    // that machinery, cold each time, cost several times the copy. Only where the store is
    // a plain image of 1:1 pixels that keeps what was put in it (X11, offscreen), the surface
    // shown 1:1, and the box not covered by another widget; else Qt paints it as usual.
    static const bool plain_store =
        QGuiApplication::platformName() == "xcb" || QGuiApplication::platformName() == "offscreen";
    if (!plain_store || pixel_size != 1.0 || !isVisible() || testAttribute(Qt::WA_NativeWindow))
        return false;
    QWidget *top = window();
    QWindow *w = top->windowHandle();
    QBackingStore *store = top->backingStore();
    if (!w || !store || !w->isExposed() || w->devicePixelRatio() != 1.0) return false;
    const auto pixels = win::bitmap_pixels(surface);
    if (!pixels) return false;
    const QRect part = box & rect() & QRect(0, 0, pixels->width, pixels->height);
    if (part.isEmpty()) return true;
    if (QRegion(part) - visibleRegion() != QRegion()) return false;
    const QPoint at = mapTo(top, QPoint(0, 0));
    const QRect to = part.translated(at);
    if (!QRect(QPoint(0, 0), store->size()).contains(to)) return false; // a resize is pending
    store->beginPaint(QRegion(to));
    auto *image = dynamic_cast<QImage *>(store->paintDevice());
    const bool plain =
        image && image->devicePixelRatio() == 1.0 && image->rect().contains(to) &&
        (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32 ||
         image->format() == QImage::Format_ARGB32_Premultiplied);
    if (plain) {
        // The GDI's 0xFFRRGGBB rows are pixels of each of these formats as they stand.
        for (int y = 0; y < part.height(); ++y)
            std::memcpy(image->scanLine(to.y() + y) + std::size_t(to.x()) * 4,
                        pixels->pixels + std::size_t(part.y() + y) * std::size_t(pixels->width) +
                            std::size_t(part.x()),
                        std::size_t(part.width()) * 4);
    }
    store->endPaint();
    if (!plain) return false;
    if (!put_to_x11(w, *image, to)) store->flush(QRegion(to), w);
    return true;
}

bool QtClientArea::put_to_x11(QWindow *window, const QImage &image, const QRect &box) {
    // Qt's own flush of its shared-memory image marks the box as read by the server, and the
    // next paint that overlaps it waits for a round trip to the server first; a refresh's box
    // often overlaps the one before by a column, so more than half of the refreshes waited.
    // The few kilobytes of a refresh go in the request instead, which needs no wait, straight
    // to the window that Qt flushes to. Larger boxes are left to Qt.
    xcb_connection_t *c = x11_connection();
    if (!c || xcb_connection_has_error(c)) return false;
    // The image's pixels are 0xAARRGGBB words whatever the window's depth (24 or 32).
    constexpr std::size_t kMaxBytes = 64 * 1024;
    const std::size_t n = std::size_t(box.width()) * std::size_t(box.height());
    if (image.depth() != 32 || n * 4 > kMaxBytes) return false;
    // The request's header and the pixels, in the server's units of four bytes.
    if ((24 + n * 4) / 4 > xcb_get_maximum_request_length(c)) return false;
    const xcb_window_t target = xcb_window_t(window->winId());
    if (put_window_ != target) {
        // Asked once for each window: its depth, and a context to draw with on it.
        if (put_gc_) xcb_free_gc(c, put_gc_);
        put_gc_ = 0;
        put_window_ = target;
        put_depth_ = 0;
        if (xcb_get_geometry_reply_t *g =
                xcb_get_geometry_reply(c, xcb_get_geometry(c, target), nullptr)) {
            put_depth_ = g->depth;
            std::free(g);
        }
        if ((put_depth_ == 24 || put_depth_ == 32) && takes_host_pixels(c, put_depth_)) {
            put_gc_ = xcb_generate_id(c);
            xcb_create_gc(c, put_gc_, target, 0, nullptr);
        }
    }
    if (!put_gc_) return false;
    put_rows_.resize(n);
    for (int y = 0; y < box.height(); ++y)
        std::memcpy(put_rows_.data() + std::size_t(y) * std::size_t(box.width()),
                    image.constScanLine(box.y() + y) + std::size_t(box.x()) * 4,
                    std::size_t(box.width()) * 4);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, target, put_gc_, std::uint16_t(box.width()),
                  std::uint16_t(box.height()), std::int16_t(box.x()), std::int16_t(box.y()), 0,
                  put_depth_, std::uint32_t(n * 4),
                  reinterpret_cast<const std::uint8_t *>(put_rows_.data()));
    xcb_flush(c);
    return true;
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
