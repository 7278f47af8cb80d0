/*
 * Runs the register map's actions as blocking passes over the link and reports their outcome as
 * log lines. An action first passes linkReady, then holds the busy flag while m_sweep exchanges
 * frames, so that a second action started during those waits is refused. Saving and exporting
 * share writeChipFile, which collects the writable registers through readWritableRegisters and
 * replaces the target only when all of them answered. A field edit becomes a whole-register write
 * in writeField and goes on through writeRegister, while a loaded profile is written in one sweep
 * and compared register by register.
 */
#include "session/register_map_actions.h"

#include <QDateTime>
#include <QSaveFile>
#include <QStringList>

#include "model/chip_ids.h"
#include "model/register_export.h"
#include "model/register_meanings.h"
#include "session/connection_session.h"
#include "session/register_sweep.h"

namespace {

QString hexText(int v)
{
    return profile::hexByte(v);
}

} // namespace

// Both references are kept, here and by the sweep, so the register model and the session must
// outlive this object. The sweep sends through the session's own frame exchange.
RegisterMapActions::RegisterMapActions(RegisterClass& registers, ConnectionSession& session, QObject* parent)
    : QObject(parent), m_registers(registers), m_session(session), m_sweep(std::make_unique<RegisterSweep>(registers, session.frames()))
{
}

// Defined here, where RegisterSweep is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
RegisterMapActions::~RegisterMapActions() = default;

// The composed fields come first and the status flags after them, an order writeField's search
// relies on when it takes the first match.
std::vector<RegisterClass::FieldPlacement> RegisterMapActions::shownFields(Value reg)
{
    auto fields = RegisterClass::fieldPlacements(reg);
    for (const auto& f : meanings::statusFlags(reg))
        fields.push_back(f);
    return fields;
}

std::optional<int> RegisterMapActions::linkReadyWithChip(const QString& what)
{
    if (!linkReady(what))
        return std::nullopt;
    // Read only after linkReady succeeded, so an old identifier from a lost connection is not
    // taken for the present chip.
    const int id = m_registers.MFDVID();
    if (!isKnownChip(id)) {
        emit updateLogs(LogLevel::Error, what + QStringLiteral(": no known chip (MFDVID %1)").arg(hexText(id)));
        return std::nullopt;
    }
    return id;
}

// The busy check comes first, so a request made during a sweep is told which action holds the
// link. Nothing is reserved here: the caller must still call setBusy before it starts its sweep.
bool RegisterMapActions::linkReady(const QString& what)
{
    if (m_busy) {
        // An edit made while a sweep runs would otherwise vanish unexplained.
        emit updateLogs(LogLevel::Error, QStringLiteral("%1: refused, %2 is still running").arg(what, m_busyWhat));
        return false;
    }
    if (!m_session.isConnected()) {
        emit updateLogs(LogLevel::Error, what + QStringLiteral(": not connected"));
        return false;
    }
    if (!m_session.readDataOn()) {
        // The generic panel takes the replies itself while it is on.
        emit updateLogs(LogLevel::Error, what + QStringLiteral(": turn the generic read/write mode off first"));
        return false;
    }
    return true;
}

void RegisterMapActions::setBusy(bool busy, const QString& what)
{
    // Both members are set before the signal goes out, so a slot that calls busy() or starts
    // another action sees the new state. Clearing the flag also drops the name.
    m_busy = busy;
    m_busyWhat = busy ? what : QString();
    emit busyChanged(busy);
}

// All or nothing: one missing reply makes the whole result nullopt, so a file never holds a
// partial register set. The caller must have checked the link, as this method does not.
std::optional<profile::RegisterValues> RegisterMapActions::readWritableRegisters(const QString& busyWhat,
                                                                                 const QString& nothingDone,
                                                                                 const Progress& progress)
{
    setBusy(true, busyWhat);
    const auto regs = RegisterClass::writableRegisters();
    // An empty Progress is allowed; calling an empty std::function would throw.
    if (progress)
        progress(0, static_cast<int>(regs.size()));
    const auto values = m_sweep->readAll(regs, progress);
    setBusy(false);
    profile::RegisterValues out;
    QStringList missing;
    // The sweep's result runs parallel to regs: values[i] belongs to regs[i], and nullopt there
    // means no reply came.
    for (std::size_t i = 0; i < regs.size(); ++i) {
        if (values[i])
            out.emplace_back(regs[i], *values[i]);
        else
            missing << RegisterClass::valueName(regs[i]);
    }
    if (!missing.isEmpty()) {
        emit updateLogs(LogLevel::Error,
                        QStringLiteral("%1: no reply for %2").arg(nothingDone, missing.join(QStringLiteral(", "))));
        return std::nullopt;
    }
    return out;
}

