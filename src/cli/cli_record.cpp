/*
 * Checks the record options and signals, opens the board and runs a Recording that samples
 * registers into CSV. The option table checks values first, so parseRecordArgs uses its parse
 * results without testing them again. Samples come through one of two RegisterReaders: one over an
 * EndpointProtocol on a port opened here, or one over the endpoint of a program that already
 * serves it. The chip is identified and the recording started before a reader is set up, and the
 * file is closed before its counts are reported. A CliError after argument parsing ends in
 * cmdRecord's catch; failures while sampling come back as results.
 */
#include "cli/cli_record.h"

#include "api/endpoint_protocol.h"
#include "api/protocol_register_reader.h"
#include "cli/cli_app.h"
#include "cli/cli_arguments.h"
#include "cli/cli_device.h"
#include "cli/cli_endpoint_board.h"
#include "cli/cli_open_device.h"
#include "cli/cli_error.h"
#include "cli/cli_output.h"
#include "model/chip_ids.h"
#include "model/register_profile.h"
#include "recorder/recording.h"
#include "recorder/signal_condition.h"

#include <array>
#include <cstdio>
#include <memory>

namespace {

constexpr int kLongestPre = 1000000;

struct RecordArgs {
    int intervalMs = Sampler::kDefaultIntervalMs;
    TriggerGate::Settings gate;
    QString output; // empty: standard output
    bool comment = false; // the "# BKL520 on ..." line before the header
    std::vector<SignalRef> columns;
};

// An empty string means the condition parses, which the option check takes as accepted; otherwise
// the option's name goes before the parser's own error.
QString conditionError(const QString& option, const QString& text)
{
    const ConditionParse p = parseCondition(text);
    return p.condition ? QString() : QStringLiteral("%1: %2").arg(option, p.error);
}

opts::Table makeRecordOptions()
{
    opts::Table t;
    t.column = 19;
    t.options.push_back(
        opts::valued("--interval", "MS", "time between samples, 10..10000 (default 100)", check([](const QString& v) {
                         // The parse limit lies far above the longest interval, so 20000 parses
                         // and is refused by intervalError with the range, while a word like abc
                         // fails here. The limit also keeps the value within int for the later
                         // cast.
                         const auto ms = profile::parseNumber(v, 1000000000L);
                         if (!ms)
                             return QStringLiteral("--interval takes milliseconds, not '%1'").arg(v);
                         if (const QString e = Sampler::intervalError(*ms); !e.isEmpty())
                             return QStringLiteral("--interval: %1").arg(e);
                         return QString();
                     })));
    t.options.push_back(
        opts::valued("--trigger", "COND",
                     "write nothing until COND holds, e.g. MDCR2.SHORT==1 or\n"
                     "BLMX1>=40 (== != < <= > >=, decimal or 0x numbers)",
                     check([](const QString& v) { return conditionError(QStringLiteral("--trigger"), v); })));
    t.options.push_back(opts::valued(
        "--pre", "N", "with --trigger: also write the N samples before it", check([](const QString& v) {
            return profile::parseNumber(v, kLongestPre)
                       ? QString()
                       : QStringLiteral("--pre takes a number of samples, 0..%1, not '%2'").arg(kLongestPre).arg(v);
        })));
    t.options.push_back(
        opts::valued("--stop", "COND", "end after the first sample for which COND holds",
                     check([](const QString& v) { return conditionError(QStringLiteral("--stop"), v); })));
    t.options.push_back(opts::valued(
        "--duration", "S",
        "end with the sample due S seconds after the first one\n"
        "written: floor(S / interval) + 1 samples",
        check([](const QString& v) {
            bool ok = false;
            const double s = v.toDouble(&ok);
            return ok && s > 0 && s <= 1e7 ? QString()
                                           : QStringLiteral("--duration takes seconds above 0, not '%1'").arg(v);
        })));
    t.options.push_back(opts::valued("--output", "FILE",
                                     "write FILE and FILE.json (regular files; a FIFO or a\n"
                                     "device node is refused and left as it is)",
                                     check([](const QString& v) {
                                         const QString e = CsvRecording::checkRecordingPath(v);
                                         return e.isEmpty() ? QString() : QStringLiteral("--output: %1").arg(e);
                                     })));
    t.options.push_back(opts::flag("--comment", "put the line\n"
                                                "  # BKL520 on /dev/ttyACM0, started 2026-12-16T12:36:47+01:00\n"
                                                "before the header"));
    return t;
}

RecordArgs parseRecordArgs(const Invocation& inv)
{
    RecordArgs r;
    // Every value has passed its check here.
    const CommandArgs a = readCommandArgs(recordOptions(), inv);
    // The parse repeats the limit used in the option's check. With a lower limit here, a value
    // that passed the check could give an empty optional, which is dereferenced untested.
    if (const auto v = a.value("--interval"))
        r.intervalMs = static_cast<int>(*profile::parseNumber(*v, 1000000000L));
    if (const auto d = a.value("--duration"))
        r.gate.duration = d->toDouble();
    if (const auto t = a.value("--trigger"))
        r.gate.start = *parseCondition(*t).condition;
    if (const auto s = a.value("--stop"))
        r.gate.stop = *parseCondition(*s).condition;
    if (const auto n = a.value("--pre"))
        r.gate.pre = static_cast<int>(*profile::parseNumber(*n, kLongestPre));
    if (const auto o = a.value("--output"))
        r.output = *o;
    r.comment = a.has("--comment");
    for (const QString& word : a.rest) {
        if (word.startsWith(QLatin1String("--")))
            throw CliError::usage(QStringLiteral("unknown option '%1' for record").arg(word));
        const SignalLookup l = resolveSignal(word);
        if (!l.signal)
            throw CliError::usage(l.error);
        // The resolved signals are compared, not the words typed, so a field given once with its
        // register and once alone is refused as a repeat.
        for (const SignalRef& c : r.columns)
            if (c.sameAs(*l.signal))
                throw CliError::usage(QStringLiteral("%1 and %2 name the same signal").arg(c.name, l.signal->name));
        r.columns.push_back(*l.signal);
    }
    if (r.columns.empty())
        throw CliError::usage(QStringLiteral("record needs at least one SIGNAL (a register, REGISTER.FIELD or a field)"));
    // The test is for the option, not its value, so --pre 0 without a trigger is refused as well.
    if (a.has("--pre") && !r.gate.start)
        throw CliError::usage(QStringLiteral("--pre counts samples before a trigger: give --trigger too"));
    // The JSON document goes to standard output when the command ends, so CSV lines there would
    // run into it.
    if (inv.json && r.output.isEmpty())
        throw CliError::usage(QStringLiteral("with --json the recording needs --output FILE"));
    // The gate needs the same interval as the sampler, so it is copied once --interval has been
    // read or left at its default.
    r.gate.intervalMs = r.intervalMs;
    return r;
}

// The simulated board (with --sim) and the tool's own link to the board.
// A sample's registers through the endpoint of the program that serves the
// board: one `read` request, which the server serves whole between its other
// clients' requests, paced by the replies.
class EndpointBoardReader : public RegisterReader {
public:
    explicit EndpointBoardReader(EndpointBoard& board) : m_board(board) {}
    Result read(const std::vector<RegisterClass::Value>& regs) override
    {
        Result r;
        try {
            r.values = m_board.readRegisters(regs);
        } catch (const CliError& e) {
            // One empty value for each register asked keeps the result the same length as regs, so
            // values still match registers by position.
            r.values.assign(regs.size(), std::nullopt);
            r.linkLost = e.kind == CliError::Kind::ConnectionLost;
            r.interrupted = e.kind == CliError::Kind::Interrupted;
            // A lost link and an interrupt are told by their flags alone; error carries text just
            // for the other kinds of failure.
            if (!r.linkLost && !r.interrupted)
                r.error = e.message;
        }
        return r;
    }

private:
    // Not owned: it belongs to the OpenDevice in cmdRecord, which is declared before the reader
    // and so outlives it.
    EndpointBoard& m_board;
};

} // namespace

