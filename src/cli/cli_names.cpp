/*
 * Turns the names and values a user types into ids of the register model, and registers back into
 * text or JSON. The small functions forward to the model, so the tool follows the same rules for
 * masks, numbers and access. The lookups first ask RegisterClass::valueId and, when the result
 * does not suit, spend their remaining steps on choosing the most helpful usage error. Their
 * suggestions come from names(), filtered to the kind of name the lookup accepts. Nothing here
 * keeps state or reaches the board.
 */
#include "cli/cli_names.h"

#include <cstddef>

#include "cli/cli_error.h"
#include "model/name_suggestions.h"
#include "model/register_profile.h"

namespace cli {

QString hexByte(int v)
{
    return profile::hexByte(v);
}

// Forwarded so that the command line reads numbers by the rule of the profile code.
std::optional<long> parseNumber(const QString& text, long max)
{
    return profile::parseNumber(text, max);
}

namespace {

// Picks names by kind. Fields placed in no register are left out, and writableOnly drops read-only
// registers as well as read-only fields, so names(false, true, true) gives just what set accepts.
QStringList names(bool registers, bool fields, bool writableOnly)
{
    QStringList out;
    for (std::size_t i = 0; i < RegisterClass::ValueCount; ++i) {
        const auto v = static_cast<Value>(i);
        // fieldRef(v) is tested before it is dereferenced; the order of these conditions has to
        // stay.
        if (isRegister(v) ? (registers && (!writableOnly || isWritable(v)))
                          : (fields && fieldRef(v) && (!writableOnly || !fieldRef(v)->place.readOnly)))
            out << RegisterClass::valueName(v);
    }
    return out;
}

// Empty for a register without fields, which writableFieldNamed uses to choose its message.
QString fieldList(Value reg)
{
    QStringList out;
    for (const auto& p : RegisterClass::fieldPlacements(reg))
        out << RegisterClass::valueName(p.field);
    return out.join(QLatin1String(", "));
}

} // namespace

QStringList closestNames(const QString& name, const QStringList& known)
{
    return naming::closestNames(name, known);
}

QString suggestionText(const QString& name, const QStringList& known)
{
    return naming::suggestionText(name, known);
}

bool isRegister(Value v)
{
    return fields::isRegister(v);
}

bool isWritable(Value reg)
{
    return RegisterClass::isWritable(reg);
}

std::optional<FieldRef> fieldRef(Value field)
{
    return fields::fieldRef(field);
}

int fieldMask(const FieldPlacement& p)
{
    return fields::fieldMask(p);
}

int fieldValue(int registerValue, const FieldPlacement& p)
{
    return fields::fieldValue(registerValue, p);
}

int statusBits(Value reg)
{
    return fields::statusBits(reg);
}

int verifiedBits(Value reg)
{
    return profile::verifiedBits(reg);
}

// Tries the likeliest mistakes first: a field given by its exact name, then a field in other
// letter case, then a misspelt register. If valueId does not know "blv", the answer still says
// that BLV is a field of CFGR. A field without a place falls through to the last message.
Value registerNamed(const QString& name)
{
    const auto id = RegisterClass::valueId(name);
    if (id && isRegister(*id))
        return *id;
    if (id && fieldRef(*id))
        throw CliError::usage(QStringLiteral("%1 is a field of %2, not a register")
                                  .arg(name, RegisterClass::valueName(fieldRef(*id)->reg)));
    // The dereferences below hold because names() returns placed fields only and valueId finds
    // what valueName gave.
    for (const QString& field : names(false, true, false))
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            throw CliError::usage(QStringLiteral("unknown register '%1' (%2 is a field of %3)")
                                      .arg(name, field, RegisterClass::valueName(fieldRef(*RegisterClass::valueId(field))->reg)));
    throw CliError::usage(QStringLiteral("unknown register '%1'%2").arg(name, suggestionText(name, names(true, false, false))));
}

Value writableRegisterNamed(const QString& name)
{
    const auto id = RegisterClass::valueId(name);
    // Tested ahead of registerNamed, which would refuse the field too but without pointing to set.
    if (id && fieldRef(*id))
        throw CliError::usage(QStringLiteral("%1 is a field of %2; change it with: set %1=VALUE")
                                  .arg(name, RegisterClass::valueName(fieldRef(*id)->reg)));
    const Value reg = registerNamed(name);
    if (!isWritable(reg))
        throw CliError::usage(QStringLiteral("%1 is read-only").arg(name));
    return reg;
}

FieldRef writableFieldNamed(const QString& name)
{
    const auto id = RegisterClass::valueId(name);
    if (id && isRegister(*id)) {
        const QString fields = fieldList(*id);
        throw CliError::usage(fields.isEmpty()
                                  ? QStringLiteral("%1 is a register without fields; write it with: write %1=VALUE").arg(name)
                                  : QStringLiteral("%1 is a register; set takes one of its fields (%2)").arg(name, fields));
    }
    if (id) {
        const auto ref = fieldRef(*id);
        // Has to come before the read-only test, which reads the place.
        if (!ref)
            throw CliError::usage(QStringLiteral("field %1 has no place in a register the tool can write").arg(name));
        if (ref->place.readOnly)
            throw CliError::usage(QStringLiteral("%1 is a read-only output of %2").arg(name, RegisterClass::valueName(ref->reg)));
        return *ref;
    }
    throw CliError::usage(QStringLiteral("unknown field '%1'%2").arg(name, suggestionText(name, names(false, true, true))));
}

Value registerOrFieldNamed(const QString& name)
{
    const auto id = RegisterClass::valueId(name);
    if (id && (isRegister(*id) || fieldRef(*id)))
        return *id;
    // The name is known but has no bits to read, as with DVID, so calling it unknown would
    // mislead.
    if (id)
        throw CliError::usage(QStringLiteral("field %1 has no place in a register").arg(name));
    throw CliError::usage(
        QStringLiteral("unknown register or field '%1'%2").arg(name, suggestionText(name, names(true, true, false))));
}

std::pair<QString, QString> splitAssignment(const QString& text)
{
    const int eq = text.indexOf(QLatin1Char('='));
    // eq is -1 without a sign and 0 for "=5"; in "MDCR=" it is 4, the last index of 5 characters.
    // Only the first sign splits, so "MDCR=1=2" leaves "1=2" as the value, which then fails as a
    // number.
    if (eq <= 0 || eq == text.size() - 1)
        throw CliError::usage(QStringLiteral("expected NAME=VALUE, got '%1'").arg(text));
    return {text.left(eq), text.mid(eq + 1)};
}

int registerValueOf(const QString& name, const QString& text)
{
    // The limit makes the narrowing to int below lossless: 255 passes, 256 does not.
    const auto v = parseNumber(text, 0xFF);
    if (!v)
        throw CliError::usage(QStringLiteral("%1=%2: the value must be 0..255 (decimal or 0x hexadecimal)").arg(name, text));
    return static_cast<int>(*v);
}

// Bits that belong to no field show up only in the hexadecimal byte.
QString describe(Value reg, int value)
{
    QString s = RegisterClass::valueName(reg) + QLatin1Char(' ') + hexByte(value);
    for (const auto& p : RegisterClass::fieldPlacements(reg))
        s += QStringLiteral(" %1=%2").arg(RegisterClass::valueName(p.field)).arg(fieldValue(value, p));
    return s;
}

json::Value describeJson(Value reg, int value)
{
    json::Value o = json::Value::object();
    o.set("name", RegisterClass::valueName(reg).toStdString());
    o.set("value", value);
    o.set("hex", hexByte(value).toStdString());
    const auto places = RegisterClass::fieldPlacements(reg);
    // A register without fields gets no "fields" member rather than an empty one, so a reader has
    // to allow for its absence.
    if (!places.empty()) {
        json::Value fields = json::Value::object();
        for (const auto& p : places)
            fields.set(RegisterClass::valueName(p.field).toStdString(), fieldValue(value, p));
        o.set("fields", std::move(fields));
    }
    return o;
}

} // namespace cli