QString RegisterMapActions::firmwareText() const
{
    return QStringLiteral("%1.%2.%3").arg(m_registers._sw_maj_ver()).arg(m_registers._sw_feat_ver()).arg(m_registers._sw_min_ver());
}

bool RegisterMapActions::ReadAll::complete() const
{
    // An empty pass counts as complete, since no entry lacks a reply.
    for (const auto& v : chip)
        if (!v)
            return false;
    return true;
}

std::optional<RegisterMapActions::ReadAll> RegisterMapActions::readAll(const Progress& progress)
{
    if (!linkReady(QStringLiteral("Read all")))
        return std::nullopt;
    setBusy(true, QStringLiteral("Read all"));
    ReadAll pass;
    for (const QString& name : RegisterClass::registerNames()) {
        pass.regs.push_back(*RegisterClass::valueId(name));
        // The mirror's value has to be taken before the sweep, because each decoded reply
        // overwrites it. Read afterwards, it would equal the chip's value and no difference would
        // show.
        pass.before.push_back(m_registers.value(pass.regs.back()));
    }
    emit updateLogs(LogLevel::Info, QStringLiteral("Reading all %1 registers from the chip").arg(pass.regs.size()));
    if (progress)
        progress(0, static_cast<int>(pass.regs.size()));
    pass.chip = m_sweep->readAll(pass.regs, progress);

    QStringList differing;
    QStringList missing;
    for (std::size_t i = 0; i < pass.regs.size(); ++i) {
        const QString name = RegisterClass::valueName(pass.regs[i]);
        // A register without a reply goes only into missing: differs() is false for it, as there
        // is no chip value to compare.
        if (!pass.chip[i])
            missing << name;
        else if (pass.differs(i))
            differing << QStringLiteral("%1 (chip %2, window %3)").arg(name, hexText(*pass.chip[i]), hexText(pass.before[i]));
    }
    setBusy(false);
    if (!missing.isEmpty())
        emit updateLogs(LogLevel::Error, QStringLiteral("Read all: no reply for %1").arg(missing.join(", ")));
    if (differing.isEmpty())
        emit updateLogs(LogLevel::Info, QStringLiteral("Read all: the chip holds what the window had"));
    else
        emit updateLogs(LogLevel::Warning, QStringLiteral("Read all: %1 of %2 registers differed: %3")
                                                       .arg(differing.size())
                                                       .arg(pass.regs.size())
                                                       .arg(differing.join(", ")));
    return pass;
}

RegisterMapActions::WriteOutcome RegisterMapActions::writeRegister(Value reg, int value)
{
    const QString name = RegisterClass::valueName(reg);
    // The range check keeps the value to one byte: 0 and 255 pass, -1 and 256 are refused before
    // the link is even asked.
    if (!RegisterClass::isWritable(reg) || value < 0 || value > 0xFF) {
        emit updateLogs(LogLevel::Error, QStringLiteral("%1 cannot be written with %2").arg(name).arg(value));
        return WriteOutcome::NotWritten;
    }
    if (!linkReady(QStringLiteral("Write ") + name))
        return WriteOutcome::NotWritten;
    setBusy(true, QStringLiteral("Write ") + name);
    std::vector<bool> sent;
    // A sweep of a single register: one pair goes in, so front() is its read-back and sent.front()
    // tells whether its write went out.
    const auto back = m_sweep->writeAndReadBack({{reg, value}}, {}, &sent).front();
    setBusy(false);
    // Emitted whatever the outcome: the write may have reached the chip even when the read-back
    // got no reply.
    emit registersWrittenOutsidePages();
    const int verified = profile::verifiedBits(reg);
    if (!back) {
        // A write that did not go out left the mirror as it was.
        emit updateLogs(LogLevel::Error, sent.front() ? QStringLiteral("%1: no reply to the read-back").arg(name)
                                                      : QStringLiteral("%1: %2 could not be sent").arg(name, hexText(value)));
        return WriteOutcome::NotWritten;
    }
    // Only the bits in verified are compared. With verified 0x0F, a register written 0xA5 that
    // reads back 0x35 passes, as both give 0x05; reading back 0x36 gives 0x06 and is reported.
    if ((*back & verified) != (value & verified)) {
        emit updateLogs(LogLevel::Warning, QStringLiteral("%1 written %2, reads back %3")
                                                       .arg(name, hexText(value), hexText(*back)));
        return WriteOutcome::ReadsBack;
    }
    emit updateLogs(LogLevel::Info, QStringLiteral("%1 written %2, verified").arg(name, hexText(value)));
    return WriteOutcome::Verified;
}

