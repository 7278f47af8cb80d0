// The endpoint client against a real server: `bkl52x-cli serve --sim`, its
// socket in a runtime folder of the test's own. Results, the server's errors
// as codes the callers can tell apart, events kept until taken, and a server
// that goes away.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "api/endpoint_client.h"

using endpoint::Client;
using endpoint::ClientError;
using namespace std::chrono_literals;

namespace {

// These tests run the endpoint client against two kinds of peer. One is a real server process that
// initTestCase starts once and the server cases share through m_socket. The other is ScriptedPeer,
// which replays fixed bytes so that the exact request and the choice of response line can be
// checked. QtTest runs the slots in the order they are declared, and the last one stops the shared
// server, so a case that needs it must stand before that one.
const QString PROGRAM = QStringLiteral(BKL52X_CLI_PROGRAM);

// Params written as JSON text (the test's own, well formed).
json::Value jsonOf(const char* text)
{
    return json::parse(text).value();
}

// v[key] as an integer, or -1 when it is missing or no integer.
long long intAt(const json::Value* v, const char* key)
{
    // A null v is accepted so that lookups can be chained: when the outer member is missing, the
    // result is -1 and the comparison fails instead of a null pointer being followed. A real -1
    // would look the same, so expect only other values through this helper.
    const json::Value* m = v ? v->find(key) : nullptr;
    return m ? m->integer(LLONG_MIN, LLONG_MAX).value_or(-1) : -1;
}

QString textAt(const json::Value& v, const char* key)
{
    const json::Value* m = v.find(key);
    // A missing member and one that is no string both give a null QString, which never equals the
    // non-empty names the tests compare with.
    return m && m->isString() ? QString::fromStdString(m->text()) : QString();
}

// The error a call ends with, or {0, ""} when it returned a result.
ClientError errorOf(Client& c, const std::string& method, const json::Value& params)
{
    // Only ClientError is turned into a return value; any other exception leaves the helper and
    // fails the test.
    try {
        c.call(method, params, 10s);
    } catch (const ClientError& e) {
        return e;
    }
    return {0, QString()};
}

// A server of the test's own at path: takes one connection, keeps the first
// line it reads, sends answer, and ends when the client closes.
class ScriptedPeer {
public:
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns, even if accept has not been reached yet. Every failure returns
    // before the thread is made, and listening() reports that.
    ScriptedPeer(const QString& path, QByteArray answer) : m_answer(std::move(answer))
    {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The name must be shorter than sun_path: the address was zeroed, so at least one zero
        // byte then remains after the copied name and ends it.
        if (static_cast<std::size_t>(name.size()) >= sizeof addr.sun_path)
            return;
        std::memcpy(addr.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 1) != 0)
            return;
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedPeer()
    {
        // Joined before the listening socket is closed, because serve() still uses it. The join
        // returns only when serve() ends, which after a successful accept means that the client
        // has closed its side.
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    // The thread doubles as the success flag. It stops being joinable once received() has joined
    // it, so ask before that.
    bool listening() const { return m_thread.joinable(); }
    // Once the client has closed: the first line the peer read.
    QByteArray received()
    {
        // The peer's thread writes m_line without a lock; joining it first is what makes the read
        // below well defined.
        if (m_thread.joinable())
            m_thread.join();
        return m_line;
    }

private:
    void serve()
    {
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        QByteArray in;
        char chunk[512];
        bool answered = false;
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means that the client closed, a negative value that the read failed; both end
            // the peer.
            if (n <= 0)
                break;
            in.append(chunk, static_cast<int>(n));
            // A request may arrive in several pieces, so the answer waits for a whole line in the
            // collected bytes. It is sent once, and the loop then goes on reading: closing here
            // would let the client see the connection end while it is still working through the
            // answer.
            if (!answered && in.contains('\n')) {
                // The newline is left out, so expected requests are written without one.
                m_line = in.left(in.indexOf('\n'));
                ::send(fd, m_answer.constData(), static_cast<std::size_t>(m_answer.size()), MSG_NOSIGNAL);
                answered = true;
            }
        }
        ::close(fd);
    }

    QByteArray m_answer;
    QByteArray m_line;
    int m_listen = -1;
    std::thread m_thread;
};

} // namespace

