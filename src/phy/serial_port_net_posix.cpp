// Network ports behind the serial port interface (POSIX sockets): the address
// of a port, the connection with its time limit and socket options, the
// telnet negotiation and COM-PORT-OPTION commands of RFC 2217, and the port's
// I/O.

#include "phy/network_port.h"

#include "phy/telnet_codec.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

namespace {

using Clock = std::chrono::steady_clock;

// Keep-alive on an idle connection and the longest time sent data may stay
// unacknowledged: a network that drops is noticed about a second after
// traffic stops getting through (an idle one within some seconds), not after
// the system's default of many minutes.
constexpr int kKeepIdleSeconds = 1;
constexpr int kKeepIntervalSeconds = 1;
constexpr int kKeepProbes = 2;
constexpr unsigned kUnacknowledgedLimitMs = 1000;

// After connecting (and the telnet negotiation), how long the open listens
// for the server to say the port is taken: twice the time the connection
// took, within these bounds. ser2net writes its "Port already in use" the
// moment it accepts, but a loaded machine may run it well after that (seen
// at 20 ms under a sanitizer build's test load, and past 100 ms with another
// build compiling beside it). A network port opens once per session, so a
// quarter second more there costs little; a second client let onto a busy
// port would take the other's replies.
constexpr std::chrono::milliseconds kShortestSettle{250};
constexpr std::chrono::milliseconds kLongestSettle{500};

// A server that says its port is in use is asked again for this long (but
// never past the open's time limit): ser2net lets the terminal go some
// milliseconds after its last client left, and says "in use" until then.
constexpr std::chrono::milliseconds kBusyRetry{300};
constexpr std::chrono::milliseconds kBusyRetryPause{20};

// Text the server sent while the port opened, kept to tell the user why it closed.
constexpr std::size_t kLongestEarlyText = 200;

constexpr std::size_t kReceiveChunk = 4096;

// The longest a timeout= option may ask for.
constexpr double kLongestOpenLimitSeconds = 60;

// RFC 2217 COM-PORT-OPTION commands, as the client sends them; the server
// answers and announces with the same number plus kServerOffset.
enum ComPortCommand : std::uint8_t {
    kSignature = 0,
    kSetBaudrate = 1,
    kSetDatasize = 2,
    kSetParity = 3,
    kSetStopsize = 4,
    kSetControl = 5,
    kNotifyLinestate = 6,
    kNotifyModemstate = 7,
    kFlowcontrolSuspend = 8,
    kFlowcontrolResume = 9,
    kPurgeData = 12,
};
constexpr std::uint8_t kServerOffset = 100;

// SET-CONTROL values.
constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kXonXoffFlowControl = 2;
constexpr std::uint8_t kHardwareFlowControl = 3;
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kRtsOn = 11;
// PURGE-DATA values.
constexpr std::uint8_t kPurgeServerReceive = 1;
constexpr std::uint8_t kPurgeServerTransmit = 2;

const char kSignatureText[] = "bkl52x";

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string errnoText(const std::string& what, int err)
{
    return what + ": " + std::strerror(err);
}

// Errors after which the connection is gone rather than the request being wrong.
bool isConnectionGone(int err)
{
    switch (err) {
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ETIMEDOUT:
    case ENOTCONN:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case ENETRESET:
    case EHOSTDOWN:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void throwFor(const std::string& what, int err)
{
    if (isConnectionGone(err))
        throw PortFailure(errnoText(what, err));
    throw SerialError(errnoText(what, err));
}

int pollMs(Clock::duration left)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
}

class FdGuard {
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

bool isHostNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

bool isIpv6Char(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

[[noreturn]] void badAddress(const std::string& name, const std::string& why)
{
    throw SerialError(name + ": " + why, SerialErrorKind::BadAddress);
}

struct ResolvedAddress {
    sockaddr_storage address;
    socklen_t length;
};

// The host's addresses. A literal address needs no look-up; a name is
// looked up in a thread of its own, so that a name server that does not
// answer holds the open no longer than its time limit (the thread ends on
// its own when the resolver gives up).
std::vector<ResolvedAddress> resolve(const NetworkPortAddress& a, Clock::time_point deadline,
                                     const std::string& name)
{
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int error = 0;
        std::vector<ResolvedAddress> addresses;
    };
    const auto run = [](Lookup& job, const std::string& host, const std::string& port, int flags) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV | flags;
        addrinfo* found = nullptr;
        const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        std::vector<ResolvedAddress> addresses;
        for (const addrinfo* ai = found; error == 0 && ai; ai = ai->ai_next) {
            ResolvedAddress r{};
            if (ai->ai_addrlen > sizeof r.address)
                continue;
            std::memcpy(&r.address, ai->ai_addr, ai->ai_addrlen);
            r.length = ai->ai_addrlen;
            addresses.push_back(r);
        }
        if (found)
            ::freeaddrinfo(found);
        std::lock_guard<std::mutex> lk(job.mutex);
        job.error = error;
        job.addresses = std::move(addresses);
        job.finished = true;
        job.done.notify_all();
    };

    const std::string port = std::to_string(a.port);
    Lookup literal;
    run(literal, a.host, port, AI_NUMERICHOST);
    if (literal.error == 0 && !literal.addresses.empty())
        return literal.addresses;

    auto job = std::make_shared<Lookup>();
    try {
        std::thread([job, run, host = a.host, port] { run(*job, host, port, 0); }).detach();
    } catch (const std::exception& e) {
        throw SerialError(name + ": cannot look up the host (" + e.what() + ")");
    }
    std::unique_lock<std::mutex> lk(job->mutex);
    if (!job->done.wait_until(lk, deadline, [&] { return job->finished; }))
        throw SerialError(name + ": the look-up of " + a.host + " took too long", SerialErrorKind::TimedOut);
    if (job->error == EAI_NONAME || job->error == EAI_NODATA || job->error == EAI_FAIL ||
        job->error == EAI_ADDRFAMILY || (job->error == 0 && job->addresses.empty()))
        throw SerialError(name + ": unknown host " + a.host, SerialErrorKind::HostUnknown);
    if (job->error == EAI_AGAIN)
        throw SerialError(name + ": the host " + a.host + " cannot be looked up now", SerialErrorKind::HostUnknown);
    if (job->error == EAI_SYSTEM)
        throw SerialError(errnoText(name + ": host look-up", errno));
    if (job->error != 0)
        throw SerialError(name + ": host look-up: " + ::gai_strerror(job->error));
    return job->addresses;
}

void setOption(int fd, int level, int option, int value, const std::string& name, const char* what)
{
    if (::setsockopt(fd, level, option, &value, sizeof value) != 0)
        throw SerialError(errnoText(name + ": " + what, errno));
}

// What the server said while the port opened, as a user may read it.
std::string printable(const std::string& text)
{
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

bool saysInUse(const std::string& text)
{
    return lower(text).find("in use") != std::string::npos;
}

// The server ended the connection while the port opened.
[[noreturn]] void closedAtOpen(const std::string& name, const std::string& early, bool telnet,
                               const std::string& how)
{
    const std::string said = printable(early);
    if (saysInUse(said))
        throw SerialError(name + ": " + said, SerialErrorKind::Busy);
    if (!said.empty())
        throw SerialError(name + ": the server closed the connection: " + said);
    // A telnet server that drops a new client at once has its port taken
    // (ser2net may reset such a connection instead of saying so).
    throw SerialError(name + ": the server " + how + " the connection as the port opened",
                      telnet ? SerialErrorKind::Busy : SerialErrorKind::Other);
}

void appendEarly(std::string& early, const std::vector<std::uint8_t>& data)
{
    for (std::uint8_t b : data)
        if (early.size() < kLongestEarlyText)
            early += static_cast<char>(b);
}

std::vector<std::uint8_t> bigEndian32(std::uint8_t command, std::uint32_t v)
{
    return {command, std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

std::uint8_t parityCode(char parity)
{
    switch (parity) {
    case 'O': return 2;
    case 'E': return 3;
    case 'M': return 4;
    case 'S': return 5;
    default: return 1;
    }
}

std::uint8_t stopsizeCode(double stopbits)
{
    if (stopbits == 2)
        return 2;
    if (stopbits == 1.5)
        return 3;
    return 1;
}

std::uint8_t flowCode(const SerialSettings& s)
{
    if (s.rtscts)
        return kHardwareFlowControl;
    if (s.xonxoff)
        return kXonXoffFlowControl;
    return kNoFlowControl;
}

} // namespace

bool isNetworkPortName(const std::string& name)
{
    const std::string l = lower(name.substr(0, 10));
    return l.rfind("rfc2217://", 0) == 0 || l.rfind("socket://", 0) == 0;
}

NetworkPortAddress parseNetworkPortName(const std::string& name)
{
    NetworkPortAddress a;
    a.openLimit = kNetworkOpenLimit;
    const auto schemeEnd = name.find("://");
    if (schemeEnd == std::string::npos)
        badAddress(name, "not a network port (rfc2217://host:port or socket://host:port)");
    const std::string scheme = lower(name.substr(0, schemeEnd));
    if (scheme == "rfc2217")
        a.protocol = NetworkPortAddress::Protocol::Rfc2217;
    else if (scheme == "socket")
        a.protocol = NetworkPortAddress::Protocol::Raw;
    else
        badAddress(name, "unknown scheme '" + scheme + "' (rfc2217:// or socket://)");

    std::string rest = name.substr(schemeEnd + 3);
    std::string query;
    if (const auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.resize(q);
    }
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos)
            badAddress(name, "an IPv6 address needs its closing ']'");
        a.host = rest.substr(1, close - 1);
        if (a.host.empty() || !std::all_of(a.host.begin(), a.host.end(), isIpv6Char))
            badAddress(name, "not an IPv6 address: '" + a.host + "'");
        if (close + 1 >= rest.size() || rest[close + 1] != ':')
            badAddress(name, "no port number (host:port)");
        portText = rest.substr(close + 2);
    } else {
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos)
            badAddress(name, "no port number (host:port)");
        a.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (a.host.find(':') != std::string::npos)
            badAddress(name, "an IPv6 address goes in brackets: [" + a.host + "]");
        if (a.host.empty())
            badAddress(name, "no host");
        if (!std::all_of(a.host.begin(), a.host.end(), isHostNameChar))
            badAddress(name, "not a host name: '" + a.host + "'");
    }
    if (portText.empty() || portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), ::isdigit))
        badAddress(name, "not a port number: '" + portText + "'");
    a.port = std::stoi(portText);
    if (a.port < 1 || a.port > 65535)
        badAddress(name, "port number out of range: " + portText);

    for (std::size_t at = 0; !query.empty() && at <= query.size();) {
        auto end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        const std::string item = query.substr(at, end - at);
        at = end + 1;
        if (item.empty())
            continue;
        const auto eq = item.find('=');
        const std::string key = lower(item.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        if (key == "timeout") {
            char* stop = nullptr;
            const double seconds = std::strtod(value.c_str(), &stop);
            if (value.empty() || *stop != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
                seconds > kLongestOpenLimitSeconds)
                badAddress(name, "timeout must be a number of seconds above 0, at most 60: '" + value + "'");
            a.openLimit = std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
        } else if (key == "logging") {
            // Other programs' logging level: our log is the link's debug sink.
        } else if (a.protocol == NetworkPortAddress::Protocol::Rfc2217 &&
                   (key == "ign_set_control" || key == "poll_modem")) {
            // No confirmation is ever awaited; modem state notices are always taken.
        } else {
            badAddress(name, "unknown option '" + key + "'");
        }
    }
    return a;
}

