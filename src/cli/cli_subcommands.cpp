/*
 * Turns a parsed command line into work on the evaluation board or on lists of ports and names,
 * writing text lines and a JSON document side by side through CliOutput. A command first checks
 * its words, options and files, and throws a CliError if one is wrong, before the port opens. The
 * commands that read or write registers then go through withResults, which opens the device, lets
 * a lambda append to a JSON array and turns a CliError into the exit status. Save and export open
 * their target before the device and commit it after the last read, so a failed read leaves the
 * old file in place.
 */
#include "cli/cli_subcommands.h"

#include <QDateTime>
#include <QSaveFile>

#include <algorithm>
#include <memory>
#include <optional>

#include "board_sim.h"
#include "api/endpoint_names.h"
#include "api/endpoint_path.h"
#include "cli/cli_app.h"
#include "cli/cli_arguments.h"
#include "cli/cli_commands.h"
#include "cli/cli_device.h"
#include "cli/cli_endpoint_board.h"
#include "cli/cli_open_device.h"
#include "cli/cli_error.h"
#include "cli/cli_output.h"
#include "cli/cli_profile.h"
#include "cli/cli_script.h"
#include "cli/port_choice.h"
#include "model/als_level.h"
#include "model/chip_ids.h"
#include "model/register_export.h"
#include "session/comparator_poller.h"

using cli::Value;

namespace {

// One hour: 3600000 / 1000 / 60 is 60 minutes. The check on --interval and the parse in cmdMonitor
// must share this bound, or a value accepted by one could be refused by the other.
constexpr int kLongestIntervalMs = 3600000;
// A monitor rides out a few lost or damaged replies; this many in a row end it.
constexpr int kMonitorMissesInARow = 3;

// Joins the numbers in the order given, so {1, 4, 2} becomes "1.4.2"; save and export put the same
// text into their headers that identify prints.
QString firmwareText(const std::array<int, 3>& v)
{
    return QStringLiteral("%1.%2.%3").arg(v[0]).arg(v[1]).arg(v[2]);
}

// "BKL520", or what the identifier says instead.
QString deviceText(const std::optional<int>& id)
{
    // An empty id is kept apart from one that was read but belongs to no known chip, as the two
    // call for different messages.
    if (!id)
        return QStringLiteral("no device");
    if (isKnownChip(*id))
        return chipName(*id);
    return QStringLiteral("unknown device ") + cli::hexByte(*id);
}

// A JSON export as a member of the --json document: the text read back (an
// object; anything else would be shown as an empty object).
json::Value exportDocument(const QByteArray& text)
{
    auto doc = json::parse(text.constData(), static_cast<std::size_t>(text.size()));
    if (!doc || !doc->isObject())
        return json::Value::object();
    // Moved because doc is only the holder; returning *doc would copy the whole parsed tree.
    return std::move(*doc);
}

// Runs op with the device, recording its results (also those before a failure).
template <typename Op>
int withResults(const Invocation& inv, const CliContext& ctx, CliOutput& out, const char* key, Op op)
{
    // Declared outside the try so that the catch can still store what op appended before it threw.
    json::Value results = json::Value::array();
    try {
        // Opened inside the try, so a CliError while opening also ends as an exit status, with an
        // empty array under key. The device is destroyed when the try block is left, on success or
        // failure, and so before finish is called.
        OpenDevice device(inv, ctx, out);
        op(*device, results);
    } catch (const CliError& e) {
        // Only CliError is handled here; another exception passes on to the caller and leaves key
        // unset.
        out.doc().set(key, std::move(results));
        return out.finish(e.status, e.message);
    }
    out.doc().set(key, std::move(results));
    return out.finish(ExitOk);
}

} // namespace

namespace {

// Two server words get a readable name; another is shown in quotes as it was reported. The JSON of
// cmdPorts carries the raw word instead, so a script can compare it.
QString servedByText(const endpoint::ServerStatus& s)
{
    return s.server == QLatin1String("window") ? QStringLiteral("the window")
           : s.server == QLatin1String("cli")  ? QStringLiteral("bkl52x-cli serve")
                                               : QStringLiteral("'%1'").arg(s.server);
}

} // namespace

