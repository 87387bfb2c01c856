// qt_controls.cpp  Dialog controls: made by kind, shown from the core's view, fitted to
// their rectangles.
#include "platform/frontend/qt/qt_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace platform::frontend {
namespace {

// The colour of a static frame or rectangle, by its SS_ type.
struct StaticColour {
    DWORD type;
    Qt::GlobalColor colour;
};
constexpr StaticColour kStaticColours[] = {
    {SS_BLACKRECT, Qt::black},  {SS_GRAYRECT, Qt::gray},  {SS_WHITERECT, Qt::white},
    {SS_BLACKFRAME, Qt::black}, {SS_GRAYFRAME, Qt::gray}, {SS_WHITEFRAME, Qt::white},
};

std::optional<Qt::GlobalColor> static_colour(DWORD style) {
    for (const StaticColour &c : kStaticColours)
        if (c.type == (style & 0x0F)) return c.colour;
    return std::nullopt;
}

bool is_filled_rect(DWORD style) {
    const DWORD t = style & 0x0F;
    return t == SS_BLACKRECT || t == SS_GRAYRECT || t == SS_WHITERECT;
}

// The text a control shows, and the room beside it that is not the text's: a radio button's
// or check box's indicator and its spacing, a push button's frame.
int text_chrome(const QWidget &w, ControlKind kind) {
    const QStyle *st = w.style();
    switch (kind) {
    case ControlKind::Radio:
        return st->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, &w) +
               st->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, &w);
    case ControlKind::Check:
        return st->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &w) +
               st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &w);
    case ControlKind::Button:
        return 2 * st->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &w);
    default:
        return 0;
    }
}

// The dialog units come from the font's average letter, so a text of wide letters can be
// wider than the template made room for: the control draws it condensed, just enough to fit,
// rather than cut. need() is the width the control wants in the font it has now.
void fit_font(QWidget &w, const QFont &font, int room, const std::function<int()> &need) {
    constexpr int kNarrowest = 50; // percent; beyond it a text is cut after all
    QFont f = font;
    w.setFont(f);
    for (int stretch = 100;;) {
        const int wanted = need();
        if (wanted <= room || stretch <= kNarrowest) break;
        stretch = std::max(
            kNarrowest, std::min(stretch - 1, stretch * std::max(room, 1) / std::max(wanted, 1)));
        f.setStretch(stretch);
        w.setFont(f);
    }
}

void fit_text(QWidget &w, ControlKind kind, const QString &shown, const QFont &font) {
    fit_font(w, font, w.width() - text_chrome(w, kind),
             [&] { return QFontMetrics(w.font()).horizontalAdvance(shown); });
}

// A drop-down list shows each of its entries whole.
void fit_entries(QComboBox &box, const QFont &font) {
    fit_font(box, font, box.width(), [&] { return box.sizeHint().width(); });
}

// The platform's focus mark: a dotted rectangle one pixel outside the text's extent, kept
// within `bounds`, every other pixel of it set, from its top left corner on.
void paint_focus_mark(QPainter &p, const QRect &text, const QRect &bounds, const QColor &colour) {
    const QRect r = text.adjusted(-1, -1, 1, 1) & bounds;
    if (r.isEmpty()) return;
    const auto dot = [&](int x, int y) {
        if ((x - r.left() + y - r.top()) % 2 == 0) p.fillRect(x, y, 1, 1, colour);
    };
    for (int x = r.left(); x <= r.right(); ++x) {
        dot(x, r.top());
        dot(x, r.bottom());
    }
    for (int y = r.top() + 1; y < r.bottom(); ++y) {
        dot(r.left(), y);
        dot(r.right(), y);
    }
}

// The default push button's mark: a border two pixels wide, in black.
constexpr int kDefaultBorder = 2;
void paint_default_mark(QPainter &p, const QRect &r) {
    constexpr int kWidth = kDefaultBorder;
    p.fillRect(QRect(r.left(), r.top(), r.width(), kWidth), Qt::black);
    p.fillRect(QRect(r.left(), r.bottom() - kWidth + 1, r.width(), kWidth), Qt::black);
    p.fillRect(QRect(r.left(), r.top(), kWidth, r.height()), Qt::black);
    p.fillRect(QRect(r.right() - kWidth + 1, r.top(), kWidth, r.height()), Qt::black);
}

