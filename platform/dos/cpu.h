// cpu.h  The register set an interrupt handler or a far routine sees, and far addresses.
#pragma once
#include <cstdint>

namespace platform::dos {

// A real-mode far address: segment in the high word, offset in the low word.
using FarAddr = std::uint32_t;

constexpr FarAddr make_far(std::uint16_t seg, std::uint16_t off) {
    return (FarAddr(seg) << 16) | off;
}
constexpr std::uint16_t far_seg(FarAddr a) {
    return std::uint16_t(a >> 16);
}
constexpr std::uint16_t far_off(FarAddr a) {
    return std::uint16_t(a & 0xFFFF);
}
// Adding to a far address moves the offset only; it wraps inside the segment.
constexpr FarAddr far_add(FarAddr a, std::uint32_t n) {
    return make_far(far_seg(a), std::uint16_t(far_off(a) + n));
}
constexpr std::uint32_t linear(FarAddr a) {
    return (std::uint32_t(far_seg(a)) << 4) + far_off(a);
}

constexpr std::uint16_t kCarryFlag = 0x0001;

struct Cpu {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
    std::uint16_t ds = 0, es = 0, bp = 0;
    std::uint16_t flags = 0;

    std::uint8_t al() const { return std::uint8_t(ax); }
    std::uint8_t ah() const { return std::uint8_t(ax >> 8); }
    std::uint8_t bl() const { return std::uint8_t(bx); }
    std::uint8_t bh() const { return std::uint8_t(bx >> 8); }
    std::uint8_t cl() const { return std::uint8_t(cx); }
    std::uint8_t ch() const { return std::uint8_t(cx >> 8); }
    std::uint8_t dl() const { return std::uint8_t(dx); }
    std::uint8_t dh() const { return std::uint8_t(dx >> 8); }
    void set_al(std::uint8_t v) { ax = std::uint16_t((ax & 0xFF00) | v); }
    void set_ah(std::uint8_t v) { ax = std::uint16_t((ax & 0x00FF) | (v << 8)); }
    void set_cl(std::uint8_t v) { cx = std::uint16_t((cx & 0xFF00) | v); }
    void set_ch(std::uint8_t v) { cx = std::uint16_t((cx & 0x00FF) | (v << 8)); }
    void set_dl(std::uint8_t v) { dx = std::uint16_t((dx & 0xFF00) | v); }
    void set_dh(std::uint8_t v) { dx = std::uint16_t((dx & 0x00FF) | (v << 8)); }

    bool carry() const { return flags & kCarryFlag; }
    void set_carry(bool on) {
        flags = on ? std::uint16_t(flags | kCarryFlag) : std::uint16_t(flags & ~kCarryFlag);
    }
};

} // namespace platform::dos
