// user_queue.cpp  The message queue and timers: posting and sending, the order GetMessage
// takes things in, the modal loop, keys and their characters.
#include "platform/win/user_core.h"

#include <algorithm>
#include <utility>

namespace platform::win::detail {

namespace {

// The queue of the platform is finite; far more than a user can fill between two messages.
constexpr std::size_t kMaxPosted = 1000;

// As many timers as the platform gives the whole system.
constexpr std::size_t kMaxTimers = 32;

// The characters TranslateMessage makes of a key, without shift state.
char key_char(UINT vk) {
    if (vk >= 'A' && vk <= 'Z') return char(vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') return char(vk);
    switch (vk) {
    case VK_SPACE:
        return ' ';
    case VK_RETURN:
        return '\r';
    case VK_BACK:
        return '\b';
    case VK_TAB:
        return '\t';
    case VK_ESCAPE:
        return 27;
    default:
        return 0;
    }
}

bool in_range(UINT message, UINT first, UINT last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

} // namespace

MSG Core::make_msg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) const {
    return MSG{hwnd, message, wParam, lParam, DWORD(clock.now_ms()), POINT{0, 0}};
}

LRESULT Core::send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = find(hwnd);
    if (!w) return 0;
    if (auto *t = std::get_if<TopWindow>(&w->body)) {
        const WNDPROCFN proc = t->proc;
        return proc ? proc(hwnd, message, wParam, lParam)
                    : DefWindowProc(hwnd, message, wParam, lParam);
    }
    if (std::holds_alternative<Dialog>(w->body))
        return dialog_message(hwnd, message, wParam, lParam);
    if (std::holds_alternative<Control>(w->body))
        return control_message(*w, message, wParam, lParam);
    return 0;
}

bool Core::post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd && !find(hwnd)) return false;
    if (queue.size() >= kMaxPosted) return false;
    queue.push_back(Posted{make_msg(hwnd, message, wParam, lParam), {}});
    return true;
}

void Core::post_action(std::function<void()> action) {
    queue.push_back(Posted{make_msg(0, WM_NULL, 0, 0), std::move(action)});
}

Got Core::next(MSG &msg, HWND filter, UINT first, UINT last, const std::function<bool()> *stop) {
    const auto wanted = [&](HWND hwnd, UINT message) {
        return (filter == 0 || hwnd == filter ||
                (find(hwnd) && find(hwnd)->parent == filter &&
                 std::holds_alternative<Control>(find(hwnd)->body))) &&
               in_range(message, first, last);
    };
    // Back in a message loop: the profile writes of what ran are written, one replacement for
    // each file, so that a kill never leaves a file half saved.
    if (!context_.profile_writes().empty()) context_.profile_writes().flush_all();
    for (;;) {
        if (stop && *stop && (*stop)()) return Got::Stopped;

        // 1. Posted messages and reported input, in order.
        bool applied = false;
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->action) {
                auto action = std::move(it->action);
                queue.erase(it);
                action();
                applied = true;
                break;
            }
            if (it->msg.message == WM_QUIT || wanted(it->msg.hwnd, it->msg.message)) {
                msg = it->msg;
                msg.time = DWORD(clock.now_ms());
                queue.erase(it);
                return msg.message == WM_QUIT ? Got::Quit : Got::Message;
            }
        }
        if (applied) continue;

        // 2. The quit message, once nothing is posted.
        if (quit_pending) {
            quit_pending = false;
            msg = make_msg(0, WM_QUIT, WPARAM(quit_code), 0);
            return Got::Quit;
        }

        // 3. One paint, for the oldest window that needs one.
        const Window *paint = nullptr;
        for (const auto &[hwnd, w] : windows) {
            const auto *t = std::get_if<TopWindow>(&w.body);
            if (t && w.visible && t->update_pending && wanted(hwnd, WM_PAINT) &&
                (!paint || w.serial < paint->serial))
                paint = &w;
        }
        if (paint) {
            msg = make_msg(paint->hwnd, WM_PAINT, 0, 0);
            return Got::Message;
        }

        // 4. The timer due first. Its next tick falls on its own beat after now, so however
        // late this one is, it is one tick.
        const std::uint64_t now = clock.now_ms();
        Timer *due = nullptr;
        for (Timer &t : timers)
            if (t.due <= now && wanted(t.hwnd, WM_TIMER) && (!due || t.due < due->due)) due = &t;
        if (due) {
            msg = make_msg(due->hwnd, WM_TIMER, due->id,
                           due->proc ? reinterpret_cast<LPARAM>(due->proc) : 0);
            due->due += std::uint64_t(due->period) * ((now - due->due) / due->period + 1);
            return Got::Message;
        }

        // 5. Nothing to do: wait for input until the next deadline.
        std::optional<std::uint64_t> deadline;
        for (const Timer &t : timers)
            if (!deadline || t.due < *deadline) deadline = t.due;
        fe.wait(deadline);
    }
}

bool Core::modal_loop(const std::function<bool()> &done) {
    for (;;) {
        MSG m;
        const Got got = next(m, 0, 0, 0, &done);
        if (got == Got::Stopped) return true;
        if (got == Got::Quit) {
            // The loops around this one end too.
            quit_pending = true;
            quit_code = INT(m.wParam);
            return false;
        }
        TranslateMessage(&m);
        dispatch(m);
    }
}

