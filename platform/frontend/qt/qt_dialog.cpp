// qt_dialog.cpp  Dialogs, and the dialog base units of their font.
#include "platform/frontend/qt/qt_dialog.h"

#include "platform/frontend/qt/qt_controls.h"
#include "platform/win/context.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTimer>
#include <QPointer>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>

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

// A radio button or check box takes a click anywhere in its rectangle, as the platform's
// do; the toolkit's take one only on the indicator and the text, and the text may be much
// shorter than the control.
class WholeClick final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *o, QEvent *e) override {
        auto *b = qobject_cast<QAbstractButton *>(o);
        if (!b ||
            (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseButtonRelease &&
             e->type() != QEvent::MouseButtonDblClick))
            return false;
        const auto *m = static_cast<QMouseEvent *>(e);
        if (m->button() != Qt::LeftButton) return false;
        const QPoint at = m->position().toPoint();
        if (e->type() != QEvent::MouseButtonRelease) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            const bool radio = qobject_cast<QRadioButton *>(b) != nullptr;
            const QRect own = b->style()->subElementRect(
                radio ? QStyle::SE_RadioButtonClickRect : QStyle::SE_CheckBoxClickRect, &opt, b);
            pressed_beside_ = !own.contains(at) && b->rect().contains(at);
            return pressed_beside_;
        }
        if (!pressed_beside_) return false;
        pressed_beside_ = false;
        if (b->rect().contains(at) && b->isEnabled()) b->click();
        return true;
    }

  private:
    bool pressed_beside_ = false;
};

} // namespace

QMargins frame_margins(const QWidget &w) {
    const QRect outer = w.frameGeometry(), inner = w.geometry();
    if (w.isVisible() && outer != inner)
        return {inner.left() - outer.left(), inner.top() - outer.top(),
                outer.right() - inner.right(), outer.bottom() - inner.bottom()};
    // Generous, as window managers' frames go: a sizing border's width and a title bar of
    // the title font's height with room.
    constexpr int kBorder = 4;
    const int title =
        std::max(w.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &w),
                 QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).height() + 8);
    return {kBorder, kBorder + title, kBorder, kBorder};
}

int caption_width(const QString &caption) {
    // The title bar's font where the desktop names one, else the application's.
    const QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
    const int button =
        std::max(fm.height(),
                 QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, nullptr));
    // The system menu's box at the left, the close button at the right, and room of half a
    // box on either side of the text.
    return fm.horizontalAdvance(caption) + 3 * button;
}

namespace {

// A dialog or a box is never minimized: some window managers give every dialog a minimize
// button whatever its hints say, and minimize its owner with it, which leaves a program
// without a task bar nowhere to be seen. Both come back at once.
class StaysUp final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *o, QEvent *e) override {
        auto *w = qobject_cast<QWidget *>(o);
        if (e->type() == QEvent::WindowStateChange && w && w->isMinimized()) {
            QPointer<QWidget> dialog(w);
            QTimer::singleShot(0, w, [dialog] {
                if (!dialog) return;
                for (QWidget *up = dialog->parentWidget(); up; up = up->parentWidget())
                    if (up->isWindow() && up->isMinimized()) up->showNormal();
                dialog->showNormal();
                dialog->raise();
                dialog->activateWindow();
            });
        }
        return false;
    }
};

} // namespace

void fix_frame(QWidget &w, int client_width, int client_height) {
    constexpr Qt::WindowFlags kFixed = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (w.windowFlags() != kFixed) w.setWindowFlags(kFixed); // hides a shown window
    w.setFixedSize(std::max({0, client_width, caption_width(w.windowTitle())}),
                   std::max(0, client_height));
    // Once: the frame is fixed again when a box has laid itself out.
    if (!w.property("tg_stays_up").toBool()) {
        w.setProperty("tg_stays_up", true);
        w.installEventFilter(new StaysUp(&w));
    }
}

