#include "api/endpoint_server.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "api/endpoint_path.h"
#include "model/register_class.h"

using endpoint::RpcError;

namespace {

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool fillAddress(sockaddr_un& addr, const QByteArray& path)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return true;
}

// Whether something accepts connections at path now.
bool socketLive(const sockaddr_un& addr)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return live;
}

} // namespace

EndpointServer::EndpointServer(EndpointProtocol& protocol) : m_protocol(protocol)
{
    m_poller.setWakeHook([this] { wakePoll(); });
}

EndpointServer::~EndpointServer()
{
    stop();
}

QString EndpointServer::start(const QString& path, bool checkFolder)
{
    if (m_listenFd >= 0)
        return QStringLiteral("already serving at %1").arg(m_path);
    if (checkFolder) {
        const QString why = endpoint::prepareFolder(QFileInfo(path).absolutePath());
        if (!why.isEmpty())
            return why;
    }
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un addr{};
    if (!fillAddress(addr, bytes))
        return QStringLiteral("%1: the path is too long for a socket").arg(path);

    struct stat st {};
    if (::lstat(bytes.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return QStringLiteral("%1 exists and is not a socket").arg(path);
        if (socketLive(addr))
            return QStringLiteral("%1 is already served by another program").arg(path);
        // Left by a server that ended without removing it.
        if (::unlink(bytes.constData()) != 0 && errno != ENOENT)
            return QStringLiteral("cannot replace the stale socket %1: %2").arg(path, errnoText());
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return QStringLiteral("cannot make a socket: %1").arg(errnoText());
    // The socket file takes the socket's mode at bind: no moment in which
    // another user could connect.
    ::fchmod(fd, 0600);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const QString why = errnoText();
        ::close(fd);
        return QStringLiteral("cannot make the socket %1: %2").arg(path, why);
    }
    ::chmod(bytes.constData(), 0600);
    if (::listen(fd, 16) != 0) {
        const QString why = errnoText();
        ::close(fd);
        ::unlink(bytes.constData());
        return QStringLiteral("cannot listen on %1: %2").arg(path, why);
    }
    if (::lstat(bytes.constData(), &st) == 0) {
        m_socketDev = st.st_dev;
        m_socketIno = st.st_ino;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        const QString why = errnoText();
        ::close(fd);
        ::unlink(bytes.constData());
        return QStringLiteral("cannot make a pipe: %1").arg(why);
    }
    m_wakeRead = pipeFds[0];
    m_wakeWrite = pipeFds[1];
    m_listenFd = fd;
    m_path = path;

    m_protocol.reset();
    m_protocol.setEventSink([this](unsigned kind, const std::string& line) { publish(kind, line); });
    m_poller.start([this] { pollLoop(); });
    m_server.start([this] { serveLoop(); });
    return {};
}

void EndpointServer::stop()
{
    if (m_listenFd < 0)
        return;
    m_protocol.setEventSink({});
    // A request waiting for its reply ends now (error 3).
    m_protocol.abort();
    m_server.stop();
    m_poller.stop();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const RpcError stopped{endpoint::NotConnected, "the server has stopped"};
        for (auto& [id, c] : m_clients) {
            // What is ready goes out where the client takes it at once: the
            // answers, the requests that will not be served now (error 3),
            // then the events (the last may say the link is gone).
            if (auto run = m_running.find(id); run != m_running.end())
                c.out += endpoint::errorLine(run->second.id, stopped);
            for (const Entry& entry : c.pending) {
                if (const auto* ready = std::get_if<std::string>(&entry))
                    c.out += *ready;
                else
                    c.out += endpoint::errorLine(std::get<endpoint::Request>(entry).id, stopped);
            }
            for (const std::string& e : c.events)
                c.out += e;
            if (!c.out.empty() && !c.gone->load())
                ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(c.fd);
        }
        m_clients.clear();
        m_running.clear();
    }
    ::close(m_listenFd);
    m_listenFd = -1;
    m_acceptPaused = false;
    // Removed only while it is still ours: a later server may have replaced it.
    const QByteArray bytes = QFile::encodeName(m_path);
    struct stat st {};
    if (::lstat(bytes.constData(), &st) == 0 && st.st_dev == m_socketDev && st.st_ino == m_socketIno)
        ::unlink(bytes.constData());
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
    m_wakeRead = m_wakeWrite = -1;
    m_clientCount.store(0);
    m_subscribedKinds.store(0);
    m_protocol.setClientCount(0);
    if (m_holderCount.exchange(0) != 0 && m_holderHook)
        m_holderHook(0);
}

