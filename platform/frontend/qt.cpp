// qt.cpp  The Qt Widgets front end: shows the core's windows, boxes, dialogs and help, and turns
// what the user does into Input for the core.
#include "platform/frontend/qt.h"

#include "platform/win/gdi.h"
#include "platform/win/user_host.h"

#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOption>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace platform::frontend {
namespace {

// The program's text is bytes of the platform's Latin-1 character set.
QString from_program(std::string_view s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}
std::string to_program(const QString &s) {
    return s.toLatin1().toStdString();
}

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

// While one lives, the front end is applying the core's state: nothing it causes is reported.
class Quiet {
  public:
    explicit Quiet(int &depth) : depth_(depth) { ++depth_; }
    ~Quiet() { --depth_; }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;

  private:
    int &depth_;
};

// Host keys as the platform's virtual keys; letters and digits are their own codes.
struct KeyCode {
    int qt;
    UINT vk;
};
constexpr KeyCode kKeys[] = {
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Tab, VK_TAB},       {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Return, VK_RETURN},  {Qt::Key_Enter, VK_RETURN},  {Qt::Key_Shift, 0x10},
    {Qt::Key_Control, 0x11},      {Qt::Key_Alt, 0x12},         {Qt::Key_Pause, 0x13},
    {Qt::Key_CapsLock, 0x14},     {Qt::Key_Escape, VK_ESCAPE}, {Qt::Key_Space, VK_SPACE},
    {Qt::Key_PageUp, VK_PRIOR},   {Qt::Key_PageDown, VK_NEXT}, {Qt::Key_End, VK_END},
    {Qt::Key_Home, VK_HOME},      {Qt::Key_Left, VK_LEFT},     {Qt::Key_Up, VK_UP},
    {Qt::Key_Right, VK_RIGHT},    {Qt::Key_Down, VK_DOWN},     {Qt::Key_Insert, 0x2D},
    {Qt::Key_Delete, 0x2E},       {Qt::Key_NumLock, 0x90},     {Qt::Key_ScrollLock, 0x91},
};

std::optional<UINT> virtual_key(const QKeyEvent &e) {
    const int k = e.key();
    if (k >= Qt::Key_0 && k <= Qt::Key_9) {
        if (e.modifiers() & Qt::KeypadModifier) return UINT(0x60 + (k - Qt::Key_0));
        return UINT(k);
    }
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return UINT(k);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F16) return UINT(VK_F1 + (k - Qt::Key_F1));
    for (const KeyCode &c : kKeys)
        if (c.qt == k) return c.vk;
    return std::nullopt;
}

// What a scroll bar's action means to the window: the scroll code it reports.
struct ScrollCode {
    int action;
    INT code;
};
constexpr ScrollCode kScrollCodes[] = {
    {QAbstractSlider::SliderSingleStepSub, SB_LINEUP},
    {QAbstractSlider::SliderSingleStepAdd, SB_LINEDOWN},
    {QAbstractSlider::SliderPageStepSub, SB_PAGEUP},
    {QAbstractSlider::SliderPageStepAdd, SB_PAGEDOWN},
    {QAbstractSlider::SliderToMinimum, SB_TOP},
    {QAbstractSlider::SliderToMaximum, SB_BOTTOM},
};

// The toolkit's button for each answer; the core says which buttons a box has.
struct BoxButton {
    INT answer;
    QMessageBox::StandardButton button;
};
constexpr BoxButton kBoxButtons[] = {
    {IDOK, QMessageBox::Ok},         {IDCANCEL, QMessageBox::Cancel}, {IDABORT, QMessageBox::Abort},
    {IDRETRY, QMessageBox::Retry},   {IDIGNORE, QMessageBox::Ignore}, {IDYES, QMessageBox::Yes},
    {IDNO, QMessageBox::No},
};

struct BoxIcon {
    UINT bits;
    QMessageBox::Icon icon;
};
constexpr BoxIcon kBoxIcons[] = {
    {MB_ICONHAND, QMessageBox::Critical},
    {MB_ICONQUESTION, QMessageBox::Question},
    {MB_ICONEXCLAMATION, QMessageBox::Warning},
    {MB_ICONASTERISK, QMessageBox::Information},
};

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

// The font of every dialog control; the dialog base units are measured from it.
QFont dialog_font() {
    return QApplication::font("QPushButton");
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

QImage icon_picture(HICON icon) {
    const IconImage *img = win::icon_image(icon);
    if (!img || img->width <= 0 || img->height <= 0 ||
        img->argb.size() < std::size_t(img->width) * std::size_t(img->height))
        return {};
    QImage out(img->width, img->height, QImage::Format_ARGB32);
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x)
            out.setPixel(x, y,
                         img->argb[std::size_t(y) * std::size_t(img->width) + std::size_t(x)]);
    return out;
}

// ---- The menu from the keyboard ----------------------------------------------------------

// The letter an item's '&' marks, if it has one ("&&" is a plain '&').
std::optional<QChar> mnemonic(const QString &text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] != QLatin1Char('&')) return text[i + 1].toUpper();
        ++i;
    }
    return std::nullopt;
}

// F10 selects the menu bar as a tap of Alt does, so the menu bar is sent the keys of one. A
// QKeyEvent of a modifier key reads its own modifier toggled, as window systems report them;
// each event is made so that it reads as a real tap: Alt held at the press, not at the release.
void tap_alt(QWidget *to) {
    const auto send = [to](QEvent::Type type, Qt::KeyboardModifiers held) {
        QKeyEvent plain(type, Qt::Key_Alt, Qt::NoModifier);
        if (plain.modifiers() == held) {
            QCoreApplication::sendEvent(to, &plain);
            return;
        }
        QKeyEvent toggled(type, Qt::Key_Alt, Qt::AltModifier);
        QCoreApplication::sendEvent(to, &toggled);
    };
    send(QEvent::ShortcutOverride, Qt::AltModifier);
    send(QEvent::KeyPress, Qt::AltModifier);
    send(QEvent::KeyRelease, Qt::NoModifier);
}

