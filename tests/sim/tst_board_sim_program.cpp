// The bkl52x-board-sim program as a user or the run script starts it.

#include "pty_port.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QString PROGRAM = QStringLiteral(BKL52X_BOARD_SIM_PROGRAM);

// Reads stdout until a whole line is there, or the program ends.
QString firstLine(QProcess& p)
{
    QElapsedTimer t;
    t.start();
    while (!p.canReadLine() && t.elapsed() < 5000)
        if (!p.waitForReadyRead(100) && p.state() == QProcess::NotRunning)
            break;
    return QString::fromUtf8(p.readLine());
}

QString portFrom(const QString& line)
{
    static const QRegularExpression re("^Simulated controller board on (/dev/pts/\\d+)\\n$");
    const auto m = re.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Collects stdout until it contains `text`.
bool waitForOutput(QProcess& p, QByteArray& seen, const QByteArray& text)
{
    QElapsedTimer t;
    t.start();
    while (!seen.contains(text) && t.elapsed() < 5000) {
        p.waitForReadyRead(100);
        seen += p.readAllStandardOutput();
    }
    return seen.contains(text);
}

} // namespace

class tst_BoardSimProgram : public QObject {
    Q_OBJECT

private slots:
    void printsPortThenTracesFrames_data();
    void printsPortThenTracesFrames();
    void endsCleanlyAndRemovesTheLink_data();
    void endsCleanlyAndRemovesTheLink();
    void onlyInputThatCanEndEndsIt_data();
    void onlyInputThatCanEndEndsIt();
    void badArgumentsGiveUsage_data();
    void badArgumentsGiveUsage();
    void linkOverARegularFileIsRefused();
};

void tst_BoardSimProgram::printsPortThenTracesFrames_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("identifier");
    QTest::newRow("default chip") << QStringList{} << 7;
    QTest::newRow("BKL521") << QStringList{"--chip", "521"} << 64;
}

void tst_BoardSimProgram::printsPortThenTracesFrames()
{
    QFETCH(QStringList, args);
    QFETCH(int, identifier);

    QProcess p;
    p.start(PROGRAM, args);
    QVERIFY(p.waitForStarted());
    const QString line = firstLine(p);
    const QString port = portFrom(line);
    QVERIFY2(!port.isEmpty(), qPrintable("first line: " + line));

    {
        PtyPort pty(port.toStdString());
        QVERIFY(pty.isOpen());
        QVERIFY(pty.write(frameBytes(5, LENGTH, READ, DONTCARE)));
        QCOMPARE(pty.read(10).toHex(' '), frameBytes(6, LENGTH, 0, identifier).toHex(' '));
    }
    QByteArray out;
    QVERIFY(waitForOutput(p, out, "<- AD FF 05 02 01 00 FF AD AA 7D  read BKL52X_MOD_MFDVID\n"));
    const QByteArray reply = QString::asprintf("-> %s  BKL52X_MOD_MFDVID_RSP status 0 value 0x%02X\n",
                                               frameToHex(buildFrame(6, LENGTH, 0, identifier)).c_str(), identifier)
                                 .toUtf8();
    QVERIFY2(waitForOutput(p, out, reply), out.constData());

    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 0);
}

void tst_BoardSimProgram::endsCleanlyAndRemovesTheLink_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("end of input") << "eof";
    QTest::newRow("SIGTERM") << "term";
    QTest::newRow("SIGINT") << "int";
    QTest::newRow("SIGHUP") << "hup";
}

void tst_BoardSimProgram::endsCleanlyAndRemovesTheLink()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyBOARD");

    QProcess p;
    p.start(PROGRAM, {"--link", link});
    QVERIFY(p.waitForStarted());
    const QString port = portFrom(firstLine(p));
    QVERIFY(!port.isEmpty());
    QCOMPARE(QFile::symLinkTarget(link), port);
    {
        // The path works while the program runs.
        PtyPort pty(link.toStdString());
        QVERIFY(pty.write(frameBytes(7, LENGTH, WRITE, 0x21)));
        QCOMPARE(pty.read(10).size(), 10);
    }

    // Held open to the end: the number of a pseudo-terminal is handed out
    // again once nobody holds it, and then the path would exist again.
    PtyPort holder(port.toStdString());
    QVERIFY(holder.isOpen());

    if (how == "eof")
        p.closeWriteChannel();
    else
        ::kill(static_cast<pid_t>(p.processId()), how == "term" ? SIGTERM : how == "int" ? SIGINT : SIGHUP);
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(port));
}

