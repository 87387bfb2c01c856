// qt_menu.cpp  The menu bar, shown as the core works it from the keyboard.
#include "platform/frontend/qt/qt_menu.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QShortcutEvent>
#include <QStyleOption>

#include <algorithm>
#include <functional>
#include <optional>

namespace platform::frontend {
namespace {

// A letter or digit as the platform's virtual key.
std::optional<UINT> letter_key(int key) {
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return UINT(key);
    return std::nullopt;
}

// The bar's titles show the core's selection, not the host's: the selected one as an open
// one, the others plain, and the host's own Alt key navigation is off.
class MenuBarStyle final : public QProxyStyle {
  public:
    explicit MenuBarStyle(std::function<int(const QRect &)> selected_at)
        : selected_at_(std::move(selected_at)) {}

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ret) const override {
        if (hint == SH_MenuBar_AltKeyNavigation) return 0;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        const int selected = item && element == CE_MenuBarItem ? selected_at_(item->rect) : -1;
        if (selected < 0) return QProxyStyle::drawControl(element, option, painter, widget);
        QStyleOptionMenuItem shown = *item;
        if (selected == 1)
            shown.state |= State_Selected | State_Sunken;
        else
            shown.state &= ~(State_Selected | State_Sunken);
        QProxyStyle::drawControl(element, &shown, painter, widget);
    }

  private:
    std::function<int(const QRect &)> selected_at_; // 1, 0, -1: not the core's to say
};

// Alt alone and letters with Alt on a widget with the keyboard; with `all`, every other key
// too (an open menu, whose keys are the core's), none of them left to the host.
class MenuKeys final : public QObject {
  public:
    MenuKeys(QObject *parent, HWND hwnd, Reports &reports, bool all)
        : QObject(parent), hwnd_(hwnd), reports_(reports), all_(all) {}

  protected:
    bool eventFilter(QObject *, QEvent *e) override {
        Input *in = reports_.to();
        switch (e->type()) {
        case QEvent::ShortcutOverride:
            // Comes before every key, also one that a shortcut takes: Alt is no longer alone.
            if (static_cast<QKeyEvent *>(e)->key() != Qt::Key_Alt) alt_alone_ = false;
            // In an open menu a key is a key, never one of the window's shortcuts.
            if (!all_) return false;
            e->accept();
            return true;
        case QEvent::KeyPress: {
            const auto *k = static_cast<QKeyEvent *>(e);
            if (k->key() == Qt::Key_Alt) {
                alt_alone_ = !k->isAutoRepeat() || alt_alone_;
                return all_;
            }
            alt_alone_ = false;
            const bool alt = (k->modifiers() & Qt::AltModifier) &&
                             !(k->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
            if (alt) {
                if (const auto vk = letter_key(k->key())) {
                    if (in) in->menu_key(hwnd_, *vk);
                    return true;
                }
            }
            if (!all_) return false;
            if (const auto vk = virtual_key(*k); vk && in) in->key(hwnd_, *vk);
            return true;
        }
        case QEvent::KeyRelease: {
            const auto *k = static_cast<QKeyEvent *>(e);
            if (k->key() != Qt::Key_Alt || k->isAutoRepeat()) return all_;
            if (alt_alone_ && in) in->key(hwnd_, VK_MENU);
            alt_alone_ = false;
            return all_;
        }
        case QEvent::FocusOut:
            alt_alone_ = false;
            return false;
        default:
            return false;
        }
    }

  private:
    HWND hwnd_;
    Reports &reports_;
    bool all_;
    bool alt_alone_ = false; // Alt is down and nothing else was pressed since
};

// The host's mnemonic shortcuts of the titles (Alt with the '&' letter) are the core's.
class TitleShortcuts final : public QObject {
  public:
    TitleShortcuts(QObject *parent, HWND hwnd, Reports &reports)
        : QObject(parent), hwnd_(hwnd), reports_(reports) {}

