// gdi.cpp  The GDI: objects behind 16-bit handles in one table, drawing straight into plain
// pixel buffers by the platform's rules, text in the system font.
#include "platform/win/gdi.h"

#include "platform/win/context.h"
#include "platform/win/gdi_image.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <utility>
#include <vector>

namespace platform::win {
namespace {

using store::Changed;
using store::Image;
using store::Mirror;
using store::SpareBuffer;

constexpr Pixel kWhite = 0xFFFFFFFF;
constexpr Pixel kBlack = 0xFF000000;
// Bitmap memory is finite; 16 Mpixels is far beyond any graph the program lays out.
constexpr long kMaxPixels = 1L << 24;
// A Windows 3.x display has 96 dots per inch.
constexpr int kDotsPerInch = 96;

constexpr Pixel rgb(int r, int g, int b) {
    return 0xFF000000u | Pixel(r) << 16 | Pixel(g) << 8 | Pixel(b);
}
Pixel to_rgb(COLORREF c) {
    return rgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

enum class Format { Mono, Color32 };

int width_bytes(Format f, int width) {
    // Rows of a monochrome bitmap are padded to a whole word.
    return f == Format::Mono ? (width + 15) / 16 * 2 : width * 4;
}

struct Bitmap {
    Image image;
    Format format;
    bool surface = false;
    std::uint64_t serial = 0;
    Changed changed{0, 0, image.width, image.height};
    std::uint64_t id = 0;   // unique in its table for the table's life
    std::uint64_t mark = 0; // set by each copy from this bitmap onto a surface
    Changed drawn{0, 0, image.width, image.height}; // changed since the mark
    Mirror mirror{};                                // of a surface
};
struct Pen {
    bool null;
    int width;
    Pixel color;
};
struct Brush {
    bool null;
    Pixel color;
};
struct Font {};
struct Dc {
    bool memory; // only a memory context takes a bitmap
    HBITMAP bitmap;
    HPEN pen;
    HBRUSH brush;
    HFONT font;
    INT map_mode = MM_TEXT;
    INT x = 0, y = 0;
};

struct Object {
    std::variant<Bitmap, Pen, Brush, Font, Dc> body;
    bool stock = false;
    int selections = 0; // contexts this object is selected into
};

} // namespace

// One context's objects. Handles are the table's own: the same number in another context's
// table is another object, or none.
class GdiTable {
  public:
    GdiTable() {
        auto font = BitmapFont::load(system_font_path());
        font_ = font.font;
        if (!font.ok())
            font_error_ = "system font: " + font.error + " (the Debian package " +
                          kSystemFontPackage + " installs it)";
        const auto brush = [&](int i, bool null, Pixel c) {
            stock_[i] = add_stock(Brush{null, c});
        };
        brush(WHITE_BRUSH, false, kWhite);
        brush(LTGRAY_BRUSH, false, rgb(0xC0, 0xC0, 0xC0));
        brush(GRAY_BRUSH, false, rgb(0x80, 0x80, 0x80));
        brush(DKGRAY_BRUSH, false, rgb(0x40, 0x40, 0x40));
        brush(BLACK_BRUSH, false, kBlack);
        brush(NULL_BRUSH, true, kBlack);
        stock_[WHITE_PEN] = add_stock(Pen{false, 1, kWhite});
        stock_[BLACK_PEN] = add_stock(Pen{false, 1, kBlack});
        stock_[NULL_PEN] = add_stock(Pen{true, 1, kBlack});
        for (int i : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT,
                      DEVICE_DEFAULT_FONT, SYSTEM_FIXED_FONT})
            stock_[i] = add_stock(Font{});
        default_bitmap_ = add_stock(Bitmap{Image(1, 1, kBlack, nullptr), Format::Mono});
    }

    Object *find(HANDLE h) {
        const std::uint16_t at = slot_of_[h];
        return at ? &*slots_[at - 1u] : nullptr;
    }
    template <class T> T *get(HANDLE h) {
        Object *o = find(h);
        return o ? std::get_if<T>(&o->body) : nullptr;
    }

