// qt_main_window.cpp  The main window: client area, scroll bars, sizes, and what the user
// does to them.
#include "platform/frontend/qt/qt_main_window.h"

#include "platform/frontend/qt/qt_client_area.h"
#include "platform/frontend/qt/qt_menu.h"
#include "platform/win/gdi.h"
#include "platform/win/user_host.h"

#include <QAbstractSlider>
#include <QCloseEvent>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace platform::frontend {

// The widgets that need to tell what happened to them. They carry no signals of their own, so
// they need no meta-object compiler: the window gives them plain callbacks.

class QtClientFrame final : public QWidget {
  public:
    using QWidget::QWidget;
    std::function<void()> on_resize;

  protected:
    void resizeEvent(QResizeEvent *) override {
        if (on_resize) on_resize();
    }
};

class QtMainWidget final : public QMainWindow {
  public:
    std::function<void()> on_close;
    std::function<void()> on_screen;

  protected:
    bool event(QEvent *e) override {
        // Moved to a screen of another ratio, perhaps: the client's size in Qt's pixels may
        // be another now.
        if (e->type() == QEvent::ScreenChangeInternal && on_screen) on_screen();
        return QMainWindow::event(e);
    }
    // The core decides: it destroys the window when its procedure lets WM_CLOSE through.
    void closeEvent(QCloseEvent *e) override {
        e->ignore();
        if (on_close) on_close();
    }
};

namespace {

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

// The platform has no wheel: a wheel turned over a scroll bar does nothing.
class WheelBlock final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *, QEvent *e) override { return e->type() == QEvent::Wheel; }
};

QImage icon_picture(HICON icon) {
    const IconImage *img = win::icon_image(icon);
    if (!img || img->width <= 0 || img->height <= 0 ||
        img->argb.size() < std::size_t(img->width) * std::size_t(img->height))
        return {};
    // 0xAARRGGBB words are Qt's ARGB32; copied out of the core's memory as they are.
    return QImage(reinterpret_cast<const uchar *>(img->argb.data()), img->width, img->height,
                  qsizetype(img->width) * 4, QImage::Format_ARGB32)
        .copy();
}

} // namespace

QtMainWindow::QtMainWindow(const WindowView &v, Reports &reports, const SystemMetrics &metrics)
    : reports_(reports), metrics_(metrics), view_(v) {
    main_ = std::make_unique<QtMainWidget>();
    frame_ = new QtClientFrame(main_.get());
    main_->setCentralWidget(frame_);
    client_ = new QtClientArea(frame_);
    bars_[SB_HORZ].widget = make_bar(SB_HORZ);
    bars_[SB_VERT].widget = make_bar(SB_VERT);
    corner_ = new QWidget(frame_);
    corner_->setAutoFillBackground(true);
    if (!v.menu.empty()) menu_ = std::make_unique<QtMenuBar>(*main_, v.hwnd, v.menu, reports_);
    if (const QImage icon = icon_picture(v.icon); !icon.isNull())
        main_->setWindowIcon(QIcon(QPixmap::fromImage(icon)));

    const HWND hwnd = v.hwnd;
    main_->on_close = [this, hwnd] {
        if (Input *in = reports_.to()) in->close(hwnd);
    };
    frame_->on_resize = [this] { frame_resized(); };
    main_->on_screen = [this] {
        Quiet q(reports_);
        place_children();
        fit_window();
        client_->update();
    };
    client_->on_key = [this, hwnd](QKeyEvent *e) {
        Input *in = reports_.to();
        if (!in) return;
        if (const auto vk = virtual_key(*e)) in->key(hwnd, *vk);
    };
    // F10 and Alt are the menu bar's keys, which the core works; Alt alone and Alt with a
    // letter are watched for before the client sees them.
    client_->on_menu_key = [this, hwnd] {
        if (Input *in = reports_.to()) in->key(hwnd, VK_F10);
    };
    watch_menu_keys(*client_, hwnd, reports_);
    main_->ensurePolished();
    if (menu_) menu_->widget()->ensurePolished();
    apply(v, true);
}

QtMainWindow::~QtMainWindow() = default;

void QtMainWindow::update(const WindowView &view) {
    apply(view, false);
}

void QtMainWindow::set_menu_item(UINT id, UINT state) {
    if (!menu_) return;
    Quiet q(reports_);
    menu_->set_item(id, state);
}

void QtMainWindow::show_menu_track(const MenuTrackView &track) {
    if (menu_) menu_->show_track(track);
}

