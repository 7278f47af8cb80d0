// The bkl52x-cli program as a user or a script runs it, against the simulated
// board on a pseudo-terminal. The board runs in this process, so the frames it
// received can be compared once the program has ended (the link is quiet then).

#include "board_sim.h"
#include "rig/cli_run.h"
#include "mw/frame_protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Runs the command-line program as a child process against a simulated board and judges it by exit
// status, standard output, standard error and the request frames that reached the board. Table
// rows carry arguments with the placeholders %PORT and %FILE; board() adds the port options, and
// filled() puts in the real paths once the board has started and its port is known. Tests that act
// while the program still runs start a QProcess themselves, wait for a sign of progress (a printed
// line, a count of replies, a held lock) and then collect the result with finish(). Server keeps a
// second copy of the program holding the board; commands find it through the environment it hands
// out. Board state has to be set before the command runs, and records cleared before the frames
// that are to be compared.
const QString PROGRAM = QStringLiteral(BKL52X_CLI_PROGRAM);

using clitest::finish;
using clitest::framesReceived;
using clitest::Outcome;

// The default is the environment of the test process. A test with a Server passes server.env()
// instead, because the command looks for the server's socket in the runtime folder that this
// environment names.
Outcome runProgram(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    // The namespace has to be spelled out: the plain name finds this wrapper, which has no
    // parameter for the program's path.
    return clitest::runProgram(PROGRAM, args, env);
}

// The program's arguments aimed at the board of the test: its port, no open wait.
QStringList board(const QStringList& args)
{
    // %PORT stays a placeholder here because the _data functions build their rows before any board
    // exists. board({"read", "CFGR"}) gives --port %PORT --open-wait 0 read CFGR, so the global
    // options stand ahead of the command.
    return QStringList{QStringLiteral("--port"), QStringLiteral("%PORT"), QStringLiteral("--open-wait"), QStringLiteral("0")} +
           args;
}

// Takes the list by value, so the row's own arguments keep their placeholders. Arguments without a
// placeholder pass through unchanged.
QStringList filled(QStringList args, const QString& port, const QString& file)
{
    // The replacement works inside an argument as well, not just on a whole one: with the file
    // /tmp/a/input, "%FILE.saved" becomes /tmp/a/input.saved and "--output=%FILE" becomes
    // --output=/tmp/a/input.
    for (QString& a : args)
        a.replace(QLatin1String("%PORT"), port).replace(QLatin1String("%FILE"), file);
    return args;
}

// Waits until the program has printed a whole line on standard output.
bool waitForLine(QProcess& p, QByteArray& seen)
{
    // seen belongs to the caller and is kept between calls. If an earlier read already brought a
    // second line, the loop below is skipped and the call returns at once without touching the
    // process.
    QElapsedTimer t;
    t.start();
    // The 20 s limit keeps a hung program from blocking the whole test run. The loop looks for a
    // newline and not for any output, since a pipe may deliver a line in pieces.
    while (!seen.contains('\n') && t.elapsed() < 20000) {
        // A timeout of this wait is no failure; it just lets the loop look at the clock and the
        // process state again.
        p.waitForReadyRead(100);
        seen += p.readAllStandardOutput();
        // Checked after the read above, so that the last output of a program that has just ended
        // is still added to seen before the loop stops.
        if (p.state() == QProcess::NotRunning)
            break;
    }
    // On false, seen may still hold the start of a line, which the caller can show or go on with.
    return seen.contains('\n');
}

// "CFGR=0x48 MFDVID=0x12 chip=521 chip=none": the board's state before the run.
void prepare(BoardSim& sim, const QString& setup)
{
    // Items are applied from left to right, and runs of spaces are skipped. "CFGR=0x48 drop=1"
    // sets one register and then makes the board swallow its next reply; an empty setup changes
    // nothing.
    for (const QString& item : setup.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString name = item.section(QLatin1Char('='), 0, 0);
        // Everything after the first '=', so for "CFGR=0x48" the name is CFGR and the value 0x48.
        const QString value = item.section(QLatin1Char('='), 1);
        // The words chip, drop and corrupt steer the simulation; every other name is taken as a
        // register. A chip value other than 521 or none selects the BKL520. Register values are
        // parsed with base 0, which accepts 72 as well as 0x48 for the same number, while text
        // that is no number gives 0.
        if (name == QLatin1String("chip"))
            sim.setChip(value == QLatin1String("521") ? SimChip::BKL521 : value == QLatin1String("none") ? SimChip::None : SimChip::BKL520);
        else if (name == QLatin1String("drop"))
            sim.dropNextReplies(value.toInt());
        else if (name == QLatin1String("corrupt"))
            sim.corruptNextReplies(value.toInt());
        else
            sim.setRegisterValue(name.toStdString(), value.toInt(nullptr, 0));
    }
}

// Returns the path whether or not the file could be written. A failed write therefore shows up
// later, as the program's complaint about a file it cannot read.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QString& text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    // WriteOnly truncates, so an existing file of that name is replaced. The QFile closes when the
    // function returns, which puts the data in place before the program is started.
    if (f.open(QIODevice::WriteOnly))
        f.write(text.toUtf8());
    return path;
}

// Frame lists of the table rows.
QStringList reads(const QStringList& names)
{
    // reads({"MFDVID", "CFGR"}) gives "read MFDVID", "read CFGR": the wording in which
    // framesReceived() lists the board's requests, so that the two can be compared as they are.
    QStringList out;
    for (const QString& n : names)
        out << QStringLiteral("read ") + n;
    return out;
}

// A value per writable register for round trips. The interrupt status stays 0
// and the comparator outputs clear: the chip changes those on its own.
int patternValue(const QString& name, int n)
{
    // The mask clears bits 3 and 2, which are the comparator outputs in CCFG and CCFG2. n = 0
    // gives 0x11, n = 1 gives 0x14 & ~0x0C = 0x10, and n = 31, the last of 32 registers, gives
    // 0x6E & ~0x0C = 0x62, so each value fits a byte.
    return name == QLatin1String("MDCR2") ? 0 : (0x11 + 3 * n) & ~0x0C;
}

// Whether process `pid` holds an advisory lock on the device node at path, as
// /proc/locks shows it ("1: FLOCK ADVISORY WRITE 1234 00:1a:3 0 EOF"): seen
// without taking a lock, which could turn the program away itself.
bool holdsLock(qint64 pid, const std::string& path)
{
    // The kernel's lock list names files by device and inode number, not by path, so the path is
    // turned into these numbers first.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    char file[64];
    // Must match the kernel's spelling character for character: major and minor in hexadecimal
    // with at least two digits, the inode in decimal. Major 0, minor 26 and inode 3 give
    // "00:1a:3".
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Read in one go, because files under /proc report a size of 0 and a loop that asks for the
    // end of the file could stop before the first line.
    for (const QByteArray& line : locks.readAll().split('\n')) {
        // The kernel pads its columns with spaces; simplified() reduces each gap to one, so the
        // split gives fixed positions: f[1] the kind of lock, f[4] the process, f[5] the file.
        const QList<QByteArray> f = line.simplified().split(' ');
        // The size check passes over the empty piece after the last newline. A line with "->" in
        // second place is a process still waiting for a lock, which does not count as holding it.
        // The kind of lock is not looked at, so FLOCK and POSIX entries both count.
        if (f.size() >= 6 && f[1] != "->" && f[4].toLongLong() == pid && f[5] == file)
            return true;
    }
    return false;
}

// `bkl52x-cli serve` on a board, its socket in a runtime folder of its own;
// env() is the environment in which a command finds it. Ended by SIGTERM.
class Server {
public:
    // socket: --socket for serve, or empty for the port's own path.
    bool start(const QString& port, const QString& socket = QString())
    {
        // Every early return in this method leaves the object fit to be destroyed: the destructor
        // ends whatever process was started up to that point.
        if (!m_runtime.isValid())
            return false;
        // Has to come before start(), since a QProcess hands its environment to the child when it
        // launches it.
        m_process.setProcessEnvironment(m_runtime.env());
        QStringList args{QStringLiteral("--port"), port, QStringLiteral("--open-wait"), QStringLiteral("0"),
                         QStringLiteral("serve")};
        if (!socket.isEmpty())
            args << QStringLiteral("--socket") << socket;
        m_process.start(PROGRAM, args);
        // Returns once the process exists, which says nothing yet about its socket. That is why
        // the method goes on to wait for the printed line.
        if (!m_process.waitForStarted())
            return false;
        QByteArray seen;
        // "serving <port> at <socket>": accepting connections from now on.
        if (!waitForLine(m_process, seen))
            return false;
        const QString line = QString::fromLocal8Bit(seen.left(seen.indexOf('\n')));
        // Searched from the end, so that an " at " inside the port's name would not cut the line
        // too early. For "serving /dev/pts/3 at /tmp/b.sock" the index is 18.
        const int at = line.lastIndexOf(QLatin1String(" at "));
        if (!line.startsWith(QLatin1String("serving ")) || at < 0)
            return false;
        // Skips the four characters of " at "; in the example above mid(22) leaves /tmp/b.sock.
        // The path is taken from the program's own words, so it holds for the default path as well
        // as for a given --socket.
        m_socket = line.mid(at + 4);
        return true;
    }

    // Ends the server with the signal it handles itself and falls back to a forced kill after 20
    // s, so a server that hangs cannot outlive its test and keep the port locked.
    ~Server()
    {
        // Also covers a server that was never started. processId() would then be 0, and kill()
        // with process 0 sends the signal to the whole process group, the test itself included.
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(20000)) {
            // SIGKILL cannot be ignored, so the wait after it is for reaping the child: a QProcess
            // should not be destroyed while its process still runs.
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Commands run with this environment share the server's runtime folder and so find its socket
    // under the port's own path. With another environment the same command would try to open the
    // port and find it held.
    const QProcessEnvironment& env() const { return m_runtime.env(); }
    // Empty until start() has succeeded.
    const QString& socket() const { return m_socket; }
    QProcess& process() { return m_process; }

private:
    // Declared first and therefore destroyed last: the folder with the socket stays until the
    // process object is gone.
    testrig::ChildRuntimeFolder m_runtime;
    QProcess m_process;
    QString m_socket;
};

// Whether the link is quiet: every request the board received has its reply,
// or (a reply dropped on purpose) nothing more came for a second, four times
// the longest a request waits for its reply.
bool quiet(const BoardSim& sim)
{
    // Two clocks run here: t limits the whole wait to 20 s, while still measures the time since
    // the number of received requests last changed.
    QElapsedTimer t;
    t.start();
    QElapsedTimer still;
    still.start();
    std::size_t last = sim.received().size();
    while (t.elapsed() < 20000) {
        // Waits before the first look, so that a request already on its way has time to arrive and
        // be counted.
        QTest::qWait(100);
        const std::size_t received = sim.received().size();
        // A change in the count alone rules out an answer in this round, even if the replies have
        // caught up. With last = 4 and a sample of 5 the loop goes round again; a second sample of
        // 5 with 5 replies sent then counts as quiet.
        if (received != last) {
            last = received;
            still.restart();
            continue;
        }
        // After a dropped reply the number sent stays below the number received for good, so the
        // first condition cannot become true; the second one ends the wait after a second of
        // silence.
        if (sim.sent().size() >= received || still.elapsed() >= 1000)
            return true;
    }
    // Requests kept coming, or the replies kept lagging, for the full 20 s. A server that polls
    // the board without a pause would end up here.
    return false;
}

// What the program asks to learn the chip and the firmware version. save and export start with the
// same four requests, so their rows put this list in front of the register reads.
const QStringList kIdentifyFrames = {"read MFDVID", "CMD_Major", "CMD_Feature", "CMD_Minor"};
// The writable registers in the order a load writes them.
const QStringList kLoadOrder = {"MDCR",  "MDCR2", "INTR_EN", "CFGR",  "BLSEN", "BLOFF",  "BLDIM",  "BLFR",
                                "BLMX1", "BLMX2", "BLMX3",   "BLDM1", "BLDM2", "BLDM3",  "ISCFR",  "ISCC",
                                "ISCT1", "ISCT2", "ISCF",    "ISC7",  "ISC6",  "ISC5",   "ISC4",   "ISC3",
                                "ISC2",  "ISC1",  "CCFG",    "CCFG2", "L2_TRP", "L2_HYS", "L3_TRP", "L3_HYS"};
// Expected where the program must end before it sends anything, and also where it runs its own
// simulated board, whose frames do not pass through the one in the test.
const QStringList kNoFrames;

} // namespace

