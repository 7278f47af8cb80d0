/*
 * Carries out the board requests over a port that this process opens itself. A request hands its
 * send function and the reply code it waits for to exchange(), which sends the frame, waits, and
 * sorts the outcome into a reply, no reply, or a thrown error. The reply itself is decoded on the
 * session's read-data thread, so open() has to come before the first request. The public
 * operations then judge the status in the reply and decide what silence means for them.
 */
#include "cli/cli_device.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "cli/cli_error.h"
#include "model/register_table.h"
#include "session/frame_exchange.h"

using cli::Value;

namespace {

int commandCode(Value reg)
{
    return regtable::commandCode(reg);
}

int replyCode(Value reg)
{
    return regtable::replyCode(reg);
}

} // namespace

// The register model and the session are both built on the link's system module, so m_link has to
// stay declared before them in the class: members are constructed in that order and destroyed in
// reverse.
CliDevice::CliDevice(const CliTiming& timing, bool trace, SignalWatcher* interrupts)
    : CliBoard(interrupts)
    , m_timing(timing)
    // The frame lines go where --trace says before any thread can write one.
    , m_link(timing.openWait, trace ? stderr : nullptr)
    // The identifier needs no wait of its own here: the open wait covers the
    // board's start.
    , m_registers(m_link.system(), nullptr, timing.transactionPause, std::chrono::milliseconds(0))
    , m_session(m_link.system(), m_registers, std::chrono::milliseconds(0))
{
}

CliDevice::~CliDevice()
{
    close();
}

void CliDevice::open(const QString& port)
{
    m_port = port;
    // A failed open throws before the read-data thread is started, with the reason the session
    // kept.
    if (!m_session.openLink(port))
        throw CliError{CliError::Kind::Port,
                       QStringLiteral("cannot open port %1: %2").arg(port, m_session.openFailure()), ExitPort};
    // Every reply is decoded by the read-data thread, as in the window.
    m_session.setGenericMode(false);
    // Without this thread no reply would be decoded and every request would run out its wait.
    m_session.startReadData();
}

void CliDevice::close()
{
    // The thread stops first, so that it isn't still working on the link while that is closed. The
    // link is closed only if it is open, since close() may be called before the destructor calls
    // it again.
    m_session.stopReadData();
    if (m_session.isOpen())
        m_session.closeLink();
}

bool CliDevice::linkLost()
{
    return m_session.linkLost();
}

void CliDevice::throwLost() const
{
    throw CliError::device(CliError::Kind::ConnectionLost, QStringLiteral("connection lost"));
}

std::optional<ParsedReply> CliDevice::exchange(int replyCode, const QString& what, const std::function<bool()>& send)
{
    // A signal or a lost link found here ends the command before another frame goes out.
    checkInterrupted();
    if (!m_session.isOpen() || linkLost())
        throwLost();
    // Blocks until the reply with this code arrives, the link ends or replyWait has passed.
    const FrameExchange::Result r = m_session.frames().exchange(replyCode, send, m_timing.replyWait);
    switch (r.end) {
    case FrameExchange::End::Answered:
        break;
    case FrameExchange::End::LinkLost:
    case FrameExchange::End::Stopped:
        throwLost();
    case FrameExchange::End::NotSent:
        // A link that breaks around the send can show up as a frame not sent, so the link is asked
        // again to give the real cause.
        if (linkLost())
            throwLost();
        throw CliError::device(CliError::Kind::NoReply, QStringLiteral("could not send the %1").arg(what));
    case FrameExchange::End::NoReply:
        // Here the second look matters more: an unplugged board would otherwise count as mere
        // silence, which readIdentifier() reports as a missing chip.
        if (linkLost())
            throwLost();
        return std::nullopt;
    }
    // Checked here once for all requests, so the callers may use the status and value of whatever
    // reply they get.
    if (!r.reply->crcMatched)
        throw CliError::device(CliError::Kind::BadReply, QStringLiteral("CRC mismatch in the reply to the %1").arg(what));
    return r.reply;
}

