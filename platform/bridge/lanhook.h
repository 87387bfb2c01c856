// lanhook.h  The resident bridge: tokens, the driver vector check, driver handles, a
// statistics slot per token, a scratch block, and word access to DOS memory.
#pragma once
#include "platform/dos/machine.h"

#include <bitset>
#include <cstdint>
#include <memory>

namespace platform::bridge {

class Lanhook final : public dos::InterruptHandler {
  public:
    static constexpr int kMaxTokens = 32;
    static constexpr std::uint16_t kSlotSize = 32;
    static constexpr std::uint16_t kScratchParagraphs = 2;
    static constexpr std::uint16_t kNoToken = 0xFFFF;

    // Error values of the counter fetch (function 0xFA).
    static constexpr std::uint16_t kErrNoDriver = 0x0001; // no packet driver on that vector
    static constexpr std::uint16_t kErrBadSlot = 0x0002;  // offset outside the statistics area
    static constexpr std::uint16_t kErrDriver = 0x0100;   // + the driver's error code

    explicit Lanhook(dos::Machine &m);

    static std::shared_ptr<Lanhook> install(dos::Machine &m, std::uint8_t vector);

    void interrupt(dos::Machine &m, dos::Cpu &cpu) override;

    int tokens_in_use() const { return int(tokens_.count()); }
    dos::FarAddr statistics_area() const { return area_; }
    dos::FarAddr receive_entry() const { return receive_entry_; }

  private:
    bool driver_answers(std::uint8_t vector);
    dos::FarAddr scratch_block();

    dos::Machine &machine_;
    std::bitset<kMaxTokens> tokens_;
    dos::FarAddr area_ = 0;
    dos::FarAddr receive_entry_ = 0;
    std::uint16_t scratch_seg_ = 0;
};

} // namespace platform::bridge