void tst_BoardSimProgram::onlyInputThatCanEndEndsIt_data()
{
    // A terminal or a pipe ends when the user types Ctrl-D or the writer goes
    // away; /dev/null, a regular file or no input at all are at their end from
    // the start. A script's shell gives /dev/null to a program it starts with
    // `&`, and the board must keep running there until it is sent a signal.
    QTest::addColumn<QString>("command"); // $0 the program, $1 the link
    QTest::addColumn<bool>("keepsRunning");
    QTest::newRow("stdin is /dev/null") << "exec \"$0\" --link \"$1\" </dev/null" << true;
    QTest::newRow("stdin is an empty regular file")
        << "exec \"$0\" --link \"$1\" <\"$1.input\"" << true;
    QTest::newRow("stdin closed") << "exec \"$0\" --link \"$1\" <&-" << true;
    // The shell passes the signal on and waits for the board's clean end.
    QTest::newRow("started with & from a script")
        << "\"$0\" --link \"$1\" & trap 'kill $!; wait $!; exit $?' TERM; wait $!" << true;
    QTest::newRow("stdin a pipe whose writer is gone") << "true | exec \"$0\" --link \"$1\"" << false;
}

void tst_BoardSimProgram::onlyInputThatCanEndEndsIt()
{
    QFETCH(QString, command);
    QFETCH(bool, keepsRunning);
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyBOARD");
    {
        QFile input(link + ".input");
        QVERIFY(input.open(QIODevice::WriteOnly));
    }

    QProcess p;
    p.start("/bin/sh", {"-c", command, PROGRAM, link});
    QVERIFY(p.waitForStarted());
    const QString port = portFrom(firstLine(p));
    QVERIFY(!port.isEmpty());
    if (!keepsRunning) {
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
        return;
    }
    {
        // The board answers through its link ...
        PtyPort pty(link.toStdString());
        QVERIFY(pty.isOpen());
        QVERIFY(pty.write(frameBytes(7, LENGTH, WRITE, 0x21)));
        QCOMPARE(pty.read(10).toHex(' '), frameBytes(8, LENGTH, 0, 0x21).toHex(' '));
    }
    // ... and is still there afterwards; a board that took its input's end
    // for a request to stop would have ended by now.
    QVERIFY(!p.waitForFinished(300));
    QCOMPARE(p.state(), QProcess::Running);

    PtyPort holder(port.toStdString()); // see endsCleanlyAndRemovesTheLink
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void tst_BoardSimProgram::badArgumentsGiveUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown option") << QStringList{"--bogus"};
    QTest::newRow("unknown chip") << QStringList{"--chip", "522"};
    QTest::newRow("chip without value") << QStringList{"--chip"};
    QTest::newRow("link without value") << QStringList{"--link"};
    QTest::newRow("empty link") << QStringList{"--link", ""};
    QTest::newRow("stray word") << QStringList{"520"};
}

void tst_BoardSimProgram::badArgumentsGiveUsage()
{
    QFETCH(QStringList, args);
    QProcess p;
    p.start(PROGRAM, args);
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("usage: bkl52x-board-sim [--chip 520|521|none] [--link PATH]"));
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
}

void tst_BoardSimProgram::linkOverARegularFileIsRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ttyBOARD");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    QProcess p;
    p.start(PROGRAM, {"--link", path});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardError().contains("not a symbolic link"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("precious"));
}

QTEST_GUILESS_MAIN(tst_BoardSimProgram)
#include "tst_board_sim_program.moc"