// A push button, radio button or check box drawn by the host's style without its own focus
// frame or default look; the marks are the platform's, drawn from the core's view of it, so
// that what shows is what the core will do: the focus where the core has it, the default
// where Enter presses.
template <class Base, QStyle::ControlElement Element, QStyle::SubElement Contents>
class MarkedButton final : public Base {
  public:
    MarkedButton(QWidget *parent, const ControlView &view) : Base(parent), view_(view) {}

  protected:
    void paintEvent(QPaintEvent *) override {
        QStylePainter p(this);
        QStyleOptionButton option;
        this->initStyleOption(&option);
        option.state &= ~QStyle::State_HasFocus;
        option.features &=
            ~(QStyleOptionButton::DefaultButton | QStyleOptionButton::AutoDefaultButton);
        p.drawControl(Element, option);
        const QString shown = from_program(without_mnemonic(view_.text));
        if (view_.focused && !shown.isEmpty()) {
            // The text's extent (its advance by the font's height) where the style puts it:
            // centred on a push button, beside the indicator of the others. On a push button
            // the mark stays inside the default's border.
            const bool push = Element == QStyle::CE_PushButton;
            const QRect room = this->style()->subElementRect(Contents, &option, this);
            const Qt::Alignment align =
                push ? Qt::AlignCenter
                     : QStyle::visualAlignment(this->layoutDirection(),
                                               Qt::AlignLeft | Qt::AlignVCenter);
            const QSize extent(option.fontMetrics.horizontalAdvance(shown),
                               option.fontMetrics.height());
            const QRect text = QStyle::alignedRect(this->layoutDirection(), align, extent, room);
            const QRect bounds = push ? this->rect().adjusted(kDefaultBorder, kDefaultBorder,
                                                              -kDefaultBorder, -kDefaultBorder)
                                      : this->rect();
            paint_focus_mark(p, text, bounds, option.palette.color(QPalette::WindowText));
        }
        if (view_.is_default) paint_default_mark(p, this->rect());
    }

  private:
    const ControlView &view_; // the control's, which outlives its widget
};

using MarkedPushButton =
    MarkedButton<QPushButton, QStyle::CE_PushButton, QStyle::SE_PushButtonContents>;
using MarkedRadioButton =
    MarkedButton<QRadioButton, QStyle::CE_RadioButton, QStyle::SE_RadioButtonContents>;
using MarkedCheckBox = MarkedButton<QCheckBox, QStyle::CE_CheckBox, QStyle::SE_CheckBoxContents>;

} // namespace

QtControl::QtControl(QWidget &dialog, const ControlView &c, Reports &reports,
                     const VectorNotes &notes)
    : reports_(reports), notes_(notes), view_(c) {
    widget_ = make(dialog, c);
    QRect r(c.x, c.y, std::max(0, int(c.width)), std::max(0, int(c.height)));
    if (c.kind == ControlKind::Combo) {
        // The template's height includes the dropped-down list.
        r.setHeight(std::min(r.height(), widget_->sizeHint().height()));
    }
    widget_->setGeometry(r);
    font_ = widget_->font();
    widget_->setFocusPolicy(!interactive()           ? Qt::NoFocus
                            : (c.style & WS_TABSTOP) ? Qt::StrongFocus
                                                     : Qt::ClickFocus);
    if (!interactive()) {
        // Texts and frames take no clicks: a click goes to the control under them, which
        // they often stand over, coming after it in the template.
        widget_->setAttribute(Qt::WA_TransparentForMouseEvents);
        widget_->lower();
    }
}

bool QtControl::interactive() const {
    return view_.kind != ControlKind::Static && view_.kind != ControlKind::Frame;
}

