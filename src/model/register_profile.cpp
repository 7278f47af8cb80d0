#include "model/register_profile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>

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

// A string member's text; empty where there is none or it is no string.
QString stringOf(const json::Value* v)
{
    return v && v->isString() ? QString::fromStdString(v->text()) : QString();
}

// A number as a double, as profiles have always been read (5.0 and 5e0 are
// 5). documentProblem() has refused those out of the range of a double.
double numberOf(const json::Value& v)
{
    return QByteArray::fromStdString(v.text()).toDouble();
}

// d when it is an integer within the range of int, otherwise otherwise.
int toIntOr(double d, int otherwise)
{
    if (!std::isfinite(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return otherwise;
    return static_cast<int>(d) == d ? static_cast<int>(d) : otherwise;
}

// A JSON value as the file has it, for messages.
QString jsonText(const json::Value& v)
{
    switch (v.type()) {
    case json::Value::Type::Null: return QStringLiteral("null");
    case json::Value::Type::Bool: return v.asBool() ? QStringLiteral("true") : QStringLiteral("false");
    case json::Value::Type::Number: return QString::number(numberOf(v));
    case json::Value::Type::String: return QLatin1Char('"') + QString::fromStdString(v.text()) + QLatin1Char('"');
    case json::Value::Type::Array: return QStringLiteral("a list");
    case json::Value::Type::Object: return QStringLiteral("an object");
    }
    return QStringLiteral("nothing");
}

// What makes the value v (found where: " in register entry 3", " in
// \"extra\"") unfit to read: a member given twice, which one reader would
// take the first of and another the last, or a number no double holds.
QString problemIn(const json::Value& v, const QString& where)
{
    if (v.isNumber()) {
        bool ok = false;
        QByteArray::fromStdString(v.text()).toDouble(&ok);
        return ok ? QString() : QStringLiteral("the number %1%2 is out of range").arg(QString::fromStdString(v.text()), where);
    }
    for (const json::Value& item : v.items())
        if (QString p = problemIn(item, where); !p.isEmpty())
            return p;
    std::unordered_set<std::string_view> seen;
    for (const auto& [name, member] : v.members()) {
        if (!seen.insert(name).second)
            return QStringLiteral("\"%1\" is given twice%2").arg(QString::fromStdString(name), where);
        if (QString p = problemIn(member, where); !p.isEmpty())
            return p;
    }
    return QString();
}

// The first such problem of the profile doc, in the order of its text.
QString documentProblem(const json::Value& doc)
{
    std::unordered_set<std::string_view> seen;
    for (const auto& [name, member] : doc.members()) {
        if (!seen.insert(name).second)
            return QStringLiteral("\"%1\" is given twice").arg(QString::fromStdString(name));
        QString p;
        if (name == "registers" && member.isArray()) {
            for (std::size_t i = 0; i < member.items().size() && p.isEmpty(); ++i)
                p = problemIn(member.items()[i], QStringLiteral(" in register entry %1").arg(i + 1));
        } else {
            p = problemIn(member, QStringLiteral(" in \"%1\"").arg(QString::fromStdString(name)));
        }
        if (!p.isEmpty())
            return p;
    }
    return QString();
}

// A profile's text made strict JSON. Profiles were read by Qt's reader,
// which took a few things strict JSON does not: a UTF-8 byte order mark (as
// some editors on Windows write), numbers such as "5." and ".5", control
// characters inside strings, and \u escapes of lone UTF-16 surrogates.
// Files edited by hand with them load as they did: the mark is dropped, the
// numbers get their 0, the characters their escape, and a lone surrogate
// becomes U+FFFD.
struct Lenient {
    std::string text;
    std::size_t skipped = 0; // the byte order mark
    // Where bytes were added to text (their start in text, their count).
    std::vector<std::pair<std::size_t, std::size_t>> added;

    // The offset in the file of the byte at offset at of text.
    std::size_t originalOffset(std::size_t at) const
    {
        std::size_t before = 0;
        for (const auto& [pos, count] : added) {
            if (pos >= at)
                break;
            before += std::min(count, at - pos);
        }
        return at - before + skipped;
    }
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The code unit of the four hexadecimal digits at p, or -1.
int hex4(const char* p)
{
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        const int d = isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

Lenient lenient(const QByteArray& json)
{
    Lenient l;
    const char* p = json.constData();
    const char* const end = p + json.size();
    if (json.startsWith("\xEF\xBB\xBF")) {
        p += 3;
        l.skipped = 3;
    }
    l.text.reserve(static_cast<std::size_t>(end - p));
    const auto add = [&l](const std::string& bytes, std::size_t count) {
        l.added.emplace_back(l.text.size(), count);
        l.text += bytes;
    };
    bool inString = false;
    for (; p != end; ++p) {
        const char c = *p;
        if (!inString) {
            // A point needs digits on both sides; one alone is no number.
            const bool digitBefore = !l.text.empty() && isDigit(l.text.back());
            const bool digitAfter = p + 1 != end && isDigit(p[1]);
            if (c == '"')
                inString = true;
            if (c == '.' && !digitBefore && digitAfter)
                add("0", 1);
            l.text += c;
            if (c == '.' && digitBefore && !digitAfter)
                add("0", 1);
            continue;
        }
        if (c == '"') {
            inString = false;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static const char digits[] = "0123456789abcdef";
            add(std::string("\\u00") + digits[(c >> 4) & 15], 5);
            l.text += digits[c & 15];
            continue;
        } else if (c == '\\' && end - p >= 6 && p[1] == 'u') {
            const int unit = hex4(p + 2);
            const bool high = unit >= 0xD800 && unit <= 0xDBFF;
            const bool paired = high && end - p >= 12 && p[6] == '\\' && p[7] == 'u' && hex4(p + 8) >= 0xDC00 &&
                                hex4(p + 8) <= 0xDFFF;
            if (paired) {
                l.text.append(p, 12);
                p += 11;
                continue;
            }
            if (high || (unit >= 0xDC00 && unit <= 0xDFFF)) {
                l.text += "\\ufffd";
                p += 5;
                continue;
            }
        }
        if (c == '\\' && p + 1 != end) {
            l.text += c;
            l.text += *++p;
            continue;
        }
        l.text += c;
    }
    return l;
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
    json::ParseError parseError;
    const Lenient text = lenient(json);
    const auto doc = json::parse(text.text, &parseError);
    if (!doc)
        throw Error{QStringLiteral("profile %1: not valid JSON (%2 at offset %3)")
                        .arg(path, QString::fromStdString(parseError.what))
                        .arg(text.originalOffset(parseError.offset))};
    return fromValue(*doc, path, header, check);
}

RegisterValues fromValue(const json::Value& doc, const QString& path, Header* header, const NameCheck& check)
{
    const auto bad = [&](const QString& why) { return Error{QStringLiteral("profile %1: %2").arg(path, why)}; };

    if (!doc.isObject())
        throw bad(QStringLiteral("not a JSON object"));
    if (const QString problem = documentProblem(doc); !problem.isEmpty())
        throw bad(problem);
    const json::Value& o = doc;
    if (const json::Value* format = o.find("format"); format && stringOf(format) != kFormat)
        throw bad(QStringLiteral("format is not \"%1\"").arg(kFormat));
    if (const json::Value* version = o.find("version")) {
        if (!version->isNumber())
            throw bad(QStringLiteral("\"version\" must be a number, not %1").arg(jsonText(*version)));
        if (toIntOr(numberOf(*version), -1) != kVersion)
            throw bad(QStringLiteral("version %1 is not known (this tool reads version %2)")
                          .arg(jsonText(*version))
                          .arg(kVersion));
    }
    // The chip decides what the values mean: a chip the file names must be
    // one the tools know, or the check against the board would be skipped.
    const QString knownChips = QStringLiteral("\"%1\" or \"%2\"").arg(chipName(MFDVID_BKL520), chipName(MFDVID_BKL521));
    int chipId = 0;
    if (const json::Value* chip = o.find("chip")) {
        chipId = chip->isString() ? chipIdentifierNamed(stringOf(chip)) : 0;
        if (chipId == 0)
            throw bad(QStringLiteral("\"chip\" must be %1, not %2").arg(knownChips, jsonText(*chip)));
    }
    int identifier = 0;
    if (const json::Value* idValue = o.find("identifier")) {
        if (idValue->isNumber()) {
            const double d = numberOf(*idValue);
            identifier = d == toIntOr(d, 0) ? toIntOr(d, 0) : 0;
        }
        if (!isKnownChip(identifier))
            throw bad(QStringLiteral("\"identifier\" must be %1 (%2) or %3 (%4), not %5")
                          .arg(MFDVID_BKL520)
                          .arg(chipName(MFDVID_BKL520))
                          .arg(MFDVID_BKL521)
                          .arg(chipName(MFDVID_BKL521), jsonText(*idValue)));
        if (chipId != 0 && identifier != chipId)
            throw bad(QStringLiteral("\"identifier\" %1 is a %2, but \"chip\" says %3")
                          .arg(identifier)
                          .arg(chipName(identifier), chipName(chipId)));
        chipId = identifier;
    }
    const json::Value* regs = o.find("registers");
    if (!regs || !regs->isArray())
        throw bad(QStringLiteral("no \"registers\" list"));
    if (regs->items().empty())
        throw bad(QStringLiteral("the \"registers\" list is empty"));

    const NameCheck& resolve = check ? check : NameCheck(defaultCheck);
    RegisterValues out;
    for (std::size_t i = 0; i < regs->items().size(); ++i) {
        const json::Value& entry = regs->items()[i];
        const QString name = stringOf(entry.find("name"));
        if (name.isEmpty())
            throw bad(QStringLiteral("register entry %1 has no name").arg(i + 1));
        Value reg;
        try {
            reg = resolve(name);
        } catch (const Error& e) {
            throw bad(e.message);
        }
        const json::Value* v = entry.find("value");
        int value = -1;
        if (v && v->isNumber()) {
            const double d = numberOf(*v);
            if (d >= 0 && d <= 255 && d == static_cast<int>(d))
                value = static_cast<int>(d);
        } else if (v && v->isString()) {
            if (const auto n = parseNumber(stringOf(v), 0xFF))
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
        header->firmware = stringOf(o.find("firmware"));
        header->date = stringOf(o.find("date"));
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