// Qt Test calls the private slots in the order of their declaration. A slot whose name ends in
// _data fills a table, and the slot of the same name without the ending then runs once for each
// row. Tests that need a board build their own, so a row that drops replies or hangs up the line
// leaves nothing behind for the next one.
class tst_CliProgram : public QObject {
    Q_OBJECT

private slots:
    void commandLines_data();
    void commandLines();
    void helpListsEachOption_data();
    void helpListsEachOption();
    void jsonIsOneDocumentWhateverTheOutcome_data();
    void jsonIsOneDocumentWhateverTheOutcome();
    void traceLinesOnlyWithTrace_data();
    void traceLinesOnlyWithTrace();
    void secondProgramOnOneBoardIsTurnedAway();
    void tooLongScriptWordIsNotEchoed_data();
    void tooLongScriptWordIsNotEchoed();
    void saveThenLoadRestoresTheChip();
    void commandsBesideAServingProgram_data();
    void commandsBesideAServingProgram();
    void portsNameTheServingProgram();
    void socketNamesTheEndpoint();
    void boardLostWhileServedEndsWithConnectionLost();
    void signalEndsAServedCommandAndTheServerGoesOn();
    void deadSocketOfThePortIsPassedOver_data();
    void deadSocketOfThePortIsPassedOver();
    void exportToAFileHoldsWhatItPrints_data();
    void exportToAFileHoldsWhatItPrints();
    void placeThatIsNoRegularFileIsLeftAlone_data();
    void placeThatIsNoRegularFileIsLeftAlone();
    void loadGoesOnAndReportsEveryDifference();
    void readBackThatDiffersFails_data();
    void readBackThatDiffersFails();
    void monitorPrintsEachLevelChange_data();
    void monitorPrintsEachLevelChange();
    void profileFilesMustBeRegularFiles_data();
    void profileFilesMustBeRegularFiles();
    void vanishingBoardEndsWithConnectionLost_data();
    void vanishingBoardEndsWithConnectionLost();
    void signalEndsAfterTheCurrentRequest_data();
    void signalEndsAfterTheCurrentRequest();
};

