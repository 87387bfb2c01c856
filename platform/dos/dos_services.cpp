// dos_services.cpp  DOS on vector 0x21.
#include "platform/dos/dos_services.h"

#include <cstdlib>

namespace platform::dos {

namespace {
constexpr std::uint16_t kErrNoMemory = 8;    // insufficient memory
constexpr std::uint16_t kErrBadBlock = 9;    // invalid memory block address
constexpr std::uint16_t kErrBadFunction = 1; // invalid function number
// A caller that asks this many times within one hundredth is polling for the next one.
constexpr int kPollRepeats = 2;
} // namespace

void DosServices::interrupt(Machine &m, Cpu &cpu) {
    switch (cpu.ah()) {
    case 0x2C:
        time_of_day(m, cpu);
        break;
    case 0x48: { // allocate memory: BX paragraphs -> AX segment
        auto seg = m.dos_alloc(cpu.bx);
        if (seg) {
            cpu.ax = *seg;
            cpu.set_carry(false);
        } else {
            cpu.ax = kErrNoMemory;
            cpu.bx = m.dos_largest_free();
            cpu.set_carry(true);
        }
        break;
    }
    case 0x49: // free memory block at ES
        if (m.dos_free(cpu.es)) {
            cpu.set_carry(false);
        } else {
            cpu.ax = kErrBadBlock;
            cpu.set_carry(true);
        }
        break;
    case 0x31: // terminate and stay resident: AL exit code, DX paragraphs kept
        if (terminate_)
            terminate_(cpu.al(), cpu.dx);
        else
            std::exit(cpu.al());
        break;
    default:
        cpu.ax = kErrBadFunction;
        cpu.set_carry(true);
        break;
    }
}

// Function 0x2C: CH hours, CL minutes, DH seconds, DL hundredths. The clock steps every
// hundredth. A program that asks again and again within one hundredth is waiting for the
// next one; like a multitasking host, give its time slice away until the clock steps
// instead of letting it spin. One or two requests in a hundredth are answered at once.
void DosServices::time_of_day(Machine &m, Cpu &cpu) {
    Clock &clock = m.clock();
    std::uint32_t ms = clock.time_of_day_ms();
    std::uint32_t step = ms / 10;
    if (step != last_step_ && (step + kDayMs / 10 - 1) % (kDayMs / 10) != last_step_ &&
        clock.lag_step()) {
        // A tick meant to come just before this step came just after it: the hundredth
        // before, as it would have found, so that a wait for the step ends at once. A caller
        // already told that hundredth finds the step as it is.
        ms = (ms / 10 * 10 + kDayMs - 1) % kDayMs;
        step = ms / 10;
    }
    if (step == last_step_) {
        if (++repeats_ >= kPollRepeats) {
            clock.wait_next_step();
            ++waits_;
            ms = clock.time_of_day_ms();
            step = ms / 10;
        }
    }
    if (step != last_step_) {
        last_step_ = step;
        repeats_ = 0;
    }
    std::uint32_t s = ms / 1000;
    cpu.set_ch(std::uint8_t(s / 3600));
    cpu.set_cl(std::uint8_t(s / 60 % 60));
    cpu.set_dh(std::uint8_t(s % 60));
    cpu.set_dl(std::uint8_t(ms / 10 % 100));
    cpu.set_al(0);
    cpu.set_carry(false);
}

} // namespace platform::dos
