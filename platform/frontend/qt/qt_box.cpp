// qt_box.cpp  Message boxes.
#include "platform/frontend/qt/qt_box.h"

#include "platform/frontend/qt/qt_dialog.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace platform::frontend {

class QtBoxWidget final : public QMessageBox {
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

namespace {

// The toolkit's button for each answer; the core says which buttons a box has.
struct BoxButton {
    INT answer;
    QMessageBox::StandardButton button;
};
constexpr BoxButton kBoxButtons[] = {
    {IDOK, QMessageBox::Ok},       {IDCANCEL, QMessageBox::Cancel}, {IDABORT, QMessageBox::Abort},
    {IDRETRY, QMessageBox::Retry}, {IDIGNORE, QMessageBox::Ignore}, {IDYES, QMessageBox::Yes},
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

} // namespace

QtBox::QtBox(const BoxView &v, QWidget *parent, Reports &reports)
    : reports_(reports), hwnd_(v.box), widget_(new QtBoxWidget(parent)) {
    QtBoxWidget *box = widget_.get();
    box->setWindowTitle(from_program(v.caption));
    box->setTextFormat(Qt::PlainText);
    box->setText(from_program(v.text));
    box->setIcon(QMessageBox::NoIcon);
    for (const BoxIcon &i : kBoxIcons)
        if (i.bits == (v.style & MB_ICONMASK)) box->setIcon(i.icon);

    for (const BoxButtonView &bb : v.buttons) {
        const auto *kind = std::find_if(std::begin(kBoxButtons), std::end(kBoxButtons),
                                        [&](const BoxButton &k) { return k.answer == bb.answer; });
        QAbstractButton *button =
            kind != std::end(kBoxButtons)
                ? box->addButton(kind->button)
                : box->addButton(from_program(bb.text), QMessageBox::AcceptRole);
        button->setText(from_program(bb.text));
        button->setIcon(QIcon()); // the platform's buttons carry only their text
        answers_.emplace_back(button, bb.answer);
    }
    if (v.default_button < answers_.size())
        box->setDefaultButton(static_cast<QPushButton *>(answers_[v.default_button].first));

    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [this](QAbstractButton *button) { clicked(button); });
    box->on_close = [this] {
        if (Input *in = reports_.to()) in->cancel_box(hwnd_);
    };
    box->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    Quiet q(reports_);
    fix_frame(*box, 0, 0);
    // The box lays itself out and fixes its own size as it shows, centred on its owner and
    // within its screen; the width that the caption needs comes after that.
    box->show();
    fix_frame(*box, box->width(), box->height());
}

QtBox::~QtBox() = default;

QMessageBox *QtBox::widget() const {
    return widget_.get();
}

void QtBox::clicked(QAbstractButton *button) {
    Input *in = reports_.to();
    if (!in) return;
    for (const auto &[which, answer] : answers_) {
        if (which != button) continue;
        if (!in->answer_box(hwnd_, answer)) {
            // Not taken: the box has hidden itself and must stay until answered.
            QTimer::singleShot(0, widget_.get(), [this] { widget_->show(); });
        }
    }
}

} // namespace platform::frontend