NetworkPort::NetworkPort() = default;

NetworkPort::~NetworkPort()
{
    close();
    const int ev = m_pendingEvent.exchange(-1);
    if (ev >= 0)
        ::close(ev);
}

int NetworkPort::connectTo(const NetworkPortAddress& a, Clock::time_point deadline, const std::string& name)
{
    int lastError = 0;
    for (const ResolvedAddress& r : resolve(a, deadline, name)) {
        FdGuard fd(::socket(r.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            lastError = errno;
            continue;
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&r.address), r.length) == 0)
            return fd.release();
        if (errno != EINPROGRESS) {
            lastError = errno;
            continue;
        }
        pollfd p{fd.get(), POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&p, 1, pollMs(deadline - Clock::now()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
            throw SerialError(name + ": no answer from " + a.host + " within " +
                                  std::to_string(a.openLimit.count()) + " ms",
                              SerialErrorKind::TimedOut);
        int error = 0;
        socklen_t len = sizeof error;
        if (ready < 0)
            error = errno;
        else if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            error = errno;
        if (error == 0)
            return fd.release();
        lastError = error;
    }
    switch (lastError) {
    case ECONNREFUSED:
        throw SerialError(name + ": connection refused", SerialErrorKind::ConnectionRefused);
    case ETIMEDOUT:
        throw SerialError(name + ": no answer from " + a.host, SerialErrorKind::TimedOut);
    case ECONNRESET:
        closedAtOpen(name, {}, a.protocol == NetworkPortAddress::Protocol::Rfc2217, "reset");
    default:
        throw SerialError(errnoText(name + ": connect", lastError));
    }
}

int NetworkPort::open(const SerialSettings& s)
{
    if (isOpen())
        throw SerialError("port already open", SerialErrorKind::AlreadyOpen);
    if (m_pendingEvent.load() < 0) {
        const int ev = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (ev < 0)
            throw SerialError(errnoText("eventfd", errno));
        m_pendingEvent.store(ev);
    }
    const NetworkPortAddress a = parseNetworkPortName(s.port);
    const auto start = Clock::now();
    const auto deadline = start + a.openLimit;
    const auto retryUntil = std::min(deadline, start + kBusyRetry);
    for (;;) {
        try {
            return openOnce(a, s, deadline);
        } catch (const SerialError& e) {
            if (e.kind() != SerialErrorKind::Busy || Clock::now() + kBusyRetryPause >= retryUntil)
                throw;
        }
        std::this_thread::sleep_for(kBusyRetryPause);
    }
}

int NetworkPort::openOnce(const NetworkPortAddress& a, const SerialSettings& s, Clock::time_point deadline)
{
    const std::string& name = s.port;
    const auto start = Clock::now();
    FdGuard fd(connectTo(a, deadline, name));
    const auto connectTime = Clock::now() - start;
    setOption(fd.get(), IPPROTO_TCP, TCP_NODELAY, 1, name, "TCP_NODELAY");
    setOption(fd.get(), SOL_SOCKET, SO_KEEPALIVE, 1, name, "SO_KEEPALIVE");
    setOption(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds, name, "TCP_KEEPIDLE");
    setOption(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds, name, "TCP_KEEPINTVL");
    setOption(fd.get(), IPPROTO_TCP, TCP_KEEPCNT, kKeepProbes, name, "TCP_KEEPCNT");
    setOption(fd.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, int(kUnacknowledgedLimitMs), name, "TCP_USER_TIMEOUT");

    m_name = name;
    m_pending.clear();
    m_suspended = false;
    m_lineState = 0;
    m_modemState = 0;
    m_haveApplied = false;
    const bool telnet = a.protocol == NetworkPortAddress::Protocol::Rfc2217;
    std::string early;
    try {
        if (telnet) {
            // SGA both ways is what ser2net offers; BINARY both ways keeps
            // every byte value; the server's ECHO is refused, as an echo of
            // our frames would come back as replies.
            m_telnet = std::make_unique<TelnetCodec>(
                std::initializer_list<std::uint8_t>{TelnetCodec::BINARY, TelnetCodec::SGA,
                                                    TelnetCodec::COM_PORT_OPTION},
                std::initializer_list<std::uint8_t>{TelnetCodec::BINARY, TelnetCodec::SGA});
            negotiate(fd.get(), deadline, name, early);
            sendSettings(fd.get(), s);
            // What the port received before we were listening belongs to nobody.
            sendAll(fd.get(),
                    TelnetCodec::subnegotiation(TelnetCodec::COM_PORT_OPTION, {kPurgeData, kPurgeServerReceive}),
                    deadline);
        } else {
            m_telnet.reset();
        }
        const auto listen = std::clamp<Clock::duration>(2 * connectTime, kShortestSettle, kLongestSettle);
        settle(fd.get(), std::min(deadline, Clock::now() + listen), name, early);
    } catch (const PortFailure& e) {
        // Closed or reset by the server while we negotiated or listened.
        m_telnet.reset();
        closedAtOpen(name, early, telnet, lower(e.what()).find("reset") != std::string::npos ? "reset" : "closed");
    } catch (const std::exception&) {
        m_telnet.reset();
        throw;
    }
    m_applied = s;
    m_haveApplied = true;
    // Whatever arrived before we were listening belongs to nobody.
    m_pending.clear();
    m_sock.store(fd.get());
    return fd.release();
}

void NetworkPort::negotiate(int fd, Clock::time_point deadline, const std::string& name, std::string& early)
{
    m_telnet->requestLocal(TelnetCodec::BINARY);
    m_telnet->requestRemote(TelnetCodec::BINARY);
    m_telnet->requestLocal(TelnetCodec::COM_PORT_OPTION);
    sendAll(fd, m_telnet->takeOutput(), deadline);
    while (!(m_telnet->localAnswered(TelnetCodec::COM_PORT_OPTION) &&
             m_telnet->localAnswered(TelnetCodec::BINARY) && m_telnet->remoteAnswered(TelnetCodec::BINARY))) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, pollMs(deadline - Clock::now()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            throw SerialError(name + ": no telnet answer from the server (not an RFC 2217 port? socket:// is raw TCP)",
                              SerialErrorKind::TimedOut);
        appendEarly(early, receive(fd));
    }
    if (!m_telnet->localEnabled(TelnetCodec::COM_PORT_OPTION))
        throw SerialError(name + ": the server refuses RFC 2217's COM-PORT-OPTION (socket:// is raw TCP)",
                          SerialErrorKind::SettingsRefused);
}

void NetworkPort::settle(int fd, Clock::time_point until, const std::string& name, std::string& early)
{
    for (;;) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, pollMs(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        appendEarly(early, receive(fd));
    }
    if (saysInUse(early))
        throw SerialError(name + ": " + printable(early), SerialErrorKind::Busy);
}

void NetworkPort::sendSettings(int fd, const SerialSettings& s)
{
    if (!m_telnet)
        return;
    const SerialSettings* was = m_haveApplied ? &m_applied : nullptr;
    std::vector<std::uint8_t> out;
    const auto add = [&](const std::vector<std::uint8_t>& payload) {
        const auto sb = TelnetCodec::subnegotiation(TelnetCodec::COM_PORT_OPTION, payload);
        out.insert(out.end(), sb.begin(), sb.end());
    };
    if (!was || was->baudrate != s.baudrate)
        add(bigEndian32(kSetBaudrate, static_cast<std::uint32_t>(s.baudrate)));
    if (!was || was->bytesize != s.bytesize)
        add({kSetDatasize, static_cast<std::uint8_t>(s.bytesize)});
    if (!was || was->parity != s.parity)
        add({kSetParity, parityCode(s.parity)});
    if (!was || was->stopbits != s.stopbits)
        add({kSetStopsize, stopsizeCode(s.stopbits)});
    if (!was || flowCode(*was) != flowCode(s))
        add({kSetControl, flowCode(s)});
    if (!was) {
        // DTR and RTS up, as on a local port: many boards talk only then.
        add({kSetControl, kDtrOn});
        if (!s.rtscts)
            add({kSetControl, kRtsOn});
    }
    if (!out.empty())
        sendAll(fd, out, Clock::now() + kLongestWriteWait);
}

void NetworkPort::applySettings(const SerialSettings& s)
{
    const int fd = m_sock.load();
    if (fd < 0)
        throw SerialError("port not open");
    sendSettings(fd, s);
    m_applied = s;
    m_haveApplied = true;
}

void NetworkPort::close()
{
    const int fd = m_sock.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    m_telnet.reset();
    m_pending.clear();
    m_suspended = false;
    if (const int ev = m_pendingEvent.load(); ev >= 0) {
        std::uint64_t n = 0;
        (void)!::read(ev, &n, sizeof n);
    }
}

std::vector<std::uint8_t> NetworkPort::receive(int fd)
{
    std::vector<std::uint8_t> buf(kReceiveChunk);
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0) {
            buf.resize(static_cast<std::size_t>(n));
            break;
        }
        if (n == 0)
            throw PortFailure(m_name + ": connection closed by the server");
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        if (errno == ECONNRESET)
            throw PortFailure(m_name + ": connection reset by the server");
        throwFor(m_name + ": receive", errno);
    }
    if (m_telnet) {
        buf.resize(m_telnet->decode(buf.data(), buf.size(), buf.data()));
        serviceTelnet(fd);
    }
    return buf;
}