    // Counted objects are the program's; the others belong to the system.
    HANDLE add(Object o, bool counted) {
        if (live_ >= 0xFFFF) return 0;
        // Handles go round before one is used again, so a stale handle fails for a long time.
        while (next_ == 0 || slot_of_[next_])
            ++next_;
        const HANDLE h = next_++;
        std::uint16_t at;
        if (!free_slots_.empty()) {
            at = free_slots_.back();
            free_slots_.pop_back();
        } else {
            slots_.emplace_back();
            at = std::uint16_t(slots_.size() - 1);
        }
        slots_[at].emplace(std::move(o));
        slot_of_[h] = std::uint16_t(at + 1);
        ++live_;
        if (counted) ++created_;
        return h;
    }
    void remove(HANDLE h, bool counted) {
        const std::uint16_t at = slot_of_[h];
        if (!at) return;
        slot_of_[h] = 0;
        slots_[at - 1u].reset();
        free_slots_.push_back(std::uint16_t(at - 1));
        --live_;
        if (counted) ++deleted_;
    }

    HGDIOBJ stock(int index) const {
        return index >= 0 && index < int(stock_.size()) ? stock_[std::size_t(index)] : 0;
    }
    HBITMAP default_bitmap() const { return default_bitmap_; }

    const BitmapFont &font() const { return font_; }
    const std::string &font_error() const { return font_error_; }
    // Serials of drawings: unique across bitmaps, so a new bitmap never looks unchanged.
    std::uint64_t next_serial() { return ++serial_; }

    GdiCounts counts() const { return {created_, deleted_, created_ - deleted_}; }
    long surfaces = 0;
    SpareBuffer *spare() { return &spare_; }

  private:
    template <class T> HANDLE add_stock(T body) {
        return add(Object{std::move(body), true}, false);
    }

    SpareBuffer spare_; // before the objects, whose bitmaps give their pixels back to it
    // The objects sit in slots that are used again as soon as they are free, so that making
    // and deleting a pen or a context on every tick reuses the same memory; a handle finds
    // its slot through a table indexed by the handle itself. A deque keeps every object where
    // it is while others are added.
    std::deque<std::optional<Object>> slots_;
    std::vector<std::uint16_t> free_slots_;
    std::vector<std::uint16_t> slot_of_ = std::vector<std::uint16_t>(0x10000); // slot + 1, or 0
    long live_ = 0;
    HANDLE next_ = 1;
    std::array<HGDIOBJ, SYSTEM_FIXED_FONT + 1> stock_{};
    HBITMAP default_bitmap_ = 0;
    BitmapFont font_;
    std::string font_error_;
    std::uint64_t serial_ = 0;
    long created_ = 0, deleted_ = 0;
};

namespace detail {
void GdiTableDeleter::operator()(GdiTable *table) const {
    std::default_delete<GdiTable>()(table);
}
std::unique_ptr<GdiTable, GdiTableDeleter> make_gdi_table() {
    return std::unique_ptr<GdiTable, GdiTableDeleter>(new GdiTable);
}
} // namespace detail

namespace {

// The current context's table; without a context every call fails.
GdiTable *gdi() {
    Context *c = Context::current();
    return c ? &c->gdi() : nullptr;
}

// The pixels a context draws on, with clipping to the bitmap.
class Canvas {
  public:
    Canvas(GdiTable &g, Bitmap &b) : gdi_(&g), bitmap_(&b), mono_(b.format == Format::Mono) {}

    int width() const { return bitmap_->image.width; }
    int height() const { return bitmap_->image.height; }
    bool mono() const { return mono_; }

    Pixel fit(Pixel c) const {
        if (!mono_) return c | 0xFF000000;
        return (c & 0xFFFFFF) == 0xFFFFFF ? kWhite : kBlack;
    }
    bool surface() const { return bitmap_->surface; }
    Bitmap &bitmap() const { return *bitmap_; }
    GdiTable &table() const { return *gdi_; }
    Pixel *row(int y) { return bitmap_->image.row(y); }
    const Pixel *row(int y) const { return bitmap_->image.row(y); }
    // Called before the pixels of the block (already clipped) change, so that whoever shows
    // them knows.
    void touch(int x0, int y0, int x1, int y1);

