// qt_direct_paint.cpp  A refresh straight into the backing store (see the header).
#include "platform/frontend/qt/qt_direct_paint.h"

#include "platform/win/gdi.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QRegion>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>

namespace platform::frontend {

bool paint_directly(QWidget &client, HBITMAP surface, double pixel_size, const QRect &box) {
    static const bool off = [] {
        const char *plain = std::getenv("TG_PLAIN_PAINT");
        return plain && *plain && *plain != '0';
    }();
    static const bool plain_store =
        QGuiApplication::platformName() == "xcb" || QGuiApplication::platformName() == "offscreen";
    if (off || !plain_store || pixel_size != 1.0 || !client.isVisible() ||
        client.testAttribute(Qt::WA_NativeWindow))
        return false;
    QWidget *top = client.window();
    QWindow *w = top->windowHandle();
    QBackingStore *store = top->backingStore();
    if (!w || !store || !w->isExposed() || w->devicePixelRatio() != 1.0) return false;
    const auto pixels = win::bitmap_pixels(surface);
    if (!pixels) return false;
    const QRect part = box & client.rect() & QRect(0, 0, pixels->width, pixels->height);
    if (part.isEmpty()) return true;
    if (QRegion(part) - client.visibleRegion() != QRegion()) return false;
    const QRect to = part.translated(client.mapTo(top, QPoint(0, 0)));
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
    store->flush(QRegion(to), w);
    return true;
}

} // namespace platform::frontend
