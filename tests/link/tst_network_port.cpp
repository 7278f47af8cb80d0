// Network ports (rfc2217:// and socket://) under the UART transport, against
// a small TCP server of the test's own on the loopback interface: addresses,
// open failures with their reasons, line settings sent as RFC 2217 commands,
// frames both ways whatever the TCP segments, a lost connection, and the
// server's flow control.

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <variant>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link_fixtures.h"
#include "mw/frame_protocol.h"
#include "phy/uart_class.h"

using namespace linktest;

namespace {

using Bytes = QByteArray;

// What ser2net's telnet(rfc2217) accepter sends first: WILL SGA, DO SGA,
// WILL ECHO, DONT ECHO, DO BINARY, WILL BINARY, DO COM-PORT-OPTION.
const Bytes kTelnetOpening("\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfe\x01\xff\xfd\x00\xff\xfb\x00\xff\xfd\x2c", 21);

// Wraps a payload as a telnet subnegotiation of option 0x2c: 0xFF 0xFA 0x2c, the payload, then
// 0xFF 0xF0. The two bytes 6b b0 become ff fa 2c 6b b0 ff f0.
Bytes subnegotiation(const Bytes& payload)
{
    Bytes out("\xff\xfa\x2c", 3);
    for (char c : payload) {
        out += c;
        // A 0xFF inside the payload goes out twice. Sent once, it would be read with the byte
        // after it as a telnet command and could end the payload early.
        if (c == '\xff')
            out += c;
    }
    return out + Bytes("\xff\xf0", 2);
}

Bytes frameBytes(const Frame& f)
{
    return Bytes(reinterpret_cast<const char*>(f.data()), int(f.size()));
}

// The longest the server lives, whatever a test does.
constexpr auto kServerLifetime = 30s;

// A TCP server on 127.0.0.1 (or ::1) with one client at a time. It opens
// each connection as told, records what the client sends (for telnet: the
// data, the COM-PORT-OPTION payloads and the option verbs, parsed by its own
// few lines), and sends or closes on request, each chunk in a segment of its
// own.
class FakeServer {
public:
    // The four Telnet kinds also switch on the telnet parser in received(). For the others each
    // byte, 0xFF included, is recorded as data.
    enum class Opening {
        Raw,             // says nothing
        Telnet,          // ser2net's telnet opening
        TelnetSilent,    // never negotiates
        TelnetNoComPort, // refuses COM-PORT-OPTION
        SaysBusy,        // "Port already in use", then closes (ser2net's raw port)
        TelnetSaysBusy,  // telnet opening, "Port already in use", then closes
        ClosesAtOnce,
        ResetsAtOnce,
        NeverAccepts,    // backlog full: connections are never completed
    };

