// qt_help.cpp  The help window.
#include "platform/frontend/qt/qt_help.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QStringList>
#include <QTextBrowser>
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

QtHelp::QtHelp(Reports &reports) : reports_(reports), widget_(new QtHelpWidget) {
    QtHelpWidget *help = widget_.get();
    help->setOpenLinks(false);
    help->resize(560, 440);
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

void QtHelp::show(const HelpView &v) {
    view_ = v;
    widget_->setWindowTitle(from_program(v.caption));
    show_section(v.open);
    Quiet q(reports_);
    widget_->show();
    widget_->raise();
}

void QtHelp::show_section(std::size_t index) {
    if (!widget_ || index >= view_.sections.size()) return;
    const std::size_t home = view_.index;
    QString html = QStringLiteral("<html><body>");
    if (index != home && home < view_.sections.size())
        html += QStringLiteral("<p><a href=\"#s%1\">%2</a></p>")
                    .arg(home)
                    .arg(from_program(view_.sections[home].heading).toHtmlEscaped());
    const HelpSection &s = view_.sections[index];
    html += QStringLiteral("<h3>%1</h3><p style=\"white-space: pre-wrap\">")
                .arg(from_program(s.heading).toHtmlEscaped());
    const QStringList lines = from_program(s.text).split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString &line = lines[n];
        QString shown = line.toHtmlEscaped();
        for (const HelpLink &link : s.links) {
            if (link.line != std::size_t(n) || link.section >= view_.sections.size()) continue;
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
    widget_->setHtml(html);
}

} // namespace platform::frontend
