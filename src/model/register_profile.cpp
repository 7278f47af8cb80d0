#include "model/register_profile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

#include "model/chip_ids.h"
#include "model/file_target.h"
#include "model/register_table.h"

namespace profile {

namespace {

using Value = RegisterClass::Value;

const QString kFormat = QStringLiteral("bkl52x-profile");
constexpr int kVersion = 1;

// Read-only registers (a custom name check may let them through) go last.
int bulkWritePosition(Value reg)
{
    if (!regtable::isRegister(reg) || !regtable::row(reg).writable())
        return static_cast<int>(regtable::writableRegisters().size());
    return regtable::row(reg).writeOrder;
}

Value defaultCheck(const QString& name)
{
    const auto id = RegisterClass::valueId(name);
    if (!id || !regtable::isRegister(*id))
        throw Error{QStringLiteral("unknown register '%1'").arg(name)};
    if (!regtable::row(*id).writable())
        throw Error{QStringLiteral("%1 is read-only").arg(name)};
    return *id;
}

// A JSON value as the file has it, for messages.
QString jsonText(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: return QString::number(v.toDouble());
    case QJsonValue::String: return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    case QJsonValue::Array: return QStringLiteral("a list");
    case QJsonValue::Object: return QStringLiteral("an object");
    default: return QStringLiteral("nothing");
    }
}

} // namespace