// Joins two lists, the serial ports of the system and the endpoints found in the socket folder. A
// port in both becomes one row; an endpoint without a listed port gets a row of its own, with an
// empty hardware id.
int cmdPorts(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    refuseOptions(inv);
    if (!inv.args.isEmpty())
        throw CliError::usage(QStringLiteral("ports takes no arguments"));
    const auto ports = serialPortList(ctx.sysTtyRoot, ctx.devRoot);
    // Served ports by their socket name; those that are no listed port (a
    // pseudo-terminal, a port under another name) are listed after the others.
    auto served = servedEndpoints(ctx.socketFolder);
    struct Row {
        QString device, hwid;
        bool board;
        std::optional<std::pair<QString, endpoint::ServerStatus>> served;
    };
    std::vector<Row> rows;
    for (const auto& p : ports) {
        Row row{p.device, p.hwid, isControllerBoard(p), std::nullopt};
        // Both paths go through socketName before they are compared, so two spellings that yield
        // one socket name count as the same port.
        const QString name = endpoint::socketName(row.device);
        const auto it = std::find_if(served.begin(), served.end(), [&](const auto& e) {
            return endpoint::socketName(e.second.port) == name;
        });
        if (it != served.end()) {
            // Copied before the erase, which invalidates the iterator. The erase leaves in served
            // just the endpoints that no listed port claimed; without it the next loop would list
            // this port a second time.
            row.served = *it;
            served.erase(it);
        }
        rows.push_back(row);
    }
    for (const auto& e : served)
        rows.push_back({e.second.port, QString(), false, e});

    int width = 0;
    // The longest path sets the column: with paths of 12 and 7 characters the shorter one is
    // padded by 5, so the hardware ids line up.
    for (const auto& r : rows)
        width = std::max(width, static_cast<int>(r.device.size()));
    json::Value list = json::Value::array();
    for (const auto& r : rows) {
        QString line = r.device.leftJustified(width);
        if (!r.hwid.isEmpty())
            line += QStringLiteral("  ") + r.hwid;
        if (r.board)
            line += QStringLiteral("  [controller board]");
        if (r.served)
            line += QStringLiteral("  [served by %1 at %2]").arg(servedByText(r.served->second), r.served->first);
        out.line(line);
        json::Value entry = json::Value::object();
        entry.set("device", jsonText(r.device));
        entry.set("hwid", jsonText(r.hwid));
        entry.set("controller_board", r.board);
        // A port without a server still gets both members, holding a default json::Value, so each
        // entry has the same five keys.
        entry.set("served_by", r.served ? jsonText(r.served->second.server) : json::Value());
        entry.set("socket", r.served ? jsonText(r.served->first) : json::Value());
        list.append(std::move(entry));
    }
    // Finding no port is not a failure: the note is given, the document gets an empty array and
    // the status is still ExitOk.
    if (rows.empty())
        out.note(QStringLiteral("no serial ports found"));
    out.doc().set("ports", std::move(list));
    return out.finish(ExitOk);
}

// Needs no device, which is why the context stays unnamed. Text and JSON come from the same
// namesJson array, and the results of find are dereferenced untested, so each entry must have
// name, kind, width and access, and a field also shift.
int cmdNames(const Invocation& inv, const CliContext&, CliOutput& out)
{
    refuseOptions(inv);
    if (!inv.args.isEmpty())
        throw CliError::usage(QStringLiteral("names takes no arguments"));
    const json::Value names = endpoint::namesJson();
    int width = 0;
    for (const json::Value& n : names.items())
        width = std::max(width, static_cast<int>(n.find("name")->text().size()));
    for (const json::Value& n : names.items()) {
        const QString name = QString::fromStdString(n.find("name")->text());
        const bool field = n.find("kind")->text() == "field";
        const int bits = static_cast<int>(n.find("width")->integer(1, 8).value_or(8));
        QString where;
        if (!field)
            where = QStringLiteral("%1 bits").arg(bits);
        else {
            // The high bit is written first: width 3 at shift 2 gives 2 + 3 - 1 = 4 and so "bits
            // 4..2", while width 1 at shift 6 gives "bit 6".
            const int shift = static_cast<int>(n.find("shift")->integer(0, 7).value_or(0));
            where = bits == 1 ? QStringLiteral("bit %1").arg(shift)
                              : QStringLiteral("bits %1..%2").arg(shift + bits - 1).arg(shift);
        }
        out.line(QStringLiteral("%1  %2  %3  %4")
                     .arg(name.leftJustified(width), QString::fromStdString(n.find("kind")->text()).leftJustified(8),
                          where.leftJustified(9), QString::fromStdString(n.find("access")->text())));
    }
    out.doc().set("names", names);
    return out.finish(ExitOk);
}

