/*
 * Holds the command table and builds the texts of --help and COMMAND --help from it. Each row ties
 * a command name to its synopsis, summary, help function, run function and option table, and
 * findCommand, commandNames and globalHelp all walk those rows, so a new row shows up in each of
 * them at once. The help bodies are functions because several are put together at call time from
 * the register model or from an option table. commandHelp wraps the body of one row between its
 * usage line and a closing line. Nothing here talks to a board or keeps changing state.
 */
#include "cli/cli_help.h"

#include "cli/cli_arguments.h"

#include "cli/cli_names.h"
#include "cli/cli_record.h"
#include "cli/cli_serve.h"
#include "cli/cli_subcommands.h"
#include "model/register_class.h"
#include "session/connection_session.h"

using cli::Value;

namespace {

// Names the registers in model order, wrapped for the terminal. The result has no line break at
// its end, so readHelp and writeHelp add one.
QString registerList(bool writableOnly)
{
    QStringList names;
    // The cast works because the registers take the first RegisterCount values of the enum; a
    // field placed among them would be listed as a register.
    for (std::size_t i = 0; i < RegisterClass::RegisterCount; ++i) {
        const auto reg = static_cast<Value>(i);
        // Name and suffix form one entry, so the wrapping below cannot part "(read-only)" from its
        // register. With writableOnly set the suffix does not occur.
        if (!writableOnly || cli::isWritable(reg))
            names << RegisterClass::valueName(reg) + (cli::isWritable(reg) ? QString() : QStringLiteral(" (read-only)"));
    }
    // Wrapped before column 78, indented by two.
    QStringList lines{QString()};
    for (const QString& n : names) {
        // The 1 stands for the joining space: a line of 70 characters still takes a name of 5 (70
        // + 1 + 5 = 76), while a name of 6 starts a new line. The two columns of indent come on
        // top. The isEmpty test keeps an entry longer than 76 from leaving an empty line before
        // it.
        if (!lines.last().isEmpty() && lines.last().size() + 1 + n.size() > 76)
            lines << QString();
        lines.last() += (lines.last().isEmpty() ? QString() : QStringLiteral(" ")) + n;
    }
    // The leading spaces indent the first line only; the separator carries the indent of the
    // others.
    return QStringLiteral("  ") + lines.join(QStringLiteral("\n  "));
}

// One row for each register that has fields, each ended by a line break, so setHelp adds none
// after it. Read-only fields are listed and marked, although writableFieldNamed refuses them.
QString fieldTable()
{
    QString text;
    for (std::size_t i = 0; i < RegisterClass::RegisterCount; ++i) {
        const auto reg = static_cast<Value>(i);
        const auto places = RegisterClass::fieldPlacements(reg);
        // The set command takes fields only, so a register without any would be a row with nothing
        // to offer.
        if (places.empty())
            continue;
        QStringList fields;
        for (const auto& p : places) {
            // The upper bit is shift + width - 1: a field of width 2 at shift 3 shows as 4:3, a
            // single bit at shift 6 as plain 6.
            const QString bits = p.width == 1 ? QString::number(p.shift)
                                              : QStringLiteral("%1:%2").arg(p.shift + p.width - 1).arg(p.shift);
            // One arg() call with all three texts fills the markers in a single pass, so nothing
            // inserted is searched for markers again.
            fields << QStringLiteral("%1[%2]%3").arg(RegisterClass::valueName(p.field), bits,
                                                     p.readOnly ? QStringLiteral("(read-only)") : QString());
        }
        // leftJustified pads a short name to 8 but does not cut a longer one, which pushes its
        // fields to the right instead.
        text += QStringLiteral("  %1 %2\n").arg(RegisterClass::valueName(reg).leftJustified(8), fields.join(QLatin1Char(' ')));
    }
    return text;
}

QString portsHelp()
{
    // The id prefix is taken from ConnectionSession so that the text follows the constant. As the
    // text passes through arg(), a percent sign followed by a digit would be read as a marker.
    return QStringLiteral(
        "Lists every serial port of the machine with its hardware id, each once\n"
        "(under its /dev/serial/by-id/ name where it has one). Controller boards\n"
        "(hardware id beginning \"%1\") are marked. A port that a program serves\n"
        "(the bkl52x window while connected, or bkl52x-cli serve) is marked with\n"
        "that program and its socket:\n"
        "  /dev/ttyACM0  USB VID:PID=...  [controller board]  [served by the window\n"
        "                at /run/user/1000/bkl52x/ttyACM0.sock]\n"
        "Served ports that are no listed serial port (a pseudo-terminal) follow.\n"
        "Opens no port.\n")
        .arg(QLatin1String(ConnectionSession::Tarvik_ID));
}

QString namesHelp()
{
    return QStringLiteral(
        "Lists every register and field name the other commands, the recorder\n"
        "and scripts take, in register order, each register followed by its\n"
        "fields:\n"
        "  CFGR        register  8 bits     read-write\n"
        "  CFGR.BLV    field     bits 2..0  read-write\n"
        "A field is written FIELD or REGISTER.FIELD. No port is opened. With\n"
        "--json: {\"names\": [{\"name\", \"kind\", \"width\", \"access\", ...}]},\n"
        "the list the endpoint's \"names\" method answers.\n");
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

// The register list is computed from the model, but the count and the sample line are fixed text
// and have to be changed by hand when the model changes.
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

// Puts into words the rule that cli::verifiedBits holds as a mask, so the two have to change
// together. Bits 3 and 2 are the mask 0x0C, which leaves 0xF3 to compare for CCFG: 0x0F written
// and 0x03 read back counts as equal.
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

// Grouping the fields of one register into one write matters to the user: the chip does not pass
// through a state where only some of them have changed. The zeros for the comparator outputs are
// the bits cli::statusBits names.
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

// Replacing FILE last means that a read that fails halfway leaves an earlier profile as it was.
// The count of 32 is fixed text and has to follow the model by hand.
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
        "to the chip. A FILE that exists must be a regular file (a link is saved\n"
        "through to its target); a folder, a FIFO or a device is refused and left\n"
        "as it is (exit status 2).\n");
}

