// qt_util.h  What the Qt front end's windows share: the program's text as Qt's, windows that
// Qt may delete first, the core they report to, and the host's keys as virtual keys.
#pragma once
#include "platform/win/frontend.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QKeyEvent;

namespace platform::frontend {

// The program's text is bytes of the platform's Latin-1 character set.
QString from_program(std::string_view s);
std::string to_program(const QString &s);

// Owns a window that Qt may already have deleted with its parent: a box or a dialog goes with
// the window that owns it.
template <class W> class Held {
  public:
    Held() = default;
    explicit Held(W *w) : w_(w) {}
    Held(Held &&other) noexcept : w_(other.w_) { other.w_.clear(); }
    Held &operator=(Held &&other) noexcept {
        if (this != &other) {
            reset();
            w_ = other.w_;
            other.w_.clear();
        }
        return *this;
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { reset(); }

    W *get() const { return w_.data(); }
    W *operator->() const { return w_.data(); }
    explicit operator bool() const { return !w_.isNull(); }
    void reset() {
        W *w = w_.data();
        w_.clear();
        delete w;
    }

  private:
    QPointer<W> w_;
};

// The core that the windows tell what the user did. While the front end applies the core's
// own state (a Quiet lives), nothing that this causes is told.
class Reports {
  public:
    void attach(Input *input) { input_ = input; }
    // The core to tell, or nullptr when nothing may be told now.
    Input *to() const { return quiet_ == 0 ? input_ : nullptr; }

  private:
    friend class Quiet;
    Input *input_ = nullptr;
    int quiet_ = 0;
};

class Quiet {
  public:
    explicit Quiet(Reports &reports) : reports_(reports) { ++reports_.quiet_; }
    ~Quiet() { --reports_.quiet_; }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;

  private:
    Reports &reports_;
};

// What the loader knows of a driver vector that the window system never learns: the
// interface behind it and the driver's kind, as one line; empty when nothing is known.
using VectorNotes = std::function<std::string(std::uint8_t vector)>;

// The note for a list entry that names a driver vector as the program writes it, "Vector 60"
// (two hexadecimal digits); empty for any other entry.
QString entry_note(std::string_view entry, const VectorNotes &notes);

// The platform's virtual key for a host key, if it has one.
std::optional<UINT> virtual_key(const QKeyEvent &e);

} // namespace platform::frontend
