// bkl52x-cli serve as a process: it prints its one line once it accepts
// connections, serves the simulated board, writes nothing to the chip by
// starting, ends with exit status 0 on SIGTERM or Ctrl-C and 1 on a lost
// link, removes its socket, and refuses bad options and a socket already
// served.

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rig/endpoint_rig.h"

using apitest::Client;

namespace {

// Follows the keys through nested objects, so {"result", "chip"} looks up result and then chip
// inside it. The first key that is not found gives null, and an empty list gives v itself. The
// pointer is meant for use while v lives.
const json::Value* at(const json::Value& v, std::initializer_list<const char*> keys)
{
    const json::Value* p = &v;
    for (const char* k : keys)
        if (!(p = p->find(k)))
            return nullptr;
    return p;
}

// Starts serve with args; returns the ready line ("" when none came).
QString startServe(QProcess& p, const QStringList& args)
{
    // A program that does not start gives an empty string, which then fails the callers' checks of
    // the ready line.
    p.start(QStringLiteral(BKL52X_CLI_PROGRAM), args);
    if (!p.waitForStarted(10000))
        return {};
    QElapsedTimer t;
    t.start();
    // Waiting in slices of 200 ms lets the loop notice a full line, the end of the process or the
    // 20 s limit, whichever comes first. A server that refuses to start thus ends the wait early,
    // and its message stays on standard error for the caller to show.
    while (!p.canReadLine() && t.elapsed() < 20000 && p.state() == QProcess::Running)
        p.waitForReadyRead(200);
    return QString::fromUtf8(p.readLine()).trimmed();
}

// Starts serve on the port of a board that runs in this process (so that
// the test sees its frames and can hang it up).
QString startServeOnPort(QProcess& p, const BoardSim& sim, const QString& socket)
{
    // The simulated board must already be started, because the port handed over is its slave path.
    // The board itself stays with the caller, who can then count frames or cut the link.
    return startServe(p, {QStringLiteral("serve"), QStringLiteral("--port"), QString::fromStdString(sim.slavePath()),
                          QStringLiteral("--open-wait"), QStringLiteral("0"), QStringLiteral("--socket"), socket});
}

} // namespace

// Qt Test runs a slot once for each row that its _data partner adds. Each test makes its own
// temporary folder, socket and server process, so no test relies on what another left behind.
class TestServeProgram : public QObject {
    Q_OBJECT

private slots:
    void servesUntilASignal_data();
    void servesUntilASignal();
    void jsonReadyLine();
    void refusals_data();
    void refusals();
    void lostLinkEndsWithStatus1();
    void heldServerEndsWithItsLastHolder_data();
    void heldServerEndsWithItsLastHolder();
    void simulatedBoardTakesConsoleCommands_data();
    void simulatedBoardTakesConsoleCommands();
    void simulateRefusedOnARealPort();
    void heldServerOutlivesItsStartersOutput();
};

void TestServeProgram::servesUntilASignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("chipOption");
    QTest::addColumn<QString>("chip");
    // The bare --sim is expected to give a BKL520, so this row also pins the default chip; the
    // next row picks the other chip by value.
    QTest::newRow("SIGTERM, BKL520") << int(SIGTERM) << "--sim" << "BKL520";
    QTest::newRow("Ctrl-C, BKL521") << int(SIGINT) << "--sim=521" << "BKL521";
}

void TestServeProgram::servesUntilASignal()
{
    QFETCH(int, signal);
    QFETCH(QString, chipOption);
    QFETCH(QString, chip);
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("serve.sock"));
    QProcess p;
    const QString ready = startServe(p, {QStringLiteral("serve"), chipOption, QStringLiteral("--socket"), socket});
    // The child's standard error goes into the failure text, since the ready line alone is empty
    // when the server refused to start.
    QVERIFY2(ready.startsWith(QStringLiteral("serving /dev/pts/")), qPrintable(ready + p.readAllStandardError()));
    QVERIFY(ready.endsWith(QStringLiteral(" at ") + socket));
    QVERIFY(QFile::exists(socket));

    Client c(socket.toStdString());
    const auto status = c.call("status");
    QVERIFY(status);
    QCOMPARE(at(*status, {"result", "server"})->text(), std::string("cli"));
    QCOMPARE(QString::fromStdString(at(*status, {"result", "chip"})->text()), chip);
    QCOMPARE(at(*status, {"result", "firmware"})->text(), std::string("1.4.2"));
    const auto w = c.call("write", R"({"values": {"BLMX1": 51}})");
    QVERIFY(w);
    // The number is compared by its JSON text, hence "51" and not 51.
    QCOMPARE(at(*w, {"result", "BLMX1", "read_back"})->text(), std::string("51"));

    ::kill(static_cast<pid_t>(p.processId()), signal);
    QVERIFY(p.waitForFinished(10000));
    // A signal the server did not handle would show here as a crash exit, so this check tells an
    // orderly end from being killed.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(!QFile::exists(socket));
    // The client stays connected through the shutdown, so the server has to end with a connection
    // open, and the client must see it closed.
    QVERIFY(c.closedByServer());
}

