#include "model/log_level.h"

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return QStringLiteral("DEBUG");
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Warning: return QStringLiteral("WARNING");
    case LogLevel::Error: return QStringLiteral("ERROR");
    case LogLevel::Critical: return QStringLiteral("CRITICAL");
    }
    return QString();
}

void registerLogLevelType()
{
    // Registering the converter a second time would only draw a warning; a
    // function-local static makes the first caller do it, thread-safely.
    static const bool registered = [] {
        qRegisterMetaType<LogLevel>("LogLevel");
        return QMetaType::registerConverter<LogLevel, QString>(&logLevelName);
    }();
    (void)registered;
}
