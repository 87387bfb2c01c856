// machine.h  The emulated DOS machine: memory, the interrupt vector table, the handlers
// installed on it, far routines, DOS memory blocks and the clock.
#pragma once
#include "platform/dos/clock.h"
#include "platform/dos/cpu.h"
#include "platform/dos/memory.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>

namespace platform::dos {

class Machine;

// Whatever sits behind an interrupt vector: DOS, the bridge, a packet driver.
class InterruptHandler {
  public:
    virtual ~InterruptHandler() = default;
    virtual void interrupt(Machine &m, Cpu &cpu) = 0;
};

using FarRoutine = std::function<void(Cpu &)>;

class Machine {
  public:
    // The DOS memory arena: conventional memory above the vector table and the BIOS data.
    static constexpr std::uint16_t kArenaFirst = 0x0100;
    static constexpr std::uint16_t kArenaEnd = 0xA000;

    explicit Machine(Clock &clock);
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;
    ~Machine();

    Memory &memory() { return memory_; }
    const Memory &memory() const { return memory_; }
    Clock &clock() { return *clock_; }

    // The interrupt vector table at 0000:0000, four bytes a vector (offset, then segment).
    FarAddr vector(std::uint8_t v) const;
    void set_vector(std::uint8_t v, FarAddr entry);

    // Puts a handler on a vector. Its entry is the start of a block of DOS memory that holds
    // `image` (the first bytes of the handler's code, where signatures are looked for).
    FarAddr install(std::uint8_t v, std::shared_ptr<InterruptHandler> handler,
                    std::span<const std::uint8_t> image = {});
    // Takes a handler off its vector; the vector then points nowhere (0000:0000).
    void uninstall(std::uint8_t v);
    InterruptHandler *handler_on(std::uint8_t v) const;

    // The software interrupt: the handler whose entry the vector holds runs on the registers.
    // A vector with nothing behind it returns the registers as they came.
    void interrupt(std::uint8_t v, Cpu &cpu);

    // Far routines, such as a receiver that a driver calls back.
    FarAddr add_far_routine(FarRoutine routine);
    // Calls the routine at `entry`; false when there is none.
    bool far_call(FarAddr entry, Cpu &cpu);

    // DOS memory blocks, in paragraphs of 16 bytes.
    std::optional<std::uint16_t> dos_alloc(std::uint16_t paragraphs);
    bool dos_free(std::uint16_t seg);
    bool dos_allocated(std::uint16_t seg) const;
    std::uint16_t dos_largest_free() const;

    // The segment that the program's segment registers hold.
    std::uint16_t program_segment() const { return program_segment_; }

    // The current context's machine, where the program's interrupt calls go, or nullptr.
    static Machine *current();

  private:
    Memory memory_;
    Clock *clock_;
    std::map<std::uint32_t, std::shared_ptr<InterruptHandler>> entries_; // by linear entry address
    std::map<std::uint32_t, FarRoutine> routines_;
    std::map<std::uint16_t, std::uint16_t> blocks_; // segment -> paragraphs
    std::uint16_t program_segment_ = 0;
};

// What the DOS layer holds of the platform's context (win::Context, the one class built on
// it): the machine the program's interrupt calls go to. A context is current from its start
// to its end; contexts nest, and the previous one comes back when the inner one ends. The
// machine is lent: it outlives the context, or leaves it with no machine when it goes first.
class MachineContext {
  public:
    MachineContext(const MachineContext &) = delete;
    MachineContext &operator=(const MachineContext &) = delete;

    Machine *machine() const { return machine_; }
    // The innermost live context, or nullptr.
    static MachineContext *current();

  protected:
    explicit MachineContext(Machine *machine); // nullptr: no machine behind any vector
    ~MachineContext();

    // Makes a context current again for as long as it lives, whichever one is current now.
    class Reentry {
      public:
        explicit Reentry(MachineContext &context);
        ~Reentry();
        Reentry(const Reentry &) = delete;
        Reentry &operator=(const Reentry &) = delete;

      private:
        MachineContext *was_;
    };

  private:
    friend class Machine;
    Machine *machine_;
    MachineContext *previous_;
};

} // namespace platform::dos
