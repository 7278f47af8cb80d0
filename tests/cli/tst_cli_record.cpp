// bkl52x-cli record as a user or a script runs it, against the simulated
// board on a pseudo-terminal: bad input refused before any frame, a
// recording that waits for the short-circuit flag and keeps the samples
// before it, the file with its header first and its sidecar, the number of
// samples a duration takes, the file read by Python's csv module (and
// pandas where it is installed), Ctrl-C ending a recording on standard output with whole
// lines, a file size limit that ends a recording with whole lines, and a
// recording through the program that serves the port.

#include "board_sim.h"
#include "mw/frame_protocol.h"
#include "rig/cli_run.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

const QString kProgram = QStringLiteral(BKL52X_CLI_PROGRAM);

using clitest::finish;
using clitest::Outcome;

QStringList onBoard(const BoardSim& sim, const QStringList& args)
{
    return QStringList{"--port", QString::fromStdString(sim.slavePath()), "--open-wait", "0", "record"} + args;
}

// Reads of a register the board has answered.
int readsOf(const BoardSim& sim, int code)
{
    int n = 0;
    for (const auto& r : sim.received())
        if (r.frame[2] == code && r.frame[4] == 1)
            ++n;
    return n;
}

QStringList linesOf(const QString& text)
{
    QStringList lines = text.split('\n');
    if (!text.endsWith('\n'))
        lines << "<no newline at the end>";
    else
        lines.removeLast();
    return lines;
}

int readMDCR2Code()
{
    return *commandCodeOf("BKL52X_MOD_MDCR2");
}

// How a child ended: its exit status, or the signal that ended it, and
// what it wrote to standard error.
struct ChildEnd {
    int exitCode = -1; // -1: did not exit by itself
    int signal = 0;
    QString err;
};

// Runs the program in a child of its own with a file size limit (as
// `ulimit -f` sets it) and SIGXFSZ at its default action, standard output
// going to a file and standard error to a pipe (which no file size limit
// cuts). Killed after a minute.
ChildEnd runUnderFileSizeLimit(const QStringList& args, rlim_t bytes, const QString& outPath)
{
    std::vector<QByteArray> words{QFile::encodeName(kProgram)};
    for (const QString& a : args)
        words.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const QByteArray out = QFile::encodeName(outPath);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    int errPipe[2];
    ChildEnd end;
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return end;

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        const int o = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || ::dup2(o, 1) < 0 || ::dup2(errPipe[1], 2) < 0)
            ::_exit(126);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGXFSZ, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(125);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(errPipe[1]);
    ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    QByteArray err;
    const auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(errPipe[0], buf, sizeof buf)) > 0)
            err.append(buf, static_cast<int>(n));
    };
    int status = 0;
    QElapsedTimer t;
    t.start();
    while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
        drain();
        if (t.elapsed() > 60000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    drain();
    ::close(errPipe[0]);
    end.err = QString::fromLocal8Bit(err);
    if (pid < 0)
        return end;
    if (WIFEXITED(status))
        end.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

QByteArray contentsOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot open>");
}

} // namespace

class tst_CliRecord : public QObject {
    Q_OBJECT
private slots:
    void badInputSendsNothing_data();
    void badInputSendsNothing();
    void triggerKeepsTheSamplesBefore();
    void durationTakesWholeIntervals_data();
    void durationTakesWholeIntervals();
    void pythonReadsTheFile_data();
    void pythonReadsTheFile();
    void ctrlCEndsWithWholeLines();
    void fileSizeLimitEndsWithWholeLines_data();
    void fileSizeLimitEndsWithWholeLines();
    void throughTheProgramThatServesThePort();
};