// Does without withResults, so a CliError from opening or reading passes to the caller. Both
// answers are printed and recorded before they are judged, so the firmware is shown even if no
// chip answered or its identifier is unknown; either case ends with ExitDevice.
int cmdIdentify(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    refuseOptions(inv);
    if (!inv.args.isEmpty())
        throw CliError::usage(QStringLiteral("identify takes no arguments"));
    OpenDevice device(inv, ctx, out);
    const std::optional<int> id = device->readIdentifier(true);
    // An unknown identifier leaves device empty but is still recorded as a number, so a script can
    // tell it from no answer, where both members are empty.
    out.doc().set("device", id && isKnownChip(*id) ? jsonText(chipName(*id)) : json::Value());
    out.doc().set("identifier", id ? json::Value(*id) : json::Value());
    out.line(deviceText(id));
    const auto firmware = device->readFirmware();
    out.doc().set("firmware", jsonText(firmwareText(firmware)));
    json::Value firmwareBytes = json::Value::array();
    for (const int b : firmware)
        firmwareBytes.append(b);
    out.doc().set("firmware_bytes", std::move(firmwareBytes));
    out.line(QStringLiteral("firmware ") + firmwareText(firmware));
    if (!id)
        return out.finish(ExitDevice, QStringLiteral("no device answered the identifier request"));
    if (!isKnownChip(*id))
        return out.finish(ExitDevice, QStringLiteral("the identifier %1 names no BKL52X chip").arg(cli::hexByte(*id)));
    return out.finish(ExitOk);
}
// The words are parsed before withResults opens the port, so a wrong one is thrown to the caller
// with nothing sent. runRead appends to the array handed in, which is how registers read before a
// failure still reach the document.
int cmdRead(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    refuseOptions(inv);
    const auto regs = parseReadArgs(inv.args);
    return withResults(inv, ctx, out, "registers",
                       [&](CliBoard& d, json::Value& r) { runRead(d, out, regs, r); });
}

int cmdWrite(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    refuseOptions(inv);
    // The whole list is parsed up front: a mistake in the last word stops the command before the
    // first register is changed.
    const auto writes = parseWriteArgs(inv.args);
    return withResults(inv, ctx, out, "registers",
                       [&](CliBoard& d, json::Value& r) { runWrite(d, out, writes, r); });
}

int cmdSet(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    refuseOptions(inv);
    // As with write, no change goes out until the whole list has been parsed.
    const auto changes = parseSetArgs(inv.args);
    return withResults(inv, ctx, out, "registers",
                       [&](CliBoard& d, json::Value& r) { runSet(d, out, changes, r); });
}

