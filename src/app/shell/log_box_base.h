#pragma once
// The time-stamped, colour-coded log panel. Pages report through log(level,
// text) with a LogLevel; the main window appends plain separator lines with
// append().

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTextEdit>

#include <array>
#include <functional>
#include <utility>

#include "model/log_level.h"

// One log entry: its level, its text and the moment it was made.
struct LogRecord {
    int levelno = 0;
    QString levelname;
    QString msg;
    QDateTime created;
};
Q_DECLARE_METATYPE(LogRecord)

// Carries the formatted line and its record from the sink to the panel.
class Signaller : public QObject {
    Q_OBJECT
signals:
    void signal(const QString& line, const LogRecord& record);
};

// The panel's log sink: formats a record into one line and hands both to the
// slot given at construction.
class QtHandler {
public:
    using Slot = std::function<void(const QString&, const LogRecord&)>;

    // context: the slot's owner; the connection ends when it is destroyed.
    QtHandler(QObject* context, Slot slot);

    void emitRecord(const LogRecord& record);
    // "YYYY-MM-DD HH:MM:SS,mmm LEVEL    message"
    static QString format(const LogRecord& record);

    Signaller signaller;
};

class LogBoxBase : public QTextEdit {
    Q_OBJECT
public:
    // Level numbers in rising order; the panel shows every level (threshold
    // DEBUG). A level's name is logLevelName(level).
    static constexpr std::array<std::pair<LogLevel, int>, 5> LEVELS{{{LogLevel::Debug, 10},
                                                                     {LogLevel::Info, 20},
                                                                     {LogLevel::Warning, 30},
                                                                     {LogLevel::Error, 40},
                                                                     {LogLevel::Critical, 50}}};
    static constexpr std::array<std::pair<int, const char*>, 5> COLORS{{
        {10, "black"}, {20, "blue"}, {30, "orange"}, {40, "red"}, {50, "purple"}}};

    explicit LogBoxBase(QWidget* parent = nullptr);

    // The colour of a level number; a level outside the table is drawn black.
    static QString colorFor(int levelno);

public slots:
    // A number outside the enumeration (a cast) adds nothing.
    void log(LogLevel lvl, const QString& log_str);
    void update_status(const QString& status, const LogRecord& record);
    void clear_display();

private:
    QtHandler m_handler;
    bool m_followNewest = true; // false while the user has scrolled up
};
