#include "cli/cli_app.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>

#include <memory>
#include <optional>

#include "board_sim.h"
#include "cli/cli_commands.h"
#include "cli/cli_error.h"
#include "cli/cli_output.h"
#include "cli/cli_profile.h"
#include "cli/cli_script.h"
#include "cli/port_choice.h"
#include "model/chip_ids.h"
#include "session/comparator_poller.h"
#include "session/connection_session.h"

#ifndef BKL52X_VERSION
#define BKL52X_VERSION "unknown"
#endif

using cli::Value;

namespace {

constexpr int kLongestOpenWaitMs = 600000;
constexpr int kLongestIntervalMs = 3600000;
// A monitor rides out a few lost or damaged replies; this many in a row end it.
constexpr int kMonitorMissesInARow = 3;

struct Invocation {
    QString port;
    std::optional<SimChip> sim;
    bool json = false;
    bool trace = false;
    bool help = false;
    bool version = false;
    std::optional<int> openWaitMs;
    QString command;
    QStringList args;
};

struct CommandSpec {
    const char* name;
    const char* synopsis;
    const char* summary;
    QString (*details)();
    int (*run)(const Invocation&, const CliContext&, CliOutput&);
};

const CommandSpec* findCommand(const QString& name);
QStringList commandNames();

// --- command line -------------------------------------------------------------

int parseMs(const QString& option, const QString& text, int max)
{
    const auto v = cli::parseNumber(text, max);
    if (!v)
        throw CliError::usage(QStringLiteral("%1 takes milliseconds, 0..%2, not '%3'").arg(option).arg(max).arg(text));
    return static_cast<int>(*v);
}

Invocation parseCommandLine(const QStringList& args)
{
    Invocation inv;
    bool portGiven = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        // "--name VALUE" or "--name=VALUE"
        const auto valueOf = [&](const QString& option) -> std::optional<QString> {
            if (a == option) {
                if (i + 1 >= args.size() || args[i + 1].startsWith(QLatin1String("--")))
                    throw CliError::usage(QStringLiteral("%1 needs a value").arg(option));
                return args[++i];
            }
            if (a.startsWith(option + QLatin1Char('=')))
                return a.mid(option.size() + 1);
            return std::nullopt;
        };
        if (a == QLatin1String("--json")) {
            inv.json = true;
        } else if (a == QLatin1String("--trace")) {
            inv.trace = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            inv.help = true;
        } else if (a == QLatin1String("--version") && inv.command.isEmpty()) {
            inv.version = true;
        } else if (a == QLatin1String("--sim") || a.startsWith(QLatin1String("--sim="))) {
            const QString chip = a.mid(6);
            if (a == QLatin1String("--sim") || chip == QLatin1String("520"))
                inv.sim = SimChip::BKL520;
            else if (chip == QLatin1String("521"))
                inv.sim = SimChip::BKL521;
            else
                throw CliError::usage(QStringLiteral("--sim takes 520 or 521, not '%1'").arg(chip));
        } else if (const auto port = valueOf(QStringLiteral("--port"))) {
            if (portGiven)
                throw CliError::usage(QStringLiteral("--port is given twice"));
            if (port->isEmpty())
                throw CliError::usage(QStringLiteral("--port needs a path"));
            portGiven = true;
            inv.port = *port;
        } else if (const auto wait = valueOf(QStringLiteral("--open-wait"))) {
            inv.openWaitMs = parseMs(QStringLiteral("--open-wait"), *wait, kLongestOpenWaitMs);
        } else if (inv.command.isEmpty()) {
            if (a.startsWith(QLatin1Char('-')))
                throw CliError::usage(QStringLiteral("unknown option '%1'").arg(a));
            inv.command = a;
        } else {
            inv.args << a;
        }
    }
    if (portGiven && inv.sim)
        throw CliError::usage(QStringLiteral("--port and --sim exclude each other"));
    return inv;
}

// Commands other than monitor take no options of their own.
void refuseOptions(const Invocation& inv)
{
    for (const QString& a : inv.args)
        if (a.startsWith(QLatin1String("--")))
            throw CliError::usage(QStringLiteral("unknown option '%1' for %2").arg(a, inv.command));
}

