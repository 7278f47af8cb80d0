// The simulated chip's ambient-light comparators and protection faults: the
// level outputs that reads of CCFG/CCFG2 report as the light changes, the
// interrupt flags of MDCR2, and the standard-input commands that drive both.

#include "board_sim.h"
#include "pty_port.h"
#include "sim_console.h"

#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sstream>

namespace {

// Tests the light comparators and fault flags at two levels. In-process tests build a BoardSim and
// drive it through a SimConsole, some with register frames over its pseudo-terminal as well; the
// last test starts the real program and uses its standard input and the port it prints. Both
// routes meet in the same chip state: a console line changes light or faults, and a register read
// then shows the result. Thresholds and enables go in over the link, since the outputs depend on
// them as much as on the light.
const QString PROGRAM = QStringLiteral(BKL52X_BOARD_SIM_PROGRAM);

// Puts the common prefix before the short register name used in the scripts, so "CCFG" is looked
// up as "BKL52X_MOD_CCFG". An unknown name gives -1, which access() turns into a failed step.
int codeOf(const QString& reg)
{
    const auto code = commandCodeOf(("BKL52X_MOD_" + reg).toStdString());
    return code ? *code : -1;
}

// One register access over the pseudo-terminal; the reply's value, or -1.
int access(PtyPort& pty, const QString& reg, int d0, int value)
{
    const int code = codeOf(reg);
    if (code < 0 || !pty.write(frameBytes(code, LENGTH, d0, value)))
        return -1;
    // A good reply is exactly 10 bytes, carries the command's code plus one at index 2 and status
    // 0 at index 4. A short read fails the size test first, so the indexing below stays in bounds.
    const QByteArray reply = pty.read(10);
    if (reply.size() != 10 || reply.at(2) != char(code + 1) || reply.at(4) != 0)
        return -1;
    // The cast keeps values from 0x80 up positive: 0xE5 comes back as 229, so no register value
    // can be mistaken for the -1 of a failure.
    return static_cast<unsigned char>(reply.at(5));
}

} // namespace

// Qt Test runs each _data slot first and then calls its namesake once per row. Every call builds
// its own simulator or process, so no light, threshold or flag carries over between rows.
class tst_BoardSimLight : public QObject {
    Q_OBJECT

private slots:
    void chipFollowsTheScript_data();
    void chipFollowsTheScript();
    void consoleRefusesWhatItCannotDo_data();
    void consoleRefusesWhatItCannotDo();
    void consoleTakesLinesAsTheyCome();
    void programTakesCommandsOnStandardInput();
};