void tst_CliProgram::commandLines_data()
{
    // The order of the columns is the order in which each row streams its values, and the types
    // must match too: a row with a value left out or of another type fails at run time, not when
    // it is compiled.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("setup");    // board state, see prepare()
    QTest::addColumn<QString>("fileText"); // written to a file whose path replaces %FILE
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");      // standard output, a regular expression for all of it
    QTest::addColumn<QString>("err");      // a text standard error must contain
    QTest::addColumn<QStringList>("frames");

    // Stands for "no special board state", "no file" and "nothing to find on standard error". As
    // contains() is true for an empty text, a row with none as its err makes no statement about
    // standard error.
    const QString none;

    // identify
    QTest::newRow("identify BKL520, writes nothing")
        << board({"identify"}) << none << none << 0 << "BKL520\nfirmware 1\\.4\\.2\n" << none << kIdentifyFrames;
    QTest::newRow("identify BKL521") << board({"identify"}) << "chip=521" << none << 0 << "BKL521\nfirmware 1\\.4\\.2\n"
                                     << none << kIdentifyFrames;
    // A missing chip is not a missing board: the controller still answers the three version
    // requests, so the firmware line is printed and all four frames are sent, but the exit status
    // is 1.
    QTest::newRow("identify without a chip")
        << board({"identify"}) << "chip=none" << none << 1 << "no device\nfirmware 1\\.4\\.2\n"
        << "no device answered the identifier request" << kIdentifyFrames;
    // Changes the identifier register itself, so the board answers the request properly with a
    // number that belongs to neither chip.
    QTest::newRow("identify an unknown chip")
        << board({"identify"}) << "MFDVID=0x12" << none << 1 << "unknown device 0x12\nfirmware 1\\.4\\.2\n"
        << "the identifier 0x12 names no BKL52X chip" << kIdentifyFrames;
    // Written out without board(), whose --open-wait 0 would switch off the very wait that this
    // row covers.
    QTest::newRow("identify waits the program's 2 s after opening")
        << QStringList{"--port", "%PORT", "identify"} << none << none << 0 << "BKL520\nfirmware 1\\.4\\.2\n" << none
        << kIdentifyFrames;

    // names: the register table, no port opened
    QTest::newRow("names: each register, then its fields with their bits and access")
        << QStringList{"names"} << none << none << 0
        << "MFDVID +register +8 bits +read-only\n(.*\n)*"
           "MDCR2\\.SHORT_INT +field +bit 4 +read-only\n(.*\n)*"
           "CFGR +register +8 bits +read-write\nCFGR\\.SEL_AB +field +bit 6 +read-write\n(.*\n)*"
           "CFGR\\.BLV +field +bits 4\\.\\.3 +read-write\n(.*\n)*"
        << none << QStringList{};
    QTest::newRow("names takes no arguments")
        << QStringList{"names", "CFGR"} << none << none << 2 << "" << "names takes no arguments" << QStringList{};

    // read
    QTest::newRow("read decodes the fields")
        << board({"read", "CFGR"}) << "CFGR=0x48" << none << 0 << "CFGR 0x48 SEL_AB=1 CMP2_SEL=0 BLV=1 Law=0 FOVR=0\n"
        << none << reads({"CFGR"});
    // The values are picked so that neighbouring fields differ. 0xDB is 11 01 10 11 in binary,
    // which gives SCON=3, SC7OFF=1, SC6OFF=2 and SC5OFF=3. 0xE2 is 1110 0010: FILT takes the top
    // three bits (7), both outputs are 0, L3_EN is 1 and L2_EN is 0.
    QTest::newRow("read several, multi-bit fields")
        << board({"read", "ISCT1", "CCFG", "BLMX1"}) << "ISCT1=0xDB CCFG=0xE2 BLMX1=0x7F" << none << 0
        << "ISCT1 0xDB SCON=3 SC7OFF=1 SC6OFF=2 SC5OFF=3\n"
           "CCFG 0xE2 FILT=7 L3_OUT=0 L2_OUT=0 L3_EN=1 L2_EN=0\n"
           "BLMX1 0x7F\n"
        << none << reads({"ISCT1", "CCFG", "BLMX1"});
    // Taken from the frame table and not typed out, so the expected order follows the command
    // codes. Entries with an empty short name are passed over, as they are no registers to read by
    // name.
    QStringList all;
    for (const auto& e : frameCodeTable())
        if (e.shortName[0] != '\0')
            all << QString::fromLatin1(e.shortName);
    // The pattern spells out the first two lines and counts the other 35, which makes 37. Because
    // the whole output has to match, one register more or less fails the row.
    QTest::newRow("read all: the 37 registers in command-code order")
        << board({"read", "all"}) << none << none << 0 << "MFDVID 0x07\nMDCR 0x00 INT_CFG=0 .*\n(\\w+ 0x[0-9A-F]{2}.*\n){35}"
        << none << reads(all);

    // write
    QTest::newRow("write, decimal and hex, each read back")
        << board({"write", "MDCR=0x21", "CFGR=72"}) << none << none << 0
        << "MDCR 0x21 INT_CFG=0 NSTBY=1 DIM_EN=0 SIS_EN=0 CMP_AUTOEN=0 BLEN=1\n"
           "CFGR 0x48 SEL_AB=1 CMP2_SEL=0 BLV=1 Law=0 FOVR=0\n"
        << none << QStringList{"write MDCR 0x21", "read MDCR", "write CFGR 0x48", "read CFGR"};
    // Reading the status back need not return what was written, as a 1 clears a flag instead of
    // storing it. The pattern therefore accepts any byte, and the program must not report a
    // difference.
    QTest::newRow("write the interrupt status: 1s clear flags, no comparison")
        << board({"write", "MDCR2=0x1F"}) << none << none << 0 << "MDCR2 0x[0-9A-F]{2}\n" << none
        << QStringList{"write MDCR2 0x1F", "read MDCR2"};

    // set
    QTest::newRow("set reads, changes the field, writes, reads back")
        << board({"set", "BLV=3"}) << "CFGR=0x48" << none << 0 << "CFGR 0x58 SEL_AB=1 CMP2_SEL=0 BLV=3 Law=0 FOVR=0\n"
        << none << QStringList{"read CFGR", "write CFGR 0x58", "read CFGR"};
    // 0x41 has bits 6 and 0 set. BLV=2 puts binary 10 into bits 4 and 3 (0x10) and Law=1 sets bit
    // 1 (0x02), which makes 0x53. FOVR in bit 0 keeps its 1 although nobody named it, and there is
    // one write, not one for each field.
    QTest::newRow("set two fields of one register in one write")
        << board({"set", "BLV=2", "Law=0x1"}) << "CFGR=0x41" << none << 0
        << "CFGR 0x53 SEL_AB=1 CMP2_SEL=0 BLV=2 Law=1 FOVR=1\n" << none
        << QStringList{"read CFGR", "write CFGR 0x53", "read CFGR"};
    // 0x1C has bit 4, which no field names, and the two outputs in bits 3 and 2. Bit 4 is kept,
    // the outputs are sent as 0 and L2_EN adds bit 0: 0x10 + 0x01 = 0x11.
    QTest::newRow("set keeps unnamed bits, sends comparator outputs as 0")
        << board({"set", "L2_EN=1"}) << "CCFG=0x1C" << none << 0 << "CCFG 0x11 FILT=0 L3_OUT=0 L2_OUT=0 L3_EN=0 L2_EN=1\n"
        << none << QStringList{"read CCFG", "write CCFG 0x11", "read CCFG"};
    // Each register goes through its own read, write and read-back before the next begins, in the
    // order of the arguments. Both start at 0: SC7OFF=2 lies in bits 5 and 4 and gives 0x20, and
    // NSTBY is bit 5, also 0x20.
    QTest::newRow("set fields of two registers")
        << board({"set", "SC7OFF=2", "NSTBY=1"}) << none << none << 0
        << "ISCT1 0x20 SCON=0 SC7OFF=2 SC6OFF=0 SC5OFF=0\nMDCR 0x20 INT_CFG=0 NSTBY=1 DIM_EN=0 SIS_EN=0 CMP_AUTOEN=0 BLEN=0\n"
        << none << QStringList{"read ISCT1", "write ISCT1 0x20", "read ISCT1", "read MDCR", "write MDCR 0x20", "read MDCR"};

    // answers that are wrong or missing
    QTest::newRow("no reply")
        << board({"read", "CFGR", "MDCR"}) << "drop=1" << none << 1 << "" << "no reply to the read of CFGR" << reads({"CFGR"});
    // The reply arrives here but its check sum is wrong. It has to be told apart from a missing
    // reply, and the request is not repeated: one read frame is all the board sees.
    QTest::newRow("reply with a bad CRC")
        << board({"read", "CFGR"}) << "corrupt=1" << none << 1 << "" << "CRC mismatch in the reply to the read of CFGR"
        << reads({"CFGR"});
    // No read-back follows a write that got no answer; the command ends with the write itself.
    QTest::newRow("write without an answer")
        << board({"write", "BLMX1=5"}) << "drop=1" << none << 1 << "" << "no reply to the write of BLMX1"
        << QStringList{"write BLMX1 0x05"};

    // monitor refuses what it cannot poll
    QTest::newRow("monitor with no comparator selected")
        << board({"monitor"}) << "CFGR=0x40" << none << 1 << "" << "selects no comparator; name one with --comparator 1|2"
        << reads({"MFDVID", "CFGR"});
    // The identifier alone settles this, so CFGR is not read any more, unlike on a BKL520, where
    // it tells which comparator to poll.
    QTest::newRow("monitor on a BKL521") << board({"monitor"}) << "chip=521" << none << 1 << ""
                                         << "the BKL521 has no ambient-light comparators" << reads({"MFDVID"});

    // bad input: exit 2 before anything is sent
    QTest::newRow("unknown command")
        << board({"reed", "CFGR"}) << none << none << 2 << "" << "unknown command 'reed' (did you mean read?)" << kNoFrames;
    QTest::newRow("unknown register")
        << board({"read", "CFG"}) << none << none << 2 << "" << "unknown register 'CFG' (did you mean CFGR, CCFG, CCFG2?)"
        << kNoFrames;
    // The message names the register that holds the field, which differs from the answer to a name
    // that is unknown altogether.
    QTest::newRow("a field where a register belongs")
        << board({"read", "BLV"}) << none << none << 2 << "" << "BLV is a field of CFGR" << kNoFrames;
    QTest::newRow("unknown field")
        << board({"set", "BLVV=1"}) << none << none << 2 << "" << "unknown field 'BLVV' (did you mean BLV" << kNoFrames;
    QTest::newRow("value above 255")
        << board({"write", "MDCR=256"}) << none << none << 2 << "" << "MDCR=256: the value must be 0..255" << kNoFrames;
    QTest::newRow("negative value")
        << board({"write", "MDCR=-1"}) << none << none << 2 << "" << "MDCR=-1: the value must be 0..255" << kNoFrames;
    QTest::newRow("not a number")
        << board({"write", "MDCR=0x1G"}) << none << none << 2 << "" << "MDCR=0x1G: the value must be 0..255" << kNoFrames;
    QTest::newRow("value wider than the field")
        << board({"set", "BLV=4"}) << none << none << 2 << "" << "BLV=4: the value must be 0..3" << kNoFrames;
    QTest::newRow("read-only register refused")
        << board({"write", "MFDVID=7"}) << none << none << 2 << "" << "MFDVID is read-only" << kNoFrames;
    QTest::newRow("read-only field refused")
        << board({"set", "L3_OUT=1"}) << none << none << 2 << "" << "L3_OUT is a read-only output of CCFG" << kNoFrames;
    // The first assignment is valid, yet it is not sent either. All arguments are checked before
    // the first write, so that a typing error cannot leave the chip half configured.
    QTest::newRow("one bad assignment stops them all")
        << board({"write", "CFGR=1", "FOO=2"}) << none << none << 2 << "" << "unknown register 'FOO'" << kNoFrames;
    QTest::newRow("assignment without a value")
        << board({"write", "MDCR"}) << none << none << 2 << "" << "expected NAME=VALUE, got 'MDCR'" << kNoFrames;
    QTest::newRow("bad monitor interval")
        << board({"monitor", "--interval", "soon"}) << none << none << 2 << "" << "--interval takes milliseconds" << kNoFrames;
    // Spelled out in full, because board() already passes an --open-wait of its own.
    QTest::newRow("bad open wait")
        << QStringList{"--port", "%PORT", "--open-wait", "-5", "identify"} << none << none << 2 << ""
        << "--open-wait takes milliseconds, 0..600000, not '-5'" << kNoFrames;
    QTest::newRow("port and simulated board together")
        << QStringList{"--port", "%PORT", "--sim", "identify"} << none << none << 2 << ""
        << "--port and --sim exclude each other" << kNoFrames;

    // profiles that are refused before anything is sent
    QTest::newRow("profile that is no JSON")
        << board({"load", "%FILE"}) << none << "{\"registers\": [" << 2 << "" << "not valid JSON" << kNoFrames;
    QTest::newRow("profile naming an unknown register")
        << board({"load", "%FILE"}) << none << R"({"registers": [{"name": "MDCR", "value": 1}, {"name": "BLMX9", "value": 2}]})"
        << 2 << "" << "unknown register 'BLMX9' (did you mean BLMX1, BLMX2, BLMX3?)" << kNoFrames;
    QTest::newRow("profile with a value out of range")
        << board({"load", "%FILE"}) << none << R"({"registers": [{"name": "MDCR", "value": "0x100"}]})" << 2 << ""
        << "MDCR: the value must be 0..255" << kNoFrames;
    QTest::newRow("profile with a read-only register")
        << board({"load", "%FILE"}) << none << R"({"registers": [{"name": "PH1LEVL", "value": 0}]})" << 2 << ""
        << "PH1LEVL is read-only" << kNoFrames;
    QTest::newRow("profile naming a register twice")
        << board({"load", "%FILE"}) << none
        << R"({"registers": [{"name": "MDCR", "value": 1}, {"name": "MDCR", "value": 2}]})" << 2 << ""
        << "MDCR appears twice" << kNoFrames;
    // a profile names the chip it was saved from; the other chip's is refused
    const QString loaded = "MDCR 0x21 .*\nloaded 1 registers from .*, all verified\n";
    // A profile with one register, so the rows that load it have a short frame list: one write and
    // one read-back, with the identifier read in front where the chip is checked.
    const auto profileOf = [](const QString& chip) {
        return QStringLiteral(R"({"chip": "%1", "registers": [{"name": "MDCR", "value": "0x21"}]})").arg(chip);
    };
    QTest::newRow("profile of the same chip: identifier read, then loaded")
        << board({"load", "%FILE"}) << none << profileOf("BKL520") << 0 << loaded << none
        << QStringList{"read MFDVID", "write MDCR 0x21", "read MDCR"};
    // The refusal has exit status 2, like other bad input, although the board had to be asked
    // first. The identifier is the one request sent; no register is written.
    QTest::newRow("BKL521 profile on a BKL520 refused")
        << board({"load", "%FILE"}) << none << profileOf("BKL521") << 2 << ""
        << "was saved from a BKL521, the board has a BKL520 (--force loads it all the same)" << reads({"MFDVID"});
    QTest::newRow("BKL520 profile on a BKL521 refused")
        << board({"load", "%FILE"}) << "chip=521" << profileOf("BKL520") << 2 << ""
        << "was saved from a BKL520, the board has a BKL521" << reads({"MFDVID"});
    // With --force the frame list has no read of MFDVID: the comparison is left out altogether,
    // not made and then ignored.
    QTest::newRow("profile of the other chip with --force")
        << board({"load", "--force", "%FILE"}) << none << profileOf("BKL521") << 0 << loaded << none
        << QStringList{"write MDCR 0x21", "read MDCR"};
    // Exit status 1 and not 2: the profile is in order, but there is no chip to compare it with,
    // and nothing is written on a guess.
    QTest::newRow("chip-named profile, no chip answers")
        << board({"load", "%FILE"}) << "chip=none" << profileOf("BKL520") << 1 << ""
        << "nothing loaded: no device, the profile is for a BKL520" << reads({"MFDVID"});
    QTest::newRow("profile file missing")
        << board({"load", "/nonexistent/profile.json"}) << none << none << 2 << "" << "cannot read it" << kNoFrames;
    // a chip that is named must be a known one, or the check would be skipped
    const auto withHeader = [](const QString& header) {
        // The header is put in front of the "registers" key and has to bring its own comma:
        // passing "chip": 521, gives {"chip": 521, "registers": [...]}. Text without the comma
        // would be broken JSON and fail for a different reason.
        return QStringLiteral(R"({%1 "registers": [{"name": "MDCR", "value": "0x21"}]})").arg(header);
    };
    QTest::newRow("profile whose chip is a number")
        << board({"load", "%FILE"}) << none << withHeader(R"("chip": 521,)") << 2 << ""
        << R"("chip" must be "BKL520" or "BKL521", not 521)" << kNoFrames;
    QTest::newRow("profile whose chip is null")
        << board({"load", "%FILE"}) << none << withHeader(R"("chip": null,)") << 2 << ""
        << R"("chip" must be "BKL520" or "BKL521", not null)" << kNoFrames;
    QTest::newRow("profile whose chip is empty")
        << board({"load", "%FILE"}) << none << withHeader(R"("chip": "",)") << 2 << ""
        << R"("chip" must be "BKL520" or "BKL521", not "")" << kNoFrames;
    // The two entries contradict each other, which shows without asking the board, so no frame is
    // sent.
    QTest::newRow("profile whose identifier is the other chip's")
        << board({"load", "%FILE"}) << none << withHeader(R"("chip": "BKL520", "identifier": 64,)") << 2 << ""
        << R"("identifier" 64 is a BKL521, but "chip" says BKL520)" << kNoFrames;
    // The identifier alone is enough to know the chip: 64 stands for a BKL521, and the profile is
    // then checked against the board as if it had named the chip.
    QTest::newRow("profile with only the other chip's identifier refused")
        << board({"load", "%FILE"}) << none << withHeader(R"("identifier": 64,)") << 2 << ""
        << "was saved from a BKL521, the board has a BKL520" << reads({"MFDVID"});
    QTest::newRow("profile whose version is text")
        << board({"load", "%FILE"}) << none << withHeader(R"("version": "1",)") << 2 << ""
        << R"("version" must be a number, not "1")" << kNoFrames;
    // Reading this device until its end would go on for ever, so the kind of file has to be
    // checked before its content is read.
    QTest::newRow("profile from a device that never ends")
        << board({"load", "/dev/zero"}) << none << none << 2 << "" << "profile /dev/zero: not a regular file" << kNoFrames;
    // every bit as given, also those outside the named fields
    QTest::newRow("write sends bits outside the fields")
        << board({"write", "MDCR=0x88", "CCFG=0x10"}) << none << none << 0 << "MDCR 0x88 .*\nCCFG 0x10 .*\n" << none
        << QStringList{"write MDCR 0x88", "read MDCR", "write CCFG 0x10", "read CCFG"};

    // scripts
    QTest::newRow("script runs write, set, read, sleep and expect")
        << board({"run", "%FILE"}) << none
        << "# bring the chip up\n"
           "write MDCR=0x21   # standby off\n"
           "\n"
           "set BLV=2\n"
           "sleep 10\n"
           "read CFGR\n"
           "expect BLV=2 MDCR=0x21\n"
        << 0
        << "MDCR 0x21 .*\nCFGR 0x10 .*\nCFGR 0x10 SEL_AB=0 CMP2_SEL=0 BLV=2 Law=0 FOVR=0\nexpect BLV=2 ok\nexpect MDCR=0x21 ok\n"
        << none
        << QStringList{"write MDCR 0x21", "read MDCR", "read CFGR", "write CFGR 0x10", "read CFGR", "read CFGR",
                       "read CFGR", "read MDCR"};
    QTest::newRow("script stops at the first failed expect")
        << board({"run", "%FILE"}) << "CFGR=0x48" << "expect CFGR=0x48\nexpect BLV=2\nwrite MDCR=1\n" << 1
        << "expect CFGR=0x48 ok\n" << ":2: expect BLV=2 failed: BLV is 1" << reads({"CFGR", "CFGR"});
    QTest::newRow("script with a bad line sends nothing")
        << board({"run", "%FILE"}) << none << "write MDCR=0x21\n# fine\nsett BLV=1\n" << 2 << ""
        << ":3: unknown script command 'sett' (did you mean set?" << kNoFrames;
    QTest::newRow("script with a bad value sends nothing")
        << board({"run", "%FILE"}) << none << "write MDCR=0x21\nsleep\n" << 2 << "" << ":2: sleep takes one time" << kNoFrames;

    // export for firmware
    QTest::newRow("export C: the load's order, fields as comments, outputs as 0")
        << board({"export"}) << "MDCR=0x21 CCFG=0xEC BLMX2=0x7F" << none << 0
        << "/\\* BKL520 register settings[^\n]*\n[\\s\\S]*"
           "\\} bkl520_settings\\[32\\] = \\{\n"
           "    \\{0x07, 0x21\\}, /\\* MDCR: INT_CFG=0 NSTBY=1 DIM_EN=0 SIS_EN=0 CMP_AUTOEN=0 BLEN=1 \\*/\n"
           "(    \\{0x[0-9A-F]{2}, 0x[0-9A-F]{2}\\}, /\\* \\w+(: [^*]*)? \\*/\n){8}"
           "    \\{0x1B, 0x7F\\}, /\\* BLMX2 \\*/\n"
           "[\\s\\S]*"
           "    \\{0x3B, 0xE0\\}, /\\* CCFG: FILT=7 L3_OUT=0 L2_OUT=0 L3_EN=0 L2_EN=0 \\*/\n"
           "[\\s\\S]*#endif /\\* BKL520_SETTINGS_H \\*/\n"
        << none << kIdentifyFrames + reads(kLoadOrder);
    // 0x2A is 42; the JSON export writes register values as plain decimal numbers.
    QTest::newRow("export JSON of a BKL521")
        << board({"export", "--format", "json"}) << "chip=521 ISC1=0x2A" << none << 0
        << "\\{\n[\\s\\S]*\"chip\": \"BKL521\"[\\s\\S]*\"name\": \"ISC1\",\n\\s*\"value\": 42\n[\\s\\S]*\\}\n"
        << none << kIdentifyFrames + reads(kLoadOrder);
    // Ends after the identifier request. identify on the same board goes on to ask for the
    // firmware version, but an export has no use for it without a chip.
    QTest::newRow("export without a chip")
        << board({"export"}) << "chip=none" << none << 1 << "" << "nothing exported: no device" << reads({"MFDVID"});
    QTest::newRow("export in an unknown format")
        << board({"export", "--format=h"}) << none << none << 2 << "" << "--format takes c or json, not 'h'" << kNoFrames;
    QTest::newRow("export with a stray argument")
        << board({"export", "out.h"}) << none << none << 2 << "" << "export takes --format c|json and --output FILE"
        << kNoFrames;

    // ports
    QTest::newRow("port that does not exist")
        << QStringList{"--port", "/dev/nonexistent-bkl52x", "identify"} << none << none << 3 << ""
        << "cannot open port /dev/nonexistent-bkl52x: no such port" << kNoFrames;
    QTest::newRow("the program's own terminal")
        << QStringList{"--port", "/dev/tty", "--open-wait", "0", "identify"} << none << none << 3 << ""
        << "cannot open port /dev/tty: the program's own terminal (not a controller board)" << kNoFrames;
    QTest::newRow("port that is no serial port")
        << QStringList{"--port", "/dev/null", "--open-wait", "0", "identify"} << none << none << 3 << ""
        << "cannot open port /dev/null: not a serial port" << kNoFrames;

    // endpoints
    QTest::newRow("socket where nothing serves")
        << QStringList{"--socket", "/nonexistent/bkl52x.sock", "read", "CFGR"} << none << none << 3 << ""
        << "cannot reach the endpoint /nonexistent/bkl52x.sock: " << kNoFrames;
    QTest::newRow("socket and simulated board together")
        << QStringList{"--socket", "/nonexistent/bkl52x.sock", "--sim", "read", "CFGR"} << none << none << 2 << ""
        << "--sim and --socket exclude each other" << kNoFrames;
    // The two spellings, with a space and with '=', count as the same option.
    QTest::newRow("socket given twice") << QStringList{"--socket", "/a", "--socket=/b", "identify"} << none << none << 2
                                        << "" << "--socket is given twice" << kNoFrames;

    // simulated board inside the program (its frames are not visible here)
    QTest::newRow("simulated BKL520") << QStringList{"--sim", "--open-wait", "0", "identify"} << none << none << 0
                                      << "BKL520\nfirmware 1\\.4\\.2\n" << none << kNoFrames;
    QTest::newRow("simulated BKL521") << QStringList{"--open-wait=0", "--sim=521", "identify"} << none << none << 0
                                      << "BKL521\nfirmware 1\\.4\\.2\n" << none << kNoFrames;
    QTest::newRow("simulated board of another kind")
        << QStringList{"--sim=522", "identify"} << none << none << 2 << "" << "--sim takes 520 or 521" << kNoFrames;

    // A value that looks like an option is refused, naming the option, before
    // the port opens; the word is not taken as the value.
    QTest::newRow("record: an option where --output's file belongs")
        << board({"record", "--output", "--pre", "3", "BLMX1"}) << none << none << 2 << ""
        << "--output needs a value, not the option '--pre'" << kNoFrames;
    QTest::newRow("record: a flag where --output's file belongs")
        << board({"record", "--duration", "0.3", "--output", "--comment", "BLMX1"}) << none << none << 2 << ""
        << "--output needs a value, not the option '--comment'" << kNoFrames;
    // Global options are also accepted after the command, so they too must be recognised where a
    // value is expected. Otherwise the recording would go to a file named --json.
    QTest::newRow("record: a global option where --output's file belongs")
        << board({"record", "--output", "--json", "BLMX1"}) << none << none << 2 << ""
        << "--output needs a value, not the option '--json'" << kNoFrames;
    QTest::newRow("record: --interval followed by an option")
        << board({"record", "--interval", "--trigger", "BLMX1>=1", "BLMX1"}) << none << none << 2 << ""
        << "--interval needs a value, not the option '--trigger'" << kNoFrames;
    QTest::newRow("record: --trigger followed by an option")
        << board({"record", "--trigger", "--pre", "2", "BLMX1"}) << none << none << 2 << ""
        << "--trigger needs a value, not the option '--pre'" << kNoFrames;
    // The --trigger ahead of it has a proper value, so the message must name --pre: the options
    // are judged one by one from the left.
    QTest::newRow("record: --pre followed by an option")
        << board({"record", "--trigger", "BLMX1>=1", "--pre", "--comment", "BLMX1"}) << none << none << 2 << ""
        << "--pre needs a value, not the option '--comment'" << kNoFrames;
    QTest::newRow("record: --stop followed by a short option")
        << board({"record", "--stop", "-h", "BLMX1"}) << none << none << 2 << ""
        << "--stop needs a value, not the option '-h'" << kNoFrames;
    QTest::newRow("record: --duration at the end")
        << board({"record", "BLMX1", "--duration"}) << none << none << 2 << "" << "--duration needs a value" << kNoFrames;
    QTest::newRow("--port followed by an option")
        << QStringList{"--port", "--open-wait", "0", "identify"} << none << none << 2 << ""
        << "--port needs a value, not the option '--open-wait'" << kNoFrames;
    QTest::newRow("--socket followed by a short option")
        << QStringList{"--socket", "-x", "read", "CFGR"} << none << none << 2 << ""
        << "--socket needs a value, not the option '-x'" << kNoFrames;
    QTest::newRow("--open-wait followed by an option after the command")
        << QStringList{"--port", "%PORT", "identify", "--open-wait", "--trace"} << none << none << 2 << ""
        << "--open-wait needs a value, not the option '--trace'" << kNoFrames;
    QTest::newRow("export: --output followed by an option")
        << board({"export", "--output", "--format", "json"}) << none << none << 2 << ""
        << "--output needs a value, not the option '--format'" << kNoFrames;
    QTest::newRow("export: --format followed by an option")
        << board({"export", "--format", "--output", "out.h"}) << none << none << 2 << ""
        << "--format needs a value, not the option '--output'" << kNoFrames;
    QTest::newRow("monitor: --interval followed by an option")
        << board({"monitor", "--interval", "--comparator", "1"}) << none << none << 2 << ""
        << "--interval needs a value, not the option '--comparator'" << kNoFrames;
    QTest::newRow("serve: --event-interval followed by an option")
        << board({"serve", "--event-interval", "--held"}) << none << none << 2 << ""
        << "--event-interval needs a value, not the option '--held'" << kNoFrames;
    QTest::newRow("serve: --socket followed by an option")
        << board({"serve", "--socket", "--held"}) << none << none << 2 << ""
        << "--socket needs a value, not the option '--held'" << kNoFrames;
    // --name=VALUE is taken as written, a leading '-' included.
    QTest::newRow("--format=VALUE taken as written")
        << board({"export", "--format=-json"}) << none << none << 2 << "" << "--format takes c or json, not '-json'"
        << kNoFrames;
    // Exit status 3 instead of 2 shows that -x was accepted as a path and that opening it is what
    // failed.
    QTest::newRow("--port=VALUE taken as written")
        << QStringList{"--port=-x", "--open-wait", "0", "identify"} << none << none << 3 << ""
        << "cannot open port -x" << kNoFrames;
    QTest::newRow("--event-interval=VALUE taken as written")
        << board({"serve", "--event-interval=--held"}) << none << none << 2 << ""
        << "--event-interval takes milliseconds, 0..60000, not '--held'" << kNoFrames;
    // A negative number is a value, which the option's check judges.
    QTest::newRow("record: a negative duration is a value")
        << board({"record", "--duration", "-1", "BLMX1"}) << none << none << 2 << ""
        << "--duration takes seconds above 0, not '-1'" << kNoFrames;
    QTest::newRow("monitor: a negative comparator is a value")
        << board({"monitor", "--comparator", "-1"}) << none << none << 2 << "" << "--comparator takes 1 or 2, not '-1'"
        << kNoFrames;
    // A leading '-' followed by a digit makes a number, not an option. The word therefore reaches
    // the check of --pre, which turns it down for its range and form.
    QTest::newRow("record: a negative fraction is a value")
        << board({"record", "--pre", "-0.5", "--trigger", "BLMX1>=1", "BLMX1"}) << none << none << 2 << ""
        << "--pre takes a number of samples, 0..1000000, not '-0.5'" << kNoFrames;

    // help
    QTest::newRow("help") << QStringList{"--help"} << none << none << 0
                          << "Usage: bkl52x-cli \\[--port PATH \\| --sim\\[=520\\|521\\]\\][\\s\\S]*Exit status:[\\s\\S]*"
                          << none << kNoFrames;
    QTest::newRow("command help") << board({"write", "--help"}) << none << none << 0
                                  << "Usage: bkl52x-cli \\[OPTIONS\\] write NAME=VALUE\\.\\.\\.\n[\\s\\S]*read-back[\\s\\S]*"
                                  << none << kNoFrames;
    QTest::newRow("help for a command") << QStringList{"help", "monitor"} << none << none << 0
                                        << "Usage: bkl52x-cli \\[OPTIONS\\] monitor [\\s\\S]*Ctrl-C[\\s\\S]*" << none
                                        << kNoFrames;
    // The same usage text that --help prints on standard output with status 0 goes to standard
    // error here, with status 2.
    QTest::newRow("no command") << QStringList{} << none << none << 2 << "" << "Usage: bkl52x-cli" << kNoFrames;
}