void tst_CliRecord::badInputSendsNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown signal") << QStringList{"BLMX9"} << "unknown signal 'BLMX9' (did you mean BLMX1";
    QTest::newRow("no signal") << QStringList{"--interval", "100"} << "record needs at least one SIGNAL";
    QTest::newRow("same signal twice") << QStringList{"MDCR2.SHORT", "SHORT_INT"} << "name the same signal";
    QTest::newRow("malformed trigger") << QStringList{"--trigger", "MDCR2.SHORT=1", "BLMX1"} << "use == to compare";
    QTest::newRow("trigger out of range") << QStringList{"--trigger", "MDCR2.SHORT==2", "BLMX1"} << "not a number from 0 to 1";
    QTest::newRow("malformed stop") << QStringList{"--stop", "BLMX1 >", "BLMX1"} << "no number after";
    QTest::newRow("interval too short") << QStringList{"--interval", "9", "BLMX1"} << "from 10 ms to 10 s, not 9 ms";
    QTest::newRow("interval too long") << QStringList{"--interval=10001", "BLMX1"} << "from 10 ms to 10 s";
    QTest::newRow("interval not a number") << QStringList{"--interval", "fast", "BLMX1"} << "takes milliseconds";
    QTest::newRow("pre without trigger") << QStringList{"--pre", "3", "BLMX1"} << "give --trigger too";
    QTest::newRow("duration zero") << QStringList{"--duration", "0", "BLMX1"} << "seconds above 0";
    QTest::newRow("output a FIFO") << QStringList{"--output", "%FIFO", "BLMX1"} << "is a FIFO";
    QTest::newRow("output a device node") << QStringList{"--output", "/dev/null", "BLMX1"} << "is a device node";
    QTest::newRow("unknown option") << QStringList{"--every", "3", "BLMX1"} << "unknown option '--every'";
}

void tst_CliRecord::badInputSendsNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    args.replaceInStrings("%FIFO", fifo);
    BoardSim sim;
    QVERIFY(sim.start());
    QProcess p;
    p.start(kProgram, onBoard(sim, args));
    const Outcome o = finish(p);
    QCOMPARE(o.exitCode, 2);
    QVERIFY2(o.err.contains(message), qPrintable(o.err));
    QVERIFY(o.out.isEmpty());
    QCOMPARE(sim.received().size(), std::size_t{0});
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

void tst_CliRecord::triggerKeepsTheSamplesBefore()
{
    BoardSim sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    const QString path = dir.filePath("short.csv");
    QProcess p;
    p.start(kProgram, onBoard(sim, {"--interval", "10", "--trigger", "MDCR2.SHORT==1", "--pre", "3", "--stop",
                                    "MDCR2.SHORT==0", "--output", path, "MDCR2.SHORT", "L2_OUT", "BLMX1"}));
    QVERIFY(p.waitForStarted());
    // Five samples before the flag rises, three with it, then it is cleared.
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(sim, readMDCR2Code()) >= 5, 30000);
    sim.raiseFault(SimFault::Short);
    const int raisedAt = readsOf(sim, readMDCR2Code());
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(sim, readMDCR2Code()) >= raisedAt + 4, 30000);
    sim.setRegisterValue("MDCR2", 0);
    const Outcome o = finish(p);
    QVERIFY2(o.exitCode == 0, qPrintable(o.err));
    QVERIFY(o.err.contains("ended on the stop condition MDCR2.SHORT==0"));

    const QStringList lines = linesOf(QString::fromUtf8(contentsOf(path)));
    QCOMPARE(lines[0], QStringLiteral("time_s,MDCR2.SHORT,L2_OUT,BLMX1"));
    QStringList flags;
    for (const QString& l : lines.mid(1))
        flags << l.section(',', 1, 1);
    QVERIFY2(flags.size() >= 3 + 1 + 1, qPrintable(flags.join(' ')));
    QCOMPARE(flags.mid(0, 4), (QStringList{"0", "0", "0", "1"}));
    QCOMPARE(flags.last(), QStringLiteral("0"));
    QVERIFY(!flags.mid(4, flags.size() - 5).contains("0"));

    // What the comment line used to carry, and more, beside the file.
    const QJsonObject side = QJsonDocument::fromJson(contentsOf(path + ".json")).object();
    QCOMPARE(side.value("chip").toString(), QStringLiteral("BKL520"));
    QVERIFY2(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(side.value("firmware").toString()).hasMatch(),
             qPrintable(side.value("firmware").toString()));
    QCOMPARE(side.value("port").toString(), QString::fromStdString(sim.slavePath()));
    QVERIFY(QDateTime::fromString(side.value("started").toString(), Qt::ISODate).isValid());
    QCOMPARE(side.value("interval_ms").toInt(), 10);
    QCOMPARE(side.value("columns").toArray(), (QJsonArray{"time_s", "MDCR2.SHORT", "L2_OUT", "BLMX1"}));
    QCOMPARE(side.value("trigger").toString(), QStringLiteral("MDCR2.SHORT==1"));
    QCOMPARE(side.value("pre_samples").toInt(), 3);
    QVERIFY(side.value("duration_s").isNull());
    QCOMPARE(side.value("samples").toInt(), flags.size());
}