void EndpointServer::wakePoll()
{
    if (m_wakeWrite >= 0) {
        const char b = 1;
        // A full pipe already wakes the poll.
        [[maybe_unused]] const auto n = ::write(m_wakeWrite, &b, 1);
    }
}

void EndpointServer::countChanged()
{
    const int n = static_cast<int>(m_clients.size());
    if (m_clientCount.exchange(n) == n)
        return;
    m_protocol.setClientCount(n);
    if (m_countHook)
        m_countHook(n);
}

void EndpointServer::holdersChanged()
{
    // A holder that closed its connection holds until what it sent is
    // carried out (it is dropped then): a server that ends with its last
    // holder does not cut its last requests short.
    int n = 0;
    for (const auto& [id, c] : m_clients)
        if (c.asked.holding)
            ++n;
    if (m_holderCount.exchange(n) != n && m_holderHook)
        m_holderHook(n);
}

void EndpointServer::updateKinds()
{
    unsigned kinds = 0;
    for (const auto& [id, c] : m_clients)
        if (!c.gone->load())
            kinds |= c.asked.subscribed;
    m_subscribedKinds.store(kinds);
}

void EndpointServer::publish(unsigned kind, const std::string& line)
{
    if ((m_subscribedKinds.load() & kind) == 0)
        return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (auto& [id, c] : m_clients) {
            if ((c.asked.subscribed & kind) == 0 || c.closing || c.gone->load())
                continue;
            if (c.events.size() >= kMaxQueuedEvents)
                c.events.pop_front();
            c.events.push_back(line);
        }
    }
    wakePoll();
}

void EndpointServer::acceptClients()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The newcomer stays in the queue: the socket is not polled
                // again (it would wake the poll at once, over and over) until
                // a client leaves or a while has passed.
                m_acceptPaused = true;
                m_acceptRetry = std::chrono::steady_clock::now() + kAcceptRetry;
            }
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        // Only this user's own programs reach the board; the socket's mode
        // already says so, the peer's credentials make sure.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        Client c;
        c.fd = fd;
        m_clients.emplace(m_nextId++, std::move(c));
        countChanged();
    }
}

void EndpointServer::takeLines(Client& c)
{
    // Lines become requests while the client has room for more; the rest
    // wait in its buffer, and it is not read from meanwhile.
    while (!c.closing && c.pending.size() < kMaxPendingRequests) {
        const auto nl = c.in.find('\n');
        if (nl == std::string::npos) {
            // A line of the longest length may still get its '\r\n'.
            const bool crPending = c.in.size() == endpoint::kMaxLineBytes + 1 && c.in.back() == '\r';
            if (c.in.size() > endpoint::kMaxLineBytes && !crPending) {
                c.pending.emplace_back(endpoint::errorLine(json::Value(), {endpoint::InvalidRequest, "line too long (more than 64 KiB)"}));
                c.closing = true;
                c.in.clear();
            }
            return;
        }
        std::size_t len = nl;
        if (len > 0 && c.in[len - 1] == '\r')
            --len;
        if (len > endpoint::kMaxLineBytes) {
            c.pending.emplace_back(endpoint::errorLine(json::Value(), {endpoint::InvalidRequest, "line too long (more than 64 KiB)"}));
            c.closing = true;
            c.in.clear();
            return;
        }
        const bool blank = std::all_of(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(len),
                                       [](char ch) { return ch == ' ' || ch == '\t'; });
        if (!blank) {
            auto parsed = endpoint::parseRequest(c.in.data(), len);
            if (auto* r = std::get_if<endpoint::Request>(&parsed)) {
                if (!r->notification)
                    c.pending.emplace_back(std::move(*r));
            } else {
                const auto& rejected = std::get<endpoint::Rejected>(parsed);
                c.pending.emplace_back(endpoint::errorLine(rejected.id, rejected.error));
            }
        }
        c.in.erase(0, nl + 1);
    }
}

bool EndpointServer::readFrom(std::uint64_t, Client& c)
{
    char buf[16384];
    // At most a line's worth per wake-up, so one client cannot keep the
    // thread to itself.
    for (std::size_t got = 0; got <= endpoint::kMaxLineBytes;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
            // The client has said all it will: its requests are still answered.
            c.eof = true;
            return true;
        }
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.in.append(buf, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
        takeLines(c);
        if (c.closing || c.pending.size() >= kMaxPendingRequests)
            break;
    }
    return true;
}

