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

#include "api/endpoint_client.h"

using endpoint::Client;
using endpoint::ClientError;
using namespace std::chrono_literals;

namespace {

const QString PROGRAM = QStringLiteral(BKL52X_CLI_PROGRAM);

// Params written as JSON text (the test's own, well formed).
json::Value jsonOf(const char* text)
{
    return json::parse(text).value();
}

// v[key] as an integer, or -1 when it is missing or no integer.
long long intAt(const json::Value* v, const char* key)
{
    const json::Value* m = v ? v->find(key) : nullptr;
    return m ? m->integer(LLONG_MIN, LLONG_MAX).value_or(-1) : -1;
}

QString textAt(const json::Value& v, const char* key)
{
    const json::Value* m = v.find(key);
    return m && m->isString() ? QString::fromStdString(m->text()) : QString();
}

// The error a call ends with, or {0, ""} when it returned a result.
ClientError errorOf(Client& c, const std::string& method, const json::Value& params)
{
    try {
        c.call(method, params, 10s);
    } catch (const ClientError& e) {
        return e;
    }
    return {0, QString()};
}

} // namespace

class tst_EndpointClient : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_socket;

    bool startServer()
    {
        m_socket = m_dir.filePath(QStringLiteral("sim.sock"));
        m_server.start(PROGRAM, {"--sim", "--open-wait", "0", "serve", "--socket", m_socket});
        if (!m_server.waitForStarted())
            return false;
        QByteArray seen;
        QElapsedTimer t;
        t.start();
        while (!seen.contains('\n') && m_server.state() == QProcess::Running && t.elapsed() < 20000) {
            m_server.waitForReadyRead(100);
            seen += m_server.readAllStandardOutput();
        }
        return seen.startsWith("serving ") && seen.trimmed().endsWith(m_socket.toLocal8Bit());
    }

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
        QVERIFY(m_dir.isValid());
        QVERIFY(startServer());
    }
    void cleanupTestCase() { stopServer(); }

    void statusNamesTheServer()
    {
        Client c;
        QCOMPARE(c.connectTo(m_socket, 2s), QString());
        const auto s = c.status(10s);
        QVERIFY(s.connected);
        QCOMPARE(s.server, QStringLiteral("cli"));
        QCOMPARE(s.chip, QStringLiteral("BKL520"));
        QCOMPARE(s.firmware, QStringLiteral("1.4.2"));
        QVERIFY(s.port.startsWith(QLatin1String("/dev/pts/")));
        QVERIFY(!s.genericMode);
    }

    void writeThenReadGoesToTheChip()
    {
        Client c;
        QCOMPARE(c.connectTo(m_socket, 2s), QString());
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
        QTest::newRow("unknown method") << "frobnicate" << QByteArray("{}") << Client::MethodNotFound;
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
        QVERIFY(c.isConnected());
        QVERIFY(c.status(10s).connected);
    }

    void eventsWaitUntilTaken()
    {
        Client watcher;
        QCOMPARE(watcher.connectTo(m_socket, 2s), QString());
        const json::Value subscribed = watcher.call("subscribe", jsonOf(R"({"events": ["register"]})"), 10s);
        QVERIFY(subscribed.isBool() && subscribed.asBool());
        Client writer;
        QCOMPARE(writer.connectTo(m_socket, 2s), QString());
        writer.call("write", jsonOf(R"({"values": {"BLMX1": 51}})"), 10s);
        // The watcher's next request returns with the event kept aside.
        watcher.status(10s);
        bool seen = false;
        while (const auto e = watcher.nextEvent(2s)) {
            if (textAt(*e, "type") == "register" && textAt(*e, "name") == "BLMX1" && intAt(&*e, "value") == 0x33) {
                seen = true;
                break;
            }
        }
        QVERIFY(seen);
    }

    void nothingToReach_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("why");
        QTest::newRow("no such socket") << "/nonexistent/x.sock" << "No such file or directory";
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
        const ClientError e = errorOf(c, "status", {});
        QCOMPARE(e.code, Client::ConnectionClosed);
    }

    // Last: the server ends while a client is attached.
    void serverThatEndsClosesTheConnection()
    {
        Client c;
        QCOMPARE(c.connectTo(m_socket, 2s), QString());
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
