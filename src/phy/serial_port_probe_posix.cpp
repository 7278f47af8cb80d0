// What the system tells about a device node without opening it (Linux
// sysfs and procfs): whether it is a terminal, and which process holds it.
// The POSIX port's open() asks both before it touches the device.

#include "phy/serial_port.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The multiplexer of Unix98 pseudo-terminals (/dev/ptmx and /dev/pts/ptmx):
// every master descriptor is one of it.
const dev_t kPtmx = makedev(5, 2);

// The index of the pseudo-terminal whose slave device is rdev (/dev/pts/N).
std::optional<int> ptySlaveIndex(dev_t rdev)
{
    // Unix98 slaves: majors 136 to 143, 256 terminals each.
    const unsigned int m = major(rdev);
    if (m < 136 || m > 143)
        return std::nullopt;
    return static_cast<int>((m - 136) * 256 + minor(rdev));
}

// The index of the pseudo-terminal a master descriptor serves, from its
// fdinfo ("tty-index:"); nullopt when not told.
std::optional<int> ptyMasterIndex(const std::string& fdinfoPath)
{
    std::ifstream info(fdinfoPath);
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("tty-index:", 0) == 0)
            return std::atoi(line.c_str() + 10);
    }
    return std::nullopt;
}

} // namespace

std::optional<long> portHolder(unsigned long long fileSystem, unsigned long long inode, unsigned long long rdev,
                               const std::string& procRoot)
{
    // Lines "1: FLOCK  ADVISORY  WRITE 1234 00:1a:3 0 EOF", the device of the
    // file system in hexadecimal and the inode in decimal; "1: -> FLOCK ..."
    // are waiters, not holders.
    {
        char wanted[64];
        std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(fileSystem), minor(fileSystem), inode);
        std::ifstream locks(procRoot + "/locks");
        std::string line;
        while (std::getline(locks, line)) {
            std::istringstream fields(line);
            std::string number, kind, mode, access, file;
            long pid = 0;
            if (!(fields >> number >> kind) || kind == "->")
                continue;
            if (fields >> mode >> access >> pid >> file && pid > 0 && file == wanted)
                return pid;
        }
    }
    // No lock: a program that only set TIOCEXCL. Name it when it is the one
    // other process with the terminal open.
    const std::optional<int> ptyIndex = ptySlaveIndex(rdev);
    std::optional<long> found;
    const long self = static_cast<long>(::getpid());
    DIR* procDir = ::opendir(procRoot.c_str());
    if (!procDir)
        return std::nullopt;
    while (const dirent* entry = ::readdir(procDir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const std::string fdPath = procRoot + "/" + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdPath.c_str());
        if (!fds)
            continue; // another user's process, or gone
        bool holds = false;
        bool otherEnd = false;
        while (const dirent* fdEntry = ::readdir(fds)) {
            struct stat st {};
            if (fdEntry->d_name[0] == '.' || ::stat((fdPath + "/" + fdEntry->d_name).c_str(), &st) != 0 ||
                !S_ISCHR(st.st_mode))
                continue;
            holds = holds || st.st_rdev == rdev;
            otherEnd = otherEnd ||
                (ptyIndex && st.st_rdev == kPtmx &&
                 ptyMasterIndex(procRoot + "/" + entry->d_name + "/fdinfo/" + fdEntry->d_name) == ptyIndex);
        }
        ::closedir(fds);
        // The process at the other end of a pseudo-terminal (a simulated
        // board, a terminal emulator) keeps the slave open for its own use:
        // it is the line, not a program holding the port.
        if (holds && !otherEnd) {
            if (found) {
                found.reset(); // several: which one is not known
                break;
            }
            found = pid;
        }
    }
    ::closedir(procDir);
    return found;
}
std::optional<bool> isTerminalDevice(unsigned devMajor, unsigned devMinor, const std::string& sysRoot,
                                     const std::string& procRoot)
{
    std::error_code ec;
    const std::string number = std::to_string(devMajor) + ":" + std::to_string(devMinor);
    const fs::path entry = fs::path(sysRoot) / "dev/char" / number;
    if (fs::exists(entry, ec)) {
        const fs::path subsystem = fs::canonical(entry / "subsystem", ec);
        if (!ec)
            return subsystem.filename() == "tty";
    }
    // Lines "driver  /dev/name  major  minor-or-range  type".
    std::ifstream drivers(fs::path(procRoot) / "tty/drivers");
    if (!drivers)
        return std::nullopt;
    std::string line;
    while (std::getline(drivers, line)) {
        std::istringstream fields(line);
        std::string driver, node, range;
        unsigned driverMajor = 0;
        if (!(fields >> driver >> node >> driverMajor >> range) || driverMajor != devMajor)
            continue;
        unsigned first = 0, last = 0;
        const auto dash = range.find('-');
        try {
            first = static_cast<unsigned>(std::stoul(range.substr(0, dash)));
            last = dash == std::string::npos ? first : static_cast<unsigned>(std::stoul(range.substr(dash + 1)));
        } catch (const std::logic_error&) {
            // std::invalid_argument or std::out_of_range: no minor numbers
            // here, so the line is not a terminal driver's.
            continue;
        }
        if (devMinor >= first && devMinor <= last)
            return true;
    }
    return false;
}