// Reads the identifier, the firmware and each writable register before a byte goes into the file.
// An error up to the opening of the file is thrown to the caller; a later CliError becomes the
// exit status through withResults.
int cmdSave(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    const QString path = oneFile(inv);
    out.doc().set("file", jsonText(path));
    // The save renames a new file over the target: a FIFO or a device there
    // would be replaced by a regular file.
    const auto refuseTarget = [&] {
        const QString problem = profile::saveTargetProblem(path);
        if (!problem.isEmpty())
            throw CliError::usage(QStringLiteral("cannot write %1 (%2)").arg(path, problem));
    };
    refuseTarget();
    // Opened first, so an unwritable place is known before anything is sent;
    // the old file stays until everything has been read.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw CliError::usage(QStringLiteral("cannot write %1 (%2)").arg(path, file.errorString()));
    return withResults(inv, ctx, out, "registers", [&](CliBoard& d, json::Value& results) {
        const auto id = d.readIdentifier(true);
        // cmdLoad compares the chip name in the profile with the chip on the board, so nothing is
        // saved unless a known name can be written into it.
        if (!id || !isKnownChip(*id))
            throw CliError::device(CliError::Kind::NoDevice, QStringLiteral("nothing saved: %1").arg(deviceText(id)));
        ProfileHeader header;
        header.chip = chipName(*id);
        header.identifier = *id;
        header.firmware = firmwareText(d.readFirmware());
        // UTC, so the stamp does not depend on the time zone of the machine.
        header.date = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        RegisterValues values;
        // A read that throws leaves the loop before commit is reached, and QSaveFile then drops
        // its temporary file when it is destroyed.
        for (const Value reg : RegisterClass::writableRegisters()) {
            const int v = d.readRegister(reg);
            values.emplace_back(reg, v);
            results.append(cli::describeJson(reg, v));
        }
        const QByteArray json = profileJson(header, values);
        // Again: something else may have taken the name while the chip was read.
        refuseTarget();
        // A short write and a failed commit end alike. commit is tried only after a complete
        // write, since it is the step that puts the new file in the place of the old one.
        if (file.write(json) != json.size() || !file.commit())
            throw CliError{CliError::Kind::Usage, QStringLiteral("cannot write %1 (%2)").arg(path, file.errorString()),
                           ExitUsage};
        out.doc().set("chip", jsonText(header.chip));
        out.doc().set("firmware", jsonText(header.firmware));
        // The three strings go in through a single arg call, so a path that contains %2 is not
        // taken for a placeholder.
        out.line(QStringLiteral("saved %1 registers of %2 (firmware %3) to %4")
                     .arg(values.size())
                     .arg(header.chip, header.firmware, path));
    });
}

namespace {

// The checks in these tables return an empty string to accept a value, or the message that refuses
// it.
opts::Table makeExportOptions()
{
    opts::Table t;
    t.column = 19;
    t.options.push_back(opts::valued("--format", "c|json",
                                     "c (the default): a C header, an array of {address,\n"
                                     "value} pairs headed by the chip's name, each\n"
                                     "register's fields in a comment:\n"
                                     "  {0x07, 0x21}, /* MDCR: INT_CFG=0 NSTBY=1 ... BLEN=1 */\n"
                                     "json: the same as an array of objects with name,\n"
                                     "address, value and fields",
                                     check([](const QString& v) {
                                         return regexport::formatNamed(v)
                                                    ? QString()
                                                    : QStringLiteral("--format takes c or json, not '%1'").arg(v);
                                     })));
    t.options.push_back(opts::valued(
        "--output", "FILE",
        "write to FILE (through a temporary file, replaced only\n"
        "once everything has been read) instead of standard\n"
        "output. A FILE that exists and is not a regular file\n"
        "(a folder, a FIFO, a device) is refused and left as it\n"
        "is (exit status 2).",
        check([](const QString& v) { return v.isEmpty() ? QStringLiteral("--output needs a path") : QString(); })));
    return t;
}

opts::Table makeLoadOptions()
{
    opts::Table t;
    t.column = 13;
    t.options.push_back(opts::flag("--force", "load it all the same, without reading the identifier"));
    return t;
}

opts::Table makeMonitorOptions()
{
    opts::Table t;
    t.column = 23;
    t.options.push_back(opts::valued("--interval", "MS", "time between polls (default 1000, as the window)",
                                     msCheck(QStringLiteral("--interval"), kLongestIntervalMs)));
    // Just the exact words 1 and 2 pass, which lets cmdMonitor call toInt without testing the
    // result and keep 0 for "not given".
    t.options.push_back(opts::valued("--comparator", "1|2", "poll this comparator", check([](const QString& v) {
                                         return v == QLatin1String("1") || v == QLatin1String("2")
                                                    ? QString()
                                                    : QStringLiteral("--comparator takes 1 or 2, not '%1'").arg(v);
                                     })));
    return t;
}

} // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid; C++ makes that first call safe between threads. The two functions below work alike.
const opts::Table& exportOptions()
{
    static const opts::Table table = makeExportOptions();
    return table;
}