void tst_CliProgram::commandLines()
{
    QFETCH(QStringList, args);
    QFETCH(QString, setup);
    QFETCH(QString, fileText);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QStringList, frames);

    // Lives until the end of the row, so its list of received frames can still be read after the
    // program has gone.
    BoardSim sim;
    // bright light: the comparators' level outputs stay 0 whatever is enabled
    sim.setLight(1e6);
    QVERIFY(sim.start());
    prepare(sim, setup);
    QTemporaryDir dir;
    // Rows without a file text get an empty path. Rows that use %FILE have to supply a text, or
    // the program would be handed an empty argument.
    const QString file = fileText.isEmpty() ? QString() : writeFile(dir, QStringLiteral("input"), fileText);

    const Outcome o = runProgram(filled(args, QString::fromStdString(sim.slavePath()), file));

    // Checked first, because the exit code of a program that crashed means nothing; standard error
    // is shown to help find the cause.
    QVERIFY2(o.normalExit, qPrintable(o.err));
    QVERIFY2(o.exitCode == exitCode, qPrintable(QStringLiteral("exit %1, stderr: %2").arg(o.exitCode).arg(o.err)));
    // anchoredPattern() makes the expression cover the whole output, so a stray extra line fails
    // the row even if all the expected lines are there.
    const QRegularExpression outPattern(QRegularExpression::anchoredPattern(out));
    QVERIFY2(outPattern.match(o.out).hasMatch(), qPrintable(o.out));
    QVERIFY2(o.err.contains(err), qPrintable(o.err));
    // Compares contents, order and number: a repeated request or an unneeded read fails the row
    // just as a missing one does.
    QCOMPARE(framesReceived(sim), frames);
}

