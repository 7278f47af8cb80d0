// bkl52x-cli: the evaluation board from a terminal or a script.

#include <clocale>
#include <csignal>
#include <QStringList>

#include "cli/cli_app.h"
#include "cli/signal_watcher.h"

int main(int argc, char* argv[])
{
    // First, so that every thread started later inherits the blocked signals.
    SignalWatcher interrupts;
    // A file size limit (ulimit -f) makes a write fail with EFBIG instead of
    // ending the program: record then takes the cut line off again and says why.
    std::signal(SIGXFSZ, SIG_IGN);
    std::setlocale(LC_ALL, "");
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    CliContext context;
    context.interrupts = &interrupts;
    return runCli(args, context);
}