void TestServeProgram::jsonReadyLine()
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("serve.sock"));
    QProcess p;
    const QString ready =
        startServe(p, {QStringLiteral("--json"), QStringLiteral("serve"), QStringLiteral("--sim"), QStringLiteral("--socket"), socket});
    // Text that is not a JSON object parses to an empty object here, whose missing values read as
    // empty strings and fail the comparisons below.
    const QJsonObject o = QJsonDocument::fromJson(ready.toUtf8()).object();
    QCOMPARE(o.value(QStringLiteral("socket")).toString(), socket);
    QVERIFY(o.value(QStringLiteral("port")).toString().startsWith(QStringLiteral("/dev/pts/")));
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
}

void TestServeProgram::refusals_data()
{
    // Status 2 is for a command line that is wrong in itself, 3 for a well-formed one whose port
    // or socket cannot be used. %LIVE and %FILE stand for paths that refusals() fills in, because
    // its temporary folder does not exist yet when the rows are made.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::newRow("unknown option") << QStringList{"serve", "--sim", "--fast"} << 2;
    QTest::newRow("socket without a path") << QStringList{"serve", "--sim", "--socket"} << 2;
    // The option after --socket must not be swallowed as its path.
    QTest::newRow("socket's value an option") << QStringList{"serve", "--sim", "--socket", "--held"} << 2;
    QTest::newRow("event interval below 0") << QStringList{"serve", "--sim", "--event-interval", "-1"} << 2;
    QTest::newRow("event interval not a number") << QStringList{"serve", "--sim", "--event-interval=fast"} << 2;
    QTest::newRow("event interval without a value") << QStringList{"serve", "--sim", "--event-interval"} << 2;
    QTest::newRow("no such port") << QStringList{"serve", "--port", "/dev/does-not-exist"} << 3;
    QTest::newRow("socket already served") << QStringList{"serve", "--sim", "--socket", "%LIVE"} << 3;
    QTest::newRow("socket name taken by a file") << QStringList{"serve", "--sim", "--socket", "%FILE"} << 3;
}

void TestServeProgram::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QTemporaryDir dir;
    // A socket something accepts on.
    const QString live = dir.filePath(QStringLiteral("live.sock"));
    // Nothing here calls accept(): the kernel completes a connection to a listening socket from
    // its backlog, so a program that tries the path finds it alive. The descriptor has to stay
    // open until the program has ended.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most one byte less than the array is copied, and addr started zeroed, so the path keeps
    // its terminating zero.
    live.toStdString().copy(addr.sun_path, sizeof addr.sun_path - 1);
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    QVERIFY(::listen(fd, 1) == 0);
    const QString file = dir.filePath(QStringLiteral("file.sock"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    args.replaceInStrings(QStringLiteral("%LIVE"), live);
    args.replaceInStrings(QStringLiteral("%FILE"), file);

    QProcess p;
    p.start(QStringLiteral(BKL52X_CLI_PROGRAM), args);
    QVERIFY(p.waitForFinished(30000));
    ::close(fd);
    QCOMPARE(p.exitCode(), status);
    // Standard output carries the ready line, so a refusal must leave it empty and explain itself
    // on standard error only.
    QVERIFY(p.readAllStandardOutput().isEmpty());
    QVERIFY(!p.readAllStandardError().isEmpty());
    // Checked in every row, but it matters for the %FILE one: a server that refuses a taken name
    // must not remove the file that holds it.
    QVERIFY(QFile::exists(file));
}

void TestServeProgram::lostLinkEndsWithStatus1()
{
    // The board on a pseudo-terminal of this process, so that it can hang up.
    BoardSim sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("serve.sock"));
    QProcess p;
    const QString ready = startServeOnPort(p, sim, socket);
    QVERIFY2(ready.startsWith(QStringLiteral("serving ")), qPrintable(ready + p.readAllStandardError()));
    // Serving changed nothing on the chip: only reads went out.
    for (const auto& r : sim.received())
        QCOMPARE(r.frame[4], std::uint8_t(READ));
    Client c(socket.toStdString());
    // The subscription is answered before the board hangs up, so the event cannot be missed.
    QVERIFY(c.call("subscribe", R"({"events": ["connection"]})"));
    sim.hangUp();
    const auto e = c.event(std::chrono::milliseconds(10000));
    QVERIFY(e);
    QCOMPARE(at(*e, {"connected"})->asBool(), false);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(!QFile::exists(socket));
}

