#pragma once
// The machine's serial ports as the layers above the session see them: the
// serial layer's list in Qt's text type, so that a tool choosing a port needs
// nothing of the link below.

#include <QString>

#include <string>
#include <vector>

struct SerialPortEntry {
    QString device; // "/dev/serial/by-id/usb-...-if00" where there is one, else "/dev/ttyUSB0"
    QString hwid;   // "USB VID:PID=0D28:0204 SER=... LOCATION=1-1.2:1.0", or "n/a"
};

// Each serial port once, in the order of the kernel's device names, under
// its stable /dev/serial/by-id name where it has one. The roots are
// parameters so that a fake tree can stand in for the system's.
std::vector<SerialPortEntry> serialPortList(const std::string& sysTtyRoot = "/sys/class/tty",
                                            const std::string& devRoot = "/dev");

// Whether a port name is a network port's address ("rfc2217://host:port",
// "socket://host:port"), which names no device on this machine.
bool isNetworkPort(const QString& port);
// Why a network port's address cannot be used, or empty when it can.
QString networkPortAddressError(const QString& port);