// A script of steps, each checked as it runs:
//   "w REG VALUE -> REPLY"  write over the link, the reply carries REPLY
//   "r REG -> VALUE"        read over the link
//   "> COMMAND"             a console command (light, fault)
// Thresholds used below: L2 code 70 is 302.5 uA, L2 code 10 is 43.3 uA,
// L3 code 186 is 100.44 uA, L3 code 5 is 2.7 uA.
void tst_BoardSimLight::chipFollowsTheScript_data()
{
    QTest::addColumn<QStringList>("script");
    // In CCFG, 0x01 and 0x02 enable the L2 and L3 detectors, and 0x04 and 0x08 are their outputs.
    // With thresholds still at zero, a light of zero is not below them, so neither output comes
    // on.
    QTest::newRow("dark at start: no output before a threshold is set")
        << QStringList{"w CCFG 0x03 -> 0x03", "r CCFG -> 0x03"};
    // At exactly the threshold the output keeps its state: 302.5 reads 0x05 when reached from
    // 302.49, but 0x01 when reached from 302.51.
    QTest::newRow("L2 on below its threshold, off above it")
        << QStringList{"w L2_TRP 70 -> 70", "w CCFG 0x01 -> 0x05", "> light 500", "r CCFG -> 0x01",
                       "> light 302.49", "r CCFG -> 0x05", "> light 302.5", "r CCFG -> 0x05",
                       "> light 302.51", "r CCFG -> 0x01", "> light 302.5", "r CCFG -> 0x01"};
    // Release needs more than 302.5 + 43.3 = 345.8 uA, so 345.8 still reads on and 345.81 off.
    // Coming back down, 310 lies inside the band and stays off; only 302.4, below the threshold
    // itself, switches the output on again.
    QTest::newRow("L2 hysteresis: released only above threshold plus hysteresis")
        << QStringList{"w L2_TRP 70 -> 70", "w L2_HYS 10 -> 10", "w CCFG 0x01 -> 0x05", "> light 340",
                       "r CCFG -> 0x05", "> light 345.8", "r CCFG -> 0x05", "> light 345.81", "r CCFG -> 0x01",
                       "> light 310", "r CCFG -> 0x01", "> light 302.4", "r CCFG -> 0x05"};
    // 186 x 0.54 = 100.44 and 5 x 0.54 = 2.7, so the release point is 103.14 uA.
    QTest::newRow("L3 with its own 0.54 uA scale")
        << QStringList{"w L3_TRP 186 -> 186", "w L3_HYS 5 -> 5", "w CCFG 0x02 -> 0x0A", "> light 100.44",
                       "r CCFG -> 0x0A", "> light 103.14", "r CCFG -> 0x0A", "> light 103.15", "r CCFG -> 0x02",
                       "> light 100.43", "r CCFG -> 0x0A"};
    QTest::newRow("Daylight, Office, Dark on one comparator")
        << QStringList{"w L2_TRP 70 -> 70", "w L3_TRP 186 -> 186", "w CCFG 0x03 -> 0x0F", "> light 500",
                       "r CCFG -> 0x03", "> light 200", "r CCFG -> 0x07", "> light 50", "r CCFG -> 0x0F"};
    QTest::newRow("comparator 2 has its own enables and outputs")
        << QStringList{"w L2_TRP 70 -> 70", "w L3_TRP 186 -> 186", "w CCFG2 0x01 -> 0x05", "> light 50",
                       "r CCFG2 -> 0x05", "r CCFG -> 0x00", "w CCFG 0x02 -> 0x0A", "r CCFG2 -> 0x05"};
    // 0xEC loses its output bits 0x0C and keeps 0xE0. In 0xE9 the written 0x08 is dropped, while
    // 0x04 appears unasked because L2 is enabled and the light is below its threshold.
    QTest::newRow("a write keeps the filter and ignores the output bits")
        << QStringList{"w L2_TRP 70 -> 70", "w CCFG 0xEC -> 0xE0", "w CCFG 0xE1 -> 0xE5", "w CCFG 0xE9 -> 0xE5"};
    QTest::newRow("turning a detector off clears its output")
        << QStringList{"w L2_TRP 70 -> 70", "w CCFG 0x01 -> 0x05", "w CCFG 0x00 -> 0x00", "r CCFG -> 0x00"};
    // The output is worked out again on a threshold write, with no new light command: 200 uA is
    // above the new threshold of zero.
    QTest::newRow("a lower threshold releases the output")
        << QStringList{"w L2_TRP 70 -> 70", "> light 200", "w CCFG 0x01 -> 0x05", "w L2_TRP 0 -> 0",
                       "r CCFG -> 0x01"};
    // Flags add up: 0x10 short, 0x08 tsd, 0x04 ovp. Writing 0x00 clears nothing, and writing 0x10
    // takes only the short flag out of 0x1C, leaving 0x0C.
    QTest::newRow("faults raise their flags, written 1s clear them")
        << QStringList{"r MDCR2 -> 0x00", "> fault short", "r MDCR2 -> 0x10", "> fault tsd", "r MDCR2 -> 0x18",
                       "> fault ovp", "r MDCR2 -> 0x1C", "w MDCR2 0x00 -> 0x1C", "w MDCR2 0x10 -> 0x0C",
                       "> fault short", "w MDCR2 0x1F -> 0x00", "r MDCR2 -> 0x00"};
    QTest::newRow("a fault raised twice is one flag") << QStringList{"> fault ovp", "> fault ovp", "r MDCR2 -> 0x04"};
}

void tst_BoardSimLight::chipFollowsTheScript()
{
    QFETCH(QStringList, script);
    BoardSim sim;
    QVERIFY(sim.start());
    PtyPort pty(sim.slavePath());
    QVERIFY(pty.isOpen());
    std::ostringstream consoleOut;
    SimConsole console(sim, consoleOut);

    for (const QString& step : script) {
        const QStringList w = step.split(QLatin1Char(' '));
        if (w[0] == QLatin1String(">")) {
            QVERIFY2(console.run(step.mid(2).toStdString()), qPrintable(step));
            continue;
        }
        const bool write = w[0] == QLatin1String("w");
        // Base 0 lets scripts mix decimal and 0x values. In a read step the third word is "->", so
        // it must not be parsed as a value.
        const int value = write ? w[2].toInt(nullptr, 0) : DONTCARE;
        const int got = access(pty, w[1], write ? WRITE : READ, value);
        QVERIFY2(got == w.last().toInt(nullptr, 0),
                 qPrintable(step + QStringLiteral(": got 0x") + QString::number(got, 16)));
    }
    // Accepted commands print nothing through SimConsole itself, so any text here is a complaint.
    QCOMPARE(QString::fromStdString(consoleOut.str()), QString());
}

void tst_BoardSimLight::consoleRefusesWhatItCannotDo_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");
    QTest::newRow("negative light") << "light -1" << "?? light needs microamperes";
    QTest::newRow("light not a number") << "light bright" << "?? light needs microamperes";
    QTest::newRow("light with a unit glued on") << "light 350uA" << "?? light needs microamperes";
    QTest::newRow("light beyond the range") << "light 100000.5" << "?? light needs microamperes";
    QTest::newRow("light without a value") << "light" << "?? unknown command 'light'";
    QTest::newRow("unknown fault") << "fault fire" << "?? fault needs short, ovp or tsd";
    QTest::newRow("unknown command") << "lamp 3" << "?? unknown command 'lamp 3'";
}

