/*
 * Turns a typed signal name into the register, shift and width to watch, or into a message saying
 * why it cannot. The names come from the register table: whole registers, fields written as
 * REGISTER.FIELD, and bare field names where they are unambiguous. resolveSignal and signalNames
 * call each other, one to suggest names for a typing error, the other to keep just the bare names
 * that resolve. The field list is rebuilt on each call, so nothing is shared between callers.
 */
#include "model/signal_names.h"

#include "model/name_suggestions.h"
#include "model/register_table.h"

#include <vector>

using V = RegisterClass::Value;

namespace {

// A field with its register and the two names it answers to.
struct NamedField {
    V reg;
    RegisterClass::FieldPlacement place;
    QString name;  // the mirror's name
    QString alias; // a status flag without "_INT", else empty
};

// Every field of the register table (MDCR2's status flags included),
// registers in command-code order, each register's fields highest bit first.
std::vector<NamedField> namedFields()
{
    std::vector<NamedField> out;
    for (const auto& row : regtable::rows()) {
        for (const regtable::FieldRow* f = row.fieldsBegin(); f != row.fieldsEnd(); ++f) {
            const bool status = f->kind == regtable::FieldKind::Status;
            const QString name = RegisterClass::valueName(f->field);
            // Drops the four characters of "_INT", so OVP_INT in MDCR2 can also be called OVP.
            const QString alias = status && name.endsWith(QLatin1String("_INT")) ? name.chopped(4) : QString();
            // Outputs and status flags are set by the chip, so both count as read-only.
            const bool readOnly = f->kind != regtable::FieldKind::Setting;
            out.push_back({row.reg, {f->field, f->shift, f->width, readOnly}, name, alias});
        }
    }
    return out;
}

bool fieldCalled(const NamedField& f, const QString& name)
{
    // Without the test for an empty alias, "MDCR." with nothing after the dot would match the
    // first field that has none.
    return f.name == name || (!f.alias.isEmpty() && f.alias == name);
}

SignalRef fieldSignal(const QString& typed, const NamedField& f)
{
    // Keeps the name as typed, alias included, for display.
    return SignalRef{typed, f.reg, f.place.shift, f.place.width};
}

} // namespace

SignalLookup resolveSignal(const QString& text)
{
    const QString name = text.trimmed();
    if (name.isEmpty())
        return {std::nullopt, QStringLiteral("empty signal name")};
    const auto fields = namedFields();

    // The first dot splits the name; any later dot stays in the field part and matches nothing.
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString regName = name.left(dot);
        const QString fieldName = name.mid(dot + 1);
        const auto reg = RegisterClass::valueId(regName);
        // valueId knows fields too, so a field's name before the dot is refused as a register.
        if (!reg || static_cast<std::size_t>(*reg) >= RegisterClass::RegisterCount)
            return {std::nullopt, QStringLiteral("unknown register '%1' in '%2'%3")
                                      .arg(regName, name, naming::suggestionText(regName, RegisterClass::registerNames()))};
        QStringList ofReg;
        for (const auto& f : fields) {
            if (f.reg != *reg)
                continue;
            if (fieldCalled(f, fieldName))
                return {fieldSignal(name, f), QString()};
            ofReg << f.name;
        }
        if (ofReg.isEmpty())
            return {std::nullopt, QStringLiteral("%1 has no fields; name it alone: %1").arg(regName)};
        return {std::nullopt, QStringLiteral("%1 has no field '%2' (its fields: %3)")
                                  .arg(regName, fieldName, ofReg.join(QLatin1String(", ")))};
    }

    // Register names are tried before bare fields and cover all 8 bits from bit 0.
    if (const auto id = RegisterClass::valueId(name); id && static_cast<std::size_t>(*id) < RegisterClass::RegisterCount)
        return {SignalRef{name, *id, 0, 8}, QString()};

    std::vector<const NamedField*> matches;
    for (const auto& f : fields)
        if (fieldCalled(f, name))
            matches.push_back(&f);
    if (matches.size() == 1)
        return {fieldSignal(name, *matches.front()), QString()};
    // Lists the qualified forms, so that the user can pick one.
    if (matches.size() > 1) {
        QStringList qualified;
        for (const NamedField* f : matches)
            qualified << RegisterClass::valueName(f->reg) + QLatin1Char('.') + name;
        return {std::nullopt, QStringLiteral("'%1' is a field of several registers: name one of %2")
                                  .arg(name, qualified.join(QLatin1String(", ")))};
    }
    // The mirror knows the name but no table row places it, as with MFID.
    if (RegisterClass::valueId(name))
        return {std::nullopt, QStringLiteral("field %1 has no place in a register").arg(name)};
    return {std::nullopt, QStringLiteral("unknown signal '%1'%2").arg(name, naming::suggestionText(name, signalNames()))};
}

QStringList signalNames()
{
    QStringList out = RegisterClass::registerNames();
    const auto fields = namedFields();
    for (const auto& f : fields) {
        const QString reg = RegisterClass::valueName(f.reg) + QLatin1Char('.');
        out << reg + f.name;
        if (!f.alias.isEmpty())
            out << reg + f.alias;
    }
    // These names all belong to fields, so resolveSignal finds at least one match and never
    // reaches its suggestion branch, which would call back here without end.
    for (const auto& f : fields)
        for (const QString& n : {f.name, f.alias})
            if (!n.isEmpty() && resolveSignal(n).signal)
                out << n;
    return out;
}