const opts::Table& loadOptions()
{
    static const opts::Table table = makeLoadOptions();
    return table;
}

const opts::Table& monitorOptions()
{
    static const opts::Table table = makeMonitorOptions();
    return table;
}

// Reads the chip as cmdSave does, but generates text in the chosen format and hands it to one of
// three places: a file, the plain output, or the export member of the JSON document.
int cmdExport(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    const CommandArgs a = readCommandArgs(exportOptions(), inv);
    if (!a.rest.isEmpty())
        throw CliError::usage(QStringLiteral("export takes --format c|json and --output FILE, not '%1'").arg(a.rest.first()));
    const QString formatName = a.value("--format").value_or(QStringLiteral("c"));
    // Dereferenced without a test: the check of the option refuses names that formatNamed does not
    // know, and the default must stay one that it knows.
    const regexport::Format format = *regexport::formatNamed(formatName);
    // Without --output the path is empty, which leaves file unset and selects the plain output
    // further down. The check of the option refuses an empty path given by hand, so the two cases
    // cannot be confused.
    const QString path = a.value("--output").value_or(QString());
    out.doc().set("format", jsonText(formatName));
    // The place is checked and opened first, so that a wrong one is known
    // before anything is sent; a FIFO or a device is never opened or replaced.
    std::optional<QSaveFile> file;
    if (!path.isEmpty()) {
        out.doc().set("file", jsonText(path));
        const QString refused = regexport::refuseOutputPath(path);
        if (!refused.isEmpty())
            throw CliError::usage(QStringLiteral("nothing exported: %1").arg(refused));
        file.emplace(path);
        if (!file->open(QIODevice::WriteOnly))
            throw CliError::usage(QStringLiteral("cannot write %1 (%2)").arg(path, file->errorString()));
    }
    return withResults(inv, ctx, out, "registers", [&](CliBoard& d, json::Value& results) {
        const auto id = d.readIdentifier(true);
        if (!id || !isKnownChip(*id))
            throw CliError::device(CliError::Kind::NoDevice, QStringLiteral("nothing exported: %1").arg(deviceText(id)));
        regexport::Header header;
        header.chip = chipName(*id);
        header.identifier = *id;
        header.firmware = firmwareText(d.readFirmware());
        RegisterValues values;
        // One loop feeds both the generator, with plain pairs, and the JSON document, with
        // described entries. A read that throws keeps the entries so far in the document, but
        // nothing is exported.
        for (const Value reg : RegisterClass::writableRegisters()) {
            const int v = d.readRegister(reg);
            values.emplace_back(reg, v);
            results.append(cli::describeJson(reg, v));
        }
        const QByteArray text = regexport::generate(format, header, values);
        out.doc().set("chip", jsonText(header.chip));
        out.doc().set("firmware", jsonText(header.firmware));
        if (!file) {
            // On standard output; with --json inside the document.
            if (out.json())
                out.doc().set("export", format == regexport::Format::Json ? exportDocument(text)
                                                                          : json::Value(text.toStdString()));
            else
                out.text(QString::fromUtf8(text));
            // Returns before the summary line, which names a file; here the output holds the
            // export alone.
            return;
        }
        // Until commit succeeds the target keeps its old content, also when the disk fills up
        // during the write.
        if (file->write(text) != text.size() || !file->commit())
            throw CliError{CliError::Kind::Usage, QStringLiteral("cannot write %1 (%2)").arg(path, file->errorString()),
                           ExitUsage};
        out.line(QStringLiteral("exported %1 registers of %2 (firmware %3) to %4")
                     .arg(values.size())
                     .arg(header.chip, header.firmware, path));
    });
}

