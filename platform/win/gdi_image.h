// gdi_image.h  The GDI's pixel store: the pixels of one bitmap, kept so that the drawings a
// graph makes on every tick and every scroll cost little more than the pixels they change.
// gdi.cpp keeps a bitmap's handle, format and counters around one Image; nothing else uses it.
//
// Rules of the store:
// - Lazy: a new or wholly filled image stores no pixels. It is one colour, then the
//   rectangles filled on it since (frames, grid lines: at most kMaxFills), in order, then at
//   most one block borrowed from another image. A fill of the whole image forgets the rest
//   and keeps the buffer for the next drawing.
// - Borrowed: a block copied from another image into a lazy one that borrows nothing yet is
//   not copied: the borrower points at the lender's pixels (Borrow), and the lender lists
//   the borrower. The block is valid while neither changes.
// - Written out: the first drawing that is not a fill, or any reading (row(), data()),
//   stores the image's pixels: its colour, its fills and its borrowed block, in that order.
//   Reading is const, so the lazy state (lazy_, fills_, pixels_, borrow_, borrowers_) is
//   `mutable`: a const image looks the same to its reader before and after it is written
//   out, and that is what const promises here.
// - Lent out: before a lender changes, moves or ends, every borrower writes itself out
//   (lend_out); before a borrower moves or ends it writes itself out or leaves the lender
//   (give_back). So no image ever points at pixels that changed or went.
// - Copied back: a block copied back to where it was borrowed from (the scroll: the graph
//   to a second bitmap, the second bitmap back one column over) moves within the lender,
//   with the borrower's own colours painted around it, and the borrower then borrows the
//   whole block from there: a scroll's bitmap is made, whitened, framed, copied into and
//   copied back without its pixels ever being stored.
// - Spare: the last buffer an image gave up in its table is kept for the next image of the
//   same size, so that a bitmap as large as the graph, made and deleted on every scroll,
//   costs no fresh pages from the kernel. Memory holds the images in use and that buffer.
//
// A surface (a window's client area) also keeps a Mirror: what block of which bitmap it shows
// since a copy from it, so that the next copy of the same block compares only what was drawn
// on that bitmap since (Changed). gdi.cpp's BitBlt uses both.
#pragma once
#include "platform/win/gdi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::win::store {

// The last pixel buffer given up in one GDI table, kept for the next of the same size.
struct SpareBuffer {
    std::unique_ptr<Pixel[]> p;
    std::size_t size = 0;
};

// A pixel buffer taken from, and given back to, its table's spare.
class Pixels {
  public:
    Pixels() = default;
    Pixels(std::size_t n, SpareBuffer *spare);
    Pixels(Pixels &&o) noexcept;
    Pixels &operator=(Pixels &&o) noexcept;
    ~Pixels() { give_up(); }

    Pixel *get() const { return p_.get(); }
    explicit operator bool() const { return bool(p_); }

  private:
    void give_up();

    SpareBuffer *spare_ = nullptr;
    std::unique_ptr<Pixel[]> p_;
    std::size_t size_ = 0;
};

// Columns x0 ... x1 - 1 and rows y0 ... y1 - 1 in colour c.
struct Rect {
    int x0, y0, x1, y1;
    Pixel c;
};

// The pixels of one bitmap, by the rules at the top.
class Image {
  public:
    int width = 0, height = 0;
    Image() = default;
    // Without a spare (nullptr) the pixels are freed with the image.
    Image(int w, int h, Pixel fill, SpareBuffer *spare)
        : width(w), height(h), spare_(spare), colour_(fill) {}
    Image(Image &&o) { take(o); }
    Image &operator=(Image &&o) {
        if (this != &o) unlink(), take(o);
        return *this;
    }
    ~Image() {
        lend_out();
        give_back();
    }

