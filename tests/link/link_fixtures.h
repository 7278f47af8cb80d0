#pragma once
// Helpers shared by the link tests: waiting for a condition, reading what the
// link produced, a fake sysfs tree, and the threads and descriptors of the process.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <unistd.h>

#include "common/debug_sink.h"
#include "mw/frame_protocol.h"
#include "phy/io_control.h"
#include "mw/system_mod.h"

namespace linktest {

// An IO-control answer as text, for comparisons and failure messages.
inline QString describe(const IOControlValue& v)
{
    struct Text {
        QString operator()(std::monostate) const { return "none"; }
        QString operator()(bool b) const { return b ? "true" : "false"; }
        QString operator()(long long i) const { return "int " + QString::number(i); }
        QString operator()(double d) const { return "double " + QString::number(d); }
        QString operator()(const std::string& s) const { return "'" + QString::fromStdString(s) + "'"; }
        QString operator()(const std::vector<std::string>& l) const
        {
            QStringList out;
            for (const auto& s : l)
                out << QString::fromStdString(s);
            return "[" + out.join(", ") + "]";
        }
    };
    return std::visit(Text{}, v);
}

using namespace std::chrono_literals;

// Polls pred until it holds or the timeout passes; returns its last result.
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = 3000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The next parsed reply of the middleware queue, waiting for it.
inline std::optional<ParsedReply> takeReply(System_Mod& sys, std::chrono::milliseconds timeout = 3000ms)
{
    std::optional<ParsedReply> out;
    waitUntil(
        [&] {
            const auto r = sys.SYS_MOD_Data_Read();
            if (const auto* p = std::get_if<ParsedReply>(&r))
                out = *p;
            return out.has_value();
        },
        timeout);
    return out;
}

inline std::vector<std::uint8_t> bytesOf(const Frame& f)
{
    return std::vector<std::uint8_t>(f.begin(), f.end());
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A frame as the UART receive thread's cutter passes it on, with the verdict
// on its own CRC: what a test puts straight into the transport queue.
inline ReceivedFrame asCut(const Frame& f)
{
    return ReceivedFrame{f, frameCrcMatches(f)};
}

// Frame from its hexadecimal text "AD FF 05 ...".
inline Frame frameFromHex(const QString& hex)
{
    Frame f{};
    const auto parts = hex.split(' ', Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size() && i < static_cast<int>(f.size()); ++i)
        f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(parts[i].toUInt(nullptr, 16));
    return f;
}

inline int threadCount()
{
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Threads of the process with this name (pthread_setname_np), e.g. "uart-rx".
inline int threadsNamed(const std::string& name)
{
    int n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++n;
    }
    return n;
}

// Times the threads of this name have gone to sleep and been woken
// (voluntary context switches, summed over them).
inline long long wakeUpsOf(const std::string& name)
{
    long long n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name)
            continue;
        std::ifstream status(it->path() / "status");
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                n += std::stoll(line.substr(line.find(':') + 1));
    }
    return n;
}

// Open file descriptors of the process.
inline int fdCount()
{
    int n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

// Keeps what a link writes to its debug sink, for tests that look there for
// the reason of a failure the link turned into a result. Declare it after the
// object that owns the sink: it is switched off again before it goes.
class SinkCapture {
public:
    explicit SinkCapture(DebugSink& sink) : m_sink(sink), m_file(std::tmpfile())
    {
        m_sink.setOutput(m_file);
    }
    ~SinkCapture()
    {
        m_sink.setOutput(nullptr);
        if (m_file)
            std::fclose(m_file);
    }
    SinkCapture(const SinkCapture&) = delete;
    SinkCapture& operator=(const SinkCapture&) = delete;
    bool ok() const { return m_file != nullptr; }
    // Every line so far: the sink flushes each one as it writes it.
    QStringList lines() const
    {
        std::string text;
        char buf[4096];
        off_t at = 0;
        ssize_t n = 0;
        while (m_file && (n = ::pread(fileno(m_file), buf, sizeof buf, at)) > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        return QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
    }
    // The lines that begin with prefix.
    QStringList linesStartingWith(const QString& prefix) const
    {
        QStringList out;
        for (const QString& line : lines())
            if (line.startsWith(prefix))
                out << line;
        return out;
    }

private:
    DebugSink& m_sink;
    std::FILE* m_file;
};

// A small /sys/class/tty + /dev tree under root.
class FakeSysfs {
public:
    explicit FakeSysfs(const std::string& root) : m_root(root)
    {
        std::filesystem::create_directories(ttyRoot());
        std::filesystem::create_directories(devRoot());
        for (const char* bus : {"usb", "usb-serial", "pnp", "platform"})
            std::filesystem::create_directories(m_root + "/sys/bus/" + bus);
    }
    std::string ttyRoot() const { return m_root + "/sys/class/tty"; }
    std::string devRoot() const { return m_root + "/dev"; }

    // devicePath relative to sys/devices; subsystem one of the buses above, or
    // empty for none; the tty entry links to it as "device".
    void addTty(const std::string& name, const std::string& devicePath, const std::string& subsystem,
                bool withNode = true)
    {
        namespace fs = std::filesystem;
        const fs::path dev = fs::path(m_root) / "sys/devices" / devicePath;
        fs::create_directories(dev);
        if (!subsystem.empty() && !fs::exists(dev / "subsystem"))
            fs::create_directory_symlink(fs::path(m_root) / "sys/bus" / subsystem, dev / "subsystem");
        const fs::path entry = fs::path(ttyRoot()) / name;
        fs::create_directories(entry);
        if (!devicePath.empty())
            fs::create_directory_symlink(dev, entry / "device");
        if (withNode)
            writeFile(fs::path(devRoot()) / name, "");
    }
    // A virtual terminal: a class entry without a device.
    void addVirtualTty(const std::string& name)
    {
        std::filesystem::create_directories(std::filesystem::path(ttyRoot()) / name);
        writeFile(std::filesystem::path(devRoot()) / name, "");
    }
    void addUsbDevice(const std::string& devicePath, const std::string& vid, const std::string& pid,
                      const std::optional<std::string>& serial)
    {
        namespace fs = std::filesystem;
        const fs::path dev = fs::path(m_root) / "sys/devices" / devicePath;
        fs::create_directories(dev);
        writeFile(dev / "idVendor", vid + "\n");
        writeFile(dev / "idProduct", pid + "\n");
        if (serial)
            writeFile(dev / "serial", *serial + "\n");
    }
    void addDevLink(const std::string& linkRelative, const std::string& target)
    {
        namespace fs = std::filesystem;
        const fs::path link = fs::path(devRoot()) / linkRelative;
        fs::create_directories(link.parent_path());
        fs::create_symlink(target, link);
    }

private:
    static void writeFile(const std::filesystem::path& p, const std::string& text)
    {
        std::ofstream(p) << text;
    }
    std::string m_root;
};

} // namespace linktest
