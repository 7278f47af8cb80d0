/*
 * Reads a script line by line into ScriptSteps without touching the board. Comments are cut and
 * blank lines skipped; the rest is split at white space, and the first word picks the parser for
 * the others. An error in a line gets the path and line number put before it and ends the reading,
 * so a caller gets the complete script or none of it.
 */
#include "cli/cli_script.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

#include "cli/cli_error.h"

namespace {

const QStringList kScriptCommands = {QStringLiteral("write"), QStringLiteral("set"), QStringLiteral("read"),
                                     QStringLiteral("sleep"), QStringLiteral("expect")};

// A word no command takes; quoting all of it would bury the message (a file
// that is no script can hold a megabyte without a blank).
void refuseLongWords(const QStringList& words)
{
    // A word of 64 characters passes; one of 65 is refused and shown by its first 16. Words count
    // from 1, the command included.
    for (int i = 0; i < words.size(); ++i)
        if (words[i].size() > kLongestScriptWord)
            throw CliError::usage(QStringLiteral("word %1 is too long (%2 characters, at most %3): '%4...'")
                                      .arg(i + 1)
                                      .arg(words[i].size())
                                      .arg(kLongestScriptWord)
                                      .arg(words[i].left(kScriptWordShown)));
}

ScriptStep parseLine(const QStringList& words)
{
    refuseLongWords(words);
    ScriptStep step;
    // There is at least one word here, because readScript skips lines that are empty after
    // trimming; first() needs that.
    const QString command = words.first();
    const QStringList args = words.mid(1);
    if (command == QLatin1String("read")) {
        step.kind = ScriptStep::Kind::Read;
        step.reads = parseReadArgs(args);
    } else if (command == QLatin1String("write")) {
        step.kind = ScriptStep::Kind::Write;
        step.writes = parseWriteArgs(args);
    } else if (command == QLatin1String("set")) {
        step.kind = ScriptStep::Kind::Set;
        step.sets = parseSetArgs(args);
    } else if (command == QLatin1String("expect")) {
        step.kind = ScriptStep::Kind::Expect;
        step.expects = parseExpectArgs(args);
    } else if (command == QLatin1String("sleep")) {
        step.kind = ScriptStep::Kind::Sleep;
        // A wrong number of arguments gives nullopt just as a bad number does, so one message
        // covers both. The limit, 86400000, fits the int cast below.
        const auto ms = args.size() == 1 ? cli::parseNumber(args.first(), kLongestScriptSleepMs) : std::nullopt;
        if (!ms)
            throw CliError::usage(QStringLiteral("sleep takes one time in milliseconds, 0..%1").arg(kLongestScriptSleepMs));
        step.sleepMs = static_cast<int>(*ms);
    } else {
        throw CliError::usage(QStringLiteral("unknown script command '%1'%2 (a script has %3)")
                                  .arg(command, cli::suggestionText(command, kScriptCommands),
                                       kScriptCommands.join(QLatin1String(", "))));
    }
    return step;
}

} // namespace

std::vector<ScriptStep> readScript(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw CliError::usage(QStringLiteral("script %1: cannot read it (%2)").arg(path, file.errorString()));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    std::vector<ScriptStep> steps;
    QTextStream in(&file);
    int lineNumber = 0;
    while (!in.atEnd()) {
        // Counted before blank and comment lines are skipped, so the number matches the line in
        // the file.
        ++lineNumber;
        QString text = in.readLine();
        // The first # cuts the line even inside a word: read BLMX1#x becomes read BLMX1.
        const int hash = text.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            text.truncate(hash);
        text = text.trimmed();
        if (text.isEmpty())
            continue;
        try {
            ScriptStep step = parseLine(text.split(blanks, Qt::SkipEmptyParts));
            step.line = lineNumber;
            step.text = text;
            steps.push_back(std::move(step));
        } catch (const CliError& e) {
            throw CliError::usage(QStringLiteral("%1:%2: %3").arg(path).arg(lineNumber).arg(e.message));
        }
    }
    return steps;
}
