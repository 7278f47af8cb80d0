/*
 * Turns a list of register values into text, either a C header or a JSON document. Both writers
 * take the registers in the caller's order and pass each raw value through exportedValue() before
 * splitting it into fields, so the printed number and its fields agree. The code keeps no state of
 * its own, and the text follows from the arguments and the register table. refuseOutputPath()
 * stands apart from the writers: it judges a destination and writes nothing.
 */
#include "model/register_export.h"

#include <QFile>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/json_value.h"
#include "model/file_target.h"
#include "model/register_table.h"

namespace regexport {

namespace {

// The chip's own output bits of a register: set by the chip, never written.
int statusBits(Value reg)
{
    // Each read-only field adds a mask of its width moved to its place: width 2 at shift 3 gives 3
    // << 3 = 0x18. A register without such fields gives 0, and exportedValue() then only cuts to 8
    // bits.
    int bits = 0;
    for (const auto& p : RegisterClass::fieldPlacements(reg))
        if (p.readOnly)
            bits |= ((1 << p.width) - 1) << p.shift;
    return bits;
}

QString hex2(int v)
{
    return profile::hexByte(v);
}

// "NSTBY=1 BLEN=1 ...", or empty for a register held whole.
QString fieldsText(Value reg, int value)
{
    // A register without placements leaves the list empty, and toC() then drops the colon after
    // the register's name.
    QStringList parts;
    for (const auto& p : RegisterClass::fieldPlacements(reg))
        parts << QStringLiteral("%1=%2").arg(RegisterClass::valueName(p.field)).arg(RegisterClass::setBit(value, p.shift, p.width));
    return parts.join(QLatin1Char(' '));
}

// A C identifier from the chip's name: "bkl520".
QString cName(const QString& chip)
{
    QString out;
    // isLetterOrNumber() also accepts letters outside ASCII, hence the second test. "BKL-520"
    // becomes "bkl_520".
    for (const QChar c : chip.toLower())
        out += (c.isLetterOrNumber() && c.unicode() < 128) ? c : QLatin1Char('_');
    // An identifier may not start with a digit, so "520" becomes "chip_520". The empty test must
    // come first, since front() needs a character.
    if (out.isEmpty() || out.front().isDigit())
        out.prepend(QStringLiteral("chip_"));
    return out;
}

// Text of a header that goes into a C comment: no comment end in it.
QString commentSafe(QString text)
{
    return text.replace(QLatin1String("*/"), QLatin1String("* /"));
}

} // namespace

std::optional<Format> formatNamed(const QString& name)
{
    // The match is exact, case included: "JSON" gives nullopt.
    if (name == QLatin1String("c"))
        return Format::C;
    if (name == QLatin1String("json"))
        return Format::Json;
    return std::nullopt;
}

int addressOf(Value reg)
{
    return regtable::isRegister(reg) ? regtable::commandCode(reg) : -1;
}

int exportedValue(Value reg, int value)
{
    // With status bits 0x18, a raw 0x1FF becomes 0xE7.
    return value & 0xFF & ~statusBits(reg);
}

QByteArray toC(const Header& header, const profile::RegisterValues& values)
{
    const QString base = cName(header.chip);
    const QString guard = base.toUpper() + QStringLiteral("_SETTINGS_H");
    QString text;
    text += QStringLiteral("/* %1 register settings, exported by bkl52x.\n").arg(commentSafe(header.chip));
    // The comment opened above stays open here and is closed by the next append, so this line can
    // be left out freely.
    if (!header.firmware.isEmpty())
        text += QStringLiteral(" * Read from the chip (identifier %1) through controller board firmware %2.\n")
                    .arg(hex2(header.identifier), commentSafe(header.firmware));
    text += QStringLiteral(
        " * Write the pairs in this order (the order a profile load writes them).\n"
        " * address: the register's command code in the controller board's code\n"
        " * table (the frames carry no chip register address).\n"
        " * The comparator outputs (read-only) are given as 0, as a write sends them. */\n");
    text += QStringLiteral("#ifndef %1\n#define %1\n\n#include <stdint.h>\n\n").arg(guard);
    text += QStringLiteral("#define %1_SETTINGS_COUNT %2\n\n").arg(base.toUpper()).arg(values.size());
    // The chained arg() calls are sound because cName() leaves no percent sign in base that could
    // pass for a place marker.
    text += QStringLiteral("static const struct {\n    uint8_t address;\n    uint8_t value;\n} %1_settings[%2] = {\n")
                .arg(base)
                .arg(values.size());
    for (const auto& [reg, raw] : values) {
        // Masked before the fields are split, so a read-only field shows as 0 in the comment too.
        const int value = exportedValue(reg, raw);
        const QString fields = fieldsText(reg, value);
        text += QStringLiteral("    {%1, %2}, /* %3%4 */\n")
                    .arg(hex2(addressOf(reg)), hex2(value), RegisterClass::valueName(reg),
                         fields.isEmpty() ? QString() : QStringLiteral(": ") + fields);
    }
    text += QStringLiteral("};\n\n#endif /* %1 */\n").arg(guard);
    return text.toUtf8();
}

QByteArray toJson(const Header& header, const profile::RegisterValues& values)
{
    // Every object's members in name order, the layout the file has always had.
    json::Value regs = json::Value::array();
    for (const auto& [reg, raw] : values) {
        const int value = exportedValue(reg, raw);
        std::vector<std::pair<std::string, int>> fieldValues;
        for (const auto& p : RegisterClass::fieldPlacements(reg))
            fieldValues.emplace_back(RegisterClass::valueName(p.field).toStdString(),
                                     RegisterClass::setBit(value, p.shift, p.width));
        // Pairs compare by name first, which gives the name order the members are inserted in.
        std::sort(fieldValues.begin(), fieldValues.end());
        json::Value fields = json::Value::object();
        for (const auto& [name, v] : fieldValues)
            fields.insert(name, v);
        // A reference to the element already in the array, so the inserts below fill it in place.
        json::Value& entry = regs.append(json::Value::object());
        entry.insert("address", addressOf(reg));
        entry.insert("fields", std::move(fields));
        entry.insert("name", RegisterClass::valueName(reg).toStdString());
        entry.insert("value", value);
    }
    json::Value doc = json::Value::object();
    doc.insert("address", "command code");
    doc.insert("chip", header.chip.toStdString());
    if (!header.firmware.isEmpty())
        doc.insert("firmware", header.firmware.toStdString());
    doc.insert("format", "bkl52x-export");
    doc.insert("identifier", header.identifier);
    doc.insert("registers", std::move(regs));
    doc.insert("version", 1);
    return QByteArray::fromStdString(doc.dumpIndented());
}

QByteArray generate(Format format, const Header& header, const profile::RegisterValues& values)
{
    // Whatever is not C comes out as JSON; a further Format needs its own branch here.
    return format == Format::C ? toC(header, values) : toJson(header, values);
}

QString refuseOutputPath(const QString& path)
{
    using Kind = filetarget::Target::Kind;
    const filetarget::Target target = filetarget::examine(path);
    // Tested first, because the later answers rest on a kind that could be determined.
    if (target.kind == Kind::Unknown)
        return QStringLiteral("cannot examine %1: %2").arg(path, target.errorText());
    if (target.isFolder())
        return QStringLiteral("%1 is a folder").arg(path);
    if (target.kind == Kind::NotRegular)
        return QStringLiteral("%1 is not a regular file").arg(path);
    return {};
}

} // namespace regexport
