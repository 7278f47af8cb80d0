#pragma once
// ser2net exporting a terminal on the loopback interface, for the tests and
// the benchmark of network ports: one raw TCP port and one telnet port with
// RFC 2217, both on 127.0.0.1, from a YAML configuration written into a
// folder of its own. The program runs in the foreground as a child process
// and is ended by stop() or the destructor.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ser2nettest {

constexpr const char* kProgram = "/usr/sbin/ser2net";

inline bool installed()
{
    return ::access(kProgram, X_OK) == 0;
}

// A loopback port nobody listens on now (bound once, then freed).
inline int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Whether something listens on 127.0.0.1:port, from /proc/net/tcp: asking
// by connecting would make ser2net open the terminal.
inline bool listening(int port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (fields >> slot >> local >> remote >> state && local == want && state == "0A")
            return true;
    }
    return false;
}

class Ser2net {
public:
    // fast: tcp(nodelay) and chardelay false, as the shipped example
    // configuration; otherwise ser2net's defaults.
    explicit Ser2net(std::string device, bool fast = true) : m_device(std::move(device)), m_fast(fast)
    {
        makeFolder();
    }
    // The configuration of the file example, which exports /dev/bkl52x-board
    // as RFC 2217 on port 7520 and raw on 7521: device and free ports put in.
    Ser2net(std::string device, std::string example)
        : m_device(std::move(device)), m_fast(true), m_example(std::move(example))
    {
        makeFolder();
    }
    void makeFolder()
    {
        char folder[] = "/tmp/bkl52x-ser2net.XXXXXX";
        if (::mkdtemp(folder))
            m_folder = folder;
    }
    ~Ser2net()
    {
        stop();
        if (!m_folder.empty()) {
            for (const char* f : {"/ser2net.yaml", "/ser2net.log", "/ser2net.pid"})
                ::unlink((m_folder + f).c_str());
            ::rmdir(m_folder.c_str());
        }
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Starts ser2net and waits (at most 5 s) until both ports listen. A second
    // start after stop() uses the same ports.
    bool start()
    {
        if (m_pid > 0 || m_folder.empty())
            return m_pid > 0;
        if (m_rawPort == 0) {
            m_rawPort = freeLoopbackPort();
            m_telnetPort = freeLoopbackPort();
            if (m_rawPort == 0 || m_telnetPort == 0 || m_rawPort == m_telnetPort)
                return false;
        }
        writeConfig();
        const std::string config = m_folder + "/ser2net.yaml", log = m_folder + "/ser2net.log",
                          pid = m_folder + "/ser2net.pid";
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                           0600);
        ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // -n: stay in the foreground; -u: no UUCP lock files (a pseudo-terminal has none).
        const char* argv[] = {kProgram, "-n", "-u", "-c", config.c_str(), "-P", pid.c_str(), nullptr};
        pid_t child = -1;
        const int r = ::posix_spawn(&child, kProgram, &actions, nullptr, const_cast<char**>(argv), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        if (r != 0)
            return false;
        m_pid = child;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!(listening(m_rawPort) && listening(m_telnetPort))) {
            if (std::chrono::steady_clock::now() >= deadline || ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                stop();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Ends ser2net with the signal (SIGKILL: as a crash or a pulled server)
    // and waits until it is gone.
    void stop(int signal = SIGTERM)
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, signal);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    bool running() const { return m_pid > 0; }

    std::string rawUrl() const { return "socket://127.0.0.1:" + std::to_string(m_rawPort); }
    std::string rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(m_telnetPort); }
    std::string url(bool rfc2217) const { return rfc2217 ? rfc2217Url() : rawUrl(); }
    std::string log() const
    {
        std::ifstream in(m_folder + "/ser2net.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    void writeConfig()
    {
        if (!m_example.empty()) {
            std::ifstream in(m_example);
            std::stringstream text;
            text << in.rdbuf();
            std::string config = text.str();
            const std::pair<std::string, std::string> swaps[] = {{"/dev/bkl52x-board", m_device},
                                                                 {",7520", "," + std::to_string(m_telnetPort)},
                                                                 {",7521", "," + std::to_string(m_rawPort)}};
            for (const auto& [from, to] : swaps)
                for (auto at = config.find(from); at != std::string::npos; at = config.find(from, at + to.size()))
                    config.replace(at, from.size(), to);
            std::ofstream(m_folder + "/ser2net.yaml") << config;
            return;
        }
        const std::string tcp = m_fast ? "tcp(nodelay)" : "tcp";
        std::ofstream out(m_folder + "/ser2net.yaml");
        for (const auto& [alias, accepter, port] :
             {std::tuple<const char*, std::string, int>{"raw", tcp, m_rawPort},
              std::tuple<const char*, std::string, int>{"rfc2217", "telnet(rfc2217)," + tcp, m_telnetPort}}) {
            out << "connection: &" << alias << "\n"
                << "  accepter: " << accepter << ",127.0.0.1," << port << "\n"
                << "  connector: serialdev," << m_device << ",115200n81,local\n";
            if (m_fast)
                out << "  options:\n    chardelay: false\n";
        }
    }

    std::string m_device;
    bool m_fast;
    std::string m_example;
    std::string m_folder;
    int m_rawPort = 0;
    int m_telnetPort = 0;
    pid_t m_pid = -1;
};

} // namespace ser2nettest