void EndpointServer::hangUp(Client& c)
{
    if (c.gone->exchange(true))
        return;
    c.eof = true;
    // What it sent before it closed waits in the socket (as much as the
    // socket holds): taken whole now, as the socket is polled no more.
    if (!c.closing) {
        char buf[16384];
        for (;;) {
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                c.in.append(buf, static_cast<std::size_t>(n));
            else if (!(n < 0 && errno == EINTR))
                break;
        }
    }
    c.out.clear();
    c.events.clear();
    updateKinds();
}

bool EndpointServer::writeTo(Client& c)
{
    while (c.out.size() < kOutputLow && !c.events.empty()) {
        c.out += c.events.front();
        c.events.pop_front();
    }
    while (!c.out.empty()) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.out.erase(0, static_cast<std::size_t>(n));
        if (c.out.size() < kOutputLow && !c.events.empty()) {
            c.out += c.events.front();
            c.events.pop_front();
        }
    }
    return true;
}

void EndpointServer::dropClient(std::map<std::uint64_t, Client>::iterator it)
{
    ::close(it->second.fd);
    m_clients.erase(it);
    // A descriptor is free again.
    m_acceptPaused = false;
    countChanged();
    updateKinds();
}

void EndpointServer::pollLoop()
{
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!m_poller.stopRequested()) {
        fds.clear();
        ids.clear();
        fds.push_back({m_wakeRead, POLLIN, 0});
        fds.push_back({m_acceptPaused ? -1 : m_listenFd, POLLIN, 0});
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            for (auto& [id, c] : m_clients) {
                // A client that closed is polled no more (its hang-up would
                // wake the poll at once, over and over).
                if (c.gone->load())
                    continue;
                short events = 0;
                if (!c.closing && !c.eof && c.pending.size() < kMaxPendingRequests && c.out.size() < kOutputHigh)
                    events |= POLLIN;
                if (!c.out.empty() || !c.events.empty())
                    events |= POLLOUT;
                fds.push_back({c.fd, events, 0});
                ids.push_back(id);
            }
        }
        int timeout = -1;
        if (m_acceptPaused) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_acceptRetry - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()) + 1);
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return;
        if (m_poller.stopRequested())
            return;
        if (fds[0].revents) {
            char drain[256];
            while (::read(m_wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (m_acceptPaused && std::chrono::steady_clock::now() >= m_acceptRetry)
            m_acceptPaused = false;
        if ((fds[1].revents & POLLIN) || (fds[1].fd < 0 && !m_acceptPaused))
            acceptClients();

        bool newWork = false;
        std::unique_lock<std::mutex> guard(m_mutex);
        std::size_t polled = 0;
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            const std::uint64_t id = it->first;
            Client& c = it->second;
            short rev = 0;
            if (polled < ids.size() && ids[polled] == id)
                rev = fds[2 + polled++].revents;
            const std::size_t before = c.pending.size();
            if (rev & POLLIN) {
                if (!readFrom(id, c))
                    hangUp(c);
            } else if (rev & (POLLHUP | POLLERR | POLLNVAL)) {
                hangUp(c);
            }
            // Lines left in the buffer become requests as the earlier ones are served.
            if (!c.in.empty())
                takeLines(c);
            // A half line at the end is no request.
            if (c.eof && c.in.find('\n') == std::string::npos)
                c.in.clear();
            if (c.pending.size() != before)
                newWork = true;
            if (c.gone->load()) {
                c.out.clear();
                c.events.clear();
            } else if (!writeTo(c)) {
                hangUp(c);
                c.out.clear();
                c.events.clear();
            }
            const bool done = (c.closing || c.eof) && c.out.empty() && c.events.empty() && c.pending.empty() &&
                              !c.busy && c.in.empty();
            auto next = std::next(it);
            if (done)
                dropClient(it);
            it = next;
        }
        holdersChanged();
        guard.unlock();
        if (newWork)
            m_server.wake();
    }
}

