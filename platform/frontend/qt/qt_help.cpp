// qt_help.cpp  The help window.
#include "platform/frontend/qt/qt_help.h"

#include "platform/frontend/qt/qt_dialog.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <functional>

namespace platform::frontend {

class QtHelpWidget final : public QTextBrowser {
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

namespace {

// The help's size, as the platform's help program opens, unless the screen is smaller.
constexpr QSize kHelpSize(560, 440);

QString line_at(const QStringList &lines, std::size_t n) {
    return n < std::size_t(lines.size()) ? lines[qsizetype(n)] : QString();
}

} // namespace

QtHelp::QtHelp(Reports &reports) : reports_(reports), widget_(new QtHelpWidget) {
    QtHelpWidget *help = widget_.get();
    help->setOpenLinks(false);
    help->setLineWrapMode(QTextEdit::WidgetWidth);
    help->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    help->resize(kHelpSize);
    QObject::connect(help, &QTextBrowser::anchorClicked, help, [this](const QUrl &url) {
        const QString f = url.fragment();
        bool ok = false;
        const qulonglong n = f.mid(1).toULongLong(&ok);
        Input *in = reports_.to();
        if (f.startsWith(QLatin1Char('s')) && ok && in) in->help_link(std::size_t(n));
    });
    help->on_close = [this] {
        if (Input *in = reports_.to()) in->help_closed();
    };
}

QtHelp::~QtHelp() = default;

QTextBrowser *QtHelp::widget() const {
    return widget_.get();
}

void QtHelp::show(const HelpView &v, const QWidget *owner) {
    view_ = v;
    widget_->setWindowTitle(from_program(v.caption));
    show_section(v.open);
    Quiet q(reports_);
    if (!widget_->isVisible()) {
        // Opened as the platform opens a new window: one caption and frame down and right of
        // its owner, the whole of it within the owner's screen.
        const QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
        QSize size = kHelpSize;
        QPoint at(0, 0);
        if (screen) {
            const QRect room = screen->availableGeometry();
            size = size.boundedTo(room.size().shrunkBy(frame_margins(*widget_.get())));
            at = room.topLeft();
        }
        if (owner) {
            const int step = widget_->style()->pixelMetric(QStyle::PM_TitleBarHeight) +
                             widget_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
            at = owner->frameGeometry().topLeft() + QPoint(step, step);
        }
        widget_->resize(size);
        place_within_screen(*widget_.get(), at, owner);
        widget_->show();
        // Again in the frame the host gave it, where it knows that now.
        place_within_screen(*widget_.get(), widget_->frameGeometry().topLeft(), owner);
    }
    widget_->show();
    widget_->raise();
}

namespace {

// The desktop's fixed-pitch font, or where the font it names is not one by the font
// configuration's own account (fontconfig takes Noto Sans Mono for "monospace" where it is
// installed, and does not call it fixed), the first installed font that is: the columns of a
// table line up only in one.
QFont fixed_pitch_font() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontInfo(f).fixedPitch()) return f;
    const QStringList families = QFontDatabase::families();
    QStringList fixed;
    for (const QString &family : families)
        if (QFontDatabase::isFixedPitch(family) && !QFontDatabase::isPrivateFamily(family))
            fixed.push_back(family);
    // The one the build installs, where it is there.
    const QString preferred = "DejaVu Sans Mono";
    if (fixed.contains(preferred))
        f.setFamily(preferred);
    else if (!fixed.isEmpty())
        f.setFamily(fixed.front());
    return f;
}

} // namespace

void QtHelp::show_section(std::size_t index) {
    if (!widget_ || index >= view_.sections.size()) return;
    QTextDocument *doc = widget_->document();
    doc->clear();
    doc->setDocumentMargin(8);
    const QFont body = widget_->font();
    QFont fixed = fixed_pitch_font();
    if (body.pointSizeF() > 0) fixed.setPointSizeF(body.pointSizeF());
    QTextCharFormat plain;
    plain.setFont(body);
    QTextCharFormat pitch;
    pitch.setFont(fixed);
    // Whole lines of a column block stay as they stand; paragraphs break where the window ends.
    const QFontMetrics fm(body);
    QTextBlockFormat para;
    para.setTopMargin(fm.height() / 2);
    QTextBlockFormat column = para;
    column.setNonBreakableLines(true);
    QTextBlockFormat next_line = column;
    next_line.setTopMargin(0);

    QTextCursor c(doc);
    bool first = true;
    const auto block = [&](const QTextBlockFormat &f) {
        if (first)
            c.setBlockFormat(f);
        else
            c.insertBlock(f);
        first = false;
    };
    const auto link = [&](const QString &text, std::size_t to, const QTextCharFormat &base) {
        QTextCharFormat a = base;
        a.setAnchor(true);
        a.setAnchorHref(QStringLiteral("#s%1").arg(to));
        a.setForeground(widget_->palette().link());
        a.setFontUnderline(true);
        c.insertText(text, a);
    };

    const std::size_t home = view_.index;
    if (index != home && home < view_.sections.size()) {
        block(para);
        link(from_program(view_.sections[home].heading), home, plain);
    }
    const HelpSection &s = view_.sections[index];
    QTextCharFormat heading = plain;
    heading.setFontWeight(QFont::Bold);
    heading.setFontPointSize(body.pointSizeF() > 0 ? body.pointSizeF() * 1.2 : 12);
    block(para);
    c.insertText(from_program(s.heading), heading);

    const QStringList lines = from_program(s.text).split(QLatin1Char('\n'));
    // A line that leads to another section shows its text as the link, its indent before it.
    const auto put_line = [&](std::size_t n, const QString &line, const QTextCharFormat &f) {
        for (const HelpLink &l : s.links) {
            if (l.line != n || l.section >= view_.sections.size()) continue;
            const QString name = line.trimmed();
            const qsizetype lead = line.indexOf(name);
            c.insertText(line.left(lead), f);
            link(name, l.section, f);
            return;
        }
        c.insertText(line, f);
    };
    for (const HelpBlock &b : s.blocks) {
        if (b.columns) {
            for (std::size_t n = b.first; n < b.first + b.count; ++n) {
                block(n == b.first ? column : next_line);
                put_line(n, line_at(lines, n), pitch);
            }
            continue;
        }
        block(para);
        for (std::size_t n = b.first; n < b.first + b.count; ++n) {
            if (n > b.first) c.insertText(QStringLiteral(" "), plain);
            put_line(n, line_at(lines, n).trimmed(), plain);
        }
    }
    widget_->moveCursor(QTextCursor::Start);
}

} // namespace platform::frontend