const opts::Table& recordOptions()
{
    static const opts::Table table = makeRecordOptions();
    return table;
}

QString recordHelp()
{
    return QStringLiteral(
        "Samples registers and fields at a steady interval and writes CSV, to\n"
        "standard output or to --output FILE: first the header time_s,SIGNAL,...\n"
        "then one line per sample (seconds since sampling started, decimal values;\n"
        "an empty cell where a reply was lost). Each line is written as soon as it\n"
        "is made. Beside FILE, FILE.json holds the chip, firmware, port, start\n"
        "time, interval, columns, trigger, duration and the number of samples\n"
        "written, as one JSON object. A SIGNAL is a register (BLMX1), a field\n"
        "with its register (CFGR.BLV, MDCR2.SHORT) or a field alone where one\n"
        "register holds it (BLV, L2_OUT2).\n") +
           optionsHelp(recordOptions()) +
           QStringLiteral(
        "Unknown signals, malformed conditions and intervals out of range end the\n"
        "command before anything is sent (exit status 2). Ctrl-C ends the\n"
        "recording with the file whole (exit status 0); so do --stop and\n"
        "--duration. A lost connection, a full disk or a file size limit end it\n"
        "with exit status 1, the file ending with its last whole line. A sample's\n"
        "registers are read as one request of the scripting endpoint's engine,\n"
        "each frame going out when the reply to the previous one is back (through\n"
        "the endpoint of the program that serves the port, when one does); the\n"
        "rate achieved is said on standard error at the end.\n");
}

