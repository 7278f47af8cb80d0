#pragma once
// The link as bkl52x-cli uses it: the same transport, system module, register
// model and session as the window, opened without the window's connect
// sequence (nothing is written by opening). The session's read-data thread
// decodes every reply, as in the window; each request goes through the
// register model's operations (their lock and log lines) and the session's
// frame exchange, paced by the replies: the next frame goes once the answer
// to this one has come, or its wait ran out.

#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "cli/cli_board.h"
#include "cli/cli_names.h"
#include "model/register_class.h"
#include "session/connection_session.h"
#include "session/session_link.h"

class SignalWatcher;

struct CliTiming {
    // The program always uses these; the benchmark passes shorter waits.
    std::chrono::milliseconds openWait{SessionLink::kDefaultOpenWait};
    // The model's pause: frames sent as the pages send them ("pace":
    // "window" through bkl52x-cli serve) take it; the tool's own requests
    // are paced by the replies.
    std::chrono::milliseconds transactionPause{RegisterClass::DefaultTransactionPause};
    // How long a request waits for its answer.
    std::chrono::milliseconds replyWait{SessionLink::kReplyWait};
};

class CliDevice : public CliBoard {
public:
    // trace: the link's frame lines on standard error; interrupts may be null.
    CliDevice(const CliTiming& timing, bool trace, SignalWatcher* interrupts);
    ~CliDevice() override; // closes the port

    // Throws CliError (ExitPort) with the reason when the port does not open.
    void open(const QString& port);
    void close();
    const QString& port() const { return m_port; }

    int readRegister(cli::Value reg) override;
    void writeRegister(cli::Value reg, int value) override;
    std::optional<int> readIdentifier(bool firmwareNext) override;
    std::array<int, 3> readFirmware() override;

    RegisterClass& registers() { return m_registers; }
    ConnectionSession& session() { return m_session; }

protected:
    bool linkGone() const override { return m_session.linkLost(); }

private:
    // Sends by send() (false: not sent) and awaits the reply with replyCode.
    // nullopt when no reply came while the link is still there.
    std::optional<ParsedReply> exchange(int replyCode, const QString& what, const std::function<bool()>& send);
    [[noreturn]] void throwLost() const;
    bool linkLost();

    CliTiming m_timing;
    SessionLink m_link;
    RegisterClass m_registers;
    ConnectionSession m_session;
    QString m_port;
};