    // One colour throughout, colour(), and nothing stored.
    bool uniform() const { return lazy_ && fills_.empty() && !borrow_.from; }
    Pixel colour() const { return colour_; }
    // A row to write: borrowers write themselves out first, and this image is stored.
    Pixel *row(int y) {
        lend_out();
        materialise();
        return pixels_.get() + std::size_t(y) * std::size_t(width);
    }
    // A row, or all the rows, to read: this image is stored.
    const Pixel *row(int y) const {
        materialise();
        return pixels_.get() + std::size_t(y) * std::size_t(width);
    }
    const Pixel *data() const {
        materialise();
        return pixels_.get();
    }
    // Columns x0 ... x1 - 1 and rows y0 ... y1 - 1, inside the image.
    void fill(int x0, int y0, int x1, int y1, Pixel c);
    // The block x0 ... x1 - 1, y0 ... y1 - 1 (inside the image) is about to be written whole:
    // what is not stored yet is written around it only.
    void prepare_block(int x0, int y0, int x1, int y1) {
        lend_out();
        write_out({x0, y0, x1, y1, 0});
    }
    // Whether a block can be borrowed into this image rather than copied.
    bool can_borrow() const { return lazy_ && !borrow_.from; }
    // The block of `from` (stored) at (sx, sy) shows at x0 ... x1 - 1, y0 ... y1 - 1 (inside
    // both).
    void borrow(const Image &from, int x0, int y0, int x1, int y1, int sx, int sy);
    // Copies the block x0 ... x1 - 1, y0 ... y1 - 1 of `from` to the same place here, when
    // `from` borrows from this image inside that block: the borrowed pixels move within this
    // image, `from`'s own colours are painted around them, and `from` then borrows the block
    // from here. False (nothing done) in any other case.
    bool copy_back(const Image &from, int x0, int y0, int x1, int y1);

  private:
    struct Borrow {
        const Image *from = nullptr;
        int dx = 0, dy = 0; // the block's pixel (x, y) is from's (x + dx, y + dy)
        Rect block{0, 0, 0, 0, 0};
    };
    static constexpr std::size_t kMaxFills = 512;

    static bool inside(const Rect &r, const Rect &outer) {
        return r.x0 >= outer.x0 && r.y0 >= outer.y0 && r.x1 <= outer.x1 && r.y1 <= outer.y1;
    }
    bool overlaps_borrow(const Rect &r) const {
        const Rect &b = borrow_.block;
        return borrow_.from && r.x0 < b.x1 && b.x0 < r.x1 && r.y0 < b.y1 && b.y0 < r.y1;
    }

    void materialise() const { write_out({0, 0, 0, 0, 0}); }
    // Stores what is not stored yet, outside the block.
    void write_out(const Rect &block) const;
    // Before this image changes, the images borrowing from it store their own pixels.
    void lend_out() const {
        while (!borrowers_.empty())
            borrowers_.back()->materialise();
    }
    // Leaves the image borrowed from, without storing the block.
    void give_back() const;
    // Before this image moves or ends: borrowers store their pixels and this its own.
    void unlink() {
        lend_out();
        if (borrow_.from) materialise();
    }
    void take(Image &o);

    SpareBuffer *spare_ = nullptr;
    mutable Pixels pixels_;
    mutable bool lazy_ = true;
    mutable std::vector<Rect> fills_;
    mutable Borrow borrow_;
    mutable std::vector<const Image *> borrowers_;
    Pixel colour_ = 0;
};

// The bounding box of the pixels changed since whoever shows a surface last asked.
struct Changed {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // empty when x0 >= x1
    void add(int ax0, int ay0, int ax1, int ay1);
};

// What a surface shows of another bitmap since a copy from it: its block (dx, dy, w, h) holds
// the block (sx, sy, w, h) of the bitmap `source` as that was at its mark `mark`. Anything
// drawn on the surface forgets it.
struct Mirror {
    std::uint64_t source = 0, mark = 0; // no mirror when source is 0
    int dx = 0, dy = 0, w = 0, h = 0, sx = 0, sy = 0;
    bool same_block(int ax, int ay, int aw, int ah, int asx, int asy) const {
        return dx == ax && dy == ay && w == aw && h == ah && sx == asx && sy == asy;
    }
};

} // namespace platform::win::store
