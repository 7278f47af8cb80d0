#pragma once
// The levels of the log panel's lines, in rising order. The register model,
// the connection session, the pages and the panels report with one of these;
// the log panel gives each its name and colour, so no level travels as text.

#include <QMetaType>
#include <QString>

enum class LogLevel { Debug, Info, Warning, Error, Critical };
Q_DECLARE_METATYPE(LogLevel)

// The name a level is shown with: "DEBUG", "INFO", "WARNING", "ERROR",
// "CRITICAL"; empty for a number outside the enumeration.
QString logLevelName(LogLevel level);

// Makes LogLevel known to Qt's type system once per process: for queued
// connections across threads, and so that a LogLevel held in a QVariant
// (a QSignalSpy's record) reads as its name through QVariant::toString().
// Every class that emits levels from another thread calls it before the
// first emission.
void registerLogLevelType();