RegisterMapActions::WriteOutcome RegisterMapActions::writeField(Value field, int value, std::optional<Value>* regOut)
{
    // The map shows each field once, under the first register that has it.
    std::optional<Value> reg;
    RegisterClass::FieldPlacement placement{};
    for (const QString& name : RegisterClass::registerNames()) {
        const Value r = *RegisterClass::valueId(name);
        for (const auto& p : shownFields(r)) {
            if (p.field == field) {
                reg = r;
                placement = p;
                break;
            }
        }
        if (reg)
            break;
    }
    // Set before any check, so the caller learns the register even when the write is refused; it
    // becomes nullopt when no register shows the field.
    if (regOut)
        *regOut = reg;
    if (!reg || !RegisterClass::isWritable(*reg) || placement.readOnly) {
        emit updateLogs(LogLevel::Error, QStringLiteral("%1 is read-only").arg(RegisterClass::valueName(field)));
        return WriteOutcome::Refused;
    }
    const int shift = placement.shift;
    const int width = placement.width;
    // The field's bits in place in the register: width 3 and shift 2 give 0x07 << 2 = 0x1C, and
    // the range check below then admits values 0 to 7.
    const int mask = ((1 << width) - 1) << shift;
    if (value < 0 || value >= (1 << width)) {
        emit updateLogs(LogLevel::Error, QStringLiteral("%1 takes 0..%2")
                                                     .arg(RegisterClass::valueName(field))
                                                     .arg((1 << width) - 1));
        return WriteOutcome::NotWritten;
    }
    // The chip's own output bits go out as 0, as every write composes them.
    int status = 0;
    for (const auto& p : RegisterClass::fieldPlacements(*reg))
        if (p.readOnly)
            status |= ((1 << p.width) - 1) << p.shift;
    // The neighbouring fields are taken from the mirror, not read from the chip first, so they are
    // written back as the mirror has them.
    const int current = m_registers.value(*reg) & ~status;
    // Clears the field, then inserts the new value. With mask 0x1C, shift 2, current 0x7F and
    // value 5, 0x63 | 0x14 gives 0x77. The range check above keeps the shifted value inside the
    // mask.
    return writeRegister(*reg, (current & ~mask) | (value << shift));
}

std::optional<int> RegisterMapActions::writeChipFile(
    const QString& path, const QString& busyWhat, const QString& nothingDone, const std::function<bool()>& targetRefused,
    const std::function<QByteArray(const profile::RegisterValues&)>& content, const Progress& progress)
{
    // QSaveFile writes to a temporary file and touches the target only in commit(). Each early
    // return below therefore discards the new file and leaves an existing target as it was.
    // Opening it first reports an unwritable folder before time is spent reading the chip.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        emit updateLogs(LogLevel::Error, QStringLiteral("Cannot write %1 (%2)").arg(path, file.errorString()));
        return std::nullopt;
    }
    const auto values = readWritableRegisters(busyWhat, nothingDone, progress);
    if (!values)
        return std::nullopt;
    const QByteArray bytes = content(*values);
    // Again: something else may have taken the name while the chip was read.
    if (targetRefused())
        return std::nullopt;
    // A short write counts as a failure like a failed commit, so no truncated file replaces the
    // target.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        emit updateLogs(LogLevel::Error, QStringLiteral("Cannot write %1 (%2)").arg(path, file.errorString()));
        return std::nullopt;
    }
    return static_cast<int>(values->size());
}

bool RegisterMapActions::saveSettings(const QString& path, const Progress& progress)
{
    const auto chip = linkReadyWithChip(QStringLiteral("Save settings"));
    if (!chip)
        return false;
    const int id = *chip;
    // The save renames a new file over the target: a FIFO or a device there
    // would be replaced by a regular file.
    const auto targetRefused = [&] {
        // Asked once before the chip is read, to fail early, and again by writeChipFile just
        // before the file is written.
        const QString problem = profile::saveTargetProblem(path);
        if (!problem.isEmpty())
            emit updateLogs(LogLevel::Error, QStringLiteral("Nothing saved: cannot write %1 (%2)").arg(path, problem));
        return !problem.isEmpty();
    };
    if (targetRefused())
        return false;
    profile::Header header;
    header.chip = chipName(id);
    header.identifier = id;
    const auto written = writeChipFile(
        path, QStringLiteral("Save settings"), QStringLiteral("Nothing saved"), targetRefused,
        [&](const profile::RegisterValues& values) {
            // Filled in once the registers have been read, so the date marks the end of the pass.
            // The lambda holds header by reference, which lets the log line below name the
            // firmware too.
            header.firmware = firmwareText();
            header.date = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
            return profile::toJson(header, values);
        },
        progress);
    if (!written)
        return false;
    emit updateLogs(LogLevel::Info, QStringLiteral("Saved %1 registers of %2 (firmware %3) to %4")
                                                .arg(*written)
                                                .arg(header.chip, header.firmware, path));
    return true;
}

