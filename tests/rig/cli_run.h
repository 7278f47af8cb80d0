#pragma once
// bkl52x-cli run as a user runs it, and the frames the simulated board
// received from it, as the program tests compare them.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

#include "board_sim.h"
#include "mw/frame_protocol.h"

namespace clitest {

struct Outcome {
    int exitCode = -1;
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
    o.exitCode = p.exitCode();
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
