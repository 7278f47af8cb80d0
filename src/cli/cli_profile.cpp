#include "cli/cli_profile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

#include "cli/cli_error.h"

namespace {

const QString kFormat = QStringLiteral("bkl52x-profile");
constexpr int kVersion = 1;

int bulkWritePosition(cli::Value reg)
{
    const auto order = RegisterClass::writableRegisters();
    return static_cast<int>(std::find(order.begin(), order.end(), reg) - order.begin());
}

} // namespace

QByteArray profileJson(const ProfileHeader& header, const RegisterValues& registers)
{
    QJsonObject o;
    o.insert(QStringLiteral("format"), kFormat);
    o.insert(QStringLiteral("version"), kVersion);
    o.insert(QStringLiteral("chip"), header.chip);
    o.insert(QStringLiteral("identifier"), header.identifier);
    o.insert(QStringLiteral("firmware"), header.firmware);
    o.insert(QStringLiteral("date"), header.date);
    QJsonArray regs;
    for (const auto& [reg, value] : registers)
        regs.append(QJsonObject{{QStringLiteral("name"), RegisterClass::valueName(reg)},
                                {QStringLiteral("value"), cli::hexByte(value)}});
    o.insert(QStringLiteral("registers"), regs);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

RegisterValues readProfile(const QString& path, ProfileHeader* header)
{
    const auto bad = [&](const QString& why) { return CliError::usage(QStringLiteral("profile %1: %2").arg(path, why)); };

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw bad(QStringLiteral("cannot read it (%1)").arg(file.errorString()));
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw bad(QStringLiteral("not valid JSON (%1 at offset %2)").arg(parseError.errorString()).arg(parseError.offset));
    if (!doc.isObject())
        throw bad(QStringLiteral("not a JSON object"));
    const QJsonObject o = doc.object();
    if (o.contains(QStringLiteral("format")) && o.value(QStringLiteral("format")).toString() != kFormat)
        throw bad(QStringLiteral("format is not \"%1\"").arg(kFormat));
    if (o.contains(QStringLiteral("version")) && o.value(QStringLiteral("version")).toInt(-1) != kVersion)
        throw bad(QStringLiteral("version %1 is not known (this tool reads version %2)")
                      .arg(o.value(QStringLiteral("version")).toVariant().toString())
                      .arg(kVersion));
    const QJsonValue regsValue = o.value(QStringLiteral("registers"));
    if (!regsValue.isArray())
        throw bad(QStringLiteral("no \"registers\" list"));
    const QJsonArray regs = regsValue.toArray();
    if (regs.isEmpty())
        throw bad(QStringLiteral("the \"registers\" list is empty"));

    RegisterValues out;
    for (int i = 0; i < regs.size(); ++i) {
        const QJsonObject entry = regs.at(i).toObject();
        const QString name = entry.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            throw bad(QStringLiteral("register entry %1 has no name").arg(i + 1));
        cli::Value reg;
        try {
            reg = cli::writableRegisterNamed(name);
        } catch (const CliError& e) {
            throw bad(e.message);
        }
        const QJsonValue v = entry.value(QStringLiteral("value"));
        int value = -1;
        if (v.isDouble()) {
            const double d = v.toDouble();
            if (d >= 0 && d <= 255 && d == static_cast<int>(d))
                value = static_cast<int>(d);
        } else if (v.isString()) {
            if (const auto n = cli::parseNumber(v.toString(), 0xFF))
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
        header->chip = o.value(QStringLiteral("chip")).toString();
        header->identifier = o.value(QStringLiteral("identifier")).toInt();
        header->firmware = o.value(QStringLiteral("firmware")).toString();
        header->date = o.value(QStringLiteral("date")).toString();
    }
    return out;
}