void NetworkPort::sendAll(int fd, const std::vector<std::uint8_t>& bytes, Clock::time_point deadline)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throwFor(m_name + ": send", errno);
        // The socket's buffer is full: the server or the network is slow.
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            throw SerialError("write time-out");
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, pollMs(left)) < 0 && errno != EINTR)
            throwFor("poll", errno);
    }
}

void NetworkPort::serviceTelnet(int fd)
{
    const auto answers = m_telnet->takeOutput();
    if (!answers.empty())
        sendAll(fd, answers, Clock::now() + kLongestWriteWait);
    for (const auto& sb : m_telnet->takeSubnegotiations()) {
        if (sb.option != TelnetCodec::COM_PORT_OPTION || sb.payload.empty())
            continue;
        const std::uint8_t value = sb.payload.size() > 1 ? sb.payload[1] : 0;
        switch (sb.payload[0]) {
        case kServerOffset + kSignature:
            // An empty signature asks for ours.
            if (sb.payload.size() == 1) {
                std::vector<std::uint8_t> payload{kSignature};
                for (const char* c = kSignatureText; *c; ++c)
                    payload.push_back(static_cast<std::uint8_t>(*c));
                sendAll(fd, TelnetCodec::subnegotiation(TelnetCodec::COM_PORT_OPTION, payload),
                        Clock::now() + kLongestWriteWait);
            }
            break;
        case kServerOffset + kNotifyLinestate: m_lineState = value; break;
        case kServerOffset + kNotifyModemstate: m_modemState = value; break;
        case kServerOffset + kFlowcontrolSuspend: m_suspended = true; break;
        case kServerOffset + kFlowcontrolResume: m_suspended = false; break;
        default:
            // The server's answers to our settings: taken, never waited for.
            break;
        }
    }
}