void tst_CliProgram::helpListsEachOption_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("options"); // as the option list shows them, in its order
    QTest::addColumn<QStringList>("notInUsage"); // options the usage line leaves out

    QTest::newRow("global") << QStringList{"--help"}
                            << QStringList{"--port PATH", "--sim[=520|521]", "--socket PATH", "--json", "--trace",
                                           "--open-wait MS", "-h, --help", "--version"}
                            << QStringList{"-h, --help", "--version"};
    QTest::newRow("record") << QStringList{"record", "--help"}
                            << QStringList{"--interval MS", "--trigger COND", "--pre N", "--stop COND", "--duration S",
                                           "--output FILE", "--comment"}
                            << QStringList{};
    QTest::newRow("export") << QStringList{"help", "export"} << QStringList{"--format c|json", "--output FILE"}
                            << QStringList{};
    QTest::newRow("load") << QStringList{"load", "--help"} << QStringList{"--force"} << QStringList{};
    QTest::newRow("monitor") << QStringList{"monitor", "--help"} << QStringList{"--interval MS", "--comparator 1|2"}
                             << QStringList{};
    QTest::newRow("serve") << QStringList{"serve", "--help"}
                           << QStringList{"--socket PATH", "--held", "--event-interval MS"} << QStringList{};
    // Commands without options of their own. The expected list is empty, so an option that appears
    // in their help has to be added to this table.
    for (const char* command : {"ports", "names", "identify", "read", "write", "set", "save", "run"})
        QTest::newRow(command) << QStringList{command, "--help"} << QStringList{} << QStringList{};
}

void tst_CliProgram::helpListsEachOption()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, options);
    QFETCH(QStringList, notInUsage);

    // No board is needed, as help is printed without opening a port.
    const Outcome o = runProgram(args);
    QVERIFY2(o.normalExit && o.exitCode == 0, qPrintable(o.err));
    // The option list: each option at the start of a line, its description
    // beside it after two spaces at least or on the lines below.
    QStringList listed;
    // Matches exactly two spaces and then a dash, so description lines that are indented further
    // are passed over. The parts cover a lone option, a pair such as "-h, --help", a bracketed
    // choice such as "--sim[=520|521]" and a value name such as "--format c|json". Two spaces or
    // the end of the line must follow, which keeps the first word of a description out of the
    // capture.
    const QRegularExpression line(QStringLiteral("^  (-[-\\w]+(?:, --[-\\w]+)?(?:\\[=\\S+\\]| [A-Z0-9|a-z]+)?)(?:  |\n)"),
                                  QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(o.out); it.hasNext();)
        listed << it.next().captured(1);
    // Catches an option missing from the help as well as one that is missing from the table, and a
    // changed order too.
    QCOMPARE(listed, options);
    // The usage line (up to the first blank line) names every option.
    const QString usage = o.out.left(o.out.indexOf(QLatin1String("\n\n")));
    QVERIFY2(usage.startsWith(QLatin1String("Usage: bkl52x-cli ")), qPrintable(usage));
    for (const QString& option : options) {
        if (notInUsage.contains(option))
            continue;
        // Three spellings are accepted: alone as "[--json]", first of a choice as "[--port PATH |
        // ...", and last of a choice as "... | --sim[=520|521]]". The brackets and bars are part
        // of the search, so that --pre is not found inside a longer name.
        QVERIFY2(usage.contains(QLatin1Char('[') + option + QLatin1Char(']')) ||
                     usage.contains(QLatin1Char('[') + option + QLatin1String(" |")) ||
                     usage.contains(QLatin1String("| ") + option + QLatin1Char(']')),
                 qPrintable(option + QLatin1String(" is not in ") + usage));
    }
}

void tst_CliProgram::jsonIsOneDocumentWhateverTheOutcome_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("key");   // a key the document holds
    QTest::addColumn<QString>("value"); // its value as text, or the first list entry's "name"

    QTest::newRow("read") << board({"read", "MDCR", "CFGR"}) << 0 << "registers" << "MDCR";
    QTest::newRow("identify") << board({"identify"}) << 0 << "device" << "BKL520";
    QTest::newRow("write") << board({"write", "CFGR=0x48"}) << 0 << "registers" << "CFGR";
    // Bad input has to be reported inside the document as well: a script that reads JSON gets the
    // same text under "error" that a user would see.
    QTest::newRow("usage error") << board({"write", "CFGR=0x480"}) << 2 << "error"
                                 << "CFGR=0x480: the value must be 0..255 (decimal or 0x hexadecimal)";
    QTest::newRow("unknown command") << board({"frob"}) << 2 << "error" << "unknown command 'frob'";
    QTest::newRow("port error") << QStringList{"--port", "/dev/nonexistent-bkl52x", "read", "MDCR"} << 3 << "error"
                                << "cannot open port /dev/nonexistent-bkl52x: no such port";
    QTest::newRow("ports") << QStringList{"ports"} << 0 << "command" << "ports";
}

void tst_CliProgram::jsonIsOneDocumentWhateverTheOutcome()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, key);
    QFETCH(QString, value);

    BoardSim sim;
    // bright light: the comparators' level outputs stay 0 whatever is enabled
    sim.setLight(1e6);
    QVERIFY(sim.start());
    // --json is added behind the command's own arguments, so this also shows that the global
    // option is accepted there.
    const Outcome o = runProgram(filled(args + QStringList{"--json"}, QString::fromStdString(sim.slavePath()), QString()));
    QCOMPARE(o.exitCode, exitCode);

    QJsonParseError error{};
    // The parser reports an error if anything follows the first document, so a second document or
    // a plain text line on standard output fails the next check.
    const QJsonDocument doc = QJsonDocument::fromJson(o.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), qPrintable(o.out));
    const QJsonObject obj = doc.object();
    // A missing key gives -1, which is none of the expected statuses; with a default of 0 it would
    // pass for success.
    QCOMPARE(obj.value("exit_status").toInt(-1), exitCode);
    QCOMPARE(obj.value("ok").toBool(), exitCode == 0);
    QVERIFY2(obj.contains(key), qPrintable(o.out));
    const QJsonValue v = obj.value(key);
    // For a list the first entry's name is compared, otherwise the text itself: "registers" gives
    // MDCR for "read MDCR CFGR", and "device" gives BKL520 directly.
    QCOMPARE(v.isArray() ? v.toArray().first().toObject().value("name").toString() : v.toString(), value);
}

void tst_CliProgram::traceLinesOnlyWithTrace_data()
{
    QTest::addColumn<bool>("trace");
    QTest::newRow("with --trace") << true;
    QTest::newRow("without") << false;
}

void tst_CliProgram::traceLinesOnlyWithTrace()
{
    QFETCH(bool, trace);
    BoardSim sim;
    // bright light: the comparators' level outputs stay 0 whatever is enabled
    sim.setLight(1e6);
    QVERIFY(sim.start());
    QStringList args = board({"read", "CFGR"});
    if (trace)
        args << "--trace";
    const Outcome o = runProgram(filled(args, QString::fromStdString(sim.slavePath()), QString()));
    QCOMPARE(o.exitCode, 0);
    // The read of CFGR and the board's answer, as the window prints them.
    QCOMPARE(o.err.contains("Frame sent: AD FF 0D 02 01 00 FF AD 8B 25"), trace);
    // Compared with the flag and not just required, so the row without --trace fails if a trace
    // line slips through.
    QCOMPARE(o.err.contains("Parsed reply: [14, 2, 0, 0]"), trace);
    // The result is the same with and without --trace: trace lines go to standard error and leave
    // standard output fit for a script.
    QCOMPARE(o.out, QStringLiteral("CFGR 0x00 SEL_AB=0 CMP2_SEL=0 BLV=0 Law=0 FOVR=0\n"));
}

void tst_CliProgram::secondProgramOnOneBoardIsTurnedAway()
{
    // Two "read all" on one board: the one that opened the port first gets
    // every reply; the other ends at once with exit status 3 and names it.
    BoardSim sim;
    QVERIFY(sim.start());
    const QString port = QString::fromStdString(sim.slavePath());
    QProcess first;
    // The open wait of 1000 ms makes this program hold the port for a while before its first
    // request, which gives the second one time to start and find the port taken.
    first.start(PROGRAM, {"--port", port, "--open-wait", "1000", "read", "all"});
    QVERIFY(first.waitForStarted());
    first.closeWriteChannel();
    // Kept now, because processId() returns 0 once the program has ended, and the number is needed
    // for the message below.
    const qint64 firstPid = first.processId();
    QElapsedTimer t;
    t.start();
    // Watches the kernel's lock list in place of a fixed pause, which could be too short on a busy
    // machine. The state check ends the loop early if the program fails to start its work.
    while (!holdsLock(firstPid, sim.slavePath()) && first.state() == QProcess::Running && t.elapsed() < 20000)
        QTest::qWait(10);
    QVERIFY2(holdsLock(firstPid, sim.slavePath()), "the first program never took the port");

    // Blocks until the second program has ended. The first goes on meanwhile, and its output is
    // collected by finish() afterwards.
    const Outcome second = runProgram({"--port", port, "--open-wait", "0", "read", "all"});
    const Outcome firstOutcome = finish(first);

    QVERIFY2(second.exitCode == 3, qPrintable(QStringLiteral("exit %1, stderr: %2").arg(second.exitCode).arg(second.err)));
    QCOMPARE(second.out, QString());
    QCOMPARE(second.err.trimmed(),
             QStringLiteral("bkl52x-cli: cannot open port %1: port in use by another program (process %2)")
                 .arg(port)
                 .arg(firstPid));
    QVERIFY2(firstOutcome.exitCode == 0, qPrintable(firstOutcome.err));
    QCOMPARE(firstOutcome.out.count(QLatin1Char('\n')), 37);
    QStringList all;
    for (const auto& e : frameCodeTable())
        if (e.shortName[0] != '\0')
            all << QString::fromLatin1(e.shortName);
    // The list holds one full round of reads and no more. The program that was turned away must
    // not have put a single frame on the line, as its requests would mix with the replies of the
    // first.
    QCOMPARE(framesReceived(sim), reads(all));
}

void tst_CliProgram::tooLongScriptWordIsNotEchoed_data()
{
    QTest::addColumn<QString>("line");  // %W: a word of 100000 characters
    QTest::addColumn<QString>("error"); // what standard error says
    // The limit is 64 characters; the message gives the true length and a short beginning of the
    // word.
    const QString cut = QStringLiteral("is too long (100000 characters, at most 64): 'WWWWWWWWWWWWWWWW...'");
    QTest::newRow("as the command") << "%W" << ":2: word 1 " + cut;
    QTest::newRow("as a register name") << "read MDCR %W" << ":2: word 3 " + cut;
    // The word that counts is the whole assignment: the five characters of "MDCR=" and the 100000
    // after them make 100005.
    QTest::newRow("as an assignment") << "write MDCR=%W" << ":2: word 2 is too long (100005 characters";
}

void tst_CliProgram::tooLongScriptWordIsNotEchoed()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    BoardSim sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    const QString script =
        writeFile(dir, "s", "read CFGR\n" + QString(line).replace("%W", QString(100000, QLatin1Char('W'))) + "\n");
    const Outcome o = runProgram(filled(board({"run", "%FILE"}), QString::fromStdString(sim.slavePath()), script));
    QCOMPARE(o.exitCode, 2);
    // Shows at most 500 characters on failure, so that a program that does repeat the word will
    // not flood the test log.
    QVERIFY2(o.err.contains(error), qPrintable(o.err.left(500)));
    // The word is named, not repeated: the message stays a line or two.
    QVERIFY2(o.err.size() < 400, qPrintable(QStringLiteral("%1 characters on standard error").arg(o.err.size())));
    QCOMPARE(framesReceived(sim), kNoFrames);
}