QString oneFile(const Invocation& inv)
{
    refuseOptions(inv);
    if (inv.args.size() != 1)
        throw CliError::usage(QStringLiteral("%1 takes one FILE").arg(inv.command));
    return inv.args.first();
}

// --- the open device ------------------------------------------------------------

// The simulated board (with --sim) and the link to the board. The port is
// closed before the simulated board goes away.
class OpenDevice {
public:
    OpenDevice(const Invocation& inv, const CliContext& ctx, CliOutput& out)
    {
        QString port = inv.port;
        if (inv.sim) {
            BoardSimOptions options;
            options.chip = *inv.sim;
            m_sim = std::make_unique<BoardSim>(options);
            if (!m_sim->start())
                throw CliError{CliError::Kind::Port,
                               QStringLiteral("cannot start the simulated board: %1").arg(QString::fromStdString(m_sim->lastError())),
                               ExitPort};
            port = QString::fromStdString(m_sim->slavePath());
        } else if (port.isEmpty()) {
            port = chooseControllerPort(listSerialPorts(ctx.sysTtyRoot, ctx.devRoot));
        }
        CliTiming timing = ctx.timing;
        if (inv.openWaitMs)
            timing.openWait = std::chrono::milliseconds(*inv.openWaitMs);
        out.doc().insert(QStringLiteral("port"), port);
        m_device = std::make_unique<CliDevice>(timing, inv.trace, ctx.interrupts);
        m_device->open(port);
    }

    CliDevice& operator*() { return *m_device; }
    CliDevice* operator->() { return m_device.get(); }

private:
    std::unique_ptr<BoardSim> m_sim;
    std::unique_ptr<CliDevice> m_device;
};

QString firmwareText(const std::array<int, 3>& v)
{
    return QStringLiteral("%1.%2.%3").arg(v[0]).arg(v[1]).arg(v[2]);
}

// "BKL520", or what the identifier says instead.
QString deviceText(const std::optional<int>& id)
{
    if (!id)
        return QStringLiteral("no device");
    if (isKnownChip(*id))
        return chipName(*id);
    return QStringLiteral("unknown device ") + cli::hexByte(*id);
}

// --- commands -------------------------------------------------------------------

int cmdPorts(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    refuseOptions(inv);
    if (!inv.args.isEmpty())
        throw CliError::usage(QStringLiteral("ports takes no arguments"));
    const auto ports = listSerialPorts(ctx.sysTtyRoot, ctx.devRoot);
    int width = 0;
    for (const auto& p : ports)
        width = std::max(width, static_cast<int>(p.device.size()));
    QJsonArray list;
    for (const auto& p : ports) {
        const bool board = isControllerBoard(p);
        const QString device = QString::fromStdString(p.device);
        const QString hwid = QString::fromStdString(p.hwid);
        out.line(QStringLiteral("%1  %2%3").arg(device.leftJustified(width), hwid,
                                                 board ? QStringLiteral("  [controller board]") : QString()));
        list.append(QJsonObject{{QStringLiteral("device"), device},
                                {QStringLiteral("hwid"), hwid},
                                {QStringLiteral("controller_board"), board}});
    }
    if (ports.empty())
        out.note(QStringLiteral("no serial ports found"));
    out.doc().insert(QStringLiteral("ports"), list);
    return out.finish(ExitOk);
}

int cmdIdentify(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    refuseOptions(inv);
    if (!inv.args.isEmpty())
        throw CliError::usage(QStringLiteral("identify takes no arguments"));
    OpenDevice device(inv, ctx, out);
    const std::optional<int> id = device->readIdentifier();
    out.doc().insert(QStringLiteral("device"), id && isKnownChip(*id) ? QJsonValue(chipName(*id)) : QJsonValue());
    out.doc().insert(QStringLiteral("identifier"), id ? QJsonValue(*id) : QJsonValue());
    out.line(deviceText(id));
    const auto firmware = device->readFirmware();
    out.doc().insert(QStringLiteral("firmware"), firmwareText(firmware));
    out.doc().insert(QStringLiteral("firmware_bytes"), QJsonArray{firmware[0], firmware[1], firmware[2]});
    out.line(QStringLiteral("firmware ") + firmwareText(firmware));
    if (!id)
        return out.finish(ExitDevice, QStringLiteral("no device answered the identifier request"));
    if (!isKnownChip(*id))
        return out.finish(ExitDevice, QStringLiteral("the identifier %1 names no BKL52X chip").arg(cli::hexByte(*id)));
    return out.finish(ExitOk);
}