bool RegisterMapActions::loadSettings(const QString& path, const Confirm& confirm, const Progress& progress)
{
    profile::Header header;
    profile::RegisterValues values;
    try {
        // The file is parsed before the link is checked, so a bad profile is reported even when no
        // board is connected, and nothing is sent for it.
        values = profile::read(path, &header);
    } catch (const profile::Error& e) {
        emit updateLogs(LogLevel::Error, QStringLiteral("Nothing loaded: ") + e.message);
        return false;
    }
    if (!linkReady(QStringLiteral("Load settings")))
        return false;
    const int id = m_registers.MFDVID();
    const auto match = profile::matchChip(header, id);
    // Any other match result goes on without a question. Here confirm is called unchecked, so the
    // caller must supply one.
    if (match == profile::ChipMatch::Other || match == profile::ChipMatch::UnknownChip) {
        const QString board = isKnownChip(id) ? chipName(id) : QStringLiteral("no known chip");
        const bool yes = confirm(
            QStringLiteral("Load settings"),
            QStringLiteral("%1 was saved from a %2, but the board has %3%4. Its values mean other things there.\n\n"
                           "Load it all the same?")
                .arg(path, header.chip, isKnownChip(id) ? QStringLiteral("a ") : QString(), board));
        if (!yes) {
            emit updateLogs(LogLevel::Warning, QStringLiteral("Nothing loaded: %1 is a profile of a %2, the board has %3")
                                                           .arg(path, header.chip, board));
            return false;
        }
        // The board may have gone, or another taken its place, while the
        // question was open: the answer was given for the board it named.
        if (!linkReady(QStringLiteral("Load settings")))
            return false;
        if (m_registers.MFDVID() != id) {
            emit updateLogs(LogLevel::Error,
                            QStringLiteral("Nothing loaded: the board changed while %1 was being confirmed").arg(path));
            return false;
        }
    }
    emit updateLogs(LogLevel::Info, QStringLiteral("Loading %1 registers from %2").arg(values.size()).arg(path));
    setBusy(true, QStringLiteral("Load settings"));
    if (progress)
        progress(0, static_cast<int>(values.size()));
    std::vector<bool> sent;
    const auto back = m_sweep->writeAndReadBack(values, progress, &sent);
    setBusy(false);
    // Sent before the results are examined, because registers may have changed on the chip even if
    // some failed to verify.
    emit registersWrittenOutsidePages();

    int differing = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto [reg, value] = values[i];
        const int verified = profile::verifiedBits(reg);
        const QString name = RegisterClass::valueName(reg);
        // A missing read-back counts as differing, so the result is true only when each register
        // in the file was read back and matched in its verified bits.
        if (!back[i]) {
            ++differing;
            emit updateLogs(LogLevel::Error, sent[i] ? QStringLiteral("%1: no reply to the read-back").arg(name)
                                                     : QStringLiteral("%1: %2 could not be sent").arg(name, hexText(value)));
        } else if ((*back[i] & verified) != (value & verified)) {
            ++differing;
            emit updateLogs(LogLevel::Warning, QStringLiteral("%1 differs: written %2, reads back %3")
                                                           .arg(name, hexText(value), hexText(*back[i])));
        }
    }
    if (differing == 0)
        emit updateLogs(LogLevel::Info,
                        QStringLiteral("Loaded %1 registers from %2, all verified").arg(values.size()).arg(path));
    else
        emit updateLogs(LogLevel::Warning, QStringLiteral("%1 of %2 registers differ after loading %3")
                                                       .arg(differing)
                                                       .arg(values.size())
                                                       .arg(path));
    return differing == 0;
}

bool RegisterMapActions::exportForFirmware(const QString& path, bool json, const Progress& progress)
{
    const auto chip = linkReadyWithChip(QStringLiteral("Export for firmware"));
    if (!chip)
        return false;
    const int id = *chip;
    // A FIFO or a device is neither opened nor replaced.
    const auto targetRefused = [&] {
        const QString refused = regexport::refuseOutputPath(path);
        if (!refused.isEmpty())
            emit updateLogs(LogLevel::Error, QStringLiteral("Nothing exported: ") + refused);
        return !refused.isEmpty();
    };
    if (targetRefused())
        return false;
    regexport::Header header;
    header.chip = chipName(id);
    header.identifier = id;
    const auto written = writeChipFile(
        path, QString(), QStringLiteral("Nothing exported"), targetRefused,
        [&](const profile::RegisterValues& values) {
            header.firmware = firmwareText();
            // The format affects only this step; reading, target checks and replacing the file are
            // the same for C and JSON.
            return regexport::generate(json ? regexport::Format::Json : regexport::Format::C, header, values);
        },
        progress);
    if (!written)
        return false;
    emit updateLogs(LogLevel::Info, QStringLiteral("Exported %1 registers of %2 to %3").arg(*written).arg(header.chip, path));
    return true;
}
