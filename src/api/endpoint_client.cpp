/*
 * Talks to a local server over a Unix socket, with one JSON object per line in each direction.
 * connectTo() comes first and returns its failures as text; later failures are thrown as
 * ClientError. call() sends a request and then loops: readSome() fills m_buffer, takeLine() cuts
 * lines from it, and sortLine() queues events and hands back the rest as possible answers.
 * nextEvent() reads through the same buffer and queue, so events that arrive during a call are not
 * lost to it.
 */
#include "api/endpoint_client.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace endpoint {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the cancel check.
constexpr std::chrono::milliseconds kSlice{50};

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// A member of an object, or nullptr (no such member, or v no object).
const json::Value* memberOf(const json::Value* v, const char* key)
{
    return v ? v->find(key) : nullptr;
}

// A missing member or one of another type gives an empty string, so callers need no check of their
// own.
QString stringOf(const json::Value* v)
{
    return v && v->isString() ? QString::fromStdString(v->text()) : QString();
}

bool boolOf(const json::Value* v)
{
    return v && v->isBool() && v->asBool();
}

// An integer the server wrote, or fallback for anything else.
int intOf(const json::Value* v, int fallback)
{
    const auto n = v && v->isNumber() ? v->integer(INT_MIN, INT_MAX) : std::nullopt;
    return n ? static_cast<int>(*n) : fallback;
}

// Time for one poll(), held between 0 and one slice: 120 ms left gives 50, 30 ms gives 30, and a
// deadline already past gives 0, which makes poll() return at once.
int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kSlice.count()));
}

} // namespace

Client::~Client()
{
    close();
}

// The buffer is emptied so that half a line from this connection cannot join the first line of the
// next. Queued events stay, and nextEvent() still hands them out after the connection is gone.
void Client::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
}

QString Client::connectTo(const QString& path, std::chrono::milliseconds timeout)
{
    close();
    m_events.clear();
    m_path = path;
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A name that fills sun_path completely is refused too, because the ending zero needs a byte.
    // That zero comes from the zeroed addr.
    if (name.isEmpty() || static_cast<std::size_t>(name.size()) >= sizeof addr.sun_path)
        return QStringLiteral("the socket path is empty or too long");
    std::memcpy(addr.sun_path, name.constData(), static_cast<std::size_t>(name.size()));

    // Non-blocking, so that later sends and reads return EAGAIN and the waiting happens in poll(),
    // where the deadline applies.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errnoText(errno);
    // A Unix socket connects at once or not at all; EAGAIN means the server's
    // backlog is full for now.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            break;
        const int e = errno;
        if (e == EINTR)
            continue;
        // With a timeout of 0 there is one attempt. Once the deadline has passed, EAGAIN falls
        // through and is reported like other errors.
        if (e == EAGAIN && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        ::close(fd);
        return e == ECONNREFUSED ? QStringLiteral("nothing accepts connections there") : errnoText(e);
    }
    // Our own server only: another user's socket could answer anything.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
        const int e = errno;
        ::close(fd);
        return errnoText(e);
    }
    if (peer.uid != ::getuid()) {
        ::close(fd);
        return QStringLiteral("the server runs as another user (uid %1)").arg(peer.uid);
    }
    // Stored only after the owner check, so a refused server leaves the client unconnected.
    m_fd = fd;
    return {};
}

// Does not return, and callers rely on that. The three codes listed close the connection first,
// because its stream may be broken or stopped in mid-message; a cancelled wait or an error
// answered by the server is thrown directly and keeps the connection.
void Client::fail(int code, const QString& message)
{
    if (code == ConnectionClosed || code == TimedOut || code == BadAnswer)
        close();
    throw ClientError{code, message};
}

void Client::trace(const char* direction, const QByteArray& line)
{
    if (!m_trace)
        return;
    std::fprintf(m_trace, "%s %s\n", direction, line.constData());
    // Flushed per line so that the trace is current even if the program then hangs or crashes.
    std::fflush(m_trace);
}

void Client::sendLine(const QByteArray& line, Clock::time_point deadline)
{
    trace("->", line);
    const QByteArray bytes = line + '\n';
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished server
        // into an error here instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The socket's buffer is full. The deadline is checked only in this case, so a request
        // that fits at once goes out even with a timeout of 0.
        if (n < 0 && errno == EAGAIN) {
            if (Clock::now() >= deadline)
                fail(TimedOut, QStringLiteral("the server takes no more requests"));
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, msUntil(deadline));
            continue;
        }
        fail(ConnectionClosed, QStringLiteral("the connection to the server ended (%1)").arg(errnoText(errno)));
    }
}

// Returns true as soon as some bytes were added to m_buffer, which may be part of a line or
// several lines, and false at the deadline. Cancelling and a lost connection throw.
bool Client::readSome(Clock::time_point deadline)
{
    for (;;) {
        // Checked before each slice, so a cancel is noticed within about 50 ms. The connection
        // stays open.
        if (m_cancel && m_cancel())
            throw ClientError{Cancelled, QStringLiteral("cancelled")};
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, msUntil(deadline));
        if (ready < 0 && errno != EINTR)
            fail(ConnectionClosed, QStringLiteral("the connection to the server failed (%1)").arg(errnoText(errno)));
        if (ready > 0) {
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                m_buffer.append(chunk, static_cast<int>(n));
                return true;
            }
            if (n == 0)
                fail(ConnectionClosed, QStringLiteral("the server closed the connection"));
            if (errno != EINTR && errno != EAGAIN)
                fail(ConnectionClosed, QStringLiteral("the connection to the server failed (%1)").arg(errnoText(errno)));
        }
        // Checked after the poll, so bytes that have already arrived are read even when the
        // deadline is past.
        if (Clock::now() >= deadline)
            return false;
    }
}

