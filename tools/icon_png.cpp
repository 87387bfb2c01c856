// icon_png.cpp  Writes an icon of the program's resource table as a PNG, each pixel an
// N x N square, for the desktop's icon theme: icon_png NAME SCALE FILE.
#include "resources/resources.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

const ICONRES *find_icon(const std::string &name) {
    const std::span icons(TrafgramRes.icons, std::size_t(TrafgramRes.nicons));
    for (const ICONRES &icon : icons)
        if (name == icon.name) return &icon;
    return nullptr;
}

// RGBA of one picture character; a character outside the palette is an error in the table.
std::optional<std::uint32_t> rgba(const ICONRES &icon, char key) {
    for (const ICONCOLOR &c : std::span(icon.colors, std::size_t(icon.ncolors))) {
        if (c.key != key) continue;
        if (c.color == ICON_CLEAR) return 0;
        // COLORREF is 0x00BBGGRR.
        const std::uint32_t r = c.color & 0xFF, g = (c.color >> 8) & 0xFF,
                            b = (c.color >> 16) & 0xFF;
        return r << 24 | g << 16 | b << 8 | 0xFF;
    }
    return std::nullopt;
}

bool write_png(const ICONRES &icon, int scale, const char *path) {
    const int width = icon.width * scale, height = icon.height * scale;
    std::vector<png_byte> rows(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        const char *line = icon.rows[y / scale];
        if (std::strlen(line) != std::size_t(icon.width)) {
            std::fprintf(stderr, "icon_png: %s: row %d is not %d wide\n", icon.name, y / scale,
                         icon.width);
            return false;
        }
        for (int x = 0; x < width; ++x) {
            const auto c = rgba(icon, line[x / scale]);
            if (!c) {
                std::fprintf(stderr, "icon_png: %s: '%c' is not in the palette\n", icon.name,
                             line[x / scale]);
                return false;
            }
            png_byte *p = &rows[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            for (int i = 0; i < 4; ++i)
                p[i] = png_byte(*c >> (24 - 8 * i));
        }
    }

    const std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path, "wb"), std::fclose);
    if (!file) {
        std::perror(path);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    volatile bool ok = false; // set after setjmp, read after a longjmp
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file.get());
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, &rows[std::size_t(y) * std::size_t(width) * 4]);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return ok && std::fflush(file.get()) == 0 && !std::ferror(file.get());
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: icon_png NAME SCALE FILE\n");
        return 2;
    }
    const ICONRES *icon = find_icon(argv[1]);
    if (!icon) {
        std::fprintf(stderr, "icon_png: no icon %s\n", argv[1]);
        return 2;
    }
    char *end = nullptr;
    const long scale = std::strtol(argv[2], &end, 10);
    if (*end || scale < 1 || scale > 64) {
        std::fprintf(stderr, "icon_png: bad scale %s\n", argv[2]);
        return 2;
    }
    return write_png(*icon, int(scale), argv[3]) ? 0 : 1;
}
