// scripts/run.sh as a user starts it without a controller board: the
// simulated board's port and log in a folder of the user's own, both printed,
// and no window on a port that never appeared. The script starts what a build
// folder made here holds: the real simulated board (or a stand-in that fails
// in a given way) and a stand-in window program that records its arguments.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString SCRIPT = QStringLiteral(BKL52X_RUN_SCRIPT);
const QString BOARD_SIM = QStringLiteral(BKL52X_BOARD_SIM_PROGRAM);

bool writeExecutable(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text.toUtf8());
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class tst_RunScript : public QObject {
    Q_OBJECT
private slots:
    void simulatedBoardInAPrivateFolder_data();
    void simulatedBoardInAPrivateFolder();
};

void tst_RunScript::simulatedBoardInAPrivateFolder_data()
{
    QTest::addColumn<QString>("board");    // "real", "silent" (never makes its port), "dies"
    QTest::addColumn<bool>("runtimeDir");  // XDG_RUNTIME_DIR set
    QTest::addColumn<bool>("windowRuns");
    QTest::newRow("port and log under XDG_RUNTIME_DIR") << "real" << true << true;
    QTest::newRow("no XDG_RUNTIME_DIR: a folder of mktemp -d") << "real" << false << true;
    QTest::newRow("a port that never appears: no window, exit non-zero") << "silent" << true << false;
    QTest::newRow("a board that ends at once: no window, exit non-zero") << "dies" << true << false;
}

void tst_RunScript::simulatedBoardInAPrivateFolder()
{
    QFETCH(QString, board);
    QFETCH(bool, runtimeDir);
    QFETCH(bool, windowRuns);
    // With a controller board attached the script starts no simulated board.
    for (const QFileInfo& tty : QDir(QStringLiteral("/sys/class/tty")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const char* up : {"/device/..", "/device/../.."}) {
            const QString dir = tty.filePath() + QLatin1String(up);
            if (readAll(dir + QLatin1String("/idVendor")).trimmed().toLower() == QLatin1String("0d28") &&
                readAll(dir + QLatin1String("/idProduct")).trimmed() == QLatin1String("0204"))
                QSKIP("a controller board is attached");
        }
    }

    QTemporaryDir build, runtime, tmp;
    QVERIFY(build.isValid() && runtime.isValid() && tmp.isValid());
    const QString record = build.filePath(QStringLiteral("window-args"));
    // The window: its arguments, and whether the port it got was there.
    QVERIFY(writeExecutable(build.filePath(QStringLiteral("bkl52x")),
                            QStringLiteral("#!/bin/sh\n"
                                           "{ echo \"$*\"; if [ -e \"$2\" ]; then echo there; else echo missing; fi; }"
                                           " > '%1'\n")
                                .arg(record)));
    QString sim;
    if (board == QLatin1String("real"))
        sim = QStringLiteral("#!/bin/sh\nexec '%1' \"$@\"\n").arg(BOARD_SIM);
    else if (board == QLatin1String("silent"))
        sim = QStringLiteral("#!/bin/sh\ncat > /dev/null\n"); // up, but no port until its input ends
    else
        sim = QStringLiteral("#!/bin/sh\necho 'cannot open a pseudo-terminal' >&2\nexit 1\n");
    QVERIFY(writeExecutable(build.filePath(QStringLiteral("tools/board_sim/bkl52x-board-sim")), sim));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BKL52X_NO_BUILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("BKL52X_BUILD_DIR"), build.path());
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99")); // only looked at, never opened
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    env.insert(QStringLiteral("BKL52X_TEST_RECORD"), record);
    if (runtimeDir)
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    else
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));

    QProcess script;
    script.setProcessEnvironment(env);
    script.start(QStringLiteral("bash"), {SCRIPT, QStringLiteral("-style"), QStringLiteral("Fusion")});
    QVERIFY(script.waitForStarted());
    script.closeWriteChannel();
    QVERIFY2(script.waitForFinished(60000), "the script did not end");
    const QString out = QString::fromLocal8Bit(script.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(script.readAllStandardError());
    const QString folder = QDir(runtimeDir ? runtime.path() : tmp.path()).canonicalPath();

    if (!windowRuns) {
        QVERIFY2(script.exitCode() != 0, qPrintable(out + err));
        QVERIFY2(!QFile::exists(record), "the window was started");
        const QString expected = board == QLatin1String("silent") ? QStringLiteral("did not appear")
                                                                  : QStringLiteral("did not start");
        QVERIFY2(err.contains(expected), qPrintable(err));
        // and it says where to look
        QVERIFY2(err.contains(folder + QLatin1Char('/')), qPrintable(err));
        return;
    }

    QVERIFY2(script.exitCode() == 0, qPrintable(out + err));
    // The port and the log are named, both in a new folder of the chosen place
    // that no one else may enter.
    const QRegularExpression portLine(QStringLiteral("^  port: (\\S+) "), QRegularExpression::MultilineOption);
    const QRegularExpression logLine(QStringLiteral("^  log:  (\\S+)$"), QRegularExpression::MultilineOption);
    const auto portMatch = portLine.match(out);
    const auto logMatch = logLine.match(out);
    QVERIFY2(portMatch.hasMatch() && logMatch.hasMatch(), qPrintable(out));
    const QString port = portMatch.captured(1);
    const QString log = logMatch.captured(1);
    const QString privateFolder = QFileInfo(port).path();
    QCOMPARE(QFileInfo(log).path(), privateFolder);
    QCOMPARE(QFileInfo(privateFolder).dir().canonicalPath(), folder);
    QCOMPARE(QFileInfo(privateFolder).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther |
                                                       QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup),
             QFile::Permissions());

    // The window got the port, which was there, and the arguments in order.
    QCOMPARE(readAll(record), QStringLiteral("--port %1 -style Fusion\nthere\n").arg(port));
    // The board traced its start into the log, which stays for reading.
    QVERIFY2(readAll(log).contains(QStringLiteral("Simulated controller board on ")), qPrintable(readAll(log)));
}

QTEST_GUILESS_MAIN(tst_RunScript)
#include "tst_run_script.moc"
