#pragma once
// The link as bkl52x-cli uses it: the same transport, system module, register
// model and session as the window, opened without the window's connect
// sequence (nothing is written by opening). Every request goes through the
// register model's transactions (their 50 ms pause and lock) and waits, with a
// bound, for its own answer, taken out of the reply queue by its reply code.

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
    // Runs send() as one transaction and takes the reply with replyCode.
    // nullopt when no reply came while the link is still there.
    std::optional<ParsedReply> exchange(int replyCode, const QString& what, const std::function<bool()>& send);
    std::optional<ParsedReply> takeReply(int replyCode, const QString& what);
    void dropStaleReplies();
    [[noreturn]] void throwLost() const;
    bool linkLost();

    CliTiming m_timing;
    SessionLink m_link;
    RegisterClass m_registers;
    ConnectionSession m_session;
    QString m_port;
};