void tst_CliProgram::saveThenLoadRestoresTheChip()
{
    BoardSim sim;
    // bright light: the comparators' level outputs stay 0 whatever is enabled
    sim.setLight(1e6);
    QVERIFY(sim.start());
    const QString port = QString::fromStdString(sim.slavePath());
    // A different value in every writable register.
    QStringList writable;
    // These five are left out of save and load. The full table has 37 registers, which leaves the
    // 32 counted below.
    const QStringList readOnly{"MFDVID", "PH1LEVL", "PH1LEVH", "PH2LEVL", "PH2LEVH"};
    int n = 0;
    for (const auto& e : frameCodeTable()) {
        const QString name = QString::fromLatin1(e.shortName);
        if (name.isEmpty() || readOnly.contains(name))
            continue;
        writable << name;
        // n goes up for writable registers alone, in table order. The check after the load counts
        // the same way over the list writable and so arrives at the same value for each name.
        sim.setRegisterValue(name.toStdString(), patternValue(name, n++));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("profile.json");

    Outcome o = runProgram(filled(board({"save", path}), port, QString()));
    QCOMPARE(o.exitCode, 0);
    QCOMPARE(o.out, QStringLiteral("saved 32 registers of BKL520 (firmware 1.4.2) to %1\n").arg(path));
    QCOMPARE(framesReceived(sim), kIdentifyFrames + reads(QStringList{
        "MDCR", "MDCR2", "INTR_EN", "CFGR", "BLSEN", "BLOFF", "BLDIM", "BLFR", "BLMX1", "BLMX2", "BLMX3", "BLDM1",
        "BLDM2", "BLDM3", "ISCFR", "ISCC", "ISCT1", "ISCT2", "ISCF", "ISC7", "ISC6", "ISC5", "ISC4", "ISC3", "ISC2",
        "ISC1", "CCFG", "CCFG2", "L2_TRP", "L2_HYS", "L3_TRP", "L3_HYS"}));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject profile = QJsonDocument::fromJson(f.readAll()).object();
    QCOMPARE(profile.value("chip").toString(), QStringLiteral("BKL520"));
    // The identifier 0x07 of the BKL520, stored as a number next to the chip's name.
    QCOMPARE(profile.value("identifier").toInt(), 7);
    QCOMPARE(profile.value("firmware").toString(), QStringLiteral("1.4.2"));
    QVERIFY(QDateTime::fromString(profile.value("date").toString(), Qt::ISODate).isValid());
    const QJsonArray regs = profile.value("registers").toArray();
    QCOMPARE(regs.size(), 32);
    for (const auto& r : regs) {
        const QString name = r.toObject().value("name").toString();
        // Values are stored as hexadecimal text; toInt() with base 16 accepts the 0x in front, so
        // "0x11" gives 17. They are compared with the board and not with patternValue(), as the
        // board is what was saved.
        QCOMPARE(r.toObject().value("value").toString().toInt(nullptr, 16), sim.registerValue(name.toStdString()));
    }

    // A chip back at its reset values gets the profile again.
    for (const QString& name : writable)
        sim.setRegisterValue(name.toStdString(), 0);
    // Forgets the frames of the save, so that the list checked below belongs to the load alone.
    sim.clearRecords();
    o = runProgram(filled(board({"load", path}), port, QString()));
    QCOMPARE(o.exitCode, 0);
    // Just the end is compared, since a line for each loaded register comes before this summary.
    QVERIFY2(o.out.endsWith(QStringLiteral("loaded 32 registers from %1, all verified\n").arg(path)), qPrintable(o.out));
    // Starts the count again from 0, so that writable, which is in the same order as at the
    // beginning, gives each register the value it was first set to.
    n = 0;
    for (const QString& name : writable)
        QCOMPARE(sim.registerValue(name.toStdString()), patternValue(name, n++));
    // The model's bulk-write order, each write followed by its read-back.
    const QStringList frames = framesReceived(sim);
    // First the identifier: the profile names its chip.
    QCOMPARE(frames.size(), 65);
    // The 65 frames are one identifier read and then a write with its read-back for each of 32
    // registers: 1 + 2 * 32. MDCR is register 0 of the pattern, hence 0x11, and MDCR2 has the
    // fixed value 0.
    QCOMPARE(frames.mid(0, 5),
             (QStringList{"read MFDVID", "write MDCR 0x11", "read MDCR", "write MDCR2 0x00", "read MDCR2"}));
    const int blmx3 = frames.indexOf(QRegularExpression("write BLMX3 .*"));
    const int bldm1 = frames.indexOf(QRegularExpression("write BLDM1 .*"));
    // Two places apart means that just the read-back of BLMX3 lies between the two writes. A
    // missing frame gives index -1, which the first condition rules out.
    QVERIFY(blmx3 >= 0 && bldm1 == blmx3 + 2);
    QCOMPARE(frames.last(), QStringLiteral("read L3_HYS"));
}

void tst_CliProgram::commandsBesideAServingProgram_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("setup");    // board state, set once the server has read the chip
    QTest::addColumn<QString>("fileText"); // written to a file whose path replaces %FILE
    QTest::addColumn<int>("exitCode");

    const QString none;
    // One value is hexadecimal text and the other a plain number, so both spellings pass through
    // the served and the direct path.
    const QString profile = R"({"chip": "BKL520", "registers": [{"name": "MDCR", "value": "0x21"}, {"name": "BLMX1", "value": 9}]})";
    QTest::newRow("identify") << board({"identify"}) << none << none << 0;
    QTest::newRow("identify, no chip") << board({"identify"}) << "chip=none" << none << 1;
    QTest::newRow("read") << board({"read", "CFGR", "ISCT1"}) << "CFGR=0x48 ISCT1=0xDB" << none << 0;
    QTest::newRow("read all") << board({"read", "all"}) << "BLMX3=0x33" << none << 0;
    QTest::newRow("read, --json") << board({"read", "MDCR", "--json"}) << "MDCR=0x21" << none << 0;
    QTest::newRow("write") << board({"write", "MDCR=0x21", "CFGR=72"}) << none << none << 0;
    QTest::newRow("set") << board({"set", "BLV=3", "SC7OFF=2"}) << "CFGR=0x48" << none << 0;
    QTest::newRow("set keeps unnamed bits, outputs as 0") << board({"set", "L2_EN=1"}) << "CCFG=0x1C" << none << 0;
    // filled() replaces the placeholder inside the word, so the profile lands beside the input
    // file, where the test looks for it under the name ending in .saved.
    QTest::newRow("save") << board({"save", "%FILE.saved"}) << "BLMX2=0x12" << none << 0;
    QTest::newRow("load") << board({"load", "%FILE"}) << none << profile << 0;
    // The server came up with a BKL520 on the board and the chip changes afterwards. The refusal
    // must rest on an identifier read at the time of the load, not on what the server learned at
    // its start.
    QTest::newRow("load of the other chip refused") << board({"load", "%FILE"}) << "chip=521" << profile << 2;
    QTest::newRow("load, no chip answers") << board({"load", "%FILE"}) << "chip=none" << profile << 1;
    QTest::newRow("monitor on a BKL521") << board({"monitor"}) << "chip=521" << none << 1;
    QTest::newRow("export") << board({"export"}) << "ISC3=0x21" << none << 0;
    QTest::newRow("export json") << board({"export", "--format", "json"}) << none << none << 0;
    QTest::newRow("script") << board({"run", "%FILE"}) << none << "write MDCR=0x21\nset BLV=2\nexpect BLV=2 MDCR=0x21\n" << 0;
    QTest::newRow("script with a failing expect") << board({"run", "%FILE"}) << "CFGR=0x48" << "expect BLV=2\n" << 1;
    QTest::newRow("no reply") << board({"read", "CFGR", "MDCR"}) << "drop=1" << none << 1;
    QTest::newRow("unknown register") << board({"read", "CFG"}) << none << none << 2;
    QTest::newRow("value out of range") << board({"write", "MDCR=256"}) << none << none << 2;
}

void tst_CliProgram::commandsBesideAServingProgram()
{
    // The same command on two boards set up alike: once on a board no one
    // serves, once on a board that `serve` holds. Same output, same exit
    // status, the same frames on the wire.
    QFETCH(QStringList, args);
    QFETCH(QString, setup);
    QFETCH(QString, fileText);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    // Without a text just the name is needed, as the base for the .saved file; nothing is created
    // there.
    const QString file = fileText.isEmpty() ? dir.filePath("file") : writeFile(dir, QStringLiteral("input"), fileText);
    struct Run {
        Outcome outcome;
        QStringList frames;
        QString saved;
    };
    // Board, server and folder are local to the call, so the second run starts from a fresh board.
    // They are destroyed in reverse order, which ends the server before its board disappears.
    const auto run = [&](bool served) -> Run {
        BoardSim sim;
        sim.setLight(1e6);
        if (!sim.start())
            return {};
        const QString port = QString::fromStdString(sim.slavePath());
        // Declared for both runs but started for one; an unstarted Server does nothing when it is
        // destroyed.
        Server server;
        // A folder of its own, empty: nothing serves the unserved board.
        testrig::ChildRuntimeFolder runtime;
        QProcessEnvironment env = runtime.env();
        if (served) {
            if (!server.start(port))
                return {};
            env = server.env();
        }
        // The server sends requests of its own when it starts. They have to be over before the
        // board is changed, or a setup of drop=1 would hit one of them instead of the command's
        // request.
        if (!quiet(sim))
            return {};
        prepare(sim, setup);
        // Removes the server's opening requests from the record, leaving the frames caused by the
        // command.
        sim.clearRecords();
        // Both runs use the same path. Without this, a second save that wrote nothing would be
        // compared with the file of the first and pass.
        QFile::remove(file + ".saved");
        Run r;
        r.outcome = runProgram(filled(args, port, file), env);
        // The command may end a little before the server's last exchange is over. The result is
        // not checked here: if the line was still busy, the frame comparison shows it.
        quiet(sim);
        r.frames = framesReceived(sim);
        QFile saved(file + ".saved");
        // The date is cut out, as the two saves happen at different moments; all the rest must be
        // the same. Commands that save nothing leave the text empty in both runs.
        if (saved.open(QIODevice::ReadOnly))
            r.saved = QString::fromUtf8(saved.readAll()).remove(QRegularExpression("\"date\": \"[^\"]*\""));
        return r;
    };
    const Run direct = run(false);
    const Run served = run(true);

    // Both runs are also held against the row's own status, since two runs that fail in the same
    // unexpected way would otherwise count as equal.
    QVERIFY2(direct.outcome.exitCode == exitCode, qPrintable(direct.outcome.err));
    QVERIFY2(served.outcome.exitCode == exitCode, qPrintable(served.outcome.err));
    QCOMPARE(served.outcome.out, direct.outcome.out);
    QCOMPARE(served.outcome.err, direct.outcome.err);
    QCOMPARE(served.frames, direct.frames);
    QCOMPARE(served.saved, direct.saved);
}

void tst_CliProgram::portsNameTheServingProgram()
{
    BoardSim sim;
    QVERIFY(sim.start());
    const QString port = QString::fromStdString(sim.slavePath());
    Server server;
    QVERIFY(server.start(port));
    const Outcome text = runProgram({"ports"}, server.env());
    QCOMPARE(text.exitCode, 0);
    // The paths are escaped because characters such as '.' have a meaning in a pattern, and ^ and
    // $ apply to single lines because other ports may be listed as well. Both values go in with
    // one arg() call, so a '%' in the first is not taken for a placeholder.
    QVERIFY2(text.out.contains(QRegularExpression(QStringLiteral("^%1  \\[served by bkl52x-cli serve at %2\\]$")
                                                      .arg(QRegularExpression::escape(port), QRegularExpression::escape(server.socket())),
                                                  QRegularExpression::MultilineOption)),
             qPrintable(text.out));
    const Outcome json = runProgram({"ports", "--json"}, server.env());
    QCOMPARE(json.exitCode, 0);
    QJsonObject entry;
    // The machine may have other ports, so the entry is picked by its device. If none fits, entry
    // stays empty and the comparisons below fail.
    for (const QJsonValue v : QJsonDocument::fromJson(json.out.toUtf8()).object().value("ports").toArray())
        if (v.toObject().value("device").toString() == port)
            entry = v.toObject();
    QCOMPARE(entry.value("served_by").toString(), QStringLiteral("cli"));
    QCOMPARE(entry.value("socket").toString(), server.socket());
    // Nothing asked the board anything.
    QVERIFY(quiet(sim));
    // Counted after the line has gone quiet, so the server's own traffic is not blamed on the
    // listing. The same number afterwards shows that ports sends no request to a served board.
    const std::size_t before = sim.received().size();
    runProgram({"ports"}, server.env());
    QCOMPARE(sim.received().size(), before);
}

