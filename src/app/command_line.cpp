#include "app/command_line.h"

#include <QByteArray>

#include <cstdio>
#include <cstring>

#include "app/main_tab.h"
#include "app/main_window.h"
#include "app/shell/uart_setting.h"

#ifndef BKL52X_VERSION
#error "BKL52X_VERSION comes from the project version in the top-level CMakeLists.txt"
#endif

namespace {

constexpr const char* kPortOption = "--port";

// A path never begins with '-' here: a word that does is the next option (or
// Qt's), which a missing path would otherwise swallow ("--port -platform
// offscreen" would open the port dialog on "-platform" and hand Qt a stray
// "offscreen"). A port named so can still be given as ./-name.
QString portOptionError(const QString& value)
{
    if (value.isEmpty())
        return QStringLiteral("--port needs a path");
    if (value.startsWith(QLatin1Char('-')))
        return QStringLiteral("--port needs a path, not the option '%1'").arg(value);
    return {};
}

} // namespace

CommandLine parseCommandLine(int argc, char* argv[])
{
    CommandLine result;
    bool help = false;
    bool version = false;
    if (argc > 0)
        result.qtArgv.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            help = true;
        } else if (std::strcmp(arg, "--version") == 0) {
            version = true;
        } else if (std::strcmp(arg, kPortOption) == 0) {
            const QString value = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
            const QString error = portOptionError(value);
            // A word after it that is another option is left to be read as one.
            if (i + 1 < argc && !value.startsWith(QLatin1Char('-')))
                ++i;
            if (!error.isEmpty()) {
                result.error = error;
                continue;
            }
            result.port = value;
        } else if (std::strncmp(arg, "--port=", 7) == 0) {
            const QString value = QString::fromLocal8Bit(arg + 7);
            const QString error = portOptionError(value);
            if (!error.isEmpty())
                result.error = error;
            else
                result.port = value;
        } else {
            result.qtArgv.push_back(argv[i]);
        }
    }
    result.qtArgv.push_back(nullptr);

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
        "Options:\n"
        "  --port PATH   open the port dialog with PATH chosen, so that Connect is\n"
        "                all that is left to press (e.g. /dev/bkl52x-board); a board\n"
        "                on another machine is a URL: rfc2217://HOST:PORT (a ser2net\n"
        "                RFC 2217 port) or socket://HOST:PORT (raw TCP)\n"
        "  -h, --help    show this text and exit\n"
        "  --version     show the version and exit\n"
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
    return -1;
}

void applyCommandLine(const CommandLine& commandLine, MainWindow& window)
{
    if (!commandLine.port.isEmpty())
        window.Main_Tab_Widget->uart_dialog->presetPort(commandLine.port);
}
