/*
 * Splits the command line between the program's own options and Qt, then acts on the result in two
 * stages. parseCommandLine fills a CommandLine from one option table, which the help text is also
 * built from, so parser and help stay in step. answerWithoutWindow then deals with help, version
 * and errors, and applyCommandLine hands the port on after the window is built. The arguments kept
 * for Qt point into argv, which must outlive the CommandLine.
 */
#include "app/command_line.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/main_tab.h"
#include "app/main_window.h"
#include "app/shell/uart_setting.h"

#ifndef BKL52X_VERSION
#error "BKL52X_VERSION comes from the project version in the top-level CMakeLists.txt"
#endif

namespace {

// A path never begins with '-' here: a word that does is the next option (or
// Qt's), which a missing path would otherwise swallow ("--port -platform
// offscreen" would open the port dialog on "-platform" and hand Qt a stray
// "offscreen"). A port named so can still be given as ./-name.
std::string portOptionError(const std::string& value)
{
    if (value.empty())
        return "--port needs a path";
    if (value[0] == '-')
        return "--port needs a path, not the option '" + value + "'";
    // An empty text means the value is accepted.
    return {};
}

opts::Table makeOptions()
{
    opts::Table t;
    t.column = 16;
    opts::Option port = opts::valued("--port", "PATH",
                                     "open the port dialog with PATH chosen, so that Connect is\n"
                                     "all that is left to press (e.g. /dev/bkl52x-board); a board\n"
                                     "on another machine is a URL: rfc2217://HOST:PORT (a ser2net\n"
                                     "RFC 2217 port) or socket://HOST:PORT (raw TCP)",
                                     portOptionError);
    port.valueNoun = "a path";
    t.options.push_back(port);
    t.options.push_back(opts::flag("--help", "show this text and exit", "-h"));
    t.options.push_back(opts::flag("--version", "show the version and exit"));
    return t;
}

} // namespace

const opts::Table& windowOptions()
{
    // Built on the first call and kept until the program ends, so the reference stays valid for
    // callers.
    static const opts::Table table = makeOptions();
    return table;
}

CommandLine parseCommandLine(int argc, char* argv[])
{
    CommandLine result;
    bool help = false;
    bool version = false;
    if (argc > 0)
        result.qtArgv.push_back(argv[0]);
    // The min and max keep the range valid when argc is 0: both ends are argv and args is empty.
    // Otherwise args[i] is argv[1 + i], the offset used below.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + std::max(argc, 0));
    opts::Reader reader(windowOptions());
    // Only the None case steps i itself; for the other two the reader has to move it on, or the
    // loop would not end. With "-platform offscreen --port /dev/x" the first two words go to
    // qtArgv and the last becomes the port.
    for (std::size_t i = 0; i < args.size();) {
        const std::size_t at = i;
        const opts::Match m = reader.read(args, i);
        switch (m.kind) {
        case opts::Match::Kind::None:
            // Every argument that is not ours goes to Qt, in its order.
            result.qtArgv.push_back(argv[1 + at]);
            ++i;
            break;
        // Parsing goes on after an error, and a later error replaces this one.
        case opts::Match::Kind::Error:
            // A word after --port that is another option is left to be read as one.
            result.error = QString::fromLocal8Bit(m.error.c_str());
            break;
        case opts::Match::Kind::Found:
            if (m.option->name == "--help")
                help = true;
            else if (m.option->name == "--version")
                version = true;
            else
                result.port = QString::fromLocal8Bit(m.value->c_str());
            break;
        }
    }
    // An argv array ends in a null pointer by convention; qtArgc() leaves it out of the count.
    result.qtArgv.push_back(nullptr);

    // Help wins over version, and both win over an error: "--port --help" lacks its path but still
    // shows the help.
    if (help)
        result.action = CommandLine::Action::Help;
    else if (version)
        result.action = CommandLine::Action::Version;
    else if (!result.error.isEmpty())
        result.action = CommandLine::Action::Error;
    return result;
}

QString versionText()
{
    return QStringLiteral("bkl52x " BKL52X_VERSION);
}

QString usageText()
{
    return QStringLiteral(
        "Usage: bkl52x [--port PATH] [Qt options]\n"
        "\n"
        "Evaluation application for the BKL520 and BKL521 seven-channel LED driver\n"
        "chips, reached through their controller board (a USB serial port).\n"
        "\n"
        "Options:\n") +
           QString::fromLocal8Bit(opts::helpList(windowOptions()).c_str()) +
           QStringLiteral(
        "\n"
        "Every other argument goes to Qt, e.g. -platform offscreen or -style Fusion.\n"
        "The pictures are read from GUI_Images in the working folder, else from\n"
        "beside the program, else from the installed data folder (share/bkl52x).\n");
}

int answerWithoutWindow(const CommandLine& commandLine)
{
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        std::fputs(usageText().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs((versionText() + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Error:
        std::fputs(QStringLiteral("bkl52x: %1\nTry 'bkl52x --help' for more information.\n")
                       .arg(commandLine.error)
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    // Negative, so main cannot take it for an exit code and goes on to the window.
    return -1;
}

void applyCommandLine(const CommandLine& commandLine, MainWindow& window)
{
    // Without --port the dialog is left as it was built.
    if (!commandLine.port.isEmpty())
        window.Main_Tab_Widget->uart_dialog->presetPort(commandLine.port);
}
