// The endpoint's socket: where it lives and who may use it (the folder's
// rules, the socket's mode, a peer of another user refused, a stale socket
// replaced and a live one kept, the socket removed at the end), and what a
// client can do to it without disturbing another: lines too long, half
// lines, leaving mid-request, closing right after its last line, flooding,
// never reading its events, using up the descriptors; clients that hold the
// server.

#include <QtTest>

#include <QDir>
#include <QFile>

#include <atomic>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "api/endpoint_path.h"
#include "rig/endpoint_rig.h"

using namespace apitest;

namespace {

constexpr uid_t kNobody = 65534;

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool answersStatus(Client& c)
{
    const auto r = c.call("status");
    return r && r->find("result");
}

} // namespace

class TestEndpointSocket : public QObject {
    Q_OBJECT

private slots:
    void socketNameOfAPort_data();
    void socketNameOfAPort();
    void folderWithoutRuntimeDir();
    void folderRules_data();
    void folderRules();
    void socketIsPrivateAndRemovedAtTheEnd();
    void staleSocketIsReplaced();
    void liveSocketOrOtherFileIsKept();
    void peerOfAnotherUserIsRefused();
    void lineTooLongClosesOnlyThatClient();
    void longestLineEndsEitherWay_data();
    void longestLineEndsEitherWay();
    void halfLinesAndLeavingMidRequest();
    void linesSentBeforeClosingAreCarriedOut_data();
    void linesSentBeforeClosingAreCarriedOut();
    void runningOutOfDescriptorsDoesNotSpin();
    void holdersAreCountedUntilTheyLeave();
    void floodingClientDoesNotStarveAnother();
    void clientThatNeverReadsLosesItsOldestEvents();
};

void TestEndpointSocket::socketNameOfAPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("name");
    QTest::newRow("a USB port") << "/dev/ttyACM0" << "ttyACM0";
    QTest::newRow("a pseudo-terminal") << "/dev/pts/3" << "pts-3";
    QTest::newRow("outside /dev") << "/srv/boards/b1" << "srv-boards-b1";
    QTest::newRow("RFC 2217 port") << "rfc2217://127.0.0.1:2000" << "rfc2217-127.0.0.1-2000";
    QTest::newRow("its options name no other port") << "RFC2217://Lab-Host:2000?timeout=1" << "rfc2217-lab-host-2000";
    QTest::newRow("raw TCP port, IPv6") << "socket://[::1]:4001" << "socket-::1-4001";
}

void TestEndpointSocket::socketNameOfAPort()
{
    QFETCH(QString, port);
    QFETCH(QString, name);
    QCOMPARE(endpoint::socketName(port), name);
}

void TestEndpointSocket::folderWithoutRuntimeDir()
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/run/user/1234");
    QCOMPARE(endpoint::socketFolder(), QStringLiteral("/run/user/1234/bkl52x"));
    QCOMPARE(endpoint::socketPath(QStringLiteral("/dev/ttyACM0")), QStringLiteral("/run/user/1234/bkl52x/ttyACM0.sock"));
    qputenv("XDG_RUNTIME_DIR", "");
    QCOMPARE(endpoint::socketFolder(), QStringLiteral("/tmp/bkl52x-%1").arg(::getuid()));
    // A port known by a link is served under the device's own name.
    QTemporaryDir dir;
    const QString link = dir.path() + QStringLiteral("/by-id-board");
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    QCOMPARE(endpoint::socketName(link), QStringLiteral("null"));
    if (saved.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", saved);
}

void TestEndpointSocket::folderRules_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("fit");
    QTest::newRow("missing: made 0700") << "missing" << true;
    QTest::newRow("open to others: closed") << "open" << true;
    QTest::newRow("a link to a folder") << "link" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("another user's") << "foreign" << false;
}