    // Sets up the listening socket, then the wake pipe and the server thread. A step that fails
    // before the port number is read back returns early and leaves m_port at 0, which ok()
    // reports.
    explicit FakeServer(Opening opening, bool ipv6 = false) : m_opening(opening), m_telnet(isTelnet(opening))
    {
        m_listen = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port field stays 0 and bind() lets the system choose a free port. Test
        // runs side by side then don't compete for a fixed number.
        sockaddr_storage addr{};
        socklen_t len = 0;
        if (ipv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(m_listen, opening == Opening::NeverAccepts ? 0 : 4) != 0)
            return;
        // Reads back the port the system chose; url() needs it.
        if (::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
        m_host = ipv6 ? "[::1]" : "127.0.0.1";
        if (opening == Opening::NeverAccepts) {
            // One connection the server never takes fills its backlog of 0:
            // the system drops later connection requests unanswered.
            m_filler = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            (void)::connect(m_filler, reinterpret_cast<sockaddr*>(&addr), len);
            // No thread and no wake pipe in this case. wake() and the destructor allow for that by
            // testing the descriptors and joinable().
            return;
        }
        // Non-blocking at both ends: the loop that empties the pipe in run() ends when nothing is
        // left, and wake() cannot block a test when the pipe is full.
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        // Started last, because run() uses the listening socket and the wake pipe from its first
        // pass.
        m_thread = std::thread([this] { run(); });
    }
    // Stops the thread before closing anything. m_conn belongs to the server thread, so it may be
    // read here only after the join, and a descriptor closed earlier could still be in use in
    // poll() or recv().
    ~FakeServer()
    {
        // Set before the wake, so that the loop finds it when poll() returns.
        m_stop = true;
        wake();
        if (m_thread.joinable())
            m_thread.join();
        // Descriptors that were not opened are still -1 and are skipped.
        for (int fd : {m_listen, m_conn, m_filler, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    bool ok() const { return m_port > 0; }
    std::string url(const char* scheme, const std::string& options = {}) const
    {
        return std::string(scheme) + "://" + m_host + ":" + std::to_string(m_port) + options;
    }

    // Only queues the chunk and returns, so the bytes may leave later. Chunks and closes share one
    // queue and are carried out in the order of the calls.
    void send(const Bytes& chunk) { push(chunk); }
    void closeConnection(bool reset) { push(reset ? Close::Reset : Close::Graceful); }

    // A copy taken under the lock, covering the connections so far: the record is not emptied when
    // a new client comes. For telnet the commands are already removed and doubled 0xFF bytes are
    // single again.
    Bytes data() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_data;
    }
    // COM-PORT-OPTION payloads received, in hexadecimal, in order.
    QStringList comPort() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_comPort;
    }
    int accepted() const { return m_accepted.load(); }
    // Turns false when the server's own end is closed, either on request or after recv() shows
    // that the client left. A test that closes its side has to wait for it.
    bool connected() const { return m_connected.load(); }

private:
    enum class Close { Graceful, Reset };
    using Action = std::variant<Bytes, Close>;

    static bool isTelnet(Opening o)
    {
        return o == Opening::Telnet || o == Opening::TelnetSilent || o == Opening::TelnetNoComPort ||
               o == Opening::TelnetSaysBusy;
    }

    // Runs on the test's thread. The action is in the queue before the wake byte is written, so
    // the server thread finds it whenever it sees that byte.
    void push(Action a)
    {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_actions.push_back(std::move(a));
        }
        wake();
    }
    void wake()
    {
        // A failed write does no harm: the pipe is full only when unread bytes are there already,
        // and these wake poll() just as well. The negation quiets the compiler's warning about an
        // unused result.
        if (m_wake[1] >= 0)
            (void)!::write(m_wake[1], "w", 1);
    }
    void sendNow(const Bytes& b)
    {
        // Without a client the chunk is dropped, not kept for the next one. MSG_NOSIGNAL turns a
        // send to a client that has left into an error; the SIGPIPE raised otherwise would end the
        // whole test program.
        if (m_conn >= 0)
            (void)!::send(m_conn, b.constData(), std::size_t(b.size()), MSG_NOSIGNAL);
        // Apart in time, so that each chunk is a segment of its own.
        std::this_thread::sleep_for(2ms);
    }
    void closeNow(Close how)
    {
        // Closing twice is harmless, for instance when a test asks for a close after the client
        // has already gone.
        if (m_conn < 0)
            return;
        // Linger switched on with a time of 0 makes close() drop the connection with a TCP reset.
        // Without it the client would see an ordinary end of stream.
        if (how == Close::Reset) {
            const linger l{1, 0};
            ::setsockopt(m_conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(m_conn);
        // With m_conn at -1 run() polls the listening socket again, so the next client can be
        // accepted.
        m_conn = -1;
        m_connected = false;
    }
    // Runs on the server thread for each accepted client and plays the opening the test asked for.
    // It may already close the connection, in which case m_conn is -1 again on return.
    void opened()
    {
        // With Nagle's algorithm on, a small chunk could wait for the acknowledgement of the one
        // before and be merged with later ones, and the tests would lose control of where segments
        // end.
        const int one = 1;
        ::setsockopt(m_conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The previous client may have left in the middle of a telnet command; its half-read state
        // must not swallow the first bytes of this one.
        m_parse = Parse::Data;
        m_accepted.fetch_add(1);
        m_connected = true;
        switch (m_opening) {
        case Opening::Telnet: sendNow(kTelnetOpening); break;
        // DONT COM-PORT-OPTION, WILL BINARY, DO BINARY. The length is given because the zero bytes
        // would otherwise end the string early.
        case Opening::TelnetNoComPort: sendNow(Bytes("\xff\xfe\x2c\xff\xfb\x00\xff\xfd\x00", 9)); break;
        case Opening::SaysBusy: sendNow("Port already in use\r\n"); closeNow(Close::Graceful); break;
        case Opening::TelnetSaysBusy:
            // Negotiation and message go out in one send, so the client may get both in a single
            // read and has to find the text behind the commands.
            sendNow(kTelnetOpening + "Port already in use\r\n");
            closeNow(Close::Graceful);
            break;
        case Opening::ClosesAtOnce: closeNow(Close::Graceful); break;
        case Opening::ResetsAtOnce: closeNow(Close::Reset); break;
        // Raw and TelnetSilent wait for the client without sending anything. NeverAccepts has no
        // server thread and so does not come here.
        default: break;
        }
    }
    // Sorts the received bytes into m_data and m_comPort one at a time. The state lives in members
    // because a read can end anywhere, even between a 0xFF and the byte that gives it its meaning.
    void received(const char* p, ssize_t n)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        for (ssize_t i = 0; i < n; ++i) {
            // Made unsigned first: where char is signed, a 0xFF byte would be -1 and fail the
            // comparisons below.
            const auto b = static_cast<std::uint8_t>(p[i]);
            if (!m_telnet) {
                m_data += char(b);
                continue;
            }
            switch (m_parse) {
            case Parse::Data:
                // A lone 0xFF is held back until the next byte tells whether it was data or the
                // start of a command.
                if (b == 0xFF)
                    m_parse = Parse::Iac;
                else
                    m_data += char(b);
                break;
            case Parse::Iac:
                // The default for commands of two bytes, which carry nothing more: both bytes are
                // consumed and plain data follows.
                m_parse = Parse::Data;
                // 0xFF has to be tested first, as it would also pass the test for 0xFB and above.
                // Doubled it is one data byte; 0xFB to 0xFE are WILL, WONT, DO and DONT, which
                // have an option number after them.
                if (b == 0xFF)
                    m_data += char(b);
                else if (b >= 0xFB)
                    m_parse = Parse::Verb;
                else if (b == 0xFA) {
                    m_sb.clear();
                    m_parse = Parse::Sb;
                }
                break;
            // Consumes the option number. Otherwise the 03 of ff fb 03 would show up in m_data as
            // if it were part of a frame.
            case Parse::Verb: m_parse = Parse::Data; break;
            case Parse::Sb:
                if (b == 0xFF)
                    m_parse = Parse::SbIac;
                else
                    m_sb += char(b);
                break;
            case Parse::SbIac:
                // A doubled 0xFF inside a subnegotiation is one payload byte and the payload goes
                // on.
                if (b == 0xFF) {
                    m_sb += char(b);
                    m_parse = Parse::Sb;
                } else {
                    // Another byte after 0xFF ends the subnegotiation. Only those of option 0x2c
                    // are recorded, without the option byte: 2c 01 00 0f 42 40 is kept as "01 00
                    // 0f 42 40".
                    if (m_sb.startsWith('\x2c'))
                        m_comPort << QString(m_sb.mid(1).toHex(' '));
                    m_parse = Parse::Data;
                }
                break;
            }
        }
    }
    // The server thread: each pass carries out the queued actions, then waits for a wake byte, a
    // new client or data from the present one. Only this thread touches m_conn while it runs, so
    // the socket needs no lock.
    void run()
    {
        const auto end = std::chrono::steady_clock::now() + kServerLifetime;
        while (!m_stop && std::chrono::steady_clock::now() < end) {
            // The queue is swapped out under the lock and worked through after it. sendNow()
            // sleeps after each chunk, and tests must be able to read data() or queue more in the
            // meantime.
            std::vector<Action> actions;
            {
                std::lock_guard<std::mutex> lk(m_mutex);
                actions.swap(m_actions);
            }
            for (const Action& a : actions) {
                if (const auto* b = std::get_if<Bytes>(&a))
                    sendNow(*b);
                else
                    closeNow(std::get<Close>(a));
            }
            // Either the client or the listening socket is watched, not both. A second client
            // therefore waits in the backlog until the first connection is closed.
            pollfd p[2] = {{m_wake[0], POLLIN, 0}, {m_conn >= 0 ? m_conn : m_listen, POLLIN, 0}};
            // The wait of 50 ms bounds how late the stop flag and the lifetime are looked at,
            // should no event come.
            if (::poll(p, 2, 50) <= 0)
                continue;
            // Empties the pipe, or poll() would return at once on every later pass. No action is
            // lost by this: its wake byte comes after it is queued, and the next pass takes the
            // queue first.
            if (p[0].revents & POLLIN) {
                char buf[64];
                while (::read(m_wake[0], buf, sizeof buf) > 0) {
                }
            }
            // poll() reports a hang-up or an error without being asked. They have to reach recv()
            // below, whose result then closes the connection.
            if (!(p[1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (m_conn < 0) {
                m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (m_conn >= 0)
                    opened();
                // Back to the top even after a good accept: opened() may have closed the
                // connection again, and the client's first bytes are reported by the next poll().
                continue;
            }
            char buf[4096];
            // 0 means the client closed in order, a negative result an error such as a reset. Both
            // free the server for the next client.
            const ssize_t n = ::recv(m_conn, buf, sizeof buf, 0);
            if (n <= 0)
                closeNow(Close::Graceful); // the client left; the next one may come
            else
                received(buf, n);
        }
    }

    // Where the telnet parser stands: plain data, after a 0xFF, after a verb, inside a
    // subnegotiation, and after a 0xFF inside a subnegotiation.
    enum class Parse { Data, Iac, Verb, Sb, SbIac };

    const Opening m_opening;
    const bool m_telnet;
    int m_listen = -1;
    int m_conn = -1;
    int m_filler = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::string m_host;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<bool> m_connected{false};

    // Guards m_actions, m_data and m_comPort, which tests and the server thread share. m_parse and
    // m_sb are used by the server thread alone.
    mutable std::mutex m_mutex;
    std::vector<Action> m_actions;
    Bytes m_data;
    QStringList m_comPort;
    Parse m_parse = Parse::Data;
    Bytes m_sb;
};

// A port number with no server behind it (bound once, then freed).
int closedPort()
{
    // The socket is bound but does not listen, and it is closed before the number is returned, so
    // a connection to that port is refused. The result is 0 when no port could be had.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool ipv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // Creating the socket is not enough of a test: a system may know IPv6 and still have no ::1
    // address. Binding to it shows that the address is there.
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// This process's socket connected to 127.0.0.1:port, found among its
// descriptors; -1 when there is none.
int socketConnectedTo(int port)
{
    // Errors go into ec and end the search, so a directory that cannot be read gives -1 and no
    // exception.
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        const int fd = std::atoi(it->path().filename().c_str());
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        // Files, pipes, listening sockets and the descriptor of this directory listing have no
        // peer, so the call fails and they are passed over.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.ss_family != AF_INET)
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        // Both ends of the connection are in this process. Only the client's end has the server's
        // port as its peer; the end the server accepted has the client's own port there and does
        // not match.
        if (ntohs(in->sin_port) == port && in->sin_addr.s_addr == htonl(INADDR_LOOPBACK))
            return fd;
    }
    return -1;
}

// The UART transport alone, with a short open wait and its frame lines
// kept off the test's output.
struct Transport {
    // Declared before uart, which is built from it: members are initialised in the order of their
    // declaration.
    std::shared_ptr<UartSharedState> state = std::make_shared<UartSharedState>(0ms);
    UART_Class uart{state};

    Transport() { state->debugSink().setOutput(nullptr); }

    bool open(const std::string& port)
    {
        uart._set_serial_port(port);
        return uart.UART_Open();
    }
    // Takes frames out of the transport's queue, oldest first, until it answers with something
    // other than a frame. It does not wait, so a test first waits for framesCut() to rise.
    std::vector<ReceivedFrame> cuts()
    {
        std::vector<ReceivedFrame> out;
        for (;;) {
            const auto r = state->transportQueue()._get_queues_data();
            if (!std::holds_alternative<ReceivedFrame>(r))
                return out;
            out.push_back(std::get<ReceivedFrame>(r));
        }
    }
};

// The COM-PORT-OPTION commands an open sends for the transport's line
// (1000000 baud, 8N1, no flow control), DTR and RTS up, and the purge of
// what the server read from the port before.
const QStringList kOpeningCommands = {"01 00 0f 42 40", "02 08", "03 01", "04 01", "05 01", "05 08", "05 0b", "0c 01"};

} // namespace

// Qt Test runs each test once per row of the table its _data slot fills. Tests that need a server
// build their own server and transport for each row, so no connection is carried from one row to
// the next.
class tst_NetworkPort : public QObject {
    Q_OBJECT
private slots:
    void addressesAreRead_data();
    void addressesAreRead();
    void openFailuresSayWhy_data();
    void openFailuresSayWhy();
    void openSendsTheLineAndWaitsForNoConfirmation();
    void settingsReachTheRemotePort_data();
    void settingsReachTheRemotePort();
    void framesCrossWhateverTheSegments_data();
    void framesCrossWhateverTheSegments();
    void lostConnectionRaisesTheFlag_data();
    void lostConnectionRaisesTheFlag();
    void suspendedOutputWaitsForTheServer_data();
    void suspendedOutputWaitsForTheServer();
    void connectionIsTunedForALink_data();
    void connectionIsTunedForALink();
};

void tst_NetworkPort::addressesAreRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("limitMs");

    // The limit expected when an address names none, taken from the code under test so that the
    // rows follow a change of the default.
    const int d = int(kNetworkOpenLimit.count());
    QTest::newRow("rfc2217 with an address") << "rfc2217://127.0.0.1:2217" << true << true << "127.0.0.1" << 2217 << d;
    QTest::newRow("socket with a name") << "socket://localhost:4001" << true << false << "localhost" << 4001 << d;
    QTest::newRow("scheme in capitals, IPv6 in brackets, a time limit")
        << "RFC2217://[::1]:7000?timeout=0.25" << true << true << "::1" << 7000 << 250;
    // These options are accepted but must leave the result alone: the host, the port and the
    // default limit come out as without them.
    QTest::newRow("options other programs write") << "rfc2217://host-1.lab:1?ign_set_control&poll_modem&logging=debug"
                                                  << true << true << "host-1.lab" << 1 << d;
    QTest::newRow("no port") << "socket://localhost" << false << false << "" << 0 << 0;
    QTest::newRow("port 0") << "socket://localhost:0" << false << false << "" << 0 << 0;
    QTest::newRow("port above 65535") << "socket://localhost:65536" << false << false << "" << 0 << 0;
    QTest::newRow("port not a number") << "socket://localhost:http" << false << false << "" << 0 << 0;
    QTest::newRow("no host") << "socket://:4000" << false << false << "" << 0 << 0;
    // Without brackets nothing tells the colons of the address from the one before the port.
    QTest::newRow("IPv6 without brackets") << "rfc2217://::1:4000" << false << false << "" << 0 << 0;
    QTest::newRow("IPv6 bracket not closed") << "rfc2217://[::1:4000" << false << false << "" << 0 << 0;
    QTest::newRow("host name with a blank") << "socket://my host:4000" << false << false << "" << 0 << 0;
    QTest::newRow("unknown option") << "rfc2217://localhost:4000?baud=9600" << false << false << "" << 0 << 0;
    // The same option is accepted in a rfc2217 row above; the raw protocol has no control commands
    // it could apply to.
    QTest::newRow("telnet option on a raw port") << "socket://localhost:4000?ign_set_control" << false << false << ""
                                                 << 0 << 0;
    QTest::newRow("time limit of 0") << "rfc2217://localhost:4000?timeout=0" << false << false << "" << 0 << 0;
    QTest::newRow("time limit not a number") << "rfc2217://localhost:4000?timeout=1s" << false << false << "" << 0
                                             << 0;
    QTest::newRow("unknown scheme") << "telnet://localhost:23" << false << false << "" << 0 << 0;
}

void tst_NetworkPort::addressesAreRead()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QFETCH(bool, rfc2217);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, limitMs);

    const std::string n = name.toStdString();
    QCOMPARE(isNetworkPortName(n), !name.startsWith("telnet:"));
    if (!valid) {
        // Caught by hand because the kind and the reason are checked as well as the throw itself.
        try {
            parseNetworkPortName(n);
            QFAIL("taken");
        } catch (const SerialError& e) {
            QCOMPARE(int(e.kind()), int(SerialErrorKind::BadAddress));
            QVERIFY2(QString::fromStdString(e.reason()).startsWith("not a valid port address ("), e.what());
        }
        // The port refuses it the same way, without touching the network.
        SerialPort p;
        SerialSettings s;
        s.port = n;
        p.setSettings(s);
        QVERIFY_EXCEPTION_THROWN(p.open(), SerialError);
        QVERIFY(!p.isOpen());
        return;
    }
    const NetworkPortAddress a = parseNetworkPortName(n);
    QCOMPARE(a.protocol == NetworkPortAddress::Protocol::Rfc2217, rfc2217);
    QCOMPARE(QString::fromStdString(a.host), host);
    QCOMPARE(a.port, port);
    QCOMPARE(int(a.openLimit.count()), limitMs);
}

void tst_NetworkPort::openFailuresSayWhy_data()
{
    // An int, since the value -1 is needed beside the server's own openings; the test casts the
    // others back.
    QTest::addColumn<int>("opening"); // FakeServer::Opening, or -1 for no server
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("reason"); // what openFailure() begins with

    using O = FakeServer::Opening;
    QTest::newRow("no server on the port") << -1 << "socket" << "" << "connection refused";
    QTest::newRow("no server on the port, rfc2217") << -1 << "rfc2217" << "" << "connection refused";
    QTest::newRow("raw port in use (ser2net's words)") << int(O::SaysBusy) << "socket" << ""
                                                        << "port in use by another program";
    QTest::newRow("telnet port in use (ser2net's words)")
        << int(O::TelnetSaysBusy) << "rfc2217" << "" << "port in use by another program";
    QTest::newRow("telnet connection reset at once") << int(O::ResetsAtOnce) << "rfc2217" << ""
                                                     << "port in use by another program";
    QTest::newRow("telnet connection closed at once") << int(O::ClosesAtOnce) << "rfc2217" << ""
                                                      << "port in use by another program";
    // The same silent close that means a port in use under rfc2217. A raw port has no opening to
    // wait for, so here only the general reason is expected.
    QTest::newRow("raw connection closed without a word") << int(O::ClosesAtOnce) << "socket" << ""
                                                          << "cannot open (";
    // The short limit keeps the row quick: the open has to wait it out before it can report that
    // no answer came.
    QTest::newRow("rfc2217 to a server that never negotiates")
        << int(O::TelnetSilent) << "rfc2217" << "?timeout=0.3" << "no answer (";
    QTest::newRow("rfc2217 to a server without COM-PORT-OPTION")
        << int(O::TelnetNoComPort) << "rfc2217" << "" << "settings refused (";
    QTest::newRow("connection never accepted") << int(O::NeverAccepts) << "socket" << "?timeout=0.3"
                                               << "no answer (";
    QTest::newRow("address not valid") << int(O::Raw) << "socket" << "?speed=1" << "not a valid port address (";
}

void tst_NetworkPort::openFailuresSayWhy()
{
    QFETCH(int, opening);
    QFETCH(QString, scheme);
    QFETCH(QString, options);
    QFETCH(QString, reason);

    // Declared before the transport and so destroyed after it: the server is still there while the
    // transport shuts down.
    std::unique_ptr<FakeServer> server;
    std::string url;
    if (opening < 0) {
        url = scheme.toStdString() + "://127.0.0.1:" + std::to_string(closedPort());
    } else {
        server = std::make_unique<FakeServer>(FakeServer::Opening(opening));
        QVERIFY(server->ok());
        url = server->url(scheme.toLatin1().constData(), options.toStdString());
    }
    // Counted after the server has started, so that its thread is included and only threads of the
    // failed open can raise the number.
    const int threadsBefore = threadCount();
    Transport t;
    QVERIFY(!t.open(url));
    // Only the beginning is compared, as the text in the brackets differs with the cause; the full
    // reason is printed if the check fails.
    QVERIFY2(QString::fromStdString(t.uart.openFailure()).startsWith(reason), t.uart.openFailure().c_str());
    QVERIFY(!t.uart._get_isConnected());
    QCOMPARE(threadsNamed("uart-rx"), 0);
    // Nothing left behind that holds the open (a look-up thread ends on its own).
    QVERIFY(waitUntil([&] { return threadCount() <= threadsBefore; }));
}

void tst_NetworkPort::openSendsTheLineAndWaitsForNoConfirmation()
{
    // The server confirms nothing at all (a pseudo-terminal behind ser2net
    // cannot confirm DTR and RTS): the open goes on regardless.
    FakeServer server(FakeServer::Opening::Telnet);
    QVERIFY(server.ok());
    Transport t;
    QVERIFY2(t.open(server.url("rfc2217")), t.uart.openFailure().c_str());
    // The open can return before the server has read the commands, hence the wait. Comparing the
    // whole list afterwards also checks their order and that none came twice.
    QVERIFY(waitUntil([&] { return server.comPort().size() >= kOpeningCommands.size(); }));
    QCOMPARE(server.comPort(), kOpeningCommands);
    QVERIFY(t.uart.UART_Close());
    QVERIFY(waitUntil([&] { return !server.connected(); }));
}

void tst_NetworkPort::settingsReachTheRemotePort_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("commands");

    // The rate is sent as four bytes, highest first: 115200 is 0x0001c200, which after the command
    // byte 01 gives "01 00 01 c2 00".
    QTest::newRow("BAUD as SET-BAUDRATE") << "BAUD" << QVariant(115200) << QStringList{"01 00 01 c2 00"};
    QTest::newRow("BAUD above a million") << "BAUD" << QVariant(1500000) << QStringList{"01 00 16 e3 60"};
    QTest::newRow("BYTESIZE as SET-DATASIZE") << "BYTESIZE" << QVariant(7) << QStringList{"02 07"};
    // Even is 3 and odd is 2, so the codes do not follow the order of the letters in these rows.
    QTest::newRow("PARITY E as SET-PARITY even") << "PARITY" << QVariant("E") << QStringList{"03 03"};
    QTest::newRow("PARITY O as SET-PARITY odd") << "PARITY" << QVariant("O") << QStringList{"03 02"};
    QTest::newRow("PARITY M as SET-PARITY mark") << "PARITY" << QVariant("M") << QStringList{"03 04"};
    QTest::newRow("PARITY S as SET-PARITY space") << "PARITY" << QVariant("S") << QStringList{"03 05"};
    QTest::newRow("STOPBITS 2 as SET-STOPSIZE 2") << "STOPBITS" << QVariant(2) << QStringList{"04 02"};
    // 1.5 stop bits has the code 3, because 2 already stands for two stop bits.
    QTest::newRow("STOPBITS 1.5 as SET-STOPSIZE 3") << "STOPBITS" << QVariant(1.5) << QStringList{"04 03"};
    QTest::newRow("XONXOFF as SET-CONTROL 2") << "XONXOFF" << QVariant(true) << QStringList{"05 02"};
    QTest::newRow("RTSCTS as SET-CONTROL 3") << "RTSCTS" << QVariant(true) << QStringList{"05 03"};
    // The line was opened at 1000000 baud, so there is no change to pass on.
    QTest::newRow("the same rate again sends nothing") << "BAUD" << QVariant(1000000) << QStringList{};
    QTest::newRow("TIMEOUT is the transport's own") << "TIMEOUT" << QVariant(0.5) << QStringList{};
}

void tst_NetworkPort::settingsReachTheRemotePort()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QStringList, commands);