void tst_CliRecord::durationTakesWholeIntervals_data()
{
    // Samples due at 0, i, 2i, ... while that time is at most the duration.
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<bool>("comment");
    QTest::addColumn<int>("samples");
    QTest::newRow("0.3 s at 100 ms") << "100" << "0.3" << false << 4;
    QTest::newRow("1 s at 100 ms") << "100" << "1" << false << 11;
    QTest::newRow("less than one interval") << "100" << "0.05" << false << 1;
    QTest::newRow("0.2 s at 100 ms, with the comment line") << "100" << "0.2" << true << 3;
}

void tst_CliRecord::durationTakesWholeIntervals()
{
    QFETCH(QString, interval);
    QFETCH(QString, duration);
    QFETCH(bool, comment);
    QFETCH(int, samples);
    BoardSim sim;
    QVERIFY(sim.start());
    sim.setRegisterValue("BLMX1", 0x33);
    QTemporaryDir dir;
    const QString path = dir.filePath("timed.csv");
    QStringList args{"--interval", interval, "--duration", duration, "--output", path, "BLMX1", "CFGR.BLV"};
    if (comment)
        args << "--comment";
    QProcess p;
    p.start(kProgram, onBoard(sim, args));
    const Outcome o = finish(p);
    QVERIFY2(o.exitCode == 0, qPrintable(o.err));
    QVERIFY2(o.err.contains("ended on the duration " + duration + " s"), qPrintable(o.err));
    QStringList lines = linesOf(QString::fromUtf8(contentsOf(path)));
    if (comment) {
        QVERIFY2(lines[0].startsWith("# BKL520 on " + QString::fromStdString(sim.slavePath()) + ", started 20"),
                 qPrintable(lines[0]));
        lines.removeFirst();
    }
    QCOMPARE(lines[0], QStringLiteral("time_s,BLMX1,CFGR.BLV"));
    QList<double> times;
    for (const QString& l : lines.mid(1)) {
        QVERIFY2(QRegularExpression("^\\d+\\.\\d{3},51,0$").match(l).hasMatch(), qPrintable(l));
        times << l.section(',', 0, 0).toDouble();
    }
    // The count is exact when the machine kept up (no sample a whole
    // interval late); one that fell behind skips times, never adds any.
    // A last sample that came too late to stand for its time is taken but
    // not written: "N samples written; M taken" then has M above N.
    const QRegularExpressionMatch said =
        QRegularExpression("(\\d+) samples written; (\\d+) taken").match(o.err);
    QVERIFY2(said.hasMatch(), qPrintable(o.err));
    QCOMPARE(said.captured(1).toInt(), times.size());
    const double i = interval.toInt() / 1000.0;
    bool keptUp = said.captured(2).toInt() == times.size();
    for (int k = 0; k < times.size(); ++k)
        keptUp = keptUp && times[k] - times[0] < (k + 1) * i;
    if (keptUp)
        QCOMPARE(times.size(), samples);
    else
        QVERIFY2(times.size() <= samples, qPrintable(lines.join(' ')));
    const QJsonObject side = QJsonDocument::fromJson(contentsOf(path + ".json")).object();
    QCOMPARE(side.value("samples").toInt(), times.size());
    QCOMPARE(side.value("duration_s").toDouble(), duration.toDouble());
    QCOMPARE(side.value("interval_ms").toInt(), interval.toInt());
    QVERIFY(side.value("trigger").isNull());
}