// Runs op with the device, recording its results (also those before a failure).
template <typename Op>
int withResults(const Invocation& inv, const CliContext& ctx, CliOutput& out, const QString& key, Op op)
{
    QJsonArray results;
    try {
        OpenDevice device(inv, ctx, out);
        op(*device, results);
    } catch (const CliError& e) {
        out.doc().insert(key, results);
        return out.finish(e.status, e.message);
    }
    out.doc().insert(key, results);
    return out.finish(ExitOk);
}

int cmdRead(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    refuseOptions(inv);
    const auto regs = parseReadArgs(inv.args);
    return withResults(inv, ctx, out, QStringLiteral("registers"),
                       [&](CliDevice& d, QJsonArray& r) { runRead(d, out, regs, r); });
}

int cmdWrite(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    refuseOptions(inv);
    const auto writes = parseWriteArgs(inv.args);
    return withResults(inv, ctx, out, QStringLiteral("registers"),
                       [&](CliDevice& d, QJsonArray& r) { runWrite(d, out, writes, r); });
}

int cmdSet(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    refuseOptions(inv);
    const auto changes = parseSetArgs(inv.args);
    return withResults(inv, ctx, out, QStringLiteral("registers"),
                       [&](CliDevice& d, QJsonArray& r) { runSet(d, out, changes, r); });
}

int cmdSave(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    const QString path = oneFile(inv);
    out.doc().insert(QStringLiteral("file"), path);
    // Opened first, so an unwritable place is known before anything is sent;
    // the old file stays until everything has been read.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw CliError::usage(QStringLiteral("cannot write %1 (%2)").arg(path, file.errorString()));
    return withResults(inv, ctx, out, QStringLiteral("registers"), [&](CliDevice& d, QJsonArray& results) {
        const auto id = d.readIdentifier();
        if (!id || !isKnownChip(*id))
            throw CliError::device(CliError::Kind::NoDevice, QStringLiteral("nothing saved: %1").arg(deviceText(id)));
        ProfileHeader header;
        header.chip = chipName(*id);
        header.identifier = *id;
        header.firmware = firmwareText(d.readFirmware());
        header.date = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        RegisterValues values;
        for (const Value reg : RegisterClass::writableRegisters()) {
            const int v = d.readRegister(reg);
            values.emplace_back(reg, v);
            results.append(cli::describeJson(reg, v));
        }
        const QByteArray json = profileJson(header, values);
        if (file.write(json) != json.size() || !file.commit())
            throw CliError{CliError::Kind::Usage, QStringLiteral("cannot write %1 (%2)").arg(path, file.errorString()),
                           ExitUsage};
        out.doc().insert(QStringLiteral("chip"), header.chip);
        out.doc().insert(QStringLiteral("firmware"), header.firmware);
        out.line(QStringLiteral("saved %1 registers of %2 (firmware %3) to %4")
                     .arg(values.size())
                     .arg(header.chip, header.firmware, path));
    });
}

