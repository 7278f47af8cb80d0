#pragma once
// Reads registers as the pages do: each request through the register
// model's read operation (its pause and lock), the value from the reply the
// connection's read-data thread decodes into the mirror. Slower than the
// endpoint's reply-paced reads (a pause before every frame), but it needs
// nothing beyond a connected window or session.

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "recorder/sampler.h"
#include "session/session_link.h"

class ConnectionSession;

class ModelRegisterReader : public QObject, public RegisterReader {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kReplyWait = SessionLink::kReplyWait;

    ModelRegisterReader(RegisterClass& registers, ConnectionSession& session,
                        std::chrono::milliseconds replyWait = kReplyWait, QObject* parent = nullptr);

    Result read(const std::vector<RegisterClass::Value>& regs) override;

private:
    void decoded(int reg, int value); // on the decoding thread

    RegisterClass& m_registers;
    ConnectionSession& m_session;
    std::chrono::milliseconds m_replyWait;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    int m_pending = -1;             // under m_mutex: the register awaited
    std::optional<int> m_value;     // under m_mutex
};
