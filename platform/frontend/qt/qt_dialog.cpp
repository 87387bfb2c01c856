// qt_dialog.cpp  Dialogs, and the dialog base units of their font.
#include "platform/frontend/qt/qt_dialog.h"

#include "platform/frontend/qt/qt_controls.h"

#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>

#include <algorithm>
#include <functional>

namespace platform::frontend {

class QtDialogWidget final : public QDialog {
  public:
    using QDialog::QDialog;
    std::function<void()> on_cancel;
    std::function<void()> on_enter;
    std::function<void(bool)> on_tab; // true: backwards

    // Only the core ends a dialog; Escape and the close button ask it to.
    void reject() override {
        if (on_cancel) on_cancel();
    }
    void accept() override {}
    void done(int) override {}

  protected:
    void keyPressEvent(QKeyEvent *e) override {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
            e->modifiers() == Qt::NoModifier) {
            if (on_enter) on_enter();
            return;
        }
        QDialog::keyPressEvent(e);
    }
    // The core keeps the tab order.
    bool focusNextPrevChild(bool next) override {
        if (on_tab) on_tab(!next);
        return true;
    }
};

namespace {

class FocusWatch final : public QObject {
  public:
    using QObject::QObject;
    std::function<void(QObject *)> on_focus;

  protected:
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() == QEvent::FocusIn && on_focus) {
            // Focus coming back with the window or from a popup is not the user's choice.
            const Qt::FocusReason why = static_cast<QFocusEvent *>(e)->reason();
            if (why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason &&
                why != Qt::MenuBarFocusReason)
                on_focus(o);
        }
        return false;
    }
};

} // namespace

QFont dialog_font() {
    return QApplication::font("QPushButton");
}

std::optional<POINT> dialog_font_units() {
    // The average width of the letters, rounded, and the height.
    const QFontMetrics fm(dialog_font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int n = int(letters.size());
    const int x = (fm.horizontalAdvance(letters) + n / 2) / n;
    if (x <= 0 || fm.height() <= 0) return std::nullopt;
    return POINT{std::int16_t(std::min(x, 1000)), std::int16_t(std::min(fm.height(), 1000))};
}

QtDialog::QtDialog(const DialogView &v, QWidget *parent, Reports &reports, const VectorNotes &notes)
    : reports_(reports), widget_(new QtDialogWidget(parent)) {
    QtDialogWidget *dw = widget_.get();
    dw->setWindowTitle(from_program(v.caption));
    dw->setFixedSize(std::max(0, int(v.client_width)), std::max(0, int(v.client_height)));
    dw->setSizeGripEnabled(false);
    dw->setFont(dialog_font()); // the one the base units were measured from

    auto *watch = new FocusWatch(dw);
    watch->on_focus = [this](QObject *o) {
        Input *in = reports_.to();
        if (!in) return;
        for (const auto &c : controls_)
            if (c->widget() == o) in->focus(c->hwnd());
    };
    for (const ControlView &c : v.controls) {
        auto ctl = std::make_unique<QtControl>(*dw, c, reports_, notes);
        if (ctl->interactive()) ctl->widget()->installEventFilter(watch);
        controls_.push_back(std::move(ctl));
    }
    for (std::size_t i = 0; i < v.controls.size(); ++i)
        controls_[i]->apply(v.controls[i], true);

    const HWND hwnd = v.hwnd;
    dw->on_cancel = [this, hwnd] {
        if (Input *in = reports_.to()) in->cancel_dialog(hwnd);
    };
    dw->on_enter = [this, hwnd] {
        if (Input *in = reports_.to()) in->dialog_key(hwnd, VK_RETURN, false);
    };
    dw->on_tab = [this, hwnd](bool backwards) {
        if (Input *in = reports_.to()) in->dialog_key(hwnd, VK_TAB, backwards);
    };
    dw->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

    Quiet q(reports_);
    dw->move(v.x, v.y);
    dw->show();
    for (const auto &c : controls_)
        if (c->view().focused) c->widget()->setFocus(Qt::OtherFocusReason);
}

QtDialog::~QtDialog() {
    widget_.reset();
}

void QtDialog::update_control(const ControlView &control) {
    if (QtControl *c = this->control(control.hwnd)) c->apply(control, false);
}

QDialog *QtDialog::widget() const {
    return widget_.get();
}

QtControl *QtDialog::control(HWND hwnd) const {
    for (const auto &c : controls_)
        if (c->hwnd() == hwnd) return c.get();
    return nullptr;
}

} // namespace platform::frontend