void tst_BoardSimLight::consoleRefusesWhatItCannotDo()
{
    QFETCH(QString, line);
    QFETCH(QString, message);
    BoardSim sim;
    // A starting light other than zero shows up a refused line that still altered it, for instance
    // one that fell back to 0.
    sim.setLight(42);
    std::ostringstream out;
    SimConsole console(sim, out);
    QVERIFY(!console.run(line.toStdString()));
    QVERIFY2(QString::fromStdString(out.str()).startsWith(message), out.str().c_str());
    QCOMPARE(sim.light(), 42.0);
    QCOMPARE(sim.registerValue("MDCR2"), 0);
}

// Input arrives in pieces that need not end at a line; blank lines and a
// line too long to be a command are skipped.
void tst_BoardSimLight::consoleTakesLinesAsTheyCome()
{
    BoardSim sim;
    std::ostringstream out;
    SimConsole console(sim, out);
    // The compiler joins the adjacent literals; the real splitting is the loop below, which feeds
    // "lig", "ht ", "12." and so on, with a shorter last piece.
    const std::string input = "lig" "ht 12" ".5\n\n  fault   tsd  \n" + std::string(1000, 'x') + "\nlight 7\n";
    for (std::size_t i = 0; i < input.size(); i += 3)
        console.feed(input.data() + i, std::min<std::size_t>(3, input.size() - i));
    QCOMPARE(sim.light(), 7.0);
    QCOMPARE(sim.registerValue("MDCR2"), 0x08);
    // The exact match also shows that the 1000 characters, fed over many calls, are reported once,
    // and that blank lines and extra spaces draw no message.
    QCOMPARE(QString::fromStdString(out.str()), QStringLiteral("?? line longer than 256 characters ignored\n"));

    console.feed("light 3", 7); // no line end yet
    QCOMPARE(sim.light(), 7.0);
    console.feed("\n", 1);
    QCOMPARE(sim.light(), 3.0);
}

void tst_BoardSimLight::programTakesCommandsOnStandardInput()
{
    QProcess help;
    help.start(PROGRAM, {"--help"});
    QVERIFY(help.waitForFinished(5000));
    const QByteArray usage = help.readAllStandardOutput();
    QVERIFY(usage.contains("light UA"));
    QVERIFY(usage.contains("fault short|ovp|tsd"));

    QProcess p;
    p.start(PROGRAM, QStringList{});
    QVERIFY(p.waitForStarted());
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains('\n') && t.elapsed() < 5000) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    const QString first = QString::fromUtf8(out.left(out.indexOf('\n')));
    // The port is the last word of the first line printed.
    const QString port = first.section(QLatin1Char(' '), -1);
    QVERIFY2(port.startsWith("/dev/pts/"), qPrintable(first));
    PtyPort pty(port.toStdString());
    QVERIFY(pty.isOpen());

    // The program writes the thresholds and enables, a user changes the light.
    QCOMPARE(access(pty, "L2_TRP", WRITE, 70), 70);
    QCOMPARE(access(pty, "L3_TRP", WRITE, 186), 186);
    QCOMPARE(access(pty, "CCFG", WRITE, 0x03), 0x0F);
    // Sends one line and polls up to 5 s for the answer. The search covers everything collected
    // since the start, so an answer must be text that has not appeared before.
    auto command = [&](const QByteArray& line, const QByteArray& answer) {
        p.write(line);
        t.restart();
        while (!out.contains(answer) && t.elapsed() < 5000) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
        }
        return out.contains(answer);
    };
    // 200 uA is below the L2 threshold of 302.5 but above the 100.44 of L3, so only the L2 output
    // joins the enables: 0x03 + 0x04 = 0x07. Comparator 2 was never enabled and stays 0x00.
    QVERIFY(command("light 200\n", "-- light 200.00 uA: CCFG 0x07, CCFG2 0x00\n"));
    QCOMPARE(access(pty, "CCFG", READ, DONTCARE), 0x07);
    QVERIFY(command("light 500\n", "-- light 500.00 uA"));
    QCOMPARE(access(pty, "CCFG", READ, DONTCARE), 0x03);
    QVERIFY(command("fault ovp\n", "-- fault: over-voltage, MDCR2 0x04\n"));
    QCOMPARE(access(pty, "MDCR2", READ, DONTCARE), 0x04);
    QVERIFY(command("sunshine\n", "?? unknown command 'sunshine'"));

    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(5000));
    // Exit code 0 after SIGTERM means the program handled the signal and ended by itself.
    QCOMPARE(p.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_BoardSimLight)
#include "tst_board_sim_light.moc"
