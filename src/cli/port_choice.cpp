/*
 * Picks the serial port to use when none is named, telling the controller board from other ports
 * by how the hardware id begins.
 */
#include "cli/port_choice.h"

#include <QStringList>

#include <algorithm>

#include "cli/cli_error.h"
#include "session/connection_session.h"

// A prefix match, so whatever follows the id in hwid does not matter; a port with an empty hwid is
// not a board.
bool isControllerBoard(const SerialPortEntry& port)
{
    return port.hwid.startsWith(QLatin1String(ConnectionSession::Tarvik_ID));
}

QString chooseControllerPort(const std::vector<SerialPortEntry>& ports)
{
    QStringList boards;
    QStringList others;
    for (const auto& p : ports) {
        const QString entry = QStringLiteral("%1 (%2)").arg(p.device, p.hwid);
        (isControllerBoard(p) ? boards : others) << entry;
    }
    // The count shows that exactly one port matches, and find_if applies the same test, so its
    // result can be dereferenced.
    if (boards.size() == 1)
        return std::find_if(ports.begin(), ports.end(), isControllerBoard)->device;
    if (boards.isEmpty()) {
        const QString seen = others.isEmpty() ? QStringLiteral("no serial ports at all")
                                              : QStringLiteral("serial ports found: ") + others.join(QLatin1String(", "));
        throw CliError{CliError::Kind::Port,
                       QStringLiteral("no controller board (%1) is attached; %2. Name a port with --port PATH.")
                           .arg(QLatin1String(ConnectionSession::Tarvik_ID), seen),
                       ExitPort};
    }
    throw CliError::usage(QStringLiteral("%1 controller boards are attached: %2. Choose one with --port PATH.")
                              .arg(boards.size())
                              .arg(boards.join(QLatin1String(", "))));
}