void tst_CliProgram::socketNamesTheEndpoint()
{
    BoardSim sim;
    sim.setLight(1e6);
    QVERIFY(sim.start());
    sim.setRegisterValue("CFGR", 0x48);
    const QString port = QString::fromStdString(sim.slavePath());
    QTemporaryDir dir;
    const QString socket = dir.filePath("bench.sock");
    Server server;
    QVERIFY(server.start(port, socket));
    // The server must announce exactly the path it was given, since a user copies it from that
    // line.
    QCOMPARE(server.socket(), socket);

    const QString expected = QStringLiteral("CFGR 0x48 SEL_AB=1 CMP2_SEL=0 BLV=1 Law=0 FOVR=0\n");
    Outcome o = runProgram({"--socket", socket, "read", "CFGR"}, server.env());
    QVERIFY2(o.exitCode == 0, qPrintable(o.err));
    QCOMPARE(o.out, expected);
    // Naming the port as well is allowed as long as it is the one the endpoint serves; the last
    // case in this test names a different one and gets exit status 3.
    o = runProgram({"--socket", socket, "--port", port, "read", "CFGR"}, server.env());
    QVERIFY2(o.exitCode == 0, qPrintable(o.err));
    QCOMPARE(o.out, expected);
    // The port's own path holds no socket: the port is opened, and it is held.
    o = runProgram(board({"read", "CFGR"}).replaceInStrings("%PORT", port), server.env());
    QCOMPARE(o.exitCode, 3);
    QVERIFY2(o.err.contains("port in use by another program"), qPrintable(o.err));
    // Another port than the one served.
    o = runProgram({"--socket", socket, "--port", "/dev/null", "read", "CFGR"}, server.env());
    QCOMPARE(o.exitCode, 3);
    QVERIFY2(o.err.contains(QStringLiteral("serves %1, not /dev/null").arg(port)), qPrintable(o.err));
}

void tst_CliProgram::boardLostWhileServedEndsWithConnectionLost()
{
    BoardSim sim;
    sim.setLight(1e6);
    QVERIFY(sim.start());
    const QString port = QString::fromStdString(sim.slavePath());
    Server server;
    QVERIFY(server.start(port));
    QVERIFY(quiet(sim));
    // Without this, the server's opening replies would count towards the five that are awaited
    // below.
    sim.clearRecords();
    QProcess p;
    p.setProcessEnvironment(server.env());
    p.start(PROGRAM, board({"read", "all"}).replaceInStrings("%PORT", port));
    QVERIFY(p.waitForStarted());
    // Five replies out of 37 put the command in the middle of its work when the line goes down,
    // and they show that it got through to the board at all.
    QVERIFY(sim.waitForSent(5, std::chrono::seconds(20)));
    sim.hangUp();
    const Outcome o = finish(p);
    QVERIFY(o.normalExit);
    // The command does not hold the port itself here; it has to learn of the loss through the
    // server and still end with the same status as a direct one.
    QCOMPARE(o.exitCode, 1);
    QVERIFY2(o.err.contains("connection lost"), qPrintable(o.err));
}

void tst_CliProgram::signalEndsAServedCommandAndTheServerGoesOn()
{
    BoardSim sim;
    sim.setLight(1e6);
    QVERIFY(sim.start());
    const QString port = QString::fromStdString(sim.slavePath());
    Server server;
    QVERIFY(server.start(port));
    QProcess p;
    p.setProcessEnvironment(server.env());
    p.start(PROGRAM, board({"monitor", "--interval", "100"}).replaceInStrings("%PORT", port));
    QVERIFY(p.waitForStarted());
    QByteArray seen;
    QVERIFY(waitForLine(p, seen)); // the first level
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const Outcome o = finish(p);
    QVERIFY(o.normalExit);
    // 128 plus the signal number, as shells report it: SIGINT is 2, which gives 130. The program
    // ends by itself with this code, which is why normalExit holds.
    QCOMPARE(o.exitCode, 130);
    QVERIFY2(o.err.contains("interrupted by SIGINT"), qPrintable(o.err));
    // The server still serves the next command.
    const Outcome next = runProgram(board({"read", "MFDVID"}).replaceInStrings("%PORT", port), server.env());
    // The interrupted command must not take the server down or leave a request open that would
    // block the next client.
    QVERIFY2(next.exitCode == 0, qPrintable(next.err));
    QCOMPARE(next.out, QStringLiteral("MFDVID 0x07\n"));
}

void tst_CliProgram::deadSocketOfThePortIsPassedOver_data()
{
    QTest::addColumn<QString>("leftover");
    QTest::newRow("socket of a server that crashed") << "socket";
    QTest::newRow("plain file where the socket belongs") << "file";
}

void tst_CliProgram::deadSocketOfThePortIsPassedOver()
{
    // What a served port's socket path holds when its server is gone: the
    // command opens the port as if nothing were there.
    QFETCH(QString, leftover);
    BoardSim sim;
    sim.setLight(1e6);
    QVERIFY(sim.start());
    sim.setRegisterValue("CFGR", 0x48);
    testrig::ChildRuntimeFolder runtime;
    QVERIFY(runtime.isValid());
    QVERIFY(QDir(runtime.path()).mkdir("bkl52x"));
    QVERIFY(QFile::setPermissions(runtime.filePath("bkl52x"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // "/dev/pts/3" -> "pts-3.sock"
    const QString name = QFileInfo(QString::fromStdString(sim.slavePath())).canonicalFilePath().mid(5).replace('/', '-');
    const QByteArray path = QFile::encodeName(runtime.filePath("bkl52x/" + name + ".sock"));
    if (leftover == QLatin1String("socket")) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Strictly smaller, so that a zero byte is left after the path; the braces above have
        // already cleared the whole structure.
        QVERIFY(static_cast<std::size_t>(path.size()) < sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        // bind() creates the entry in the file system. Closing the descriptor does not remove it,
        // so what remains looks like the socket of a server that ended without tidying up:
        // connecting to it is refused.
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd); // bound, never listening, not removed
    } else {
        QFile f(QFile::decodeName(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QProcessEnvironment& env = runtime.env();

    const Outcome o = runProgram(filled(board({"read", "CFGR"}), QString::fromStdString(sim.slavePath()), QString()), env);
    QVERIFY2(o.exitCode == 0, qPrintable(o.err));
    QCOMPARE(o.out, QStringLiteral("CFGR 0x48 SEL_AB=1 CMP2_SEL=0 BLV=1 Law=0 FOVR=0\n"));
    // A single read shows that the command opened the port and spoke to the board itself, without
    // a retry or an extra request.
    QCOMPARE(framesReceived(sim), reads({"CFGR"}));
    const Outcome ports = runProgram({"ports"}, env);
    QCOMPARE(ports.exitCode, 0);
    // The listing must judge by whether someone answers, not by whether a file of the right name
    // exists.
    QVERIFY2(!ports.out.contains("served"), qPrintable(ports.out));
}

void tst_CliProgram::exportToAFileHoldsWhatItPrints_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("C") << "c";
    QTest::newRow("JSON") << "json";
}

void tst_CliProgram::exportToAFileHoldsWhatItPrints()
{
    QFETCH(QString, format);
    BoardSim sim;
    sim.setLight(1e6);
    QVERIFY(sim.start());
    sim.setRegisterValue("CFGR", 0x48);
    const QString port = QString::fromStdString(sim.slavePath());
    QTemporaryDir dir;
    // An older export is replaced whole.
    const QString path = writeFile(dir, "settings", QString(10000, QLatin1Char('x')));

    // Printed first and then written, from a board whose registers stay the same in between, so
    // any difference comes from the way the export is delivered.
    const Outcome printed = runProgram(filled(board({"export", "--format", format}), port, QString()));
    QCOMPARE(printed.exitCode, 0);
    const Outcome written = runProgram(filled(board({"export", "--format", format, "--output", path}), port, QString()));
    QCOMPARE(written.exitCode, 0);
    QCOMPARE(written.out, QStringLiteral("exported 32 registers of BKL520 (firmware 1.4.2) to %1\n").arg(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The file held 10000 characters of other text. If it were overwritten in place without being
    // shortened, the rest of the old text would show up here.
    QCOMPARE(QString::fromUtf8(f.readAll()), printed.out);
    // Nothing but reads: the chip is as it was.
    QVERIFY(!framesReceived(sim).join(QLatin1Char(' ')).contains(QLatin1String("write")));
    QCOMPARE(sim.registerValue("CFGR"), 0x48);
}

void tst_CliProgram::placeThatIsNoRegularFileIsLeftAlone_data()
{
    QTest::addColumn<QStringList>("args"); // %FILE: the place
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("err");
    // The place is in the way of each command, so all rows end with status 2. %FILE also occurs in
    // the message column and is filled in there by the test.
    QTest::newRow("export to a FIFO") << board({"export", "--output", "%FILE"}) << "fifo"
                                      << "nothing exported: %FILE is not a regular file";
    QTest::newRow("export to a folder") << board({"export", "--output=%FILE"}) << "folder"
                                        << "nothing exported: %FILE is a folder";
    QTest::newRow("save to a FIFO") << board({"save", "%FILE"}) << "fifo" << "cannot write %FILE (not a regular file";
    QTest::newRow("save to a folder") << board({"save", "%FILE"}) << "folder" << "cannot write %FILE (not a regular file";
}

void tst_CliProgram::placeThatIsNoRegularFileIsLeftAlone()
{
    QFETCH(QStringList, args);
    QFETCH(QString, place);
    QFETCH(QString, err);
    BoardSim sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    const QString path = dir.filePath("place");
    if (place == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(path));

    const Outcome o = runProgram(filled(args, QString::fromStdString(sim.slavePath()), path));
    QCOMPARE(o.exitCode, 2);
    QVERIFY2(o.err.contains(QString(err).replace("%FILE", path)), qPrintable(o.err));
    // The target is checked before the board is asked for anything, so a hopeless export or save
    // does not cost a full round of reads.
    QCOMPARE(framesReceived(sim), kNoFrames);
    struct stat st {};
    // lstat() looks at the entry itself without following a link, so a link put in its place would
    // be noticed as well.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(place == QLatin1String("fifo") ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
}

void tst_CliProgram::loadGoesOnAndReportsEveryDifference()
{
    BoardSim sim;
    // bright light: the comparators' level outputs stay 0 whatever is enabled
    sim.setLight(1e6);
    QVERIFY(sim.start());
    QTemporaryDir dir;
    // Given out of order; written in the model's order.
    const QString path = writeFile(dir, "p.json", R"({"registers": [
        {"name": "BLMX1", "value": 9}, {"name": "MDCR2", "value": 0}, {"name": "MDCR", "value": "0x21"}]})");
    // The first write gets no answer, the next answer is damaged.
    sim.dropNextReplies(1);
    sim.corruptNextReplies(1);
    const Outcome o = runProgram(filled(board({"load", path, "--json"}), QString::fromStdString(sim.slavePath()), QString()));
    QCOMPARE(o.exitCode, 1);
    // A write without a good answer gets no read-back, but the load goes on: MDCR and MDCR2 have a
    // write each, and BLMX1, the one that went well, has both.
    QCOMPARE(framesReceived(sim), (QStringList{"write MDCR 0x21", "write MDCR2 0x00", "write BLMX1 0x09", "read BLMX1"}));
    const QJsonObject doc = QJsonDocument::fromJson(o.out.toUtf8()).object();
    const QJsonArray differences = doc.value("differences").toArray();
    QCOMPARE(differences.size(), 2);
    QCOMPARE(differences.at(0).toString(), QStringLiteral("no reply to the write of MDCR"));
    QCOMPARE(differences.at(1).toString(), QStringLiteral("CRC mismatch in the reply to the write of MDCR2"));
    // Two failures out of three registers. They are listed one by one under "differences", while
    // "error" holds the sum.
    QCOMPARE(doc.value("error").toString(), QStringLiteral("2 of 3 registers differ after loading %1").arg(path));
    // The register after the two failures still arrived on the chip.
    QCOMPARE(sim.registerValue("BLMX1"), 9);
}

void tst_CliProgram::monitorPrintsEachLevelChange_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("cfgr");
    QTest::addColumn<QString>("polled");
    // The first two rows leave the choice to the chip: with 0x00 both SEL_AB and CMP2_SEL are 0
    // and CCFG is polled, with 0x60 both are 1 and CCFG2 is polled. The third row names comparator
    // 2 against a CFGR that would select comparator 1.
    QTest::newRow("comparator 1 as CFGR selects it") << board({"monitor", "--interval", "20"}) << 0x00 << "CCFG";
    QTest::newRow("comparator 2 as CFGR selects it") << board({"monitor", "--interval=20"}) << 0x60 << "CCFG2";
    QTest::newRow("comparator 2 named") << board({"monitor", "--comparator", "2", "--interval", "20"}) << 0x00 << "CCFG2";
}

void tst_CliProgram::monitorPrintsEachLevelChange()
{
    QFETCH(QStringList, args);
    QFETCH(int, cfgr);
    QFETCH(QString, polled);

    BoardSim sim;
    // bright light: the comparators' level outputs stay 0 whatever is enabled
    sim.setLight(1e6);
    QVERIFY(sim.start());
    sim.setRegisterValue("CFGR", cfgr);
    const std::string reg = polled.toStdString();
    QProcess p;
    p.start(PROGRAM, filled(args, QString::fromStdString(sim.slavePath()), QString()));
    QVERIFY(p.waitForStarted());

    QByteArray seen;
    // A date and time with milliseconds, one space and a single word; the capture is the level.
    const QRegularExpression stamped("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (\\w+)$");
    QStringList levels;
    // Takes one line at a time from seen and leaves the rest for the next call. When no line comes
    // or its form is wrong, it returns a text that is no level, so the failed comparison shows
    // what was there.
    const auto nextLevel = [&]() -> QString {
        QByteArray line;
        if (!waitForLine(p, seen))
            return QStringLiteral("(no line)");
        line = seen.left(seen.indexOf('\n'));
        seen.remove(0, line.size() + 1);
        const auto m = stamped.match(QString::fromLocal8Bit(line));
        return m.hasMatch() ? m.captured(1) : QString::fromLocal8Bit(line);
    };
    // Outputs L3 (bit 3) and L2 (bit 2), enables L3 (bit 1) and L2 (bit 0).
    QCOMPARE(nextLevel(), QStringLiteral("Off"));
    // Both comparisons enabled and no output set: 0x03 means Daylight. Output L2 added gives 0x07,
    // Office, and both outputs give 0x0F, Dark.
    sim.setRegisterValue(reg, 0x03);
    QCOMPARE(nextLevel(), QStringLiteral("Daylight"));
    sim.setRegisterValue(reg, 0x07);
    QCOMPARE(nextLevel(), QStringLiteral("Office"));
    sim.setRegisterValue(reg, 0x0F);
    QCOMPARE(nextLevel(), QStringLiteral("Dark"));
    // Still dark: some polls go by without a line.
    sim.setRegisterValue(reg, 0x0A);
    // Waits for three more replies than there were requests so far, so the program has polled the
    // new value before it changes again. 0x0A is output L3 with its enable alone, which is still
    // Dark and must print nothing.
    const std::size_t polls = sim.received().size();
    QVERIFY(sim.waitForSent(polls + 3, std::chrono::seconds(10)));
    // Output L2 is set but no comparison is enabled, so the level is Off: an output counts only
    // together with its enable bit.
    sim.setRegisterValue(reg, 0x04);
    QCOMPARE(nextLevel(), QStringLiteral("Off"));

    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const Outcome o = finish(p);
    QCOMPARE(o.exitCode, 130);
    // Whatever was printed beyond the five expected lines would be left in seen or arrive in
    // o.out. This is where a line repeated during the 0x0A polls would be found.
    QCOMPARE(QString::fromLocal8Bit(seen) + o.out, QString());
    // After the identifier and (without --comparator) CFGR, only the selected comparator is read.
    QStringList frames = framesReceived(sim);
    // The number of polls depends on timing, so they are taken out; what remains are the requests
    // made before the polling began.
    frames.removeAll(QStringLiteral("read ") + polled);
    QCOMPARE(frames, reads(args.contains("--comparator") ? QStringList{"MFDVID"} : QStringList{"MFDVID", "CFGR"}));
}

void tst_CliProgram::readBackThatDiffersFails_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QStringList>("frames");
    const QStringList first{"write BLMX1 0x05", "read BLMX1"};
    // The two commands share their first two frames and then part: write gives up and leaves BLMX2
    // alone, while load writes the rest and reports the count at the end.
    QTest::newRow("write stops") << board({"write", "BLMX1=5", "BLMX2=6"}) << 1
                                 << "bkl52x-cli: BLMX1: wrote 0x05, read back 0x2A\n" << first;
    QTest::newRow("load goes on") << board({"load", "%FILE"}) << 1
                                  << "bkl52x-cli: 1 of 2 registers differ after loading %FILE\n"
                                  << first + QStringList{"write BLMX2 0x06", "read BLMX2"};
}

void tst_CliProgram::readBackThatDiffersFails()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QFETCH(QStringList, frames);

    BoardSim sim;
    // bright light: the comparators' level outputs stay 0 whatever is enabled
    sim.setLight(1e6);
    QVERIFY(sim.start());
    QTemporaryDir dir;
    const QString profile = writeFile(dir, "p.json", R"({"registers": [{"name": "BLMX1", "value": 5}, {"name": "BLMX2", "value": 6}]})");
    // The chip changes BLMX1 between the write and its read-back.
    sim.changeAfterNextWrite("BLMX1", 0x2A);
    QProcess p;
    p.start(PROGRAM, filled(args, QString::fromStdString(sim.slavePath()), profile));
    const Outcome o = finish(p);

    QCOMPARE(o.exitCode, exitCode);
    // The whole of standard error is compared, not just a part, so no further message may come
    // along with this one.
    QCOMPARE(o.err, QString(err).replace("%FILE", profile));
    QCOMPARE(framesReceived(sim), frames);
}

// save writes a new file and renames it over the target: a FIFO (or a
// device) there would become a regular file. load would wait for a FIFO's
// writer. Both refuse at once; a link is followed to its target.
void tst_CliProgram::profileFilesMustBeRegularFiles_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("target"); // "fifo", "link to fifo", "link to file"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::newRow("save over a FIFO") << "save" << "fifo" << 2 << "(not a regular file";
    QTest::newRow("save over a link to a FIFO") << "save" << "link to fifo" << 2 << "(not a regular file";
    QTest::newRow("save through a link to a regular file") << "save" << "link to file" << 0 << "";
    QTest::newRow("load from a FIFO") << "load" << "fifo" << 2 << ": not a regular file";
}

