/*
 * Wraps the serial layer's port list and address parsing in Qt strings, so callers see neither
 * SerialPortInfo nor, from the address check, a thrown SerialError.
 */
#include "session/port_list.h"

#include "phy/serial_port.h"

std::vector<SerialPortEntry> serialPortList(const std::string& sysTtyRoot, const std::string& devRoot)
{
    std::vector<SerialPortEntry> out;
    for (const SerialPortInfo& p : listSerialPorts(sysTtyRoot, devRoot))
        out.push_back({QString::fromStdString(p.device), QString::fromStdString(p.hwid)});
    return out;
}

bool isNetworkPort(const QString& port)
{
    return isNetworkPortName(port.toStdString());
}

QString networkPortAddressError(const QString& port)
{
    try {
        // The parsed result is dropped; only whether it throws SerialError matters.
        parseNetworkPortName(port.toStdString());
    } catch (const SerialError& e) {
        return QString::fromStdString(e.reason());
    }
    return {};
}