void TestServeProgram::heldServerEndsWithItsLastHolder_data()
{
    // Whether a second client holds the server when its starter lets go.
    QTest::addColumn<bool>("otherHolds");
    QTest::newRow("starter alone") << false;
    QTest::newRow("another client holds on") << true;
}

void TestServeProgram::heldServerEndsWithItsLastHolder()
{
    QFETCH(bool, otherHolds);
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("serve.sock"));
    QProcess p;
    // The starter's end of the pipe is this QProcess's write channel.
    const QString ready = startServe(p, {QStringLiteral("serve"), QStringLiteral("--sim"), QStringLiteral("--held"),
                                         QStringLiteral("--socket"), socket});
    QVERIFY2(ready.startsWith(QStringLiteral("serving ")), qPrintable(ready + p.readAllStandardError()));

    // Both clients connect, but only holder ever asks to hold. In the "starter alone" row neither
    // does, so the server must end although two clients are still connected.
    Client holder(socket.toStdString());
    Client plain(socket.toStdString());
    // The answer shows that the server has taken this connection, which makes the closedByServer()
    // check at the end meaningful.
    QVERIFY(plain.call("status"));
    if (otherHolds) {
        const auto held = holder.call("hold");
        QVERIFY(held);
        QVERIFY(at(*held, {"result"}) && at(*held, {"result"})->asBool());
    }
    // Whatever the starter sends is no request and ends nothing.
    p.write("anything\n");
    p.waitForBytesWritten(1000);
    QVERIFY(!p.waitForFinished(500));

    // Closing the channel gives the server end-of-file on its standard input; that, not the data
    // sent before, is how the starter lets go.
    p.closeWriteChannel();
    if (otherHolds) {
        // The holder is still served; a client that did not hold keeps nothing.
        QVERIFY(!p.waitForFinished(1000));
        const auto w = holder.call("write", R"({"values": {"BLMX1": 17}})", 2);
        QVERIFY(w);
        QCOMPARE(at(*w, {"result", "BLMX1", "read_back"})->text(), std::string("17"));
        // With the starter already gone, this drops the last hold, and the wait below expects the
        // server to end because of it.
        holder.close();
    }
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(!QFile::exists(socket));
    QVERIFY(plain.closedByServer());
}

void TestServeProgram::simulatedBoardTakesConsoleCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("errorCode"); // 0: served
    QTest::addColumn<int>("mdcr2Bits"); // MDCR2's flags read afterwards
    // The whole register value is compared, so the named flag must be set and every other bit
    // clear: 0x10 is expected as the text "16".
    QTest::newRow("short") << "fault short" << 0 << 0x10;
    QTest::newRow("over-voltage") << "fault ovp" << 0 << 0x04;
    QTest::newRow("thermal shutdown") << "fault tsd" << 0 << 0x08;
    QTest::newRow("light") << "light 250" << 0 << 0;
    // Refused commands expect 0 as well, so a refusal must leave no flag behind. -32602 is
    // JSON-RPC's code for invalid params.
    QTest::newRow("unknown fault") << "fault smoke" << -32602 << 0;
    QTest::newRow("unknown command") << "unplug" << -32602 << 0;
}

