// qt_menu.cpp  The menu bar and its keys.
#include "platform/frontend/qt/qt_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStyleOption>

#include <algorithm>

namespace platform::frontend {
namespace {

// The letter an item's '&' marks, if it has one ("&&" is a plain '&').
std::optional<QChar> mnemonic(const QString &text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] != QLatin1Char('&')) return text[i + 1].toUpper();
        ++i;
    }
    return std::nullopt;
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

} // namespace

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

QtMenuBar::QtMenuBar(QMainWindow &main, HWND hwnd, const std::vector<MenuPopupView> &menu,
                     Reports &reports) {
    bar_ = new QMenuBar(&main);
    bar_->setNativeMenuBar(false); // inside the window, where the client size counts it
    main.setMenuBar(bar_);
    auto *style = new MenuBarStyle;
    style->setParent(bar_);
    bar_->setStyle(style);
    auto *keys = new MenuKeys(bar_);
    bar_->installEventFilter(keys);
    Reports *to = &reports;
    for (const MenuPopupView &popup : menu) {
        QMenu *m = bar_->addMenu(from_program(popup.text));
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

int QtMenuBar::height(int width) const {
    if (bar_->isHidden()) return 0;
    int h = bar_->heightForWidth(std::max(width, bar_->minimumWidth()));
    if (h < 0) h = bar_->sizeHint().height();
    return std::clamp(h, bar_->minimumHeight(), bar_->maximumHeight());
}

} // namespace platform::frontend