    FakeServer server(FakeServer::Opening::Telnet);
    QVERIFY(server.ok());
    Transport t;
    QVERIFY2(t.open(server.url("rfc2217")), t.uart.openFailure().c_str());
    QVERIFY(waitUntil([&] { return server.comPort().size() >= kOpeningCommands.size(); }));

    // Each row's value is put into the type the control call is to receive: an int as long long,
    // text as std::string. The later comparison with GET uses the same value.
    IOControlValue v;
    if (value.type() == QVariant::Bool)
        v = value.toBool();
    else if (value.type() == QVariant::Int)
        v = static_cast<long long>(value.toInt());
    else if (value.type() == QVariant::Double)
        v = value.toDouble();
    else
        v = value.toString().toStdString();
    QCOMPARE(describe(t.uart.UART_IO_Control({std::string("SET"), key.toStdString(), v})), QString("true"));
    QCOMPARE(describe(t.uart.UART_IO_Control({std::string("GET"), key.toStdString()})), describe(v));

    // A frame after the setting: once it is in, so is any command before it.
    const Frame f = buildFrame(5, LENGTH, 0, 0);
    QVERIFY(t.uart.UART_Writeline(bytesOf(f), f.size()));
    // TCP keeps the order of the bytes. When the frame has arrived, a command sent before it has
    // arrived too, so the rows that expect no command need no waiting time.
    QVERIFY(waitUntil([&] { return server.data().endsWith(frameBytes(f)); }));
    // Skips the commands of the open and compares what the setting added, which is an empty list
    // for the last two rows.
    QCOMPARE(server.comPort().mid(kOpeningCommands.size()), commands);
    QVERIFY(!t.state->disconnected());
}

