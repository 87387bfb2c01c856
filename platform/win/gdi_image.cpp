// gdi_image.cpp  The GDI's pixel store, by the rules of gdi_image.h.
#include "platform/win/gdi_image.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform::win::store {
namespace {

constexpr Pixel kWhite = 0xFFFFFFFF;

// n pixels of one colour: a colour of four equal bytes (white) by the library's fill, others a
// short run by hand and the rest copied from it, which the library's copy does at the
// memory's speed.
void fill_pixels(Pixel *p, std::size_t n, Pixel c) {
    if (c == kWhite) return void(std::memset(p, 0xFF, n * sizeof(Pixel)));
    const std::size_t head = std::min<std::size_t>(n, 256);
    for (std::size_t i = 0; i < head; ++i)
        p[i] = c;
    for (std::size_t done = head; done < n;) {
        const std::size_t k = std::min({done, n - done, std::size_t(4096)});
        std::memcpy(p + done, p, k * sizeof(Pixel));
        done += k;
    }
}

// Calls f(x0, y0, x1, y1) for the parts of r outside the block: bands above and below, sides
// between; r whole when the block is empty.
template <class F> void for_each_outside(const Rect &r, const Rect &block, F f) {
    const auto part = [&](int x0, int y0, int x1, int y1) {
        if (x0 < x1 && y0 < y1) f(x0, y0, x1, y1);
    };
    if (block.x0 >= block.x1 || block.y0 >= block.y1) return part(r.x0, r.y0, r.x1, r.y1);
    const int top = std::clamp(block.y0, r.y0, r.y1), bottom = std::clamp(block.y1, r.y0, r.y1);
    part(r.x0, r.y0, r.x1, top);
    part(r.x0, bottom, r.x1, r.y1);
    part(r.x0, top, std::min(r.x1, block.x0), bottom);
    part(std::max(r.x0, block.x1), top, r.x1, bottom);
}

// Paints columns x0 ... x1 - 1 and rows y0 ... y1 - 1 of an image `width` pixels wide.
void paint(Pixel *pixels, int width, int x0, int y0, int x1, int y1, Pixel c) {
    const auto n = std::size_t(x1 - x0), w = std::size_t(width);
    if (n == w) // whole rows: one run
        return fill_pixels(pixels + std::size_t(y0) * w, n * std::size_t(y1 - y0), c);
    for (int y = y0; y < y1; ++y)
        fill_pixels(pixels + std::size_t(y) * w + std::size_t(x0), n, c);
}

} // namespace

Pixels::Pixels(std::size_t n, SpareBuffer *spare) : spare_(spare), size_(n) {
    if (spare_ && spare_->p && spare_->size == n) {
        p_ = std::move(spare_->p);
        spare_->size = 0;
    } else {
        p_ = std::make_unique_for_overwrite<Pixel[]>(n);
    }
}

Pixels::Pixels(Pixels &&o) noexcept
    : spare_(o.spare_), p_(std::move(o.p_)), size_(std::exchange(o.size_, 0)) {}

