// bkl52x-cli on a board exported by ser2net on 127.0.0.1: the same commands
// give the same output, exit status and frames at the board through
// socket:// and rfc2217:// as over the board's terminal; the faults of a
// network port end the program with their reason; `serve` serves a network
// port at its socket name. Skipped where ser2net is not installed (Debian
// package ser2net).

#include "board_sim.h"
#include "rig/cli_run.h"
#include "link/ser2net_server.h"
#include "mw/frame_protocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString PROGRAM = QStringLiteral(BKL52X_CLI_PROGRAM);

using clitest::finish;
using clitest::framesReceived;
using clitest::Outcome;

// The default hands the child this process's environment. A test that serves a port passes one of
// its own instead, so that the server and its client look for the socket in the same folder.
Outcome runProgram(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    return clitest::runProgram(PROGRAM, args, env);
}

// A simulated board reached over its terminal ("device") or through ser2net
// on 127.0.0.1 ("socket", "rfc2217").
struct Board {
    // Declared ahead of server, so destroyed after it: ser2net is gone before the terminal it
    // works on is closed.
    BoardSim sim;
    // Null for a board started as "device"; port() follows this pointer for the two network kinds.
    std::unique_ptr<ser2nettest::Ser2net> server;

    // The simulator has to run first, since its terminal's path is what ser2net is given. "socket"
    // and "rfc2217" start the same server here; the two differ only in the URL that port() asks
    // for.
    bool start(const QString& kind)
    {
        if (!sim.start())
            return false;
        if (kind == QLatin1String("device"))
            return true;
        server = std::make_unique<ser2nettest::Ser2net>(sim.slavePath());
        return server->start();
    }
    // The kind need not be the one given to start(): a board started with either network kind has
    // both addresses, and the busy-port test mixes them. After start("device") only "device" may
    // be asked for, as there is no server to take a URL from.
    QString port(const QString& kind) const
    {
        return QString::fromStdString(kind == QLatin1String("device") ? sim.slavePath()
                                                                       : server->url(kind == QLatin1String("rfc2217")));
    }
};

// The options stand ahead of args because args begins with the command word.
QStringList withPort(const QString& port, const QStringList& args)
{
    return QStringList{QStringLiteral("--port"), port, QStringLiteral("--open-wait"), QStringLiteral("0")} + args;
}

// Works on its own copy of the list. Words without %FILE come back as they were, so one call
// serves the rows that need a file and those that don't.
QStringList filled(QStringList args, const QString& file)
{
    for (QString& a : args)
        a.replace(QLatin1String("%FILE"), file);
    return args;
}

// Whether the board has answered every frame it received, and nothing more
// came for 300 ms: the link is quiet.
bool quiet(const BoardSim& sim)
{
    QElapsedTimer t;
    t.start();
    QElapsedTimer still;
    still.start();
    // Starting from the present count means that even a board that has received nothing is watched
    // for the full 300 ms before it counts as quiet.
    std::size_t last = sim.received().size();
    while (t.elapsed() < 20000) {
        QTest::qWait(50);
        const std::size_t received = sim.received().size();
        if (received != last) {
            last = received;
            still.restart();
            continue;
        }
        // Both halves are needed. With 5 frames received and 4 sent the loop goes on however long
        // the line has been still; with 5 and 5 it goes on until 300 ms have passed since the
        // count was last seen to change. If the two are not met within 20 s the result is false,
        // and the caller's QVERIFY fails.
        if (sim.sent().size() >= received && still.elapsed() >= 300)
            return true;
    }
    return false;
}

// A TCP port on 127.0.0.1 that listens and never accepts: the kernel
// completes the connection, no server ever answers on it.
class SilentListener {
public:
    // The address is zeroed, so bind() gets port 0 and the kernel picks a free one; getsockname()
    // reads back which. A failure at any step leaves port() at 0, which the test checks before
    // using it. SOCK_CLOEXEC keeps the socket out of the programs the test starts.
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(m_fd, 4) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~SilentListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would hold the same descriptor and close it a second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The two raw strings join into one JSON document. The test writes it to a file, whose path takes
// the place of %FILE in the load command.
const QString kProfile = QStringLiteral(
    R"({"chip": "BKL520", "registers": [{"name": "MDCR", "value": "0x21"}, {"name": "CFGR", "value": "0x48"},)"
    R"( {"name": "BLMX1", "value": "0x7F"}, {"name": "ISC3", "value": "0x15"}, {"name": "L3_HYS", "value": "0x03"}]})");

} // namespace