void tst_NetworkPort::framesCrossWhateverTheSegments_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QList<int>>("cuts"); // offsets in the reply's bytes on the wire
    QTest::addColumn<bool>("noticeInside"); // a modem state notice at the first cut

    for (const char* scheme : {"socket", "rfc2217"}) {
        QTest::addRow("%s, reply in one segment", scheme) << scheme << false << QList<int>{} << false;
        QTest::addRow("%s, reply one byte per segment", scheme)
            << scheme << false << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11} << false;
        QTest::addRow("%s, cut after the header's 0xFF", scheme) << scheme << false << QList<int>{2} << false;
        QTest::addRow("%s, cut before the trailer's last byte", scheme)
            << scheme << false << QList<int>{4, 10} << false;
    }
    QTest::newRow("rfc2217, modem state notice inside the reply")
        << "rfc2217" << false << QList<int>{5} << true;
    QTest::newRow("rfc2217, notice one byte per segment inside the reply")
        << "rfc2217" << false << QList<int>{3, 4, 5, 6, 7, 8, 9, 10} << true;
    // A name is looked up (here in the system's hosts file, not on the network).
    QTest::newRow("rfc2217 to localhost by name") << "rfc2217-by-name" << false << QList<int>{3} << false;
    // On a machine without ::1 the two rows are left out, so the test does not fail for lack of
    // IPv6.
    if (ipv6Loopback()) {
        QTest::newRow("socket over IPv6 loopback") << "socket" << true << QList<int>{3} << false;
        QTest::newRow("rfc2217 over IPv6 loopback") << "rfc2217" << true << QList<int>{3} << false;
    }
}