// Reads the profile before the port opens, then checks the chip, then writes and verifies one
// register after the other. A register that differs does not stop the load; the differences are
// collected and become one failure at the end.
int cmdLoad(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    const CommandArgs a = readCommandArgs(loadOptions(), inv);
    const bool force = a.has("--force");
    QStringList files;
    for (const QString& word : a.rest) {
        // Looks at the words left over by the option table. A file whose name begins with two
        // dashes has to be given as ./--name.
        if (word.startsWith(QLatin1String("--")))
            throw CliError::usage(QStringLiteral("unknown option '%1' for load").arg(word));
        files << word;
    }
    if (files.size() != 1)
        throw CliError::usage(QStringLiteral("load takes one FILE"));
    const QString path = files.first();
    out.doc().set("file", jsonText(path));
    ProfileHeader header;
    const RegisterValues profile = readProfile(path, &header);
    json::Value differences = json::Value::array();
    const int status = withResults(inv, ctx, out, "registers", [&](CliBoard& d, json::Value& results) {
        // The two chips share register names but not their meanings: a
        // BKL521's profile would put values into a BKL520 that mean something
        // else there. A profile that names no chip is taken as it is.
        if (!force && !header.chip.isEmpty()) {
            const auto id = d.readIdentifier(false);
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
            json::Value entry = json::Value::object();
            try {
                // entry is passed by reference, so what was put into it before a throw still
                // reaches the results. The line shows back, the value returned by the call, not
                // the one from the profile.
                const int back = writeAndVerify(d, reg, value, entry);
                out.line(cli::describe(reg, back));
            } catch (const CliError& e) {
                // With the link gone the remaining writes could not succeed either, so the entry
                // of this register is kept and the error ends the load through withResults.
                if (!e.linkUsable()) {
                    results.append(entry);
                    throw;
                }
                // Every difference is reported; the rest of the profile still goes out.
                entry.set("ok", false);
                entry.set("error", jsonText(e.message));
                differences.append(jsonText(e.message));
                out.line(RegisterClass::valueName(reg) + QStringLiteral(" differs: ") + e.message);
            }
            results.append(entry);
        }
        out.doc().set("differences", differences);
        // If 3 of 20 registers differ, the command ends as a Mismatch that begins "3 of 20
        // registers differ", after all 20 writes were attempted.
        if (!differences.items().empty())
            throw CliError::device(CliError::Kind::Mismatch, QStringLiteral("%1 of %2 registers differ after loading %3")
                                                                 .arg(differences.items().size())
                                                                 .arg(profile.size())
                                                                 .arg(path));
        out.line(QStringLiteral("loaded %1 registers from %2, all verified").arg(profile.size()).arg(path));
    });
    return status;
}