void TestServeProgram::simulatedBoardTakesConsoleCommands()
{
    QFETCH(QString, command);
    QFETCH(int, errorCode);
    QFETCH(int, mdcr2Bits);
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("serve.sock"));
    QProcess p;
    const QString ready = startServe(p, {QStringLiteral("serve"), QStringLiteral("--sim"), QStringLiteral("--socket"), socket});
    QVERIFY2(ready.startsWith(QStringLiteral("serving ")), qPrintable(ready + p.readAllStandardError()));
    Client c(socket.toStdString());
    json::Value params = json::Value::object();
    params.insert("command", command.toStdString());
    const auto answer = c.call("simulate", params.dump());
    QVERIFY(answer);
    if (errorCode) {
        // The pointer is tested first, so an answer without an error shows its text instead of
        // being dereferenced as null on the next line.
        QVERIFY2(at(*answer, {"error", "code"}), answer->dump().c_str());
        QCOMPARE(at(*answer, {"error", "code"})->text(), std::to_string(errorCode));
    } else {
        QVERIFY2(at(*answer, {"result", "output"}), answer->dump().c_str());
    }
    const auto read = c.call("read", R"({"registers": ["MDCR2"]})", 2);
    QVERIFY(read);
    QCOMPARE(at(*read, {"result", "MDCR2", "value"})->text(), std::to_string(mdcr2Bits));
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
}

void TestServeProgram::simulateRefusedOnARealPort()
{
    // A port the server opens as any other: not its own simulated board.
    BoardSim sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("serve.sock"));
    QProcess p;
    const QString ready = startServeOnPort(p, sim, socket);
    QVERIFY2(ready.startsWith(QStringLiteral("serving ")), qPrintable(ready + p.readAllStandardError()));
    Client c(socket.toStdString());
    // Taken once the server is ready, so that an equal count after the refusal shows that nothing
    // was sent to the board for it.
    const std::size_t framesBefore = sim.received().size();
    const auto answer = c.call("simulate", R"({"command": "fault short"})");
    QVERIFY(answer);
    QCOMPARE(at(*answer, {"error", "code"})->text(), std::string("5"));
    QCOMPARE(sim.received().size(), framesBefore);
    QCOMPARE(sim.registerValue("MDCR2") & 0x10, 0);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
}

void TestServeProgram::heldServerOutlivesItsStartersOutput()
{
    // A starter killed outright closes both pipes; the server's last line
    // (--json prints its document when it ends) then goes nowhere, and must
    // not end the server before it has removed its socket.
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("serve.sock"));
    int in[2], out[2];
    // Close-on-exec matters: dup2 clears it on the copies, so the server keeps only its standard
    // input and output. If it inherited in[1], it would hold the write end of its own input open
    // and never see end-of-file.
    QVERIFY(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0);
    // Both strings are built before the fork, leaving the child only dup2, execl and _exit to
    // call.
    const QByteArray program = QByteArrayLiteral(BKL52X_CLI_PROGRAM);
    const QByteArray path = socket.toLocal8Bit();
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(program.constData(), program.constData(), "--json", "serve", "--sim", "--held", "--socket",
                path.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The ready line, then the starter is gone.
    QByteArray ready;
    char c = 0;
    // Reading one byte at a time stops exactly after the line. This process has closed its copy of
    // the write end, so a child that dies early ends the loop with end-of-file instead of blocking
    // it.
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        ready += c;
    // After this check the output pipe is closed before the input pipe, so the server's output has
    // no reader by the time end-of-file tells it to stop.
    QVERIFY2(ready.contains(path), ready.constData());
    ::close(out[0]);
    ::close(in[1]);
    int status = 0;
    QElapsedTimer t;
    t.start();
    pid_t done = 0;
    // WNOHANG makes waitpid return 0 while the server still runs, which allows a 10 s limit.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && t.elapsed() < 10000)
        QTest::qWait(20);
    // The server is killed and reaped before the failure is reported, so that no process outlives
    // the test.
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        QFAIL("the server went on after its starter was gone");
    }
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. That
    // would show here as an end by signal, with the socket file possibly left behind.
    QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(!QFile::exists(socket));
}

// The guiless main creates a QCoreApplication, so the test needs no display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestServeProgram)
#include "tst_serve_program.moc"