void tst_NetworkPort::framesCrossWhateverTheSegments()
{
    QFETCH(QString, scheme);
    QFETCH(bool, ipv6);
    QFETCH(QList<int>, cuts);
    QFETCH(bool, noticeInside);

    // The suffix only tells the test to put a name in place of the address. It is removed here,
    // and the rest runs as for any rfc2217 row.
    const bool byName = scheme.endsWith("-by-name");
    scheme.remove("-by-name");
    const bool telnet = scheme == "rfc2217";
    FakeServer server(telnet ? FakeServer::Opening::Telnet : FakeServer::Opening::Raw, ipv6);
    QVERIFY(server.ok());
    Transport t;
    std::string url = server.url(scheme.toLatin1().constData());
    if (byName)
        url.replace(url.find("127.0.0.1"), 9, "localhost");
    QVERIFY2(t.open(url), t.uart.openFailure().c_str());

    // A command with 0xFF in its value and both markers goes out whole.
    const Frame command = buildFrame(0x12, LENGTH, 0, 0xFF);
    QVERIFY(t.uart.UART_Writeline(bytesOf(command), command.size()));
    QVERIFY(waitUntil([&] { return server.data().contains(frameBytes(command)); }));
    // After the wait for the frame, this checks that nothing else reached the data: no negotiation
    // bytes, and no 0xFF left doubled or missing.
    QCOMPARE(server.data().toHex(' '), frameBytes(command).toHex(' '));

    // Its reply, value 0xFF as well, cut into segments; a telnet server doubles 0xFF.
    const Frame reply = buildFrame(0x13, LENGTH, 0, 0xFF);
    Bytes wire = frameBytes(reply);
    if (telnet)
        wire.replace(Bytes("\xff", 1), Bytes("\xff\xff", 2));
    // Sends the pieces between the cuts. Cuts at 4 and 10 give the bytes 0 to 3, 4 to 9 and 10 to
    // the end.
    int from = 0;
    for (int i = 0; i <= cuts.size(); ++i) {
        // The loop makes one pass more than there are cuts, and that last pass sends the rest.
        // With no cuts it sends the whole reply at once.
        const int to = i < cuts.size() ? cuts[i] : wire.size();
        server.send(wire.mid(from, to - from));
        // The notice follows the first piece, in the middle of the frame. The receiver has to take
        // it out and join the frame's two parts again.
        if (i == 0 && noticeInside)
            server.send(subnegotiation(Bytes("\x6b\xb0", 2)));
        from = to;
    }
    QVERIFY(waitUntil([&] { return t.state->framesCut() >= 1; }));
    const auto frames = t.cuts();
    // The wait above is met by one frame or more; this makes sure that the segments did not yield
    // a second one.
    QCOMPARE(int(frames.size()), 1);
    QCOMPARE(frameBytes(frames[0].frame).toHex(' '), frameBytes(reply).toHex(' '));
    QVERIFY(frames[0].crcMatched);
    QVERIFY(!t.state->disconnected());
    QVERIFY(t.uart.UART_Close());
}