std::string EndpointServer::answer(std::uint64_t id, Entry& entry)
{
    if (auto* ready = std::get_if<std::string>(&entry))
        return std::move(*ready);
    const auto& request = std::get<endpoint::Request>(entry);
    endpoint::Command command;
    try {
        command = endpoint::checkParams(request);
    } catch (const RpcError& e) {
        m_protocol.noteRefused(request.method, e);
        return endpoint::errorLine(request.id, e);
    }
    if (command.method->forClient) {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_clients.find(id);
        if (it != m_clients.end()) {
            // A holder is counted by the socket thread, woken once this is answered.
            command.method->forClient(it->second.asked, command);
            updateKinds();
        }
        return endpoint::resultLine(request.id, json::Value(true));
    }
    // A client changed the simulated board: the flags and comparators are
    // read right after, not at the next interval.
    if (command.method->changesReports)
        m_pollNow = true;
    std::shared_ptr<std::atomic<bool>> gone;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_clients.find(id);
        gone = it != m_clients.end() ? it->second.gone : std::make_shared<std::atomic<bool>>(true);
    }
    m_running[id] = Running{request.id, m_protocol.begin(command, [gone] { return gone->load(); })};
    return runSlice(id);
}

std::string EndpointServer::runSlice(std::uint64_t id)
{
    auto it = m_running.find(id);
    if (it == m_running.end())
        return {};
    Running& run = it->second;
    std::string line;
    try {
        if (!m_protocol.runSlice(*run.job))
            return {};
        line = endpoint::resultLine(run.id, EndpointProtocol::result(*run.job));
    } catch (const RpcError& e) {
        line = endpoint::errorLine(run.id, e);
    } catch (const std::exception& e) {
        line = endpoint::errorLine(run.id, {endpoint::DeviceError, std::string("internal error: ") + e.what()});
    }
    m_running.erase(it);
    return line;
}

void EndpointServer::pollEvents()
{
    const unsigned kinds = m_subscribedKinds.load();
    endpoint::Command read;
    read.method = endpoint::Method::Read;
    // The window's own samples would flood its log: not logged.
    read.logged = false;
    if (kinds & endpoint::FaultEvents)
        read.registers.push_back(RegisterClass::Value::MDCR2);
    if (kinds & endpoint::AlsLevelEvents) {
        read.registers.push_back(RegisterClass::Value::CCFG);
        read.registers.push_back(RegisterClass::Value::CCFG2);
    }
    if (read.registers.empty())
        return;
    try {
        // The protocol turns what it reads into the events.
        m_protocol.serve(read);
    } catch (const RpcError&) {
        // No link, no board, or the window's generic mode: nothing to tell.
    }
}

void EndpointServer::serveLoop()
{
    using Clock = std::chrono::steady_clock;
    auto nextPoll = Clock::now();
    for (;;) {
        if (m_server.stopRequested())
            return;
        const std::chrono::milliseconds interval(m_eventPoll.load());
        const bool polling = interval.count() > 0 &&
                             (m_subscribedKinds.load() & (endpoint::FaultEvents | endpoint::AlsLevelEvents)) != 0;
        if (polling && (m_pollNow || Clock::now() >= nextPoll)) {
            m_pollNow = false;
            nextPoll = Clock::now() + interval;
            pollEvents();
        }

        std::uint64_t id = 0;
        Entry entry;
        bool found = false;
        bool continues = false; // a request served in slices goes on
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Requests whose client was dropped meanwhile are forgotten.
            for (auto run = m_running.begin(); run != m_running.end();)
                run = m_clients.count(run->first) ? std::next(run) : m_running.erase(run);
            // The next client after the one served last that has work: a
            // request going on, or one waiting.
            auto it = m_clients.upper_bound(m_turn);
            for (std::size_t n = 0; n < m_clients.size(); ++n, ++it) {
                if (it == m_clients.end())
                    it = m_clients.begin();
                Client& c = it->second;
                if (m_running.count(it->first)) {
                    id = it->first;
                    continues = found = true;
                } else if (!c.busy && !c.pending.empty()) {
                    id = it->first;
                    entry = std::move(c.pending.front());
                    c.pending.pop_front();
                    c.busy = true;
                    found = true;
                }
                if (found) {
                    m_turn = id;
                    break;
                }
            }
        }
        if (!found) {
            // A wake-up ends the wait as well.
            const auto wait = polling ? std::max(std::chrono::duration_cast<std::chrono::milliseconds>(nextPoll - Clock::now()),
                                                 std::chrono::milliseconds(1))
                                      : std::chrono::milliseconds(std::chrono::hours(1));
            if (!m_server.waitFor(wait))
                return;
            continue;
        }
        std::string line = continues ? runSlice(id) : answer(id, entry);
        if (m_running.count(id))
            continue; // its next slice comes after the other clients' turn
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            auto it = m_clients.find(id);
            if (it != m_clients.end()) {
                if (!it->second.gone->load())
                    it->second.out += line;
                it->second.busy = false;
            }
        }
        wakePoll();
    }
}