// The text is cut in two so that the option table stands in the middle. It comes from
// exportOptions, the same function the command's row in kCommands names, so help and row cannot
// drift apart.
QString exportHelp()
{
    return QStringLiteral(
        "Reads the identifier, the firmware version and the 32 writable registers\n"
        "from the chip, as save does, and writes them as code for a product's\n"
        "firmware, in the order a load writes them:\n") +
           optionsHelp(exportOptions()) +
           QStringLiteral(
        "The address is the register's command code in the controller board's\n"
        "code table. The comparator outputs of CCFG and CCFG2 (read-only) are\n"
        "given as 0, as a write sends them. Writes nothing to the chip.\n");
}

// Two kinds of refusal are told apart here. Checks on the file alone come before anything is sent;
// the chip check comes before anything is written, because reading the identifier already takes a
// request. A profile of the other chip ends with 2, as wrong input, and a board where no known
// chip answers with 1, as a device error.
QString loadHelp()
{
    return QStringLiteral(
        "Writes the registers of a profile (as save writes it; registers may be\n"
        "left out, a value may be a number or a \"0x..\" text) in the register\n"
        "model's bulk-write order, each followed by a read-back, and reports every\n"
        "register that reads back differently (exit status 1). Every bit of a\n"
        "value is written, also those outside the named fields. A profile that\n"
        "cannot be read, is not a regular file of at most 1 MiB, is not valid\n"
        "JSON, has a \"chip\" other than \"BKL520\" or \"BKL521\" (or an\n"
        "\"identifier\" of another chip), names an unknown or read-only register\n"
        "or holds a value outside 0..255 is refused before anything is sent (exit\n"
        "status 2). A lost connection ends the load at once.\n"
        "When the profile names its chip (save writes \"chip\"; an \"identifier\"\n"
        "alone names it too), load first reads the board's identifier and refuses\n"
        "a profile saved from the other chip (a BKL521's on a BKL520 or the\n"
        "reverse) before anything is written (exit status 2; exit status 1 when\n"
        "no known chip answers).\n") +
           optionsHelp(loadOptions());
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

// The order of the level tests counts: L3 is looked at before L2, so both outputs set means Dark,
// L2 alone Office and neither Daylight. Off comes first of all, since outputs say nothing while
// neither detector is enabled.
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
        "and CMP2_SEL=1: comparator 2) unless --comparator names one.\n") +
           optionsHelp(monitorOptions()) +
           QStringLiteral(
        "Each poll is one register read; a few missed replies\n"
        "are reported and ridden out, a lost connection ends the monitor (exit\n"
        "status 1). Ctrl-C closes the port and ends it with exit status 130.\n");
}

