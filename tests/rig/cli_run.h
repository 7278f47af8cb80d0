#pragma once
// bkl52x-cli run as a user runs it, and the frames the simulated board
// received from it, as the program tests compare them; a runtime folder of
// its own for the program (where it looks for and serves a port's endpoint).

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

#include "board_sim.h"
#include "mw/frame_protocol.h"

namespace clitest {

struct Outcome {
    int exitCode = -1; // -1: did not exit by itself (killed, crashed, never started)
    bool normalExit = false;
    QString out;
    QString err;
};

inline Outcome finish(QProcess& p)
{
    Outcome o;
    // A bound against a hang, far above any command's own time.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    o.normalExit = p.exitStatus() == QProcess::NormalExit;
    o.exitCode = o.normalExit ? p.exitCode() : -1;
    o.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    o.err = QString::fromLocal8Bit(p.readAllStandardError());
    return o;
}

inline Outcome runProgram(const QString& program, const QStringList& args,
                          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted())
        return {};
    p.closeWriteChannel();
    return finish(p);
}

// "read CFGR", "write MDCR 0x21", "CMD_Major": what one received frame asked for.
inline QString frameText(const Frame& f)
{
    const int code = f[2];
    QString text = QString::fromStdString(commandNameOf(code).value_or("code " + std::to_string(code)));
    if (text.startsWith(QLatin1String("BKL52X_MOD_"))) {
        text = text.mid(11);
        if (f[4] == READ)
            return QStringLiteral("read ") + text;
        if (f[4] == WRITE)
            return QStringLiteral("write %1 0x%2").arg(text, QString::number(f[5], 16).toUpper().rightJustified(2, QLatin1Char('0')));
    }
    return text;
}

inline QStringList framesReceived(const BoardSim& sim)
{
    QStringList out;
    for (const auto& r : sim.received())
        out << frameText(r.frame);
    return out;
}

} // namespace clitest

namespace testrig {

// A private runtime folder for the programs a test starts: env() is the
// test's environment with XDG_RUNTIME_DIR set to it; the test's own
// environment is left as it is.
class ChildRuntimeFolder {
public:
    ChildRuntimeFolder() : m_env(QProcessEnvironment::systemEnvironment())
    {
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    }
    ChildRuntimeFolder(const ChildRuntimeFolder&) = delete;
    ChildRuntimeFolder& operator=(const ChildRuntimeFolder&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    const QProcessEnvironment& env() const { return m_env; }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

} // namespace testrig