Pixels &Pixels::operator=(Pixels &&o) noexcept {
    if (this != &o) {
        give_up();
        spare_ = o.spare_;
        p_ = std::move(o.p_);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

void Pixels::give_up() {
    if (!p_ || !spare_) return;
    spare_->p = std::move(p_);
    spare_->size = std::exchange(size_, 0);
}

void Image::fill(int x0, int y0, int x1, int y1, Pixel c) {
    lend_out();
    if (x0 == 0 && y0 == 0 && x1 == width && y1 == height) {
        give_back();
        lazy_ = true, colour_ = c, fills_.clear(); // the buffer stays for the next drawing
        return;
    }
    if (lazy_ && !overlaps_borrow({x0, y0, x1, y1, c})) {
        if (fills_.empty() && !borrow_.from && c == colour_) return;
        if (fills_.size() < kMaxFills) {
            fills_.push_back({x0, y0, x1, y1, c});
            return;
        }
    }
    for (int y = y0; y < y1; ++y)
        fill_pixels(row(y) + x0, std::size_t(x1 - x0), c);
}

void Image::borrow(const Image &from, int x0, int y0, int x1, int y1, int sx, int sy) {
    lend_out();
    const Rect block{x0, y0, x1, y1, 0};
    std::erase_if(fills_, [&](const Rect &f) { return inside(f, block); });
    borrow_ = {&from, sx - x0, sy - y0, block};
    from.borrowers_.push_back(this);
}

bool Image::copy_back(const Image &from, int x0, int y0, int x1, int y1) {
    const Rect area{x0, y0, x1, y1, 0};
    const Borrow b = from.borrow_;
    if (b.from != this || !from.lazy_ || from.width != width || from.height != height ||
        !inside(b.block, area))
        return false;
    for (std::size_t i = borrowers_.size(); i-- > 0;)
        if (borrowers_[i] != &from)
            borrowers_[i]->materialise(), i = std::min(i, borrowers_.size());
    materialise();
    Pixel *px = pixels_.get();
    const auto w = std::size_t(width), n = std::size_t(b.block.x1 - b.block.x0);
    // Rows in the order that reads each before it is overwritten; memmove within a row.
    for (int k = 0, h = b.block.y1 - b.block.y0; k < h; ++k) {
        const int y = b.dy > 0 ? b.block.y0 + k : b.block.y1 - 1 - k;
        std::memmove(px + std::size_t(y) * w + std::size_t(b.block.x0),
                     px + std::size_t(y + b.dy) * w + std::size_t(b.block.x0 + b.dx),
                     n * sizeof(Pixel));
    }
    const auto around = [&](const Rect &r) {
        const Rect c{std::max(r.x0, x0), std::max(r.y0, y0), std::min(r.x1, x1), std::min(r.y1, y1),
                     r.c};
        if (c.x0 >= c.x1 || c.y0 >= c.y1) return;
        for_each_outside(c, b.block, [&](int a0, int b0, int a1, int b1) {
            paint(px, width, a0, b0, a1, b1, r.c);
        });
    };
    around({0, 0, width, height, from.colour_});
    for (const Rect &f : from.fills_)
        around(f);
    std::erase_if(from.fills_, [&](const Rect &f) { return inside(f, area); });
    from.borrow_ = {this, 0, 0, area};
    return true;
}

void Image::write_out(const Rect &block) const {
    if (!lazy_) return;
    if (!pixels_) pixels_ = Pixels(std::size_t(width) * std::size_t(height), spare_);
    lazy_ = false;
    Pixel *px = pixels_.get();
    const auto paint_rect = [&](const Rect &r) {
        for_each_outside(r, block, [&](int x0, int y0, int x1, int y1) {
            paint(px, width, x0, y0, x1, y1, r.c);
        });
    };
    paint_rect({0, 0, width, height, colour_});
    for (const Rect &f : fills_)
        paint_rect(f);
    fills_.clear();
    if (const Image *from = borrow_.from) {
        const auto n = std::size_t(width);
        for_each_outside(borrow_.block, block, [&](int x0, int y0, int x1, int y1) {
            for (int y = y0; y < y1; ++y)
                std::memcpy(px + std::size_t(y) * n + std::size_t(x0),
                            from->row(y + borrow_.dy) + x0 + borrow_.dx,
                            std::size_t(x1 - x0) * sizeof(Pixel));
        });
        give_back();
    }
}

void Image::give_back() const {
    if (!borrow_.from) return;
    std::erase(borrow_.from->borrowers_, this);
    borrow_ = {};
}

void Image::take(Image &o) {
    o.unlink();
    width = o.width, height = o.height, spare_ = o.spare_, colour_ = o.colour_;
    pixels_ = std::move(o.pixels_);
    lazy_ = std::exchange(o.lazy_, true);
    fills_ = std::move(o.fills_);
}

void Changed::add(int ax0, int ay0, int ax1, int ay1) {
    if (ax0 >= ax1 || ay0 >= ay1) return;
    if (x0 >= x1) {
        *this = {ax0, ay0, ax1, ay1};
        return;
    }
    x0 = std::min(x0, ax0), y0 = std::min(y0, ay0);
    x1 = std::max(x1, ax1), y1 = std::max(y1, ay1);
}

} // namespace platform::win::store