int cmdRecord(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    // This stands outside the try, so a usage error leaves the function as an exception, before a
    // device is opened.
    const RecordArgs args = parseRecordArgs(inv);
    out.doc().set("interval_ms", args.intervalMs);

    // Declared outside the try so that the catch can still ask it how many samples were written.
    Recording recording;
    try {
        OpenDevice device(inv, ctx, out);
        // A file gets its sidecar, which names the board's firmware too.
        const bool toFile = !args.output.isEmpty();
        const auto id = device->readIdentifier(toFile);
        // This comes before the output is opened, so a missing or unknown chip ends the command
        // without starting a recording.
        if (!id || !isKnownChip(*id))
            throw CliError::device(CliError::Kind::NoDevice,
                                   id ? QStringLiteral("unknown device %1").arg(profile::hexByte(*id))
                                      : QStringLiteral("no device"));
        Recording::Board board;
        board.chip = chipName(*id);
        if (toFile) {
            const std::array<int, 3> v = device->readFirmware();
            board.firmware = Recording::firmwareText(v[0], v[1], v[2]);
        }
        auto csv = std::make_unique<CsvRecording>();
        if (!toFile) {
            // The recording gets the bare descriptor, which bypasses the stream's buffer; text
            // still buffered would otherwise come out after the CSV header.
            std::fflush(ctx.out);
            csv->attach(fileno(ctx.out));
        } else if (!csv->open(args.output)) {
            throw CliError::usage(csv->error());
        }
        const json::Value* portMember = out.doc().find("port");
        const QString port = portMember && portMember->isString() ? QString::fromStdString(portMember->text()) : QString();
        board.port = port;
        QString headerError;
        // The CSV moves into the recording here, and csv is empty afterwards; from now on the file
        // is closed through closeFile.
        if (!recording.record(std::move(csv), args.columns, board, args.gate, args.comment, &headerError))
            throw CliError::device(CliError::Kind::NoReply, headerError);

        // On a port of its own the samples go through the protocol that serve
        // uses (reply-paced reads, every reply decoded by the read-data
        // thread); on a served port through that program's endpoint.
        std::unique_ptr<RegisterReader> reader;
        std::unique_ptr<EndpointProtocol> protocol;
        // Both pointers stay null on a served port: the recording then gets no mirror, and
        // StopReading has no thread to stop.
        RegisterClass* mirror = nullptr;
        ConnectionSession* session = nullptr;
        if (auto* own = dynamic_cast<CliDevice*>(&*device)) {
            session = &own->session();
            session->setGenericMode(false);
            session->startReadData();
            EndpointProtocol::Options options;
            options.port = port;
            options.server = QStringLiteral("cli");
            protocol = std::make_unique<EndpointProtocol>(own->registers(), *session, options);
            reader = std::make_unique<ProtocolRegisterReader>(*protocol);
            mirror = &own->registers();
        } else {
            // The unchecked cast relies on every board that is not a CliDevice being an
            // EndpointBoard; a third kind of CliBoard would need a branch of its own.
            reader = std::make_unique<EndpointBoardReader>(static_cast<EndpointBoard&>(*device));
        }
        // Whichever way this ends, the read-data thread stops before the
        // protocol it calls goes.
        struct StopReading {
            // Locals are destroyed in reverse order, so the object of this type must stay declared
            // below protocol and reader; above them, it would stop the thread only after the
            // protocol was gone.
            ConnectionSession* session;
            ~StopReading()
            {
                if (session)
                    session->stopReadData();
            }
        } stopReadingFirst{session};

        recording.setReader(*reader, mirror);
        // The registers to read are worked out from the gate as well as the columns, since a
        // trigger or stop condition may test a signal that is not recorded.
        const Sampler::End end = recording.run(Recording::registersFor(args.columns, args.gate), args.intervalMs,
                                               [&](std::chrono::milliseconds d) {
            // The wait goes through the device so that Ctrl-C can break it. The exception is
            // turned into false here because, thrown on through run, it would skip the closing and
            // the report below.
            try {
                device->sleep(d);
                return true;
            } catch (const CliError&) {
                return false; // Ctrl-C: the recording ends with its lines whole
            }
        });
        const auto fileEnd = recording.fileEnd();
        const Recording::Closed file = *recording.closeFile();
        out.doc().set("samples", file.samples);
        if (toFile) {
            out.doc().set("output", jsonText(args.output));
            if (file.sidecarWritten)
                out.doc().set("sidecar", jsonText(CsvRecording::sidecarPath(args.output)));
        }
        const Sampler& sampler = *recording.sampler();
        // The written count can be lower than the taken one, as a trigger holds samples back. The
        // division is in floating point: an interval of 300 ms shows 3.3 /s, not 3.
        out.note(QStringLiteral("%1 samples written; %2 taken at %3 /s (asked %4 /s)")
                     .arg(file.samples)
                     .arg(sampler.samplesTaken())
                     .arg(sampler.achievedRate(), 0, 'f', 1)
                     .arg(1000.0 / args.intervalMs, 0, 'f', 1));
        // The order of these tests decides which failure is reported: a file error wins over a
        // lost link, and that over a failed sampler. An end that matches none of them, such as
        // Ctrl-C, gives status 0.
        if (!file.error.isEmpty())
            return out.finish(ExitDevice, file.error);
        if (end == Sampler::End::LinkLost)
            return out.finish(ExitDevice, QStringLiteral("connection lost; the recording ends with its last whole line (%1 samples)")
                                              .arg(file.samples));
        if (end == Sampler::End::Failed)
            return out.finish(ExitDevice, sampler.lastError());
        if (fileEnd && !fileEnd->failed)
            out.note(fileEnd->why); // "ended on the stop condition ..."
        return out.finish(ExitOk);
    } catch (const CliError& e) {
        // The exception may have come before the count was set above, so the document gets it here
        // and has the member on this path too.
        out.doc().set("samples", recording.samplesWritten());
        return out.finish(e.status, e.message);
    }
}