void tst_CliRecord::pythonReadsTheFile_data()
{
    // Each reader prints the column names, the number of rows and the
    // first row's BLMX1, as JSON.
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("script");
    QTest::newRow("csv.DictReader") << "csv"
                                    << "import csv, json, sys\n"
                                       "with open(sys.argv[1], newline='') as f:\n"
                                       "    rows = list(csv.DictReader(f))\n"
                                       "print(json.dumps({'columns': list(rows[0].keys()), 'rows': len(rows),\n"
                                       "                  'BLMX1': int(rows[0]['BLMX1'])}))\n";
    QTest::newRow("pandas.read_csv") << "pandas"
                                     << "import json, sys, pandas\n"
                                        "df = pandas.read_csv(sys.argv[1])\n"
                                        "print(json.dumps({'columns': list(df.columns), 'rows': len(df),\n"
                                        "                  'BLMX1': int(df['BLMX1'][0])}))\n";
}

void tst_CliRecord::pythonReadsTheFile()
{
    QFETCH(QString, module);
    QFETCH(QString, script);
    // Debian's interpreter, which has the distribution's pandas, ahead of
    // one of the user's own on PATH.
    const QString python3 = QFileInfo::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
    QProcess probe;
    probe.start(python3, {"-c", "import " + module});
    if (finish(probe).exitCode != 0)
        QSKIP(qPrintable("python3 with " + module + " is not installed here"));
    BoardSim sim;
    QVERIFY(sim.start());
    sim.setRegisterValue("BLMX1", 0x33);
    QTemporaryDir dir;
    const QString path = dir.filePath("read.csv");
    QProcess p;
    p.start(kProgram, onBoard(sim, {"--interval", "20", "--duration", "0.1", "--output", path, "BLMX1", "CFGR.BLV",
                                    "MDCR2.SHORT"}));
    const Outcome o = finish(p);
    QVERIFY2(o.exitCode == 0, qPrintable(o.err));
    QProcess python;
    python.start(python3, {"-c", script, path});
    const Outcome r = finish(python);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QJsonObject read = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(read.value("columns").toArray(), (QJsonArray{"time_s", "BLMX1", "CFGR.BLV", "MDCR2.SHORT"}));
    // Every sample line a row, none taken for the header.
    const int written = QJsonDocument::fromJson(contentsOf(path + ".json")).object().value("samples").toInt();
    QVERIFY(written >= 2);
    QCOMPARE(read.value("rows").toInt(), written);
    QCOMPARE(read.value("BLMX1").toInt(), 0x33);
}

void tst_CliRecord::ctrlCEndsWithWholeLines()
{
    BoardSim sim;
    QVERIFY(sim.start());
    QProcess p;
    p.start(kProgram, onBoard(sim, {"--interval", "20", "CFGR.BLV", "MDCR2"}));
    QVERIFY(p.waitForStarted());
    QByteArray seen;
    QElapsedTimer t;
    t.start();
    while (seen.count('\n') < 5 && t.elapsed() < 30000) {
        p.waitForReadyRead(100);
        seen += p.readAllStandardOutput();
    }
    QVERIFY(seen.count('\n') >= 5);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    Outcome o = finish(p);
    o.out.prepend(QString::fromLocal8Bit(seen));
    QCOMPARE(o.exitCode, 0);
    const QStringList lines = linesOf(o.out);
    QCOMPARE(lines[0], QStringLiteral("time_s,CFGR.BLV,MDCR2"));
    for (const QString& l : lines.mid(1))
        QVERIFY2(QRegularExpression("^\\d+\\.\\d{3},\\d+,\\d+$").match(l).hasMatch(), qPrintable(l));
}

void tst_CliRecord::fileSizeLimitEndsWithWholeLines_data()
{
    QTest::addColumn<bool>("toStandardOutput");
    QTest::addColumn<int>("limit"); // bytes
    QTest::newRow("--output FILE") << false << 700;
    QTest::newRow("standard output into a file") << true << 700;
    QTest::newRow("--output FILE, limit inside the header") << false << 20;
}