void place_within_screen(QWidget &w, QPoint at, const QWidget *owner) {
    const QScreen *screen = owner ? owner->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) {
        w.move(at);
        return;
    }
    const QRect room = screen->availableGeometry();
    const QMargins m = frame_margins(w);
    const QSize outer = w.size().grownBy(m);
    // Right and bottom first, so that a window larger than the room keeps its top-left in it.
    int x = std::min(at.x(), room.right() + 1 - outer.width());
    int y = std::min(at.y(), room.bottom() + 1 - outer.height());
    x = std::max(x, room.left());
    y = std::max(y, room.top());
    w.move(x, y);
}

QFont dialog_font() {
    return QApplication::font("QPushButton");
}

namespace {

// The room beside a text in its control, as the controls lay it out: a radio button's or check
// box's indicator and its spacing, a push button's frame; nullopt for a control without a
// text of one line.
std::optional<int> text_room(const DLGITEMRES &item) {
    const QStyle *st = QApplication::style();
    const DWORD type = item.style & 0x0F;
    const std::string_view cls = item.cls ? item.cls : "STATIC";
    if (cls == "BUTTON") {
        switch (type) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE:
            return st->pixelMetric(QStyle::PM_IndicatorWidth) +
                   st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return st->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                   st->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
        case BS_PUSHBUTTON:
        case BS_DEFPUSHBUTTON:
            return 2 * st->pixelMetric(QStyle::PM_DefaultFrameWidth);
        default:
            return std::nullopt;
        }
    }
    if (cls == "STATIC" &&
        (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT || type == SS_SIMPLE))
        return 0;
    return std::nullopt;
}

// The smallest horizontal base unit, from `from` up, at which every text of the module's
// dialog templates fits its control in the dialog font whole, with a pixel free before the
// control's edge, where a frame may stand: the average letter of the desktop's font can be
// narrower than the texts of the program's own font were.
int units_for_texts(int from) {
    const platform::win::Context *context = platform::win::Context::current();
    const RESOURCETABLE *res = context ? context->resources() : nullptr;
    if (!res) return from;
    const QFontMetrics fm(dialog_font());
    int units = from;
    for (const DLGRES &d : std::span(res->dialogs, std::size_t(std::max<int>(0, res->ndialogs))))
        for (const DLGITEMRES &item : std::span(d.items, std::size_t(std::max<int>(0, d.count)))) {
            const std::optional<int> room = text_room(item);
            if (!room || !item.text || item.cx <= 0) continue;
            const QString text = from_program(without_mnemonic(item.text));
            if (text.trimmed().isEmpty()) continue;
            const int need = fm.horizontalAdvance(text) + *room + 2;
            // The control's width is the platform's MulDiv(cx, units, 4), rounded.
            while (units < 1000 && (item.cx * units + 2) / 4 < need)
                ++units;
        }
    return units;
}

} // namespace

std::optional<POINT> dialog_font_units() {
    // The average width of the letters, rounded, and the height; wider where the program's
    // texts need it.
    const QFontMetrics fm(dialog_font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int n = int(letters.size());
    const int x = (fm.horizontalAdvance(letters) + n / 2) / n;
    if (x <= 0 || fm.height() <= 0) return std::nullopt;
    return POINT{std::int16_t(std::min(units_for_texts(x), 1000)),
                 std::int16_t(std::min(fm.height(), 1000))};
}

QtDialog::QtDialog(const DialogView &v, QWidget *parent, Reports &reports, const VectorNotes &notes)
    : reports_(reports), widget_(new QtDialogWidget(parent)) {
    QtDialogWidget *dw = widget_.get();
    dw->setWindowTitle(from_program(v.caption));
    fix_frame(*dw, v.client_width, v.client_height);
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
        if (c.kind == ControlKind::Radio || c.kind == ControlKind::Check)
            ctl->widget()->installEventFilter(new WholeClick(ctl->widget()));
        controls_.push_back(std::move(ctl));
    }
    for (const auto &c : controls_)
        if (auto *box = qobject_cast<QComboBox *>(c->widget())) {
            // Closed, a drop-down list tells what its entry's own tooltip tells.
            const auto tip = [box] {
                box->setToolTip(box->currentData(Qt::ToolTipRole).toString());
            };
            QObject::connect(box, &QComboBox::currentIndexChanged, box, tip);
            QObject::connect(box->model(), &QAbstractItemModel::dataChanged, box, tip);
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
    place_within_screen(*dw, QPoint(v.x, v.y), parent);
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