std::optional<QByteArray> Client::takeLine()
{
    const int end = m_buffer.indexOf('\n');
    if (end < 0) {
        // Limits what an unfinished line may pile up in memory while no line end comes.
        if (m_buffer.size() > MaxLineBytes)
            fail(BadAnswer, QStringLiteral("the server sent a line of more than %1 bytes").arg(MaxLineBytes));
        return std::nullopt;
    }
    // Removes one line with its end and keeps the rest: "ab\r\ncd" gives "ab" and leaves "cd" for
    // the next read to complete.
    QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Nothing is returned for a line that needs no further handling: a blank one, or a message with a
// method and no id. Of those messages only events are queued; others are dropped.
std::optional<json::Value> Client::sortLine(const QByteArray& line)
{
    if (line.trimmed().isEmpty())
        return std::nullopt;
    trace("<-", line);
    auto doc = json::parse(line.constData(), static_cast<std::size_t>(line.size()));
    if (!doc || !doc->isObject())
        fail(BadAnswer, QStringLiteral("the server sent a line that is no JSON object"));
    if (doc->find("method") && !doc->find("id")) {
        const json::Value* method = doc->find("method");
        if (method->isString() && method->text() == "event") {
            // Kept for nextEvent(); a client that never takes them keeps the latest.
            if (m_events.size() >= MaxQueuedEvents)
                m_events.pop_front();
            const json::Value* params = doc->find("params");
            // Missing or odd params become an empty object, so what nextEvent() returns is an
            // object in either case.
            m_events.push_back(params && params->isObject() ? *params : json::Value::object());
        }
        return std::nullopt;
    }
    return doc;
}

json::Value Client::call(const std::string& method, const json::Value& params, std::chrono::milliseconds timeout)
{
    if (m_fd < 0)
        throw ClientError{ConnectionClosed, QStringLiteral("not connected to the server")};
    // One deadline covers both sending and waiting, so a slow send leaves less time for the
    // answer.
    const auto deadline = Clock::now() + timeout;
    const long long id = m_nextId++;
    json::Value request = json::Value::object();
    request.insert("id", id);
    request.insert("jsonrpc", "2.0");
    request.insert("method", method);
    request.insert("params", params.isNull() ? json::Value::object() : params);
    sendLine(QByteArray::fromStdString(request.dump()), deadline);
    for (;;) {
        // Uses up the buffered lines before reading again. One read can bring an event and the
        // answer together, and waiting then would be for data already here.
        while (const auto line = takeLine()) {
            const auto response = sortLine(*line);
            if (!response)
                continue;
            // The server answers in order, its id as we wrote it; an error
            // about a line it could not read carries a null id.
            const json::Value* rid = response->find("id");
            // The range from id to id accepts just this request's number. If call 7 was cancelled,
            // its late answer is skipped while call 8 waits.
            if (!rid || !(rid->isNull() || (rid->isNumber() && rid->integer(id, id))))
                continue;
            if (const json::Value* e = response->find("error")) {
                // Thrown without fail(), so the connection remains usable after a refused request.
                // An error with no usable code is given BadAnswer.
                throw ClientError{intOf(memberOf(e, "code"), BadAnswer), stringOf(memberOf(e, "message"))};
            }
            const json::Value* result = response->find("result");
            if (!result)
                fail(BadAnswer, QStringLiteral("the server's answer holds neither a result nor an error"));
            return *result;
        }
        if (!readSome(deadline))
            fail(TimedOut, QStringLiteral("no answer from the server within %1 ms").arg(timeout.count()));
    }
}

// Only an answer that is no object fails. Missing or mistyped members turn into false, empty text
// or 0 clients.
ServerStatus Client::status(std::chrono::milliseconds timeout)
{
    const json::Value v = call("status", json::Value::object(), timeout);
    if (!v.isObject())
        fail(BadAnswer, QStringLiteral("the server's status is no object"));
    ServerStatus s;
    s.connected = boolOf(v.find("connected"));
    s.port = stringOf(v.find("port"));
    s.chip = stringOf(v.find("chip"));
    s.firmware = stringOf(v.find("firmware"));
    s.server = stringOf(v.find("server"));
    s.genericMode = boolOf(v.find("generic_mode"));
    s.clients = intOf(v.find("clients"), 0);
    return s;
}

// Gives the oldest queued event first, including those received during call(). Returns nothing on
// a timeout or when not connected, but throws if the connection ends or the wait is cancelled.
std::optional<json::Value> Client::nextEvent(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!m_events.empty()) {
            json::Value e = std::move(m_events.front());
            m_events.pop_front();
            return e;
        }
        if (m_fd < 0)
            return std::nullopt;
        // No request is waiting here: a stray answer is dropped.
        while (const auto line = takeLine())
            sortLine(*line);
        // Those lines may have held an event; it is returned on the next pass without waiting for
        // more data.
        if (!m_events.empty())
            continue;
        if (!readSome(deadline))
            return std::nullopt;
    }
}

} // namespace endpoint
