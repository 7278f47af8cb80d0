// bkl52x-cli: the evaluation board from a terminal or a script.

#include <QCoreApplication>
#include <QStringList>

#include "cli/cli_app.h"
#include "cli/signal_watcher.h"

int main(int argc, char* argv[])
{
    // First, so that every thread started later inherits the blocked signals.
    SignalWatcher interrupts;
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    CliContext context;
    context.interrupts = &interrupts;
    return runCli(args, context);
}