int cmdLoad(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    bool force = false;
    QStringList files;
    for (const QString& a : inv.args) {
        if (a == QLatin1String("--force"))
            force = true;
        else if (a.startsWith(QLatin1String("--")))
            throw CliError::usage(QStringLiteral("unknown option '%1' for load").arg(a));
        else
            files << a;
    }
    if (files.size() != 1)
        throw CliError::usage(QStringLiteral("load takes one FILE"));
    const QString path = files.first();
    out.doc().insert(QStringLiteral("file"), path);
    ProfileHeader header;
    const RegisterValues profile = readProfile(path, &header);
    QJsonArray differences;
    const int status = withResults(inv, ctx, out, QStringLiteral("registers"), [&](CliDevice& d, QJsonArray& results) {
        // The two chips share register names but not their meanings: a
        // BKL521's profile would put values into a BKL520 that mean something
        // else there. A profile that names no chip is taken as it is.
        if (!force && !header.chip.isEmpty()) {
            const auto id = d.readIdentifier();
            if (!id || !isKnownChip(*id))
                throw CliError::device(CliError::Kind::NoDevice,
                                       QStringLiteral("nothing loaded: %1, the profile is for a %2 (--force loads it all "
                                                      "the same)")
                                           .arg(deviceText(id), header.chip));
            if (chipName(*id) != header.chip)
                throw CliError::usage(QStringLiteral("nothing loaded: profile %1 was saved from a %2, the board has a %3 "
                                                     "(--force loads it all the same)")
                                          .arg(path, header.chip, chipName(*id)));
        }
        for (const auto& [reg, value] : profile) {
            QJsonObject entry;
            try {
                const int back = writeAndVerify(d, reg, value, entry);
                out.line(cli::describe(reg, back));
            } catch (const CliError& e) {
                if (!e.linkUsable()) {
                    results.append(entry);
                    throw;
                }
                // Every difference is reported; the rest of the profile still goes out.
                entry.insert(QStringLiteral("ok"), false);
                entry.insert(QStringLiteral("error"), e.message);
                differences.append(e.message);
                out.line(RegisterClass::valueName(reg) + QStringLiteral(" differs: ") + e.message);
            }
            results.append(entry);
        }
        out.doc().insert(QStringLiteral("differences"), differences);
        if (!differences.isEmpty())
            throw CliError::device(CliError::Kind::Mismatch, QStringLiteral("%1 of %2 registers differ after loading %3")
                                                                 .arg(differences.size())
                                                                 .arg(profile.size())
                                                                 .arg(path));
        out.line(QStringLiteral("loaded %1 registers from %2, all verified").arg(profile.size()).arg(path));
    });
    return status;
}

int cmdRun(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    const QString path = oneFile(inv);
    out.doc().insert(QStringLiteral("file"), path);
    const std::vector<ScriptStep> steps = readScript(path);
    return withResults(inv, ctx, out, QStringLiteral("steps"), [&](CliDevice& d, QJsonArray& results) {
        for (const ScriptStep& step : steps) {
            QJsonArray stepResults;
            QJsonObject entry{{QStringLiteral("line"), step.line}, {QStringLiteral("text"), step.text}};
            try {
                switch (step.kind) {
                case ScriptStep::Kind::Read: runRead(d, out, step.reads, stepResults); break;
                case ScriptStep::Kind::Write: runWrite(d, out, step.writes, stepResults); break;
                case ScriptStep::Kind::Set: runSet(d, out, step.sets, stepResults); break;
                case ScriptStep::Kind::Expect: runExpect(d, out, step.expects, stepResults); break;
                case ScriptStep::Kind::Sleep: d.sleep(std::chrono::milliseconds(step.sleepMs)); break;
                }
            } catch (const CliError& e) {
                entry.insert(QStringLiteral("results"), stepResults);
                entry.insert(QStringLiteral("ok"), false);
                results.append(entry);
                out.doc().insert(QStringLiteral("failed_line"), step.line);
                throw CliError{e.kind, QStringLiteral("%1:%2: %3").arg(path).arg(step.line).arg(e.message), e.status};
            }
            entry.insert(QStringLiteral("results"), stepResults);
            entry.insert(QStringLiteral("ok"), true);
            results.append(entry);
        }
    });
}

QString levelName(int ccfg)
{
    // As the ambient-light page shows it: Off with both detectors disabled,
    // then the L3 output wins over the L2 output.
    const bool l2En = ccfg & 0x01;
    const bool l3En = ccfg & 0x02;
    const bool l2Out = ccfg & 0x04;
    const bool l3Out = ccfg & 0x08;
    if (!l2En && !l3En)
        return QStringLiteral("Off");
    if (l3Out)
        return QStringLiteral("Dark");
    return l2Out ? QStringLiteral("Office") : QStringLiteral("Daylight");
}