class tst_EndpointClient : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_socket;
    // Numbers the scripted peers' sockets. The slot runs once per data row on the same object, and
    // bind fails on a path that already exists, so each row needs a new name.
    int m_peers = 0;

    bool startServer()
    {
        m_socket = m_dir.filePath(QStringLiteral("sim.sock"));
        m_server.start(PROGRAM, {"--sim", "--open-wait", "0", "serve", "--socket", m_socket});
        if (!m_server.waitForStarted())
            return false;
        QByteArray seen;
        QElapsedTimer t;
        t.start();
        // Three things end the wait: a complete line, the process ending, or 20 seconds. The short
        // waits inside let the state and the clock be looked at again about every 100 ms.
        while (!seen.contains('\n') && m_server.state() == QProcess::Running && t.elapsed() < 20000) {
            m_server.waitForReadyRead(100);
            seen += m_server.readAllStandardOutput();
        }
        // The announced path must be the last thing printed so far, apart from white space. A
        // server that ended without output leaves seen empty and fails here.
        return seen.startsWith("serving ") && seen.trimmed().endsWith(m_socket.toLocal8Bit());
    }

    // May be called twice: the last test stops the server and cleanupTestCase calls this again,
    // which then returns at once. SIGTERM comes first because the server can act on it and remove
    // its socket file, which the last test checks; a forced kill gives it no such chance and is
    // used only after 20 seconds.
    void stopServer()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_server.processId()), SIGTERM);
        if (!m_server.waitForFinished(20000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

private slots:
    void initTestCase()
    {
        // A failure in this slot keeps QtTest from running the test functions, so none of them
        // meets a missing server.
        QVERIFY(m_dir.isValid());
        QVERIFY(startServer());
    }
    void cleanupTestCase() { stopServer(); }

    void statusNamesTheServer()
    {
        Client c;
        // connectTo reports success as an empty string and failure as the reason, so a failed
        // comparison prints why.
        QCOMPARE(c.connectTo(m_socket, 2s), QString());
        const auto s = c.status(10s);
        QVERIFY(s.connected);
        QCOMPARE(s.server, QStringLiteral("cli"));
        QCOMPARE(s.chip, QStringLiteral("BKL520"));
        QCOMPARE(s.firmware, QStringLiteral("1.4.2"));
        // Paths under /dev/pts are pseudo-terminals, so this port is no hardware device.
        QVERIFY(s.port.startsWith(QLatin1String("/dev/pts/")));
        QVERIFY(!s.genericMode);
    }

    void writeThenReadGoesToTheChip()
    {
        Client c;
        QCOMPARE(c.connectTo(m_socket, 2s), QString());
        // JSON has no hexadecimal numbers: 72 is the 0x48 expected below. A separate read request
        // then fetches the value again.
        const json::Value written = c.call("write", jsonOf(R"({"values": {"CFGR": 72}, "read_back": false})"), 10s);
        QCOMPARE(intAt(written.find("CFGR"), "written"), 0x48);
        const json::Value read = c.call("read", jsonOf(R"({"registers": ["CFGR"]})"), 10s);
        QCOMPARE(intAt(read.find("CFGR"), "value"), 0x48);
        const json::Value* cfgr = read.find("CFGR");
        QCOMPARE(intAt(cfgr ? cfgr->find("fields") : nullptr, "BLV"), 1);
    }

    // Each error with its code; none ends the connection.
    void errorsKeepTheConnection_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<int>("code");
        // QtTest stores a bare literal as a QString. The params column holds QByteArray, so its
        // texts must be wrapped or the row's type would not match.
        QTest::newRow("unknown method") << "frobnicate" << QByteArray("{}") << Client::MethodNotFound;
        // CFG is only the beginning of CFGR, a name the server does accept, so this also shows
        // that shortened names are refused.
        QTest::newRow("unknown register") << "read" << QByteArray(R"({"registers": ["CFG"]})") << Client::InvalidParams;
        QTest::newRow("value out of range") << "write" << QByteArray(R"({"values": {"MDCR": 256}})")
                                            << Client::InvalidParams;
        QTest::newRow("read-only register") << "write" << QByteArray(R"({"values": {"MFDVID": 7}})")
                                            << Client::InvalidParams;
    }
    void errorsKeepTheConnection()
    {
        QFETCH(QString, method);
        QFETCH(QByteArray, params);
        QFETCH(int, code);
        Client c;
        QCOMPARE(c.connectTo(m_socket, 2s), QString());
        const ClientError e = errorOf(c, method.toStdString(), jsonOf(params.constData()));
        QCOMPARE(e.code, code);
        QVERIFY(!e.message.isEmpty());
        // The flag alone could be out of date, so a full request on the same client follows it.
        QVERIFY(c.isConnected());
        QVERIFY(c.status(10s).connected);
    }

    void eventsWaitUntilTaken()
    {
        Client watcher;
        QCOMPARE(watcher.connectTo(m_socket, 2s), QString());
        // The answer to subscribe must be in before the other client writes; otherwise the write
        // could come before the subscription and its event would be missed.
        const json::Value subscribed = watcher.call("subscribe", jsonOf(R"({"events": ["register"]})"), 10s);
        QVERIFY(subscribed.isBool() && subscribed.asBool());
        Client writer;
        QCOMPARE(writer.connectTo(m_socket, 2s), QString());
        writer.call("write", jsonOf(R"({"values": {"BLMX1": 51}})"), 10s);
        // The watcher's next request returns with the event kept aside.
        watcher.status(10s);
        bool seen = false;
        // An empty result after 2 seconds ends the loop. Events for other registers or values are
        // passed over; the one looked for carries 51, which is 0x33.
        while (const auto e = watcher.nextEvent(2s)) {
            if (textAt(*e, "type") == "register" && textAt(*e, "name") == "BLMX1" && intAt(&*e, "value") == 0x33) {
                seen = true;
                break;
            }
        }
        QVERIFY(seen);
    }

    // Against a scripted server: the request's bytes (members in the order
    // written, the id a plain integer, no params an empty object) and which
    // line of the answer counts as the response.
    void requestAndAnswer_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("params"); // JSON text; empty: none
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("code");          // 0: a result
        QTest::addColumn<QByteArray>("result"); // its JSON text
        // Each row uses a new Client, whose first request has the id 1, so the scripted answers
        // can name it in advance. The newline stands in a separate literal because a raw string
        // would keep the backslash as text.
        QTest::newRow("no params")
            << "status" << QByteArray() << QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{"connected":true}})" "\n")
            << QByteArray(R"({"id":1,"jsonrpc":"2.0","method":"status","params":{}})") << 0
            << QByteArray(R"({"connected":true})");
        // Here values comes before read_back, which is not alphabetical, so a client that sorted
        // the members would fail. The spaces in the params text do not reach the wire.
        QTest::newRow("params in their order")
            << "write" << QByteArray(R"({"values": {"BLMX1": 51, "CFGR": 72}, "read_back": false})")
            << QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{"BLMX1":{"written":51}}})" "\n")
            << QByteArray(R"({"id":1,"jsonrpc":"2.0","method":"write","params":{"values":{"BLMX1":51,"CFGR":72},"read_back":false}})")
            << 0 << QByteArray(R"({"BLMX1":{"written":51}})");
        // The id must match in type as well as value: the number 0 and the string "1" are both
        // skipped, and only the third line, with the number 1, gives "new".
        QTest::newRow("a stale answer passed over")
            << "status" << QByteArray("{}")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":\"old\"}\n"
                          "{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"result\":\"text id\"}\n"
                          "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"new\"}\n")
            << QByteArray(R"({"id":1,"jsonrpc":"2.0","method":"status","params":{}})") << 0 << QByteArray(R"("new")");
        // The event has a method and no id, so it must not be taken for the response. These lines
        // end in CR LF, which the client has to accept too.
        QTest::newRow("an event before the answer")
            << "status" << QByteArray("{}")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"method\":\"event\",\"params\":{\"type\":\"register\"}}\r\n"
                          "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[1,2]}\r\n")
            << QByteArray(R"({"id":1,"jsonrpc":"2.0","method":"status","params":{}})") << 0 << QByteArray("[1,2]");
        QTest::newRow("an error with its code")
            << "read" << QByteArray(R"({"registers": ["CFG"]})")
            << QByteArray(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"no such register"}})" "\n")
            << QByteArray(R"({"id":1,"jsonrpc":"2.0","method":"read","params":{"registers":["CFG"]}})")
            << int(Client::InvalidParams) << QByteArray();
        // A server that could not read the request cannot know its id, so an error with a null id
        // counts as the answer to the pending call.
        QTest::newRow("an error about an unread line has a null id")
            << "status" << QByteArray("{}")
            << QByteArray(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})" "\n")
            << QByteArray(R"({"id":1,"jsonrpc":"2.0","method":"status","params":{}})") << int(Client::ParseError)
            << QByteArray();
        QTest::newRow("an error code that is no integer")
            << "status" << QByteArray("{}")
            << QByteArray(R"({"jsonrpc":"2.0","id":1,"error":{"code":"x","message":"m"}})" "\n")
            << QByteArray(R"({"id":1,"jsonrpc":"2.0","method":"status","params":{}})") << int(Client::BadAnswer)
            << QByteArray();
        QTest::newRow("neither result nor error")
            << "status" << QByteArray("{}") << QByteArray(R"({"jsonrpc":"2.0","id":1})" "\n")
            << QByteArray(R"({"id":1,"jsonrpc":"2.0","method":"status","params":{}})") << int(Client::BadAnswer)
            << QByteArray();
        // Valid JSON that is no object ends the call with BadAnswer; it is not skipped as a stale
        // response is.
        QTest::newRow("no JSON object")
            << "status" << QByteArray("{}") << QByteArray("[1]\n")
            << QByteArray(R"({"id":1,"jsonrpc":"2.0","method":"status","params":{}})") << int(Client::BadAnswer)
            << QByteArray();
    }
    void requestAndAnswer()
    {
        QFETCH(QString, method);
        QFETCH(QByteArray, params);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, sent);
        QFETCH(int, code);
        QFETCH(QByteArray, result);
        const QString path = m_dir.filePath(QStringLiteral("peer-%1.sock").arg(++m_peers));
        // Declared before the client, so on an early return from a failed check the client is
        // destroyed first and the peer's destructor joins afterwards.
        ScriptedPeer peer(path, answer);
        QVERIFY(peer.listening());
        Client c;
        QCOMPARE(c.connectTo(path, 2s), QString());
        int got = 0;
        QByteArray gotResult;
        try {
            const json::Value r = c.call(method.toStdString(), params.isEmpty() ? json::Value() : jsonOf(params.constData()), 10s);
            // Dumping the result again gives compact text, which is what the result column holds.
            // After an error gotResult stays empty, as those rows expect.
            gotResult = QByteArray::fromStdString(r.dump());
        } catch (const ClientError& e) {
            got = e.code;
        }
        // Must come before received(), which waits for the peer's thread; that thread reads until
        // the client closes, so the two would otherwise wait for each other.
        c.close();
        QCOMPARE(peer.received(), sent);
        QCOMPARE(got, code);
        QCOMPARE(gotResult, result);
    }

    void nothingToReach_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("why");
        QTest::newRow("no such socket") << "/nonexistent/x.sock" << "No such file or directory";
        // 200 characters do not fit in a Unix socket address, whose path field has 108 bytes on
        // Linux.
        QTest::newRow("path too long") << QString(200, QLatin1Char('x')) << "too long";
    }
    void nothingToReach()
    {
        QFETCH(QString, path);
        QFETCH(QString, why);
        Client c;
        const QString result = c.connectTo(path, 1s);
        QVERIFY2(result.contains(why), qPrintable(result));
        QVERIFY(!c.isConnected());
        // A client that never connected gives the same code as one whose server went away, so
        // callers need to handle only one case.
        const ClientError e = errorOf(c, "status", {});
        QCOMPARE(e.code, Client::ConnectionClosed);
    }

    // Last: the server ends while a client is attached.
    void serverThatEndsClosesTheConnection()
    {
        Client c;
        QCOMPARE(c.connectTo(m_socket, 2s), QString());
        // Proves that the connection works before the server stops, so the error below can only
        // come from the stop.
        QVERIFY(c.status(10s).connected);
        stopServer();
        const ClientError e = errorOf(c, "status", {});
        QCOMPARE(e.code, Client::ConnectionClosed);
        QVERIFY(!c.isConnected());
        // Its socket is gone with it.
        QVERIFY(!QFile::exists(m_socket));
    }
};

QTEST_GUILESS_MAIN(tst_EndpointClient)
#include "tst_endpoint_client.moc"