// The menu bar selected from the keyboard shows its selected title as an open one, where the
// host's style would show nothing until a menu drops.
class MenuBarStyle final : public QProxyStyle {
  public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
        if (element == CE_MenuBarItem && widget && widget->hasFocus() &&
            (option->state & State_Selected)) {
            if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
                QStyleOptionMenuItem shown = *item;
                shown.state |= State_Sunken;
                QProxyStyle::drawControl(element, &shown, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// On the menu bar and in its menus, a letter that no '&' claims goes to the items whose text
// starts with it, as in the platform's menus: the only one is opened or picked, among several
// the next one is selected. F10 on the menu bar leaves it again.
class MenuKeys final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const auto *k = static_cast<QKeyEvent *>(e);
        auto *bar = qobject_cast<QMenuBar *>(o);
        auto *menu = qobject_cast<QMenu *>(o);
        if (!bar && !menu) return false;
        if (bar && k->key() == Qt::Key_F10 && k->modifiers() == Qt::NoModifier) {
            tap_alt(bar);
            return true;
        }
        if (k->text().size() != 1 || !k->text()[0].isLetterOrNumber() ||
            (k->modifiers() & ~(Qt::ShiftModifier | Qt::AltModifier)))
            return false;
        const QChar letter = k->text()[0].toUpper();
        std::vector<QAction *> hits;
        for (QAction *a : static_cast<QWidget *>(o)->actions()) {
            if (a->isSeparator() || !a->isVisible() || !a->isEnabled()) continue;
            const QString text = a->text();
            if (const auto m = mnemonic(text)) {
                if (*m == letter) return false; // the menu's own mnemonic
            } else if (!text.isEmpty() && text[0].toUpper() == letter) {
                hits.push_back(a);
            }
        }
        if (hits.empty()) return false;
        QAction *current = bar ? bar->activeAction() : menu->activeAction();
        const auto at = std::find(hits.begin(), hits.end(), current);
        QAction *next = at == hits.end() || at + 1 == hits.end() ? hits.front() : *(at + 1);
        if (bar) {
            bar->setActiveAction(next);
            return true;
        }
        menu->setActiveAction(next);
        if (hits.size() == 1) {
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(menu, &enter);
        }
        return true;
    }
};

// The widgets that need to tell what happened to them. They carry no signals of their own, so
// they need no meta-object compiler: the front end gives them plain callbacks.

class ClientArea final : public QWidget {
  public:
    explicit ClientArea(QWidget *parent) : QWidget(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    HBITMAP surface = 0;
    std::function<void(QKeyEvent *)> on_key;
    std::function<void()> on_menu_key;

  protected:
    void paintEvent(QPaintEvent *) override {
        // The surface keeps the pixels, so an expose is repainted from it alone.
        QPainter p(this);
        QRegion rest(rect());
        if (const auto pixels = win::bitmap_pixels(surface)) {
            // The GDI's pixels are 0xFFRRGGBB rows, which is Qt's RGB32: shown as they are.
            const QImage img(reinterpret_cast<const uchar *>(pixels->pixels), pixels->width,
                             pixels->height, qsizetype(pixels->width) * 4, QImage::Format_RGB32);
            p.drawImage(0, 0, img);
            rest -= QRegion(img.rect());
        }
        for (const QRect &r : rest)
            p.fillRect(r, Qt::white);
    }
    void keyPressEvent(QKeyEvent *e) override {
        // Alt alone and F10 are the system's keys, not the window's: they select the menu bar.
        // Alt goes on to the window, where the menu bar watches for it.
        if (e->key() == Qt::Key_Alt) {
            e->ignore();
            return;
        }
        if (e->key() == Qt::Key_F10 && e->modifiers() == Qt::NoModifier) {
            if (on_menu_key) on_menu_key();
            return;
        }
        if (on_key) on_key(e);
    }
};

class ClientFrame final : public QWidget {
  public:
    using QWidget::QWidget;
    std::function<void()> on_resize;

  protected:
    void resizeEvent(QResizeEvent *) override {
        if (on_resize) on_resize();
    }
};

class MainWindow final : public QMainWindow {
  public:
    std::function<void()> on_close;

  protected:
    // The core decides: it destroys the window when its procedure lets WM_CLOSE through.
    void closeEvent(QCloseEvent *e) override {
        e->ignore();
        if (on_close) on_close();
    }
};

class BoxWidget final : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;
    std::function<void()> on_close;

  protected:
    void closeEvent(QCloseEvent *e) override {
        e->ignore();
        if (on_close) on_close();
    }
    // What Escape answers is the core's to say.
    void keyPressEvent(QKeyEvent *e) override {
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
            if (on_close) on_close();
            return;
        }
        QMessageBox::keyPressEvent(e);
    }
};

class DialogWidget final : public QDialog {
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

class HelpWindow final : public QTextBrowser {
  public:
    std::function<void()> on_close;

  protected:
    void keyPressEvent(QKeyEvent *e) override {
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
            close();
            return;
        }
        QTextBrowser::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent *e) override {
        QTextBrowser::closeEvent(e);
        if (e->isAccepted() && on_close) on_close();
    }
};

// The platform has no wheel: a wheel turned over a scroll bar does nothing.
class WheelBlock final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *, QEvent *e) override { return e->type() == QEvent::Wheel; }
};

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

struct QtFrontEnd::Impl {
    struct Bar {
        QScrollBar *widget = nullptr;
        ScrollBarView view;
        int drag_pos = 0;
    };