int cmdMonitor(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    int intervalMs = static_cast<int>(ComparatorPoller::kPeriod.count());
    int comparator = 0; // 0: the one CFGR selects
    for (int i = 0; i < inv.args.size(); ++i) {
        const QString a = inv.args[i];
        const auto valueOf = [&](const QString& option) -> std::optional<QString> {
            if (a == option) {
                if (i + 1 >= inv.args.size())
                    throw CliError::usage(QStringLiteral("%1 needs a value").arg(option));
                return inv.args[++i];
            }
            if (a.startsWith(option + QLatin1Char('=')))
                return a.mid(option.size() + 1);
            return std::nullopt;
        };
        if (const auto v = valueOf(QStringLiteral("--interval"))) {
            intervalMs = parseMs(QStringLiteral("--interval"), *v, kLongestIntervalMs);
        } else if (const auto c = valueOf(QStringLiteral("--comparator"))) {
            if (*c != QLatin1String("1") && *c != QLatin1String("2"))
                throw CliError::usage(QStringLiteral("--comparator takes 1 or 2, not '%1'").arg(*c));
            comparator = c->toInt();
        } else {
            throw CliError::usage(QStringLiteral("monitor takes --interval MS and --comparator 1|2, not '%1'").arg(a));
        }
    }
    out.doc().insert(QStringLiteral("interval_ms"), intervalMs);
    return withResults(inv, ctx, out, QStringLiteral("changes"), [&](CliDevice& d, QJsonArray& changes) {
        const auto id = d.readIdentifier();
        if (!id || !isKnownChip(*id))
            throw CliError::device(CliError::Kind::NoDevice, deviceText(id));
        if (!chipHasAmbientLightSensor(*id))
            throw CliError::device(CliError::Kind::NoDevice,
                                   QStringLiteral("the %1 has no ambient-light comparators").arg(chipName(*id)));
        if (comparator == 0) {
            const int cfgr = d.readRegister(Value::CFGR);
            const bool selAb = cfgr & 0x40;
            const bool cmp2Sel = cfgr & 0x20;
            if (!selAb)
                comparator = 1;
            else if (cmp2Sel)
                comparator = 2;
            else
                throw CliError::device(CliError::Kind::Mismatch,
                                       QStringLiteral("CFGR (%1) selects no comparator; name one with --comparator 1|2")
                                           .arg(cli::describe(Value::CFGR, cfgr)));
        }
        const Value reg = comparator == 1 ? Value::CCFG : Value::CCFG2;
        out.doc().insert(QStringLiteral("comparator"), comparator);
        out.doc().insert(QStringLiteral("register"), RegisterClass::valueName(reg));
        out.note(QStringLiteral("comparator %1 (%2), a poll every %3 ms; Ctrl-C ends")
                     .arg(comparator)
                     .arg(RegisterClass::valueName(reg))
                     .arg(intervalMs));
        QString shown;
        int missesInARow = 0;
        bool first = true;
        for (;;) {
            if (!first)
                d.sleep(std::chrono::milliseconds(intervalMs));
            first = false;
            int value = 0;
            try {
                value = d.readRegister(reg);
                missesInARow = 0;
            } catch (const CliError& e) {
                if (!e.linkUsable() || ++missesInARow >= kMonitorMissesInARow)
                    throw;
                out.error(e.message);
                continue;
            }
            const QString level = levelName(value);
            if (level == shown)
                continue;
            shown = level;
            const QString time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
            out.line(time + QLatin1Char(' ') + level);
            changes.append(QJsonObject{{QStringLiteral("time"), time},
                                       {QStringLiteral("level"), level},
                                       {QStringLiteral("value"), cli::hexByte(value)}});
        }
    });
}

// --- help -------------------------------------------------------------------------

QString registerList(bool writableOnly)
{
    QStringList names;
    for (std::size_t i = 0; i < RegisterClass::RegisterCount; ++i) {
        const auto reg = static_cast<Value>(i);
        if (!writableOnly || cli::isWritable(reg))
            names << RegisterClass::valueName(reg) + (cli::isWritable(reg) ? QString() : QStringLiteral(" (read-only)"));
    }
    // Wrapped before column 78, indented by two.
    QStringList lines{QString()};
    for (const QString& n : names) {
        if (!lines.last().isEmpty() && lines.last().size() + 1 + n.size() > 76)
            lines << QString();
        lines.last() += (lines.last().isEmpty() ? QString() : QStringLiteral(" ")) + n;
    }
    return QStringLiteral("  ") + lines.join(QStringLiteral("\n  "));
}

