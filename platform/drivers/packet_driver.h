// packet_driver.h  A packet driver on an interrupt vector: decodes the packet driver
// functions from the registers, keeps the handles and their receivers, and asks its
// device (Linux interface, simulation) for the rest.
#pragma once
#include "platform/dos/machine.h"
#include "platform/drivers/device.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace platform::drivers {

class PacketDriver final : public dos::InterruptHandler {
  public:
    static constexpr int kMaxHandles = 16;
    static constexpr int kMaxMulticast = 16;
    static constexpr std::uint16_t kVersion = 11;
    static constexpr std::uint8_t kClassEthernet = 1;
    static constexpr std::uint8_t kFunctionality = 2; // basic and extended functions

    PacketDriver(dos::Machine &m, std::unique_ptr<Device> device);
    ~PacketDriver() override;

    // The first bytes of a packet driver's code: a jump over the signature, which lies
    // 3 bytes past the entry.
    static std::span<const std::uint8_t> entry_image();

    // Installs a driver on `vector` of the machine.
    static std::shared_ptr<PacketDriver> install(dos::Machine &m, std::uint8_t vector,
                                                 std::unique_ptr<Device> device);

    void interrupt(dos::Machine &m, dos::Cpu &cpu) override;

    Device &device() { return *device_; }
    int open_handles() const;
    // Handles granted since the driver was installed.
    long granted() const { return granted_; }
    bool handle_open(int handle) const;

    // Hands a received frame to every handle whose type matches, through the receiver's
    // two upcalls (buffer request, then copy done). Returns how many took it.
    int deliver(std::span<const std::uint8_t> frame);

  private:
    struct Handle {
        bool used = false;
        std::uint8_t type_len = 0;
        std::array<std::uint8_t, 8> type{};
        dos::FarAddr receiver = 0;
    };
    // Where the driver keeps what it hands out by address, inside its DOS block.
    enum Layout : std::uint16_t {
        kName = 0x00,      // 16 bytes, NUL-terminated
        kStats = 0x10,     // 28 bytes
        kParams = 0x30,    // 14 bytes
        kMulticast = 0x40, // kMaxMulticast addresses
        kDataSize = 0x40 + kMaxMulticast * 6,
    };

    Handle *find(std::uint16_t handle);
    const Handle *find(std::uint16_t handle) const;
    PdError access_type(dos::Cpu &cpu);

    dos::Machine &machine_;
    std::unique_ptr<Device> device_;
    std::uint16_t data_seg_ = 0;
    std::array<Handle, kMaxHandles> handles_{};
    std::uint16_t multicast_bytes_ = 0;
    std::uint8_t vector_ = 0;
    long granted_ = 0;
};

} // namespace platform::drivers
