#pragma once
// Which port to open when the command line names none: the one attached
// controller board, found by its hardware id.

#include <QString>

#include <vector>

#include "session/port_list.h"

// Whether a port's hardware id names the controller board (USB VID:PID=0D28:0204).
bool isControllerBoard(const SerialPortEntry& port);

// The port of the one controller board among `ports`. With none or several
// it throws CliError: ExitPort when none is attached, ExitUsage when several
// are (the user must name one); the message lists what was found.
QString chooseControllerPort(const std::vector<SerialPortEntry>& ports);