// Reads the whole script before the port opens, so an error found in its last line still stops the
// run before the first step. The first step that fails ends the run, and the steps before it keep
// their entries.
int cmdRun(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    const QString path = oneFile(inv);
    out.doc().set("file", jsonText(path));
    const std::vector<ScriptStep> steps = readScript(path);
    return withResults(inv, ctx, out, "steps", [&](CliBoard& d, json::Value& results) {
        for (const ScriptStep& step : steps) {
            // Each step collects its own results, nested under its line and text, so three steps
            // give three entries even if one of them reads several registers. A sleep leaves its
            // list empty.
            json::Value stepResults = json::Value::array();
            json::Value entry = json::Value::object();
            entry.set("line", step.line);
            entry.set("text", jsonText(step.text));
            try {
                switch (step.kind) {
                case ScriptStep::Kind::Read: runRead(d, out, step.reads, stepResults); break;
                case ScriptStep::Kind::Write: runWrite(d, out, step.writes, stepResults); break;
                case ScriptStep::Kind::Set: runSet(d, out, step.sets, stepResults); break;
                case ScriptStep::Kind::Expect: runExpect(d, out, step.expects, stepResults); break;
                case ScriptStep::Kind::Sleep: d.sleep(std::chrono::milliseconds(step.sleepMs)); break;
                }
            } catch (const CliError& e) {
                // Keeps what the step did before it failed. The entry must be appended before the
                // throw, since the lines after the catch are then not reached.
                entry.set("results", std::move(stepResults));
                entry.set("ok", false);
                results.append(std::move(entry));
                out.doc().set("failed_line", step.line);
                // Thrown again with the place in front, such as "demo.txt:7: ...", while kind and
                // status stay those of the first error, so the exit status does not change.
                throw CliError{e.kind, QStringLiteral("%1:%2: %3").arg(path).arg(step.line).arg(e.message), e.status};
            }
            entry.set("results", std::move(stepResults));
            entry.set("ok", true);
            results.append(std::move(entry));
        }
    });
}
// Polls one register and prints a line when the level changes, not at each poll. The loop has no
// exit of its own: it ends by an exception, and for a CliError withResults stores the changes
// collected so far and returns its status.
int cmdMonitor(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    const CommandArgs a = readCommandArgs(monitorOptions(), inv);
    if (!a.rest.isEmpty())
        throw CliError::usage(QStringLiteral("monitor takes --interval MS and --comparator 1|2, not '%1'").arg(a.rest.first()));
    int intervalMs = static_cast<int>(ComparatorPoller::kPeriod.count());
    if (const auto v = a.value("--interval"))
        intervalMs = parseMs(QStringLiteral("--interval"), *v, kLongestIntervalMs);
    int comparator = 0; // 0: the one CFGR selects
    if (const auto c = a.value("--comparator"))
        comparator = c->toInt();
    out.doc().set("interval_ms", intervalMs);
    return withResults(inv, ctx, out, "changes", [&](CliBoard& d, json::Value& changes) {
        const auto id = d.readIdentifier(false);
        if (!id || !isKnownChip(*id))
            throw CliError::device(CliError::Kind::NoDevice, deviceText(id));
        if (!chipHasAmbientLightSensor(*id))
            throw CliError::device(CliError::Kind::NoDevice,
                                   QStringLiteral("the %1 has no ambient-light comparators").arg(chipName(*id)));
        // Decided once, before the loop, so a later change of CFGR is not followed. Bit 6 clear
        // gives 1 and 0x60 gives 2, while 0x40, with bit 6 set and bit 5 clear, is refused with
        // the advice to use --comparator.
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
        out.doc().set("comparator", comparator);
        out.doc().set("register", jsonText(RegisterClass::valueName(reg)));
        out.note(QStringLiteral("comparator %1 (%2), a poll every %3 ms; Ctrl-C ends")
                     .arg(comparator)
                     .arg(RegisterClass::valueName(reg))
                     .arg(intervalMs));
        QString shown;
        int missesInARow = 0;
        bool first = true;
        for (;;) {
            // The wait stands at the top so that both continue paths below, after a missed poll
            // and after an unchanged level, pass through it; at the bottom they would skip it and
            // poll without a pause.
            if (!first)
                d.sleep(std::chrono::milliseconds(intervalMs));
            first = false;
            int value = 0;
            try {
                value = d.readRegister(reg);
                missesInARow = 0;
            } catch (const CliError& e) {
                // An unusable link ends the monitor at once. Otherwise the first and second miss
                // in a row are printed and the polling goes on, and the third is thrown; a good
                // reply in between sets the count back to 0.
                if (!e.linkUsable() || ++missesInARow >= kMonitorMissesInARow)
                    throw;
                out.error(e.message);
                continue;
            }
            const QString level = ambientLightLevelOf(value);
            // Levels are compared, not register values, so a value that changes without changing
            // its level gives no line.
            if (level == shown)
                continue;
            shown = level;
            const QString time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
            out.line(time + QLatin1Char(' ') + level);
            json::Value change = json::Value::object();
            change.set("time", jsonText(time));
            change.set("level", jsonText(level));
            change.set("value", jsonText(cli::hexByte(value)));
            changes.append(std::move(change));
        }
    });
}
