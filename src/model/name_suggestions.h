#pragma once
// "Did you mean" for names the user types: the known names closest to a
// mistyped one. The command-line tool, the recorder and the window share it.

#include <QString>
#include <QStringList>

namespace naming {

// Up to three known names closest to `name` (letter case ignored).
QStringList closestNames(const QString& name, const QStringList& known);
// " (did you mean A, B?)" or empty.
QString suggestionText(const QString& name, const QStringList& known);

} // namespace naming