int CliDevice::readRegister(Value reg)
{
    const QString name = RegisterClass::valueName(reg);
    const QString what = QStringLiteral("read of ") + name;
    const int code = commandCode(reg);
    const auto reply = exchange(replyCode(reg), what, [&] {
        return m_registers.read_register(code, name + QStringLiteral(" is Read"),
                                         QStringLiteral("Reading Register ") + name + QStringLiteral(" failed.."),
                                         RegisterClass::Pacing::Reply);
    });
    // For a register read, silence is an error, unlike in readIdentifier(). A reply with a failed
    // status is told apart from it as BadReply, since the board did answer.
    if (!reply)
        throw CliError::device(CliError::Kind::NoReply, QStringLiteral("no reply to the ") + what);
    if (!reply->succeeded())
        throw CliError::device(CliError::Kind::BadReply,
                               QStringLiteral("the board reported a failed %1 (status %2)").arg(what).arg(reply->status()));
    return reply->value();
}

void CliDevice::writeRegister(Value reg, int value)
{
    const QString name = RegisterClass::valueName(reg);
    const QString what = QStringLiteral("write of ") + name;
    // Every bit as given, also those outside the named fields.
    const auto reply = exchange(replyCode(reg), what,
                                [&] { return m_registers.writeWholeValue(reg, value, RegisterClass::Pacing::Reply); });
    if (!reply)
        throw CliError::device(CliError::Kind::NoReply, QStringLiteral("no reply to the ") + what);
    if (!reply->succeeded())
        throw CliError::device(CliError::Kind::BadReply,
                               QStringLiteral("the board reported a failed %1 (status %2)").arg(what).arg(reply->status()));
}

std::optional<int> CliDevice::readIdentifier(bool /*firmwareNext*/)
{
    const int code = commandCode(Value::MFDVID);
    const auto reply = exchange(replyCode(Value::MFDVID), QStringLiteral("identifier request"), [&] {
        return m_registers.read_register(code, QStringLiteral("MFDVID is Read"),
                                         QStringLiteral("Reading Register MFDVID failed.."),
                                         RegisterClass::Pacing::Reply);
    });
    // No answer is a normal result here and means no chip. A reply that reports failure still
    // throws.
    if (!reply)
        return std::nullopt;
    if (!reply->succeeded())
        throw CliError::device(CliError::Kind::BadReply,
                               QStringLiteral("the board reported a failed identifier read (status %1)").arg(reply->status()));
    return reply->value();
}

std::array<int, 3> CliDevice::readFirmware()
{
    // The window's three frames, each sent once the answer to the one before
    // it has come.
    std::array<int, 3> version{};
    const char* parts[][2] = {{"CMD_Major", "RSP_Major"}, {"CMD_Feature", "RSP_Feature"}, {"CMD_Minor", "RSP_Minor"}};
    const QString what = QStringLiteral("firmware version request");
    // The index ties each pair of codes to its place in the result: major, feature, minor. A part
    // that fails throws, so a version is returned whole or not at all.
    for (std::size_t i = 0; i < version.size(); ++i) {
        const int command = ConnectionSession::commandCode(QString::fromLatin1(parts[i][0])).value();
        const auto reply = exchange(ConnectionSession::replyCode(QString::fromLatin1(parts[i][1])).value(), what, [&] {
            return m_registers.send(command, READ, DONTCARE, RegisterClass::Pacing::Reply);
        });
        if (!reply)
            throw CliError::device(CliError::Kind::NoReply, QStringLiteral("no reply to the ") + what);
        if (!reply->succeeded())
            throw CliError::device(CliError::Kind::BadReply,
                                   QStringLiteral("the board reported a failed %1 (status %2)").arg(what).arg(reply->status()));
        version[i] = reply->value();
    }
    return version;
}