void tst_NetworkPort::lostConnectionRaisesTheFlag_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("reset");
    for (const char* scheme : {"socket", "rfc2217"})
        for (bool reset : {false, true})
            QTest::addRow("%s, server %s", scheme, reset ? "resets" : "closes") << scheme << reset;
}

void tst_NetworkPort::lostConnectionRaisesTheFlag()
{
    QFETCH(QString, scheme);
    QFETCH(bool, reset);

    const bool telnet = scheme == "rfc2217";
    FakeServer server(telnet ? FakeServer::Opening::Telnet : FakeServer::Opening::Raw);
    QVERIFY(server.ok());
    const std::string url = server.url(scheme.toLatin1().constData());
    Transport t;
    // Declared after the transport, so the capture ends while the sink it reads from still exists.
    SinkCapture log(t.state->debugSink());
    QVERIFY2(t.open(url), t.uart.openFailure().c_str());
    // The system can complete a connection before the server accepts it. A close requested in that
    // gap would find no client in closeNow() and be lost.
    QVERIFY(waitUntil([&] { return server.connected(); }));

    server.closeConnection(reset);
    QVERIFY(waitUntil([&] { return t.state->disconnected(); }));
    QVERIFY(waitUntil([&] { return !t.uart._get_isConnected(); }));
    // The log is read only after the receive thread has ended, so a second message from it could
    // not be missed.
    QVERIFY(waitUntil([&] { return !t.state->receiverRunning(); }));
    const QStringList lost = log.linesStartingWith("UART receive thread: port lost:");
    QCOMPARE(lost.size(), 1);
    QVERIFY2(lost[0].contains(reset ? "reset" : "closed"), qPrintable(lost[0]));
    const Frame f = buildFrame(5, LENGTH, 0, 0);
    QVERIFY(!t.uart.UART_Writeline(bytesOf(f), f.size()));

    // The server takes a new client: the same transport connects again.
    QVERIFY(!t.uart.UART_Close());
    // The close before it reports false, as the connection was already gone, but it must still
    // leave the transport fit for a new open.
    QVERIFY2(t.open(url), t.uart.openFailure().c_str());
    QVERIFY(!t.state->disconnected());
    // Two accepted clients show that this is a new connection and not the first one still in use.
    QVERIFY(waitUntil([&] { return server.accepted() == 2; }));
    QVERIFY(t.uart.UART_Writeline(bytesOf(f), f.size()));
    // Compares only the end, because the server's record runs on over both connections.
    QVERIFY(waitUntil([&] { return server.data().endsWith(frameBytes(f)); }));
    QVERIFY(t.uart.UART_Close());
}

