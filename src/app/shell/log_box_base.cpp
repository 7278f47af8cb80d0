#include "app/shell/log_box_base.h"

#include <QFontInfo>
#include <QScrollBar>
#include <QTextDocument>

#include "app/style/qt_compat.h"
#include "app/style/widget_configs.h"

QtHandler::QtHandler(QObject* context, Slot slot)
{
    // The panel and its sink live in the GUI thread: deliver at once so that
    // formatted lines and plain separator lines keep their order.
    QObject::connect(&signaller, &Signaller::signal, context, std::move(slot), Qt::DirectConnection);
}

void QtHandler::emitRecord(const LogRecord& record)
{
    emit signaller.signal(format(record), record);
}

QString QtHandler::format(const LogRecord& record)
{
    return record.created.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + QLatin1Char(' ')
        + record.levelname.leftJustified(8) + QLatin1Char(' ') + record.msg;
}

LogBoxBase::LogBoxBase(QWidget* parent)
    : QTextEdit(parent),
      m_handler(this, [this](const QString& line, const LogRecord& record) { update_status(line, record); })
{
    qRegisterMetaType<LogRecord>();
    registerLogLevelType();
    setReadOnly(true);
    setPlaceholderText(QStringLiteral("Logs empty"));
    setMinimumHeight(170);
    setAccessibleName(QStringLiteral("Logs"));
    setStyleSheet(QStringLiteral("border: none"));
    verticalScrollBar()->setStyleSheet(scrollBarStyle());
    horizontalScrollBar()->setStyleSheet(scrollBarStyle());
    // Lines come as <pre>, whose face the two Qt versions choose differently:
    // the desktop's fixed-pitch face is named once for every line, at the
    // panel's own size, so that the columns (time, level, message) line up.
    document()->setDefaultStyleSheet(
        QStringLiteral("pre { font-family: \"%1\"; }").arg(QFontInfo(qt_compat::fixedPitchFont()).family()));

    // Follow the newest line unless the user has scrolled away from it.
    // QTextEdit alone judges "at the bottom" afresh at each append, from the
    // scroll bar's value against its maximum: anything that raises the
    // maximum between two appends without moving the value (the panel made
    // shorter by a relayout of the window, a horizontal bar that appears)
    // leaves the view a little above the bottom, and from then on no new line
    // is followed although the user never scrolled. So the user's choice is
    // kept here: only a change of the value says where the user wants to be,
    // and while following, every change of the range is followed too.
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { m_followNewest = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_followNewest)
            bar->setValue(maximum);
    });
}

QString LogBoxBase::colorFor(int levelno)
{
    for (const auto& entry : COLORS) {
        if (entry.first == levelno)
            return QLatin1String(entry.second);
    }
    return QStringLiteral("black");
}

void LogBoxBase::log(LogLevel lvl, const QString& log_str)
{
    for (const auto& entry : LEVELS) {
        if (lvl == entry.first) {
            m_handler.emitRecord(LogRecord{entry.second, logLevelName(lvl), log_str, QDateTime::currentDateTime()});
            return;
        }
    }
}

void LogBoxBase::update_status(const QString& status, const LogRecord& record)
{
    // The text is escaped: a message may carry user input (a typed port
    // name) and must be shown as typed, never interpreted as markup.
    append(QStringLiteral("<pre><font color=\"%1\">%2</font></pre>")
               .arg(colorFor(record.levelno), status.toHtmlEscaped()));
}

void LogBoxBase::clear_display()
{
    clear();
}