QString fieldTable()
{
    QString text;
    for (std::size_t i = 0; i < RegisterClass::RegisterCount; ++i) {
        const auto reg = static_cast<Value>(i);
        const auto places = RegisterClass::fieldPlacements(reg);
        if (places.empty())
            continue;
        QStringList fields;
        for (const auto& p : places) {
            const QString bits = p.width == 1 ? QString::number(p.shift)
                                              : QStringLiteral("%1:%2").arg(p.shift + p.width - 1).arg(p.shift);
            fields << QStringLiteral("%1[%2]%3").arg(RegisterClass::valueName(p.field), bits,
                                                     p.readOnly ? QStringLiteral("(read-only)") : QString());
        }
        text += QStringLiteral("  %1 %2\n").arg(RegisterClass::valueName(reg).leftJustified(8), fields.join(QLatin1Char(' ')));
    }
    return text;
}

QString portsHelp()
{
    return QStringLiteral(
        "Lists every serial port of the machine with its hardware id, each once\n"
        "(under its /dev/serial/by-id/ name where it has one). Controller boards\n"
        "(hardware id beginning \"%1\") are marked. Opens no port.\n")
        .arg(QLatin1String(ConnectionSession::Tarvik_ID));
}

QString identifyHelp()
{
    return QStringLiteral(
        "Opens the port, waits the open wait, reads the chip identifier (MFDVID)\n"
        "and the three firmware version bytes of the controller board, and prints\n"
        "two lines:\n"
        "  BKL520            BKL521, \"no device\" when nothing answers the identifier\n"
        "                    read, \"unknown device 0x12\" for any other identifier\n"
        "  firmware 1.4.2\n"
        "Writes nothing to the chip (the window's connect also writes every\n"
        "register; identify does not). Exit status 1 for no or an unknown device.\n");
}

QString readHelp()
{
    return QStringLiteral(
               "Reads registers and prints one line each, the value in hexadecimal and\n"
               "the register's fields decoded:\n"
               "  CFGR 0x48 SEL_AB=1 CMP2_SEL=0 BLV=1 Law=0 FOVR=0\n"
               "\"all\" reads the 37 registers in command-code order. Names are the chip's,\n"
               "letter case included. Registers:\n") +
           registerList(false) + QLatin1Char('\n');
}

QString writeHelp()
{
    return QStringLiteral(
               "Writes whole registers in the order given, each followed by a read-back,\n"
               "printed as read prints it. VALUE is decimal or 0x hexadecimal, 0..255.\n"
               "The read-back must show the value written, except for the comparator\n"
               "outputs of CCFG and CCFG2 (bits 3 and 2, which the chip sets) and for\n"
               "MDCR2, the interrupt status, where writing 1s clears flags. A difference\n"
               "ends the command (exit status 1). Read-only registers are refused, like\n"
               "unknown names and values out of range, before anything is sent (exit\n"
               "status 2). Writable registers:\n") +
           registerList(true) + QLatin1Char('\n');
}

QString setHelp()
{
    return QStringLiteral(
               "Changes fields: reads the register that holds them, changes the fields,\n"
               "writes the register and reads it back (fields of one register go out in\n"
               "one write). Bits of the register that no field names keep the value read;\n"
               "the comparator outputs go out as 0, as the window writes them. VALUE is\n"
               "decimal or 0x hexadecimal and must fit the field. Fields, with their bits:\n") +
           fieldTable();
}

QString saveHelp()
{
    return QStringLiteral(
        "Reads the identifier, the firmware version and the 32 writable registers\n"
        "(in the register model's bulk-write order) and saves them as a JSON\n"
        "profile:\n"
        "  {\"format\": \"bkl52x-profile\", \"version\": 1, \"chip\": \"BKL520\",\n"
        "   \"identifier\": 7, \"firmware\": \"1.4.2\", \"date\": \"2024-05-01T12:00:00Z\",\n"
        "   \"registers\": [{\"name\": \"MDCR\", \"value\": \"0x21\"}, ...]}\n"
        "FILE is replaced only once every register has been read. Writes nothing\n"
        "to the chip.\n");
}

