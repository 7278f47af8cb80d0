#pragma once
// A condition on one signal, as a recording's trigger or stop takes it:
// "MDCR2.SHORT==1", "BLMX1 >= 40". Comparisons == != < <= > >=; the number is
// decimal or 0x hexadecimal and must fit the signal (0..255 for a register,
// 0..1 for a one-bit field), so that a condition that can never hold is
// refused instead of waiting forever.

#include <QString>

#include <optional>

#include "model/signal_names.h"

struct SignalCondition {
    enum class Op { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

    SignalRef signal;
    Op op = Op::Equal;
    int value = 0;
    QString text; // as given, trimmed

    bool holdsFor(int signalValue) const;
};

struct ConditionParse {
    std::optional<SignalCondition> condition;
    QString error;
};

ConditionParse parseCondition(const QString& text);