    void put(int x, int y, Pixel c) {
        if (x >= 0 && y >= 0 && x < width() && y < height())
            touch(x, y, x + 1, y + 1), row(y)[x] = fit(c);
    }
    // Fills columns x0 ... x1 - 1 and rows y0 ... y1 - 1.
    void fill(int x0, int y0, int x1, int y1, Pixel c) {
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        x1 = std::min(x1, width()), y1 = std::min(y1, height());
        if (x0 >= x1 || y0 >= y1) return;
        touch(x0, y0, x1, y1);
        bitmap_->image.fill(x0, y0, x1, y1, fit(c));
    }
    Image &image() { return bitmap_->image; }
    // A wide pen's square at (x, y): centred, the extra pixel of an even width up and left.
    void stamp(int x, int y, const Pen &p) {
        if (p.width <= 1) return put(x, y, p.color);
        const int x0 = x - p.width / 2, y0 = y - p.width / 2;
        fill(x0, y0, x0 + p.width, y0 + p.width, p.color);
    }

  private:
    GdiTable *gdi_;
    Bitmap *bitmap_;
    bool mono_;
    bool touched_ = false;
};

void Canvas::touch(int x0, int y0, int x1, int y1) {
    if (!touched_) bitmap_->serial = gdi_->next_serial(), touched_ = true;
    bitmap_->changed.add(x0, y0, x1, y1);
    bitmap_->drawn.add(x0, y0, x1, y1);
    bitmap_->mirror.source = 0;
}

struct DrawContext {
    Dc *dc;
    Canvas canvas;
};

std::optional<DrawContext> context(HDC hdc) {
    GdiTable *g = gdi();
    Dc *dc = g ? g->get<Dc>(hdc) : nullptr;
    if (!dc) return std::nullopt;
    Bitmap *b = g->get<Bitmap>(dc->bitmap);
    if (!b) return std::nullopt;
    return DrawContext{dc, Canvas(*g, *b)};
}

HBITMAP make_bitmap(GdiTable *g, int w, int h, Format f, const void *bits, bool surface) {
    if (!g || w < 0 || h < 0) return 0;
    if (!surface && (w == 0 || h == 0)) {
        // A bitmap without area is the platform's 1 x 1 monochrome one.
        w = h = 1;
        f = Format::Mono;
        bits = nullptr;
    }
    if (w > 0x7FFF || h > 0x7FFF || long(w) * h > kMaxPixels) return 0;
    Image image(w, h, surface ? kWhite : kBlack, g->spare());
    if (bits) {
        image.prepare_block(0, 0, w, h);
        const auto *src = static_cast<const std::uint8_t *>(bits);
        const int stride = width_bytes(f, w);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t *in = src + std::size_t(y) * std::size_t(stride);
            Pixel *out = image.row(y);
            for (int x = 0; x < w; ++x) {
                if (f == Format::Mono) {
                    out[x] = (in[x / 8] >> (7 - x % 8)) & 1 ? kWhite : kBlack;
                } else {
                    const std::uint8_t *p = in + 4 * x; // little-endian 0x00RRGGBB
                    out[x] = rgb(p[2], p[1], p[0]);
                }
            }
        }
    }
    Bitmap bitmap{std::move(image), f, surface, g->next_serial()};
    bitmap.id = g->next_serial();
    Object o{std::move(bitmap)};
    return g->add(std::move(o), !surface);
}

HDC make_dc(GdiTable &g, bool memory, HBITMAP bitmap) {
    Dc dc{memory, bitmap, g.stock(BLACK_PEN), g.stock(WHITE_BRUSH), g.stock(SYSTEM_FIXED_FONT)};
    for (HANDLE h : {dc.bitmap, dc.pen, dc.brush, dc.font})
        ++g.find(h)->selections;
    return g.add(Object{dc}, true);
}

// Bresenham from A towards B; B itself is left for the next line to set.
void draw_line(Canvas &c, int x0, int y0, int x1, int y1, const Pen &pen) {
    // A thin line along a row or a column is one run of the same points.
    if (pen.width <= 1 && (y0 == y1 || x0 == x1) && (x0 != x1 || y0 != y1)) {
        if (y0 == y1) {
            const int from = x0 < x1 ? x0 : x1 + 1, to = x0 < x1 ? x1 : x0 + 1;
            c.fill(from, y0, to, y0 + 1, pen.color);
        } else {
            const int from = y0 < y1 ? y0 : y1 + 1, to = y0 < y1 ? y1 : y0 + 1;
            c.fill(x0, from, x0 + 1, to, pen.color);
        }
        return;
    }
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    while (x0 != x1 || y0 != y1) {
        c.stamp(x0, y0, pen);
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

} // namespace

GdiCounts gdi_counts() {
    const GdiTable *g = gdi();
    return g ? g->counts() : GdiCounts{0, 0, 0};
}

HBITMAP create_surface(int width, int height) {
    const HBITMAP h = make_bitmap(gdi(), width, height, Format::Color32, nullptr, true);
    if (h) ++gdi()->surfaces;
    return h;
}

void resize_surface(HBITMAP surface, int width, int height) {
    GdiTable *g = gdi();
    Bitmap *b = g ? g->get<Bitmap>(surface) : nullptr;
    if (!b || !b->surface || width < 0 || height < 0 || width > 0x7FFF || height > 0x7FFF ||
        long(width) * height > kMaxPixels)
        return;
    Image image(width, height, kWhite, g->spare());
    const int w = std::min(width, b->image.width), h = std::min(height, b->image.height);
    for (int y = 0; w > 0 && y < h; ++y)
        std::memcpy(image.row(y), b->image.row(y), std::size_t(w) * sizeof(Pixel));
    b->image = std::move(image);
    b->serial = g->next_serial();
    b->changed = {0, 0, width, height};
    b->drawn = {0, 0, width, height};
    b->mirror.source = 0;
}

bool destroy_surface(HBITMAP surface) {
    GdiTable *g = gdi();
    Object *o = g ? g->find(surface) : nullptr;
    const Bitmap *b = o ? std::get_if<Bitmap>(&o->body) : nullptr;
    if (!b || !b->surface || o->selections > 0) return false;
    g->remove(surface, false);
    --g->surfaces;
    return true;
}

long live_surfaces() {
    const GdiTable *g = gdi();
    return g ? g->surfaces : 0;
}

HDC create_surface_dc(HBITMAP surface) {
    GdiTable *g = gdi();
    const Bitmap *b = g ? g->get<Bitmap>(surface) : nullptr;
    return b && b->surface ? make_dc(*g, false, surface) : 0;
}

RECT take_changed(HBITMAP surface) {
    GdiTable *g = gdi();
    Bitmap *b = g ? g->get<Bitmap>(surface) : nullptr;
    if (!b || b->changed.x0 >= b->changed.x1) return RECT{0, 0, 0, 0};
    const Changed c = std::exchange(b->changed, Changed{});
    return RECT{INT(c.x0), INT(c.y0), INT(c.x1), INT(c.y1)};
}

std::optional<PixelView> bitmap_pixels(HBITMAP bitmap) {
    GdiTable *g = gdi();
    const Bitmap *b = g ? g->get<Bitmap>(bitmap) : nullptr;
    if (!b) return std::nullopt;
    return PixelView{b->image.width, b->image.height, b->image.data(), b->serial};
}

bool save_png(HBITMAP bitmap, const std::string &path) {
    const auto view = bitmap_pixels(bitmap);
    if (!view) return false;
    const std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_byte> row(std::size_t(view->width) * 3);
    volatile bool ok = false; // set after setjmp, read after a longjmp
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file.get());
        png_set_IHDR(png, info, png_uint_32(view->width), png_uint_32(view->height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < view->height; ++y) {
            for (int x = 0; x < view->width; ++x) {
                const Pixel p = view->at(x, y);
                row[std::size_t(x) * 3] = png_byte(p >> 16);
                row[std::size_t(x) * 3 + 1] = png_byte(p >> 8);
                row[std::size_t(x) * 3 + 2] = png_byte(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return ok && std::fflush(file.get()) == 0 && !std::ferror(file.get());
}

Pixel pixel(HBITMAP bitmap, int x, int y) {
    const auto view = bitmap_pixels(bitmap);
    if (!view || x < 0 || y < 0 || x >= view->width || y >= view->height) return 0;
    return view->at(x, y);
}

namespace {
constexpr BitmapFont kBlankFont; // without a context every character is a blank cell
} // namespace

const BitmapFont &system_font() {
    const GdiTable *g = gdi();
    return g ? g->font() : kBlankFont;
}

std::string system_font_error() {
    const GdiTable *g = gdi();
    return g ? g->font_error() : "no platform context";
}

} // namespace platform::win

using namespace platform::win;

HDC CreateCompatibleDC(HDC hdc) {
    GdiTable *g = gdi();
    if (!g || (hdc != 0 && !g->get<Dc>(hdc))) return 0;
    return make_dc(*g, true, g->default_bitmap());
}

BOOL DeleteDC(HDC hdc) {
    GdiTable *g = gdi();
    const Dc *dc = g ? g->get<Dc>(hdc) : nullptr;
    if (!dc) return FALSE;
    for (HANDLE h : {dc->bitmap, dc->pen, dc->brush, dc->font})
        if (Object *o = g->find(h)) --o->selections;
    g->remove(hdc, true);
    return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, INT width, INT height) {
    GdiTable *g = gdi();
    const Dc *dc = g ? g->get<Dc>(hdc) : nullptr;
    const Bitmap *current = dc ? g->get<Bitmap>(dc->bitmap) : nullptr;
    if (!current) return 0;
    // Compatible means the format of the bitmap the context draws on now.
    return make_bitmap(g, width, height, current->format, nullptr, false);
}

HBITMAP CreateBitmap(INT width, INT height, UINT planes, UINT bitsPerPixel, const void *bits) {
    if (planes != 1) return 0;
    if (bitsPerPixel == 1) return make_bitmap(gdi(), width, height, Format::Mono, bits, false);
    if (bitsPerPixel == 32) return make_bitmap(gdi(), width, height, Format::Color32, bits, false);
    return 0;
}

INT GetObject(HGDIOBJ obj, INT size, void *buffer) {
    GdiTable *g = gdi();
    const Bitmap *b = g ? g->get<Bitmap>(obj) : nullptr;
    if (!b) return 0;
    const bool mono = b->format == Format::Mono;
    const BITMAP bm{0,
                    std::int16_t(b->image.width),
                    std::int16_t(b->image.height),
                    std::int16_t(width_bytes(b->format, b->image.width)),
                    1,
                    BYTE(mono ? 1 : 32),
                    0};
    if (!buffer) return INT(sizeof bm);
    const INT n = std::min<INT>(std::max<INT>(size, 0), INT(sizeof bm));
    std::memcpy(buffer, &bm, std::size_t(n));
    return n;
}

HGDIOBJ GetStockObject(INT index) {
    const GdiTable *g = gdi();
    return g ? g->stock(index) : 0;
}

HPEN CreatePen(INT style, INT width, COLORREF color) {
    GdiTable *g = gdi();
    if (!g || (style != PS_SOLID && style != PS_NULL)) return 0;
    // A width of 0 is the one-pixel pen.
    return g->add(Object{Pen{style == PS_NULL, std::max<int>(1, width), to_rgb(color)}}, true);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    GdiTable *g = gdi();
    return g ? g->add(Object{Brush{false, to_rgb(color)}}, true) : 0;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
    GdiTable *g = gdi();
    Dc *dc = g ? g->get<Dc>(hdc) : nullptr;
    Object *o = g ? g->find(obj) : nullptr;
    if (!dc || !o) return 0;
    HANDLE *slot = std::visit(
        [&](auto &body) -> HANDLE * {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, Pen>) return &dc->pen;
            if constexpr (std::is_same_v<T, Brush>) return &dc->brush;
            if constexpr (std::is_same_v<T, Font>) return &dc->font;
            if constexpr (std::is_same_v<T, Bitmap>) {
                // A bitmap goes only into a memory context, one context at a time.
                if (!dc->memory || body.surface) return nullptr;
                if (!o->stock && o->selections > 0 && dc->bitmap != obj) return nullptr;
                return &dc->bitmap;
            }
            return nullptr;
        },
        o->body);
    if (!slot) return 0;
    const HGDIOBJ old = *slot;
    if (old == obj) return old;
    ++o->selections;
    if (Object *prev = g->find(old)) --prev->selections;
    *slot = obj;
    return old;
}

BOOL DeleteObject(HGDIOBJ obj) {
    GdiTable *g = gdi();
    const Object *o = g ? g->find(obj) : nullptr;
    if (!o || o->stock || o->selections > 0 || std::holds_alternative<Dc>(o->body)) return FALSE;
    if (const auto *b = std::get_if<Bitmap>(&o->body); b && b->surface) return FALSE;
    g->remove(obj, true);
    return TRUE;
}

BOOL Rectangle(HDC hdc, INT left, INT top, INT right, INT bottom) {
    auto ctx = context(hdc);
    if (!ctx) return FALSE;
    const Pen *pen = gdi()->get<Pen>(ctx->dc->pen);
    const Brush *brush = gdi()->get<Brush>(ctx->dc->brush);
    if (!pen || !brush) return FALSE;
    const int l = std::min(left, right), r = std::max(left, right);
    const int t = std::min(top, bottom), b = std::max(top, bottom);
    if (l == r || t == b) return TRUE;
    Canvas &c = ctx->canvas;
    if (pen->null) {
        // Without an outline the filled area is one pixel narrower and shorter.
        if (!brush->null) c.fill(l, t, r - 1, b - 1, brush->color);
        return TRUE;
    }
    if (!brush->null) c.fill(l + 1, t + 1, r - 1, b - 1, brush->color);
    // The outline lies on columns l ... r - 1 and rows t ... b - 1; a wide pen's square
    // runs along each side, so each side is one band.
    const int w = pen->width, o = w / 2;
    c.fill(l - o, t - o, r - 1 - o + w, t - o + w, pen->color);
    c.fill(l - o, b - 1 - o, r - 1 - o + w, b - 1 - o + w, pen->color);
    c.fill(l - o, t - o, l - o + w, b - 1 - o + w, pen->color);
    c.fill(r - 1 - o, t - o, r - 1 - o + w, b - 1 - o + w, pen->color);
    return TRUE;
}

DWORD MoveTo(HDC hdc, INT x, INT y) {
    GdiTable *g = gdi();
    Dc *dc = g ? g->get<Dc>(hdc) : nullptr;
    if (!dc) return 0;
    const DWORD previous = MAKELONG(WORD(dc->x), WORD(dc->y));
    dc->x = x, dc->y = y;
    return previous;
}

BOOL LineTo(HDC hdc, INT x, INT y) {
    auto ctx = context(hdc);
    if (!ctx) return FALSE;
    const Pen *pen = gdi()->get<Pen>(ctx->dc->pen);
    if (!pen) return FALSE;
    if (!pen->null) draw_line(ctx->canvas, ctx->dc->x, ctx->dc->y, x, y, *pen);
    ctx->dc->x = x, ctx->dc->y = y;
    return TRUE;
}

BOOL TextOut(HDC hdc, INT x, INT y, LPCSTR str, INT count) {
    if (count < 0 || (count > 0 && !str)) return FALSE;
    auto ctx = context(hdc);
    if (!ctx || !gdi()->get<Font>(ctx->dc->font)) return FALSE;
    const BitmapFont &font = gdi()->font();
    constexpr int cw = BitmapFont::kWidth, ch = BitmapFont::kHeight;
    Canvas &c = ctx->canvas;
    const std::span<const char> text(str, std::size_t(count));
    int left = x;
    for (const char byte : text) {
        // Opaque background: the whole cell is white, then the glyph goes on in black.
        c.fill(left, y, left + cw, y + ch, kWhite);
        const auto glyph = std::uint8_t(byte);
        for (int j = 0; j < ch; ++j) {
            const std::uint8_t bits = font.row(glyph, j);
            for (int i = 0; bits && i < cw; ++i)
                if (bits & (0x80 >> i)) c.put(left + i, y + j, kBlack);
        }
        left += cw;
    }
    return TRUE;
}

namespace {

// A block copied onto a surface from another bitmap (both clipped): only the pixels that
// differ are written, and only they count as changed, so that a window shows again just what
// a refresh changed. When the surface still shows that same block of the bitmap from the last
// copy, only what was drawn on the bitmap since then can differ, and only that is compared.
void copy_changes(Canvas &d, int dx, int dy, int w, int h, const Canvas &s, int sx, int sy) {
    Bitmap &to = d.bitmap(), &from = s.bitmap();
    int i0 = 0, j0 = 0, i1 = w, j1 = h; // the part of the block compared
    if (to.mirror.source == from.id && to.mirror.mark == from.mark &&
        to.mirror.same_block(dx, dy, w, h, sx, sy)) {
        const Changed &c = from.drawn;
        i0 = std::max(c.x0 - sx, 0), j0 = std::max(c.y0 - sy, 0);
        i1 = std::min(c.x1 - sx, w), j1 = std::min(c.y1 - sy, h);
    }
    // The pixels there now are compared: all of them are stored first, and images that
    // borrow from the surface store their own.
    if (i0 < i1 && j0 < j1) d.image().prepare_block(0, 0, 0, 0);
    for (int j = j0; i0 < i1 && j < j1; ++j) {
        const Pixel *in = s.row(sy + j) + sx;
        const Pixel *was = std::as_const(d).row(dy + j) + dx;
        if (std::memcmp(was + i0, in + i0, std::size_t(i1 - i0) * sizeof(Pixel)) == 0) continue;
        int first = i0, last = i1;
        while (was[first] == in[first])
            ++first;
        while (was[last - 1] == in[last - 1])
            --last;
        d.touch(dx + first, dy + j, dx + last, dy + j + 1);
        std::memcpy(d.row(dy + j) + dx + first, in + first,
                    std::size_t(last - first) * sizeof(Pixel));
    }
    from.mark = d.table().next_serial();
    from.drawn = Changed{};
    to.mirror = Mirror{from.id, from.mark, dx, dy, w, h, sx, sy};
}

} // namespace

BOOL BitBlt(HDC dst, INT x, INT y, INT width, INT height, HDC src, INT srcX, INT srcY, DWORD rop) {
    auto to = context(dst);
    if (!to) return FALSE;
    if (rop == BLACKNESS || rop == WHITENESS) {
        if (width > 0 && height > 0)
            to->canvas.fill(x, y, x + width, y + height, rop == BLACKNESS ? kBlack : kWhite);
        return TRUE;
    }
    if (rop != SRCCOPY) return FALSE;
    auto from = context(src);
    if (!from) return FALSE;
    Canvas &d = to->canvas;
    Canvas &s = from->canvas;
    // Clip the block to both bitmaps: never read or write outside either.
    int dx = x, dy = y, sx = srcX, sy = srcY, w = width, h = height;
    if (dx < 0) sx -= dx, w += dx, dx = 0;
    if (dy < 0) sy -= dy, h += dy, dy = 0;
    if (sx < 0) dx -= sx, w += sx, sx = 0;
    if (sy < 0) dy -= sy, h += sy, sy = 0;
    w = std::min({w, d.width() - dx, s.width() - sx});
    h = std::min({h, d.height() - dy, s.height() - sy});
    if (w <= 0 || h <= 0) return TRUE;
    if (s.image().uniform()) {
        d.fill(dx, dy, dx + w, dy + h, s.image().colour());
        return TRUE;
    }
    const bool convert = d.mono() && !s.mono();
    if (!convert && &d.image() != &s.image() && d.surface())
        return copy_changes(d, dx, dy, w, h, std::as_const(s), sx, sy), TRUE;
    if (!convert && &d.image() != &s.image()) {
        if (dx == sx && dy == sy && d.image().copy_back(s.image(), dx, dy, dx + w, dy + h)) {
            d.touch(dx, dy, dx + w, dy + h);
            return TRUE;
        }
        std::as_const(s.image())
            .data(); // a source that borrows, perhaps from here, writes out first
        if (d.image().can_borrow()) {
            d.touch(dx, dy, dx + w, dy + h);
            d.image().borrow(s.image(), dx, dy, dx + w, dy + h, sx, sy);
            return TRUE;
        }
    }
    d.touch(dx, dy, dx + w, dy + h);
    // Within one bitmap the block is read too: all of it is written out first.
    if (&d.image() == &s.image())
        d.image().prepare_block(0, 0, 0, 0);
    else
        d.image().prepare_block(dx, dy, dx + w, dy + h);
    // Within one bitmap the rows go in the order that reads each before it is overwritten;
    // memmove does the same inside a row.
    const bool upwards = to->dc->bitmap == from->dc->bitmap && dy > sy;
    for (int k = 0; k < h; ++k) {
        const int j = upwards ? h - 1 - k : k;
        Pixel *out = d.row(dy + j) + dx;
        const Pixel *in = std::as_const(s).row(sy + j) + sx;
        if (!convert) {
            std::memmove(out, in, std::size_t(w) * sizeof(Pixel));
        } else {
            for (int i = 0; i < w; ++i)
                out[i] = d.fit(in[i]);
        }
    }
    return TRUE;
}

INT SetMapMode(HDC hdc, INT mode) {
    GdiTable *g = gdi();
    Dc *dc = g ? g->get<Dc>(hdc) : nullptr;
    if (!dc || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
    const INT old = dc->map_mode;
    dc->map_mode = mode;
    return old;
}

INT GetMapMode(HDC hdc) {
    GdiTable *g = gdi();
    const Dc *dc = g ? g->get<Dc>(hdc) : nullptr;
    return dc ? dc->map_mode : 0;
}

// Coordinates are device units in every mapping mode, so both conversions leave the points.
BOOL DPtoLP(HDC hdc, POINT *points, INT count) {
    GdiTable *g = gdi();
    return g && g->get<Dc>(hdc) && count >= 0 && (points || count == 0) ? TRUE : FALSE;
}

BOOL LPtoDP(HDC hdc, POINT *points, INT count) {
    return DPtoLP(hdc, points, count);
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC *tm) {
    GdiTable *g = gdi();
    const Dc *dc = g ? g->get<Dc>(hdc) : nullptr;
    if (!dc || !tm || !g->get<Font>(dc->font)) return FALSE;
    *tm = TEXTMETRIC{};
    tm->tmHeight = BitmapFont::kHeight;
    tm->tmAscent = BitmapFont::kAscent;
    tm->tmDescent = BitmapFont::kHeight - BitmapFont::kAscent;
    tm->tmInternalLeading = 0;
    tm->tmExternalLeading = 0;
    tm->tmAveCharWidth = BitmapFont::kWidth;
    tm->tmMaxCharWidth = BitmapFont::kWidth;
    tm->tmWeight = FW_NORMAL;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFF;
    tm->tmDefaultChar = 0x20; // a byte without a glyph gives a blank cell
    tm->tmBreakChar = 0x20;
    tm->tmPitchAndFamily = FF_MODERN; // low bit clear: fixed pitch
    tm->tmCharSet = ANSI_CHARSET;
    tm->tmDigitizedAspectX = kDotsPerInch;
    tm->tmDigitizedAspectY = kDotsPerInch;
    return TRUE;
}