QString loadHelp()
{
    return QStringLiteral(
        "Writes the registers of a profile (as save writes it; registers may be\n"
        "left out, a value may be a number or a \"0x..\" text) in the register\n"
        "model's bulk-write order, each followed by a read-back, and reports every\n"
        "register that reads back differently (exit status 1). A profile that\n"
        "cannot be read, is not valid JSON, names an unknown or read-only register\n"
        "or holds a value outside 0..255 is refused before anything is sent (exit\n"
        "status 2). A lost connection ends the load at once.\n"
        "When the profile names its chip (save writes \"chip\"), load first reads\n"
        "the board's identifier and refuses a profile saved from the other chip\n"
        "(a BKL521's on a BKL520 or the reverse) before anything is written (exit\n"
        "status 2; exit status 1 when no known chip answers).\n"
        "  --force    load it all the same, without reading the identifier\n");
}

QString runHelp()
{
    return QStringLiteral(
        "Runs a script, one command a line; # starts a comment:\n"
        "  write NAME=VALUE...    as the write command\n"
        "  set FIELD=VALUE...     as the set command\n"
        "  read NAME... | all     as the read command\n"
        "  sleep MS               waits MS milliseconds\n"
        "  expect NAME=VALUE...   reads NAME (a register or a field) and compares\n"
        "The script is checked completely before the port opens: a bad line ends\n"
        "the run before anything is sent (exit status 2, with its line number).\n"
        "The run stops at the first line that fails, an expect that does not hold\n"
        "included, and names it (exit status 1). Ctrl-C ends the run after the\n"
        "current request and closes the port (exit status 130).\n");
}

QString monitorHelp()
{
    return QStringLiteral(
        "Polls the selected ambient-light comparator (BKL520 only) and prints each\n"
        "change of the brightness level with a time stamp, until Ctrl-C:\n"
        "  2024-05-01T12:00:00.123 Office\n"
        "The level comes from the comparator register (CCFG for comparator 1,\n"
        "CCFG2 for comparator 2) as the ambient-light page shows it: Off when\n"
        "neither level detector is enabled, else Dark when the L3 output is set,\n"
        "Office when only the L2 output is, Daylight when neither is.\n"
        "The comparator is the one CFGR selects (SEL_AB=0: comparator 1; SEL_AB=1\n"
        "and CMP2_SEL=1: comparator 2) unless --comparator names one.\n"
        "  --interval MS        time between polls (default 1000, as the window)\n"
        "  --comparator 1|2     poll this comparator\n"
        "Each poll is one register read with its 50 ms pause; a few missed replies\n"
        "are reported and ridden out, a lost connection ends the monitor (exit\n"
        "status 1). Ctrl-C closes the port and ends it with exit status 130.\n");
}

const CommandSpec kCommands[] = {
    {"ports", "ports", "list serial ports with their hardware ids", portsHelp, cmdPorts},
    {"identify", "identify", "name the chip and the controller board's firmware", identifyHelp, cmdIdentify},
    {"read", "read NAME... | read all", "read registers, fields decoded", readHelp, cmdRead},
    {"write", "write NAME=VALUE...", "write registers, each verified by a read-back", writeHelp, cmdWrite},
    {"set", "set FIELD=VALUE...", "change fields: read, change, write, verify", setHelp, cmdSet},
    {"save", "save FILE", "save every writable register in a JSON profile", saveHelp, cmdSave},
    {"load", "load [--force] FILE", "write a profile, verifying every register", loadHelp, cmdLoad},
    {"run", "run FILE", "run a script of write/set/read/sleep/expect lines", runHelp, cmdRun},
    {"monitor", "monitor [--interval MS] [--comparator 1|2]", "show each ambient-light level change until Ctrl-C",
     monitorHelp, cmdMonitor},
};

