// memory.cpp  Real-mode memory and host-mapped segments.
#include "platform/dos/memory.h"

#include <cstring>
#include <stdexcept>

namespace platform::dos {

Memory::Memory() : bytes_(kSize, 0) {}

std::uint8_t *Memory::locate(FarAddr a) {
    return const_cast<std::uint8_t *>(static_cast<const Memory *>(this)->locate(a));
}

const std::uint8_t *Memory::locate(FarAddr a) const {
    std::uint16_t seg = far_seg(a);
    if (seg >= kHostSegmentBase) {
        std::size_t i = seg - kHostSegmentBase;
        if (i < host_.size() && far_off(a) < host_[i].size()) return &host_[i][far_off(a)];
        return nullptr; // past a host block: reads give 0xFF, writes are lost
    }
    return &bytes_[linear(a) & (kSize - 1)];
}

std::uint8_t *Memory::run(FarAddr a, std::size_t n) {
    return const_cast<std::uint8_t *>(static_cast<const Memory *>(this)->run(a, n));
}

// Not one run where the offset wraps within the segment or a host block ends: those bytes
// take the byte-by-byte way, which handles them.
const std::uint8_t *Memory::run(FarAddr a, std::size_t n) const {
    const std::size_t off = far_off(a);
    if (n == 0 || off + n > 0x10000) return nullptr;
    const std::uint16_t seg = far_seg(a);
    if (seg >= kHostSegmentBase) {
        const std::size_t i = seg - kHostSegmentBase;
        return i < host_.size() && off + n <= host_[i].size() ? &host_[i][off] : nullptr;
    }
    const std::uint32_t at = linear(a);
    return at + n <= kSize ? &bytes_[at] : nullptr;
}

std::uint8_t Memory::read8(FarAddr a) const {
    const std::uint8_t *p = locate(a);
    return p ? *p : 0xFF;
}

void Memory::write8(FarAddr a, std::uint8_t v) {
    if (std::uint8_t *p = locate(a)) *p = v;
}

std::uint16_t Memory::read16(FarAddr a) const {
    if (const std::uint8_t *p = run(a, 2)) return std::uint16_t(p[0] | p[1] << 8);
    return std::uint16_t(read8(a) | (read8(far_add(a, 1)) << 8));
}

void Memory::write16(FarAddr a, std::uint16_t v) {
    if (std::uint8_t *p = run(a, 2)) {
        p[0] = std::uint8_t(v);
        p[1] = std::uint8_t(v >> 8);
        return;
    }
    write8(a, std::uint8_t(v));
    write8(far_add(a, 1), std::uint8_t(v >> 8));
}

std::uint32_t Memory::read32(FarAddr a) const {
    return read16(a) | (std::uint32_t(read16(far_add(a, 2))) << 16);
}

void Memory::write32(FarAddr a, std::uint32_t v) {
    write16(a, std::uint16_t(v));
    write16(far_add(a, 2), std::uint16_t(v >> 16));
}

void Memory::read(FarAddr a, std::span<std::uint8_t> out) const {
    if (const std::uint8_t *p = run(a, out.size()))
        return void(std::memmove(out.data(), p, out.size()));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = read8(far_add(a, std::uint32_t(i)));
}

void Memory::write(FarAddr a, std::span<const std::uint8_t> in) {
    if (std::uint8_t *p = run(a, in.size())) return void(std::memmove(p, in.data(), in.size()));
    for (std::size_t i = 0; i < in.size(); ++i)
        write8(far_add(a, std::uint32_t(i)), in[i]);
}

void Memory::fill(FarAddr a, std::uint8_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        write8(far_add(a, std::uint32_t(i)), v);
}

std::uint16_t Memory::map_host(std::span<std::uint8_t> block) {
    if (block.size() > 0x10000) throw std::length_error("host block larger than a segment");
    for (std::size_t i = 0; i < host_.size(); ++i)
        if (host_[i].data() == block.data()) {
            host_[i] = block;
            return std::uint16_t(kHostSegmentBase + i);
        }
    if (host_.size() >= std::size_t(0x10000 - kHostSegmentBase))
        throw std::length_error("no host segment left");
    host_.push_back(block);
    return std::uint16_t(kHostSegmentBase + host_.size() - 1);
}

} // namespace platform::dos
