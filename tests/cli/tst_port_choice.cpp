// Which port bkl52x-cli opens when none is named, and what `ports` lists, on
// fake machines (a /sys/class/tty and /dev tree in a temporary folder). The
// fake device nodes are plain files, so an open that reaches one fails with
// "not a serial port", which names the port the program chose.

#include "cli/cli_app.h"
#include "link/link_fixtures.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using linktest::FakeSysfs;

namespace {

// The tests build a fake machine from plain files, run the command line program inside the test
// process with its roots pointed there, and compare the exit code and the complete output. USB
// ids, serial numbers and locations written into the tree come back in the expected texts, so a
// change on one side needs the same change on the other. Each test or data row makes its own
// Machine and its own temporary output files, so no state passes between them.
struct Machine {
    QTemporaryDir dir;
    // Must stay below dir: members are initialised in order, and this one takes its root from
    // dir.path().
    FakeSysfs fs{dir.path().toStdString()};

    void addBoard(const std::string& usbPath, const std::string& serial, const std::string& tty)
    {
        fs.addUsbDevice(usbPath, "0d28", "0204", serial);
        // The interface folder repeats the last part of the USB path: "usb1/1-1" gives
        // "usb1/1-1/1-1:1.1", and the program is expected to print LOCATION=1-1:1.1.
        fs.addTty(tty, usbPath + "/" + usbPath.substr(usbPath.rfind('/') + 1) + ":1.1", "usb");
        // The link lies in serial/by-id, two levels below the fake /dev, so "../../" leads back to
        // the node there.
        fs.addDevLink("serial/by-id/usb-Board_" + serial + "-if01", "../../" + tty);
    }
    void addAdapter()
    {
        // Without a serial number no serial file is written, and the expected listings show no SER
        // for the adapter.
        fs.addUsbDevice("usb1/1-3", "0403", "6001", std::nullopt);
        // This device lies one folder below its interface, unlike a board's, yet its expected
        // location is still the interface, 1-3:1.0.
        fs.addTty("ttyUSB0", "usb1/1-3/1-3:1.0/ttyUSB0", "usb-serial");
    }
    QString dev(const QString& name) const { return QString::fromStdString(fs.devRoot()) + "/" + name; }
};

QString readAll(std::FILE* f)
{
    // The program's writing left the position at the end; without going back to the start, nothing
    // would be read.
    std::rewind(f);
    QByteArray bytes;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, static_cast<int>(n));
    return QString::fromLocal8Bit(bytes);
}

} // namespace

class tst_PortChoice : public QObject {
    Q_OBJECT

private slots:
    void choosesTheOneControllerBoard_data();
    void choosesTheOneControllerBoard();
    void portsListsEveryPortAndMarksBoards();
};

void tst_PortChoice::choosesTheOneControllerBoard_data()
{
    QTest::addColumn<int>("boards");
    QTest::addColumn<bool>("adapter");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // %DEV is the fake /dev

    // The expected path is the by-id link and not ttyACM0, although both lead to the same node.
    QTest::newRow("one board beside an adapter")
        << 1 << true << 3 << "cannot open port %DEV/serial/by-id/usb-Board_A1-if01: not a serial port";
    QTest::newRow("only a board") << 1 << false << 3 << "cannot open port %DEV/serial/by-id/usb-Board_A1-if01: not a serial port";
    QTest::newRow("no board, an adapter")
        << 0 << true << 3
        << "no controller board (USB VID:PID=0D28:0204) is attached; serial ports found: %DEV/ttyUSB0 "
           "(USB VID:PID=0403:6001 LOCATION=1-3:1.0). Name a port with --port PATH.";
    QTest::newRow("no ports at all")
        << 0 << false << 3
        << "no controller board (USB VID:PID=0D28:0204) is attached; no serial ports at all. Name a port with --port PATH.";
    // Several boards are a choice left to the user and exit with 2; the rows where no port can be
    // opened exit with 3.
    QTest::newRow("two boards")
        << 2 << true << 2
        << "2 controller boards are attached: %DEV/serial/by-id/usb-Board_A1-if01 (USB VID:PID=0D28:0204 SER=A1 "
           "LOCATION=1-1:1.1), %DEV/serial/by-id/usb-Board_B2-if01 (USB VID:PID=0D28:0204 SER=B2 LOCATION=1-2:1.1). "
           "Choose one with --port PATH.";
}

void tst_PortChoice::choosesTheOneControllerBoard()
{
    QFETCH(int, boards);
    QFETCH(bool, adapter);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    Machine m;
    if (boards >= 1)
        m.addBoard("usb1/1-1", "A1", "ttyACM0");
    // The counts build on each other: 2 adds both A1 and B2.
    if (boards >= 2)
        m.addBoard("usb1/1-2", "B2", "ttyACM1");
    if (adapter)
        m.addAdapter();

    CliContext ctx;
    ctx.timing.openWait = std::chrono::milliseconds(0);
    ctx.sysTtyRoot = m.fs.ttyRoot();
    ctx.devRoot = m.fs.devRoot();
    ctx.out = std::tmpfile();
    ctx.err = std::tmpfile();
    QVERIFY(ctx.out && ctx.err);

    QCOMPARE(runCli({"identify"}, ctx), exitCode);
    // dev() of an empty name gives the fake /dev with a slash at its end. That slash is cut off
    // because the messages bring their own after %DEV.
    QCOMPARE(readAll(ctx.err), QStringLiteral("bkl52x-cli: ") + message.replace("%DEV", m.dev(QString()).chopped(1)) + "\n");
    QCOMPARE(readAll(ctx.out), QString());
    std::fclose(ctx.out);
    std::fclose(ctx.err);
}

void tst_PortChoice::portsListsEveryPortAndMarksBoards()
{
    Machine m;
    m.addBoard("usb1/1-1", "A1", "ttyACM0");
    m.addAdapter();

    CliContext ctx;
    ctx.sysTtyRoot = m.fs.ttyRoot();
    ctx.devRoot = m.fs.devRoot();
    // The fake machine serves no port (the real one may, meanwhile).
    ctx.socketFolder = QString::fromStdString(m.fs.devRoot()) + QStringLiteral("/no-sockets");
    ctx.out = std::tmpfile();
    ctx.err = std::tmpfile();
    QVERIFY(ctx.out && ctx.err);

    QCOMPARE(runCli({"ports"}, ctx), 0);
    const QString board = m.dev("serial/by-id/usb-Board_A1-if01");
    const QString adapter = m.dev("ttyUSB0");
    // The shorter adapter path is padded to the length of the board's path so that the
    // descriptions line up. Only the board gets the mark at the end of its line.
    QCOMPARE(readAll(ctx.out), board + "  USB VID:PID=0D28:0204 SER=A1 LOCATION=1-1:1.1  [controller board]\n" +
                                   adapter.leftJustified(board.size()) + "  USB VID:PID=0403:6001 LOCATION=1-3:1.0\n");
    std::fclose(ctx.out);
    std::fclose(ctx.err);
}

QTEST_GUILESS_MAIN(tst_PortChoice)
#include "tst_port_choice.moc"
