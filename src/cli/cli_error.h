#pragma once
// How a command of bkl52x-cli ends when it cannot go on: the exit status the
// program leaves with and the message it prints. Thrown inside the tool only;
// runCli() turns it into output and the exit status.

#include <QString>

enum CliExitStatus : int {
    ExitOk = 0,
    ExitDevice = 1, // the device answered wrongly or not at all
    ExitUsage = 2,  // bad command line, name, value, profile or script: nothing sent
    ExitPort = 3,   // the port could not be opened (or its server takes no requests)
};

struct CliError {
    enum class Kind {
        Usage,
        Port,
        NoReply,
        BadReply,     // CRC mismatch or a reply that reports failure
        Mismatch,     // read-back or expect differs
        NoDevice,     // no or an unknown chip behind the board
        ConnectionLost,
        Refused,      // the program that serves the port takes no requests now
        Interrupted,
    };

    Kind kind;
    QString message;
    int status;

    // Whether the link can still be used after this error (a load goes on
    // with its next register, a monitor with its next poll).
    bool linkUsable() const
    {
        return kind != Kind::ConnectionLost && kind != Kind::Interrupted && kind != Kind::Refused;
    }

    static CliError usage(const QString& m) { return {Kind::Usage, m, ExitUsage}; }
    static CliError device(Kind k, const QString& m) { return {k, m, ExitDevice}; }
};