  protected:
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() != QEvent::Shortcut) return false;
        const QKeySequence seq = static_cast<QShortcutEvent *>(e)->key();
        const auto vk = seq.isEmpty() ? std::nullopt : letter_key(seq[0].key());
        if (Input *in = reports_.to(); in && vk) in->menu_key(hwnd_, *vk);
        return true;
    }

  private:
    HWND hwnd_;
    Reports &reports_;
};

} // namespace

void watch_menu_keys(QWidget &widget, HWND hwnd, Reports &reports) {
    widget.installEventFilter(new MenuKeys(&widget, hwnd, reports, false));
}

QtMenuBar::QtMenuBar(QMainWindow &main, HWND hwnd, const std::vector<MenuPopupView> &menu,
                     Reports &reports)
    : reports_(reports) {
    bar_ = new QMenuBar(&main);
    bar_->setNativeMenuBar(false); // inside the window, where the client size counts it
    main.setMenuBar(bar_);
    auto *style = new MenuBarStyle([this](const QRect &r) {
        if (track_.popup < 0) return -1;
        const QList<QAction *> titles = bar_->actions();
        const bool at = track_.popup < titles.size() &&
                        bar_->actionGeometry(titles[track_.popup]).intersects(r);
        return at ? 1 : 0;
    });
    style->setParent(bar_);
    bar_->setStyle(style);
    bar_->installEventFilter(new TitleShortcuts(bar_, hwnd, reports_));
    Reports *to = &reports;
    for (const MenuPopupView &popup : menu) {
        QMenu *m = bar_->addMenu(from_program(popup.text));
        m->installEventFilter(new MenuKeys(m, hwnd, reports_, true));
        m->menuAction()->setEnabled(popup.state == MF_ENABLED);
        const INT index = INT(menus_.size());
        menus_.push_back(m);
        // What the mouse does to the menus the core is told, so that the keys go on from there.
        QObject::connect(m, &QMenu::aboutToShow, m, [to, hwnd, index] {
            if (Input *in = to->to()) in->menu_opened(hwnd, index);
        });
        QObject::connect(m, &QMenu::aboutToHide, m, [to, hwnd] {
            if (Input *in = to->to()) in->end_menu(hwnd);
        });
        for (const MenuItemView &item : popup.items) {
            if (item.separator) {
                m->addSeparator();
                continue;
            }
            QAction *a = m->addAction(from_program(item.text));
            a->setEnabled(item.pickable());
            const UINT id = item.id;
            QObject::connect(a, &QAction::triggered, a, [to, hwnd, id] {
                if (Input *in = to->to()) in->pick_menu(hwnd, id);
            });
            items_.emplace_back(id, a);
        }
    }
}

void QtMenuBar::set_item(UINT id, UINT state) {
    for (const auto &[item, action] : items_)
        if (item == id) action->setEnabled(state == MF_ENABLED);
}

void QtMenuBar::show_track(const MenuTrackView &track) {
    Quiet q(reports_);
    track_ = track;
    const bool in_range = track.popup >= 0 && track.popup < INT(menus_.size());
    QMenu *open = track.open && in_range ? menus_[std::size_t(track.popup)] : nullptr;
    for (QMenu *m : menus_)
        if (m != open && m->isVisible()) m->hide();
    if (open) {
        if (!open->isVisible()) {
            const QRect title = bar_->actionGeometry(open->menuAction());
            open->popup(bar_->mapToGlobal(title.bottomLeft()));
        }
        const QList<QAction *> items = open->actions();
        open->setActiveAction(track.item >= 0 && track.item < items.size() ? items[track.item]
                                                                           : nullptr);
    }
    bar_->update();
}

int QtMenuBar::height(int width) const {
    if (bar_->isHidden()) return 0;
    int h = bar_->heightForWidth(std::max(width, bar_->minimumWidth()));
    if (h < 0) h = bar_->sizeHint().height();
    return std::clamp(h, bar_->minimumHeight(), bar_->maximumHeight());
}

} // namespace platform::frontend