void QtMainWindow::set_scroll_bar(INT bar, const ScrollBarView &view) {
    if (bar != SB_HORZ && bar != SB_VERT) return;
    Quiet q(reports_);
    apply_bar(bar, view);
    (bar == SB_HORZ ? view_.hscroll : view_.vscroll) = view;
    place_children();
}

void QtMainWindow::show_pixels(HBITMAP surface) {
    const bool same = client_->surface == surface;
    client_->surface = surface;
    view_.surface = surface;
    // Only the part of the surface that was drawn on is painted again.
    const RECT r = win::take_changed(surface);
    if (!same) {
        client_->update();
    } else if (r.right > r.left && r.bottom > r.top) {
        const double ps = client_->pixel_size;
        const int x0 = int(std::floor(r.left * ps)), y0 = int(std::floor(r.top * ps));
        const int x1 = int(std::ceil(r.right * ps)), y1 = int(std::ceil(r.bottom * ps));
        if (!client_->paint_now(QRect(x0, y0, x1 - x0, y1 - y0)))
            client_->update(x0, y0, x1 - x0, y1 - y0);
    }
}

QMainWindow *QtMainWindow::widget() const {
    return main_.get();
}

QMenuBar *QtMainWindow::menu_bar() const {
    return menu_ ? menu_->widget() : nullptr;
}

QWidget *QtMainWindow::client() const {
    return client_;
}

QScrollBar *QtMainWindow::scroll_bar(INT bar) const {
    if (bar != SB_HORZ && bar != SB_VERT) return nullptr;
    return bars_[std::size_t(bar)].widget;
}

INT QtMainWindow::metric(INT index) const {
    return index >= 0 && index < SM_CMETRICS ? metrics_[std::size_t(index)] : 0;
}

double QtMainWindow::pixel_size() const {
    return frontend::pixel_size(main_->devicePixelRatioF());
}

QSize QtMainWindow::client_size() const {
    const double s = pixel_size();
    return {qt_pixels(int(view_.client_width), s), qt_pixels(int(view_.client_height), s)};
}

QSize QtMainWindow::target() const {
    const bool v = bars_[SB_VERT].view.visible, h = bars_[SB_HORZ].view.visible;
    const QSize client = client_size();
    return {client.width() + (v ? metric(SM_CXVSCROLL) : 0),
            client.height() + (h ? metric(SM_CYHSCROLL) : 0)};
}

// Client area and bars where the core has them; the frame around them is the host's.
void QtMainWindow::place_children() {
    const QSize client = client_size();
    const int cw = client.width(), ch = client.height();
    client_->pixel_size = pixel_size();
    const int vt = metric(SM_CXVSCROLL), ht = metric(SM_CYHSCROLL);
    const bool v = bars_[SB_VERT].view.visible, h = bars_[SB_HORZ].view.visible;
    client_->setGeometry(0, 0, cw, ch);
    bars_[SB_VERT].widget->setGeometry(cw, 0, vt, ch);
    bars_[SB_VERT].widget->setVisible(v);
    bars_[SB_HORZ].widget->setGeometry(0, ch, cw, ht);
    bars_[SB_HORZ].widget->setVisible(h);
    corner_->setGeometry(cw, ch, vt, ht);
    corner_->setVisible(v && h);
}

// Sizes the host window so that the frame holds exactly the client area and its bars.
void QtMainWindow::fit_window() {
    const QSize t = target();
    const QSize outer(t.width(), t.height() + (menu_ ? menu_->height(t.width()) : 0));
    if (main_->size() != outer) main_->resize(outer);
    if (main_->isVisible() && frame_->size() != t) {
        // The host laid the menu bar out otherwise than foreseen: make up the difference.
        main_->resize(main_->size() + (t - frame_->size()));
    }
}

void QtMainWindow::apply_bar(INT which, const ScrollBarView &view) {
    Bar &b = bars_[std::size_t(which)];
    b.view = view;
    b.widget->setRange(view.min, std::max(view.min, view.max));
    b.widget->setValue(view.pos);
}