void TestEndpointSocket::folderRules()
{
    QFETCH(QString, kind);
    QFETCH(bool, fit);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/bkl52x");
    const std::string f = folder.toStdString();
    if (kind == QLatin1String("open")) {
        QVERIFY(::mkdir(f.c_str(), 0777) == 0);
        QVERIFY(::chmod(f.c_str(), 0777) == 0);
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QDir().mkdir(dir.path() + QStringLiteral("/real")));
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/real"), folder));
    } else if (kind == QLatin1String("file")) {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QVERIFY(::mkdir(f.c_str(), 0700) == 0);
        QVERIFY(::chown(f.c_str(), kNobody, kNobody) == 0);
    }
    const QString why = endpoint::prepareFolder(folder);
    QCOMPARE(why.isEmpty(), fit);
    if (fit)
        QCOMPARE(modeOf(f) & 07777, mode_t(0700));

    // The server refuses to serve in a folder unfit for it.
    if (!fit) {
        Rig rig;
        QVERIFY(rig.started);
        EndpointServer other(*rig.protocol);
        QVERIFY(!other.start(folder + QStringLiteral("/x.sock"), true).isEmpty());
    }
}

void TestEndpointSocket::socketIsPrivateAndRemovedAtTheEnd()
{
    Rig rig;
    QVERIFY(rig.started);
    QVERIFY(S_ISSOCK(modeOf(rig.socketPath)));
    QCOMPARE(modeOf(rig.socketPath) & 0777, mode_t(0600));
    Client c(rig.socketPath);
    QVERIFY(answersStatus(c));
    rig.server->stop();
    QCOMPARE(modeOf(rig.socketPath), mode_t(0));
    QVERIFY(c.closedByServer());
}

void TestEndpointSocket::staleSocketIsReplaced()
{
    Rig rig;
    QVERIFY(rig.started);
    const std::string stale = rig.dir.path().toStdString() + "/stale.sock";
    {
        // A socket file nobody accepts on, as a crashed server leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        stale.copy(addr.sun_path, sizeof addr.sun_path - 1);
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        ::close(fd);
    }
    QVERIFY(S_ISSOCK(modeOf(stale)));
    EndpointServer second(*rig.protocol);
    QCOMPARE(second.start(QString::fromStdString(stale), false), QString());
    Client c(stale);
    QVERIFY(answersStatus(c));
    second.stop();
    QCOMPARE(modeOf(stale), mode_t(0));
}

void TestEndpointSocket::liveSocketOrOtherFileIsKept()
{
    Rig rig;
    QVERIFY(rig.started);
    EndpointServer second(*rig.protocol);
    QVERIFY(!second.start(QString::fromStdString(rig.socketPath), true).isEmpty());
    // The first server still serves.
    Client c(rig.socketPath);
    QVERIFY(answersStatus(c));
    // Whatever else has the name is left alone.
    const QString file = rig.dir.path() + QStringLiteral("/notes.sock");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    QVERIFY(!second.start(file, true).isEmpty());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep me"));
}

void TestEndpointSocket::peerOfAnotherUserIsRefused()
{
    if (::geteuid() != 0)
        QSKIP("a client of another user needs root to be made (the socket's mode keeps it out otherwise)");
    Rig rig;
    QVERIFY(rig.started);
    // The folder and the socket opened to everyone, as if their modes had
    // been changed: only the peer's credentials are left to refuse it.
    QVERIFY(::chmod(QFile::encodeName(rig.dir.path()).constData(), 0755) == 0);
    QVERIFY(::chmod(rig.socketPath.c_str(), 0666) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(kNobody) != 0)
            ::_exit(10);
        Client c(rig.socketPath);
        if (!c.connected())
            ::_exit(11);
        c.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"status\"}\n");
        // Closed without an answer.
        ::_exit(c.line(3000ms) ? 12 : (c.closedByServer(1000ms) ? 0 : 13));
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // This user's clients are served.
    Client c(rig.socketPath);
    QVERIFY(answersStatus(c));
}

void TestEndpointSocket::lineTooLongClosesOnlyThatClient()
{
    Rig rig;
    QVERIFY(rig.started);
    Client other(rig.socketPath);
    Client c(rig.socketPath);
    // A request before it is still answered, first.
    QVERIFY(c.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"status\"}\n"));
    std::string huge = "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"status\",\"x\":\"";
    huge += std::string(70000, 'a');
    huge += "\"}\n";
    c.send(huge);
    const auto first = c.message();
    QVERIFY(first && first->find("result"));
    const auto refused = c.message();
    QVERIFY(refused);
    QCOMPARE(refused->find("error")->find("code")->text(), std::string("-32600"));
    QVERIFY(c.closedByServer());
    QVERIFY(answersStatus(other));
    // A line of exactly 64 KiB is still a line.
    Client edge(rig.socketPath);
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"status\",\"x\":\"";
    line += std::string(endpoint::kMaxLineBytes - line.size() - 2, 'b') + "\"}";
    QCOMPARE(line.size(), endpoint::kMaxLineBytes);
    QVERIFY(edge.send(line + "\n"));
    const auto r = edge.message();
    QVERIFY(r && r->find("result"));
}

