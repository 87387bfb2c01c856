// font.h  The system font: a bitmap font with the 8 x 16 cell of the VGA system fixed font,
// read from a Linux console font (PSF 1 or 2, plain or gzip-compressed), so that text looks
// the same on every host whatever fonts it has installed.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::win {

// The console font the GDI reads at start-up, and the Debian package that installs it.
inline constexpr const char *kSystemFontPath = TG_SYSTEM_FONT;
inline constexpr const char *kSystemFontPackage = "console-setup-linux";
// The file read: TG_SYSTEM_FONT from the environment when it is set and not empty (to try
// another console font, or none), else kSystemFontPath.
std::string system_font_path();

class BitmapFont {
  public:
    static constexpr int kWidth = 8;
    static constexpr int kHeight = 16;
    static constexpr int kAscent = 12;

    // The glyphs for the 256 Latin-1 bytes; a byte without a glyph (control codes, or one the
    // font lacks) is a blank cell.
    struct Loaded;
    static Loaded load(const std::string &path);
    // A font from a PSF image in memory (tests give small ones).
    static Loaded parse(std::span<const std::uint8_t> psf);

    // Row j of the glyph of byte c: bit 7 is the leftmost column, 1 is ink.
    std::uint8_t row(std::uint8_t c, int j) const { return rows_[c][std::size_t(j)]; }
    bool blank(std::uint8_t c) const;

  private:
    std::array<std::array<std::uint8_t, kHeight>, 256> rows_{};
};

struct BitmapFont::Loaded {
    BitmapFont font;
    std::string error; // empty when the font was read
    bool ok() const { return error.empty(); }
};

} // namespace platform::win
