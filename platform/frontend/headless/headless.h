// headless.h  The front end without a screen, on virtual time: what the program shows is kept
// in the core (see platform/win/user_host.h to look at it), input comes from a script, and
// time moves only when the script lets it run. Every run repeats exactly.
//
// The script is a list of steps. Whenever the core has nothing to do it calls wait(), which
// takes the next step (or, with none queued, asks the step function). A step gives input
// through the methods below, which check it as a user's and queue it, or lets time run with
// run_for(). A step that does nothing, or no step at all, ends the script: WM_QUIT is posted,
// which ends modal loops and the program's loop. If the program still waits after that, 100
// times in a row, ScriptEnded is thrown.
//
//     Headless screen(clock);
//     UserScope user(screen, clock);
//     screen.then([](Headless &s) { s.pick_menu(104); });   // Select/Parameters
//     screen.then([](Headless &s) { s.pick_entry(115, "Tx_Bytes"); s.click(IDOK); });
//     screen.then([](Headless &s) { s.run_for(1000); });     // ten ticks of 100 ms
//     screen.then([](Headless &s) { s.close(); });
//     WINMAIN(...);
//
// Outside a script (a test driving the core directly), run_for() runs the message loop itself
// until the time has passed and nothing is left to do; settle() is run_for(0).
//
// Screen 1024 x 768 unless set; the other metrics are frontend::standard_metrics.
#pragma once
#include "platform/dos/clock.h"
#include "platform/win/frontend.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace platform::frontend {

struct ScriptEnded : std::runtime_error {
    ScriptEnded() : std::runtime_error("headless: the script has ended but the program waits") {}
};

class Headless final : public FrontEnd {
  public:
    explicit Headless(dos::VirtualClock &clock);

    void set_screen(INT width, INT height);

    using Step = std::function<void(Headless &)>;
    void then(Step step);     // queued after the others
    void set_step(Step step); // asked when no queued step is left

    // Lets virtual time run: from deadline to deadline, every due tick dispatched, until ms
    // have passed and nothing is left to do.
    void run_for(std::uint64_t ms);
    void settle() { run_for(0); }
    // Called with each deadline before virtual time moves to it while time runs (a benchmark
    // sleeps there, to run the program on the host's time); none by default.
    void set_pacer(std::function<void(std::uint64_t deadline_ms)> pacer) {
        pacer_ = std::move(pacer);
    }
    dos::VirtualClock &clock() { return clock_; }

    // Input, as a user gives it; false when a user could not (see frontend.h).
    HWND main_window() const; // the oldest top-level window; 0 when there is none
    bool pick_menu(UINT id);
    bool pick_menu(HWND hwnd, UINT id);
    bool scroll(INT bar, INT code, INT pos);
    bool scroll(HWND hwnd, INT bar, INT code, INT pos);
    bool resize(INT client_width, INT client_height);
    bool resize(HWND hwnd, INT client_width, INT client_height);
    bool close();
    bool close(HWND hwnd);
    bool key(UINT vk);
    bool key(HWND hwnd, UINT vk);
    bool menu_key(UINT vk); // with Alt held
    // The newest open message box; 0 takes its default button.
    bool answer_box(INT result = 0);
    // Controls of the newest open dialog, by id.
    bool set_text(INT id, std::string_view text);
    bool pick_entry(INT id, INT index);
    bool pick_entry(INT id, std::string_view text); // the first entry of that text
    bool click(INT id);
    bool focus(INT id);
    bool cancel_dialog(); // Escape, or the close button
    // Enter, Escape or Tab (with shift: Shift+Tab) pressed in the newest open dialog.
    bool dialog_key(UINT vk, bool shift = false);
    bool cancel_box();                        // Escape on the newest open box
    bool help_link(std::string_view heading); // follows the link to that section
    bool close_help();                        // the user closes the help window

    // How often a window's pixels were shown (after they changed).
    long frames(HWND hwnd) const;
    bool help_open() const { return help_open_; }

    // FrontEnd.
    void attach(Input *input) override { input_ = input; }
    INT system_metric(INT index) const override;
    void create_window(const WindowView &) override {}
    void update_window(const WindowView &) override {}
    void destroy_window(HWND hwnd) override { frames_.erase(hwnd); }
    void set_menu_item(HWND, UINT, UINT) override {}
    void set_scroll_bar(HWND, INT, const ScrollBarView &) override {}
    void show_menu_track(HWND, const MenuTrackView &) override {}
    void show_pixels(HWND hwnd, HBITMAP) override { ++frames_[hwnd]; }
    void open_box(const BoxView &) override {}
    void close_box(HWND) override {}
    void open_dialog(const DialogView &) override {}
    void update_control(HWND, const ControlView &) override {}
    void close_dialog(HWND) override {}
    void open_help(const HelpView &) override { help_open_ = true; }
    void close_help_window() override { help_open_ = false; }
    void wait(std::optional<std::uint64_t> deadline_ms) override;

  private:
    HWND control(INT id) const; // in the newest open dialog
    void act() { ++activity_; }

    dos::VirtualClock &clock_;
    Input *input_ = nullptr;
    SystemMetrics metrics_;
    std::deque<Step> steps_;
    Step step_;
    std::function<void(std::uint64_t)> pacer_;
    std::optional<std::uint64_t> run_until_;
    bool in_wait_ = false, pumping_ = false, help_open_ = false;
    long activity_ = 0;
    int idle_ends_ = 0;
    std::map<HWND, long> frames_;
};

} // namespace platform::frontend