void TestEndpointSocket::longestLineEndsEitherWay_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("split"); // bytes of the line's end sent after a pause; 0: all at once
    for (const char* ending : {"\n", "\r\n"}) {
        const QString name = QLatin1String(ending) == QLatin1String("\n") ? "LF" : "CRLF";
        QTest::newRow(qPrintable(name + ", at once")) << QString(ending) << 0;
        QTest::newRow(qPrintable(name + ", ending apart")) << QString(ending) << int(std::strlen(ending));
        QTest::newRow(qPrintable(name + ", last byte apart")) << QString(ending) << 1;
        QTest::newRow(qPrintable(name + ", line's last byte and ending apart")) << QString(ending) << int(std::strlen(ending)) + 1;
    }
}

void TestEndpointSocket::longestLineEndsEitherWay()
{
    QFETCH(QString, ending);
    QFETCH(int, split);
    Rig rig;
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"status\",\"x\":\"";
    line += std::string(endpoint::kMaxLineBytes - line.size() - 2, 'b') + "\"}";
    QCOMPARE(line.size(), endpoint::kMaxLineBytes);
    const std::string bytes = line + ending.toStdString();
    const std::size_t first = bytes.size() - std::size_t(split);
    QVERIFY(c.send(bytes.substr(0, first)));
    if (split > 0) {
        // The server has taken what came so far before the rest arrives.
        QTest::qWait(150);
        QVERIFY(c.send(bytes.substr(first)));
    }
    const auto r = c.message();
    QVERIFY(r);
    QVERIFY2(r->find("result"), r->dump().c_str());
    QVERIFY(answersStatus(c));
}

void TestEndpointSocket::halfLinesAndLeavingMidRequest()
{
    Rig rig;
    QVERIFY(rig.started);
    Client other(rig.socketPath);
    {
        Client half(rig.socketPath);
        QVERIFY(half.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"meth"));
        // The other client is served while a half line waits.
        QVERIFY(answersStatus(other));
    }
    {
        // A request whose client is gone before the answer: read all takes
        // 37 replies, at the window's pace.
        Client leaving(rig.socketPath);
        QVERIFY(leaving.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"read\",\"params\":{\"registers\":\"all\",\"pace\":\"window\"}}\n"));
        QVERIFY(rig.sim.waitForReceived(1, 3000ms));
    }
    const auto r = other.call("read", R"({"registers": ["CFGR"]})");
    QVERIFY(r && r->find("result"));
    // It only read, and nobody waits for its answer: it ended at its next
    // frame, long before its 37th.
    const std::size_t frames = rig.quietFrames();
    QVERIFY2(frames < 12, qPrintable(QString::number(frames)));
    QTest::qWait(300);
    QCOMPARE(rig.quietFrames(), frames);
    // A client that says all it has to say and closes its side still gets
    // its answers.
    Client brief(rig.socketPath);
    QVERIFY(brief.send("{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"read\",\"params\":{\"registers\":[\"MDCR\"]}}\n"));
    brief.shutdownWrite();
    const auto answer = brief.message();
    QVERIFY(answer && answer->find("result"));
    QVERIFY(brief.closedByServer());
    QTRY_COMPARE(rig.server->clientCount(), 1);
}

void TestEndpointSocket::linesSentBeforeClosingAreCarriedOut_data()
{
    QTest::addColumn<bool>("shutdownFirst"); // the client shuts its side before closing
    QTest::addColumn<bool>("unreadAnswer");  // an answer waits unread in the client when it closes
    QTest::newRow("close") << false << false;
    QTest::newRow("close with an answer unread") << false << true;
    QTest::newRow("shut down, then close") << true << false;
}

