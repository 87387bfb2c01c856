// headless.cpp  The front end of tests and the scenario runner: script steps for input,
// virtual time that runs from deadline to deadline.
#include "platform/frontend/headless/headless.h"

#include "platform/win/user_host.h"

#include <algorithm>
#include <utility>

namespace platform::frontend {
namespace {

// Ends the script when the program keeps waiting after its quit.
constexpr int kMaxIdleEnds = 100;

} // namespace

Headless::Headless(dos::VirtualClock &clock)
    : clock_(clock), metrics_(standard_metrics(1024, 768)) {}

void Headless::set_screen(INT width, INT height) {
    metrics_ = standard_metrics(width, height);
}

void Headless::then(Step step) {
    steps_.push_back(std::move(step));
}

void Headless::set_step(Step step) {
    step_ = std::move(step);
}

INT Headless::system_metric(INT index) const {
    return index >= 0 && index < SM_CMETRICS ? metrics_[std::size_t(index)] : 0;
}

void Headless::run_for(std::uint64_t ms) {
    act();
    run_until_ = clock_.now_ms() + ms;
    if (in_wait_ || pumping_) return; // the loop that called wait() goes on with it
    pumping_ = true;
    platform::win::pump_until([this] { return !run_until_; });
    pumping_ = false;
    run_until_.reset();
}

void Headless::wait(std::optional<std::uint64_t> deadline) {
    const bool outer = in_wait_;
    in_wait_ = true;
    struct Restore {
        bool &flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{in_wait_, outer};

    if (run_until_) {
        if (deadline && *deadline <= *run_until_) {
            if (pacer_) pacer_(*deadline);
            clock_.advance_to(*deadline);
            return;
        }
        // The time has passed and nothing is left to do: the run is over.
        if (pacer_) pacer_(*run_until_);
        clock_.advance_to(*run_until_);
        run_until_.reset();
        if (pumping_) return;
    }
    const long before = activity_;
    if (!steps_.empty()) {
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step(*this);
    } else if (step_) {
        step_(*this);
    }
    if (activity_ != before) {
        idle_ends_ = 0;
        return;
    }
    if (++idle_ends_ > kMaxIdleEnds) throw ScriptEnded();
    PostQuitMessage(0);
}

HWND Headless::main_window() const {
    const auto windows = platform::win::top_windows();
    return windows.empty() ? 0 : windows.front().hwnd;
}

HWND Headless::control(INT id) const {
    const auto dialogs = platform::win::open_dialogs();
    if (dialogs.empty()) return 0;
    for (const ControlView &c : dialogs.back().controls)
        if (c.id == id) return c.hwnd;
    return 0;
}

bool Headless::pick_menu(UINT id) {
    return pick_menu(main_window(), id);
}

bool Headless::pick_menu(HWND hwnd, UINT id) {
    act();
    return input_ && input_->pick_menu(hwnd, id);
}

bool Headless::scroll(INT bar, INT code, INT pos) {
    return scroll(main_window(), bar, code, pos);
}

bool Headless::scroll(HWND hwnd, INT bar, INT code, INT pos) {
    act();
    return input_ && input_->scroll(hwnd, bar, code, pos);
}

bool Headless::resize(INT client_width, INT client_height) {
    return resize(main_window(), client_width, client_height);
}

bool Headless::resize(HWND hwnd, INT client_width, INT client_height) {
    act();
    return input_ && input_->resize(hwnd, client_width, client_height);
}

bool Headless::close() {
    return close(main_window());
}

bool Headless::close(HWND hwnd) {
    act();
    return input_ && input_->close(hwnd);
}

bool Headless::key(UINT vk) {
    return key(main_window(), vk);
}

bool Headless::key(HWND hwnd, UINT vk) {
    act();
    return input_ && input_->key(hwnd, vk);
}

bool Headless::menu_key(UINT vk) {
    act();
    return input_ && input_->menu_key(main_window(), vk);
}

bool Headless::answer_box(INT result) {
    act();
    const auto boxes = platform::win::open_boxes();
    return input_ && !boxes.empty() && input_->answer_box(boxes.back().box, result);
}

bool Headless::set_text(INT id, std::string_view text) {
    act();
    const HWND h = control(id);
    return input_ && h && input_->set_text(h, text);
}

bool Headless::pick_entry(INT id, INT index) {
    act();
    const HWND h = control(id);
    return input_ && h && input_->pick_entry(h, index);
}

bool Headless::pick_entry(INT id, std::string_view text) {
    act();
    const auto dialogs = platform::win::open_dialogs();
    if (!input_ || dialogs.empty()) return false;
    for (const ControlView &c : dialogs.back().controls) {
        if (c.id != id) continue;
        const auto it = std::find(c.entries.begin(), c.entries.end(), text);
        return it != c.entries.end() && input_->pick_entry(c.hwnd, INT(it - c.entries.begin()));
    }
    return false;
}

bool Headless::click(INT id) {
    act();
    const HWND h = control(id);
    return input_ && h && input_->click(h);
}

bool Headless::focus(INT id) {
    act();
    const HWND h = control(id);
    return input_ && h && input_->focus(h);
}

bool Headless::cancel_dialog() {
    act();
    const auto dialogs = platform::win::open_dialogs();
    return input_ && !dialogs.empty() && input_->cancel_dialog(dialogs.back().hwnd);
}

bool Headless::dialog_key(UINT vk, bool shift) {
    act();
    const auto dialogs = platform::win::open_dialogs();
    return input_ && !dialogs.empty() && input_->dialog_key(dialogs.back().hwnd, vk, shift);
}

bool Headless::cancel_box() {
    act();
    const auto boxes = platform::win::open_boxes();
    return input_ && !boxes.empty() && input_->cancel_box(boxes.back().box);
}

bool Headless::help_link(std::string_view heading) {
    act();
    const auto help = platform::win::help_view();
    if (!input_ || !help) return false;
    for (std::size_t i = 0; i < help->sections.size(); ++i)
        if (help->sections[i].heading == heading) return input_->help_link(i);
    return false;
}

bool Headless::close_help() {
    act();
    if (!input_ || !help_open_) return false;
    help_open_ = false;
    input_->help_closed();
    return true;
}

long Headless::frames(HWND hwnd) const {
    const auto it = frames_.find(hwnd);
    return it == frames_.end() ? 0 : it->second;
}

} // namespace platform::frontend
