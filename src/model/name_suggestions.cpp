/*
 * Ranks known names by edit distance to a typed name and words the nearest as a hint.
 * suggestionText calls closestNames, which compares upper-cased copies but returns the names as
 * they were listed.
 */
#include "model/name_suggestions.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

int editDistance(const QString& a, const QString& b)
{
    // One row stands in for the full table: row[j] is the distance from the part of a read so far
    // to the first j letters of b.
    std::vector<int> row(static_cast<std::size_t>(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[static_cast<std::size_t>(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int up = row[static_cast<std::size_t>(j)];
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[static_cast<std::size_t>(j)] = std::min({up + 1, row[static_cast<std::size_t>(j) - 1] + 1, diagonal + cost});
            diagonal = up;
        }
    }
    return row[static_cast<std::size_t>(b.size())];
}

} // namespace

namespace naming {

QStringList closestNames(const QString& name, const QStringList& known)
{
    const QString key = name.toUpper();
    // Names of up to 8 letters may differ by 2 edits, a name of 9 by 3, since 9 / 3 = 3.
    const int limit = std::max(2, static_cast<int>(key.size()) / 3);
    std::vector<std::pair<int, QString>> scored;
    for (const QString& k : known) {
        const int d = editDistance(key, k.toUpper());
        if (d <= limit)
            scored.emplace_back(d, k);
    }
    // Stable, so names at equal distance keep their order in known.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (std::size_t i = 0; i < scored.size() && i < 3; ++i)
        out << scored[i].second;
    return out;
}

QString suggestionText(const QString& name, const QStringList& known)
{
    const QStringList near = closestNames(name, known);
    if (near.isEmpty())
        return QString();
    return QStringLiteral(" (did you mean %1?)").arg(near.join(QLatin1String(", ")));
}

} // namespace naming