void TestEndpointSocket::linesSentBeforeClosingAreCarriedOut()
{
    QFETCH(bool, shutdownFirst);
    QFETCH(bool, unreadAnswer);
    Rig rig;
    QVERIFY(rig.started);
    constexpr int kRounds = 20;
    for (int i = 1; i <= kRounds; ++i) {
        {
            Client c(rig.socketPath);
            QVERIFY(c.connected());
            std::string lines;
            if (unreadAnswer)
                lines += "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"status\"}\n";
            lines += "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"write\",\"params\":{\"values\":{\"BLMX1\":" +
                     std::to_string(i) + "},\"read_back\":false}}\n";
            lines += "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"write\",\"params\":{\"values\":{\"BLMX2\":" +
                     std::to_string(i) + "}}}\n";
            // A half line at the end is no request.
            lines += "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"write\",\"params\":{\"values\":{\"BLMX3\":1}}}";
            QVERIFY(c.send(lines));
            if (unreadAnswer)
                QTest::qWait(20);
            if (shutdownFirst)
                c.shutdownWrite();
        }
        QVERIFY2(waitUntil([&] { return rig.sim.registerValue("BLMX2") == i; }, 3000ms),
                 qPrintable(QStringLiteral("round %1: the last request was dropped").arg(i)));
        QCOMPARE(rig.sim.registerValue("BLMX1"), i);
        QTRY_COMPARE(rig.server->clientCount(), 0);
    }
    QCOMPARE(rig.sim.registerValue("BLMX3"), 0);
}

void TestEndpointSocket::runningOutOfDescriptorsDoesNotSpin()
{
    Rig rig;
    QVERIFY(rig.started);
    Client served(rig.socketPath);
    QVERIFY(answersStatus(served));
    constexpr int kWaiting = 3;
    std::vector<std::unique_ptr<Client>> waiting;
    int highest = 0;
    // (The listing's own descriptor is counted too: one more than needed.)
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
        highest = std::max(highest, name.toInt());
    // Every descriptor below the limit is taken (the gaps filled with
    // copies), but for the waiting clients' own sockets; given back however
    // the test ends.
    struct Scarcity {
        rlimit saved{};
        std::vector<int> filler;
        bool set = false;
        void end()
        {
            for (int fd : filler)
                ::close(fd);
            filler.clear();
            if (set)
                ::setrlimit(RLIMIT_NOFILE, &saved);
            set = false;
        }
        ~Scarcity() { end(); }
    } scarce;
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &scarce.saved) == 0);
    rlimit low = scarce.saved;
    low.rlim_cur = rlim_t(highest) + 1 + kWaiting;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    scarce.set = true;
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;)
        scarce.filler.push_back(fd);
    QVERIFY(scarce.filler.size() >= std::size_t(kWaiting));
    for (int i = 0; i < kWaiting; ++i) {
        ::close(scarce.filler.back());
        scarce.filler.pop_back();
    }
    // Their sockets take the last free descriptors, then they connect.
    for (int i = 0; i < kWaiting; ++i)
        waiting.push_back(std::make_unique<Client>(rig.socketPath, false));
    // Connected (the listening queue takes them) but not accepted: the
    // server has no descriptor left for them.
    for (const auto& w : waiting)
        QVERIFY2(w->connect(), std::strerror(errno));
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    QTest::qWait(1000);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double busy = cpu(after) - cpu(before);
    // The client served before is served as before.
    const bool servedStill = answersStatus(served);
    scarce.end();
    // A second's wait, on threads that wait: far from a core's whole second.
    QVERIFY2(busy < 0.3, qPrintable(QStringLiteral("%1 s of processor time while waiting for descriptors").arg(busy)));
    QVERIFY(servedStill);
    // Descriptors are free again: the waiting clients are taken and served.
    for (const auto& w : waiting)
        QVERIFY(answersStatus(*w));
    QTRY_COMPARE(rig.server->clientCount(), 1 + kWaiting);
}