void NetworkPort::keepPending(const std::vector<std::uint8_t>& data)
{
    if (data.empty())
        return;
    const bool wasEmpty = m_pending.empty();
    m_pending.insert(m_pending.end(), data.begin(), data.end());
    if (wasEmpty) {
        const std::uint64_t one = 1;
        (void)!::write(m_pendingEvent.load(), &one, sizeof one);
    }
}

std::size_t NetworkPort::inWaiting()
{
    const int fd = m_sock.load();
    if (fd < 0)
        throw SerialError("port not open");
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0)
        throwFor("FIONREAD", errno);
    return m_pending.size() + (n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::size_t NetworkPort::read(std::uint8_t* buf, std::size_t max)
{
    const int fd = m_sock.load();
    if (fd < 0)
        throw SerialError("port not open");
    if (max == 0)
        return 0;
    if (!m_pending.empty()) {
        const std::size_t n = std::min(max, m_pending.size());
        std::copy_n(m_pending.begin(), n, buf);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(n));
        if (m_pending.empty()) {
            std::uint64_t count = 0;
            (void)!::read(m_pendingEvent.load(), &count, sizeof count);
        }
        return n;
    }
    for (;;) {
        const ssize_t n = ::recv(fd, buf, max, MSG_DONTWAIT);
        if (n > 0) {
            if (!m_telnet)
                return static_cast<std::size_t>(n);
            const std::size_t data = m_telnet->decode(buf, static_cast<std::size_t>(n), buf);
            serviceTelnet(fd);
            return data;
        }
        if (n == 0)
            throw PortFailure(m_name + ": connection closed by the server");
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno == ECONNRESET)
            throw PortFailure(m_name + ": connection reset by the server");
        throwFor(m_name + ": receive", errno);
    }
}