// Rows are filled by position, and name, synopsis and summary share one type, so swapping them
// would still compile. The order of the rows is the order in --help and in commandNames. Names
// must be unique, since findCommand stops at the first match. A nullptr in the last column means
// no options of its own, so it has to be tested before the call.
const CommandSpec kCommands[] = {
    {"ports", "ports", "list serial ports with their hardware ids", portsHelp, cmdPorts, nullptr},
    {"names", "names", "list the register and field names with their bits and access", namesHelp, cmdNames, nullptr},
    {"identify", "identify", "name the chip and the controller board's firmware", identifyHelp, cmdIdentify, nullptr},
    {"read", "read NAME... | read all", "read registers, fields decoded", readHelp, cmdRead, nullptr},
    {"write", "write NAME=VALUE...", "write registers, each verified by a read-back", writeHelp, cmdWrite, nullptr},
    {"set", "set FIELD=VALUE...", "change fields: read, change, write, verify", setHelp, cmdSet, nullptr},
    {"save", "save FILE", "save every writable register in a JSON profile", saveHelp, cmdSave, nullptr},
    {"export", "export [--format c|json] [--output FILE]", "write the settings as C or JSON for firmware",
     exportHelp, cmdExport, exportOptions},
    {"load", "load [--force] FILE", "write a profile, verifying every register", loadHelp, cmdLoad, loadOptions},
    {"run", "run FILE", "run a script of write/set/read/sleep/expect lines", runHelp, cmdRun, nullptr},
    {"monitor", "monitor [--interval MS] [--comparator 1|2]", "show each ambient-light level change until Ctrl-C",
     monitorHelp, cmdMonitor, monitorOptions},
    {"record",
     "record [--interval MS] [--duration S] [--trigger COND] [--pre N] [--stop COND] [--output FILE] [--comment] SIGNAL...",
     "sample registers and fields into CSV until Ctrl-C", recordHelp, cmdRecord, recordOptions},
    {"serve", "serve [--socket PATH] [--held] [--event-interval MS]", "serve the board to scripts on a local socket until Ctrl-C", serveHelp, cmdServe, serveOptions},
};

} // namespace

// The comparison is exact, letter case included: "Read" finds nothing. The pointer refers to the
// static table, so it stays valid for the whole run and is not the caller's to delete.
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

// Options and commands both come from their tables, while the synopsis at the top and the exit
// statuses are fixed text to be kept in step by hand.
QString globalHelp()
{
    QString commands;
    for (const auto& c : kCommands) {
        const QString synopsis = QLatin1String(c.synopsis);
        // Summaries start in the same column either way: two of indent plus 26. A synopsis of up
        // to 24 keeps at least two spaces before its summary, as "read NAME... | read all" with
        // its 23 does. A longer one, such as that of export, gets a line to itself with the
        // summary below it.
        if (synopsis.size() > 24)
            commands += QStringLiteral("  %1\n  %2%3\n").arg(synopsis, QString(26, QLatin1Char(' ')), QLatin1String(c.summary));
        else
            commands += QStringLiteral("  %1%2\n").arg(synopsis.leftJustified(26), QLatin1String(c.summary));
    }
    // Statuses 0 to 3 are those of CliExitStatus. The ones for signals follow the shell's custom
    // of 128 plus the signal number: SIGINT is 2, giving 130, SIGTERM 15, giving 143, and SIGHUP
    // 1, giving 129. Both tables go in through one arg() call, so a percent sign in an option's
    // text is not taken for a marker.
    return QStringLiteral(
               "Usage: bkl52x-cli [--port PATH | --sim[=520|521]] [--json] [--trace]\n"
               "                  [--open-wait MS] [--socket PATH] COMMAND [ARGS]\n"
               "\n"
               "Talks to a BKL520/BKL521 evaluation board through its controller board,\n"
               "over the same link and register model as the bkl52x window. Only write,\n"
               "set, load and run change the chip.\n"
               "\n"
               "Options (before or after the command):\n"
               "%1"
               "\n"
               "Commands:\n"
               "%2"
               "\n"
               "Each request is sent once the answer to the previous one has come, and\n"
               "waits at most 1 s for its answer, whether the tool opens the port itself\n"
               "or goes through the program that serves it.\n"
               "\n"
               "Exit status:\n"
               "  0    success\n"
               "  1    the device answered wrongly or not at all (no reply, CRC mismatch,\n"
               "       a read-back or expect that differs, connection lost, no device)\n"
               "  2    usage error (unknown command, register or field, value out of\n"
               "       range, unreadable profile or script, a profile of the other chip\n"
               "       without --force); nothing was written\n"
               "  3    the port could not be opened (the reason is printed), the endpoint\n"
               "       of --socket cannot be reached, or the program that serves the port\n"
               "       takes no requests (the window's generic read/write mode is on)\n"
               "  130  ended by Ctrl-C (143 SIGTERM, 129 SIGHUP), after closing the port\n")
        .arg(optionsHelp(globalOptions()), commands);
}

// The details must end with a line break of their own; the one after %2 then makes the empty line
// before the closing sentence.
QString commandHelp(const CommandSpec& c)
{
    return QStringLiteral("Usage: bkl52x-cli [OPTIONS] %1\n\n%2\nOPTIONS are those of bkl52x-cli --help.\n")
        .arg(QLatin1String(c.synopsis), c.details());
}