// Each slot with a _data twin runs once per row of that twin. No test shares a board with another,
// so frame counts start from nothing and a register written in one row cannot show in the next.
class tst_CliRemote : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sameOutputAndFramesAsOverTheDevice_data();
    void sameOutputAndFramesAsOverTheDevice();
    void openFailuresEndWithTheirReason_data();
    void openFailuresEndWithTheirReason();
    void portHeldByAnotherClientIsBusy_data();
    void portHeldByAnotherClientIsBusy();
    void serverEndedMidRunIsConnectionLost_data();
    void serverEndedMidRunIsConnectionLost();
    void serveServesANetworkPortAtItsSocketName();
};

void tst_CliRemote::initTestCase()
{
    // A skip in initTestCase() skips every test of the class, so none of them checks for ser2net
    // again.
    if (!ser2nettest::installed())
        QSKIP("ser2net is not installed (Debian package ser2net)");
}

void tst_CliRemote::sameOutputAndFramesAsOverTheDevice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("args");
    const QList<QPair<const char*, QStringList>> commands = {
        {"identify", {"identify"}},
        {"read all", {"read", "all"}},
        {"load a profile", {"load", "%FILE"}},
        {"write BLMX1=0xFF", {"write", "BLMX1=0xFF"}},
    };
    // Four commands by two kinds of URL give eight rows.
    for (const auto& [name, args] : commands)
        for (const char* kind : {"socket", "rfc2217"})
            QTest::addRow("%s over %s://", name, kind) << kind << args;
}

void tst_CliRemote::sameOutputAndFramesAsOverTheDevice()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString profile = dir.filePath(QStringLiteral("profile.json"));
    {
        // The inner block closes the file, which flushes it, before the program is started to read
        // it.
        QFile f(profile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kProfile.toUtf8());
    }

    // The run over the terminal sets what the network run must match. Each run has a board of its
    // own, because load and write change registers that the other run would then find changed.
    Board device;
    QVERIFY(device.start(QStringLiteral("device")));
    const Outcome expected = runProgram(withPort(device.port(QStringLiteral("device")), filled(args, profile)));
    QVERIFY(expected.normalExit);
    QVERIFY2(expected.exitCode == 0, qPrintable(expected.err));
    // Otherwise two runs that both printed nothing would pass as equal.
    QVERIFY(!expected.out.isEmpty());
    QVERIFY(quiet(device.sim));

    Board remote;
    QVERIFY2(remote.start(kind), remote.server ? remote.server->log().c_str() : "board");
    const Outcome o = runProgram(withPort(remote.port(kind), filled(args, profile)));
    QVERIFY(o.normalExit);
    QVERIFY2(o.exitCode == 0, qPrintable(o.err));
    // The two runs are given different ports, so this equality, and that of standard error, also
    // requires that neither text names the port.
    QCOMPARE(o.out, expected.out);
    QCOMPARE(o.err, expected.err);
    QVERIFY(quiet(remote.sim));
    QCOMPARE(framesReceived(remote.sim), framesReceived(device.sim));
    // What client and ser2net say to each other about the line must end at ser2net. These counters
    // show stray bytes that the list of frames alone might not.
    QCOMPARE(remote.sim.bytesDiscarded(), std::size_t(0));
    QCOMPARE(remote.sim.invalidFramesIgnored(), std::size_t(0));
}

void tst_CliRemote::openFailuresEndWithTheirReason_data()
{
    QTest::addColumn<QString>("port"); // %FREE: a loopback port nobody listens on; %SILENT: one that never answers
    QTest::addColumn<QString>("reason");
    QTest::newRow("rfc2217://, no server on the port")
        << "rfc2217://127.0.0.1:%FREE" << "cannot open port rfc2217://127.0.0.1:%FREE: connection refused (no server on that port)";
    QTest::newRow("socket://, no server on the port")
        << "socket://127.0.0.1:%FREE" << "cannot open port socket://127.0.0.1:%FREE: connection refused (no server on that port)";
    // Where the expected text ends in an opening parenthesis, the detail after it is left
    // unchecked.
    QTest::newRow("rfc2217://, a server that never answers")
        << "rfc2217://127.0.0.1:%SILENT?timeout=0.5" << "cannot open port rfc2217://127.0.0.1:%SILENT?timeout=0.5: no answer (";
    QTest::newRow("no TCP port in the address")
        << "rfc2217://127.0.0.1" << "cannot open port rfc2217://127.0.0.1: not a valid port address (";
    // 70000 is above 65535, the highest TCP port.
    QTest::newRow("TCP port out of range")
        << "socket://127.0.0.1:70000" << "cannot open port socket://127.0.0.1:70000: not a valid port address (";
}

