// The whole link (system module, UART transport, serial port) against the
// simulated board exported by ser2net on 127.0.0.1, through socket:// and
// rfc2217://, beside the same link over the board's pseudo-terminal. Skipped
// where ser2net is not installed (Debian package ser2net).

#include <QtTest>

#include <csignal>

#include "board_sim.h"
#include "link_fixtures.h"
#include "mw/system_mod.h"
#include "phy/uart_class.h"
#include "ser2net_server.h"

using namespace linktest;

namespace {

// The link as main() builds it, on a simulated board reached over its
// terminal ("device") or through ser2net ("socket", "rfc2217").
struct RemoteLink {
    BoardSim sim;
    std::unique_ptr<ser2nettest::Ser2net> server;
    std::shared_ptr<UartSharedState> state = std::make_shared<UartSharedState>(0ms);
    std::unique_ptr<System_Mod> sys = std::make_unique<System_Mod>(state);

    RemoteLink() { state->debugSink().setOutput(nullptr); }
    ~RemoteLink() { sys.reset(); }

    // example: ser2net runs the shipped example configuration.
    bool start(const QString& kind, bool example = false)
    {
        if (!sim.start())
            return false;
        if (kind == "device")
            return true;
        server = example ? std::make_unique<ser2nettest::Ser2net>(sim.slavePath(), BKL52X_SER2NET_EXAMPLE)
                         : std::make_unique<ser2nettest::Ser2net>(sim.slavePath());
        return server->start();
    }
    std::string port(const QString& kind) const
    {
        return kind == "device" ? sim.slavePath() : server->url(kind == "rfc2217");
    }
    bool connect(const QString& kind)
    {
        sys->SYS_MOD_Settings({port(kind), "115200"});
        if (!sys->SYS_MOD_Open())
            return false;
        sys->Start_SYS_MOD_Read_Thread_Function();
        return true;
    }
    QString failure() const { return QString::fromStdString(sys->openFailure()); }
};

QString replyText(const std::optional<ParsedReply>& r)
{
    if (!r)
        return "none";
    return QString("[%1 %2 %3 %4] crc %5")
        .arg(r->bytes[0])
        .arg(r->bytes[1])
        .arg(r->bytes[2])
        .arg(r->bytes[3])
        .arg(r->crcMatched ? "ok" : "bad");
}

QString request(System_Mod& sys, int code, int op, int value)
{
    if (!sys.SYS_MOD_Register(code, LENGTH, op, value))
        return "not sent";
    return replyText(takeReply(sys));
}

// Every row of the code table read, BLMX1 written with 0xFF and read back:
// the replies in order.
QStringList exchange(System_Mod& sys)
{
    QStringList out;
    for (const auto& e : frameCodeTable())
        out << QString(e.command) + " " + request(sys, e.commandCode, READ, DONTCARE);
    const int blmx1 = *commandCodeOf("BKL52X_MOD_BLMX1");
    out << "write BLMX1 " + request(sys, blmx1, WRITE, 0xFF);
    out << "read BLMX1 " + request(sys, blmx1, READ, DONTCARE);
    return out;
}

QStringList framesAtTheBoard(const BoardSim& sim)
{
    QStringList out;
    for (const auto& r : sim.received())
        out << QString::fromStdString(frameToHex(r.frame));
    return out;
}

} // namespace

class tst_Ser2netLink : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sameFramesAndRepliesAsOverTheDevice_data();
    void sameFramesAndRepliesAsOverTheDevice();
    void secondClientFindsThePortBusy_data();
    void secondClientFindsThePortBusy();
    void serverEndedMidRunIsALostLink_data();
    void serverEndedMidRunIsALostLink();
    void connectRightAfterACloseWorks_data();
    void connectRightAfterACloseWorks();
};

void tst_Ser2netLink::initTestCase()
{
    if (!ser2nettest::installed())
        QSKIP("ser2net is not installed (Debian package ser2net)");
}

void tst_Ser2netLink::sameFramesAndRepliesAsOverTheDevice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("example");
    QTest::newRow("socket://") << "socket" << false;
    QTest::newRow("rfc2217://") << "rfc2217" << false;
    QTest::newRow("socket://, the shipped example configuration") << "socket" << true;
    QTest::newRow("rfc2217://, the shipped example configuration") << "rfc2217" << true;
}

void tst_Ser2netLink::sameFramesAndRepliesAsOverTheDevice()
{
    QFETCH(QString, kind);
    QFETCH(bool, example);

    RemoteLink device;
    QVERIFY(device.start("device"));
    QVERIFY2(device.connect("device"), qPrintable(device.failure()));
    const QStringList expected = exchange(*device.sys);
    for (const QString& line : expected)
        QVERIFY2(line.endsWith("crc ok"), qPrintable(line));

    RemoteLink remote;
    QVERIFY2(remote.start(kind, example), remote.server ? remote.server->log().c_str() : "board");
    QVERIFY2(remote.connect(kind), qPrintable(remote.failure()));
    QCOMPARE(exchange(*remote.sys), expected);
    // The link is quiet (the last reply is back): the board saw the same frames.
    QCOMPARE(framesAtTheBoard(remote.sim), framesAtTheBoard(device.sim));
    QCOMPARE(remote.sim.bytesDiscarded(), std::size_t(0));
    QVERIFY(!remote.sys->SYS_MOD_Disconnected_flg());
    QVERIFY(remote.sys->SYS_MOD_Close());
}