void tst_CliProgram::profileFilesMustBeRegularFiles()
{
    QFETCH(QString, command);
    QFETCH(QString, target);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    BoardSim sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // An empty regular file as the link's target. After a successful save it must hold the
    // profile.
    const QString file = writeFile(dir, QStringLiteral("file.json"), QString());
    QString path = fifo;
    if (target != QLatin1String("fifo")) {
        path = dir.filePath(QStringLiteral("link.json"));
        // The first argument is the existing file and the second the name of the link to create.
        QVERIFY(QFile::link(target == QLatin1String("link to fifo") ? fifo : file, path));
    }

    const Outcome o = runProgram(filled(board({command, path}), QString::fromStdString(sim.slavePath()), QString()));

    QVERIFY2(o.normalExit, qPrintable(o.err));
    QVERIFY2(o.exitCode == exitCode, qPrintable(QStringLiteral("exit %1, stderr: %2").arg(o.exitCode).arg(o.err)));
    QVERIFY2(o.err.contains(err), qPrintable(o.err));
    struct stat st {};
    // Checked in every row, also where the FIFO is not the target: it must still be a FIFO
    // afterwards.
    QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    // Also holds after a save that worked. Renaming the new file over the link would have replaced
    // the link and left its target as it was.
    if (target != QLatin1String("fifo"))
        QVERIFY(QFileInfo(path).isSymLink());
    if (exitCode == 0) {
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Read from the target's own path and not through the link, to show that the 32 registers
        // ended up in the file behind it.
        QCOMPARE(QJsonDocument::fromJson(saved.readAll()).object().value(QStringLiteral("registers")).toArray().size(), 32);
    } else {
        QCOMPARE(framesReceived(sim), kNoFrames);
    }
}

void tst_CliProgram::vanishingBoardEndsWithConnectionLost_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("framesBeforeHangUp");
    // The counts place the loss inside the work: five of 37 reads, six replies of monitor, which
    // are the identifier, CFGR and four polls, and for the script the single read before its
    // sleep.
    QTest::newRow("read all") << board({"read", "all"}) << 5;
    QTest::newRow("monitor") << board({"monitor", "--interval", "50"}) << 6;
    QTest::newRow("script sleeping") << board({"run", "%FILE"}) << 1;
}

void tst_CliProgram::vanishingBoardEndsWithConnectionLost()
{
    QFETCH(QStringList, args);
    QFETCH(int, framesBeforeHangUp);

    BoardSim sim;
    // bright light: the comparators' level outputs stay 0 whatever is enabled
    sim.setLight(1e6);
    QVERIFY(sim.start());
    QTemporaryDir dir;
    // Written for every row, though just the script row uses it. The board disappears during the
    // 300 ms, so the loss is met while the program waits or at the read that follows.
    const QString script = writeFile(dir, "s", "read CFGR\nsleep 300\nread CFGR\n");
    QProcess p;
    p.start(PROGRAM, filled(args, QString::fromStdString(sim.slavePath()), script));
    QVERIFY(p.waitForStarted());
    QVERIFY(sim.waitForSent(static_cast<std::size_t>(framesBeforeHangUp), std::chrono::seconds(20)));
    sim.hangUp();

    const Outcome o = finish(p);
    QVERIFY(o.normalExit);
    QCOMPARE(o.exitCode, 1);
    QVERIFY2(o.err.contains("connection lost"), qPrintable(o.err));
}

void tst_CliProgram::signalEndsAfterTheCurrentRequest_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // The exit codes are 128 plus the signal number: 130 for SIGINT (2) and 143 for SIGTERM (15).
    QTest::newRow("Ctrl-C during monitor") << board({"monitor", "--interval", "100"}) << SIGINT << 130
                                           << "interrupted by SIGINT";
    QTest::newRow("SIGTERM during monitor") << board({"monitor", "--interval", "100"}) << SIGTERM << 143
                                            << "interrupted by SIGTERM";
    // The message also names the script and the line it was on, which is 2 for the sleep.
    QTest::newRow("Ctrl-C during a script's sleep") << board({"run", "%FILE"}) << SIGINT << 130
                                                    << "%FILE:2: interrupted by SIGINT";
}

void tst_CliProgram::signalEndsAfterTheCurrentRequest()
{
    QFETCH(QStringList, args);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    BoardSim sim;
    // bright light: the comparators' level outputs stay 0 whatever is enabled
    sim.setLight(1e6);
    QVERIFY(sim.start());
    QTemporaryDir dir;
    // Ten minutes, longer than a test can wait, so the program can finish this row in time only if
    // the signal cuts the sleep short.
    const QString script = writeFile(dir, "s", "read CFGR\nsleep 600000\nread CFGR\n");
    QProcess p;
    p.start(PROGRAM, filled(args, QString::fromStdString(sim.slavePath()), script));
    QVERIFY(p.waitForStarted());
    QByteArray seen;
    QVERIFY(waitForLine(p, seen)); // the first level, or the script's first read
    ::kill(static_cast<pid_t>(p.processId()), signal);

    Outcome o = finish(p);
    o.out.prepend(QString::fromLocal8Bit(seen));
    QVERIFY(o.normalExit); // ended by itself, after closing the port
    QCOMPARE(o.exitCode, exitCode);
    QVERIFY2(o.err.contains(QString(message).replace("%FILE", script)), qPrintable(o.err));
    // Every request the program sent got its answer before the port closed.
    QVERIFY(!sim.received().empty());
    QCOMPARE(sim.sent().size(), sim.received().size());
}

// Provides main() with a QCoreApplication, so the tests run without a display. The .moc file
// included below is needed because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_CliProgram)
#include "tst_cli_program.moc"