void tst_CliRemote::openFailuresEndWithTheirReason()
{
    QFETCH(QString, port);
    QFETCH(QString, reason);
    // Lives to the end of the test, so the port goes on listening through all three commands
    // below.
    const SilentListener silent;
    QVERIFY(silent.port() > 0);
    const int free = ser2nettest::freeLoopbackPort();
    QVERIFY(free > 0);
    for (QString* s : {&port, &reason})
        s->replace(QLatin1String("%FREE"), QString::number(free)).replace(QLatin1String("%SILENT"), QString::number(silent.port()));

    // The port fails before any command does its work, so all three must end alike: status 3, the
    // same reason and nothing on standard output.
    for (const QStringList& args : {QStringList{"identify"}, QStringList{"read", "all"}, QStringList{"write", "BLMX1=0xFF"}}) {
        const Outcome o = runProgram(withPort(port, args));
        QVERIFY(o.normalExit);
        QVERIFY2(o.exitCode == 3, qPrintable(args.join(' ') + ": " + o.err));
        QVERIFY2(o.err.contains(reason), qPrintable(o.err));
        QCOMPARE(o.out, QString());
    }
}

void tst_CliRemote::portHeldByAnotherClientIsBusy_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("second");
    for (const char* holder : {"socket", "rfc2217"})
        for (const char* second : {"socket", "rfc2217"})
            QTest::addRow("%s:// held, %s:// turned away", holder, second) << holder << second;
}

void tst_CliRemote::portHeldByAnotherClientIsBusy()
{
    QFETCH(QString, holder);
    QFETCH(QString, second);
    Board board;
    // One server is enough for all four rows; port(holder) and port(second) each choose the form
    // of its address.
    QVERIFY(board.start(QStringLiteral("rfc2217")));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("hold"));
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The read proves that the link works, and the sleep keeps the port taken while the second
        // program tries it.
        f.write("read CFGR\nsleep 20000\n");
    }
    // Another program holds the board through ser2net: its first request has
    // reached the board, so ser2net has given it the terminal.
    QProcess first;
    first.start(PROGRAM, withPort(board.port(holder), {"run", script}));
    QVERIFY(first.waitForStarted());
    QVERIFY(board.sim.waitForSent(1, std::chrono::seconds(20)));

    const Outcome o = runProgram(withPort(board.port(second), {"identify"}));
    QVERIFY(o.normalExit);
    QVERIFY2(o.exitCode == 3, qPrintable(o.err));
    QVERIFY2(o.err.contains(QStringLiteral("cannot open port %1: port in use by another program").arg(board.port(second))),
             qPrintable(o.err));
    QCOMPARE(o.out, QString());
    // Nothing of the second program reached the board.
    QCOMPARE(framesReceived(board.sim), QStringList{"read CFGR"});

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    const Outcome held = finish(first);
    // A normal exit with 143, which is 128 + 15 (SIGTERM): the program has to handle the signal
    // and exit by itself, not be ended by it.
    QVERIFY(held.normalExit);
    QCOMPARE(held.exitCode, 143);
}

void tst_CliRemote::serverEndedMidRunIsConnectionLost_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("args");
    for (const char* kind : {"socket", "rfc2217"}) {
        // SIGKILL gives ser2net no chance to close anything itself, while SIGTERM lets it shut
        // down in its own way. The program must report both alike.
        QTest::addRow("%s://, ser2net killed during read all", kind) << kind << int(SIGKILL) << QStringList{"read", "all"};
        QTest::addRow("%s://, ser2net stopped during read all", kind) << kind << int(SIGTERM) << QStringList{"read", "all"};
        QTest::addRow("%s://, ser2net killed while a script sleeps", kind)
            << kind << int(SIGKILL) << QStringList{"run", "%FILE"};
    }
}

