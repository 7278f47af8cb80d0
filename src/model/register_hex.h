#pragma once
// How the register model's log lines write a register value.

#include <QString>

// Register values are bit patterns: a value with the sign bit set (a composed
// register with a negative field) prints as its 32 bits, not as "0x-8".
inline QString hex(int v)
{
    return QStringLiteral("0x") + QString::number(static_cast<uint>(v), 16);
}