void TestEndpointSocket::holdersAreCountedUntilTheyLeave()
{
    Rig rig(SimChip::BKL520, QStringLiteral("cli"));
    QVERIFY(rig.started);
    // The hook is set before start: a server of its own on the same board.
    EndpointServer server(*rig.protocol);
    std::atomic<int> hooked{-1};
    std::atomic<int> calls{0};
    server.setHolderCountHook([&](int n) {
        hooked = n;
        ++calls;
    });
    const QString socket = rig.dir.path() + QStringLiteral("/held.sock");
    QCOMPARE(server.start(socket, false), QString());
    Client first(socket.toStdString());
    Client second(socket.toStdString());
    QVERIFY(answersStatus(first));
    QCOMPARE(server.holderCount(), 0);
    const auto held = first.call("hold");
    QVERIFY(held);
    QCOMPARE(held->find("result")->asBool(), true);
    QTRY_COMPARE(server.holderCount(), 1);
    QTRY_COMPARE(hooked.load(), 1);
    QVERIFY(second.call("hold"));
    // Holding twice is holding.
    QVERIFY(second.call("hold"));
    QTRY_COMPARE(server.holderCount(), 2);
    QTRY_COMPARE(hooked.load(), 2);
    first.close();
    QTRY_COMPARE(server.holderCount(), 1);
    QTRY_COMPARE(hooked.load(), 1);
    second.close();
    QTRY_COMPARE(server.holderCount(), 0);
    QTRY_COMPARE(hooked.load(), 0);
    QCOMPARE(calls.load(), 4);
    QCOMPARE(rig.quietFrames(), std::size_t(0));

    // A holder that closes right after its last request holds until that
    // request is carried out: a server that ends with its holders does not
    // cut it short.
    std::atomic<int> atRelease{-1};
    server.stop();
    server.setHolderCountHook([&](int n) {
        if (n == 0 && atRelease.load() < 0)
            atRelease = rig.sim.registerValue("BLMX3");
    });
    QCOMPARE(server.start(socket, false), QString());
    {
        Client last(socket.toStdString());
        QVERIFY(last.call("hold"));
        // Six frames at the window's pace, some 300 ms.
        QVERIFY(last.send(R"({"jsonrpc":"2.0","id":2,"method":"write","params":{"values":{"BLMX1":11,"BLMX2":12,"BLMX3":13},"pace":"window"}})"
                          "\n"));
    }
    QTRY_VERIFY(atRelease.load() >= 0);
    QCOMPARE(atRelease.load(), 13);
    server.stop();
}

void TestEndpointSocket::floodingClientDoesNotStarveAnother()
{
    Rig rig;
    QVERIFY(rig.started);
    Client flood(rig.socketPath);
    constexpr int kFlood = 400;
    std::string lines;
    for (int i = 0; i < kFlood; ++i)
        lines += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) +
                 ",\"method\":\"read\",\"params\":{\"registers\":[\"BLMX1\"]}}\n";
    // Sent from a thread: the server reads a flooding client only as fast as
    // it serves it, so the send blocks.
    std::thread sender([&] { flood.send(lines); });
    QVERIFY(rig.sim.waitForReceived(5, 5000ms));
    Client other(rig.socketPath);
    const auto r = other.call("read", R"({"registers": ["CFGR"]})");
    QVERIFY(r && r->find("result"));
    // Served in turn with the flood, not after it: the flood had requests
    // left when the other's answer came.
    const std::size_t framesThen = rig.sim.received().size();
    QVERIFY(framesThen < std::size_t(kFlood));
    // Every flooded request is answered, in order.
    for (int i = 0; i < kFlood; ++i) {
        const auto a = flood.message();
        QVERIFY(a);
        QCOMPARE(a->find("id")->text(), std::to_string(i));
    }
    sender.join();
    QCOMPARE(rig.quietFrames(), std::size_t(kFlood + 1));
}

void TestEndpointSocket::clientThatNeverReadsLosesItsOldestEvents()
{
    Rig rig;
    QVERIFY(rig.started);
    Client sleeper(rig.socketPath);
    QVERIFY(sleeper.call("subscribe", R"({"events": ["register"]})"));
    Client worker(rig.socketPath);
    // Far more events than the server keeps and the socket holds.
    constexpr int kRounds = 300;
    for (int i = 0; i < kRounds; ++i)
        QVERIFY(worker.call("read", R"({"registers": "all"})"));
    QVERIFY(worker.call("write", R"({"values": {"BLMX3": 77}})"));
    // The worker was served all along; now the sleeper reads what is left.
    int events = 0;
    std::optional<json::Value> last;
    while (auto e = sleeper.event(500ms)) {
        ++events;
        last = e;
    }
    QVERIFY(events > 0);
    QVERIFY(events < kRounds * 37);
    // The newest events are the ones kept.
    QVERIFY(last);
    QCOMPARE(last->find("name")->text(), std::string("BLMX3"));
    QCOMPARE(last->find("value")->text(), std::string("77"));
    QVERIFY(answersStatus(sleeper));
}

QTEST_GUILESS_MAIN(TestEndpointSocket)
#include "tst_endpoint_socket.moc"