void tst_NetworkPort::suspendedOutputWaitsForTheServer_data()
{
    QTest::addColumn<bool>("resumes");
    QTest::newRow("server resumes") << true;
    QTest::newRow("server never resumes") << false;
}

void tst_NetworkPort::suspendedOutputWaitsForTheServer()
{
    QFETCH(bool, resumes);

    FakeServer server(FakeServer::Opening::Telnet);
    QVERIFY(server.ok());
    Transport t;
    QVERIFY2(t.open(server.url("rfc2217")), t.uart.openFailure().c_str());

    // FLOWCONTROL-SUSPEND, then a reply: once the reply is cut, the suspend is known.
    const Frame reply = buildFrame(0x07, LENGTH, 0, 0x40);
    Bytes wire = frameBytes(reply);
    wire.replace(Bytes("\xff", 1), Bytes("\xff\xff", 2));
    // Suspend and reply leave in one chunk, suspend first, so the receiver cannot cut the reply
    // without having passed the suspend.
    server.send(subnegotiation(Bytes("\x6c", 1)) + wire);
    QVERIFY(waitUntil([&] { return t.state->framesCut() == 1; }));

    const Frame command = buildFrame(0x06, LENGTH, 0, 0);
    const int before = server.data().size();
    std::atomic<int> written{-1};
    // On a thread of its own, because the write blocks while the output is suspended and this
    // thread has to send the resume meanwhile.
    std::thread writer([&] { written = t.uart.UART_Writeline(bytesOf(command), command.size()) ? 1 : 0; });
    // Long enough for a write that ignores the suspend to show up, and well short of the 1 s after
    // which the write gives up.
    std::this_thread::sleep_for(200ms);
    const int whileSuspended = server.data().size();
    if (resumes)
        server.send(subnegotiation(Bytes("\x6d", 1)));
    // Joined before the first check. A failing QCOMPARE returns from the function, and destroying
    // a thread that was not joined would end the whole program.
    writer.join();
    QCOMPARE(whileSuspended, before);
    // The write time-out of 0 gives a frame 1 s to go out.
    QCOMPARE(written.load(), resumes ? 1 : 0);
    QVERIFY(!t.state->disconnected());
    if (!resumes) {
        // The write that ran out of time must not have sent part of its frame.
        QCOMPARE(server.data().size(), before);
        server.send(subnegotiation(Bytes("\x6d", 1)));
        // The resume reaches the port through the receive thread's read.
        QVERIFY(waitUntil([&] { return t.uart.UART_Writeline(bytesOf(command), command.size()); }));
    }
    QVERIFY(waitUntil([&] { return server.data().endsWith(frameBytes(command)); }));
    // Exactly one command was added. In the row without a resume this also shows that the frame
    // given up was not sent late, next to the repeated one.
    QCOMPARE(server.data().size(), before + int(command.size()));
    QVERIFY(t.uart.UART_Close());
}