const CommandSpec* findCommand(const QString& name)
{
    for (const auto& c : kCommands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

QStringList commandNames()
{
    QStringList out;
    for (const auto& c : kCommands)
        out << QLatin1String(c.name);
    return out;
}

QString globalHelp()
{
    QString commands;
    for (const auto& c : kCommands) {
        const QString synopsis = QLatin1String(c.synopsis);
        if (synopsis.size() > 24)
            commands += QStringLiteral("  %1\n  %2%3\n").arg(synopsis, QString(26, QLatin1Char(' ')), QLatin1String(c.summary));
        else
            commands += QStringLiteral("  %1%2\n").arg(synopsis.leftJustified(26), QLatin1String(c.summary));
    }
    return QStringLiteral(
               "Usage: bkl52x-cli [--port PATH | --sim[=520|521]] [--json] [--trace]\n"
               "                  [--open-wait MS] COMMAND [ARGS]\n"
               "\n"
               "Talks to a BKL520/BKL521 evaluation board through its controller board,\n"
               "over the same link and register model as the bkl52x window. Only write,\n"
               "set, load and run change the chip.\n"
               "\n"
               "Options (before or after the command):\n"
               "  --port PATH         the controller board's serial port (/dev/ttyACM0, a\n"
               "                      /dev/serial/by-id/ link, a pseudo-terminal). Without\n"
               "                      it, the one attached controller board\n"
               "                      (%1)\n"
               "  --sim[=520|521]     start a simulated board (a BKL520 unless 521) inside\n"
               "                      the program and talk to it through a pseudo-terminal\n"
               "  --json              one JSON document on standard output, for scripts\n"
               "  --trace             the link's frame lines (\"Frame sent: ...\", \"Parsed\n"
               "                      reply: ...\") on standard error\n"
               "  --open-wait MS      wait after opening the port (default 2000: the board\n"
               "                      restarts when its port opens)\n"
               "  -h, --help          this text; COMMAND --help explains a command\n"
               "  --version           the tool's version\n"
               "\n"
               "Commands:\n"
               "%2"
               "\n"
               "Each request waits 50 ms before it is sent, as the window's register\n"
               "transactions do, and at most 250 ms for its answer.\n"
               "\n"
               "Exit status:\n"
               "  0    success\n"
               "  1    the device answered wrongly or not at all (no reply, CRC mismatch,\n"
               "       a read-back or expect that differs, connection lost, no device)\n"
               "  2    usage error (unknown command, register or field, value out of\n"
               "       range, unreadable profile or script, a profile of the other chip\n"
               "       without --force); nothing was written\n"
               "  3    the port could not be opened (the reason is printed)\n"
               "  130  ended by Ctrl-C (143 SIGTERM, 129 SIGHUP), after closing the port\n")
        .arg(QLatin1String(ConnectionSession::Tarvik_ID), commands);
}

QString commandHelp(const CommandSpec& c)
{
    return QStringLiteral("Usage: bkl52x-cli [OPTIONS] %1\n\n%2\nOPTIONS are those of bkl52x-cli --help.\n")
        .arg(QLatin1String(c.synopsis), c.details());
}

void print(std::FILE* f, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), f);
    std::fflush(f);
}

} // namespace

int runCli(const QStringList& args, const CliContext& context)
{
    Invocation inv;
    try {
        inv = parseCommandLine(args);
        if (inv.command == QLatin1String("help")) {
            inv.help = true;
            inv.command = inv.args.value(0);
            inv.args.clear();
        }
        if (!inv.command.isEmpty() && !findCommand(inv.command))
            throw CliError::usage(QStringLiteral("unknown command '%1'%2")
                                      .arg(inv.command, cli::suggestionText(inv.command, commandNames())));
    } catch (const CliError& e) {
        CliOutput out(args.contains(QStringLiteral("--json")), context.out, context.err);
        const int status = out.finish(e.status, e.message);
        out.note(QStringLiteral("Try 'bkl52x-cli --help'."));
        return status;
    }

    if (inv.version) {
        print(context.out, QStringLiteral("bkl52x-cli %1\n").arg(QLatin1String(BKL52X_VERSION)));
        return ExitOk;
    }
    if (inv.help || inv.command.isEmpty()) {
        if (inv.command.isEmpty()) {
            print(inv.help ? context.out : context.err, globalHelp());
            return inv.help ? ExitOk : ExitUsage;
        }
        print(context.out, commandHelp(*findCommand(inv.command)));
        return ExitOk;
    }

    CliOutput out(inv.json, context.out, context.err);
    out.doc().insert(QStringLiteral("command"), inv.command);
    try {
        return findCommand(inv.command)->run(inv, context, out);
    } catch (const CliError& e) {
        return out.finish(e.status, e.message);
    }
}