void NetworkPort::write(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds limit)
{
    const int fd = m_sock.load();
    if (fd < 0)
        throw SerialError("port not open");
    const auto deadline = Clock::now() + limit;
    // FLOWCONTROL-SUSPEND: the server's buffer toward the port is full.
    // Input is taken while we wait, for the RESUME and for the reader.
    while (m_suspended) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            throw SerialError("write time-out (the server holds our output)");
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, pollMs(left));
        if (ready < 0 && errno != EINTR)
            throwFor("poll", errno);
        if (ready > 0)
            keepPending(receive(fd));
    }
    if (m_telnet)
        sendAll(fd, m_telnet->encode(data, size), deadline);
    else
        sendAll(fd, std::vector<std::uint8_t>(data, data + size), deadline);
}

std::size_t NetworkPort::outWaiting()
{
    const int fd = m_sock.load();
    if (fd < 0)
        throw SerialError("port not open");
    // Bytes the server has not acknowledged yet.
    int n = 0;
    if (::ioctl(fd, SIOCOUTQ, &n) != 0)
        throwFor("SIOCOUTQ", errno);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void NetworkPort::discardOutput()
{
    const int fd = m_sock.load();
    if (fd < 0)
        throw SerialError("port not open");
    // What the kernel holds cannot be called back; the server is asked to
    // drop what it has not passed to the port yet.
    if (m_telnet)
        sendAll(fd, TelnetCodec::subnegotiation(TelnetCodec::COM_PORT_OPTION, {kPurgeData, kPurgeServerTransmit}),
                Clock::now() + kLongestWriteWait);
}

SerialPort::WaitResult NetworkPort::waitReadable(std::chrono::milliseconds timeout, int wakeFd) const
{
    const int fd = m_sock.load();
    if (fd < 0)
        throw SerialError("port not open");
    pollfd p[3] = {{fd, POLLIN, 0}, {m_pendingEvent.load(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int r = ::poll(p, wakeFd >= 0 ? 3 : 2, timeout.count() < 0 ? -1 : pollMs(timeout));
    if (r < 0) {
        if (errno == EINTR)
            return SerialPort::WaitResult::Timeout;
        throwFor("poll", errno);
    }
    if (r == 0)
        return SerialPort::WaitResult::Timeout;
    if (wakeFd >= 0 && (p[2].revents & POLLIN))
        return SerialPort::WaitResult::Woken;
    if (p[0].revents & POLLNVAL)
        throw SerialError("port not open");
    // An end of file, a reset or a time-out of the connection is readable
    // too: the read reports it with its reason.
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) || (p[1].revents & POLLIN))
        return SerialPort::WaitResult::Readable;
    return SerialPort::WaitResult::Timeout;
}
