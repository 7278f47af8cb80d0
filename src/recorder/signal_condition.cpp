/*
 * Turns the text of a comparison such as "BLMX1 >= 40" into a SignalCondition and tests values
 * against it. parseCondition splits the trimmed text at its first operator, resolves the left side
 * to a signal and reads the right side as a number within that signal's range. The first step that
 * fails returns no condition and an error text. holdsFor then needs only the stored operator and
 * value, so nothing is parsed again for each value.
 */
#include "recorder/signal_condition.h"

#include "model/register_profile.h"

#include <QRegularExpression>
#include <QStringView>

#include <array>
#include <utility>

namespace {

using Op = SignalCondition::Op;

// Two-character operators first, so that "<=" is not read as "<" and "=5".
constexpr std::array<std::pair<const char*, Op>, 6> kOperators{{{"==", Op::Equal},
                                                                {"!=", Op::NotEqual},
                                                                {"<=", Op::LessOrEqual},
                                                                {">=", Op::GreaterOrEqual},
                                                                {"<", Op::Less},
                                                                {">", Op::Greater}}};

} // namespace

bool SignalCondition::holdsFor(int v) const
{
    switch (op) {
    case Op::Equal: return v == value;
    case Op::NotEqual: return v != value;
    case Op::Less: return v < value;
    case Op::LessOrEqual: return v <= value;
    case Op::Greater: return v > value;
    case Op::GreaterOrEqual: return v >= value;
    }
    // Reached only when op holds none of the six enumerators; such a condition never holds.
    return false;
}

ConditionParse parseCondition(const QString& given)
{
    const QString text = given.trimmed();
    // Both texts go into one arg() call, so a "%2" typed in the condition is not taken for a place
    // marker.
    const auto refuse = [&](const QString& why) {
        return ConditionParse{std::nullopt, QStringLiteral("condition '%1': %2").arg(text, why)};
    };
    if (text.isEmpty())
        return {std::nullopt, QStringLiteral("empty condition (write e.g. MDCR2.SHORT==1)")};

    // For "MDCR2.SHORT==1" this is 11: the signal is the 11 characters before it and the number
    // starts at 13.
    const int at = text.indexOf(QRegularExpression(QStringLiteral("[=!<>]")));
    if (at < 0)
        return refuse(QStringLiteral("no comparison (use one of == != < <= > >=)"));
    std::optional<Op> op;
    int opLength = 0;
    for (const auto& [symbol, kind] : kOperators) {
        const QLatin1String s(symbol);
        if (QStringView(text).mid(at, s.size()) == s) {
            op = kind;
            opLength = s.size();
            break;
        }
    }
    // In "BLMX1=40" the two characters "=4" match no entry, so a lone = gets its own hint; a lone
    // ! gets the general one.
    if (!op)
        return refuse(text.at(at) == QLatin1Char('=') ? QStringLiteral("use == to compare")
                                                                : QStringLiteral("no comparison (use one of == != < <= > >=)"));
    const QString left = text.left(at).trimmed();
    const QString right = text.mid(at + opLength).trimmed();
    if (left.isEmpty())
        return refuse(QStringLiteral("no signal before the comparison"));
    if (right.isEmpty())
        return refuse(QStringLiteral("no number after the comparison"));
    if (right.contains(QRegularExpression(QStringLiteral("[=!<>]"))))
        return refuse(QStringLiteral("one comparison only"));

    // The signal is resolved first because its maximum bounds the number.
    const SignalLookup lookup = resolveSignal(left);
    if (!lookup.signal)
        return refuse(lookup.error);
    const SignalRef& signal = *lookup.signal;
    const auto number = profile::parseNumber(right, signal.maximum());
    if (!number)
        return refuse(QStringLiteral("'%1' is not a number from 0 to %2 (%3 is %4)")
                          .arg(right)
                          .arg(signal.maximum())
                          .arg(signal.name, signal.isField() ? QStringLiteral("a %1-bit field").arg(signal.width)
                                                             : QStringLiteral("a register")));
    return {SignalCondition{signal, *op, static_cast<int>(*number), text}, QString()};
}