void tst_Ser2netLink::secondClientFindsThePortBusy_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    for (const char* first : {"socket", "rfc2217"})
        for (const char* second : {"socket", "rfc2217"})
            QTest::addRow("%s:// held, %s:// refused", first, second) << first << second;
}

void tst_Ser2netLink::secondClientFindsThePortBusy()
{
    QFETCH(QString, first);
    QFETCH(QString, second);

    RemoteLink link;
    QVERIFY(link.start(first));
    QVERIFY2(link.connect(first), qPrintable(link.failure()));

    auto otherState = std::make_shared<UartSharedState>(0ms);
    otherState->debugSink().setOutput(nullptr);
    System_Mod other(otherState);
    other.SYS_MOD_Settings({link.port(second), "115200"});
    QVERIFY(!other.SYS_MOD_Open());
    QVERIFY2(QString::fromStdString(other.openFailure()).startsWith("port in use by another program"),
             other.openFailure().c_str());

    // The first client keeps its port and its replies.
    const int code = *commandCodeOf("BKL52X_MOD_MDCR");
    QCOMPARE(request(*link.sys, code, READ, DONTCARE).right(6), QString("crc ok"));
    QVERIFY(!link.sys->SYS_MOD_Disconnected_flg());
}

void tst_Ser2netLink::serverEndedMidRunIsALostLink_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("signal");
    for (const char* kind : {"socket", "rfc2217"}) {
        QTest::addRow("%s://, server stopped", kind) << kind << int(SIGTERM);
        QTest::addRow("%s://, server killed", kind) << kind << int(SIGKILL);
    }
}

void tst_Ser2netLink::serverEndedMidRunIsALostLink()
{
    QFETCH(QString, kind);
    QFETCH(int, signal);

    RemoteLink link;
    SinkCapture log(link.state->debugSink());
    QVERIFY(link.start(kind));
    QVERIFY2(link.connect(kind), qPrintable(link.failure()));
    const int code = *commandCodeOf("BKL52X_MOD_MDCR");
    QCOMPARE(request(*link.sys, code, READ, DONTCARE).right(6), QString("crc ok"));

    link.server->stop(signal);
    QVERIFY(waitUntil([&] { return link.sys->SYS_MOD_Disconnected_flg(); }));
    QVERIFY(waitUntil([&] { return !link.state->receiverRunning(); }));
    QCOMPARE(log.linesStartingWith("UART receive thread: port lost:").size(), 1);
    QVERIFY(!link.sys->SYS_MOD_Register(code, LENGTH, READ, DONTCARE));
    (void)link.sys->SYS_MOD_Close();

    // While the server is away, a connect says so; once it is back, it works.
    QVERIFY(!link.sys->SYS_MOD_Open());
    QVERIFY2(link.failure().startsWith("connection refused"), qPrintable(link.failure()));
    QVERIFY(link.server->start());
    QVERIFY2(link.connect(kind), qPrintable(link.failure()));
    QVERIFY(!link.sys->SYS_MOD_Disconnected_flg());
    QCOMPARE(request(*link.sys, code, READ, DONTCARE).right(6), QString("crc ok"));
    QVERIFY(link.sys->SYS_MOD_Close());
}

void tst_Ser2netLink::connectRightAfterACloseWorks_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    for (const char* first : {"socket", "rfc2217"})
        for (const char* second : {"socket", "rfc2217"})
            QTest::addRow("%s:// closed, %s:// at once", first, second) << first << second;
}

void tst_Ser2netLink::connectRightAfterACloseWorks()
{
    // ser2net lets the terminal go some milliseconds after its client left
    // and says "in use" until then: two commands of a script in a row, or a
    // disconnect and connect in the window, must not find the port busy.
    QFETCH(QString, first);
    QFETCH(QString, second);

    RemoteLink link;
    QVERIFY(link.start(first));
    const int code = *commandCodeOf("BKL52X_MOD_MDCR");
    for (const QString& kind : {first, second}) {
        QVERIFY2(link.connect(kind), qPrintable(kind + ": " + link.failure()));
        QCOMPARE(request(*link.sys, code, READ, DONTCARE).right(6), QString("crc ok"));
        QVERIFY(link.sys->SYS_MOD_Close());
    }
}

QTEST_GUILESS_MAIN(tst_Ser2netLink)
#include "tst_ser2net_link.moc"
