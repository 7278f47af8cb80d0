#pragma once
// A plain client of the scripting endpoint's socket.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/json_value.h"

namespace apitest {

using namespace std::chrono_literals;

// A client of the endpoint that speaks it byte by byte, as any language would.
class Client {
public:
    // With connectNow false, only the socket is made: connect() later.
    explicit Client(const std::string& path, bool connectNow = true) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connectNow)
            connect();
    }
    bool connect()
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        m_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        m_connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        return m_connected;
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_connected; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

    bool send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next line from the server (without '\n'), nullopt when none came
    // within the timeout or the server closed the connection.
    std::optional<std::string> line(std::chrono::milliseconds timeout = 5000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto nl = m_in.find('\n');
            if (nl != std::string::npos) {
                std::string out = m_in.substr(0, nl);
                m_in.erase(0, nl + 1);
                return out;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buf[65536];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) {
                m_closed = true;
                return std::nullopt;
            }
            m_in.append(buf, static_cast<std::size_t>(n));
        }
    }

    // The next message that is no event (events are kept for events()).
    std::optional<json::Value> message(std::chrono::milliseconds timeout = 5000ms)
    {
        for (;;) {
            const auto text = line(timeout);
            if (!text)
                return std::nullopt;
            auto v = json::parse(*text);
            if (!v)
                return json::Value("unparsable: " + *text);
            if (const json::Value* m = v->find("method"); m && m->text() == "event") {
                m_events.push_back(*v->find("params"));
                continue;
            }
            return v;
        }
    }

    // Sends a request and returns its response.
    std::optional<json::Value> call(const std::string& method, const std::string& params = "{}", int id = 1)
    {
        if (!send("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                  "\",\"params\":" + params + "}\n"))
            return std::nullopt;
        return message();
    }

    // An event, waiting for one when none is kept.
    std::optional<json::Value> event(std::chrono::milliseconds timeout = 3000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_events.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            const auto text = line(left);
            if (!text)
                return std::nullopt;
            auto v = json::parse(*text);
            if (v && v->find("method") && v->find("method")->text() == "event")
                m_events.push_back(*v->find("params"));
        }
        json::Value e = m_events.front();
        m_events.erase(m_events.begin());
        return e;
    }

    // Whether the server closed the connection within the timeout.
    bool closedByServer(std::chrono::milliseconds timeout = 3000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_closed && std::chrono::steady_clock::now() < deadline)
            line(50ms);
        return m_closed;
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
    std::string m_in;
    std::vector<json::Value> m_events;
};

} // namespace apitest