    struct Window {
        std::unique_ptr<MainWindow> main;
        ClientFrame *frame = nullptr;
        ClientArea *client = nullptr;
        QWidget *corner = nullptr;
        QMenuBar *menu = nullptr;
        std::array<Bar, 2> bars; // SB_HORZ, SB_VERT
        std::vector<std::pair<UINT, QAction *>> items;
        WindowView view;            // as the core last gave it
        std::deque<QSize> reported; // client sizes reported and not yet applied by the core
    };

    struct Control {
        HWND hwnd = 0;
        QWidget *widget = nullptr;
        QFont font; // the dialog's, before any fitting
        ControlView view;
        std::deque<std::string> typed; // an edit's texts reported and not yet applied
    };

    struct Dialog {
        Held<DialogWidget> widget;
        std::vector<Control> controls;
    };

    struct Box {
        Held<BoxWidget> widget;
        std::vector<std::pair<QAbstractButton *, INT>> answers;
    };

    explicit Impl(dos::Clock &clock) : clock(clock) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QRect r = screen ? screen->geometry() : QRect(0, 0, 640, 480);
        metrics =
            standard_metrics(INT(std::min(r.width(), 32767)), INT(std::min(r.height(), 32767)));
    }

    ~Impl() {
        // Nothing that the widgets do while they go reaches the core.
        input = nullptr;
        ++quiet;
        help.reset();
        boxes.clear();
        dialogs.clear();
        windows.clear();
    }

    dos::Clock &clock;
    // Ends a wait at its deadline; kept, so that a wait only re-arms it.
    QTimer wake;
    Input *input = nullptr;
    SystemMetrics metrics{};
    int quiet = 0;
    std::map<HWND, std::unique_ptr<Window>> windows;
    std::map<HWND, std::unique_ptr<Dialog>> dialogs;
    std::map<HWND, std::unique_ptr<Box>> boxes;
    Held<HelpWindow> help;
    HelpView help_view;

    bool reporting() const { return input && quiet == 0; }
    INT metric(INT index) const { return index >= 0 && index < SM_CMETRICS ? metrics[index] : 0; }

    Window *window(HWND hwnd) const {
        const auto it = windows.find(hwnd);
        return it == windows.end() ? nullptr : it->second.get();
    }
    Dialog *dialog(HWND hwnd) const {
        const auto it = dialogs.find(hwnd);
        return it == dialogs.end() || !it->second->widget ? nullptr : it->second.get();
    }
    Control *control(Dialog &d, HWND hwnd) {
        for (Control &c : d.controls)
            if (c.hwnd == hwnd) return &c;
        return nullptr;
    }

    // The widget a box or dialog belongs to: a window, a dialog, the dialog of a control, a box.
    QWidget *owner_widget(HWND owner) {
        if (!owner) return nullptr;
        if (Window *w = window(owner)) return w->main.get();
        if (Dialog *d = dialog(owner)) return d->widget.get();
        for (auto &[h, d] : dialogs)
            if (d->widget && control(*d, owner)) return d->widget.get();
        if (const auto it = boxes.find(owner); it != boxes.end()) return it->second->widget.get();
        return nullptr;
    }

    // ---- Main windows ------------------------------------------------------------------------

    QSize target(const Window &w) const {
        const bool v = w.bars[SB_VERT].view.visible, h = w.bars[SB_HORZ].view.visible;
        return {std::max(0, int(w.view.client_width)) + (v ? metric(SM_CXVSCROLL) : 0),
                std::max(0, int(w.view.client_height)) + (h ? metric(SM_CYHSCROLL) : 0)};
    }

    // The height the main window's layout gives the menu bar at that width.
    static int menu_height(const Window &w, int width) {
        if (!w.menu || w.menu->isHidden()) return 0;
        int h = w.menu->heightForWidth(std::max(width, w.menu->minimumWidth()));
        if (h < 0) h = w.menu->sizeHint().height();
        return std::clamp(h, w.menu->minimumHeight(), w.menu->maximumHeight());
    }

    // Client area and bars where the core has them; the frame around them is the host's.
    void place_children(Window &w) {
        const int cw = std::max(0, int(w.view.client_width));
        const int ch = std::max(0, int(w.view.client_height));
        const int vt = metric(SM_CXVSCROLL), ht = metric(SM_CYHSCROLL);
        const bool v = w.bars[SB_VERT].view.visible, h = w.bars[SB_HORZ].view.visible;
        w.client->setGeometry(0, 0, cw, ch);
        w.bars[SB_VERT].widget->setGeometry(cw, 0, vt, ch);
        w.bars[SB_VERT].widget->setVisible(v);
        w.bars[SB_HORZ].widget->setGeometry(0, ch, cw, ht);
        w.bars[SB_HORZ].widget->setVisible(h);
        w.corner->setGeometry(cw, ch, vt, ht);
        w.corner->setVisible(v && h);
    }

    // Sizes the host window so that the frame holds exactly the client area and its bars.
    void fit_window(Window &w) {
        const QSize t = target(w);
        const QSize outer(t.width(), t.height() + menu_height(w, t.width()));
        if (w.main->size() != outer) w.main->resize(outer);
        if (w.main->isVisible() && w.frame->size() != t) {
            // The host laid the menu bar out otherwise than foreseen: make up the difference.
            w.main->resize(w.main->size() + (t - w.frame->size()));
        }
    }

    void apply_bar(Window &w, INT which, const ScrollBarView &view) {
        Bar &b = w.bars[std::size_t(which)];
        b.view = view;
        b.widget->setRange(view.min, std::max(view.min, view.max));
        b.widget->setValue(view.pos);
    }

    void apply_window(Window &w, const WindowView &v, bool first) {
        Quiet q(quiet);
        const WindowView old = std::exchange(w.view, v);
        w.main->setWindowTitle(from_program(v.caption));
        if (first || v.x != old.x || v.y != old.y) w.main->move(v.x, v.y);
        w.client->surface = v.surface;
        apply_bar(w, SB_HORZ, v.hscroll);
        apply_bar(w, SB_VERT, v.vscroll);
        place_children(w);

        // A size the user made comes back from the core; while newer ones are on their way,
        // following an older one would pull the window back under the user's hand.
        bool follow = true;
        const QSize client(v.client_width, v.client_height);
        if (const auto it = std::find(w.reported.begin(), w.reported.end(), client);
            it != w.reported.end()) {
            w.reported.erase(w.reported.begin(), it + 1);
            follow = w.reported.empty();
        }
        if (follow) fit_window(w);

        if (v.visible && !w.main->isVisible()) {
            w.main->show();
            fit_window(w);
            w.client->setFocus(Qt::OtherFocusReason);
        } else if (!v.visible && w.main->isVisible()) {
            w.main->hide();
        }
        w.client->update();
    }

    void frame_resized(Window &w) {
        if (!reporting()) return;
        const QSize have = w.frame->size();
        if (have == target(w)) return;
        const bool v = w.bars[SB_VERT].view.visible, h = w.bars[SB_HORZ].view.visible;
        const QSize client(std::clamp(have.width() - (v ? metric(SM_CXVSCROLL) : 0), 0, 32767),
                           std::clamp(have.height() - (h ? metric(SM_CYHSCROLL) : 0), 0, 32767));
        const HWND hwnd = w.view.hwnd;
        if (input->resize(hwnd, INT(client.width()), INT(client.height()))) {
            w.reported.push_back(client);
            return;
        }
        // Refused (a box or dialog is open on it): back to the core's size, once the host is
        // done with this resize.
        QTimer::singleShot(0, w.main.get(), [this, hwnd] {
            if (Window *again = window(hwnd)) {
                Quiet q(quiet);
                fit_window(*again);
            }
        });
    }

    void bar_action(Window &w, INT which, int action) {
        if (!reporting()) return;
        Bar &b = w.bars[std::size_t(which)];
        const HWND hwnd = w.view.hwnd;
        if (action == QAbstractSlider::SliderMove) {
            const int pos = b.widget->sliderPosition();
            if (b.widget->isSliderDown()) {
                // The thumb follows the mouse, as the platform's tracking thumb does; where it
                // ends up is the core's decision, at the release.
                b.drag_pos = pos;
                input->scroll(hwnd, which, SB_THUMBTRACK, INT(pos));
                return;
            }
            // Moved in one go, not dragged: the whole drag at once.
            input->scroll(hwnd, which, SB_THUMBTRACK, INT(pos));
            input->scroll(hwnd, which, SB_THUMBPOSITION, INT(pos));
            input->scroll(hwnd, which, SB_ENDSCROLL, 0);
        } else {
            const auto *c =
                std::find_if(std::begin(kScrollCodes), std::end(kScrollCodes),
                             [action](const ScrollCode &s) { return s.action == action; });
            if (c == std::end(kScrollCodes)) return;
            input->scroll(hwnd, which, c->code, b.view.pos);
        }
        // Still inside the slider's action: its value follows this position afterwards.
        Quiet q(quiet);
        b.widget->setSliderPosition(b.view.pos);
    }

    void bar_released(Window &w, INT which) {
        if (!reporting()) return;
        Bar &b = w.bars[std::size_t(which)];
        const HWND hwnd = w.view.hwnd;
        input->scroll(hwnd, which, SB_THUMBPOSITION, INT(b.drag_pos));
        input->scroll(hwnd, which, SB_ENDSCROLL, 0);
        Quiet q(quiet);
        b.widget->setValue(b.view.pos);
    }

    QScrollBar *make_bar(Window &w, INT which) {
        auto *bar = new QScrollBar(which == SB_VERT ? Qt::Vertical : Qt::Horizontal, w.frame);
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setContextMenuPolicy(Qt::NoContextMenu);
        bar->setSingleStep(1);
        bar->setPageStep(0); // a square thumb, as on the platform
        bar->installEventFilter(new WheelBlock(bar));
        Window *wp = &w;
        QObject::connect(bar, &QAbstractSlider::actionTriggered, bar,
                         [this, wp, which](int action) { bar_action(*wp, which, action); });
        QObject::connect(bar, &QAbstractSlider::sliderPressed, bar, [wp, which] {
            wp->bars[std::size_t(which)].drag_pos =
                wp->bars[std::size_t(which)].widget->sliderPosition();
        });
        QObject::connect(bar, &QAbstractSlider::sliderReleased, bar,
                         [this, wp, which] { bar_released(*wp, which); });
        return bar;
    }

    void build_menu(Window &w, const std::vector<MenuPopupView> &menu) {
        w.menu = new QMenuBar(w.main.get());
        w.menu->setNativeMenuBar(false); // inside the window, where the client size counts it
        w.main->setMenuBar(w.menu);
        auto *style = new MenuBarStyle;
        style->setParent(w.menu);
        w.menu->setStyle(style);
        auto *keys = new MenuKeys(w.menu);
        w.menu->installEventFilter(keys);
        const HWND hwnd = w.view.hwnd;
        for (const MenuPopupView &popup : menu) {
            QMenu *m = w.menu->addMenu(from_program(popup.text));
            m->installEventFilter(keys);
            m->menuAction()->setEnabled(popup.state == MF_ENABLED);
            for (const MenuItemView &item : popup.items) {
                if (item.separator) {
                    m->addSeparator();
                    continue;
                }
                QAction *a = m->addAction(from_program(item.text));
                a->setEnabled(item.pickable());
                const UINT id = item.id;
                QObject::connect(a, &QAction::triggered, a, [this, hwnd, id] {
                    if (reporting()) input->pick_menu(hwnd, id);
                });
                w.items.emplace_back(id, a);
            }
        }
    }

    void create_window(const WindowView &v) {
        windows.erase(v.hwnd);
        auto owned = std::make_unique<Window>();
        Window &w = *owned;
        w.view = v;
        w.main = std::make_unique<MainWindow>();
        w.frame = new ClientFrame(w.main.get());
        w.main->setCentralWidget(w.frame);
        w.client = new ClientArea(w.frame);
        w.bars[SB_HORZ].widget = make_bar(w, SB_HORZ);
        w.bars[SB_VERT].widget = make_bar(w, SB_VERT);
        w.corner = new QWidget(w.frame);
        w.corner->setAutoFillBackground(true);
        if (!v.menu.empty()) build_menu(w, v.menu);
        if (const QImage icon = icon_picture(v.icon); !icon.isNull())
            w.main->setWindowIcon(QIcon(QPixmap::fromImage(icon)));

        const HWND hwnd = v.hwnd;
        w.main->on_close = [this, hwnd] {
            if (reporting()) input->close(hwnd);
        };
        w.frame->on_resize = [this, &w] { frame_resized(w); };
        w.client->on_key = [this, hwnd](QKeyEvent *e) {
            if (!reporting()) return;
            if (const auto vk = virtual_key(*e)) input->key(hwnd, *vk);
        };
        w.client->on_menu_key = [&w] {
            if (w.menu && w.menu->isEnabled()) tap_alt(w.client);
        };
        w.main->ensurePolished();
        if (w.menu) w.menu->ensurePolished();
        windows.emplace(hwnd, std::move(owned));
        apply_window(w, v, true);
    }

    // ---- Boxes -------------------------------------------------------------------------------

    void open_box(const BoxView &v) {
        boxes.erase(v.box);
        auto owned = std::make_unique<Box>();
        Box &b = *owned;
        QWidget *parent = owner_widget(v.owner);
        b.widget = Held<BoxWidget>(new BoxWidget(parent));
        BoxWidget *box = b.widget.get();
        box->setWindowTitle(from_program(v.caption));
        box->setTextFormat(Qt::PlainText);
        box->setText(from_program(v.text));
        box->setIcon(QMessageBox::NoIcon);
        for (const BoxIcon &i : kBoxIcons)
            if (i.bits == (v.style & MB_ICONMASK)) box->setIcon(i.icon);

        for (const frontend::BoxButtonView &bb : v.buttons) {
            const auto *kind =
                std::find_if(std::begin(kBoxButtons), std::end(kBoxButtons),
                             [&](const BoxButton &k) { return k.answer == bb.answer; });
            QAbstractButton *button = kind != std::end(kBoxButtons)
                                          ? box->addButton(kind->button)
                                          : box->addButton(from_program(bb.text),
                                                           QMessageBox::AcceptRole);
            button->setText(from_program(bb.text));
            button->setIcon(QIcon()); // the platform's buttons carry only their text
            b.answers.emplace_back(button, bb.answer);
        }
        if (v.default_button < b.answers.size())
            box->setDefaultButton(static_cast<QPushButton *>(b.answers[v.default_button].first));

        const HWND hwnd = v.box;
        Box *bp = &b;
        QObject::connect(
            box, &QMessageBox::buttonClicked, box, [this, hwnd, bp](QAbstractButton *button) {
                if (!reporting()) return;
                for (const auto &[which, answer] : bp->answers) {
                    if (which != button) continue;
                    if (!input->answer_box(hwnd, answer)) {
                        // Not taken: the box has hidden itself and must stay until answered.
                        QTimer::singleShot(0, bp->widget.get(), [bp] { bp->widget->show(); });
                    }
                }
            });
        box->on_close = [this, hwnd] {
            if (reporting()) input->cancel_box(hwnd);
        };
        box->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
        boxes.emplace(hwnd, std::move(owned));
        Quiet q(quiet);
        box->show();
    }

    // ---- Dialogs -----------------------------------------------------------------------------

    void typed(Dialog &d, HWND hwnd, const QString &text) {
        Control *ctl = control(d, hwnd);
        if (!reporting() || !ctl) return;
        const std::string t = to_program(text);
        if (input->set_text(hwnd, t)) {
            ctl->typed.push_back(t);
            return;
        }
        Quiet q(quiet);
        static_cast<QLineEdit *>(ctl->widget)->setText(from_program(ctl->view.text));
    }

    void row_picked(Dialog &d, HWND hwnd, int row) {
        if (!reporting() || row < 0 || input->pick_entry(hwnd, INT(row))) return;
        // Refused: back to the core's selection once the view is done with this one.
        Dialog *dp = &d;
        QTimer::singleShot(0, d.widget.get(), [this, dp, hwnd] {
            Quiet q(quiet);
            if (Control *ctl = control(*dp, hwnd))
                static_cast<QListWidget *>(ctl->widget)->setCurrentRow(ctl->view.selection);
        });
    }

    QWidget *make_control(Dialog &d, const ControlView &c) {
        DialogWidget *parent = d.widget.get();
        const HWND hwnd = c.hwnd;
        Dialog *dp = &d;
        switch (c.kind) {
        case ControlKind::Button: {
            auto *b = new QPushButton(parent);
            b->setAutoDefault(false); // Enter is the dialog's, reported to the core
            b->setDefault((c.style & 0x0F) == BS_DEFPUSHBUTTON);
            QObject::connect(b, &QPushButton::clicked, b, [this, hwnd] {
                if (reporting()) input->click(hwnd);
            });
            return b;
        }
        case ControlKind::Radio:
        case ControlKind::Check: {
            QAbstractButton *b = nullptr;
            if (c.kind == ControlKind::Radio) {
                auto *r = new QRadioButton(parent);
                r->setAutoExclusive(false); // the core checks and unchecks the group
                b = r;
            } else {
                b = new QCheckBox(parent);
            }
            if (c.style & BS_LEFTTEXT) b->setLayoutDirection(Qt::RightToLeft);
            QObject::connect(b, &QAbstractButton::clicked, b, [this, dp, hwnd, b] {
                if (reporting()) input->click(hwnd);
                // The click toggled it here; its check is what the core says.
                Quiet q(quiet);
                if (Control *ctl = control(*dp, hwnd)) b->setChecked(ctl->view.checked);
            });
            return b;
        }
        case ControlKind::Edit: {
            auto *e = new QLineEdit(parent);
            e->setFrame((c.style & WS_BORDER) != 0);
            const DWORD align = c.style & 0x03;
            e->setAlignment(align == ES_CENTER  ? Qt::AlignHCenter
                            : align == ES_RIGHT ? Qt::AlignRight
                                                : Qt::AlignLeft);
            if (c.style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
            QObject::connect(e, &QLineEdit::textEdited, e,
                             [this, dp, hwnd](const QString &text) { typed(*dp, hwnd, text); });
            return e;
        }
        case ControlKind::Combo: {
            auto *box = new QComboBox(parent);
            box->setEditable(false);
            box->setSizeAdjustPolicy(QComboBox::AdjustToContents); // its size hint: every entry
            QObject::connect(box, &QComboBox::activated, box, [this, dp, hwnd, box](int index) {
                if (!reporting() || input->pick_entry(hwnd, INT(index))) return;
                Quiet q(quiet);
                if (Control *ctl = control(*dp, hwnd)) box->setCurrentIndex(ctl->view.selection);
            });
            return box;
        }
        case ControlKind::ListBox: {
            auto *list = new QListWidget(parent);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            list->setFrameShape((c.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
            list->setVerticalScrollBarPolicy((c.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                    : Qt::ScrollBarAsNeeded);
            list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            QObject::connect(list, &QListWidget::currentRowChanged, list,
                             [this, dp, hwnd](int row) { row_picked(*dp, hwnd, row); });
            return list;
        }
        case ControlKind::Static: {
            auto *l = new QLabel(parent);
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
                auto *f = new QFrame(parent);
                f->setAutoFillBackground(true);
                QPalette pal = f->palette();
                pal.setColor(QPalette::Window, static_colour(c.style).value_or(Qt::black));
                f->setPalette(pal);
                return f;
            }
            // With a text it is a group box, the text standing in the frame.
            if (!c.text.empty()) return new QGroupBox(parent);
            auto *f = new QFrame(parent);
            f->setFrameStyle(QFrame::Box | QFrame::Plain);
            f->setLineWidth(1);
            QPalette pal = f->palette();
            pal.setColor(QPalette::WindowText, static_colour(c.style).value_or(Qt::black));
            f->setPalette(pal);
            return f;
        }
        }
        return new QWidget(parent);
    }

    void apply_control(Control &ctl, const ControlView &c, bool first) {
        Quiet q(quiet);
        const ControlView old = std::exchange(ctl.view, c);
        QWidget *w = ctl.widget;
        w->setEnabled(c.enabled);
        w->setHidden(!c.visible);
        const QString text = from_program(c.text);
        const QFont font = ctl.font;
        switch (c.kind) {
        case ControlKind::Button:
            static_cast<QPushButton *>(w)->setText(text);
            fit_text(*w, c.kind, from_program(without_mnemonic(c.text)), font);
            break;
        case ControlKind::Radio:
        case ControlKind::Check: {
            auto *b = static_cast<QAbstractButton *>(w);
            b->setText(text);
            b->setChecked(c.checked);
            fit_text(*w, c.kind, from_program(without_mnemonic(c.text)), font);
            break;
        }
        case ControlKind::Edit: {
            auto *e = static_cast<QLineEdit *>(w);
            // Text the user typed comes back from the core: the edit shows it already, with the
            // caret where the user left it; while newer typing is on its way, an older text
            // would undo it.
            if (const auto it = std::find(ctl.typed.begin(), ctl.typed.end(), c.text);
                !first && it != ctl.typed.end()) {
                ctl.typed.erase(ctl.typed.begin(), it + 1);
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
                for (const std::string &s : c.entries)
                    box->addItem(from_program(s));
                fit_entries(*box, font);
            }
            box->setCurrentIndex(c.selection >= 0 && c.selection < box->count() ? c.selection : -1);
            break;
        }
        case ControlKind::ListBox: {
            auto *list = static_cast<QListWidget *>(w);
            if (first || c.entries != old.entries) {
                list->clear();
                for (const std::string &s : c.entries)
                    list->addItem(from_program(s));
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
                fit_text(*w, c.kind, l->text(), font);
            }
            break;
        case ControlKind::Frame:
            if (auto *g = qobject_cast<QGroupBox *>(w)) g->setTitle(text);
            break;
        }
        if (c.focused && !w->hasFocus()) w->setFocus(Qt::OtherFocusReason);
    }

    void open_dialog(const DialogView &v) {
        dialogs.erase(v.hwnd);
        auto owned = std::make_unique<Dialog>();
        Dialog &d = *owned;
        QWidget *parent = owner_widget(v.owner);
        d.widget = Held<DialogWidget>(new DialogWidget(parent));
        DialogWidget *dw = d.widget.get();
        dw->setWindowTitle(from_program(v.caption));
        dw->setFixedSize(std::max(0, int(v.client_width)), std::max(0, int(v.client_height)));
        dw->setSizeGripEnabled(false);
        dw->setFont(dialog_font()); // the one the base units were measured from

        auto *watch = new FocusWatch(dw);
        const HWND hwnd = v.hwnd;
        Dialog *dp = &d;
        watch->on_focus = [this, dp](QObject *o) {
            if (!reporting()) return;
            for (const Control &c : dp->controls)
                if (c.widget == o) input->focus(c.hwnd);
        };
        for (const ControlView &c : v.controls) {
            Control ctl;
            ctl.hwnd = c.hwnd;
            ctl.widget = make_control(d, c);
            QRect r(c.x, c.y, std::max(0, int(c.width)), std::max(0, int(c.height)));
            if (c.kind == ControlKind::Combo) {
                // The template's height includes the dropped-down list.
                r.setHeight(std::min(r.height(), ctl.widget->sizeHint().height()));
            }
            ctl.widget->setGeometry(r);
            ctl.font = ctl.widget->font();
            const bool interactive = c.kind != ControlKind::Static && c.kind != ControlKind::Frame;
            ctl.widget->setFocusPolicy(!interactive             ? Qt::NoFocus
                                       : (c.style & WS_TABSTOP) ? Qt::StrongFocus
                                                                : Qt::ClickFocus);
            if (interactive) {
                ctl.widget->installEventFilter(watch);
            } else {
                // Texts and frames take no clicks: a click goes to the control under them,
                // which they often stand over, coming after it in the template.
                ctl.widget->setAttribute(Qt::WA_TransparentForMouseEvents);
                ctl.widget->lower();
            }
            d.controls.push_back(ctl);
        }
        for (std::size_t i = 0; i < v.controls.size(); ++i)
            apply_control(d.controls[i], v.controls[i], true);

        dw->on_cancel = [this, hwnd] {
            if (reporting()) input->cancel_dialog(hwnd);
        };
        dw->on_enter = [this, hwnd] {
            if (reporting()) input->dialog_key(hwnd, VK_RETURN, false);
        };
        dw->on_tab = [this, hwnd](bool backwards) {
            if (reporting()) input->dialog_key(hwnd, VK_TAB, backwards);
        };
        dw->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        dialogs.emplace(hwnd, std::move(owned));

        Quiet q(quiet);
        dw->move(v.x, v.y);
        dw->show();
        for (const Control &c : d.controls)
            if (c.view.focused) c.widget->setFocus(Qt::OtherFocusReason);
    }

    // ---- Help --------------------------------------------------------------------------------

    void show_section(std::size_t index) {
        if (!help || index >= help_view.sections.size()) return;
        const std::size_t home = help_view.index;
        QString html = QStringLiteral("<html><body>");
        if (index != home && home < help_view.sections.size())
            html += QStringLiteral("<p><a href=\"#s%1\">%2</a></p>")
                        .arg(home)
                        .arg(from_program(help_view.sections[home].heading).toHtmlEscaped());
        const HelpSection &s = help_view.sections[index];
        html += QStringLiteral("<h3>%1</h3><p style=\"white-space: pre-wrap\">")
                    .arg(from_program(s.heading).toHtmlEscaped());
        const QStringList lines = from_program(s.text).split(QLatin1Char('\n'));
        for (qsizetype n = 0; n < lines.size(); ++n) {
            const QString &line = lines[n];
            QString shown = line.toHtmlEscaped();
            for (const HelpLink &link : s.links) {
                if (link.line != std::size_t(n) || link.section >= help_view.sections.size())
                    continue;
                const QString name = line.trimmed();
                const qsizetype lead = line.indexOf(name);
                shown = line.left(lead).toHtmlEscaped() + QStringLiteral("<a href=\"#s%1\">%2</a>")
                                                              .arg(link.section)
                                                              .arg(name.toHtmlEscaped());
            }
            if (n) html += QStringLiteral("<br>");
            html += shown;
        }
        html += QStringLiteral("</p></body></html>");
        help->setHtml(html);
    }

    void open_help(const HelpView &v) {
        help_view = v;
        if (!help) {
            help = Held<HelpWindow>(new HelpWindow);
            help->setOpenLinks(false);
            help->resize(560, 440);
            QObject::connect(help.get(), &QTextBrowser::anchorClicked, help.get(),
                             [this](const QUrl &url) {
                                 const QString f = url.fragment();
                                 bool ok = false;
                                 const qulonglong n = f.mid(1).toULongLong(&ok);
                                 if (f.startsWith(QLatin1Char('s')) && ok && reporting())
                                     input->help_link(std::size_t(n));
                             });
            help->on_close = [this] {
                if (reporting()) input->help_closed();
            };
        }
        help->setWindowTitle(from_program(v.caption));
        show_section(v.open);
        Quiet q(quiet);
        help->show();
        help->raise();
    }
};

QtFrontEnd::QtFrontEnd(dos::Clock &clock) : impl_(std::make_unique<Impl>(clock)) {}

QtFrontEnd::~QtFrontEnd() = default;

void QtFrontEnd::attach(Input *input) {
    impl_->input = input;
}

INT QtFrontEnd::system_metric(INT index) const {
    return impl_->metric(index);
}

std::optional<POINT> QtFrontEnd::dialog_base_units() const {
    // As the platform measures its dialog font: the average width of the letters, rounded, and
    // the height.
    const QFontMetrics fm(dialog_font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int n = int(letters.size());
    const int x = (fm.horizontalAdvance(letters) + n / 2) / n;
    if (x <= 0 || fm.height() <= 0) return std::nullopt;
    return POINT{std::int16_t(std::min(x, 1000)), std::int16_t(std::min(fm.height(), 1000))};
}

void QtFrontEnd::create_window(const WindowView &window) {
    impl_->create_window(window);
}

void QtFrontEnd::update_window(const WindowView &window) {
    if (Impl::Window *w = impl_->window(window.hwnd)) impl_->apply_window(*w, window, false);
}

void QtFrontEnd::destroy_window(HWND hwnd) {
    Quiet q(impl_->quiet);
    impl_->windows.erase(hwnd);
}

void QtFrontEnd::set_menu_item(HWND hwnd, UINT id, UINT state) {
    Impl::Window *w = impl_->window(hwnd);
    if (!w) return;
    Quiet q(impl_->quiet);
    for (const auto &[item, action] : w->items)
        if (item == id) action->setEnabled(state == MF_ENABLED);
}

void QtFrontEnd::set_scroll_bar(HWND hwnd, INT bar, const ScrollBarView &bar_view) {
    Impl::Window *w = impl_->window(hwnd);
    if (!w || (bar != SB_HORZ && bar != SB_VERT)) return;
    Quiet q(impl_->quiet);
    impl_->apply_bar(*w, bar, bar_view);
    (bar == SB_HORZ ? w->view.hscroll : w->view.vscroll) = bar_view;
    impl_->place_children(*w);
}

void QtFrontEnd::show_pixels(HWND hwnd, HBITMAP surface) {
    if (Impl::Window *w = impl_->window(hwnd)) {
        w->client->surface = surface;
        w->view.surface = surface;
        w->client->update();
    }
}

void QtFrontEnd::open_box(const BoxView &box) {
    impl_->open_box(box);
}

void QtFrontEnd::close_box(HWND box) {
    Quiet q(impl_->quiet);
    impl_->boxes.erase(box);
}

void QtFrontEnd::open_dialog(const DialogView &dialog) {
    impl_->open_dialog(dialog);
}

void QtFrontEnd::update_control(HWND dialog, const ControlView &control) {
    if (Impl::Dialog *d = impl_->dialog(dialog))
        if (Impl::Control *c = impl_->control(*d, control.hwnd))
            impl_->apply_control(*c, control, false);
}

void QtFrontEnd::close_dialog(HWND dialog) {
    Quiet q(impl_->quiet);
    impl_->dialogs.erase(dialog);
}

void QtFrontEnd::open_help(const HelpView &help) {
    impl_->open_help(help);
}

void QtFrontEnd::close_help_window() {
    Quiet q(impl_->quiet);
    impl_->help.reset();
}

void QtFrontEnd::wait(std::optional<std::uint64_t> deadline_ms) {
    if (!deadline_ms) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return;
    }
    const std::uint64_t now = impl_->clock.now_ms();
    if (*deadline_ms <= now) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // The timer's only work is to end the wait at the deadline.
    QTimer &timer = impl_->wake;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(std::chrono::milliseconds(std::min<std::uint64_t>(*deadline_ms - now, INT_MAX)));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    timer.stop();
}

QMainWindow *QtFrontEnd::main_window(HWND hwnd) const {
    const Impl::Window *w = impl_->window(hwnd);
    return w ? w->main.get() : nullptr;
}

QMenuBar *QtFrontEnd::menu_bar(HWND hwnd) const {
    const Impl::Window *w = impl_->window(hwnd);
    return w ? w->menu : nullptr;
}

QWidget *QtFrontEnd::client_widget(HWND hwnd) const {
    const Impl::Window *w = impl_->window(hwnd);
    return w ? w->client : nullptr;
}

QScrollBar *QtFrontEnd::scroll_bar(HWND hwnd, INT bar) const {
    const Impl::Window *w = impl_->window(hwnd);
    if (!w || (bar != SB_HORZ && bar != SB_VERT)) return nullptr;
    return w->bars[std::size_t(bar)].widget;
}

QMessageBox *QtFrontEnd::box_widget(HWND box) const {
    const auto it = impl_->boxes.find(box);
    return it == impl_->boxes.end() ? nullptr : it->second->widget.get();
}

QDialog *QtFrontEnd::dialog_widget(HWND dialog) const {
    const Impl::Dialog *d = impl_->dialog(dialog);
    return d ? d->widget.get() : nullptr;
}

QWidget *QtFrontEnd::control_widget(HWND dialog, HWND control) const {
    Impl::Dialog *d = impl_->dialog(dialog);
    const Impl::Control *c = d ? impl_->control(*d, control) : nullptr;
    return c ? c->widget : nullptr;
}

QTextBrowser *QtFrontEnd::help_widget() const {
    return impl_->help.get();
}

namespace {

constexpr char kNoDisplay[] =
    "Trafgram: no display found; run it in a desktop session (X11 or Wayland), or without a "
    "screen with trafgram-scenario\n";

bool has_setting(const char *name) {
    const char *value = std::getenv(name);
    return value && *value;
}

// A display to open: the desktop's, or a Qt platform named outright (offscreen is one).
bool display_named(int argc, char **argv) {
    if (has_setting("QT_QPA_PLATFORM") || has_setting("DISPLAY") || has_setting("WAYLAND_DISPLAY"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform")
            return true;
    return false;
}

// Qt gives up on a display it cannot open with warnings, a fatal message and an abort; the
// user gets the one line above and the status 1 instead. The warnings are told only when the
// display opens after all.
std::vector<std::string> *g_held_messages = nullptr;
void fatal_to_no_display(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type != QtFatalMsg) {
        if (g_held_messages) g_held_messages->push_back(message.toStdString());
        return;
    }
    std::fputs(kNoDisplay, stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

int run_with_qt(int argc, char **argv, dos::Clock &clock, const std::function<int()> &program) {
    QCoreApplication *existing = QCoreApplication::instance();
    if (existing && !qobject_cast<QApplication *>(existing)) {
        std::fprintf(stderr, "Trafgram: a Qt application without widgets is already running\n");
        return 1;
    }
    if (!existing && !display_named(argc, argv)) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    // Gone before the process ends, while Qt's own globals that it uses (input devices, the
    // font cache) are still there.
    std::optional<QApplication> app;
    if (!existing) {
        std::vector<std::string> held;
        g_held_messages = &held;
        const QtMessageHandler previous = qInstallMessageHandler(fatal_to_no_display);
        app.emplace(argc, argv);
        qInstallMessageHandler(previous);
        g_held_messages = nullptr;
        for (const std::string &m : held)
            std::fprintf(stderr, "%s\n", m.c_str());
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QtFrontEnd screen(clock);
    win::UserScope user(screen, clock);
    return program();
}

} // namespace platform::frontend
