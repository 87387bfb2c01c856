// font.cpp  Reads a PSF console font into the 256 Latin-1 cells of the system font.
//
// PSF 1: a 4-byte header (0x36 0x04, mode, bytes per glyph), 256 glyphs (512 with mode bit
// 0), then, with mode bit 1 or 2, a Unicode table: per glyph, UCS-2 code points ending in
// 0xFFFF (0xFFFE starts sequences, which are skipped). PSF 2: a 32-byte little-endian header
// (magic 0x864AB572, version, header size, flags, glyph count, bytes per glyph, height,
// width), the glyphs, and with flag bit 0 a table of UTF-8 code points, 0xFF ending each
// glyph's list and 0xFE starting sequences. Without a table glyph n is byte n.
#include "platform/win/font.h"

#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace platform::win {
namespace {

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// One UTF-8 code point at b[i]; advances i. nullopt for a malformed byte (skipped).
std::optional<std::uint32_t> utf8(std::span<const std::uint8_t> b, std::size_t &i) {
    const std::uint8_t lead = b[i++];
    if (lead < 0x80) return lead;
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (more < 0) return std::nullopt;
    std::uint32_t cp = lead & (0x3F >> more);
    while (more-- > 0) {
        if (i >= b.size() || (b[i] & 0xC0) != 0x80) return std::nullopt;
        cp = cp << 6 | (b[i++] & 0x3F);
    }
    return cp;
}

struct Layout {
    std::size_t glyphs_at = 0, count = 0, bytes_per_glyph = 0, width = 0, height = 0;
    std::size_t table_at = 0;
    bool has_table = false, utf8_table = false;
};

std::optional<Layout> header(std::span<const std::uint8_t> b, std::string &error) {
    Layout l;
    if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
        l.glyphs_at = 4;
        l.count = b[2] & 0x01 ? 512 : 256;
        l.bytes_per_glyph = l.height = b[3];
        l.width = 8;
        l.has_table = (b[2] & 0x06) != 0;
    } else if (b.size() >= 32 && le32(b, 0) == 0x864AB572) {
        l.glyphs_at = le32(b, 8);
        l.has_table = le32(b, 12) & 1;
        l.count = le32(b, 16);
        l.bytes_per_glyph = le32(b, 20);
        l.height = le32(b, 24);
        l.width = le32(b, 28);
        l.utf8_table = true;
    } else {
        error = "not a PSF font";
        return std::nullopt;
    }
    if (l.width != std::size_t(BitmapFont::kWidth) ||
        l.height != std::size_t(BitmapFont::kHeight) ||
        l.bytes_per_glyph != std::size_t(BitmapFont::kHeight)) {
        error = "the font's cell is " + std::to_string(l.width) + "x" + std::to_string(l.height) +
                ", not 8x16";
        return std::nullopt;
    }
    l.table_at = l.glyphs_at + l.count * l.bytes_per_glyph;
    if (l.count == 0 || l.table_at > b.size()) {
        error = "the font file is cut short";
        return std::nullopt;
    }
    return l;
}

} // namespace

bool BitmapFont::blank(std::uint8_t c) const {
    for (std::uint8_t r : rows_[c])
        if (r) return false;
    return true;
}

BitmapFont::Loaded BitmapFont::parse(std::span<const std::uint8_t> b) {
    Loaded out;
    const auto l = header(b, out.error);
    if (!l) return out;
    // glyph_of[c]: the glyph that stands for Latin-1 byte c (U+0000 ... U+00FF).
    std::array<std::optional<std::size_t>, 256> glyph_of{};
    if (!l->has_table) {
        for (std::size_t c = 0; c < 256 && c < l->count; ++c)
            glyph_of[c] = c;
    } else {
        std::size_t i = l->table_at, glyph = 0;
        bool in_sequence = false;
        while (i < b.size() && glyph < l->count) {
            std::optional<std::uint32_t> cp;
            if (l->utf8_table) {
                if (b[i] == 0xFF) {
                    ++i, ++glyph, in_sequence = false;
                    continue;
                }
                if (b[i] == 0xFE) {
                    ++i, in_sequence = true;
                    continue;
                }
                cp = utf8(b, i);
            } else {
                if (i + 1 >= b.size()) break;
                const std::uint32_t u = std::uint32_t(b[i]) | std::uint32_t(b[i + 1]) << 8;
                i += 2;
                if (u == 0xFFFF) {
                    ++glyph, in_sequence = false;
                    continue;
                }
                if (u == 0xFFFE) {
                    in_sequence = true;
                    continue;
                }
                cp = u;
            }
            if (cp && !in_sequence && *cp < 256 && !glyph_of[*cp]) glyph_of[*cp] = glyph;
        }
    }
    for (int c = 0; c < 256; ++c) {
        // Control codes are blank cells, whatever the console font draws for them.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || !glyph_of[std::size_t(c)]) continue;
        const std::size_t at = l->glyphs_at + *glyph_of[std::size_t(c)] * l->bytes_per_glyph;
        for (int j = 0; j < kHeight; ++j)
            out.font.rows_[std::size_t(c)][std::size_t(j)] = b[at + std::size_t(j)];
    }
    return out;
}

std::string system_font_path() {
    const char *path = std::getenv("TG_SYSTEM_FONT");
    return path && *path ? path : kSystemFontPath;
}

BitmapFont::Loaded BitmapFont::load(const std::string &path) {
    // gzread reads plain files as they are, so both forms of a console font work.
    const std::unique_ptr<gzFile_s, int (*)(gzFile)> f(gzopen(path.c_str(), "rb"), gzclose);
    Loaded out;
    if (!f) {
        out.error = "cannot open " + path;
        return out;
    }
    std::vector<std::uint8_t> data;
    constexpr std::size_t kLimit = 1 << 22; // console fonts are a few kilobytes
    std::uint8_t chunk[8192];
    int n;
    while ((n = gzread(f.get(), chunk, sizeof chunk)) > 0 && data.size() < kLimit)
        data.insert(data.end(), chunk, chunk + n);
    if (n < 0 || data.size() >= kLimit) {
        out.error = "cannot read " + path;
        return out;
    }
    out = parse(data);
    if (!out.ok()) out.error = path + ": " + out.error;
    return out;
}

} // namespace platform::win