QString hexByte(int v)
{
    return QStringLiteral("0x") + QString::number(v & 0xFF, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

std::optional<long> parseNumber(const QString& text, long max)
{
    QString t = text.trimmed();
    int base = 10;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        t = t.mid(2);
        base = 16;
    }
    // QString::toLong would take a sign and surrounding blanks.
    if (t.isEmpty() || t.size() > 12)
        return std::nullopt;
    for (const QChar c : t) {
        const bool ok = base == 16 ? (c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
                                   : c.isDigit();
        if (!ok)
            return std::nullopt;
    }
    bool ok = false;
    const long v = t.toLong(&ok, base);
    if (!ok || v > max)
        return std::nullopt;
    return v;
}

json::Value toValue(const Header& header, const RegisterValues& registers)
{
    // Members in name order: the layout profiles have always had.
    json::Value regs = json::Value::array();
    for (const auto& [reg, value] : registers) {
        json::Value& entry = regs.append(json::Value::object());
        entry.insert("name", RegisterClass::valueName(reg).toStdString());
        entry.insert("value", hexByte(value).toStdString());
    }
    json::Value o = json::Value::object();
    o.insert("chip", header.chip.toStdString());
    o.insert("date", header.date.toStdString());
    o.insert("firmware", header.firmware.toStdString());
    o.insert("format", kFormat.toStdString());
    o.insert("identifier", header.identifier);
    o.insert("registers", std::move(regs));
    o.insert("version", kVersion);
    return o;
}

QByteArray toJson(const Header& header, const RegisterValues& registers)
{
    return QByteArray::fromStdString(toValue(header, registers).dumpIndented());
}

RegisterValues read(const QString& path, Header* header, const NameCheck& check)
{
    const auto bad = [&](const QString& why) { return Error{QStringLiteral("profile %1: %2").arg(path, why)}; };

    // Judged before opening: opening a FIFO waits for a writer, and a device
    // such as /dev/zero never ends.
    if (filetarget::examine(path).kind == filetarget::Target::Kind::NotRegular)
        throw bad(QStringLiteral("not a regular file (profiles are read from regular files only)"));
    const QString tooLarge = QStringLiteral("larger than 1 MiB, too large for a profile");
    if (QFileInfo(path).size() > kMaxFileSize)
        throw bad(tooLarge);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw bad(QStringLiteral("cannot read it (%1)").arg(file.errorString()));
    // Bounded also if the file grows after the look above.
    const QByteArray text = file.read(kMaxFileSize + 1);
    if (text.size() > kMaxFileSize)
        throw bad(tooLarge);
    return fromJson(text, path, header, check);
}

RegisterValues fromJson(const QByteArray& json, const QString& path, Header* header, const NameCheck& check)
{
    const auto bad = [&](const QString& why) { return Error{QStringLiteral("profile %1: %2").arg(path, why)}; };

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw bad(QStringLiteral("not valid JSON (%1 at offset %2)").arg(parseError.errorString()).arg(parseError.offset));
    if (!doc.isObject())
        throw bad(QStringLiteral("not a JSON object"));
    const QJsonObject o = doc.object();
    if (o.contains(QStringLiteral("format")) && o.value(QStringLiteral("format")).toString() != kFormat)
        throw bad(QStringLiteral("format is not \"%1\"").arg(kFormat));
    if (o.contains(QStringLiteral("version"))) {
        const QJsonValue version = o.value(QStringLiteral("version"));
        if (!version.isDouble())
            throw bad(QStringLiteral("\"version\" must be a number, not %1").arg(jsonText(version)));
        if (version.toInt(-1) != kVersion)
            throw bad(QStringLiteral("version %1 is not known (this tool reads version %2)")
                          .arg(jsonText(version))
                          .arg(kVersion));
    }
    // The chip decides what the values mean: a chip the file names must be
    // one the tools know, or the check against the board would be skipped.
    const QString knownChips = QStringLiteral("\"%1\" or \"%2\"").arg(chipName(MFDVID_BKL520), chipName(MFDVID_BKL521));
    int chipId = 0;
    if (o.contains(QStringLiteral("chip"))) {
        const QJsonValue chip = o.value(QStringLiteral("chip"));
        chipId = chip.isString() ? chipIdentifierNamed(chip.toString()) : 0;
        if (chipId == 0)
            throw bad(QStringLiteral("\"chip\" must be %1, not %2").arg(knownChips, jsonText(chip)));
    }
    int identifier = 0;
    if (o.contains(QStringLiteral("identifier"))) {
        const QJsonValue idValue = o.value(QStringLiteral("identifier"));
        identifier = idValue.isDouble() && idValue.toDouble() == idValue.toInt() ? idValue.toInt() : 0;
        if (!isKnownChip(identifier))
            throw bad(QStringLiteral("\"identifier\" must be %1 (%2) or %3 (%4), not %5")
                          .arg(MFDVID_BKL520)
                          .arg(chipName(MFDVID_BKL520))
                          .arg(MFDVID_BKL521)
                          .arg(chipName(MFDVID_BKL521), jsonText(idValue)));
        if (chipId != 0 && identifier != chipId)
            throw bad(QStringLiteral("\"identifier\" %1 is a %2, but \"chip\" says %3")
                          .arg(identifier)
                          .arg(chipName(identifier), chipName(chipId)));
        chipId = identifier;
    }
    const QJsonValue regsValue = o.value(QStringLiteral("registers"));
    if (!regsValue.isArray())
        throw bad(QStringLiteral("no \"registers\" list"));
    const QJsonArray regs = regsValue.toArray();
    if (regs.isEmpty())
        throw bad(QStringLiteral("the \"registers\" list is empty"));

    const NameCheck& resolve = check ? check : NameCheck(defaultCheck);
    RegisterValues out;
    for (int i = 0; i < regs.size(); ++i) {
        const QJsonObject entry = regs.at(i).toObject();
        const QString name = entry.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            throw bad(QStringLiteral("register entry %1 has no name").arg(i + 1));
        Value reg;
        try {
            reg = resolve(name);
        } catch (const Error& e) {
            throw bad(e.message);
        }
        const QJsonValue v = entry.value(QStringLiteral("value"));
        int value = -1;
        if (v.isDouble()) {
            const double d = v.toDouble();
            if (d >= 0 && d <= 255 && d == static_cast<int>(d))
                value = static_cast<int>(d);
        } else if (v.isString()) {
            if (const auto n = parseNumber(v.toString(), 0xFF))
                value = static_cast<int>(*n);
        }
        if (value < 0)
            throw bad(QStringLiteral("%1: the value must be 0..255 (a number or \"0x..\")").arg(name));
        if (std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == reg; }))
            throw bad(QStringLiteral("%1 appears twice").arg(name));
        out.emplace_back(reg, value);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return bulkWritePosition(a.first) < bulkWritePosition(b.first); });
    if (header) {
        header->chip = chipName(chipId);
        header->identifier = identifier;
        header->firmware = o.value(QStringLiteral("firmware")).toString();
        header->date = o.value(QStringLiteral("date")).toString();
    }
    return out;
}

QString saveTargetProblem(const QString& path)
{
    if (filetarget::examine(path).kind == filetarget::Target::Kind::NotRegular)
        return QStringLiteral("not a regular file; a profile is saved only as a regular file, never over a FIFO or a device");
    return QString();
}

ChipMatch matchChip(const Header& header, int identifier)
{
    if (header.chip.isEmpty())
        return ChipMatch::Unnamed;
    if (!isKnownChip(identifier))
        return ChipMatch::UnknownChip;
    return chipName(identifier) == header.chip ? ChipMatch::Same : ChipMatch::Other;
}

int verifiedBits(Value reg)
{
    if (regtable::isRegister(reg) && !regtable::row(reg).verifiedOnReadBack)
        return 0;
    int status = 0;
    for (const auto& p : RegisterClass::fieldPlacements(reg))
        if (p.readOnly)
            status |= ((1 << p.width) - 1) << p.shift;
    return 0xFF & ~status;
}

} // namespace profile
