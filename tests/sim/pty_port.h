/*
 * Encodes frames as byte arrays and carries them over a non-blocking descriptor, with poll()
 * supplying the waits. write() returns once the whole array is taken or an error ends it, while
 * read() collects up to a byte count against one deadline. The object owns the descriptor, so it
 * cannot be copied and closes it when destroyed.
 */
#pragma once
// The program's end of the simulated board's pseudo-terminal, reached with
// plain POSIX calls so the board is tested independently of our serial layer.

#include "mw/frame_protocol.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

inline QByteArray frameBytes(const Frame& f)
{
    return QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<int>(f.size()));
}

inline QByteArray frameBytes(int cmd, int len, int d0, int d1)
{
    return frameBytes(buildFrame(cmd, len, d0, d1));
}

class PtyPort {
public:
    // A failed open leaves -1 in m_fd, which isOpen() reports and the destructor skips. O_NOCTTY
    // keeps the port from becoming the process's controlling terminal.
    explicit PtyPort(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~PtyPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    bool write(const QByteArray& bytes)
    {
        int done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0) {
                // EAGAIN means the terminal has no room for now. The poll paces the retries, and
                // `done` keeps the place after a short write.
                if (errno == EAGAIN || errno == EINTR) {
                    pollfd p{m_fd, POLLOUT, 0};
                    ::poll(&p, 1, 100);
                    continue;
                }
                return false;
            }
            done += static_cast<int>(n);
        }
        return true;
    }

    // Reads until `count` bytes have come or `timeoutMs` has passed.
    QByteArray read(int count, int timeoutMs = 2000)
    {
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (out.size() < count) {
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0)
                break;
            pollfd p{m_fd, POLLIN, 0};
            // A timeout or an interrupted poll returns to the loop head, where the time left is
            // worked out anew.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            if (!(p.revents & POLLIN))
                break; // hang-up or error: nothing more will come
            char buf[256];
            // Asking for no more than is missing leaves later bytes in the terminal for the next
            // call.
            const ssize_t n = ::read(m_fd, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(count - out.size())));
            if (n <= 0)
                break;
            out.append(buf, static_cast<int>(n));
        }
        return out;
    }

    // Everything that arrives within `ms`.
    QByteArray readFor(int ms) { return read(1 << 20, ms); }

private:
    int m_fd;
};