void tst_NetworkPort::connectionIsTunedForALink_data()
{
    // Each reply is one small segment that must leave at once (no Nagle
    // delay), and a connection that stops getting through is given up
    // within about a second of traffic, an idle one within a few seconds.
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("option");
    QTest::addColumn<int>("least");
    QTest::addColumn<int>("most");
    for (const char* scheme : {"socket", "rfc2217"}) {
        QTest::addRow("%s: TCP_NODELAY", scheme) << scheme << int(IPPROTO_TCP) << int(TCP_NODELAY) << 1 << 1;
        QTest::addRow("%s: SO_KEEPALIVE", scheme) << scheme << int(SOL_SOCKET) << int(SO_KEEPALIVE) << 1 << 1;
        // By keep-alive alone, the upper bounds of this and the next two rows give up an idle
        // connection after 2 s and 3 probes 1 s apart, 5 s in all.
        QTest::addRow("%s: TCP_KEEPIDLE (s)", scheme) << scheme << int(IPPROTO_TCP) << int(TCP_KEEPIDLE) << 1 << 2;
        QTest::addRow("%s: TCP_KEEPINTVL (s)", scheme) << scheme << int(IPPROTO_TCP) << int(TCP_KEEPINTVL) << 1 << 1;
        QTest::addRow("%s: TCP_KEEPCNT", scheme) << scheme << int(IPPROTO_TCP) << int(TCP_KEEPCNT) << 1 << 3;
        // In milliseconds, unlike the keep-alive times. It covers data that was sent and is not
        // acknowledged.
        QTest::addRow("%s: TCP_USER_TIMEOUT (ms)", scheme)
            << scheme << int(IPPROTO_TCP) << int(TCP_USER_TIMEOUT) << 500 << 1500;
    }
}

void tst_NetworkPort::connectionIsTunedForALink()
{
    QFETCH(QString, scheme);
    QFETCH(int, level);
    QFETCH(int, option);
    QFETCH(int, least);
    QFETCH(int, most);

    FakeServer server(scheme == "rfc2217" ? FakeServer::Opening::Telnet : FakeServer::Opening::Raw);
    QVERIFY(server.ok());
    Transport t;
    const std::string url = server.url(scheme.toLatin1().constData());
    QVERIFY2(t.open(url), t.uart.openFailure().c_str());
    // The server does not hand out its port number, so it is read back from the address.
    const int port = parseNetworkPortName(url).port;
    // The options are read from the system's view of the transport's own socket, which has to be
    // open at this moment. The search knows IPv4 only, which is what the server uses here.
    const int fd = socketConnectedTo(port);
    QVERIFY(fd >= 0);
    int value = -1;
    socklen_t len = sizeof value;
    QCOMPARE(::getsockopt(fd, level, option, &value, &len), 0);
    // The value is printed on failure, as the row's name gives only the option.
    QVERIFY2(value >= least && value <= most, qPrintable(QString::number(value)));
    QVERIFY(t.uart.UART_Close());
}

// Runs the tests without a GUI, so no display is needed. The moc output is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_NetworkPort)
#include "tst_network_port.moc"
