#pragma once
// Reads registers through the register model's read operation (its lock and
// its log lines, as the pages' reads), paced by the replies: each frame goes
// out as soon as the previous one's reply has been decoded by the
// connection's read-data thread, through the session's frame exchange. It
// needs nothing beyond a connected window or session.

#include <chrono>
#include <vector>

#include "recorder/sampler.h"
#include "session/session_link.h"

class ConnectionSession;

class ModelRegisterReader : public RegisterReader {
public:
    static constexpr std::chrono::milliseconds kReplyWait = SessionLink::kReplyWait;

    ModelRegisterReader(RegisterClass& registers, ConnectionSession& session,
                        std::chrono::milliseconds replyWait = kReplyWait);

    Result read(const std::vector<RegisterClass::Value>& regs) override;

private:
    RegisterClass& m_registers;
    ConnectionSession& m_session;
    std::chrono::milliseconds m_replyWait;
};
