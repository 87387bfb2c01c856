// memory.h  Real-mode memory: one megabyte addressed by segment:offset, plus host blocks
// that the program maps in so that a driver can reach them by a far address.
#pragma once
#include "platform/dos/cpu.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::dos {

class Memory {
  public:
    static constexpr std::uint32_t kSize = 0x100000; // 1 MiB; addresses wrap at 20 bits
    // Segments from here up are host blocks, not linear memory.
    static constexpr std::uint16_t kHostSegmentBase = 0xE000;

    Memory();

    std::uint8_t read8(FarAddr a) const;
    void write8(FarAddr a, std::uint8_t v);
    // Words are little-endian; the second byte is at offset + 1, within the segment.
    std::uint16_t read16(FarAddr a) const;
    void write16(FarAddr a, std::uint16_t v);
    std::uint32_t read32(FarAddr a) const;
    void write32(FarAddr a, std::uint32_t v);
    // Byte copies; each byte's offset wraps within the segment like the CPU's string moves.
    void read(FarAddr a, std::span<std::uint8_t> out) const;
    void write(FarAddr a, std::span<const std::uint8_t> in);
    void fill(FarAddr a, std::uint8_t v, std::size_t n);

    // Maps a host block of at most 64 KiB as a segment of its own; the same block gives
    // the same segment again. The block must outlive the memory.
    std::uint16_t map_host(std::span<std::uint8_t> block);

  private:
    std::uint8_t *locate(FarAddr a);
    const std::uint8_t *locate(FarAddr a) const;
    // The n bytes from a as one run of host memory, or nullptr where they are not one.
    std::uint8_t *run(FarAddr a, std::size_t n);
    const std::uint8_t *run(FarAddr a, std::size_t n) const;

    std::vector<std::uint8_t> bytes_;
    std::vector<std::span<std::uint8_t>> host_;
};

} // namespace platform::dos