Core::ModalOwner Core::begin_modal(HWND top) {
    const bool disabled = top && IsWindowEnabled(top);
    if (disabled) EnableWindow(top, FALSE);
    return {top, disabled, focus_hwnd};
}

void Core::end_modal(const ModalOwner &owner) {
    if (owner.disabled && find(owner.top)) EnableWindow(owner.top, TRUE);
    if (find(owner.previous_focus))
        set_focus(owner.previous_focus);
    else if (find(owner.top))
        set_focus(owner.top);
}

void Core::dispatch(const MSG &m) {
    if (m.message == WM_TIMER && m.lParam) {
        // A timer with a callback: only a live timer's own procedure is called.
        for (const Timer &t : timers)
            if (t.hwnd == m.hwnd && t.id == m.wParam &&
                reinterpret_cast<LPARAM>(t.proc) == m.lParam) {
                const FARPROC proc = t.proc;
                proc(m.hwnd, WM_TIMER, m.wParam, LPARAM(DWORD(clock.now_ms())));
                return;
            }
        return;
    }
    if (m.hwnd) send(m.hwnd, m.message, m.wParam, m.lParam);
}

bool Core::key(HWND hwnd, UINT vk) {
    Window *w = find(hwnd);
    if (!w || !std::holds_alternative<TopWindow>(w->body) || !w->visible || !w->enabled)
        return false;
    if (queue.size() >= kMaxPosted) return false;
    // Whether the key is the menu bar's is known only in its turn, after the keys before it.
    post_action([this, hwnd, vk] {
        if (menu_takes(hwnd, vk))
            menu_rule(hwnd, vk, false);
        else if (find(hwnd))
            queue.push_front(Posted{make_msg(hwnd, WM_KEYDOWN, WPARAM(vk), 1), {}});
    });
    return true;
}

BOOL Core::get_message(MSG *msg, HWND hwnd, UINT first, UINT last) {
    if (!msg) return 0;
    return next(*msg, hwnd, first, last, nullptr) == Got::Quit ? 0 : 1;
}

BOOL Core::translate_message(const MSG *msg) {
    if (!msg || msg->message != WM_KEYDOWN) return FALSE;
    const char ch = key_char(msg->wParam);
    // The character is the next message taken, before anything posted later.
    if (ch)
        queue.push_front(Posted{make_msg(msg->hwnd, WM_CHAR, WPARAM(BYTE(ch)), msg->lParam), {}});
    return TRUE;
}

LONG Core::dispatch_message(const MSG *msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        dispatch(*msg);
        return 0;
    }
    return msg->hwnd ? LONG(send(msg->hwnd, msg->message, msg->wParam, msg->lParam)) : 0;
}

void Core::post_quit(INT exitCode) {
    quit_pending = true;
    quit_code = exitCode;
}

UINT Core::set_timer(HWND hwnd, UINT id, UINT ms, FARPROC proc) {
    if (hwnd && !find(hwnd)) return 0;
    const UINT period = std::max<UINT>(1, ms);
    const std::uint64_t due = clock.now_ms() + period;
    if (!hwnd) {
        // Without a window the timer gets an id of its own.
        do
            id = next_free_timer_id++;
        while (id == 0 || std::any_of(timers.begin(), timers.end(),
                                      [&](const Timer &t) { return t.hwnd == 0 && t.id == id; }));
    }
    for (Timer &t : timers)
        if (t.hwnd == hwnd && t.id == id) {
            t = Timer{hwnd, id, period, due, proc};
            return id ? id : 1;
        }
    if (timers.size() >= kMaxTimers) return 0;
    timers.push_back(Timer{hwnd, id, period, due, proc});
    return id ? id : 1;
}

BOOL Core::kill_timer(HWND hwnd, UINT id) {
    const auto n =
        std::erase_if(timers, [&](const Timer &t) { return t.hwnd == hwnd && t.id == id; });
    return n ? TRUE : FALSE;
}

DWORD Core::tick_count() {
    return DWORD(clock.now_ms());
}

} // namespace platform::win::detail

using namespace platform::win::detail;

BOOL GetMessage(MSG *msg, HWND hwnd, UINT first, UINT last) {
    Core *c = core();
    return c ? c->get_message(msg, hwnd, first, last) : 0;
}

BOOL TranslateMessage(const MSG *msg) {
    Core *c = core();
    return c ? c->translate_message(msg) : FALSE;
}

LONG DispatchMessage(const MSG *msg) {
    Core *c = core();
    return c ? c->dispatch_message(msg) : 0;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Core *c = core();
    return c && c->post(hwnd, message, wParam, lParam) ? TRUE : FALSE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Core *c = core();
    return c ? c->send(hwnd, message, wParam, lParam) : 0;
}

void PostQuitMessage(INT exitCode) {
    if (Core *c = core()) c->post_quit(exitCode);
}

UINT SetTimer(HWND hwnd, UINT id, UINT ms, FARPROC proc) {
    Core *c = core();
    return c ? c->set_timer(hwnd, id, ms, proc) : 0;
}

BOOL KillTimer(HWND hwnd, UINT id) {
    Core *c = core();
    return c ? c->kill_timer(hwnd, id) : FALSE;
}

DWORD GetTickCount() {
    Core *c = core();
    return c ? c->tick_count() : 0;
}