void tst_CliRemote::serverEndedMidRunIsConnectionLost()
{
    QFETCH(QString, kind);
    QFETCH(int, signal);
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("s"));
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A sleep far longer than the bound below: the lost link ends it.
        f.write("read CFGR\nsleep 60000\nread CFGR\n");
    }

    Board board;
    QVERIFY(board.start(kind));
    QProcess p;
    p.start(PROGRAM, withPort(board.port(kind), filled(args, script)));
    QVERIFY(p.waitForStarted());
    // One answer from the board means that opening is over, so what follows tests a link lost in
    // use and not a port that failed to open.
    QVERIFY(board.sim.waitForSent(1, std::chrono::seconds(20)));
    if (args.first() == QLatin1String("run")) {
        // The first read's line is out: the script sleeps.
        QByteArray seen;
        QElapsedTimer t;
        t.start();
        // The state check ends the wait early if the program has already exited, instead of using
        // up the 20 s.
        while (!seen.contains('\n') && t.elapsed() < 20000 && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(100);
            seen += p.readAllStandardOutput();
        }
        QVERIFY2(seen.startsWith("CFGR 0x"), seen.constData());
    }
    QElapsedTimer sinceKill;
    board.server->stop(signal);
    // Started once stop() has returned, so the time printed leaves out what stop() itself took.
    sinceKill.start();

    // A bound against a hang; how soon it ends is printed.
    QVERIFY(p.waitForFinished(10000));
    qInfo("ended %lld ms after ser2net", static_cast<long long>(sinceKill.elapsed()));
    const Outcome o = finish(p);
    QVERIFY(o.normalExit);
    // Status 1, where a port that could not be opened gives 3: a caller can tell the two apart.
    QCOMPARE(o.exitCode, 1);
    QVERIFY2(o.err.contains(QLatin1String("connection lost")), qPrintable(o.err));
    // A script learns it during the sleep, not at its next request.
    if (args.first() == QLatin1String("run"))
        QVERIFY2(o.err.contains(script + QStringLiteral(":2: connection lost")), qPrintable(o.err));
}

void tst_CliRemote::serveServesANetworkPortAtItsSocketName()
{
    Board board;
    QVERIFY(board.start(QStringLiteral("rfc2217")));
    const QString url = board.port(QStringLiteral("rfc2217"));
    // A runtime folder of the test's own keeps its socket apart from those of programs the user is
    // running.
    testrig::ChildRuntimeFolder runtime;
    QVERIFY(runtime.isValid());
    const QProcessEnvironment& env = runtime.env();

    QProcess server;
    server.setProcessEnvironment(env);
    server.start(PROGRAM, withPort(url, {"serve"}));
    QVERIFY(server.waitForStarted());
    QByteArray seen;
    QElapsedTimer t;
    t.start();
    while (!seen.contains('\n') && t.elapsed() < 20000 && server.state() != QProcess::NotRunning) {
        server.waitForReadyRead(100);
        seen += server.readAllStandardOutput();
    }
    const QString line = QString::fromLocal8Bit(seen.left(seen.indexOf('\n')));
    const QString tcpPort = url.section(QLatin1Char(':'), -1);
    const QString socket = runtime.path() + QStringLiteral("/bkl52x/rfc2217-127.0.0.1-%1.sock").arg(tcpPort);
    QCOMPARE(line, QStringLiteral("serving %1 at %2").arg(url, socket));
    QVERIFY(QFileInfo(socket).exists());

    // The server holds the port: a command naming the URL goes through its
    // endpoint (opening the port itself would find it busy).
    const Outcome o = runProgram(withPort(url, {"identify"}), env);
    QVERIFY(o.normalExit);
    QVERIFY2(o.exitCode == 0, qPrintable(o.err));
    QCOMPARE(o.out, QStringLiteral("BKL520\nfirmware 1.4.2\n"));

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    // finish() comes before the last check because the server has to remove its socket on the way
    // out.
    const Outcome ended = finish(server);
    QVERIFY(ended.normalExit);
    QVERIFY(!QFileInfo(socket).exists());
}

// Runs without a GUI application, so no display is needed. The class is declared in this source
// file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(tst_CliRemote)
#include "tst_cli_remote.moc"