// Under a file size limit the write that reaches it comes back short and
// the next one fails with EFBIG: the cut line is taken off again, the
// recording says why and ends with the status of a full disk.
void tst_CliRecord::fileSizeLimitEndsWithWholeLines()
{
    QFETCH(bool, toStandardOutput);
    QFETCH(int, limit);
    BoardSim sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    const QString csv = dir.filePath("limited.csv");
    QStringList args = onBoard(sim, {"--interval", "10", "MDCR2.SHORT", "CFGR.BLV", "BLMX1"});
    if (!toStandardOutput)
        args << "--output" << csv;
    const ChildEnd end = runUnderFileSizeLimit(args, static_cast<rlim_t>(limit),
                                               toStandardOutput ? csv : dir.filePath("stdout.txt"));
    const QString& err = end.err;
    QVERIFY2(end.signal == 0, qPrintable(QStringLiteral("ended by signal %1").arg(end.signal)));
    QCOMPARE(end.exitCode, 1);
    QVERIFY2(err.contains("no room left (File too large)"), qPrintable(err));

    const QByteArray written = contentsOf(csv);
    QVERIFY(written.size() <= limit);
    QVERIFY2(written.isEmpty() || written.endsWith('\n'), written.constData());
    if (limit < 40) { // not even the header fits
        QCOMPARE(written, QByteArray());
        QVERIFY2(err.contains("the recording stopped after 0 samples"), qPrintable(err));
        return;
    }
    const QStringList lines = linesOf(QString::fromUtf8(written));
    QVERIFY2(lines.size() > 10, written.constData());
    const int header = lines.indexOf("time_s,MDCR2.SHORT,CFGR.BLV,BLMX1");
    QVERIFY2(header >= 0, written.constData());
    for (const QString& l : lines.mid(header + 1))
        QVERIFY2(QRegularExpression("^\\d+\\.\\d{3},\\d+,\\d+,\\d+$").match(l).hasMatch(), qPrintable(l));
    QVERIFY2(err.contains(QStringLiteral("the recording stopped after %1 samples").arg(lines.size() - header - 1)),
             qPrintable(err));
}

// A port that bkl52x-cli serve holds: record sends its reads through the
// server's endpoint (found for the port in the socket folder) instead of
// failing on the busy port, and sees what the chip holds.
void tst_CliRecord::throughTheProgramThatServesThePort()
{
    BoardSim sim;
    QVERIFY(sim.start());
    testrig::ChildRuntimeFolder runtime;
    const QProcessEnvironment& env = runtime.env();
    const QString port = QString::fromStdString(sim.slavePath());
    QProcess server;
    server.setProcessEnvironment(env);
    server.start(kProgram, {"--port", port, "--open-wait", "0", "serve"});
    QVERIFY(server.waitForStarted());
    QByteArray ready;
    QElapsedTimer t;
    t.start();
    while (!ready.contains('\n') && t.elapsed() < 30000) {
        server.waitForReadyRead(100);
        ready += server.readAllStandardOutput();
    }
    QVERIFY2(ready.startsWith("serving "), ready.constData());

    sim.setRegisterValue("BLMX1", 0x33);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(kProgram, {"--port", port, "record", "--interval", "10", "--duration", "0.3", "BLMX1", "CFGR.BLV"});
    const Outcome o = finish(p);
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    QVERIFY(server.waitForFinished(30000));
    QCOMPARE(server.exitCode(), 0);

    QVERIFY2(o.exitCode == 0, qPrintable(o.err));
    const QStringList lines = linesOf(o.out);
    QCOMPARE(lines[0], QStringLiteral("time_s,BLMX1,CFGR.BLV"));
    QVERIFY2(lines.size() > 4, qPrintable(o.out));
    for (const QString& l : lines.mid(1))
        QVERIFY2(QRegularExpression("^\\d+\\.\\d{3},51,0$").match(l).hasMatch(), qPrintable(l));
}

QTEST_GUILESS_MAIN(tst_CliRecord)
#include "tst_cli_record.moc"
