#pragma once
// Signals a recording can follow, named as the user types them: a register
// ("BLMX1"), a field with its register ("CFGR.BLV") or a field alone where
// one register holds it ("BLV"). Fields come from the register model's
// placements and MDCR2's interrupt status flags, which may also be named
// without their "_INT" ending ("MDCR2.SHORT").

#include <QString>
#include <QStringList>

#include <optional>

#include "model/register_class.h"

struct SignalRef {
    QString name;              // as typed (trimmed); the column and legend name
    RegisterClass::Value reg;  // the register read to sample it
    int shift = 0;             // the field's place; 0 and 8 for a register
    int width = 8;
    bool isField() const { return width < 8; }
    int maximum() const { return (1 << width) - 1; }
    int valueOf(int registerValue) const { return (registerValue >> shift) & maximum(); }
    // Same register and bits, whatever the spelling.
    bool sameAs(const SignalRef& o) const { return reg == o.reg && shift == o.shift && width == o.width; }
};

struct SignalLookup {
    std::optional<SignalRef> signal;
    QString error; // why not, with the closest known names
};

SignalLookup resolveSignal(const QString& text);

// Every name resolveSignal takes, for completion: the registers, the fields
// with their register, and the fields that are unique alone.
QStringList signalNames();