void QtControl::typed(const QString &text) {
    Input *in = reports_.to();
    if (!in) return;
    const std::string t = to_program(text);
    if (in->set_text(view_.hwnd, t)) {
        typed_.push_back(t);
        return;
    }
    Quiet q(reports_);
    static_cast<QLineEdit *>(widget_)->setText(from_program(view_.text));
}

void QtControl::row_picked(int row) {
    Input *in = reports_.to();
    if (!in || row < 0 || in->pick_entry(view_.hwnd, INT(row))) return;
    // Refused: back to the core's selection once the view is done with this one.
    QTimer::singleShot(0, widget_, [this] {
        Quiet q(reports_);
        static_cast<QListWidget *>(widget_)->setCurrentRow(view_.selection);
    });
}

QWidget *QtControl::make(QWidget &parent, const ControlView &c) {
    switch (c.kind) {
    case ControlKind::Button: {
        auto *b = new MarkedPushButton(&parent, view_);
        b->setAutoDefault(false); // Enter is the dialog's, reported to the core
        QObject::connect(b, &QPushButton::clicked, b, [this] {
            if (Input *in = reports_.to()) in->click(view_.hwnd);
        });
        return b;
    }
    case ControlKind::Radio:
    case ControlKind::Check: {
        QAbstractButton *b = nullptr;
        if (c.kind == ControlKind::Radio) {
            auto *r = new MarkedRadioButton(&parent, view_);
            r->setAutoExclusive(false); // the core checks and unchecks the group
            b = r;
        } else {
            b = new MarkedCheckBox(&parent, view_);
        }
        if (c.style & BS_LEFTTEXT) b->setLayoutDirection(Qt::RightToLeft);
        QObject::connect(b, &QAbstractButton::clicked, b, [this, b] {
            if (Input *in = reports_.to()) in->click(view_.hwnd);
            // The click toggled it here; its check is what the core says.
            Quiet q(reports_);
            b->setChecked(view_.checked);
        });
        return b;
    }
    case ControlKind::Edit: {
        auto *e = new QLineEdit(&parent);
        e->setFrame((c.style & WS_BORDER) != 0);
        const DWORD align = c.style & 0x03;
        e->setAlignment(align == ES_CENTER  ? Qt::AlignHCenter
                        : align == ES_RIGHT ? Qt::AlignRight
                                            : Qt::AlignLeft);
        if (c.style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
        QObject::connect(e, &QLineEdit::textEdited, e,
                         [this](const QString &text) { typed(text); });
        return e;
    }
    case ControlKind::Combo: {
        auto *box = new QComboBox(&parent);
        box->setEditable(false);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents); // its size hint: every entry
        QObject::connect(box, &QComboBox::activated, box, [this, box](int index) {
            Input *in = reports_.to();
            if (!in || in->pick_entry(view_.hwnd, INT(index))) return;
            Quiet q(reports_);
            box->setCurrentIndex(view_.selection);
        });
        return box;
    }
    case ControlKind::ListBox: {
        auto *list = new QListWidget(&parent);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setFrameShape((c.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
        list->setVerticalScrollBarPolicy((c.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                : Qt::ScrollBarAsNeeded);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QObject::connect(list, &QListWidget::currentRowChanged, list,
                         [this](int row) { row_picked(row); });
        return list;
    }
    case ControlKind::Static: {
        auto *l = new QLabel(&parent);
        l->setTextFormat(Qt::PlainText);
        const DWORD type = c.style & 0x0F;
        const Qt::Alignment h = type == SS_CENTER  ? Qt::AlignHCenter
                                : type == SS_RIGHT ? Qt::AlignRight
                                                   : Qt::AlignLeft;
        l->setAlignment(h | Qt::AlignTop);
        l->setWordWrap(type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
        return l;
    }
    case ControlKind::Frame: {
        if (is_filled_rect(c.style)) {
            auto *f = new QFrame(&parent);
            f->setAutoFillBackground(true);
            QPalette pal = f->palette();
            pal.setColor(QPalette::Window, static_colour(c.style).value_or(Qt::black));
            f->setPalette(pal);
            return f;
        }
        // With a text it is a group box, the text standing in the frame.
        if (!c.text.empty()) return new QGroupBox(&parent);
        auto *f = new QFrame(&parent);
        f->setFrameStyle(QFrame::Box | QFrame::Plain);
        f->setLineWidth(1);
        QPalette pal = f->palette();
        pal.setColor(QPalette::WindowText, static_colour(c.style).value_or(Qt::black));
        f->setPalette(pal);
        return f;
    }
    }
    return new QWidget(&parent);
}

void QtControl::apply(const ControlView &c, bool first) {
    Quiet q(reports_);
    const ControlView old = std::exchange(view_, c);
    QWidget *w = widget_;
    w->setEnabled(c.enabled);
    w->setHidden(!c.visible);
    const QString text = from_program(c.text);
    switch (c.kind) {
    case ControlKind::Button:
        static_cast<QPushButton *>(w)->setText(text);
        fit_text(*w, c.kind, from_program(without_mnemonic(c.text)), font_);
        break;
    case ControlKind::Radio:
    case ControlKind::Check: {
        auto *b = static_cast<QAbstractButton *>(w);
        b->setText(text);
        b->setChecked(c.checked);
        fit_text(*w, c.kind, from_program(without_mnemonic(c.text)), font_);
        break;
    }
    case ControlKind::Edit: {
        auto *e = static_cast<QLineEdit *>(w);
        // Text the user typed comes back from the core: the edit shows it already, with the
        // caret where the user left it; while newer typing is on its way, an older text
        // would undo it.
        if (const auto it = std::find(typed_.begin(), typed_.end(), c.text);
            !first && it != typed_.end()) {
            typed_.erase(typed_.begin(), it + 1);
            break;
        }
        const bool new_text = first || e->text() != text;
        if (new_text) e->setText(text);
        if (new_text || c.sel_start != old.sel_start || c.sel_end != old.sel_end) {
            const int len = int(e->text().size());
            const int from = std::clamp(int(c.sel_start), 0, len);
            const int to = std::clamp(int(c.sel_end), 0, len);
            if (to > from)
                e->setSelection(from, to - from);
            else
                e->setCursorPosition(to);
        }
        break;
    }
    case ControlKind::Combo: {
        auto *box = static_cast<QComboBox *>(w);
        if (first || c.entries != old.entries) {
            box->clear();
            for (const std::string &s : c.entries) {
                box->addItem(from_program(s));
                if (const QString note = entry_note(s, notes_); !note.isEmpty())
                    box->setItemData(box->count() - 1, note, Qt::ToolTipRole);
            }
            fit_entries(*box, font_);
        }
        box->setCurrentIndex(c.selection >= 0 && c.selection < box->count() ? c.selection : -1);
        break;
    }
    case ControlKind::ListBox: {
        auto *list = static_cast<QListWidget *>(w);
        if (first || c.entries != old.entries) {
            list->clear();
            for (const std::string &s : c.entries) {
                auto *item = new QListWidgetItem(from_program(s), list);
                item->setToolTip(entry_note(s, notes_));
            }
        }
        if (c.selection >= 0 && c.selection < list->count()) {
            list->setCurrentRow(c.selection);
        } else {
            list->setCurrentRow(-1);
            list->clearSelection();
        }
        break;
    }
    case ControlKind::Static:
        if (auto *l = qobject_cast<QLabel *>(w)) {
            l->setText(c.style & SS_NOPREFIX ? text : from_program(without_mnemonic(c.text)));
            fit_text(*w, c.kind, l->text(), font_);
        }
        break;
    case ControlKind::Frame:
        if (auto *g = qobject_cast<QGroupBox *>(w)) g->setTitle(text);
        break;
    }
    if (c.focused && !w->hasFocus()) w->setFocus(Qt::OtherFocusReason);
    if (c.focused != old.focused || c.is_default != old.is_default) w->update();
}

} // namespace platform::frontend