void QtMainWindow::apply(const WindowView &v, bool first) {
    Quiet q(reports_);
    const WindowView old = std::exchange(view_, v);
    main_->setWindowTitle(from_program(v.caption));
    if (first || v.x != old.x || v.y != old.y) main_->move(v.x, v.y);
    client_->surface = v.surface;
    apply_bar(SB_HORZ, v.hscroll);
    apply_bar(SB_VERT, v.vscroll);
    place_children();

    // A size the user made comes back from the core; while newer ones are on their way,
    // following an older one would pull the window back under the user's hand.
    bool follow = true;
    const QSize client(v.client_width, v.client_height);
    if (const auto it = std::find(reported_.begin(), reported_.end(), client);
        it != reported_.end()) {
        reported_.erase(reported_.begin(), it + 1);
        follow = reported_.empty();
    }
    if (follow) fit_window();

    if (v.visible && !main_->isVisible()) {
        main_->show();
        fit_window();
        client_->setFocus(Qt::OtherFocusReason);
    } else if (!v.visible && main_->isVisible()) {
        main_->hide();
    }
    client_->update();
}

void QtMainWindow::frame_resized() {
    Input *in = reports_.to();
    if (!in) return;
    const QSize have = frame_->size();
    if (have == target()) return;
    const bool v = bars_[SB_VERT].view.visible, h = bars_[SB_HORZ].view.visible;
    const double s = pixel_size();
    const QSize client(surface_pixels(have.width() - (v ? metric(SM_CXVSCROLL) : 0), s),
                       surface_pixels(have.height() - (h ? metric(SM_CYHSCROLL) : 0), s));
    if (in->resize(view_.hwnd, INT(client.width()), INT(client.height()))) {
        reported_.push_back(client);
        return;
    }
    // Refused (a box or dialog is open on it): back to the core's size, once the host is
    // done with this resize. The timer goes with the window.
    QTimer::singleShot(0, main_.get(), [this] {
        Quiet q(reports_);
        fit_window();
    });
}

void QtMainWindow::bar_action(INT which, int action) {
    Input *in = reports_.to();
    if (!in) return;
    Bar &b = bars_[std::size_t(which)];
    const HWND hwnd = view_.hwnd;
    if (action == QAbstractSlider::SliderMove) {
        const int pos = b.widget->sliderPosition();
        if (b.widget->isSliderDown()) {
            // The thumb follows the mouse, as the platform's tracking thumb does; where it
            // ends up is the core's decision, at the release.
            b.drag_pos = pos;
            in->scroll(hwnd, which, SB_THUMBTRACK, INT(pos));
            return;
        }
        // Moved in one go, not dragged: the whole drag at once.
        in->scroll(hwnd, which, SB_THUMBTRACK, INT(pos));
        in->scroll(hwnd, which, SB_THUMBPOSITION, INT(pos));
        in->scroll(hwnd, which, SB_ENDSCROLL, 0);
    } else {
        const auto *c = std::find_if(std::begin(kScrollCodes), std::end(kScrollCodes),
                                     [action](const ScrollCode &s) { return s.action == action; });
        if (c == std::end(kScrollCodes)) return;
        in->scroll(hwnd, which, c->code, b.view.pos);
    }
    // Still inside the slider's action: its value follows this position afterwards.
    Quiet q(reports_);
    b.widget->setSliderPosition(b.view.pos);
}

void QtMainWindow::bar_released(INT which) {
    Input *in = reports_.to();
    if (!in) return;
    Bar &b = bars_[std::size_t(which)];
    const HWND hwnd = view_.hwnd;
    in->scroll(hwnd, which, SB_THUMBPOSITION, INT(b.drag_pos));
    in->scroll(hwnd, which, SB_ENDSCROLL, 0);
    Quiet q(reports_);
    b.widget->setValue(b.view.pos);
}

QScrollBar *QtMainWindow::make_bar(INT which) {
    auto *bar = new QScrollBar(which == SB_VERT ? Qt::Vertical : Qt::Horizontal, frame_);
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setContextMenuPolicy(Qt::NoContextMenu);
    bar->setSingleStep(1);
    bar->setPageStep(0); // a square thumb, as on the platform
    bar->installEventFilter(new WheelBlock(bar));
    QObject::connect(bar, &QAbstractSlider::actionTriggered, bar,
                     [this, which](int action) { bar_action(which, action); });
    QObject::connect(bar, &QAbstractSlider::sliderPressed, bar, [this, which] {
        Bar &b = bars_[std::size_t(which)];
        b.drag_pos = b.widget->sliderPosition();
    });
    QObject::connect(bar, &QAbstractSlider::sliderReleased, bar,
                     [this, which] { bar_released(which); });
    return bar;
}

} // namespace platform::frontend
