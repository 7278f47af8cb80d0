// Port enumeration from sysfs (Linux): the machine's serial ports with the
// hardware id of the USB ones, each under its stable by-id name where udev
// made one. Kept apart from the port's I/O, which never needs it.

#include "phy/serial_port.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readFirstLine(const fs::path& p)
{
    std::ifstream in(p);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

std::optional<unsigned> readHexId(const fs::path& p)
{
    const auto text = readFirstLine(p);
    if (!text || text->empty() || text->size() > 4)
        return std::nullopt;
    unsigned v = 0;
    for (char c : *text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

// Walks up the device chain to the USB device (the folder with idVendor); the
// folder just below it on the chain is the interface ("1-1.2:1.0").
std::optional<std::string> usbHardwareId(const fs::path& devicePath)
{
    std::error_code ec;
    fs::path cur = devicePath;
    fs::path below;
    for (int depth = 0; depth < 32 && !cur.empty() && cur != cur.root_path(); ++depth) {
        if (fs::exists(cur / "idVendor", ec) && fs::exists(cur / "idProduct", ec)) {
            const auto vid = readHexId(cur / "idVendor");
            const auto pid = readHexId(cur / "idProduct");
            if (!vid || !pid)
                return std::nullopt;
            char ids[32];
            std::snprintf(ids, sizeof ids, "%04X:%04X", *vid, *pid);
            std::string hwid = std::string("USB VID:PID=") + ids;
            if (const auto ser = readFirstLine(cur / "serial"))
                hwid += " SER=" + *ser;
            std::string location = cur.filename().string();
            const std::string iface = below.filename().string();
            const auto colon = iface.rfind(':');
            if (colon != std::string::npos)
                location += ":" + iface.substr(colon + 1);
            hwid += " LOCATION=" + location;
            return hwid;
        }
        below = cur;
        cur = cur.parent_path();
    }
    return std::nullopt;
}

} // namespace

std::vector<SerialPortInfo> listSerialPorts(const std::string& sysTtyRoot, const std::string& devRoot)
{
    std::vector<SerialPortInfo> ports;
    std::error_code itEc;
    for (fs::directory_iterator it(sysTtyRoot, itEc), end; !itEc && it != end; it.increment(itEc)) {
        std::error_code ec;
        const fs::path entry = it->path();
        const fs::path deviceLink = entry / "device";
        // Virtual terminals and pseudo-terminals have no device behind them.
        if (!fs::exists(deviceLink, ec))
            continue;
        const fs::path devicePath = fs::canonical(deviceLink, ec);
        if (ec)
            continue;
        const fs::path subsystem = fs::canonical(devicePath / "subsystem", ec);
        // The 8250 driver registers ports for every legacy address, present or
        // not; like other serial libraries we leave those platform ports out.
        if (!ec && subsystem.filename() == "platform")
            continue;
        const fs::path node = fs::path(devRoot) / entry.filename();
        if (!fs::exists(node, ec))
            continue;
        ports.push_back({node.string(), usbHardwareId(devicePath).value_or("n/a")});
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.device < b.device; });

    // udev names each USB device again under serial/by-id (from the board's
    // own serial number, so it stays when the board is plugged elsewhere) and
    // serial/by-path, and rules may add links of their own: each device is
    // listed once, under its by-id name where it has one.
    std::map<fs::path, std::string> byIdName; // device node -> by-id link
    std::vector<fs::path> byIdLinks;
    std::error_code dirEc;
    for (fs::directory_iterator it(fs::path(devRoot) / "serial" / "by-id", dirEc), end; !dirEc && it != end;
         it.increment(dirEc)) {
        std::error_code ec;
        if (it->is_symlink(ec))
            byIdLinks.push_back(it->path());
    }
    std::sort(byIdLinks.begin(), byIdLinks.end()); // the same choice every time
    for (const auto& link : byIdLinks) {
        std::error_code ec;
        const fs::path target = fs::canonical(link, ec);
        if (!ec)
            byIdName.emplace(target, link.string());
    }
    for (auto& p : ports) {
        std::error_code ec;
        const fs::path node = fs::canonical(p.device, ec);
        if (ec)
            continue;
        const auto found = byIdName.find(node);
        if (found != byIdName.end())
            p.device = found->second;
    }
    return ports;
}
