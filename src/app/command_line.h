#pragma once
// The window program's few options of its own. Every other argument goes to
// Qt unchanged and in its order (-platform offscreen, -style Fusion, ...), so
// a command line without these options starts the program as before.

#include <QString>

#include <vector>

#include "common/option_table.h"

class MainWindow;

struct CommandLine {
    enum class Action { Run, Help, Version, Error };

    Action action = Action::Run;
    // --port PATH: the port the port dialog opens with; empty when not given.
    QString port;
    // Action::Error: what was wrong, for standard error.
    QString error;
    // The program name and every argument that is not ours, then a null
    // pointer: what QApplication gets. Points into the caller's argv.
    std::vector<char*> qtArgv;

    int qtArgc() const { return static_cast<int>(qtArgv.size()) - 1; }
};

// --port, --help and --version; the help's option list is made from it.
const opts::Table& windowOptions();

CommandLine parseCommandLine(int argc, char* argv[]);

// "bkl52x <project version>"
QString versionText();
QString usageText();

// Help, version or a usage error: prints what it should and returns the exit
// code; for Action::Run returns -1 and prints nothing. Needs no display.
int answerWithoutWindow(const CommandLine& commandLine);

// What the options ask of the window once it is built: the chosen port.
void applyCommandLine(const CommandLine& commandLine, MainWindow& window);
